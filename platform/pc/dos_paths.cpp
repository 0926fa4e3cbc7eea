// DOS drives and the resolution of DOS paths to host paths, with the
// services that work on paths (directories, entries, names, free space)
// and the set-up of the drives at boot.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "platform/pc/dos_internal.h"
#include "platform/pc/dos_names.h"
#include "platform/pc/internal.h"
#include "platform/pc/media.h"

namespace pc::dos {
using namespace internal;

namespace {

// Both strings and lists hold host spelling, never DOS names. The names in cwd were resolved when
// they were stored, so later calls put them into host paths without looking them up again.
struct DriveState {
    DriveKind kind = DriveKind::None;
    std::string root;              // host directory; "" for the host's "/"
    std::vector<std::string> cwd;  // host names below the root
};

struct State {
    // The index is the drive number, 0 for A: and 25 for Z:, so a drive number must be checked
    // against 26 before it is used here.
    std::array<DriveState, 26> drives;
    uint8_t current = 2;
    bool long_names = true;
};

// The one state is built on first use. Boot assigns a new value to the same object, so references
// taken from here stay valid.
State& st() {
    static State s;
    return s;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// A directory that already ends in a slash gets no second one: "/" and "tmp" give "/tmp".
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Empty pieces are dropped, so "/home//u/" gives {"home", "u"} and "/" gives an empty list, which
// stands for the root.
std::vector<std::string> split_host(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// stat follows links, so a link to a directory counts as one. Every failure, a missing entry
// included, reads as false.
bool is_dir(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Floppy and image drives hold no file system here: the critical-error
// handler is asked, and retry asks again.
uint16_t not_ready(uint8_t drive, bool writing) {
    // The medium is fetched anew in each round, so a disk put in while the handler waits turns
    // "not ready" into "general failure". Only the answer 1 retries; any other ends the call with
    // the error that fits this round's medium.
    for (;;) {
        Medium* m = drive_medium(static_cast<char>('A' + drive));
        const uint8_t code = m ? 0x0C /* general failure */ : 0x02 /* not ready */;
        if (detail::critical_error(drive, code, writing) == 1) continue;
        return m ? E_GENERAL_FAILURE : E_NOT_READY;
    }
}

bool host_backed(DriveKind k) { return k == DriveKind::HostRoot || k == DriveKind::Mapped; }

// Takes the drive off the front of a path.
uint16_t take_drive(std::string_view& path, uint8_t& drive) {
    // The prefix is cut from the caller's view: "d:x" leaves "x" and drive 3. Without a prefix the
    // path is left alone and the current drive is used.
    if (path.size() >= 2 && path[1] == ':') {
        char c = path[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return E_INVALID_DRIVE;
        drive = static_cast<uint8_t>(c - 'A');
        path.remove_prefix(2);
    } else {
        drive = st().current;
    }
    // The drive number has been stored even when this reports a drive that is not configured.
    return st().drives[drive].kind == DriveKind::None ? uint16_t{E_INVALID_DRIVE} : uint16_t{OK};
}

// A path component: a host name already known (from the current directory)
// or a name as typed.
struct Comp {
    std::string name;
    // True lets the component skip the directory lookup; false means it must still be matched
    // against the host.
    bool host;
};

// Applies the typed components of `rest` to `comps`: "." stays, ".." goes up
// but never above the root.
void apply(std::vector<Comp>& comps, std::string_view rest) {
    // The work is purely on the text: ".." removes the component before it without asking whether
    // that exists, so "x\..\y" comes out as "y" even when there is no x. Doubled and trailing
    // separators give empty pieces, which are skipped. From {a, b}, "..\..\..\c" ends as {c}.
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !is_sep(rest[j])) ++j;
        std::string_view c = rest.substr(i, j - i);
        if (c == "..") {
            if (!comps.empty()) comps.pop_back();
        } else if (!c.empty() && c != ".") {
            comps.push_back({std::string(c), false});
        }
        i = j + 1;
    }
}

} // namespace

namespace {

// lstat looks at the entry itself, so a link whose target is missing still counts as present.
bool present(const std::string& dir, const std::string& host) {
    struct stat sb;
    return ::lstat(join(dir, host).c_str(), &sb) == 0;
}

// The host name a typed name stands for, escapes of long names decoded;
// nullopt when it could not be one entry of a directory.
std::optional<std::string> host_name_of(std::string_view typed) {
    std::string h = long_name_to_utf8(typed);
    // The test comes after decoding because a decoded escape could itself yield a slash or a NUL,
    // which would change which host path is meant.
    if (h.empty() || h == "." || h == ".." || h.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return h;
}

// A name equal to `typed` without regard to case (first in byte order), then
// an alias, from the directory's names.
std::optional<std::string> listed(const std::string& dir, std::string_view typed) {
    std::vector<std::string> hosts;
    // A directory that cannot be read looks the same to the caller as one without a match.
    if (!matching_names(dir, typed, hosts)) return std::nullopt;
    // A match that fails long_ok is passed over unless the typed name carries an escape; the
    // search then goes on to the next match and at last to the aliases.
    for (const auto& h : hosts)
        if (names::long_ok(h) || typed.find(WIDE_ESCAPE) != std::string_view::npos) return h;
    // Every alias contains a '~', so a name without one is spared the search through the
    // directory's DOS names.
    if (typed.find('~') == std::string_view::npos) return std::nullopt;  // no alias then
    return host_of_dos_name(dir, typed);
}

// The host entry a typed name stands for when its exact name is not there:
// one from the directory's names, which must still be there.
std::optional<std::string> lookup_listed(const std::string& dir, std::string_view typed) {
    auto found = listed(dir, typed);
    // A miss is returned at once. Only a name that was listed but is no longer on the disk causes
    // the directory to be read again, and that happens once.
    if (!found || present(dir, *found)) return found;
    forget_names(dir);  // gone behind our back: read the directory again
    found = listed(dir, typed);
    if (!found || present(dir, *found)) return found;
    return std::nullopt;
}

// The host entry a typed name stands for: the exact name first.
std::optional<std::string> lookup(const std::string& dir, std::string_view typed) {
    // The exact name costs a single lstat and no listing. It also settles directories that hold
    // both "Foo" and "foo": typing "foo" gives "foo", where the listing alone would offer "Foo",
    // the first in byte order.
    auto exact = host_name_of(typed);
    if (!exact) return std::nullopt;
    if (present(dir, *exact)) return exact;
    return lookup_listed(dir, typed);
}

// The DOS name of one host entry of `dir`.
std::string dos_name_in(const std::string& dir, const std::string& host) {
    // long_ok is true only for names that have a code page 437 form, so the dereference always
    // finds a value.
    if (st().long_names && names::long_ok(host)) return *names::cp437_form(host);
    if (auto dos = dos_name_of(dir, host)) return *dos;
    // An entry the listing does not give is named as if it were alone in its directory; if it
    // needs an alias, that gets number 1.
    return names::dos_names({host}, st().long_names).front();
}

// The result has neither drive letter nor leading backslash, and the root gives an empty string.
std::string dos_dir(uint8_t drive, const std::vector<std::string>& comps) {
    std::string out;
    for (size_t i = 0; i < comps.size(); ++i) {
        if (i) out += '\\';
        // Each component is named within its own parent, the directory made of the i components
        // before it, because an alias depends on the neighbouring entries.
        out += dos_name_in(host_dir(drive, {comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(i)}),
                           comps[i]);
    }
    return out;
}

// The result is not range checked: an argument of 200 gives 199. Callers pass it to valid_drive
// before they index with it.
uint8_t drive_arg(uint8_t drive) {  // 0 = current, 1 = A:
    return drive == 0 ? st().current : static_cast<uint8_t>(drive - 1);
}

bool valid_drive(uint8_t d) { return d < 26 && st().drives[d].kind != DriveKind::None; }

} // namespace

// ---------------------------------------------------------------- internal

namespace internal {

uint16_t from_errno(int e, uint16_t enoent) {
    switch (e) {
    case 0: return OK;
    case ENOENT: return enoent;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return E_PATH_NOT_FOUND;
    case EEXIST: return E_FILE_EXISTS;
    case EROFS: return E_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return E_TOO_MANY_OPEN;
    case EBADF: return E_INVALID_HANDLE;
    case EXDEV: return E_NOT_SAME_DEVICE;
    case EIO: return E_GENERAL_FAILURE;
    default: return E_ACCESS_DENIED;  // EACCES, EPERM, EISDIR, ENOTEMPTY, EBUSY, ENOSPC...
    }
}

// A root of "" with {"home", "u"} gives "/home/u", and with no components "/". The drive must be
// below 26, as it is used as an index unchecked.
std::string host_dir(uint8_t drive, const std::vector<std::string>& comps) {
    std::string p = st().drives[drive].root;
    for (const auto& c : comps) p += "/" + c;
    return p.empty() ? "/" : p;
}

std::string host_of(const Target& t) {
    std::string dir = host_dir(t.drive, t.parent);
    return t.is_root ? dir : join(dir, t.leaf);
}

uint8_t named_attributes(std::string_view name, bool dir) {
    uint8_t a = dir ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    // A leading dot hides an entry, as is the custom on Unix hosts, but "." and ".." themselves
    // are not hidden.
    if (!name.empty() && name.front() == '.' && name != "." && name != "..") a |= ATTR_HIDDEN;
    return a;
}

uint8_t attributes_of(const std::string& host_path, std::string_view name, bool dir, int dir_fd) {
    uint8_t a = named_attributes(name, dir);
    // AT_EACCESS asks with the effective user, the one that opens are judged by. Any failure sets
    // the bit, so an entry that has vanished reads as read-only.
    if (::faccessat(dir_fd, host_path.c_str(), W_OK, AT_EACCESS) != 0) a |= ATTR_READ_ONLY;
    return a;
}

// The path goes through four stages: take off the drive, build the component list, find each
// directory from the root down, then treat the leaf as `how` asks. An OK result does not mean the
// leaf exists; callers must look at t.exists.
uint16_t resolve(std::string_view path, bool writing, Leaf how, Target& t) {
    t = Target{};
    if (path.empty() || path.find('\0') != std::string_view::npos) return E_PATH_NOT_FOUND;
    if (auto e = take_drive(path, t.drive)) return e;
    const DriveState& d = st().drives[t.drive];
    // Drives without a host directory end here, after the critical-error handler has been asked.
    if (!host_backed(d.kind)) return not_ready(t.drive, writing);

    std::vector<Comp> comps;
    // A path without a leading separator starts in the current directory of its own drive, so
    // "D:x" uses that of D: whichever drive is current.
    if (path.empty() || !is_sep(path.front()))
        for (const auto& c : d.cwd) comps.push_back({c, true});
    // The mask is cut off before the components are applied, so a mask of ".." is not taken as a
    // step up. "SUB\*.TXT" leaves "SUB\" as the path and "*.TXT" in t.typed; "SUB\" gives an empty
    // mask.
    if (how == Leaf::Mask) {
        size_t cut = path.size();
        while (cut > 0 && !is_sep(path[cut - 1])) --cut;
        t.typed = std::string(path.substr(cut));
        path = path.substr(0, cut);
    } else {
        // This must be noted now, since apply drops the empty piece after the separator and "DIR\"
        // and "DIR" then look alike.
        t.trailing_separator = !path.empty() && is_sep(path.back());
    }
    apply(comps, path);

    // With a mask every component left is a directory; otherwise the last one is the leaf. The
    // test for an empty list keeps size() - 1 from wrapping round.
    const size_t dirs = how == Leaf::Mask || comps.empty() ? comps.size() : comps.size() - 1;
    for (size_t i = 0; i < dirs; ++i) {
        // The search runs in the parent found so far, so the order from the root down matters. A
        // file in the place of a directory is not noticed here; it fails at the next lookup or at
        // the later test of the whole directory.
        if (!comps[i].host) {
            auto found = lookup(host_dir(t.drive, t.parent), comps[i].name);
            if (!found) return E_PATH_NOT_FOUND;
            comps[i] = {*found, true};
        }
        t.parent.push_back(comps[i].name);
    }
    const std::string dir = host_dir(t.drive, t.parent);
    if (how == Leaf::Mask || comps.empty()) {
        if (!is_dir(dir)) return E_PATH_NOT_FOUND;
        if (how == Leaf::Mask) return OK;
        t.is_root = true;
        t.exists = true;
        return OK;
    }
    Comp& last = comps.back();
    // t.exists stays false here, since nothing is asked of the host: the caller's own system call
    // shows whether the entry is there.
    if (how == Leaf::AsTyped) {
        // The leaf is an already known host name when the path ends inside the current directory:
        // in {a, b} the path ".." leaves {a}, and "." leaves {a, b}.
        if (last.host) {
            t.leaf = last.name;
            t.typed = names::cp437_form(last.name).value_or(last.name);
            return OK;
        }
        auto leaf = host_name_of(last.name);
        if (!leaf) return E_PATH_NOT_FOUND;
        t.leaf = std::move(*leaf);
        t.typed = last.name;
        return OK;
    }
    // A leaf found under its own name shows that the directory is one.
    struct stat sb;
    if (last.host) {
        t.leaf = last.name;
        t.typed = names::cp437_form(last.name).value_or(last.name);
        t.exists = ::lstat(join(dir, t.leaf).c_str(), &sb) == 0;
        // The current directory may have been removed on the host in the meantime; this separates
        // a missing directory from a missing leaf.
        if (!t.exists && !is_dir(dir)) return E_PATH_NOT_FOUND;
        return OK;
    }
    t.typed = last.name;
    auto leaf = host_name_of(last.name);
    if (!leaf) return E_PATH_NOT_FOUND;
    t.leaf = std::move(*leaf);
    // The exact name is tried first, as in lookup, but here a failure must also tell whether the
    // directory is there. Then a missing file gives OK with t.exists false, and a missing
    // directory gives an error.
    if (how != Leaf::Create) {
        if (::lstat(join(dir, t.leaf).c_str(), &sb) == 0) {
            t.exists = true;
            return OK;
        }
        if (!is_dir(dir)) return E_PATH_NOT_FOUND;
    }
    // When the listing has no match, t.leaf keeps the decoded typed name, which becomes the name
    // of a new entry.
    if (auto found = lookup_listed(dir, last.name)) {
        t.leaf = *found;
        t.exists = true;
    }
    return OK;
}

} // namespace internal

// ---------------------------------------------------------------- drives

DriveKind drive_kind(uint8_t drive) { return drive < 26 ? st().drives[drive].kind : DriveKind::None; }

uint8_t current_drive() { return st().current; }

uint16_t set_current_drive(uint8_t drive) {
    if (!valid_drive(drive)) return E_INVALID_DRIVE;
    st().current = drive;
    return OK;
}

uint8_t logical_drive_count() {
    // The count is at least 5 and otherwise reaches to the highest drive in use, gaps included:
    // with C: and H: alone it is 8.
    uint8_t n = 5;
    for (uint8_t d = 0; d < 26; ++d)
        if (st().drives[d].kind != DriveKind::None) n = std::max<uint8_t>(n, static_cast<uint8_t>(d + 1));
    return n;
}

bool long_names() { return st().long_names; }

uint16_t get_cwd(uint8_t drive, std::string& out) {
    out.clear();
    const uint8_t d = drive_arg(drive);
    if (!valid_drive(d)) return E_INVALID_DRIVE;
    // Floppy and image drives succeed with an empty path, and the critical-error handler is not
    // asked.
    if (host_backed(st().drives[d].kind)) out = dos_dir(d, st().drives[d].cwd);
    return OK;
}

uint16_t chdir(std::string_view path) {
    if (path.empty()) return E_PATH_NOT_FOUND;
    Target t;
    if (auto e = resolve(path, false, Leaf::Lookup, t)) return e;
    std::vector<std::string> to = t.parent;
    if (!t.is_root) {
        // A link to a directory can be entered, because is_dir follows it.
        if (!t.exists || !is_dir(host_of(t))) return E_PATH_NOT_FOUND;
        to.push_back(t.leaf);
    }
    // The path's own drive gets the new directory, and the current drive does not change. All
    // checks come before this, so a failed call leaves the old directory in force.
    st().drives[t.drive].cwd = std::move(to);
    return OK;
}

uint16_t mkdir(std::string_view path) {
    Target t;
    if (auto e = resolve(path, true, Leaf::Lookup, t)) return e;
    if (t.is_root || t.exists) return E_ACCESS_DENIED;
    // The change is noted before the system call, as the cache needs to know whether its names
    // were in step until then. If the call fails, after_change is not reached.
    const DirChange change = before_change(host_dir(t.drive, t.parent));
    if (::mkdir(host_of(t).c_str(), 0777) != 0)
        return errno == EEXIST ? uint16_t{E_ACCESS_DENIED} : from_errno(errno, E_PATH_NOT_FOUND);
    after_change(change, t.leaf, {});
    return OK;
}

uint16_t rmdir(std::string_view path) {
    Target t;
    if (auto e = resolve(path, true, Leaf::Lookup, t)) return e;
    if (t.is_root) return E_ACCESS_DENIED;
    const std::string host = host_of(t);
    struct stat sb;
    // lstat does not follow links, so a link to a directory is refused as a missing path.
    if (!t.exists || ::lstat(host.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return E_PATH_NOT_FOUND;
    std::vector<std::string> self = t.parent;
    self.push_back(t.leaf);
    // The directory may not be the current one or lie above it: with the current directory {a, b,
    // c}, removing {a, b} is refused because it is a prefix.
    const auto& cwd = st().drives[t.drive].cwd;
    if (cwd.size() >= self.size() && std::equal(self.begin(), self.end(), cwd.begin()))
        return E_CURRENT_DIRECTORY;
    const DirChange change = before_change(host_dir(t.drive, t.parent));
    if (::rmdir(host.c_str()) != 0) return from_errno(errno, E_PATH_NOT_FOUND);
    after_change(change, {}, t.leaf);
    // Without this, a new directory of the same name could be answered from the names of the old
    // one.
    forget_names(host);
    return OK;
}

uint16_t unlink(std::string_view path) {
    Target t;
    if (auto e = resolve(path, true, Leaf::Lookup, t)) return e;
    if (t.is_root) return E_ACCESS_DENIED;
    if (!t.exists || t.trailing_separator) return E_FILE_NOT_FOUND;
    const std::string host = host_of(t);
    struct stat sb;
    // The entry itself is looked at: a link is removed as a link whatever it points to, and the
    // write test below leaves it out because faccessat would judge its target.
    if (::lstat(host.c_str(), &sb) != 0) return from_errno(errno);
    if (S_ISDIR(sb.st_mode)) return E_ACCESS_DENIED;
    // A read-only file is not deleted, as on DOS.
    if (!S_ISLNK(sb.st_mode) && ::faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EROFS ? uint16_t{E_WRITE_PROTECT} : uint16_t{E_ACCESS_DENIED};
    const DirChange change = before_change(host_dir(t.drive, t.parent));
    if (::unlink(host.c_str()) != 0) return from_errno(errno);
    after_change(change, {}, t.leaf);
    return OK;
}

uint16_t rename(std::string_view from, std::string_view to) {
    Target a, b;
    if (auto e = resolve(from, true, Leaf::Lookup, a)) return e;
    if (auto e = resolve(to, true, Leaf::Lookup, b)) return e;
    if (a.drive != b.drive) return E_NOT_SAME_DEVICE;
    if (a.is_root || b.is_root) return E_ACCESS_DENIED;
    if (!a.exists) return E_FILE_NOT_FOUND;
    const std::string src = host_of(a);
    const std::string from_dir = host_dir(a.drive, a.parent);
    if (b.exists) {
        // Only the same entry under another case may be found at the target.
        if (b.parent != a.parent || b.leaf != a.leaf) return E_ACCESS_DENIED;
        // resolve has replaced b.leaf with the name found, so the wanted spelling is taken from
        // what was typed. Renaming "readme" to "README" finds "readme" for both, and "README"
        // comes from b.typed. Had "README" existed as well, resolve would have chosen it and the
        // call would have been refused above.
        const std::optional<std::string> new_name = host_name_of(b.typed);
        if (!new_name) return E_PATH_NOT_FOUND;
        const std::string& renamed = *new_name;
        if (renamed == a.leaf) return OK;
        const std::string dst = join(from_dir, renamed);
        const DirChange change = before_change(from_dir);
        if (::rename(src.c_str(), dst.c_str()) != 0) return from_errno(errno);
        after_change(change, renamed, a.leaf);
        forget_names(src);
        return OK;
    }
    const std::string dst = host_of(b);
    const std::string to_dir = host_dir(b.drive, b.parent);
    const DirChange from_change = before_change(from_dir);
    // Within one directory a single change reports both the new and the old name, so the second
    // one stays empty.
    const DirChange to_change = to_dir == from_dir ? DirChange{} : before_change(to_dir);
    auto moved = [&] {
        if (to_dir == from_dir) {
            after_change(from_change, b.leaf, a.leaf);
        } else {
            after_change(from_change, {}, a.leaf);
            after_change(to_change, b.leaf, {});
        }
        // A directory takes the names below it along.
        forget_names(src);
        forget_names(dst);
        return uint16_t{OK};
    };
    // The host refuses to replace in one step, which also covers an entry that appeared at the
    // target after resolve looked.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return moved();
    // These two codes can mean that the flag is not supported, so the plain rename gets a try;
    // every other error is final. Moving a directory below itself gives EINVAL too, fails again in
    // the plain rename and ends as access denied.
    if (errno != EINVAL && errno != ENOSYS) return errno == EEXIST ? uint16_t{E_ACCESS_DENIED} : from_errno(errno);
    // The file system cannot refuse to replace: check first.
    struct stat sb;
    if (::lstat(dst.c_str(), &sb) == 0) return E_ACCESS_DENIED;
    if (::rename(src.c_str(), dst.c_str()) != 0) return from_errno(errno);
    return moved();
}

uint16_t get_attributes(std::string_view path, uint8_t& attr) {
    attr = 0;
    Target t;
    if (auto e = resolve(path, false, Leaf::Lookup, t)) return e;
    if (t.is_root) {
        attr = ATTR_DIRECTORY;
        return OK;
    }
    const std::string host = host_of(t);
    struct stat sb;
    // stat follows links: the kind is that of the target, and a link without a target is reported
    // as not found. The name part of the attributes still comes from the link.
    if (!t.exists || ::stat(host.c_str(), &sb) != 0) return E_FILE_NOT_FOUND;
    attr = attributes_of(host, t.leaf, S_ISDIR(sb.st_mode));
    return OK;
}

uint16_t entry_kind(std::string_view path, EntryKind& kind) {
    kind = EntryKind::None;
    Target t;
    if (auto e = resolve(path, false, Leaf::Lookup, t)) return e;
    if (t.is_root) {
        kind = EntryKind::Directory;
        return OK;
    }
    // A missing leaf is no error here: the call succeeds and the kind stays None. The same holds
    // if the entry disappears before the lstat below.
    if (!t.exists) return OK;
    struct stat sb;
    if (::lstat(host_of(t).c_str(), &sb) != 0) return errno == ENOENT ? uint16_t{OK} : from_errno(errno);
    kind = S_ISLNK(sb.st_mode)   ? EntryKind::Link
         : S_ISDIR(sb.st_mode)   ? EntryKind::Directory
         : S_ISREG(sb.st_mode)   ? EntryKind::File
                                 : EntryKind::Other;
    return OK;
}

uint16_t full_path(std::string_view path, std::string& out) {
    out.clear();
    if (path.find('\0') != std::string_view::npos) return E_PATH_NOT_FOUND;
    uint8_t drive;
    if (auto e = take_drive(path, drive)) return e;
    const DriveState& d = st().drives[drive];
    std::vector<Comp> comps;
    if (path.empty() || !is_sep(path.front()))
        for (const auto& c : d.cwd) comps.push_back({c, true});
    apply(comps, path);

    // Names that exist are given as they are listed; the rest as typed.
    out = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    std::vector<std::string> known;
    // This stays true until the first component that is not found, as nothing below it can exist.
    // With a host directory "Sub", "\sub\new.txt" on C: gives "C:\Sub\new.txt" with long names and
    // normally "C:\SUB\NEW.TXT" without. Floppy and image drives start with false and take all
    // names as typed.
    bool resolving = host_backed(d.kind);
    for (size_t i = 0; i < comps.size(); ++i) {
        if (i) out += '\\';
        if (resolving) {
            const std::string dir = host_dir(drive, known);
            std::optional<std::string> host;
            if (comps[i].host) host = comps[i].name;
            else host = lookup(dir, comps[i].name);
            if (host) {
                out += dos_name_in(dir, *host);
                known.push_back(*host);
                continue;
            }
            resolving = false;
        }
        // Without long names the typed part is only put in upper case; it is not cut to 8.3.
        out += st().long_names ? comps[i].name : names::fold(comps[i].name);
    }
    return OK;
}

uint16_t host_path(std::string_view path, std::string& out) {
    out.clear();
    uint8_t drive;
    // The drive is read from a copy, so that resolve still gets the whole path. Testing it first
    // lets floppy and image drives fail without the critical-error handler being asked.
    std::string_view p = path;
    if (auto e = take_drive(p, drive)) return e;
    if (!host_backed(st().drives[drive].kind)) return E_NOT_READY;
    Target t;
    if (auto e = resolve(path, false, Leaf::Lookup, t)) return e;
    out = host_of(t);
    return OK;
}

// ---------------------------------------------------------------- free space

void clip_free_space(DiskFree& d) {
    d.bytes_per_sector = 512;
    // The cluster doubles until the total fits in 16 bits. For 10 GiB one sector would give
    // 20971520 clusters; 512 sectors give 40960 clusters of 256 KiB. Doubling stops at 0x8000
    // sectors, or 16 MiB, so from about 1 TiB the counts are held at 0xFFFF.
    uint32_t spc = 1;
    while (spc < 0x8000 && d.total_bytes / (512ull * spc) > 0xFFFF) spc *= 2;
    const uint64_t cluster = 512ull * spc;
    d.sectors_per_cluster = static_cast<uint16_t>(spc);
    d.total_clusters = static_cast<uint16_t>(std::min<uint64_t>(d.total_bytes / cluster, 0xFFFF));
    d.free_clusters = static_cast<uint16_t>(std::min<uint64_t>(d.free_bytes / cluster, 0xFFFF));
}

uint16_t disk_free(uint8_t drive, DiskFree& out) {
    out = DiskFree{};
    const uint8_t d = drive_arg(drive);
    if (!valid_drive(d)) return E_INVALID_DRIVE;
    if (!host_backed(st().drives[d].kind)) return not_ready(d, false);
    // The file system of the current directory: C:'s root may be another one.
    struct statvfs vfs;
    // If the current directory can no longer be asked, for instance because it was removed, the
    // drive's root answers instead.
    if (::statvfs(host_dir(d, st().drives[d].cwd).c_str(), &vfs) != 0 &&
        ::statvfs(host_dir(d, {}).c_str(), &vfs) != 0)
        return from_errno(errno, E_PATH_NOT_FOUND);
    // f_blocks and f_bavail count in units of f_frsize; f_bsize stands in when that is 0.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    out.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
    out.total_bytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    clip_free_space(out);
    return OK;
}

} // namespace pc::dos

// ---------------------------------------------------------------- boot

namespace pc::detail {

void boot_dos_files(const Config& c, std::vector<std::string>& warnings) {
    using namespace pc::dos;
    // This refers to the static state itself, so the assignment below clears every drive at once
    // and the set-up then fills it in place.
    State& s = st();
    reset_handles();
    internal::reset_searches();
    internal::forget_names("");
    s = State{};
    s.long_names = c.long_names;
    internal::set_ports(c.ports);

    std::string here;
    // getcwd allocates the buffer here, so it must be freed. If it fails, `here` stays empty: C:
    // starts at its root and relative mappings are taken from "/".
    if (char* cwd = ::getcwd(nullptr, 0)) {
        here = cwd;
        std::free(cwd);
    }
    if (c.floppy_drives >= 1 || c.drives.count('A')) s.drives[0].kind = DriveKind::Floppy;
    if (c.floppy_drives >= 2 || c.drives.count('B')) s.drives[1].kind = DriveKind::Floppy;
    s.drives[2].kind = DriveKind::HostRoot;
    // The root of C: stays "", so the drive spans the whole host tree and starts in the directory
    // the program was run from.
    s.drives[2].cwd = split_host(here);

    // Image drives are set before the mappings, so that the loop after this one can see which
    // letters are taken.
    for (const auto& [letter, medium] : c.drives) {
        const char l = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
        if (l < 'D' || l > 'Z') {
            // A: and B: pass without a warning, since they are floppy drives and not image drives.
            if (l != 'A' && l != 'B')
                warnings.push_back(std::string(1, l) + ": cannot be an image drive");
            continue;
        }
        s.drives[l - 'A'].kind = DriveKind::Image;
    }
    for (const auto& [letter, dir] : c.maps) {
        const char l = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
        if (l < 'D' || l > 'Z') {
            warnings.push_back(std::string(1, l) + ": cannot be mapped to a directory");
            continue;
        }
        DriveState& d = s.drives[l - 'A'];
        // The image wins when a letter is given both ways; the mapping is dropped with a warning.
        if (d.kind == DriveKind::Image) {
            warnings.push_back(std::string(1, l) + ": is an image drive; " + dir + " is not mapped");
            continue;
        }
        std::string abs = !dir.empty() && dir.front() == '/' ? dir : here + "/" + dir;
        // The links are resolved once, at boot. When realpath fails, the path is kept as it was
        // put together.
        if (char* real = ::realpath(abs.c_str(), nullptr)) {
            abs = real;
            std::free(real);
        }
        // This only warns. The drive is mapped all the same, and paths on it fail for as long as
        // the directory is missing.
        if (!is_dir(abs)) warnings.push_back(std::string(1, l) + ": " + dir + " is not a directory");
        while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
        d.kind = DriveKind::Mapped;
        // The host's root is stored as "" because host_dir puts a slash before each component; "/"
        // would give "//x".
        d.root = abs == "/" ? "" : abs;
    }
}

} // namespace pc::detail
