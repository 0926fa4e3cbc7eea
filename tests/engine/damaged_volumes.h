// Damaged volumes, one builder per kind of damage, over the bytes of a
// floppy image. The builders find what they change by name, so they work on
// any floppy with this content (hfsutils' from base_volume_script, or our
// own FORMAT's with the same entries, as the fuzz seeds make it):
//
//   :Letter        a file of 3000 bytes
//   :Docs          a folder of 64 files f00 .. f63 and an empty folder Inner
//
// With 64 files the catalog has an index above its leaves. Nothing here
// needs the engine or a test framework: the engine tests, the batch tests
// and the fuzz seeds share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace damaged {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}

// The commands (bash, hfsutils) that make the base volume in `image`, a file
// of 2880 zero sectors; run them in a scratch directory with HOME there.
inline std::string base_volume_script(const std::string& image) {
    return "head -c 3000 /dev/zero | tr '\\0' L > letter && "
           "for i in $(seq -w 0 63); do printf 'file %s\\r' $i > f$i; done && "
           "hformat -l Damaged '" + image + "' >/dev/null && hcopy -r letter :Letter && "
           "hmkdir :Docs :Docs:Inner && hcopy -r f?? :Docs: && humount >/dev/null";
}

// The image seen through its MDB: the tree files along the MDB's extents
// (the floppies here keep each in one place), their records, the bitmap.
struct Image {
    Bytes& b;

    std::uint8_t* mdb() { return b.data() + 1024; }
    std::uint32_t block_size() { return get32(mdb() + 20); }
    std::uint32_t block_count() { return get16(mdb() + 18); }
    std::uint8_t* block(std::uint32_t n) {
        const std::uint64_t at = std::uint64_t{get16(mdb() + 28)} * 512 + std::uint64_t{n} * block_size();
        return at + block_size() <= b.size() ? b.data() + at : nullptr;
    }
    // Node n of the catalog (true) or extents (false) file.
    std::uint8_t* node(bool catalog, std::uint32_t n) {
        const std::uint8_t* rec = mdb() + (catalog ? 150 : 134);
        std::uint64_t at = std::uint64_t{n} * 512;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t bytes = std::uint64_t{get16(rec + 4 * k + 2)} * block_size();
            if (at < bytes) {
                std::uint8_t* p = block(get16(rec + 4 * k) + static_cast<std::uint32_t>(at / block_size()));
                return p ? p + at % block_size() : nullptr;
            }
            at -= bytes;
        }
        return nullptr;
    }
    std::uint8_t* header(bool catalog = true) { return node(catalog, 0); }
    std::uint8_t* bitmap() { return b.data() + std::size_t{get16(mdb() + 14)} * 512; }
    void set_block_used(std::uint32_t n, bool on) {
        std::uint8_t& byte = bitmap()[n / 8];
        const auto mask = static_cast<std::uint8_t>(0x80 >> (n % 8));
        byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
    }

    // A catalog leaf record.
    struct Record {
        std::uint8_t* node;
        unsigned index;
        std::uint8_t* key;
        std::uint8_t* data;
        std::uint32_t parent;
        std::string name;
        std::uint8_t type;
    };
    static unsigned count(const std::uint8_t* node) { return get16(node + 10); }
    static std::uint16_t offset(const std::uint8_t* node, unsigned i) { return get16(node + 510 - 2 * i); }
    std::vector<std::uint32_t> leaves() {
        std::vector<std::uint32_t> out;
        for (std::uint32_t n = get32(header() + 24); n && out.size() < 10000; n = get32(node(true, n))) {
            if (!node(true, n)) break;
            out.push_back(n);
        }
        return out;
    }
    std::vector<Record> records() {
        std::vector<Record> out;
        for (std::uint32_t n : leaves()) {
            std::uint8_t* p = node(true, n);
            for (unsigned i = 0; i < count(p); ++i) {
                std::uint8_t* k = p + offset(p, i);
                const unsigned d = k[0] + 1u + ((k[0] + 1u) & 1u);
                out.push_back({p, i, k, k + d, get32(k + 2), std::string(reinterpret_cast<char*>(k + 7), k[6]),
                               k[d]});
            }
        }
        return out;
    }
    std::optional<Record> find(std::uint32_t parent, const std::string& name) {
        for (const Record& r : records())
            if (r.parent == parent && r.name == name) return r;
        return std::nullopt;
    }
    // The number of a folder or file record (parent, name), 0 when none.
    std::uint32_t number_of(std::uint32_t parent, const std::string& name) {
        const auto r = find(parent, name);
        if (!r) return 0;
        return get32(r->data + (r->type == 1 ? 6 : 20));
    }

    // Record i of a leaf rewritten with `data_length` bytes of data (its
    // first bytes kept), or removed when data_length is negative; the
    // records after it move. False when the node cannot hold it.
    static bool reshape(std::uint8_t* node, unsigned i, int data_length) {
        const unsigned n = count(node);
        std::vector<Bytes> recs;
        for (unsigned k = 0; k < n; ++k) {
            const std::uint8_t* r = node + offset(node, k);
            Bytes bytes(r, static_cast<const std::uint8_t*>(node) + offset(node, k + 1));
            if (k == i) {
                if (data_length < 0) continue;
                const unsigned d = r[0] + 1u + ((r[0] + 1u) & 1u);
                bytes.resize(d + static_cast<unsigned>(data_length) + (data_length & 1));
            }
            recs.push_back(bytes);
        }
        std::uint8_t out[512] = {};
        std::memcpy(out, node, 14);
        std::size_t at = 14;
        const std::size_t table = 512 - 2 * (recs.size() + 1);
        for (std::size_t k = 0; k < recs.size(); ++k) {
            if (at + recs[k].size() > table) return false;
            std::memcpy(out + at, recs[k].data(), recs[k].size());
            put16(out + 510 - 2 * k, static_cast<std::uint16_t>(at));
            at += recs[k].size();
        }
        put16(out + 510 - 2 * recs.size(), static_cast<std::uint16_t>(at));
        put16(out + 10, static_cast<std::uint16_t>(recs.size()));
        std::memcpy(node, out, 512);
        return true;
    }
};

// ---------------------------------------------------------------------------
// The builders: each changes one thing (and what a real fault of that kind
// would leave with it), false when the image lacks what it needs.
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t ROOT = 2;

inline std::uint8_t* letter_extents(Image& im) {
    const auto r = im.find(ROOT, "Letter");
    return r && r->type == 2 ? r->data + 74 : nullptr;
}

inline bool bitmap_bit_cleared(Bytes& b) {
    Image im{b};
    const std::uint8_t* e = letter_extents(im);
    if (!e || get16(e + 2) == 0) return false;
    im.set_block_used(get16(e), false);
    return true;
}

inline bool bitmap_zeroed(Bytes& b) {
    Image im{b};
    std::memset(im.bitmap(), 0, (im.block_count() + 7) / 8);
    return true;
}

// The forward link of the first leaf (`first`) or of the last one set to `to`.
inline bool leaf_link_to(Bytes& b, bool first, std::uint32_t to) {
    Image im{b};
    const auto leaves = im.leaves();
    if (leaves.size() < 2) return false;
    put32(im.node(true, first ? leaves.front() : leaves.back()), to);
    return true;
}
inline bool leaf_link_cut(Bytes& b) { return leaf_link_to(b, true, 0); }
inline bool leaf_link_past_the_tree(Bytes& b) { return leaf_link_to(b, true, 0x7FFFFFFF); }
inline bool leaf_loop(Bytes& b) {
    const auto leaves = Image{b}.leaves();
    return !leaves.empty() && leaf_link_to(b, false, leaves.front());
}

// The root of the index marked as a map node.
inline bool node_kind_wrong(Bytes& b) {
    Image im{b};
    if (get16(im.header() + 14) < 2) return false;
    std::uint8_t* root = im.node(true, get32(im.header() + 16));
    if (!root) return false;
    root[8] = 2;
    return true;
}

// Two neighbouring names of Docs swapped in their leaf.
inline bool key_order_broken(Bytes& b) {
    Image im{b};
    const std::uint32_t docs = im.number_of(ROOT, "Docs");
    const auto recs = im.records();
    for (std::size_t i = 0; i + 1 < recs.size(); ++i) {
        const auto& a = recs[i];
        const auto& c = recs[i + 1];
        if (a.node != c.node || a.parent != docs || c.parent != docs || a.type != 2 || c.type != 2 ||
            a.name.size() != c.name.size())
            continue;
        std::memcpy(a.key + 7, c.name.data(), c.name.size());
        std::memcpy(c.key + 7, a.name.data(), a.name.size());
        return true;
    }
    return false;
}

inline bool extent_past_end(Bytes& b) {
    Image im{b};
    std::uint8_t* e = letter_extents(im);
    if (!e || get16(e + 2) < 2) return false;
    put16(e, static_cast<std::uint16_t>(im.block_count() - 1));
    return true;
}

// f01's data fork on f00's blocks (its own left marked in use).
inline bool two_files_share_a_block(Bytes& b) {
    Image im{b};
    const std::uint32_t docs = im.number_of(ROOT, "Docs");
    const auto a = im.find(docs, "f00");
    const auto c = im.find(docs, "f01");
    if (!a || !c) return false;
    std::memcpy(c->data + 74, a->data + 74, 4);
    return true;
}

inline bool valence_wrong(Bytes& b) {
    Image im{b};
    const auto r = im.find(ROOT, "Docs");
    if (!r) return false;
    put16(r->data + 4, static_cast<std::uint16_t>(get16(r->data + 4) - 1));
    return true;
}

// Inner takes the number of Docs, the folder that holds it.
inline bool folder_in_itself(Bytes& b) {
    Image im{b};
    const std::uint32_t docs = im.number_of(ROOT, "Docs");
    const auto r = im.find(docs, "Inner");
    if (!docs || !r) return false;
    put32(r->data + 6, docs);
    return true;
}

// The thread of Docs removed (the leaf-record count follows).
inline bool thread_missing(Bytes& b) {
    Image im{b};
    const std::uint32_t docs = im.number_of(ROOT, "Docs");
    const auto r = im.find(docs, "");
    if (!docs || !r || r->type != 3 || !Image::reshape(r->node, r->index, -1)) return false;
    put32(im.header() + 20, get32(im.header() + 20) - 1);
    return true;
}

inline bool next_number(Bytes& b, std::uint32_t n) {
    put32(Image{b}.mdb() + 30, n);
    return true;
}
inline bool next_number_0(Bytes& b) { return next_number(b, 0); }
inline bool next_number_ffffffff(Bytes& b) { return next_number(b, 0xFFFFFFFFu); }
inline bool next_number_20_in_use(Bytes& b) {
    Image im{b};
    bool in_use = false;
    for (const auto& r : im.records())
        if ((r.type == 1 && get32(r.data + 6) == 20) || (r.type == 2 && get32(r.data + 20) == 20)) in_use = true;
    return in_use && next_number(b, 20);
}

inline bool mdb_file_count_wrong(Bytes& b) {
    std::uint8_t* m = Image{b}.mdb();
    put32(m + 84, get32(m + 84) + 1);
    return true;
}

// The thread of Docs cut to `length` bytes (its name still fits): what some
// HFS writers make; not damage.
inline bool short_docs_thread(Bytes& b, int length = 38) {
    Image im{b};
    const std::uint32_t docs = im.number_of(ROOT, "Docs");
    const auto r = im.find(docs, "");
    return docs && r && r->type == 3 && Image::reshape(r->node, r->index, length);
}

struct Damage {
    const char* name;
    bool (*build)(Bytes&);
};

inline const std::vector<Damage>& damages() {
    static const std::vector<Damage> table = {
        {"bitmap-bit-cleared", bitmap_bit_cleared},
        {"bitmap-zeroed", bitmap_zeroed},
        {"leaf-link-cut", leaf_link_cut},
        {"leaf-link-past-the-tree", leaf_link_past_the_tree},
        {"leaf-loop", leaf_loop},
        {"node-kind-wrong", node_kind_wrong},
        {"key-order-broken", key_order_broken},
        {"extent-past-the-end", extent_past_end},
        {"two-files-share-a-block", two_files_share_a_block},
        {"valence-wrong", valence_wrong},
        {"folder-in-itself", folder_in_itself},
        {"thread-missing", thread_missing},
        {"next-file-number-0", next_number_0},
        {"next-file-number-20-in-use", next_number_20_in_use},
        {"next-file-number-ffffffff", next_number_ffffffff},
        {"mdb-file-count-wrong", mdb_file_count_wrong},
    };
    return table;
}

}  // namespace damaged
