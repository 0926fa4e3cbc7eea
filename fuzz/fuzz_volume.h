// What the fuzz targets share: a mutated image becomes the medium (held in
// memory) of drive A: (or of image drive D: through IOCTL) of a freshly
// booted PC, the engine mounts it, and the whole catalog is walked with
// every fork read.
//
// The input is the start of a 1.44 MB floppy image; the rest of the medium
// is zeros, so seeds only carry the sectors that hold structures. Bytes 0
// and 1 (boot blocks, which the HFS engine never reads) pick the access mode
// (bit 0 of byte 0) and the steps of the update target.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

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

// What a process that crashed left in `dir` (a crash skips the exit
// handlers): the "kestrel-fuzz-" names that end in the id of a process
// that is gone.
inline void remove_leftovers(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("kestrel-fuzz-", 0) != 0) continue;
        const std::string stem = name.substr(0, name.find('.'));
        const std::size_t digits = stem.find_last_not_of("0123456789") + 1;
        if (digits == stem.size()) continue;
        const long pid = std::strtol(stem.c_str() + digits, nullptr, 10);
        std::error_code ec2;
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(e.path(), ec2);
    }
}

// A memory file system (tmpfs) for the scratch files of the targets, so
// that the medium and a PC file written per input cost no disk work; empty
// when the host has none.
inline const std::string& memory_dir() {
    static const std::string dir = [] {
        struct statfs fs {};
        if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC || ::access("/dev/shm", W_OK | X_OK) != 0)
            return std::string();
        remove_leftovers("/dev/shm");
        return std::string("/dev/shm");
    }();
    return dir;
}

inline std::filesystem::path scratch_base() {
    if (!memory_dir().empty()) return memory_dir();
    return std::filesystem::temp_directory_path();
}

// A directory of this process named from `prefix`, removed at its end (the
// name is never destroyed, so that the exit handler can still use it).
inline const std::string& scratch_dir(const std::string& prefix) {
    static auto* made = new std::vector<const std::string*>;
    const auto d = scratch_base() / (prefix + std::to_string(pc::process_id()));
    std::filesystem::create_directories(d);
    const std::string* path = new std::string(d.string());
    if (made->empty()) {
        std::atexit([] {
            std::error_code ec;
            for (const std::string* p : *made) std::filesystem::remove_all(*p, ec);
        });
    }
    made->push_back(path);
    return *path;
}

// The medium of this process: an image file on the memory file system, or
// a memory file (memfd, opened by its /proc path) where there is none. The
// PC opens it like any image file, so that every sector still goes through
// the media layer (lock, write groups, journal, containers). The target
// reads it through a mapping of its own and writes it with pwrite: an input
// rewrites only the pages that differ from it, and what lies past its bytes
// is holes, which read as zeros, cost no memory and are skipped when the
// medium is compared. (The stat of a /proc path that the media layer makes
// per transfer costs three times a tmpfs one: hence the file first.)
struct MemoryImage {
    int fd = -1;
    const std::uint8_t* map = nullptr;  // kFloppyBytes, read-only
    std::string path;
};

inline MemoryImage& memory_image() {
    static MemoryImage m = [] {
        MemoryImage out;
        if (!memory_dir().empty()) {
            out.path = memory_dir() + "/kestrel-fuzz-" + std::to_string(pc::process_id()) + ".img";
            out.fd = ::open(out.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            static const std::string* removed = new std::string(out.path);
            std::atexit([] { std::remove(removed->c_str()); });
        } else {
            out.fd = ::memfd_create("kestrel-fuzz-floppy", MFD_CLOEXEC);
            out.path = "/proc/self/fd/" + std::to_string(out.fd);
        }
        if (out.fd < 0 || ::ftruncate(out.fd, kFloppyBytes) != 0) std::abort();
        void* p = ::mmap(nullptr, kFloppyBytes, PROT_READ, MAP_SHARED, out.fd, 0);
        if (p == MAP_FAILED) std::abort();
        out.map = static_cast<const std::uint8_t*>(p);
        return out;
    }();
    return m;
}

inline const std::string& image_path() { return memory_image().path; }

inline constexpr std::size_t kPage = 4096;

// memcmp, not a loop here: the targets' own code is traced per compare.
inline bool all_zeros(const std::uint8_t* p, std::size_t n) {
    static const std::uint8_t zeros[kFloppyBytes] = {};
    return n == 0 || std::memcmp(p, zeros, n) == 0;
}

// Calls `run(offset, length)` for each run of data on the medium, in order;
// the bytes between the runs are zeros.
template <class F>
void for_each_data_run(F run) {
    const int fd = memory_image().fd;
    off_t at = 0;
    while (at < static_cast<off_t>(kFloppyBytes)) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) return;  // only holes from here on
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole <= data) std::abort();
        run(static_cast<std::size_t>(data), static_cast<std::size_t>(hole - data));
        at = hole;
    }
}

// The medium becomes `size` bytes of `data` (at most a floppy's) and zeros:
// each page up to the end of the data written where it differs, holes after.
inline void load_image(const std::uint8_t* data, std::size_t size) {
    const MemoryImage& m = memory_image();
    const std::size_t n = std::min(size, kFloppyBytes);
    const std::size_t end = std::min((n + kPage - 1) / kPage * kPage, kFloppyBytes);
    static const std::uint8_t zeros[kPage] = {};
    for (std::size_t at = 0; at < end;) {
        // A run of pages that differ, written in one call.
        std::size_t to = at;
        while (to < end) {
            const std::size_t mine = to < n ? std::min(kPage, n - to) : 0;
            const bool same =
                std::memcmp(m.map + to, data + to, mine) == 0 && all_zeros(m.map + to + mine, kPage - mine);
            if (same) break;
            to += kPage;
        }
        if (to == at) {
            at += kPage;
            continue;
        }
        for (std::size_t w = at; w < to;) {
            // The data, then the zeros of its last page.
            const std::uint8_t* from = data + w;
            std::size_t len = std::min(to, n) > w ? std::min(to, n) - w : 0;
            if (len == 0) {
                from = zeros;
                len = std::min(kPage - (w % kPage), to - w);
            }
            const ssize_t r = ::pwrite(m.fd, from, len, static_cast<off_t>(w));
            if (r <= 0) std::abort();
            w += static_cast<std::size_t>(r);
        }
        at = to;
    }
    if (end < kFloppyBytes &&
        ::fallocate(m.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end),
                    static_cast<off_t>(kFloppyBytes - end)) != 0)
        std::abort();
}

inline void load_image(std::span<const std::uint8_t> img) { load_image(img.data(), img.size()); }

// True when the medium holds `size` bytes of `data` and zeros after them.
inline bool image_is(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* map = memory_image().map;
    const std::size_t n = std::min(size, kFloppyBytes);
    std::size_t checked = 0;  // [0, checked) matches
    bool same = true;
    // What the data says of [from, to) is zeros.
    auto want_zeros = [&](std::size_t from, std::size_t to) {
        return from >= n || all_zeros(data + from, std::min(to, n) - from);
    };
    for_each_data_run([&](std::size_t at, std::size_t length) {
        if (!same) return;
        const std::size_t mine = at < n ? std::min(length, n - at) : 0;
        same = want_zeros(checked, at) && std::memcmp(map + at, data + at, mine) == 0 &&
               all_zeros(map + at + mine, length - mine);
        checked = at + length;
    });
    return same && want_zeros(checked, kFloppyBytes);
}

inline bool image_is(std::span<const std::uint8_t> img) { return image_is(img.data(), img.size()); }

// The whole medium into `out` (kFloppyBytes).
inline void read_image(std::vector<std::uint8_t>& out) {
    out.assign(kFloppyBytes, 0);
    const std::uint8_t* map = memory_image().map;
    for_each_data_run([&](std::size_t at, std::size_t length) { std::memcpy(out.data() + at, map + at, length); });
}

inline std::vector<std::uint8_t> read_image() {
    std::vector<std::uint8_t> out;
    read_image(out);
    return out;
}

inline void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    set_front_end(&quiet_front_end());
    pc::set_exit_hook_for_tests([](int code) { throw ProgramEnd{code}; });
    // A memfd's journal cannot lie beside its /proc path: the state
    // directory takes it, in memory too.
    ::setenv("XDG_STATE_HOME", scratch_dir("kestrel-fuzz-state-").c_str(), 1);
}

// Boots the PC with the image in A: (BIOS) or D: (IOCTL) and starts the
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

// Counts the bytes of a fork and touches each of them (the sanitizer
// checks every byte that memcpy reads; a loop here would be traced per byte).
struct CountingSink : hfs::FileSink {
    std::uint64_t bytes = 0;
    bool write(std::span<const std::uint8_t> b) override {
        static std::uint8_t scratch[64 * 1024];
        bytes += b.size();
        for (std::size_t at = 0; at < b.size(); at += sizeof scratch)
            std::memcpy(scratch, b.data() + at, std::min(sizeof scratch, b.size() - at));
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
