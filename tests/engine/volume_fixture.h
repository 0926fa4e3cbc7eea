// Fixtures of the volume engine tests: HFS images made with hfsutils (and
// changed by hand where a test needs a layout), the booted PC with the image
// in a drive, a front end that records, the program's end caught, and an
// independent checker of a volume's B*-trees.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/check.h"
#include "engine/hfs.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "mac_order.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "test_support.h"
#include "ui/front_end.h"

namespace engine_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void set16(uint8_t* p, uint16_t v) { hfs::put_be16(p, v); }
// A tree's working copy as plain bytes.
inline Bytes working_copy(const hfs::TreeCursor& c) { return Bytes(c.work_file.bytes.begin(), c.work_file.bytes.end()); }
inline void set32(uint8_t* p, uint32_t v) { hfs::put_be32(p, v); }

inline Bytes read_file(const std::string& path) {
    // One read: a 100 MB image byte by byte takes seconds in a debug build.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    Bytes b(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}
inline void write_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

using test_support::TempDir;

// A command of hfsutils with HOME in the test's directory (they keep their
// current volume in ~/.hcwd); its standard output, and its exit status.
struct RunResult {
    int status = -1;
    std::string out;
};
inline RunResult run_in(const TempDir& d, const std::string& cmd) {
    const std::string full = "cd '" + d.path().string() + "' && export HOME='" + d.path().string() + "' && (" + cmd + ") 2>&1";
    RunResult r;
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

// An HFS image of `bytes` bytes (a sparse file) formatted by hformat.
inline std::string hformat_image(const TempDir& d, const std::string& name, uint64_t bytes,
                                 const std::string& label = "Test") {
    const std::string path = d.file(name);
    { std::ofstream f(path, std::ios::binary); }
    fs::resize_file(path, bytes);
    const RunResult r = run_in(d, "hformat -l '" + label + "' '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    return path;
}

// hformat's floppy with its catalog (22 blocks at block 22) spread over four
// runs: three in the MDB, the last one in an extents record (4, data, 20).
inline std::string fragmented_catalog(const TempDir& d) {
    const std::string path = hformat_image(d, "frag.img", 2880 * 512);
    Bytes img = read_file(path);
    auto blk = [&](uint32_t n) { return img.data() + (4 + n) * 512; };
    const Bytes catalog(blk(22), blk(44));
    const std::pair<uint16_t, uint16_t> runs[] = {{60, 8}, {80, 8}, {100, 4}, {120, 2}};
    uint32_t done = 0;
    uint8_t* bitmap = img.data() + 3 * 512;
    auto mark = [&](uint32_t b, bool on) {
        if (on) bitmap[b / 8] = static_cast<uint8_t>(bitmap[b / 8] | (0x80 >> (b % 8)));
        else bitmap[b / 8] = static_cast<uint8_t>(bitmap[b / 8] & ~(0x80 >> (b % 8)));
    };
    for (uint32_t b = 22; b < 44; ++b) {
        mark(b, false);
        std::memset(blk(b), 0, 512);
    }
    for (auto [start, count] : runs) {
        std::memcpy(blk(start), catalog.data() + done * 512, count * 512u);
        for (uint32_t b = start; b < start + count; ++b) mark(b, true);
        done += count;
    }
    uint8_t* mdb = img.data() + 1024;
    for (int k = 0; k < 3; ++k) {
        set16(mdb + 150 + 4 * k, runs[k].first);
        set16(mdb + 152 + 4 * k, runs[k].second);
    }
    // The extents tree (blocks 0-21): one leaf, node 1, one record.
    uint8_t* eh = blk(0);
    uint8_t* leaf = blk(1);
    std::memset(leaf, 0, 512);
    leaf[8] = 0xFF;
    leaf[9] = 1;
    set16(leaf + 10, 1);
    uint8_t* r = leaf + 14;
    r[0] = 7;
    r[1] = 0;
    set32(r + 2, 4);
    set16(r + 6, 20);
    set16(r + 8, 120);
    set16(r + 10, 2);
    set16(leaf + 510, 14);
    set16(leaf + 508, 34);
    set16(eh + 14, 1);
    set32(eh + 16, 1);
    set32(eh + 20, 1);
    set32(eh + 24, 1);
    set32(eh + 28, 1);
    set32(eh + 40, get32(eh + 40) - 1);
    eh[248] = static_cast<uint8_t>(eh[248] | 0x40);
    std::memcpy(img.data() + (2880 * 512 - 1024), mdb, 512);
    write_file(path, img);
    return path;
}

// ---------------------------------------------------------------------------
// An independent reader of an HFS image: the trees as bytes, and a check of
// everything that makes them a valid B*-tree in HFS key order.
// ---------------------------------------------------------------------------
struct Volume {
    Bytes img;
    const uint8_t* mdb() const { return img.data() + 1024; }
    uint32_t block_size() const { return get32(mdb() + 20); }
    uint32_t first_block() const { return get16(mdb() + 28); }
    const uint8_t* block(uint32_t n) const { return img.data() + (first_block() * 512 + uint64_t{n} * block_size()); }

    // Extents records of a file (linear walk of the extents leaves).
    std::vector<std::pair<uint16_t, uint16_t>> overflow(uint32_t cnid, uint8_t fork) const {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        const Bytes ext = tree_file(false);
        if (ext.size() < 512) return out;
        uint32_t n = get32(ext.data() + 24);
        std::set<uint32_t> seen;
        std::map<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>> by_start;
        while (n && !seen.count(n) && (n + 1) * 512 <= ext.size()) {
            seen.insert(n);
            const uint8_t* p = ext.data() + n * 512;
            for (unsigned i = 0; i < get16(p + 10); ++i) {
                const uint8_t* r = p + get16(p + 510 - 2 * i);
                if (r[1] == fork && get32(r + 2) == cnid)
                    for (int k = 0; k < 3; ++k)
                        by_start[get16(r + 6)].push_back({get16(r + 8 + 4 * k), get16(r + 10 + 4 * k)});
            }
            n = get32(p);
        }
        for (auto& [s, v] : by_start) out.insert(out.end(), v.begin(), v.end());
        return out;
    }

    // The bytes of the catalog (true) or extents (false) file, in fork order.
    Bytes tree_file(bool catalog) const {
        const uint8_t* rec = mdb() + (catalog ? 150 : 134);
        const uint32_t size = get32(mdb() + (catalog ? 146 : 130));
        std::vector<std::pair<uint16_t, uint16_t>> ext;
        for (int k = 0; k < 3; ++k) ext.push_back({get16(rec + 4 * k), get16(rec + 4 * k + 2)});
        if (catalog) {
            const auto more = overflow(4, 0);
            ext.insert(ext.end(), more.begin(), more.end());
        }
        Bytes out;
        for (auto [start, count] : ext) {
            if (!count) continue;
            const uint8_t* b = block(start);
            out.insert(out.end(), b, b + uint64_t{count} * block_size());
        }
        if (out.size() > size) out.resize(size);
        return out;
    }
};

inline Volume load_volume(const std::string& path) { return Volume{read_file(path)}; }

struct TreeFacts {
    std::string problem;  // empty when the tree is sound
    uint32_t depth = 0, root = 0, leaves = 0, leaf_records = 0, total = 0, free = 0;
    std::vector<uint32_t> leaf_chain;
    std::vector<uint32_t> index_counts;  // records of each index node met, top down
};

// Walks one tree file: header, node map (with map nodes), the index from the
// root, the leaf chain; keys strictly increasing everywhere, every index key
// equal to its child's first key, heights and links consistent, the free
// count equal to the clear map bits, every node reached marked in use.
inline TreeFacts check_tree(const Bytes& f, bool catalog) {
    TreeFacts t;
    auto fail = [&](const std::string& s) {
        if (t.problem.empty()) t.problem = s;
    };
    if (f.size() < 512) return fail("no header"), t;
    const uint8_t* h = f.data();
    t.depth = get16(h + 14);
    t.root = get32(h + 16);
    t.leaf_records = get32(h + 20);
    const uint32_t first = get32(h + 24), last = get32(h + 28);
    t.total = get32(h + 36);
    t.free = get32(h + 40);
    if (uint64_t{t.total} * 512 > f.size()) fail("node count beyond the file");
    auto node = [&](uint32_t n) -> const uint8_t* {
        return n < t.total && (n + 1) * 512ull <= f.size() ? f.data() + n * 512ull : nullptr;
    };
    // The node map.
    std::vector<bool> used;
    for (unsigned i = 0; i < 2048; ++i) used.push_back(h[248 + i / 8] & (0x80 >> (i % 8)));
    for (uint32_t m = get32(h), hops = 0; m; m = get32(node(m)), ++hops) {
        const uint8_t* p = node(m);
        if (!p || p[8] != 2 || hops > 100) return fail("map node chain"), t;
        const uint16_t size = static_cast<uint16_t>(get16(p + 508) - 14);
        for (unsigned i = 0; i < size * 8u; ++i) used.push_back(p[14 + i / 8] & (0x80 >> (i % 8)));
    }
    if (used.size() < t.total) fail("map shorter than the tree");
    uint32_t clear = 0;
    for (uint32_t n = 0; n < t.total && n < used.size(); ++n) clear += !used[n];
    if (clear != t.free) fail("free count " + std::to_string(t.free) + " but " + std::to_string(clear) + " clear bits");

    struct Key {
        uint32_t a = 0;
        uint8_t fork = 0;
        uint16_t start = 0;
        std::string name;
    };
    auto key_at = [&](const uint8_t* p, unsigned i) {
        const uint8_t* r = p + get16(p + 510 - 2 * i);
        Key k;
        if (catalog) {
            k.a = get32(r + 2);
            k.name.assign(reinterpret_cast<const char*>(r + 7), r[6]);
        } else {
            k.fork = r[1];
            k.a = get32(r + 2);
            k.start = get16(r + 6);
        }
        return k;
    };
    auto cmp = [&](const Key& x, const Key& y) {
        // The tests' own order, not the engine's comparators.
        if (catalog) return mac_key_order(x.a, x.name, y.a, y.name);
        if (x.a != y.a) return x.a < y.a ? -1 : 1;
        if (x.fork != y.fork) return x.fork < y.fork ? -1 : 1;
        return x.start == y.start ? 0 : x.start < y.start ? -1 : 1;
    };
    auto same = [&](const Key& x, const Key& y) { return cmp(x, y) == 0 && x.name == y.name; };

    // The index, level by level from the root.
    std::vector<uint32_t> level{t.root};
    std::vector<uint32_t> leaves_from_index;
    if (t.root == 0) {
        if (first || last || t.depth) fail("empty tree with leaves");
    }
    for (unsigned height = t.depth; t.root && height >= 1 && t.problem.empty(); --height) {
        std::vector<uint32_t> next;
        for (uint32_t n : level) {
            const uint8_t* p = node(n);
            if (!p || !used[n]) return fail("node " + std::to_string(n) + " unused or missing"), t;
            if (p[9] != height) fail("node " + std::to_string(n) + " height");
            if (height == 1) {
                if (p[8] != 0xFF) fail("leaf type");
                leaves_from_index.push_back(n);
                continue;
            }
            if (p[8] != 0) return fail("index type"), t;
            const unsigned count = get16(p + 10);
            t.index_counts.push_back(count);
            for (unsigned i = 0; i < count; ++i) {
                const uint8_t* r = p + get16(p + 510 - 2 * i);
                const unsigned size = get16(p + 510 - 2 * (i + 1)) - get16(p + 510 - 2 * i);
                if (size != (catalog ? 42u : 12u)) fail("index record size");
                if (r[0] != (catalog ? 37 : 7)) fail("index key length");
                const uint32_t child = get32(r + (catalog ? 38 : 8));
                const uint8_t* c = node(child);
                if (!c) return fail("index child"), t;
                if (!same(key_at(p, i), key_at(c, 0))) fail("index key differs from child's first key");
                next.push_back(child);
            }
        }
        level = next;
    }
    // The leaf chain.
    Key prev;
    bool have_prev = false;
    uint32_t back = 0;
    std::set<uint32_t> seen;
    for (uint32_t n = first; n; n = get32(node(n))) {
        const uint8_t* p = node(n);
        if (!p || seen.count(n)) return fail("leaf chain"), t;
        seen.insert(n);
        if (!used[n]) fail("leaf not marked in use");
        if (p[8] != 0xFF) fail("leaf chain type");
        if (get32(p + 4) != back) fail("backward link");
        t.leaf_chain.push_back(n);
        for (unsigned i = 0; i < get16(p + 10); ++i) {
            const Key k = key_at(p, i);
            if (have_prev && cmp(prev, k) >= 0) fail("keys out of order at node " + std::to_string(n));
            prev = k;
            have_prev = true;
            ++t.leaves;
        }
        back = n;
    }
    if (back != last) fail("last leaf field");
    if (t.root && leaves_from_index != t.leaf_chain) fail("the index does not reach the leaf chain");
    const uint32_t records = t.leaves;
    t.leaves = static_cast<uint32_t>(t.leaf_chain.size());
    if (records != t.leaf_records) fail("leaf record count " + std::to_string(t.leaf_records) + " but " + std::to_string(records));
    return t;
}

// ---------------------------------------------------------------------------
// The booted PC and the engine
// ---------------------------------------------------------------------------

struct ProgramExit {
    int code;
};

struct Recorder : FrontEnd {
    std::vector<std::string> texts;
    std::deque<int> keys;
    int keys_waited = 0;
    int progress_calls = 0;
    void show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) override {
        if (text) texts.emplace_back(*text);
        if (second) texts.emplace_back(*second);
    }
    int wait_key() override {
        ++keys_waited;
        if (keys.empty()) return 0x0D;
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
    void progress(unsigned) override { ++progress_calls; }
    void beep() override {}
    bool saw(const std::string& s) const {
        for (const auto& t : texts)
            if (t == s) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const auto& t : texts) s += t + "|";
        return s;
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_front_end(&fe);
        pc::set_exit_hook_for_tests([](int code) { throw ProgramExit{code}; });
    }
    void TearDown() override {
        hfs::engine_exit();
        set_front_end(nullptr);
        pc::set_exit_hook_for_tests(nullptr);
    }

    // Boots with the image in A: (BIOS) or in an image drive through IOCTL.
    void boot(const std::string& path, disk::AccessMode mode = disk::ACCESS_UNSET, char letter = 'A',
              const disk::DiskTool* tool = &disk::DOS_TOOL) {
        pc::Config c;
        c.drives[letter] = pc::MediumConfig{path, false};
        for (const auto& w : pc::boot(c)) ADD_FAILURE() << "boot: " << w;
        hfs::engine_init();
        disk::DiskStartup s;
        s.mode = mode;
        s.drive_letter = letter;
        s.tool = tool;
        s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
        disk::disk_startup(s);
    }
    pc::Medium* medium(char letter = 'A') { return pc::drive_medium(letter); }

    // Logged in and checked, as a command does before it writes: what a
    // test then does to the trees in memory is not held against the volume.
    // `check` false: the log-in of a reading command, which loads nothing
    // beyond the catalog copy.
    void login(bool check = true) {
        ASSERT_EQ(hfs::mount_volume(), 2) << fe.all();
        ASSERT_EQ(hfs::try_open_catalog_copy(), hfs::EngineStatus::OK) << fe.all();
        if (check) hfs::volume_writable();
    }

    template <class F>
    std::optional<int> exit_code_of(F f) {
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return std::nullopt;
    }

    // A file record with empty forks in folder `parent`, counted in the
    // catalog header and the MDB as the catalog operations would.
    hfs::EngineStatus add_file(uint32_t parent, const std::string& name, uint32_t cnid = 0) {
        uint8_t* m = hfs::mdb_buffer();
        if (cnid == 0) cnid = get32(m + hfs::mdb::NEXT_CNID);
        uint8_t key[hfs::catalog_key::MAX_SIZE] = {};
        hfs::write_catalog_key(key, parent, name);
        uint8_t data[hfs::file_record::SIZE] = {};
        data[0] = hfs::RECORD_FILE;
        std::memcpy(data + 4, "TEXTttxt", 8);
        set32(data + hfs::file_record::CNID, cnid);
        const auto st = hfs::insert_catalog_record(key, data, hfs::file_record::SIZE);
        if (st != hfs::EngineStatus::OK) return st;
        uint8_t* h = hfs::catalog_cursor().header;
        set32(h + 20, get32(h + 20) + 1);
        set32(m + hfs::mdb::NEXT_CNID, std::max(get32(m + hfs::mdb::NEXT_CNID), cnid + 1));
        set32(m + hfs::mdb::FILE_COUNT, get32(m + hfs::mdb::FILE_COUNT) + 1);
        if (parent == 2) set16(m + hfs::mdb::ROOT_FILE_COUNT, static_cast<uint16_t>(get16(m + 12) + 1));
        return st;
    }
    // Removes the file record (parent, name) the same way.
    hfs::EngineStatus remove_file(uint32_t parent, const std::string& name) {
        uint8_t* node = hfs::find_catalog_key(parent, name);
        if (!node) return hfs::EngineStatus::NOT_FOUND;
        const auto st = hfs::delete_catalog_record(node);
        if (st != hfs::EngineStatus::OK) return st;
        uint8_t* h = hfs::catalog_cursor().header;
        set32(h + 20, get32(h + 20) - 1);
        uint8_t* m = hfs::mdb_buffer();
        set32(m + hfs::mdb::FILE_COUNT, get32(m + hfs::mdb::FILE_COUNT) - 1);
        if (parent == 2) set16(m + hfs::mdb::ROOT_FILE_COUNT, static_cast<uint16_t>(get16(m + 12) - 1));
        return st;
    }
    // The root folder's valence follows what add_file/remove_file did.
    void set_root_valence(uint16_t v) {
        uint8_t* node = hfs::find_catalog_record("*", hfs::KIND_FOLDER, 1);
        ASSERT_NE(node, nullptr);
        set16(hfs::record_data(hfs::record_at(node)) + hfs::folder_record::VALENCE, v);
        ASSERT_TRUE(hfs::write_node(hfs::catalog_cursor().node_number, node));
    }

    // Names of the entries of a folder, by the engine's enumeration.
    std::vector<std::string> list_folder(uint32_t folder) {
        std::vector<std::string> names;
        for (uint8_t* n = hfs::first_folder_entry(folder); n; n = hfs::next_folder_entry(folder)) {
            const uint8_t* k = hfs::record_at(n);
            names.emplace_back(reinterpret_cast<const char*>(k + 7), k[6]);
        }
        return names;
    }

    TempDir dir;
    Recorder fe;
};

inline std::string numbered(const std::string& stem, int i, int width = 5) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%0*d", stem.c_str(), width, i);
    return buf;
}

}  // namespace engine_test
