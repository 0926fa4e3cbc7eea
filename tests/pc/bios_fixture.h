// Image files in a temporary directory and int 13h calls, for the tests of
// the media, the BIOS and the start-up.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"
#include "test_support.h"

namespace pc_test {

namespace fs = std::filesystem;

using test_support::TempDir;

// Every sector of a test image starts with its own number (32 bits).
inline uint32_t stamp_of(const uint8_t* s) {
    return uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24;
}

inline void write_stamp(std::fstream& f, uint64_t n) {
    uint8_t s[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 24)};
    f.seekp(static_cast<std::streamoff>(n * 512));
    f.write(reinterpret_cast<const char*>(s), 4);
}

// A sparse image of `sectors` sectors; the listed ones (all when the list
// is empty and the image is small) carry their stamp.
inline std::string make_image(const TempDir& d, const std::string& name, uint64_t sectors,
                              std::vector<uint64_t> stamped = {}) {
    std::string path = d.file(name);
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, sectors * 512);
    if (stamped.empty() && sectors <= 5760)
        for (uint64_t n = 0; n < sectors; ++n) stamped.push_back(n);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (uint64_t n : stamped) write_stamp(f, n);
    return path;
}

inline std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, uint32_t len) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> v(len);
    f.read(reinterpret_cast<char*>(v.data()), len);
    v.resize(static_cast<size_t>(f.gcount()));
    return v;
}

// One int 13h call: AH function, AL count, CH/CL/DH as given, DL drive, ES:BX buffer.
inline pc::Regs int13(uint8_t fn, uint8_t drive, uint8_t count = 0, uint8_t ch = 0, uint8_t cl = 0,
                      uint8_t dh = 0, pc::FarPtr buf = {}) {
    pc::Regs r;
    r.set_ah(fn);
    r.set_al(count);
    r.set_ch(ch);
    r.set_cl(cl);
    r.set_dh(dh);
    r.set_dl(drive);
    r.es = buf.seg;
    r.bx = buf.off;
    pc::int86(0x13, r);
    return r;
}

struct ExitCalled {
    int code;
};

} // namespace pc_test
