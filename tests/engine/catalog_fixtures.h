// Fixtures of the catalog command tests: a floppy formatted by hformat in
// drive A: and logged in, hfsutils run on it as an independent reader and
// writer (names passed byte-exact), the log file, and an independent recount
// of what the MDB, the valences and the catalog header must say.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog.h"
#include "transfer/pcutil/log.h"
#include "volume_fixture.h"

namespace catalog_test {

using namespace engine_test;
using hfs::EngineStatus;

inline constexpr uint32_t kFloppyBytes = 2880 * 512;

// A Mac name as one hfsutils path component: its glob characters escaped
// (hfsutils expands * ? [ ] { } and takes \ as an escape). The bytes arrive as
// they are: hfsutils does no character conversion.
inline std::string hfs_component(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (std::string_view("*?[]{}\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
// A path of components (":a:b" relative to the volume's root) as one
// single-quoted shell word.
inline std::string hfs_arg(const std::vector<std::string>& path) {
    std::string p = ":";
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) p += ':';
        p += hfs_component(path[i]);
    }
    std::string q = "'";
    for (char c : p) {
        if (c == '\'') q += "'\\''";
        else q.push_back(c);
    }
    return q + "'";
}

// What the catalog of an image says, read without the engine: every leaf
// record by key, and the MDB's counts beside a recount from the records.
struct CatalogRecord {
    uint32_t parent = 0;
    std::string name;
    uint8_t type = 0;
    const uint8_t* data = nullptr;  // into CatalogScan::file
    uint32_t cnid() const { return type == 1 ? get32(data + 6) : type == 2 ? get32(data + 20) : 0; }
};
struct CatalogScan {
    Volume vol;
    Bytes file;
    TreeFacts facts;
    std::vector<CatalogRecord> records;  // leaf order

    const CatalogRecord* find(uint32_t parent, const std::string& name) const {
        for (const auto& r : records)
            if (r.parent == parent && r.name == name) return &r;
        return nullptr;
    }
    std::vector<std::string> names_in(uint32_t parent) const {
        std::vector<std::string> v;
        for (const auto& r : records)
            if (r.parent == parent && (r.type == 1 || r.type == 2)) v.push_back(r.name);
        return v;
    }
    // Every inconsistency between the MDB, the valences, the threads, the
    // bitmap and the records; empty when there is none.
    std::vector<std::string> problems() const {
        std::vector<std::string> p;
        if (!facts.problem.empty()) p.push_back("catalog tree: " + facts.problem);
        const uint8_t* m = vol.mdb();
        std::map<uint32_t, int> entries;
        uint32_t files = 0, folders = 0, root_files = 0, root_folders = 0;
        for (const auto& r : records) {
            if (r.type == 1 || r.type == 2) ++entries[r.parent];
            if (r.type == 2) {
                ++files;
                root_files += r.parent == 2;
            }
            if (r.type == 1 && r.parent != 1) {
                ++folders;
                root_folders += r.parent == 2;
            }
        }
        for (const auto& r : records) {
            if (r.type != 1) continue;
            const uint32_t cnid = r.cnid();
            if (get16(r.data + 4) != entries[cnid])
                p.push_back("valence of " + r.name + ": " + std::to_string(get16(r.data + 4)) + " for " +
                            std::to_string(entries[cnid]) + " entries");
            const CatalogRecord* t = find(cnid, "");
            if (!t || t->type != 3 || get32(t->data + 10) != r.parent ||
                std::string(reinterpret_cast<const char*>(t->data + 15), t->data[14]) != r.name)
                p.push_back("thread of " + r.name);
        }
        for (const auto& r : records) {
            if (r.type != 3 && r.type != 4) continue;
            const CatalogRecord* owner = find(get32(r.data + 10),
                                              std::string(reinterpret_cast<const char*>(r.data + 15), r.data[14]));
            if (!owner || owner->cnid() != r.parent) p.push_back("thread " + std::to_string(r.parent) + " without its entry");
        }
        auto expect = [&](const char* what, uint32_t have, uint32_t want) {
            if (have != want) p.push_back(std::string(what) + ": MDB " + std::to_string(have) + ", counted " + std::to_string(want));
        };
        expect("files", get32(m + 84), files);
        expect("folders", get32(m + 88), folders);
        expect("root files", get16(m + 12), root_files);
        expect("root folders", get16(m + 82), root_folders);
        const uint32_t blocks = get16(m + 18);
        uint32_t clear = 0;
        const uint8_t* bitmap = vol.img.data() + get16(m + 14) * 512u;
        for (uint32_t b = 0; b < blocks; ++b) clear += !(bitmap[b / 8] & (0x80 >> (b % 8)));
        expect("free blocks", get16(m + 34), clear);
        return p;
    }
};

inline CatalogScan scan_image(const std::string& path) {
    CatalogScan s;
    s.vol = load_volume(path);
    s.file = s.vol.tree_file(true);
    s.facts = check_tree(s.file, true);
    for (uint32_t n : s.facts.leaf_chain) {
        const uint8_t* p = s.file.data() + n * 512ull;
        for (unsigned i = 0; i < get16(p + 10); ++i) {
            const uint8_t* k = p + get16(p + 510 - 2 * i);
            CatalogRecord r;
            r.parent = get32(k + 2);
            r.name.assign(reinterpret_cast<const char*>(k + 7), k[6]);
            const size_t d = (k[0] + 1u + 1u) & ~size_t{1};
            r.data = k + d;
            r.type = r.data[0];
            s.records.push_back(r);
        }
    }
    return s;
}

// A MacBinary II file (as hcopy -m takes it) with forks of the given sizes.
inline void write_macbinary(const std::string& path, const std::string& name, uint32_t data_size,
                            uint32_t rsrc_size) {
    Bytes b(128, 0);
    b[1] = static_cast<uint8_t>(name.size());
    std::memcpy(&b[2], name.data(), name.size());
    std::memcpy(&b[65], "TEXTttxt", 8);
    set32(&b[83], data_size);
    set32(&b[87], rsrc_size);
    b[122] = 129;
    b[123] = 129;
    uint16_t crc = 0;  // CRC-16/XMODEM of bytes 0-123
    for (int i = 0; i < 124; ++i) {
        crc = static_cast<uint16_t>(crc ^ (b[i] << 8));
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    set16(&b[124], crc);
    for (uint32_t size : {data_size, rsrc_size}) {
        for (uint32_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(i * 7));
        while (b.size() % 128) b.push_back(0);
    }
    write_file(path, b);
}

// The blocks of the fork of a file record (its three extents and its
// extents records), read without the engine.
inline std::vector<std::pair<uint16_t, uint16_t>> fork_runs(const Volume& v, const CatalogRecord& r, uint8_t fork) {
    std::vector<std::pair<uint16_t, uint16_t>> runs;
    const uint8_t* e = r.data + (fork == 0 ? 74 : 86);
    for (int k = 0; k < 3; ++k)
        if (get16(e + 4 * k + 2)) runs.push_back({get16(e + 4 * k), get16(e + 4 * k + 2)});
    for (auto x : v.overflow(r.cnid(), fork))
        if (x.second) runs.push_back(x);
    return runs;
}

struct FullScreenRecorder : Recorder {
    bool full_screen() const override { return true; }
};

class CatalogTest : public EngineTest {
protected:
    void TearDown() override {
        if (log_open()) close_log();
        EngineTest::TearDown();
    }

    // A floppy formatted by hformat, in A: and logged in (the root current).
    void new_volume(const std::string& label = "Test") {
        image = hformat_image(dir, "v.img", kFloppyBytes, label);
        open_volume();
    }
    // Boots with the image and logs in again (after hfsutils changed it).
    void open_volume() {
        boot(image);
        hfs::log_in_volume();
        fe.texts.clear();
    }
    // hfsutils on the image; fails the test when the command fails.
    std::string hfsutil(const std::string& cmd) {
        const RunResult r = run_in(dir, "hmount v.img >/dev/null && " + cmd);
        EXPECT_EQ(r.status, 0) << cmd << ": " << r.out;
        return r.out;
    }
    void flush() { ASSERT_TRUE(hfs::flush_volume()) << fe.all(); }
    // After a flush: the image read without the engine.
    CatalogScan scan() const { return scan_image(image); }

    // The log file of the run: the catalog lines, stamps left out.
    void start_log() { open_log(dos_path(dir.file("k.log"))); }
    std::vector<std::string> log_lines() {
        close_log();
        const Bytes b = read_file(dir.file("k.log"));
        std::vector<std::string> out;
        std::string line;
        for (uint8_t c : b) {
            if (c != '\n') {
                line.push_back(static_cast<char>(c));
                continue;
            }
            if (!line.empty() && line[0] != '>' && line[0] != '<' && line[0] != '#') out.push_back(line);
            line.clear();
        }
        return out;
    }
    static std::string dos_path(const std::string& host) {
        std::string s = "C:" + host;
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }

    uint8_t* mdb() { return hfs::mdb_buffer(); }
    uint32_t leaf_records() { return get32(hfs::catalog_cursor().header + 20); }
    const hfs::CurrentFolder& cur() { return hfs::current_folder(); }

    // The folder record of `name` in `parent` (through the engine).
    uint16_t valence(uint32_t parent, const std::string& name) {
        uint8_t* node = hfs::find_catalog_key(parent, name);
        EXPECT_NE(node, nullptr) << name;
        if (!node) return 0xFFFF;
        return get16(hfs::record_data(hfs::record_at(node)) + 4);
    }
    uint16_t root_valence() { return valence(1, root_name()); }
    std::string root_name() {
        const uint8_t* m = mdb();
        return std::string(reinterpret_cast<const char*>(m + 37), m[36]);
    }
    uint32_t cnid_of(uint32_t parent, const std::string& name) {
        for (const auto& e : hfs::list_folder(parent))
            if (e.name == name) return e.cnid;
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    std::vector<std::string> names_in(uint32_t parent) {
        std::vector<std::string> v;
        for (const auto& e : hfs::list_folder(parent)) v.push_back(e.name);
        return v;
    }

    // hfsutils writes "Frag" (data and resource fork of 16 blocks each) into
    // the 4-block holes of an otherwise full floppy, so that each fork has
    // more than three extents; "s10".."s19" and "fill" take the rest.
    void fragmented_file_volume() {
        image = hformat_image(dir, "v.img", kFloppyBytes);
        std::string cmd = "head -c 512 /dev/zero > s && head -c 2048 /dev/zero > h";
        for (int i = 10; i < 20; ++i) cmd += " && hcopy -r h :h" + std::to_string(i) + " && hcopy -r s :s" + std::to_string(i);
        hfsutil(cmd);
        const uint32_t free_bytes = get16(load_volume(image).mdb() + 34) * 512u;
        cmd = "head -c " + std::to_string(free_bytes) + " /dev/zero > fill && hcopy -r fill :fill";
        for (int i = 10; i < 20; ++i) cmd += " && hdel :h" + std::to_string(i);
        hfsutil(cmd);
        free_before_frag = get16(load_volume(image).mdb() + 34);
        write_macbinary(dir.file("frag.bin"), "Frag", 16 * 512, 16 * 512);
        hfsutil("hcopy -m frag.bin :Frag");
    }
    uint16_t free_before_frag = 0;

    std::string image;
};

}  // namespace catalog_test
