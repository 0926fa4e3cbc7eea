// Fixtures of the cross-checks with hfsutils: large sparse volumes read
// only where their structures lie, the engine's view of a volume in the
// form hfsutils prints it, forks read by the engine and by hcopy, and files
// written by the engine.
#pragma once

#include <algorithm>
#include <deque>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "catalog_fixtures.h"
#include "engine/file_create.h"

namespace interop_test {

using namespace catalog_test;

// The first `bytes` bytes of a file: the structures of a volume made by
// hformat lie at its start, so a 100 MB sparse image need not be read whole.
inline Bytes read_prefix(const std::string& path, size_t bytes) {
    std::ifstream f(path, std::ios::binary);
    Bytes b(bytes);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<size_t>(f.gcount()));
    return b;
}

// scan_image for an image whose MDB, bitmap and both tree files lie within
// its first `bytes` bytes.
inline CatalogScan scan_prefix(const std::string& path, size_t bytes) {
    CatalogScan s;
    s.vol = Volume{read_prefix(path, bytes)};
    s.file = s.vol.tree_file(true);
    s.facts = check_tree(s.file, true);
    for (uint32_t n : s.facts.leaf_chain) {
        const uint8_t* p = s.file.data() + n * 512ull;
        for (unsigned i = 0; i < get16(p + 10); ++i) {
            const uint8_t* k = p + get16(p + 510 - 2 * i);
            CatalogRecord r;
            r.parent = get32(k + 2);
            r.name.assign(reinterpret_cast<const char*>(k + 7), k[6]);
            r.data = k + ((k[0] + 2u) & ~1u);
            r.type = r.data[0];
            s.records.push_back(r);
        }
    }
    return s;
}

// What `hls -RaN1U` prints (entries in catalog order, then the folders
// below, breadth first), built from the engine's folder enumeration.
inline std::string engine_listing() {
    std::string out;
    std::deque<std::pair<uint32_t, std::string>> queue{{hfs::CNID_ROOT_FOLDER, ":"}};
    while (!queue.empty()) {
        auto [cnid, path] = queue.front();
        queue.pop_front();
        if (cnid != hfs::CNID_ROOT_FOLDER) out += "\n" + path + "\n";
        for (const hfs::FolderEntry& e : hfs::list_folder(cnid)) {
            out += e.name + "\n";
            if (e.type == hfs::RECORD_FOLDER) queue.push_back({e.cnid, path + e.name + ":"});
        }
    }
    return out;
}

// A fork of the file (parent, name) as the engine copies it, cut to the
// fork's logical length; nullopt when the engine fails.
inline std::optional<Bytes> engine_fork(uint32_t parent, const std::string& name, uint8_t fork) {
    uint8_t* node = hfs::find_catalog_key(parent, name);
    if (!node) return std::nullopt;
    const uint8_t* rec = hfs::record_data(hfs::record_at(node));
    if (rec[0] != hfs::RECORD_FILE) return std::nullopt;
    const bool data = fork == hfs::FORK_DATA;
    const hfs::ExtentRecord first =
        hfs::read_extent_record(rec + (data ? hfs::file_record::DATA_EXTENTS : hfs::file_record::RSRC_EXTENTS));
    const uint32_t size = get32(rec + (data ? hfs::file_record::DATA_LOGICAL_SIZE : hfs::file_record::RSRC_LOGICAL_SIZE));
    const uint32_t cnid = get32(rec + hfs::file_record::CNID);
    hfs::MemorySink sink;
    if (hfs::copy_fork_to_file(first, sink, cnid, size, fork) != hfs::EngineStatus::OK) return std::nullopt;
    if (sink.bytes.size() < size) return std::nullopt;
    sink.bytes.resize(size);
    return sink.bytes;
}

// The two forks of a MacBinary file as hcopy -m writes it.
struct Forks {
    Bytes data, rsrc;
};
inline Forks macbinary_forks(const Bytes& b) {
    Forks f;
    if (b.size() < 128) return f;
    const uint32_t dl = get32(&b[83]), rl = get32(&b[87]);
    const size_t rsrc_at = 128 + (dl + 127) / 128 * 128;
    if (128 + uint64_t{dl} > b.size() || rsrc_at + uint64_t{rl} > b.size()) return f;
    f.data.assign(b.begin() + 128, b.begin() + 128 + dl);
    f.rsrc.assign(b.begin() + static_cast<std::ptrdiff_t>(rsrc_at), b.begin() + static_cast<std::ptrdiff_t>(rsrc_at + rl));
    return f;
}

// Distinct contents: `n` bytes that depend on `seed`.
inline Bytes pattern(uint32_t seed, size_t n) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A file written by the engine: both forks allocated and written through the
// block copier, then its catalog record. OK or the first failure.
inline hfs::EngineStatus engine_make_file(uint32_t parent, const std::string& name, const Bytes& data,
                                          const Bytes& rsrc) {
    hfs::NewFile f;
    f.parent = parent;
    f.name = name;
    std::memcpy(f.signature.data(), "TEXTttxt", 8);
    f.data_length = static_cast<uint32_t>(data.size());
    f.resource_length = static_cast<uint32_t>(rsrc.size());
    const auto bs = static_cast<uint32_t>(hfs::engine().geometry.block_size);
    for (auto [bytes, runs] : {std::pair{&data, &f.data}, std::pair{&rsrc, &f.resource}}) {
        const auto blocks = static_cast<uint32_t>(hfs::blocks_for_bytes(bytes->size()));
        if (hfs::EngineStatus st = hfs::allocate_fork(blocks, *runs); st != hfs::EngineStatus::OK) return st;
        Bytes padded = *bytes;
        padded.resize(size_t{blocks} * bs);
        hfs::MemorySource src(padded);
        for (const hfs::ExtentDescriptor& d : *runs)
            if (hfs::write_blocks_from_file(src, d.start, d.count) != 0) return hfs::EngineStatus::WRITE_ERROR;
    }
    uint32_t cnid = 0;
    return hfs::insert_new_file(f, cnid);
}

}  // namespace interop_test

namespace interop_test {

using test_support::Listing;
using test_support::parse_listing;

inline void sort_catalog_order(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return hfs::compare_literal(a, b) < 0; });
}

}  // namespace interop_test
