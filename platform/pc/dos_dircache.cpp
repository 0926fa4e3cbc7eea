// The names of host directories, kept between calls, so that a run of creates
// in one directory does not read the whole directory for each of them.
//
// An entry holds while the directory has the identity and times it was read
// with: a change by another process moves its times. Times are only as fine
// as the file system keeps them, so a change made in the same instant as our
// read may leave them as they were; a listing read less than kSettleNs after
// the directory last changed is therefore read again at its next use. Our
// own creates, deletes and renames update the entry in place instead; such an
// entry is read again after a number of our changes, or once the directory
// has been quiet for kSettleNs, which brings in whatever another process did
// in the same instant as one of ours.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/dos.h"
#include "platform/pc/dos_internal.h"
#include "platform/pc/dos_names.h"

namespace pc::dos::internal {
namespace {

// Coarser than the times of any file system we meet (FAT keeps 2 s).
constexpr int64_t kSettleNs = 2'000'000'000;
constexpr size_t kMaxDirs = 32;
// Larger directories are read for each call, as they would be without the
// cache, rather than held in memory.
constexpr size_t kMaxKeptNames = size_t{1} << 17;
constexpr unsigned kMinOwnChanges = 64;

int64_t ns_of(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool operator==(const Stamp&) const = default;
    int64_t changed() const { return std::max(mtime, ctime); }
};

// Within a OneLook: the stamp each directory had when first looked at, and
// the clock just before.
struct Looked {
    unsigned depth = 0;
    std::map<std::string, std::pair<Stamp, int64_t>> stamps;
};

Looked& looked() {
    static Looked l;
    return l;
}

bool stat_stamp(const std::string& dir, Stamp& s) {
    struct stat sb;
    if (::stat(dir.c_str(), &sb) != 0) return false;
    if (!S_ISDIR(sb.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    s = Stamp{sb.st_dev, sb.st_ino, ns_of(sb.st_mtim), ns_of(sb.st_ctim)};
    return true;
}

// `fresh`: taken now even within a OneLook (after a change of our own).
// `before`, when given, is the clock read before the stamp was taken.
bool stamp_of(const std::string& dir, Stamp& s, bool fresh = false, int64_t* before = nullptr) {
    Looked& l = looked();
    if (l.depth == 0) return stat_stamp(dir, s);
    if (!fresh) {
        if (auto it = l.stamps.find(dir); it != l.stamps.end()) {
            s = it->second.first;
            if (before) *before = it->second.second;
            return true;
        }
    }
    const int64_t clock = before ? *before : now_ns();
    if (!stat_stamp(dir, s)) {
        l.stamps.erase(dir);
        return false;
    }
    l.stamps[dir] = {s, clock};
    return true;
}

struct Dir {
    Stamp stamp;
    int64_t taken = 0;     // clock when the stamp was taken
    bool own = false;      // last brought in step by one of our own changes
    unsigned changes = 0;  // our own changes since the directory was read
    uint64_t used = 0;
    // Each host name with the kind the listing gave (a dirent DT_ value), so
    // that a walk needs no stat to tell files from directories.
    std::map<std::string, unsigned char> hosts;
    std::set<std::pair<std::string, std::string>> folded;  // (folded long form, host)
    // DOS names in byte order of the hosts, worked out when first needed
    // after a change (a new name may move the aliases of others).
    bool have_dos = false;
    bool dos_long = false;
    std::vector<std::string> sorted, dos;
    std::vector<unsigned char> kinds;  // of `sorted`
    std::map<std::string, size_t> by_dos;  // folded DOS name -> first index in byte order

    void add(const std::string& host, unsigned char kind = DT_UNKNOWN) {
        if (!hosts.emplace(host, kind).second) return;
        if (auto lf = names::long_form(host)) folded.emplace(names::fold(*lf), host);
    }
    void remove(const std::string& host) {
        if (hosts.erase(host) == 0) return;
        if (auto lf = names::long_form(host)) folded.erase({names::fold(*lf), host});
    }

    bool trusted(const Stamp& now_stamp, int64_t now) const {
        if (!(stamp == now_stamp)) return false;
        // Read when its last change was already past: any later change has
        // moved its times.
        if (!own && taken - stamp.changed() >= kSettleNs) return true;
        if (!own) return false;
        const unsigned budget = std::max<unsigned>(kMinOwnChanges, static_cast<unsigned>(hosts.size() / 4));
        return changes < budget && now - stamp.changed() < kSettleNs;
    }

    void work_out_dos() {
        const bool lfn = long_names();
        if (have_dos && dos_long == lfn) return;
        sorted.clear();
        kinds.clear();
        for (const auto& [host, kind] : hosts) {
            sorted.push_back(host);
            kinds.push_back(kind);
        }
        dos = names::dos_names(sorted, lfn);
        by_dos.clear();
        for (size_t i = 0; i < dos.size(); ++i) by_dos.emplace(names::fold(dos[i]), i);
        have_dos = true;
        dos_long = lfn;
    }
};

struct Cache {
    std::map<std::string, Dir> dirs;
    uint64_t clock = 0;
    Dir scratch;  // a directory too large to keep, for the current call
};

Cache& cache() {
    static Cache c;
    return c;
}

template <class Add>
bool read_names(const std::string& dir, Add add) {
    DIR* h = ::opendir(dir.c_str());
    if (!h) return false;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(h);
        if (!e) break;
        std::string n = e->d_name;
        if (n != "." && n != "..") add(std::move(n), e->d_type);
    }
    const int saved = errno;
    ::closedir(h);
    errno = saved;
    return saved == 0;
}

// Reads the names into `d`. When `kept` is given, its names are compared
// first: equal, it stays as it is (`same`), its names not worked out again.
bool read_names(const std::string& dir, Dir& d, const Dir* kept, bool& same) {
    same = false;
    if (!kept) return read_names(dir, [&](std::string n, unsigned char kind) { d.add(n, kind); });
    std::vector<std::pair<std::string, unsigned char>> names;
    names.reserve(kept->hosts.size() + 1);
    if (!read_names(dir, [&](std::string n, unsigned char kind) { names.emplace_back(std::move(n), kind); }))
        return false;
    std::sort(names.begin(), names.end());
    same = names.size() == kept->hosts.size() &&
           std::equal(names.begin(), names.end(), kept->hosts.begin(),
                      [](const auto& a, const auto& b) { return a.first == b.first; });
    if (!same)
        for (const auto& [n, kind] : names) d.add(n, kind);
    return true;
}

// The directory's names as they are now; nullptr when it cannot be read
// (errno is kept).
Dir* current(const std::string& dir) {
    Cache& c = cache();
    int64_t now = now_ns();  // before the stamp, so that `taken` errs early
    Stamp s;
    auto it = c.dirs.find(dir);
    if (!stamp_of(dir, s, false, &now)) {
        const int saved = errno;
        if (it != c.dirs.end()) c.dirs.erase(it);
        errno = saved;
        return nullptr;
    }
    if (it != c.dirs.end() && it->second.trusted(s, now)) {
        it->second.used = ++c.clock;
        return &it->second;
    }
    Dir fresh;
    fresh.stamp = s;
    fresh.taken = now;
    fresh.used = ++c.clock;
    // Read again after a run of our own changes, the names are most often
    // the ones we keep.
    const bool ours_only = it != c.dirs.end() && it->second.own && it->second.stamp == s;
    bool same = false;
    if (!read_names(dir, fresh, ours_only ? &it->second : nullptr, same)) {
        const int saved = errno;
        if (it != c.dirs.end()) c.dirs.erase(it);
        errno = saved;
        return nullptr;
    }
    if (same) {
        Dir& d = it->second;   // as if read just now
        d.taken = now;
        d.own = false;
        d.changes = 0;
        d.used = fresh.used;
        return &d;
    }
    if (fresh.hosts.size() > kMaxKeptNames) {
        if (it != c.dirs.end()) c.dirs.erase(it);
        c.scratch = std::move(fresh);
        return &c.scratch;
    }
    if (it != c.dirs.end()) {
        it->second = std::move(fresh);
        return &it->second;
    }
    if (c.dirs.size() >= kMaxDirs) {
        auto oldest = std::min_element(c.dirs.begin(), c.dirs.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        c.dirs.erase(oldest);
    }
    return &c.dirs.emplace(dir, std::move(fresh)).first->second;
}

} // namespace

bool list_names(const std::string& dir, std::vector<std::string>& out) {
    out.clear();
    Dir* d = current(dir);
    if (!d) return false;
    for (const auto& h : d->hosts) out.push_back(h.first);
    return true;
}

bool matching_names(const std::string& dir, std::string_view cp, std::vector<std::string>& out) {
    out.clear();
    Dir* d = current(dir);
    if (!d) return false;
    const std::string key = names::fold(names::canonical_long(cp));
    for (auto it = d->folded.lower_bound({key, std::string()}); it != d->folded.end() && it->first == key; ++it)
        out.push_back(it->second);
    return true;
}

bool list_dir(const std::string& dir, std::vector<Entry>& out) {
    out.clear();
    Dir* d = current(dir);
    if (!d) return false;
    d->work_out_dos();
    out.reserve(d->sorted.size());
    for (size_t i = 0; i < d->sorted.size(); ++i) out.push_back({d->sorted[i], d->dos[i], d->kinds[i]});
    return true;
}

std::optional<std::string> host_of_dos_name(const std::string& dir, std::string_view dos) {
    Dir* d = current(dir);
    if (!d) return std::nullopt;
    d->work_out_dos();
    auto it = d->by_dos.find(names::fold(dos));
    if (it == d->by_dos.end()) return std::nullopt;
    return d->sorted[it->second];
}

std::optional<std::string> dos_name_of(const std::string& dir, const std::string& host) {
    Dir* d = current(dir);
    if (!d) return std::nullopt;
    d->work_out_dos();
    auto it = std::lower_bound(d->sorted.begin(), d->sorted.end(), host);
    if (it == d->sorted.end() || *it != host) return std::nullopt;
    return d->dos[static_cast<size_t>(it - d->sorted.begin())];
}

DirChange before_change(const std::string& dir) {
    DirChange ch{dir, false};
    Cache& c = cache();
    auto it = c.dirs.find(dir);
    Stamp s;
    ch.in_step = it != c.dirs.end() && stamp_of(dir, s) && s == it->second.stamp;
    return ch;
}

void after_change(const DirChange& ch, std::string_view added, std::string_view removed) {
    Cache& c = cache();
    auto it = c.dirs.find(ch.dir);
    if (it == c.dirs.end()) return;
    const int64_t now = now_ns();
    Stamp s;
    // Changed by someone else as well, or gone: read it again when next used.
    if (!ch.in_step || !stamp_of(ch.dir, s, true)) {
        c.dirs.erase(it);
        return;
    }
    Dir& d = it->second;
    if (!removed.empty()) d.remove(std::string(removed));
    if (!added.empty()) d.add(std::string(added));
    d.stamp = s;
    d.taken = now;
    d.own = true;
    ++d.changes;
    d.have_dos = false;
}

OneLook::OneLook() { ++looked().depth; }

OneLook::~OneLook() {
    Looked& l = looked();
    if (--l.depth == 0) l.stamps.clear();
}

void forget_names(const std::string& dir) {
    looked().stamps.clear();
    Cache& c = cache();
    if (dir.empty() || dir == "/") {
        c.dirs.clear();
        c.scratch = Dir{};
        return;
    }
    const std::string below = dir + "/";
    for (auto it = c.dirs.begin(); it != c.dirs.end();) {
        if (it->first == dir || it->first.compare(0, below.size(), below) == 0)
            it = c.dirs.erase(it);
        else
            ++it;
    }
}

} // namespace pc::dos::internal
