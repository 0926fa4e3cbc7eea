// Volumes for the copies to the PC: a floppy made and filled by hfsutils
// (hformat, hmkdir, hcopy -r and -m of MacBinary files built here, hattrib),
// logged in by the engine from drive A:, with drive D: a scratch directory
// that is the current PC directory. hfsutils then reads back what we wrote.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "engine/catalog.h"
#include "engine/volume.h"
#include "engine/volume_fixture.h"
#include "fixture.h"
#include "transfer/copy_to_pc.h"
#include "transfer/macbinary.h"
#include "transfer/pcutil/log.h"

namespace copy_test {

using Bytes = std::vector<std::uint8_t>;
using engine_test::run_in;
using engine_test::RunResult;
using engine_test::TempDir;

inline Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }
inline Bytes read_bytes(const fs::path& p) { return engine_test::read_file(p.string()); }

// A fork of n bytes that shows where every byte came from.
inline Bytes pattern_bytes(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// What a Macintosh file holds, for building fixtures and checking copies.
struct MacFile {
    std::string folder;      // hfsutils path of its folder, ":" for the root
    std::string name;        // Mac OS Roman
    std::string type = "TEXT", creator = "ttxt";
    std::uint16_t flags = 0;
    std::uint32_t create_date = 3000000000u;   // 1999-01-24
    std::uint32_t modify_date = 3100000000u;   // 2002-03-26
    Bytes data, rsrc;
};

// A MacBinary II file as hfsutils wants it (both forks padded to 128).
inline Bytes macbinary_of(const MacFile& f) {
    Bytes h(128, 0);
    h[1] = static_cast<std::uint8_t>(f.name.size());
    std::copy(f.name.begin(), f.name.end(), h.begin() + 2);
    std::copy(f.type.begin(), f.type.end(), h.begin() + 65);
    std::copy(f.creator.begin(), f.creator.end(), h.begin() + 69);
    h[73] = static_cast<std::uint8_t>(f.flags >> 8);
    h[101] = static_cast<std::uint8_t>(f.flags);
    hfs::put_be32(&h[83], static_cast<std::uint32_t>(f.data.size()));
    hfs::put_be32(&h[87], static_cast<std::uint32_t>(f.rsrc.size()));
    hfs::put_be32(&h[91], f.create_date);
    hfs::put_be32(&h[95], f.modify_date);
    h[122] = h[123] = 129;
    hfs::put_be16(&h[124], crc16_xmodem(std::span(h).first(124)));
    Bytes out = h;
    out.insert(out.end(), f.data.begin(), f.data.end());
    out.resize(resource_fork_offset(static_cast<std::uint32_t>(f.data.size())), 0);
    out.insert(out.end(), f.rsrc.begin(), f.rsrc.end());
    out.resize(out.size() + (128 - out.size() % 128) % 128, 0);
    return out;
}

// A Mac path as one single-quoted shell word; hfsutils' glob characters
// escaped.
inline std::string hpath(std::string_view folder, std::string_view name = {}) {
    std::string p(folder);
    if (!name.empty()) {
        if (p.back() != ':') p += ':';
        for (char c : name) {
            if (std::string_view("*?[]{}\\").find(c) != std::string_view::npos) p += '\\';
            p += c;
        }
    }
    std::string q = "'";
    for (char c : p) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class CopyOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        out = tmp.path() / "pc";
        fs::create_directories(out);
        image = engine_test::hformat_image(tmp, "vol.img", 2880 * 512);
        ASSERT_TRUE(hfs_ok("hmount '" + image + "'"));
    }
    void TearDown() override {
        close_log();
        hfs::engine_exit();
        set_copy_out_front_end(nullptr);
        set_free_bytes_for_tests(nullptr);
        init_naming(NameTool::Dos);
        files_copied = 0;
        copy_out_counts = {};
        set_front_end(nullptr);
        pc::set_exit_hook_for_tests(nullptr);
    }

    bool hfs_ok(const std::string& cmd) {
        const RunResult r = run_in(tmp, cmd);
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
        return r.status == 0;
    }
    RunResult hfs_run(const std::string& cmd) { return run_in(tmp, cmd); }

    // Puts a file on the volume: MacBinary through hcopy -m (name, dates and
    // both forks), or a plain data file through hcopy -r with hattrib's
    // type and creator.
    void put(const MacFile& f) {
        const std::string bin = tmp.file("in-" + std::to_string(serial++) + ".bin");
        engine_test::write_file(bin, macbinary_of(f));
        ASSERT_TRUE(hfs_ok("hcopy -m '" + bin + "' " + hpath(f.folder)));
        if (f.flags & hfs::file_record::FINDER_INVISIBLE) {
            ASSERT_TRUE(hfs_ok("hattrib +i " + hpath(f.folder, f.name)));
        }
    }
    void mkdir(const std::string& path) { ASSERT_TRUE(hfs_ok("hmkdir " + hpath(path))); }

    // Boots the PC with the image in A: and out/ as D:, logs in.
    void login(bool long_names = true, std::map<std::string, std::string> ports = {}) {
        hfs_run("humount");
        pc::Config c;
        c.drives['A'] = pc::MediumConfig{image, false};
        c.maps['D'] = out.string();
        c.long_names = long_names;
        c.ports = std::move(ports);
        for (const auto& w : pc::boot(c)) ADD_FAILURE() << "boot: " << w;
        pc::set_exit_hook_for_tests([](int code) { throw ProgramEnded{code}; });
        set_front_end(&fe);
        ASSERT_EQ(pc::dos::set_current_drive(3), 0);
        ASSERT_EQ(pc::dos::chdir("D:\\"), 0);
        init_naming(NameTool::Dos);
        files_copied = 0;
        copy_out_counts = {};
        hfs::engine_init();
        disk::DiskStartup s;
        s.drive_letter = 'A';
        s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
        disk::disk_startup(s);
        ASSERT_EQ(hfs::mount_volume(), 2);
        ASSERT_EQ(hfs::try_open_catalog_copy(), hfs::EngineStatus::OK);
        ASSERT_TRUE(hfs::enter_folder(hfs::CNID_ROOT_PARENT, "*"));
        fe.messages.clear();
    }

    // The key and record of a file in folder `parent`, copied out.
    struct Found {
        std::string name;
        std::array<std::uint8_t, hfs::file_record::SIZE> record{};
        hfs::CatalogKeyView key(std::uint32_t parent) const { return {parent, name}; }
    };
    Found find_file(std::uint32_t parent, std::string_view name) {
        Found f;
        std::uint8_t* node = hfs::find_catalog_key(parent, name);
        EXPECT_NE(node, nullptr) << name;
        if (!node) return f;
        std::uint8_t* key = hfs::record_at(node);
        f.name.assign(reinterpret_cast<const char*>(key + 7), key[6]);
        std::memcpy(f.record.data(), hfs::record_data(key), f.record.size());
        return f;
    }

    static void spit(const fs::path& p, std::string_view s) {
        std::ofstream o(p, std::ios::binary);
        o << s;
    }
    static std::string slurp(const fs::path& p) { return text_of(read_bytes(p)); }
    static std::string cwd() {
        std::string d;
        EXPECT_EQ(pc::dos::get_cwd(0, d), 0);
        return d;
    }

    // Names of the host directory (UTF-8), sorted.
    static std::vector<std::string> names_in(const fs::path& d) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(d)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    bool saw(std::string_view message) const {
        return std::find(fe.messages.begin(), fe.messages.end(), message) != fe.messages.end();
    }
    std::string messages() const {
        std::string s;
        for (const auto& m : fe.messages) s += m + "\n";
        return s;
    }

    TempDir tmp;
    fs::path out;
    std::string image;
    RecordingFrontEnd fe;
    int serial = 0;
};

}  // namespace copy_test
