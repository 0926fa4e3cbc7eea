// Fixtures of the sector-layer tests: image files in a temporary directory,
// a booted machine, a front end that records, and recorders hooked into the
// interrupt vectors that chain to the emulated services.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "test_support.h"
#include "ui/front_end.h"

namespace disk_test {

namespace fs = std::filesystem;

using test_support::TempDir;

// The first bytes of every sector of a test image: its number, then a byte
// that changes with it.
inline void stamp_sector(uint8_t* s, uint32_t n) {
    for (int i = 0; i < 4; ++i) s[i] = static_cast<uint8_t>(n >> (8 * i));
    for (int i = 4; i < 512; ++i) s[i] = static_cast<uint8_t>(n * 7 + i);
}
inline uint32_t stamp_of(const uint8_t* s) {
    return uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24;
}

// An image of `sectors` sectors, each stamped.
inline std::string make_image(const TempDir& d, const std::string& name, uint32_t sectors) {
    const std::string path = d.file(name);
    std::ofstream f(path, std::ios::binary);
    uint8_t s[512];
    for (uint32_t n = 0; n < sectors; ++n) {
        stamp_sector(s, n);
        f.write(reinterpret_cast<const char*>(s), 512);
    }
    return path;
}

// A large sparse image with only the listed sectors stamped.
inline std::string make_sparse_image(const TempDir& d, const std::string& name, uint32_t sectors,
                                     const std::vector<uint32_t>& stamped) {
    const std::string path = d.file(name);
    { std::ofstream f(path, std::ios::binary); }
    fs::resize_file(path, uint64_t{sectors} * 512);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t s[512];
    for (uint32_t n : stamped) {
        stamp_sector(s, n);
        f.seekp(static_cast<std::streamoff>(uint64_t{n} * 512));
        f.write(reinterpret_cast<const char*>(s), 512);
    }
    return path;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct RecordingFrontEnd : FrontEnd {
    std::vector<std::string> texts;
    int keys_waited = 0;
    int beeps = 0;
    void show_message(std::optional<std::string_view> text,
                      std::optional<std::string_view> second) override {
        if (text) texts.emplace_back(*text);
        if (second) texts.emplace_back(*second);
    }
    int wait_key() override {
        ++keys_waited;
        return 0x1C0D;
    }
    void progress(unsigned) override {}
    void beep() override { ++beeps; }
};

struct ProgramExit {
    int code;
};

// One int 13h or int 21h call as it reached the vector.
struct Call {
    pc::Regs in;
    pc::Regs out;
    std::vector<uint8_t> block;   // bytes at DS:DX for IOCTL calls
};

class DiskFixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_front_end(&fe);
        pc::set_exit_hook_for_tests([](int code) { throw ProgramExit{code}; });
    }
    void TearDown() override {
        set_front_end(nullptr);
        pc::set_exit_hook_for_tests(nullptr);
    }

    // Boots the machine and sets up the disk state as a front end would.
    void boot(const pc::Config& c, disk::DiskStartup s = {}) {
        const auto warnings = pc::boot(c);
        for (const auto& w : warnings) ADD_FAILURE() << "boot: " << w;
        disk::disk_startup(s);
    }
    pc::Config floppy_a(const std::string& path, bool read_only = false) {
        pc::Config c;
        c.drives['A'] = pc::MediumConfig{path, read_only};
        return c;
    }

    // Records every call through vector `n` and passes it on, unless
    // `answer` handles it (returns true).
    void record(uint8_t n, std::function<bool(pc::Regs&)> answer = {}) {
        const pc::FarPtr old = pc::get_vector(n);
        pc::hook_interrupt(n, [this, old, answer](pc::Regs& r) {
            Call c;
            c.in = r;
            if (r.ax == 0x440D) {
                const uint8_t* b = pc::host_ptr(r.ds_dx(), 13);
                c.block.assign(b, b + 13);
            }
            if (!answer || !answer(r)) pc::far_call(old, r);
            c.out = r;
            calls.push_back(c);
        });
    }
    int count_ah(uint8_t ah) const {
        int n = 0;
        for (const auto& c : calls) n += c.in.ah() == ah;
        return n;
    }
    std::vector<Call> calls_ah(uint8_t ah) const {
        std::vector<Call> v;
        for (const auto& c : calls)
            if (c.in.ah() == ah) v.push_back(c);
        return v;
    }

    uint16_t read(uint32_t sector, pc::FarPtr buffer, uint16_t count = 1) {
        disk::SectorRequest rq;
        rq.op = disk::OP_READ;
        rq.drive = disk::disk_context().drive;
        rq.sector = sector;
        rq.count = count;
        rq.buffer = buffer;
        return disk::sector_io(rq);
    }

    TempDir dir;
    RecordingFrontEnd fe;
    std::vector<Call> calls;
};

} // namespace disk_test
