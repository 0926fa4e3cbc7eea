#include "platform/pc/media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/major.h>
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
    if (S_ISREG(st.st_mode) && st.st_size % kSector != 0) {
        error = path + " is not a disk image: its size (" + std::to_string(st.st_size) +
                " bytes) is not a multiple of 512";
        return false;
    }
    return true;
}

} // namespace

bool probe_image(const std::string& path, uint64_t& sectors, std::string& error) {
    struct stat st {};
    if (!check_image_path(path, st, error)) return false;
    if (S_ISREG(st.st_mode)) {
        sectors = static_cast<uint64_t>(st.st_size) / kSector;
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = host_error(path, errno);
        return false;
    }
    uint64_t bytes = 0;
    bool ok = ::ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    if (!ok) error = host_error(path, errno);
    ::close(fd);
    sectors = bytes / kSector;
    return ok;
}

std::unique_ptr<Medium> Medium::open(const std::string& path, bool read_only, std::string& error) {
    std::unique_ptr<Medium> m(new Medium());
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
            if (fd < 0 && (errno == EBUSY || is_refusal(errno))) ro = true;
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
    if (bytes % kSector != 0 || bytes == 0) {
        error = path_ + " is not a disk image: its size (" + std::to_string(bytes) +
                " bytes) is not a non-zero multiple of 512";
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) {
        if (dirty_) ::fsync(fd_);
        ::close(fd_);
    }
    dirty_ = false;
    fd_ = fd;
    sectors_ = bytes / kSector;
    read_only_ = ro;
    block_device_ = S_ISBLK(fst.st_mode);
    floppy_device_ = block_device_ && major(fst.st_rdev) == FLOPPY_MAJOR;
    gone_ = false;
    own_writes_ = false;
    stamps_checked_ = false;
    stamps_follow_clock_ = false;
    remember_state();
    return true;
}

Medium::~Medium() {
    if (fd_ >= 0) {
        if (dirty_) ::fsync(fd_);
        ::close(fd_);
    }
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
        // The same file, written by someone else.
        if (now.size > 0 && now.size % kSector == 0)
            sectors_ = static_cast<uint64_t>(now.size) / kSector;
        else
            gone_ = true;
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
    uint64_t len = uint64_t{count} * kSector;
    int64_t n = pread_all(fd_, out, len, sector * kSector);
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
    int64_t n = pwrite_all(fd_, in, uint64_t{count} * kSector, sector * kSector);
    uint8_t status = 0;
    if (n < 0) status = is_refusal(errno) ? kWriteProtected : kControllerFailure;
    dirty_ = true;
    note_own_write();
    return status;
}

uint8_t Medium::verify(uint64_t sector, uint32_t count) {
    if (gone_) return kNotReady;
    if (count == 0) return 0;
    if (sector >= sectors_ || count > sectors_ - sector) return kSectorNotFound;
    bool silent = false;
    if (auto st = fault_for(sector, count, MediumOp::Verify, silent)) return silent ? 0 : *st;
    std::vector<uint8_t> scratch(uint64_t{count} * kSector);
    int64_t n = pread_all(fd_, scratch.data(), scratch.size(), sector * kSector);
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
    int64_t n = pwrite_all(fd_, fill.data(), fill.size(), sector * kSector);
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
    if (fd_ < 0 || !dirty_) return 0;
    if (::fsync(fd_) != 0) return kControllerFailure;
    dirty_ = false;
    return 0;
}

} // namespace pc
