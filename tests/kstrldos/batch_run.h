// Runs the real kstrldos binary in a scratch directory (its PC current
// directory), with standard input not a terminal, and builds the images it
// works on: blank, MS-DOS (mkfs.fat) and HFS (hformat and friends).
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "transfer/macbinary.h"

extern char** environ;

namespace batch_test {

namespace fs = std::filesystem;

struct Output {
    int code = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string shq(std::string_view s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class BatchRun : public ::testing::Test {
public:
    std::optional<test_support::TempDir> scratch;
    fs::path dir;   // HOME for hfsutils, images, run scripts
    fs::path pc;    // the program's current directory

    void SetUp() override {
        // The program sees only the configuration given here.
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string v(*e);
            if (v.rfind("KESTREL_", 0) == 0 && v.rfind("KESTREL_BIN_DIR=", 0) != 0)
                vars.push_back(v.substr(0, v.find('=')));
        }
        for (auto& v : vars) ::unsetenv(v.c_str());
        scratch.emplace("kstrldos-test");
        dir = scratch->path();
        pc = dir / "pc";
        fs::create_directories(pc);
    }
    void TearDown() override { scratch.reset(); }

    // A shell command in `dir` with its own HOME (hfsutils keeps its
    // current volume there); standard output is returned.
    Output sh(const std::string& cmd) {
        const fs::path script = dir / "sh.sh";
        spit(script, "cd " + shq(dir.string()) + " && export HOME=" + shq(dir.string()) + " && { " + cmd +
                         " ; } >" + shq((dir / "sh.out").string()) + " 2>" + shq((dir / "sh.err").string()) +
                         " </dev/null\n");
        const int st = std::system(("bash " + shq(script.string())).c_str());
        Output r;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir / "sh.out");
        r.err = slurp(dir / "sh.err");
        return r;
    }

    Output run(const std::vector<std::string>& args, const std::string& env = "") {
        const char* bin = std::getenv("KESTREL_BIN_DIR");
        EXPECT_NE(bin, nullptr) << "KESTREL_BIN_DIR is not set";
        std::string cmd = "cd " + shq(pc.string()) + " && " + env + " timeout 30 " +
                          shq(std::string(bin ? bin : ".") + "/kstrldos");
        for (const std::string& a : args) cmd += " " + shq(a);
        cmd += " </dev/null >" + shq((dir / "out").string()) + " 2>" + shq((dir / "err").string());
        spit(dir / "run.sh", "export HOME=" + shq(dir.string()) + "\n" + cmd + "\n");
        const int st = std::system(("bash " + shq((dir / "run.sh").string())).c_str());
        Output r;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }

    std::string image_path(const std::string& name) { return (dir / name).string(); }

    std::string blank(const std::string& name, unsigned sectors = 2880) {
        spit(dir / name, std::string(std::size_t{sectors} * 512, '\0'));
        return image_path(name);
    }

    std::string dos_floppy(const std::string& name, unsigned kb) {
        const Output r = sh("mkfs.fat -C " + shq(name) + " " + std::to_string(kb));
        EXPECT_EQ(r.code, 0) << r.err;
        return image_path(name);
    }

    // An HFS floppy named "Test": folders A and A:B, text file A:B:C, root
    // file Top, and a 3000-byte file A:Big, made by hfsutils.
    std::string mac_floppy(const std::string& name) {
        const std::string img = blank(name);
        spit(dir / "c.txt", "deep file\n");
        spit(dir / "top.txt", "top data");
        std::string big;
        for (int i = 0; i < 3000; ++i) big += static_cast<char>('a' + i % 26);
        spit(dir / "big.txt", big);
        const Output r = sh("hformat -l Test " + shq(img) + " >/dev/null && hmkdir :A && hmkdir :A:B && "
                            "hcopy -r c.txt :A:B:C && hcopy -r top.txt :Top && hcopy -r big.txt :A:Big && "
                            "hattrib -t TEXT -c ttxt :A:B:C && humount");
        EXPECT_EQ(r.code, 0) << r.err;
        return img;
    }

    // hls -lR of the whole volume (empty when it does not mount).
    std::string listing(const std::string& img) {
        return sh("hmount " + shq(img) + " >/dev/null && hls -lR : ; humount >/dev/null").out;
    }
    std::string volume_name(const std::string& img) {
        return sh("hmount " + shq(img) + " | sed -n 's/^Volume name is \"\\(.*\\)\"$/\\1/p'; humount >/dev/null")
            .out;
    }
    // One fork of a file as hcopy gives it (-r: the data fork raw, -m: MacBinary).
    std::string hcopy_out(const std::string& img, const std::string& mode, const std::string& mac_path) {
        const Output r = sh("hmount " + shq(img) + " >/dev/null && hcopy " + mode + " " + shq(mac_path) +
                            " got.bin; humount >/dev/null");
        EXPECT_EQ(r.code, 0) << r.err;
        return slurp(dir / "got.bin");
    }
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The files of the PC directory (recursively): relative path -> bytes.
inline std::map<std::string, std::string> pc_files(BatchRun& t) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(t.pc))
        if (e.is_regular_file()) out[fs::relative(e.path(), t.pc).string()] = slurp(e.path());
    return out;
}

// What a PC directory holds, links not followed: path -> the bytes of a
// file, "<dir>", or "-> target" for a symbolic link.
inline std::map<std::string, std::string> pc_entries(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        const std::string at = fs::relative(e.path(), top).string();
        if (e.is_symlink())
            out[at] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[at] = "<dir>";
        else
            out[at] = slurp(e.path());
    }
    return out;
}

// A MacBinary II file with both forks, built here byte for byte.
inline std::string macbinary(std::string_view name, std::string_view data, std::string_view rsrc,
                             std::string_view signature = "TEXTttxt", std::uint32_t created = 0xE0000000u,
                             std::uint32_t modified = 0xE0000000u) {
    std::array<std::uint8_t, 128> h{};
    h[1] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), h.begin() + 2);
    std::copy_n(signature.begin(), 8, h.begin() + 65);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(83, static_cast<std::uint32_t>(data.size()));
    put32(87, static_cast<std::uint32_t>(rsrc.size()));
    put32(91, created);
    put32(95, modified);
    h[122] = h[123] = 129;
    const std::uint16_t crc = crc16_xmodem(std::span(h).first(124));
    h[124] = static_cast<std::uint8_t>(crc >> 8);
    h[125] = static_cast<std::uint8_t>(crc);
    std::string f(h.begin(), h.end());
    f += data;
    f += std::string((128 - data.size() % 128) % 128, '\0');
    f += rsrc;
    f += std::string((128 - rsrc.size() % 128) % 128, '\0');
    return f;
}


}  // namespace batch_test
