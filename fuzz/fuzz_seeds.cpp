// Writes seed inputs made by our own FORMAT: an empty floppy, and one with
// nested folders and enough entries for leaf splits and an index. Each seed
// is the image cut after its last sector that is not all zeros.
//
//   fuzz_seeds DIR
//   fuzz_seeds --macbinary FILE NAME DATA-BYTES RSRC-BYTES
//   fuzz_seeds --damaged-base IMAGE
//   fuzz_seeds --damaged BASE DIR
//
// The second form writes a MacBinary II file with both forks, for hcopy -m
// to put on the hfsutils seeds. The third prints the hfsutils commands that
// make the base volume of the damaged volumes in IMAGE (a floppy of zeros);
// the fourth writes one seed per kind of damage of that base.
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz/fuzz_volume.h"
#include "engine/format.h"
#include "tests/engine/damaged_volumes.h"

namespace {

bool cut_and_keep(std::vector<std::uint8_t> img, const std::string& to) {
    // The alternate MDB near the end is left out: the targets pad with zeros.
    std::size_t end = std::min<std::size_t>(img.size(), 2878 * 512);
    while (end >= 512 && std::all_of(img.begin() + static_cast<std::ptrdiff_t>(end - 512),
                                     img.begin() + static_cast<std::ptrdiff_t>(end),
                                     [](std::uint8_t b) { return b == 0; }))
        end -= 512;
    img.resize(end);
    std::ofstream f(to, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    return static_cast<bool>(f);
}

bool make(const std::string& dir, const std::string& name, int folders) {
    fuzz::load_image(nullptr, 0);
    fuzz::boot(false);
    if (hfs::format_volume("Seed " + name, true) != hfs::FORMAT_OK) return false;
    if (folders > 0) {
        if (!fuzz::log_in()) return false;
        for (int i = 0; i < folders; ++i) {
            char n[32];
            std::snprintf(n, sizeof n, "Folder %03d", i);
            if (hfs::create_folder(n) != hfs::EngineStatus::OK) return false;
            if (i % 10 == 0 && hfs::cd_child_exact(n)) {
                hfs::create_folder("inner");
                hfs::cd_parent();
            }
        }
        if (!hfs::flush_volume()) return false;
    }
    hfs::engine_exit();
    return cut_and_keep(fuzz::read_image(), dir + "/ours-" + name);
}

// MacBinary II: the 128-byte header with its CRC (CRC-16/XMODEM of bytes
// 0-123), then each fork padded to 128 bytes.
bool write_macbinary(const std::string& path, const std::string& name, std::uint32_t data,
                     std::uint32_t rsrc) {
    if (name.empty() || name.size() > 63) return false;
    std::vector<std::uint8_t> b(128, 0);
    b[1] = static_cast<std::uint8_t>(name.size());
    std::memcpy(&b[2], name.data(), name.size());
    std::memcpy(&b[65], "TEXTttxt", 8);
    hfs::put_be32(&b[83], data);
    hfs::put_be32(&b[87], rsrc);
    b[122] = b[123] = 129;
    std::uint16_t crc = 0;
    for (int i = 0; i < 124; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (b[static_cast<std::size_t>(i)] << 8));
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    hfs::put_be16(&b[124], crc);
    std::uint32_t seed = data * 31 + rsrc;
    for (const std::uint32_t size : {data, rsrc}) {
        for (std::uint32_t i = 0; i < size; ++i) {
            seed = seed * 1103515245u + 12345u;
            b.push_back(static_cast<std::uint8_t>(seed >> 16));
        }
        while (b.size() % 128) b.push_back(0);
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

bool damaged_seeds(const std::string& base_path, const std::string& dir) {
    damaged::Bytes base;
    {
        std::ifstream f(base_path, std::ios::binary);
        base.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (base.size() != fuzz::kFloppyBytes) return false;
    for (const damaged::Damage& d : damaged::damages()) {
        damaged::Bytes b = base;
        if (!d.build(b)) {
            std::fprintf(stderr, "fuzz_seeds: the base volume has nothing for %s\n", d.name);
            return false;
        }
        if (!cut_and_keep(b, dir + "/damaged-" + d.name)) return false;
    }
    damaged::Bytes b = base;
    return damaged::short_docs_thread(b) && cut_and_keep(b, dir + "/damaged-short-thread");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--damaged-base") {
        std::printf("%s\n", damaged::base_volume_script(argv[2]).c_str());
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--damaged") return damaged_seeds(argv[2], argv[3]) ? 0 : 1;
    if (argc == 6 && std::string(argv[1]) == "--macbinary")
        return write_macbinary(argv[2], argv[3], static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                               static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)))
                   ? 0
                   : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n       fuzz_seeds --macbinary FILE NAME DATA-BYTES RSRC-BYTES\n"
                             "       fuzz_seeds --damaged-base IMAGE\n       fuzz_seeds --damaged BASE DIR\n");
        return 2;
    }
    fuzz::set_up_once();
    const std::string dir = argv[1];
    bool ok = false;
    try {
        ok = make(dir, "empty", 0) && make(dir, "folders", 100);
    } catch (const fuzz::ProgramEnd& e) {
        std::fprintf(stderr, "fuzz_seeds: the engine ended with code %d\n", e.code);
    }
    if (!ok) std::fprintf(stderr, "fuzz_seeds: could not make the seeds\n");
    return ok ? 0 : 1;
}
