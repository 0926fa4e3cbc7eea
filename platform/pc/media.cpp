#include "platform/pc/media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace pc {
namespace {

constexpr uint32_t kSector = 512;

using namespace disk_status;

std::string host_error(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

// Whether a block device (by its device number) is mounted somewhere.
bool is_mounted(dev_t rdev) {
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source;
        fields >> source;
        if (source.empty() || source[0] != '/') continue;
        struct stat st {};
        if (::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev)
            return true;
    }
    return false;
}

// Refusals of a write by the host, as opposed to failures of the medium.
bool is_refusal(int err) { return err == EROFS || err == EACCES || err == EPERM || err == EBADF; }

// Full pread/pwrite; returns the bytes moved, or -1 with errno set.
int64_t pread_all(int fd, uint8_t* out, uint64_t len, uint64_t pos) {
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(pos + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t pwrite_all(int fd, const uint8_t* in, uint64_t len, uint64_t pos) {
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd, in + done, len - done, static_cast<off_t>(pos + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

// --- the write hook of the tests -------------------------------------------

struct WriteHook {
    uint64_t count = 0;
    uint64_t exit_after = 0;
    std::string trace;
};

WriteHook& write_hook() {
    static WriteHook h = [] {
        WriteHook w;
        if (const char* n = std::getenv("KESTREL_TEST_EXIT_AFTER_WRITES"))
            w.exit_after = std::strtoull(n, nullptr, 10);
        if (const char* t = std::getenv("KESTREL_TEST_WRITE_TRACE")) w.trace = t;
        return w;
    }();
    return h;
}

// After each write system call of the layer.
void count_write(const char* kind, uint64_t first, uint64_t sectors) {
    WriteHook& h = write_hook();
    ++h.count;
    if (!h.trace.empty()) {
        if (FILE* f = std::fopen(h.trace.c_str(), "a")) {
            std::fprintf(f, "%llu %s %llu %llu\n", static_cast<unsigned long long>(h.count), kind,
                         static_cast<unsigned long long>(first), static_cast<unsigned long long>(sectors));
            std::fclose(f);
        }
    }
    if (h.exit_after != 0 && h.count == h.exit_after) ::_exit(kCutExitCode);
}

HoldTest g_hold_test = nullptr;

// Runs of in-place writes stay below this many sectors (4 MiB), and so do
// the pieces of a journal.
constexpr uint32_t kRunLimit = 8192;

// The sectors of a group (or a journal) in place, in ascending runs, the
// container's patches after them, then synced: a BIOS status byte. `base`
// is where the medium's sector 0 lies in the file.
uint8_t write_in_place(int fd, uint64_t base, const journal::SectorMap& sectors,
                       const std::vector<journal::Patch>& patches, const char* kind) {
    uint8_t status = 0;
    std::vector<uint8_t> run;
    for (const journal::Run& r : journal::runs_of(sectors, kRunLimit)) {
        run.clear();
        for (auto it = sectors.find(r.first); run.size() < size_t{r.count} * kSector; ++it)
            run.insert(run.end(), it->second.begin(), it->second.end());
        const int64_t n = pwrite_all(fd, run.data(), run.size(), base + r.first * kSector);
        count_write(kind, r.first, r.count);
        if (n < 0 && status == 0) status = is_refusal(errno) ? kWriteProtected : kControllerFailure;
    }
    for (const journal::Patch& p : patches) {
        const int64_t n = pwrite_all(fd, p.bytes.data(), p.bytes.size(), p.offset);
        count_write(kind, p.offset / kSector, 1);
        if (n < 0 && status == 0) status = is_refusal(errno) ? kWriteProtected : kControllerFailure;
    }
    if (status == 0 && ::fsync(fd) != 0) status = kControllerFailure;
    if (status == 0) count_write((std::string(kind) + "-sync").c_str(), 0, 0);
    return status;
}

// The writers' locks this process holds, by file: a second medium of ours
// on the same file shares the lock instead of meeting it.
struct HeldLock {
    int fd = -1;   // a duplicate of the first holder's descriptor, which keeps the lock
    int users = 0;
};
// Never destroyed: media in static storage release their locks at exit.
std::map<std::pair<uint64_t, uint64_t>, HeldLock>& held_locks() {
    static auto* m = new std::map<std::pair<uint64_t, uint64_t>, HeldLock>;
    return *m;
}

bool sync_directory_of(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        int64_t n = pread_all(fd, out.data(), out.size(), 0);
        ok = n >= 0;
        if (ok) out.resize(static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What names a block device across re-plugging: its /dev/disk/by-id link
// when it has one, else its device numbers.
std::string device_identity(const std::string& path, dev_t rdev) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (!ec) {
        for (const auto& e : std::filesystem::directory_iterator("/dev/disk/by-id", ec)) {
            std::error_code ec2;
            if (std::filesystem::canonical(e.path(), ec2) == target && !ec2) return e.path().filename().string();
        }
    }
    return "dev-" + std::to_string(major(rdev)) + "-" + std::to_string(minor(rdev));
}

struct Snapshot {
    bool exists = false;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0;
};

int64_t clock_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

Snapshot snapshot_of(const struct stat& st) {
    return Snapshot{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                    static_cast<int64_t>(st.st_size),
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The checks that make a path an image, shared by probe_image and open.
bool check_image_path(const std::string& path, struct stat& st, std::string& error) {
    if (path.empty()) {
        error = "no image path given";
        return false;
    }
    if (::stat(path.c_str(), &st) != 0) {
        error = host_error(path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + " is a directory, not a disk image";
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = path + " is neither a disk image file nor a block device";
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        error = path + " is empty, not a disk image";
        return false;
    }
    return true;
}

// A file that holds no container must be whole sectors.
bool check_raw_size(const std::string& path, const container::Layout& layout, uint64_t bytes,
                    std::string& error) {
    if (layout.kind != container::Kind::Raw || bytes % kSector == 0) return true;
    error = path + " is not a disk image: its size (" + std::to_string(bytes) +
            " bytes) is not a multiple of 512";
    return false;
}

std::string name_of(const std::string& path, bool block_device) {
    return block_device ? path : std::filesystem::path(path).filename().string();
}

} // namespace

void set_hold_test(HoldTest test) { g_hold_test = test; }

void set_exit_after_writes(uint64_t n) {
    WriteHook& h = write_hook();
    h.exit_after = n == 0 ? 0 : h.count + n;
}

bool probe_image(const std::string& path, uint64_t& sectors, std::string& error, uint32_t partition) {
    struct stat st {};
    if (!check_image_path(path, st, error)) return false;
    const bool regular = S_ISREG(st.st_mode);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = host_error(path, errno);
        return false;
    }
    uint64_t bytes = static_cast<uint64_t>(st.st_size);
    bool ok = regular || ::ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    if (!ok) error = host_error(path, errno);
    container::Layout layout;
    ok = ok && container::detect_fd(fd, bytes, regular, partition, name_of(path, !regular), layout, error) &&
         check_raw_size(path, layout, bytes, error);
    ::close(fd);
    sectors = layout.sectors;
    return ok;
}

std::unique_ptr<Medium> Medium::open(const std::string& path, bool read_only, std::string& error,
                                     uint32_t partition) {
    std::unique_ptr<Medium> m(new Medium());
    m->partition_ = partition;
    std::error_code ec;
    // Absolute, so that a later change of the current directory does not
    // make the medium look replaced.
    std::filesystem::path abs = path.empty() ? std::filesystem::path() : std::filesystem::absolute(path, ec);
    m->path_ = ec || path.empty() ? path : abs.string();
    m->requested_read_only_ = read_only;
    if (!m->open_fd(error)) return nullptr;
    return m;
}

bool Medium::open_fd(std::string& error) {
    struct stat st {};
    if (!check_image_path(path_, st, error)) return false;
    bool block = S_ISBLK(st.st_mode);
    bool ro = requested_read_only_;
    // An image without any write permission bit is read-only, also for root,
    // who would write it anyway.
    if (!block && (st.st_mode & 0222) == 0) ro = true;
    bool device_taken = false;   // another program holds the device exclusively
    int fd = -1;
    if (!block) {
        // O_NONBLOCK: should the path have become a FIFO meanwhile, do not hang.
        int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        if (!ro) {
            fd = ::open(path_.c_str(), base | O_RDWR);
            if (fd < 0 && is_refusal(errno)) ro = true;
        }
        if (fd < 0 && ro) fd = ::open(path_.c_str(), base | O_RDONLY);
    } else {
        int base = O_CLOEXEC | O_NOCTTY;
        // Mounted elsewhere: only read, and without the exclusive claim that
        // the kernel would refuse anyway.
        bool mounted = is_mounted(st.st_rdev);
        if (mounted) ro = true;
        if (!ro) {
            fd = ::open(path_.c_str(), base | O_RDWR | O_EXCL);
            if (fd < 0 && (errno == EBUSY || is_refusal(errno))) {
                device_taken = errno == EBUSY;
                ro = true;
            }
        }
        if (fd < 0 && ro && !mounted) {
            fd = ::open(path_.c_str(), base | O_RDONLY | O_EXCL);
            if (fd < 0 && errno == EBUSY) mounted = true;
        }
        if (fd < 0 && ro && mounted) fd = ::open(path_.c_str(), base | O_RDONLY);
    }
    if (fd < 0) {
        error = host_error(path_, errno);
        return false;
    }
    struct stat fst {};
    if (::fstat(fd, &fst) != 0 || (!S_ISREG(fst.st_mode) && !S_ISBLK(fst.st_mode))) {
        error = path_ + " is neither a disk image file nor a block device";
        ::close(fd);
        return false;
    }
    uint64_t bytes = static_cast<uint64_t>(fst.st_size);
    if (S_ISBLK(fst.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        error = host_error(path_, errno);
        ::close(fd);
        return false;
    }
    container::Layout layout;
    if (!container::detect_fd(fd, bytes, S_ISREG(fst.st_mode), partition_, name_of(path_, S_ISBLK(fst.st_mode)),
                              layout, error) ||
        !check_raw_size(path_, layout, bytes, error)) {
        ::close(fd);
        return false;
    }
    if (layout.sectors == 0) {
        error = path_ + " is not a disk image: its size (" + std::to_string(bytes) +
                " bytes) is not a non-zero multiple of 512";
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) {
        if (!deferred_.empty()) flush();
        if (dirty_) ::fsync(fd_);
        release_lock();
        ::close(fd_);
    }
    dirty_ = false;
    unstarted_bytes_ = 0;
    fd_ = fd;
    layout_ = layout;
    file_bytes_ = bytes;
    sectors_ = layout.sectors;
    read_only_ = ro;
    block_device_ = S_ISBLK(fst.st_mode);
    floppy_device_ = block_device_ && major(fst.st_rdev) == FLOPPY_MAJOR;
    gone_ = false;
    own_writes_ = false;
    stamps_checked_ = false;
    stamps_follow_clock_ = false;
    group_state_ = GroupState::None;
    group_.clear();
    overlay_.clear();
    overlay_patches_.clear();
    deferred_.clear();
    busy_ = device_taken && !is_mounted(fst.st_rdev);
    identity_ = block_device_ ? device_identity(path_, fst.st_rdev) : path_;
    if (!read_only_) take_lock();
    remember_state();
    settle_journal();
    check_diskcopy_checksum();
    if (!layout_.note.empty()) notes.push_back(layout_.note);
    return true;
}

Medium::~Medium() {
    if (fd_ >= 0) {
        if (!deferred_.empty()) flush();
        if (dirty_) ::fsync(fd_);
        release_lock();
        ::close(fd_);
    }
}

std::string Medium::display_name() const { return name_of(path_, block_device_); }

// --- DiskCopy images ----------------------------------------------------------

// The checksum of the data area as it reads now (with a journal that is not
// replayed), and with `with` written over it.
bool Medium::diskcopy_data_checksum(const journal::SectorMap* with, uint32_t& sum) {
    sum = 0;
    constexpr uint32_t kChunk = 256;
    std::vector<uint8_t> chunk(size_t{kChunk} * kSector);
    for (uint64_t at = 0; at < sectors_; at += kChunk) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, sectors_ - at));
        if (read_in_place(at, n, chunk.data()) != 0) return false;
        for (const journal::SectorMap* m : {static_cast<const journal::SectorMap*>(&overlay_), with}) {
            if (!m) continue;
            for (auto it = m->lower_bound(at); it != m->end() && it->first < at + n; ++it)
                std::memcpy(chunk.data() + (it->first - at) * kSector, it->second.data(), kSector);
        }
        sum = container::diskcopy_checksum({chunk.data(), size_t{n} * kSector}, sum);
    }
    return true;
}

// A DiskCopy image whose stored checksum disagrees with its data is only
// read: other tools would refuse it, and our writing would hide the fault.
void Medium::check_diskcopy_checksum() {
    // Another program writing it may be between the data and the checksum;
    // we only read it anyway.
    if (layout_.kind != container::Kind::DiskCopy || busy_) return;
    uint8_t stored[4];
    uint32_t sum = 0;
    bool ok = pread_all(fd_, stored, 4, container::kDiskCopyChecksumAt) == 4;
    for (const journal::Patch& p : overlay_patches_)
        for (size_t i = 0; i < p.bytes.size(); ++i)
            if (p.offset + i >= container::kDiskCopyChecksumAt && p.offset + i < container::kDiskCopyChecksumAt + 4)
                stored[p.offset + i - container::kDiskCopyChecksumAt] = p.bytes[i];
    ok = ok && diskcopy_data_checksum(nullptr, sum);
    const uint32_t want = uint32_t{stored[0]} << 24 | uint32_t{stored[1]} << 16 | uint32_t{stored[2]} << 8 | stored[3];
    if (ok && sum == want) return;
    notes.push_back(display_name() + ": checksum does not match; opened read-only.");
    read_only_ = true;
    release_lock();
}

// --- the writers' lock --------------------------------------------------------

void Medium::take_lock() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    const std::pair<uint64_t, uint64_t> key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    auto& locks = held_locks();
    auto it = locks.find(key);
    if (it == locks.end()) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks cannot tell; only a held lock refuses.
            if (errno == EWOULDBLOCK) {
                busy_ = true;
                read_only_ = true;
            }
            return;
        }
        it = locks.emplace(key, HeldLock{::fcntl(fd_, F_DUPFD_CLOEXEC, 0), 0}).first;
    }
    ++it->second.users;
    locked_ = true;
    lock_key_dev_ = key.first;
    lock_key_ino_ = key.second;
}

void Medium::release_lock() {
    if (!locked_) return;
    locked_ = false;
    auto& locks = held_locks();
    auto it = locks.find({lock_key_dev_, lock_key_ino_});
    if (it == locks.end() || --it->second.users > 0) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    locks.erase(it);
}

// --- journals left by an interrupted group ------------------------------------

void Medium::settle_journal() {
    std::vector<std::string> candidates;
    if (!block_device_) candidates.push_back(journal::beside_path(path_));
    candidates.push_back(journal::state_path(identity_));
    for (const std::string& p : candidates)
        if (is_regular_file(p) && settle_one_journal(p)) return;
}

// True when the journal decided how the medium reads.
bool Medium::settle_one_journal(const std::string& journal_path) {
    const std::string name = display_name();
    const bool writer = !read_only_ && !busy_;
    // A reader leaves journals alone; one that another program is writing
    // right now is no news at all.
    bool other_writer = busy_;
    if (!writer && !other_writer) {
        if (::flock(fd_, LOCK_SH | LOCK_NB) == 0)
            ::flock(fd_, LOCK_UN);
        else
            other_writer = errno == EWOULDBLOCK;
    }
    auto set_aside = [&](const std::string& why) {
        if (!writer) {
            if (!other_writer) notes.push_back(name + ": " + why + "; it was not used (" + journal_path + ").");
            return;
        }
        const std::string aside = journal::set_aside_name(journal_path);
        if (::rename(journal_path.c_str(), aside.c_str()) == 0) {
            sync_directory_of(aside);
            notes.push_back(name + ": " + why + "; nothing was replayed, and it was set aside as " + aside + ".");
        } else {
            notes.push_back(name + ": " + why + "; nothing was replayed (" + journal_path +
                            " could not be set aside: " + std::strerror(errno) + ").");
        }
    };

    std::vector<uint8_t> bytes;
    journal::Contents c;
    if (!read_whole_file(journal_path, bytes)) {
        notes.push_back(name + ": the journal " + journal_path + " cannot be read: " + std::strerror(errno) + ".");
        return false;
    }
    if (journal::decode(bytes, c) != journal::Decoded::Ok) {
        set_aside("the journal of an interrupted write is incomplete (the volume is as it was before that write)");
        return false;
    }
    const bool fits = journal::belongs_to(c, file_bytes_, [&](uint64_t at, uint32_t len, uint8_t* out) {
        return pread_all(fd_, out, len, at) == static_cast<int64_t>(len);
    });
    if (!fits) {
        set_aside("the journal " + journal_path + " belongs to another medium");
        return false;
    }
    const std::string count = std::to_string(c.sectors.size()) + (c.sectors.size() == 1 ? " sector" : " sectors");
    if (!writer) {
        // Of another partition of the file: nothing to read through here.
        if (c.base != layout_.base || c.medium_sectors != sectors_) {
            if (!other_writer)
                notes.push_back(name + ": an interrupted write to another part of the image is not finished (" +
                                count + "); it was not used (" + journal_path + ").");
            return true;
        }
        overlay_ = std::move(c.sectors);
        overlay_patches_ = std::move(c.patches);
        if (!other_writer)
            notes.push_back(name + ": an interrupted write is not finished on the medium (" + count +
                            "); opened read-only, it is read as the journal leaves it.");
        return true;
    }
    const uint8_t status = write_in_place(fd_, c.base, c.sectors, c.patches, "replay");
    if (status == 0 && ::unlink(journal_path.c_str()) == 0) {
        sync_directory_of(journal_path);
        count_write("replay-removed", 0, 0);
        notes.push_back(name + ": finished an interrupted write (" + count + ").");
        note_own_write();
        return true;
    }
    // Kept for the next try; until then the medium is read through it.
    if (c.base == layout_.base && c.medium_sectors == sectors_) {
        overlay_ = std::move(c.sectors);
        overlay_patches_ = std::move(c.patches);
    }
    read_only_ = true;
    notes.push_back(name + ": could not finish an interrupted write (" + count +
                    "); it is read as the journal leaves it, and not written.");
    return true;
}

// --- write groups -------------------------------------------------------------

void Medium::begin_group() { group_state_ = GroupState::Open; }

void Medium::abandon_group() {
    group_state_ = GroupState::None;
    group_.clear();
}

void Medium::collect(journal::SectorMap& into, uint64_t sector, uint32_t count, const uint8_t* in) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = in + size_t{i} * kSector;
        into[sector + i].assign(p, p + kSector);
    }
}

void Medium::overlay(uint64_t sector, uint32_t count, uint8_t* out) const {
    for (const journal::SectorMap* m : {&overlay_, &deferred_, &group_}) {
        for (auto it = m->lower_bound(sector); it != m->end() && it->first < sector + count; ++it)
            std::memcpy(out + (it->first - sector) * kSector, it->second.data(), kSector);
    }
}

int Medium::create_journal(std::string& journal_path) {
    std::vector<std::string> candidates;
    if (!block_device_) candidates.push_back(journal::beside_path(path_));
    candidates.push_back(journal::state_path(identity_));
    struct stat st {};
    const mode_t mode = ::fstat(fd_, &st) == 0 && !block_device_ ? (st.st_mode & 0666) | 0600 : 0600;
    for (const std::string& p : candidates) {
        if (p == candidates.back()) {
            std::error_code ec;
            std::filesystem::create_directories(journal::state_dir(), ec);
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                journal_path = p;
                return fd;
            }
            // One left behind (we replayed or set aside ours when we opened):
            // not ours to replay now, nor to overwrite.
            if (errno != EEXIST || ::rename(p.c_str(), journal::set_aside_name(p).c_str()) != 0) break;
        }
    }
    return -1;
}

uint8_t Medium::commit_group() {
    group_state_ = GroupState::None;
    journal::SectorMap sectors = std::move(deferred_);
    deferred_.clear();
    for (auto& [n, bytes] : group_) sectors[n] = std::move(bytes);
    group_.clear();
    return commit(std::move(sectors));
}

uint8_t Medium::commit(journal::SectorMap sectors) {
    journal::Contents c;
    c.sectors = std::move(sectors);
    if (c.sectors.empty()) return 0;
    if (gone_) return kNotReady;
    if (read_only_) return kWriteProtected;
    c.medium_sectors = sectors_;
    c.base = layout_.base;
    c.file_bytes = file_bytes_;
    c.identity = identity_;
    const std::vector<journal::Run> runs = journal::runs_of(c.sectors, kRunLimit);
    std::vector<uint8_t> run;
    for (const journal::Run& r : runs) {
        run.resize(size_t{r.count} * kSector);
        if (read_in_place(r.first, r.count, run.data()) != 0) return kReadError;
        // A sector the group leaves as it is needs neither the journal nor
        // a write (a format over zeros, a tree file written back whole).
        for (uint32_t i = 0; i < r.count; ++i) {
            const uint8_t* old = run.data() + size_t{i} * kSector;
            auto it = c.sectors.find(r.first + i);
            if (std::memcmp(it->second.data(), old, kSector) == 0) c.sectors.erase(it);
            else c.old_crc[r.first + i] = journal::crc32({old, kSector});
        }
    }
    if (c.sectors.empty()) return 0;
    if (layout_.kind == container::Kind::DiskCopy) {
        // The checksum as the group leaves the data, in the same journal.
        uint32_t sum = 0;
        journal::Patch p;
        p.offset = container::kDiskCopyChecksumAt;
        p.bytes.resize(4);
        if (!diskcopy_data_checksum(&c.sectors, sum) ||
            pread_all(fd_, p.bytes.data(), 4, p.offset) != 4)
            return kReadError;
        p.old_crc = journal::crc32(p.bytes);
        for (int i = 0; i < 4; ++i) p.bytes[i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
        c.patches.push_back(std::move(p));
    }

    // The journal, synced with its directory entry, before anything in place.
    const std::vector<uint8_t> bytes = journal::encode(c);
    std::string journal_path;
    const int jfd = create_journal(journal_path);
    if (jfd < 0) return kControllerFailure;
    bool ok = true;
    const size_t body = bytes.size() - journal::kTrailer;
    for (size_t at = 0; ok && at < bytes.size();) {
        // The body in pieces, the trailer on its own: a cut before it leaves
        // a journal that reads as torn.
        const size_t end = at < body ? std::min(body, at + size_t{kRunLimit} * kSector) : bytes.size();
        ok = pwrite_all(jfd, bytes.data() + at, end - at, at) >= 0;
        count_write("journal", at / kSector, (end - at + kSector - 1) / kSector);
        at = end;
    }
    ok = ok && ::fsync(jfd) == 0;
    ::close(jfd);
    ok = ok && sync_directory_of(journal_path);
    if (!ok) {
        ::unlink(journal_path.c_str());
        return kControllerFailure;
    }
    count_write("journal-sync", 0, 0);

    const uint8_t status = write_in_place(fd_, c.base, c.sectors, c.patches, "place");
    note_own_write();
    if (status != 0) {
        // The journal stays for the next open to finish; until then this
        // medium is read through it and not written again.
        for (auto& [n, s] : c.sectors) overlay_[n] = std::move(s);
        for (auto& p : c.patches) overlay_patches_.push_back(std::move(p));
        read_only_ = true;
        return status;
    }
    dirty_ = false;
    ::unlink(journal_path.c_str());
    sync_directory_of(journal_path);
    count_write("journal-removed", 0, 0);
    return 0;
}

void Medium::remember_state() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    Snapshot s = snapshot_of(st);
    dev_ = s.dev;
    ino_ = s.ino;
    size_ = block_device_ ? static_cast<int64_t>(sectors_ * kSector) : s.size;
    mtime_ns_ = block_device_ ? 0 : s.mtime_ns;
}

// Our own write is no change behind our back. A file system that stamps
// writes with our clock leaves them no later than the clock read after the
// last one, which the next look at the path allows for; that spares a stat
// per write. The first write to a file tells whether its stamps follow our
// clock (a file server's may run ahead); where they do not, each write takes
// the file's stamp at once.
void Medium::note_own_write() {
    if (block_device_) return;  // a new medium shows in its size alone
    const int64_t clock = clock_ns();
    if (stamps_follow_clock_) {
        own_writes_ = true;
        own_write_clock_ns_ = clock;
        return;
    }
    remember_state();
    if (!stamps_checked_) {
        stamps_checked_ = true;
        stamps_follow_clock_ = mtime_ns_ <= clock;
    }
}

bool Medium::changed_behind_our_back() {
    if (block_device_) {
        // The node stays; a new medium in the device shows in its size.
        uint64_t bytes = 0;
        if (fd_ < 0 || ::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return false;
        if (static_cast<int64_t>(bytes) == size_) return false;
        sectors_ = bytes / kSector;
        size_ = static_cast<int64_t>(bytes);
        return true;
    }
    struct stat st {};
    Snapshot now;
    if (::stat(path_.c_str(), &st) == 0) now = snapshot_of(st);
    if (own_writes_) {
        own_writes_ = false;
        // A time no later than the clock read after our last write is ours.
        if (now.exists && now.dev == dev_ && now.ino == ino_ && now.size == size_ &&
            now.mtime_ns <= own_write_clock_ns_)
            mtime_ns_ = now.mtime_ns;
    }
    // A missing path is remembered as inode 0.
    if (now.dev == dev_ && now.ino == ino_ && now.size == size_ && now.mtime_ns == mtime_ns_)
        return false;
    bool same_file = now.exists && now.dev == dev_ && now.ino == ino_;
    dev_ = now.dev;
    ino_ = now.ino;
    size_ = now.size;
    mtime_ns_ = now.mtime_ns;
    if (same_file && !gone_) {
        // The same file, written by someone else: what it holds now.
        container::Layout layout;
        std::string ignored;
        const auto bytes = static_cast<uint64_t>(now.size);
        if (now.size > 0 &&
            container::detect_fd(fd_, bytes, true, partition_, display_name(), layout, ignored) &&
            check_raw_size(path_, layout, bytes, ignored) && layout.sectors > 0) {
            layout_ = layout;
            file_bytes_ = bytes;
            sectors_ = layout.sectors;
        } else {
            gone_ = true;
        }
        return true;
    }
    // Another file at the path, or none: serve the new one when it is an
    // image; else the drive is not ready until one is back.
    std::string ignored;
    if (!now.exists || !open_fd(ignored)) gone_ = true;
    return true;
}

std::optional<uint8_t> Medium::fault_for(uint64_t sector, uint32_t count, MediumOp op,
                                         bool& silent) {
    silent = false;
    uint64_t last = sector + count - 1;
    for (Fault& f : faults) {
        if ((f.ops & static_cast<uint8_t>(op)) == 0 || f.times == 0) continue;
        if (f.last < sector || f.first > last) continue;
        if (f.times > 0) --f.times;
        silent = f.silent;
        return f.status;
    }
    return std::nullopt;
}

uint8_t Medium::read(uint64_t sector, uint32_t count, uint8_t* out) {
    if (gone_) return kNotReady;
    if (count == 0) return 0;
    if (sector >= sectors_ || count > sectors_ - sector) return kSectorNotFound;
    bool silent = false;
    if (auto st = fault_for(sector, count, MediumOp::Read, silent)) return silent ? 0 : *st;
    const uint8_t st = read_in_place(sector, count, out);
    if (st == 0) overlay(sector, count, out);
    return st;
}

uint8_t Medium::read_in_place(uint64_t sector, uint32_t count, uint8_t* out) {
    if (gone_) return kNotReady;
    if (count == 0) return 0;
    if (sector >= sectors_ || count > sectors_ - sector) return kSectorNotFound;
    uint64_t len = uint64_t{count} * kSector;
    int64_t n = pread_all(fd_, out, len, layout_.base + sector * kSector);
    if (n < 0) return kReadError;
    if (static_cast<uint64_t>(n) < len) return kSectorNotFound;  // the file shrank meanwhile
    return 0;
}

uint8_t Medium::write(uint64_t sector, uint32_t count, const uint8_t* in) {
    if (gone_) return kNotReady;
    if (read_only_) return kWriteProtected;
    if (count == 0) return 0;
    if (sector >= sectors_ || count > sectors_ - sector) return kSectorNotFound;
    bool silent = false;
    if (auto st = fault_for(sector, count, MediumOp::Write, silent)) return silent ? 0 : *st;
    if (group_state_ != GroupState::Open) {
        // Outside a group: straight to the medium, unless the volume there
        // still uses these sectors (or the held group already has them).
        bool hold = g_hold_test && g_hold_test(*this, sector, count);
        if (!hold && group_state_ == GroupState::Held) {
            auto it = group_.lower_bound(sector);
            hold = it != group_.end() && it->first < sector + count;
        }
        if (hold) group_state_ = GroupState::Held;
        if (!hold && layout_.kind == container::Kind::DiskCopy) {
            collect(deferred_, sector, count, in);
            return 0;
        }
        if (!hold) {
            const uint64_t at = layout_.base + sector * kSector, len = uint64_t{count} * kSector;
            int64_t n = pwrite_all(fd_, in, len, at);
            count_write("direct", sector, count);
            uint8_t status = 0;
            if (n < 0) status = is_refusal(errno) ? kWriteProtected : kControllerFailure;
            dirty_ = true;
            note_own_write();
            start_writeback(at, len);
            return status;
        }
    }
    collect(group_, sector, count, in);
    return 0;
}

// Direct writes (file data ahead of a flush) go to the disk as they come,
// a megabyte at a time, so that the flush's sync finds little left to do.
void Medium::start_writeback(uint64_t at, uint64_t len) {
    constexpr uint64_t kWritebackStep = uint64_t{1} << 20;
    unstarted_ = unstarted_bytes_ == 0 ? std::pair{at, at + len}
                                       : std::pair{std::min(unstarted_.first, at), std::max(unstarted_.second, at + len)};
    unstarted_bytes_ += len;
    if (unstarted_bytes_ < kWritebackStep) return;
    // Only a hint: a failure shows at the sync.
    ::sync_file_range(fd_, static_cast<off_t>(unstarted_.first),
                      static_cast<off_t>(unstarted_.second - unstarted_.first), SYNC_FILE_RANGE_WRITE);
    unstarted_ = {};
    unstarted_bytes_ = 0;
}

uint8_t Medium::verify(uint64_t sector, uint32_t count) {
    if (gone_) return kNotReady;
    if (count == 0) return 0;
    if (sector >= sectors_ || count > sectors_ - sector) return kSectorNotFound;
    bool silent = false;
    if (auto st = fault_for(sector, count, MediumOp::Verify, silent)) return silent ? 0 : *st;
    std::vector<uint8_t> scratch(uint64_t{count} * kSector);
    int64_t n = pread_all(fd_, scratch.data(), scratch.size(), layout_.base + sector * kSector);
    if (n < 0) return kReadError;
    if (static_cast<uint64_t>(n) < scratch.size()) return kSectorNotFound;
    return 0;
}

uint8_t Medium::format(uint64_t sector, uint32_t count) {
    if (gone_) return kNotReady;
    if (read_only_) return kWriteProtected;
    if (count == 0) return 0;
    if (sector >= sectors_ || count > sectors_ - sector) return kSectorNotFound;
    bool silent = false;
    if (auto st = fault_for(sector, count, MediumOp::Format, silent)) return silent ? 0 : *st;
    if (block_device_) return floppy_device_ ? format_floppy_device(sector, count) : kMediaTypeNotFound;
    std::vector<uint8_t> fill(uint64_t{count} * kSector, 0xF6);
    if (layout_.kind == container::Kind::DiskCopy) {
        collect(deferred_, sector, count, fill.data());
        return 0;
    }
    int64_t n = pwrite_all(fd_, fill.data(), fill.size(), layout_.base + sector * kSector);
    count_write("direct", sector, count);
    uint8_t status = 0;
    if (n < 0) status = is_refusal(errno) ? kWriteProtected : kControllerFailure;
    dirty_ = true;
    note_own_write();
    return status;
}

// A real floppy drive: the Linux floppy driver formats whole tracks of the
// geometry it has set for the medium.
uint8_t Medium::format_floppy_device(uint64_t sector, uint32_t count) {
    struct floppy_struct geo {};
    if (::ioctl(fd_, FDGETPRM, &geo) != 0 || geo.sect == 0 || geo.head == 0)
        return kMediaTypeNotFound;
    uint64_t first_track = sector / geo.sect;
    uint64_t last_track = (sector + count - 1) / geo.sect;
    if (::ioctl(fd_, FDFMTBEG, nullptr) != 0) return kControllerFailure;
    uint8_t status = 0;
    for (uint64_t t = first_track; t <= last_track && status == 0; ++t) {
        struct format_descr d {};
        d.device = 0;
        d.head = static_cast<unsigned>(t % geo.head);
        d.track = static_cast<unsigned>(t / geo.head);
        if (::ioctl(fd_, FDFMTTRK, &d) != 0) status = is_refusal(errno) ? kWriteProtected : kControllerFailure;
    }
    if (::ioctl(fd_, FDFMTEND, nullptr) != 0 && status == 0) status = kControllerFailure;
    dirty_ = true;
    return status;
}

uint8_t Medium::flush() {
    if (!deferred_.empty() && group_state_ != GroupState::Open) {
        journal::SectorMap sectors = std::move(deferred_);
        deferred_.clear();
        if (const uint8_t st = commit(std::move(sectors)); st != 0) return st;
    }
    if (fd_ < 0 || !dirty_) return 0;
    if (::fsync(fd_) != 0) return kControllerFailure;
    dirty_ = false;
    return 0;
}

} // namespace pc
