// The DOS handle table and the file services on handles over host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/dos.h"
#include "platform/pc/dos_internal.h"

namespace pc::dos {
using namespace internal;

namespace {

// One slot of the table; its index in the table is the DOS handle number. File and Port slots own
// their descriptor, while Console slots only carry the number of a host stream that stays open. A
// default-constructed slot is a closed one.
struct Handle {
    HandleKind kind = HandleKind::Closed;
    int fd = -1;
    Access access = Access::Read;
    // A file's length and time of last change when open() opened it.
    bool opened = false;
    // Filled in only by open(); handles from create_file() or for ports leave `opened` false, and
    // opened_file() refuses them.
    uint64_t opened_size = 0;
    int64_t opened_mtime = 0;
};

// add_handle() starts its search here, so slots 0 to 4 are not given to files or ports even when
// they are closed.
constexpr uint16_t kFirstFileHandle = 5;
constexpr size_t kMaxHandles = 255;

// Empty until reset_handles() has run, and add_handle() finds no slot in an empty table. Adding a
// handle may grow the vector and move its elements, so a Handle pointer or reference must not be
// kept across that.
std::vector<Handle>& handles() {
    static std::vector<Handle> h;
    return h;
}

Handle* handle_of(uint16_t n) {
    auto& h = handles();
    if (n >= h.size() || h[n].kind == HandleKind::Closed) return nullptr;
    return &h[n];
}

// Opens an existing host file without waiting on a FIFO, and keeps only
// regular files.
// `sb`: its stat.
uint16_t open_regular(const std::string& path, int flags, int& fd, struct stat& sb) {
    // On failure `fd` is left at -1, so a caller has nothing to close. On success the descriptor
    // belongs to the caller.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return from_errno(errno);
    // Asks the descriptor rather than the path, so the file checked is the very one that was
    // opened.
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        fd = -1;
        return E_ACCESS_DENIED;
    }
    // F_SETFL replaces only the status flags: those asked for, without
    // O_NONBLOCK (no F_GETFL needed). A reader of a regular file is never
    // made to wait, so it keeps it and spares the call.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_APPEND)) ::fcntl(fd, F_SETFL, flags & O_APPEND);
    return OK;
}

int open_flags(Access a) {
    switch (a) {
    case Access::Read: return O_RDONLY;
    case Access::Write: return O_WRONLY;
    case Access::ReadWrite: return O_RDWR;
    }
    return O_RDONLY;
}

// Looks the name up, then either creates the file or truncates the one found. With `exclusive`
// set, an existing file is an error, whether the lookup found it or it appeared just before the
// open.
uint16_t create_file(std::string_view path, bool exclusive, uint16_t& handle) {
    // The listing's look at the directory serves the change below as well.
    const OneLook look;
    Target t;
    if (auto e = resolve(path, true, exclusive ? Leaf::Create : Leaf::Lookup, t)) return e;
    if (t.is_root) return E_ACCESS_DENIED;
    if (t.trailing_separator) return E_PATH_NOT_FOUND;
    const std::string host = host_of(t);
    int fd = -1;
    // A second pass is needed only when the lookup found nothing but the open then met EEXIST:
    // `exists` is set and the next pass truncates that file.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        if (!t.exists) {
            // Must come before the open: creating the file moves the directory's times, after
            // which the cached listing could no longer be compared with them.
            const DirChange change = before_change(host_dir(t.drive, t.parent));
            // O_EXCL: never creates through a symbolic link.
            fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0) {
                after_change(change, t.leaf, {});
                break;
            }
            if (errno == EEXIST && !exclusive) {
                t.exists = true;  // created meanwhile: truncate it instead
                continue;
            }
            return errno == EEXIST ? uint16_t{E_FILE_EXISTS} : from_errno(errno, E_PATH_NOT_FOUND);
        }
        if (exclusive) return E_FILE_EXISTS;
        struct stat sb;
        // A dangling link is not followed to make its target.
        if (::stat(host.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return E_ACCESS_DENIED;
        // Without O_CREAT, a file deleted since the stat makes this fail instead of being made
        // anew behind the directory cache.
        if (auto e = open_regular(host, O_RDWR | O_TRUNC, fd, sb))
            return e == E_FILE_NOT_FOUND ? uint16_t{E_ACCESS_DENIED} : e;  // the link went dangling
    }
    if (fd < 0) return E_ACCESS_DENIED;
    return add_handle(fd, HandleKind::File, Access::ReadWrite, handle);
}

} // namespace

// ---------------------------------------------------------------- internal

namespace internal {

// Closes what files and ports still hold, then rebuilds the table with five slots: 0 to 2 are the
// console, 3 and 4 are closed.
void reset_handles() {
    auto& h = handles();
    for (auto& x : h)
        if (x.kind == HandleKind::File || x.kind == HandleKind::Port) ::close(x.fd);
    h.assign(kFirstFileHandle, Handle{});
    for (int i = 0; i < 3; ++i) h[i] = Handle{HandleKind::Console, i, Access::ReadWrite};
}

// Gives out the lowest free slot from 5 up: with 5 and 7 in use and 6 closed, the result is 6. It
// takes over `fd` in either case, closing it when the table is full, so callers must not close it
// after an error.
uint16_t add_handle(int fd, HandleKind kind, Access access, uint16_t& handle) {
    auto& h = handles();
    for (size_t i = kFirstFileHandle; i <= h.size(); ++i) {
        // Slot 254 is therefore the last one that can be given out.
        if (i == kMaxHandles) break;
        if (i == h.size()) h.push_back(Handle{});
        if (h[i].kind == HandleKind::Closed) {
            h[i] = Handle{kind, fd, access};
            handle = static_cast<uint16_t>(i);
            return OK;
        }
    }
    ::close(fd);
    return E_TOO_MANY_OPEN;
}

} // namespace internal

// ---------------------------------------------------------------- files

uint16_t open(std::string_view path, Access access, uint16_t& handle) {
    const bool writing = access != Access::Read;
    Target t;
    if (auto e = resolve(path, writing, Leaf::AsTyped, t)) return e;
    if (t.is_root) return E_ACCESS_DENIED;
    if (t.trailing_separator) return E_PATH_NOT_FOUND;
    // Most names are given as the host has them: opened at once, and only
    // looked up (other case, alias) when that fails.
    int fd;
    struct stat sb;
    // The error of this first try is dropped; the lookup and second open below decide what the
    // caller sees.
    if (open_regular(host_of(t), open_flags(access), fd, sb) != OK) {
        if (auto e = resolve(path, writing, Leaf::Lookup, t)) return e;
        if (!t.exists) return E_FILE_NOT_FOUND;
        if (auto e = open_regular(host_of(t), open_flags(access), fd, sb)) return e;
    }
    if (auto e = add_handle(fd, HandleKind::File, access, handle)) return e;
    // Fetched only now, since add_handle() may have moved the table.
    Handle& h = handles()[handle];
    h.opened = true;
    h.opened_size = static_cast<uint64_t>(sb.st_size);
    h.opened_mtime = static_cast<int64_t>(sb.st_mtime);
    return OK;
}

uint16_t create(std::string_view path, uint16_t& handle) { return create_file(path, false, handle); }
uint16_t create_new(std::string_view path, uint16_t& handle) { return create_file(path, true, handle); }

// End of file is reported as OK with `done` at 0.
uint16_t read(uint16_t handle, void* buf, uint32_t len, uint32_t& done) {
    done = 0;
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    if (h->access == Access::Write) return E_ACCESS_DENIED;
    // Console handles 1 and 2 read standard input too, as their own descriptors are not used here.
    const int fd = h->kind == HandleKind::Console ? STDIN_FILENO : h->fd;
    auto* p = static_cast<uint8_t*>(buf);
    // A file is read until the request is met or the file ends: with 60 bytes left and 100 asked
    // for, one pass brings 60, the next brings 0, and `done` is 60.
    while (done < len) {
        ssize_t n = ::read(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes already delivered take precedence over an error, which would otherwise hide
            // them from the caller.
            if (errno == EAGAIN || done > 0) return OK;
            return errno == EIO ? uint16_t{E_READ_FAULT} : from_errno(errno);
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
        if (h->kind != HandleKind::File) break;  // a device gives what it has
    }
    return OK;
}

uint16_t write(uint16_t handle, const void* buf, uint32_t len, uint32_t& done) {
    done = 0;
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    if (h->access == Access::Read) return E_ACCESS_DENIED;
    if (h->kind == HandleKind::Console) {
        internal::console_write_to(handle == 2 ? 2 : 1,
                                   std::string_view(static_cast<const char*>(buf), len));
        done = len;
        return OK;
    }
    // An empty write sets the file's length to the current position: at 100 in a file of 300 bytes
    // it cuts the file to 100, and at 500 it extends it to 500.
    if (len == 0) {
        if (h->kind != HandleKind::File) return OK;
        const off_t pos = ::lseek(h->fd, 0, SEEK_CUR);
        if (pos < 0 || ::ftruncate(h->fd, pos) != 0) return from_errno(errno);
        return OK;
    }
    const auto* p = static_cast<const uint8_t*>(buf);
    while (done < len) {
        ssize_t n = ::write(h->fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A full disk: DOS reports fewer bytes written, not an error.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return OK;
            if (done > 0) return OK;
            return errno == EIO ? uint16_t{E_WRITE_FAULT} : from_errno(errno);
        }
        // No progress and no error: leaving here keeps the loop from spinning.
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return OK;
}

uint16_t seek(uint16_t handle, int64_t offset, int whence, uint64_t& pos) {
    pos = 0;
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    if (whence < 0 || whence > 2) return E_INVALID_FUNCTION;
    if (h->kind != HandleKind::File) return OK;  // devices stay at 0
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t r = ::lseek(h->fd, static_cast<off_t>(offset), kWhence[whence]);
    // The host gives EINVAL when the resulting position would be negative. A position past the end
    // is accepted, and the file does not grow until something is written there.
    if (r < 0) return errno == EINVAL ? uint16_t{E_INVALID_FUNCTION} : from_errno(errno);
    pos = static_cast<uint64_t>(r);
    return OK;
}

uint16_t close(uint16_t handle) {
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    // The copy lets the slot be freed first, so the handle is closed for DOS even when the host's
    // close reports an error.
    const Handle was = *h;
    *h = Handle{};
    if (was.kind == HandleKind::Console) return OK;  // the host's streams stay open
    if (::close(was.fd) != 0 && errno != EINTR)
        return errno == EIO || errno == ENOSPC || errno == EDQUOT ? uint16_t{E_WRITE_FAULT} : uint16_t{OK};
    return OK;
}

uint16_t get_ftime(uint16_t handle, uint16_t& date, uint16_t& time) {
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    // Console and port handles have no file time, so they report the present moment.
    CivilTime c = local_now();
    if (h->kind == HandleKind::File) {
        struct stat sb;
        if (::fstat(h->fd, &sb) != 0) return from_errno(errno);
        c = local_from_unix(static_cast<int64_t>(sb.st_mtime));
    }
    date = fat_date(c);
    time = fat_time(c);
    return OK;
}

// Reports the values saved at opening, so later writes through the handle do not show here,
// whereas get_ftime() asks the host each time.
uint16_t opened_file(uint16_t handle, OpenedFile& out) {
    out = OpenedFile{};
    Handle* h = handle_of(handle);
    if (!h || !h->opened) return E_INVALID_HANDLE;
    const CivilTime c = local_from_unix(h->opened_mtime);
    out.size = h->opened_size;
    out.date = fat_date(c);
    out.time = fat_time(c);
    return OK;
}

uint16_t set_ftime(uint16_t handle, uint16_t date, uint16_t time) {
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    if (h->kind != HandleKind::File) return OK;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time is set.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(unix_from_local(civil_from_fat(date, time)));
    ts[1].tv_nsec = 0;
    if (::futimens(h->fd, ts) != 0) return from_errno(errno);
    return OK;
}

uint16_t commit(uint16_t handle) {
    Handle* h = handle_of(handle);
    if (!h) return E_INVALID_HANDLE;
    if (h->kind == HandleKind::Console) {
        std::fflush(stdout);
        return OK;
    }
    // EINVAL comes from descriptors that cannot be synced, such as some devices behind a port, and
    // counts as success here.
    if (::fsync(h->fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno == EIO || errno == ENOSPC ? uint16_t{E_WRITE_FAULT} : from_errno(errno);
    return OK;
}

} // namespace pc::dos
