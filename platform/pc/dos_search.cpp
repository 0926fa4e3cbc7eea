// Directory search: a snapshot of the matching entries, taken at find_first.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/dos.h"
#include "platform/pc/dos_internal.h"
#include "platform/pc/dos_names.h"

namespace pc::dos {
using namespace internal;

namespace {

struct Search {
    std::vector<FindData> items;
    size_t next = 0;
};

// Programs of the classic interface never close a search; one that reaches
// its end is dropped, and past this many the oldest goes.
constexpr size_t kMaxSearches = 1024;

struct Searches {
    std::map<int, Search> open;
    int next_id = 1;
};

Searches& searches() {
    static Searches s;
    return s;
}

// An entry as the listing gave it: a plain file or directory, without its
// stat (no size, date or read-only bit).
bool listed_item(bool dir, std::string name, std::string_view host_name, uint8_t attrs, FindData& out) {
    const uint8_t a = named_attributes(host_name, dir);
    if (a & ~attrs & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY)) return false;
    std::string long_name = !long_names() ? name : names::long_form(host_name).value_or(name);
    out = FindData{std::move(name), std::move(long_name), a, 0, 0, 0, false, false};
    return true;
}

// `path` may be relative to the open directory `dir_fd`.
bool make_item(const std::string& path, std::string name, std::string_view host_name, bool dot_entry,
               uint8_t attrs, FindData& out, int dir_fd = AT_FDCWD) {
    struct stat sb;
    if (::fstatat(dir_fd, path.c_str(), &sb, 0) != 0) return false;
    const bool dir = S_ISDIR(sb.st_mode);
    if (!dir && !S_ISREG(sb.st_mode)) return false;
    const uint8_t a = dot_entry ? uint8_t{ATTR_DIRECTORY} : attributes_of(path, host_name, dir, dir_fd);
    // Hidden, system and directory entries only when asked for.
    if (a & ~attrs & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY)) return false;
    const CivilTime t = local_from_unix(static_cast<int64_t>(sb.st_mtime));
    std::string long_name = dot_entry || !long_names() ? name : names::long_form(host_name).value_or(name);
    out = FindData{std::move(name), std::move(long_name), a, dir ? 0 : static_cast<uint64_t>(sb.st_size),
                   fat_date(t), fat_time(t), false};
    struct stat lsb;
    out.link = dir && !dot_entry && ::fstatat(dir_fd, path.c_str(), &lsb, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(lsb.st_mode);
    return true;
}

// The entries whose DOS name may match the mask, with their names. A mask
// without wildcards names one DOS name: unless it could be an alias (they all
// hold a "~"), the host names are compared with it directly, without working
// out every entry's name, which keeps existence checks in large directories
// cheap.
bool candidates(const std::string& dir, const std::string& mask, bool lfn, std::vector<Entry>& out) {
    out.clear();
    std::string want;
    bool no_dot = false;
    if (mask.find_first_of("*?") == std::string::npos) {
        want = lfn ? mask : names::short_of_mask(mask);
        if (lfn && want.size() >= 2 && want.back() == '.' && want.find_first_not_of('.') != std::string::npos) {
            want.pop_back();  // "NAME." : NAME without an extension
            no_dot = true;
        }
    }
    if (want.empty() || want.find('~') != std::string::npos) return list_dir(dir, out);
    std::vector<std::string> hosts;
    if (!matching_names(dir, want, hosts)) return false;
    for (auto& h : hosts) {
        if (lfn) {
            if (no_dot && h.find('.') != std::string::npos) continue;
            // A name beyond code page 437 is matched by its long form and
            // listed under its alias.
            std::optional<std::string> dos = names::long_ok(h) ? names::cp437_form(h) : dos_name_of(dir, h);
            if (!dos) continue;
            out.push_back({std::move(h), std::move(*dos)});
        } else {
            auto cp = names::cp437_form(h);
            if (!cp || !names::is_short(*cp)) continue;
            // The first in byte order holds the name; the others have aliases.
            out.push_back({std::move(h), names::fold(*cp)});
            break;
        }
    }
    return true;
}

} // namespace

namespace internal {
void reset_searches() { searches() = Searches{}; }
} // namespace internal

namespace {

// `details`: each entry's stat; without, only what the listing does not tell.
uint16_t start_search(std::string_view pattern, uint8_t attrs, FindData& out, int& search, bool details) {
    search = -1;
    out = FindData{};
    Target t;
    if (auto e = resolve(pattern, false, Leaf::Mask, t)) return e;
    const std::string& mask = t.typed;
    // No volume labels here.
    if (mask.empty() || attrs == ATTR_LABEL) return E_NO_MORE_FILES;
    const std::string dir = host_dir(t.drive, t.parent);
    const bool lfn = long_names();
    std::vector<Entry> entries;
    if (!candidates(dir, mask, lfn, entries)) return from_errno(errno, E_PATH_NOT_FOUND);

    auto matches = [&](std::string_view name) {
        return lfn ? names::match_long(mask, name) : names::match_short(mask, name);
    };
    Search s;
    if (!t.parent.empty() && (attrs & ATTR_DIRECTORY)) {
        // "." and ".." of a subdirectory come first, as DOS lists them.
        std::vector<std::string> up(t.parent.begin(), t.parent.end() - 1);
        FindData f;
        if (matches(".") && make_item(dir, ".", ".", true, attrs, f)) s.items.push_back(std::move(f));
        if (matches("..") && make_item(host_dir(t.drive, up), "..", "..", true, attrs, f))
            s.items.push_back(std::move(f));
    }
    // By name without regard to case, then as the names are.
    std::vector<std::pair<std::string, FindData>> named;
    // Many entries are looked at from the directory once opened, rather than
    // each by its whole path; a few (an existence check) by their paths.
    constexpr size_t kOpenDirFrom = 8;
    int dir_fd = -1;
    auto open_dir = [&] {
        if (dir_fd < 0 && entries.size() >= kOpenDirFrom) dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    };
    for (auto& e : entries) {
        if (!matches(e.dos)) {
            // The long form of a name beyond code page 437 matches as well.
            if (!lfn) continue;
            const auto lf = names::long_form(e.host);
            if (!lf || *lf == e.dos || !matches(*lf)) continue;
        }
        FindData f;
        bool found = false;
        if (!details && (e.kind == DT_REG || e.kind == DT_DIR)) {
            found = listed_item(e.kind == DT_DIR, std::move(e.dos), e.host, attrs, f);
        } else if (!details && e.kind != DT_UNKNOWN && e.kind != DT_LNK) {
            continue;  // a FIFO, socket or device: never listed
        } else {
            open_dir();
            found = dir_fd >= 0
                ? make_item(e.host, std::move(e.dos), e.host, false, attrs, f, dir_fd)
                : make_item(dir == "/" ? "/" + e.host : dir + "/" + e.host, std::move(e.dos), e.host, false, attrs, f);
        }
        if (!found) continue;
        std::string key = names::fold(f.name);
        named.emplace_back(std::move(key), std::move(f));
    }
    if (dir_fd >= 0) ::close(dir_fd);
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    s.items.reserve(s.items.size() + named.size());
    for (auto& n : named) s.items.push_back(std::move(n.second));
    if (s.items.empty()) return E_NO_MORE_FILES;

    Searches& all = searches();
    if (all.open.size() >= kMaxSearches) all.open.erase(all.open.begin());
    search = all.next_id++;
    if (all.next_id <= 0) all.next_id = 1;
    all.open.emplace(search, std::move(s));
    return find_next(search, out);
}

} // namespace

uint16_t find_first(std::string_view pattern, uint8_t attrs, FindData& out, int& search) {
    return start_search(pattern, attrs, out, search, true);
}

uint16_t find_first_kinds(std::string_view pattern, uint8_t attrs, FindData& out, int& search) {
    return start_search(pattern, attrs, out, search, false);
}

uint16_t find_next(int search, FindData& out) {
    Searches& all = searches();
    auto it = all.open.find(search);
    if (it == all.open.end()) return E_NO_MORE_FILES;
    Search& s = it->second;
    if (s.next >= s.items.size()) {
        all.open.erase(it);
        return E_NO_MORE_FILES;
    }
    out = s.items[s.next++];
    return OK;
}

void find_close(int search) { searches().open.erase(search); }

} // namespace pc::dos
