// What the fuzz targets share: a mutated image becomes the medium of drive
// A: (or of image drive D: through IOCTL) of a freshly booted PC, the engine
// mounts it, and the whole catalog is walked with every fork read.
//
// The input is the start of a 1.44 MB floppy image; the rest of the medium
// is zeros, so seeds only carry the sectors that hold structures. Bytes 0
// and 1 (boot blocks, which the HFS engine never reads) pick the access mode
// (bit 0 of byte 0) and the steps of the update target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector.h"
#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/hfs.h"
#include "engine/volume.h"
#include "platform/pc/machine.h"
#include "ui/front_end.h"

namespace fuzz {

inline constexpr std::size_t kFloppyBytes = 2880 * 512;

// The program's end, thrown by the exit hook so that the next input runs.
struct ProgramEnd {
    int code;
};

// Answers every key wait with Y; shows the messages on stderr only when
// FUZZ_VERBOSE is set (to see why an input fails).
struct QuietFrontEnd : FrontEnd {
    bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
    void show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) override {
        if (verbose && (text || second))
            std::fprintf(stderr, "message: %.*s | %.*s\n", static_cast<int>(text ? text->size() : 0),
                         text ? text->data() : "", static_cast<int>(second ? second->size() : 0),
                         second ? second->data() : "");
    }
    int wait_key() override { return 'Y'; }
    void progress(unsigned) override {}
    void beep() override {}
};

inline QuietFrontEnd& quiet_front_end() {
    static QuietFrontEnd fe;
    return fe;
}

inline void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    set_front_end(&quiet_front_end());
    pc::set_exit_hook_for_tests([](int code) { throw ProgramEnd{code}; });
}

// A directory of this process named from `prefix`, removed at its end (the
// name is never destroyed, so that the exit handler can still use it).
inline const std::string& scratch_dir(const std::string& prefix) {
    static std::vector<const std::string*> made;
    const auto d = std::filesystem::temp_directory_path() / (prefix + std::to_string(pc::process_id()));
    std::filesystem::create_directories(d);
    const std::string* path = new std::string(d.string());
    if (made.empty()) {
        std::atexit([] {
            std::error_code ec;
            for (const std::string* p : made) std::filesystem::remove_all(*p, ec);
        });
    }
    made.push_back(path);
    return *path;
}

// The medium file of this process (one per fuzzing process).
inline const std::string& image_path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrel-fuzz-" + std::to_string(pc::process_id()) + ".img"))
            .string();
    static const bool removed_at_exit = [] {
        std::atexit([] { std::remove(path.c_str()); });
        return true;
    }();
    (void)removed_at_exit;
    return path;
}

inline std::vector<std::uint8_t> image_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> img(kFloppyBytes, 0);
    std::memcpy(img.data(), data, std::min(size, img.size()));
    return img;
}

inline void write_image(const std::vector<std::uint8_t>& img) {
    std::ofstream f(image_path(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
}

inline std::vector<std::uint8_t> read_image() {
    std::ifstream f(image_path(), std::ios::binary);
    std::vector<std::uint8_t> img(kFloppyBytes);
    f.read(reinterpret_cast<char*>(img.data()), static_cast<std::streamsize>(img.size()));
    img.resize(static_cast<std::size_t>(f.gcount()));
    return img;
}

// Boots the PC with the image file in A: (BIOS) or D: (IOCTL) and starts the
// engine on that drive.
inline void boot(bool ioctl) {
    const char letter = ioctl ? 'D' : 'A';
    pc::Config c;
    c.drives[letter] = pc::MediumConfig{image_path(), false};
    pc::boot(c);
    hfs::engine_init();
    disk::DiskStartup s;
    s.mode = ioctl ? disk::ACCESS_IOCTL : disk::ACCESS_UNSET;
    s.drive_letter = letter;
    s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
    disk::disk_startup(s);
}

// Counts the bytes of a fork and touches each of them.
struct CountingSink : hfs::FileSink {
    std::uint64_t bytes = 0;
    std::uint8_t sum = 0;
    bool write(std::span<const std::uint8_t> b) override {
        bytes += b.size();
        for (std::uint8_t x : b) sum = static_cast<std::uint8_t>(sum + x);
        return true;
    }
};

// Bounds the work of one input, so that a huge but sound catalog cannot pass
// for a hang.
struct Budget {
    unsigned entries = 4000;
    unsigned depth = 0;
};

// Set when an entry that the folder enumeration listed could not be found
// by name or entered: the damage the checks let through (names out of key
// order) makes look-ups miss.
inline bool& lookup_missed() {
    static bool missed = false;
    return missed;
}

// Reads both forks of the file `name` of folder `parent`: its extents, every
// block, and the sector mapping at the fork's ends.
inline void read_file(std::uint32_t parent, const std::string& name) {
    std::uint8_t* node = hfs::find_catalog_key(parent, name);
    const std::uint8_t* key = node ? hfs::record_at(node) : nullptr;
    if (!key || hfs::record_type(key) != hfs::RECORD_FILE) {
        lookup_missed() = true;
        return;
    }
    std::uint8_t rec[hfs::file_record::SIZE];
    std::memcpy(rec, hfs::record_data(const_cast<std::uint8_t*>(key)), sizeof rec);
    const std::uint32_t cnid = hfs::be32(rec + hfs::file_record::CNID);
    struct Fork {
        std::size_t extents, size;
        std::uint8_t type;
    };
    for (const Fork f : {Fork{hfs::file_record::DATA_EXTENTS, hfs::file_record::DATA_LOGICAL_SIZE, hfs::FORK_DATA},
                         Fork{hfs::file_record::RSRC_EXTENTS, hfs::file_record::RSRC_LOGICAL_SIZE,
                              hfs::FORK_RESOURCE}}) {
        const hfs::ExtentRecord first = hfs::read_extent_record(rec + f.extents);
        const std::uint32_t size = hfs::be32(rec + f.size);
        CountingSink sink;
        if (hfs::copy_fork_to_file(first, sink, cnid, size, f.type) == hfs::EngineStatus::OK) {
            const auto bs = static_cast<std::uint32_t>(hfs::engine().geometry.block_size);
            const std::uint64_t want = bs ? (std::uint64_t{size} + bs - 1) / bs * bs : 0;
            // A fork copied without complaint is exactly its blocks long.
            if (sink.bytes != want) std::abort();
        }
        const std::uint32_t sectors = size / 512;
        for (std::uint32_t s : {0u, sectors / 2, sectors, sectors + 1}) hfs::map_fork_offset(s, first, cnid, f.type);
    }
}

// Every entry below the current folder: files read, folders entered by CD
// and left by CD .. (threads followed both ways).
inline void walk_current(Budget& budget, std::set<std::uint32_t>& seen) {
    const std::uint32_t here = hfs::current_folder().cnid;
    if (!seen.insert(here).second || budget.depth > 40) return;
    for (const hfs::FolderEntry& e : hfs::list_folder(here)) {
        if (budget.entries == 0 || hfs::engine().damaged) return;
        --budget.entries;
        if (hfs::find_entry(e.name) != e.type) lookup_missed() = true;
        if (e.type == hfs::RECORD_FILE) {
            read_file(here, e.name);
        } else if (e.type == hfs::RECORD_FOLDER) {
            if (!hfs::cd_child_exact(e.name)) {
                lookup_missed() = true;
                continue;
            }
            if (hfs::current_folder().cnid == here) continue;
            ++budget.depth;
            walk_current(budget, seen);
            --budget.depth;
            if (hfs::cd_parent() && hfs::current_folder().cnid == here) continue;
            if (!hfs::enter_folder_cnid(here)) return;
        }
    }
}

// Mounts the medium and makes the catalog copy; true when the volume is
// logged in with the root current.
inline bool log_in() {
    if (hfs::mount_volume() != 2) return false;
    if (hfs::try_open_catalog_copy() != hfs::EngineStatus::OK) return false;
    return hfs::enter_folder(hfs::CNID_ROOT_PARENT, "*");
}

inline void walk_volume() {
    lookup_missed() = false;
    Budget budget;
    std::set<std::uint32_t> seen;
    walk_current(budget, seen);
    // Patterns across the whole root, as DEL and REN search.
    hfs::find_catalog_record("*", hfs::KIND_ANY, hfs::CNID_ROOT_FOLDER);
    hfs::find_catalog_record("A*", hfs::KIND_ANY, hfs::CNID_ROOT_FOLDER);
    hfs::find_catalog_record("*", hfs::KIND_FOLDER_THREAD, hfs::CNID_ROOT_FOLDER);
}

}  // namespace fuzz
