// What the parts of DOS (dos_paths, dos_files, dos_search, dos_console)
// share: the drives, the resolution of DOS paths to host paths and the
// handle table.
#pragma once
#include <fcntl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/dos.h"

namespace pc::dos::internal {

// A DOS path taken apart: its drive, the host names of the directories
// leading to its last component, and that component.
struct Target {
    uint8_t drive = 0;                 // 0 = A:
    std::vector<std::string> parent;   // host names from the drive's root
    std::string typed;                 // last component as given (code page 437)
    std::string leaf;                  // its host name (found, or the new name)
    bool exists = false;               // leaf found on the host
    bool is_root = false;              // the path names the drive's root
    bool trailing_separator = false;   // "DIR\" names a directory
};

enum class Leaf { Lookup, Mask, AsTyped, Create };

// Resolves `path`. Floppy and image drives go through the critical error
// (writing tells the handler which way). The directories must exist; the leaf
// need not (`exists` says). With Leaf::Mask the last component is a search
// mask and is not looked up. With Leaf::AsTyped the leaf is its exact host
// name, neither looked up nor checked, and neither is the directory holding
// it: for a first try that falls back to Leaf::Lookup when it fails.
// With Leaf::Create the leaf is looked for among the directory's listed
// names only (another case, an alias), not under its own name and without a
// look at the directory itself: for an exclusive create, whose O_EXCL tries
// the name and fails where the directory is not one.
uint16_t resolve(std::string_view path, bool writing, Leaf how, Target& t);

// Host paths of a drive's directory given by host names from its root.
std::string host_dir(uint8_t drive, const std::vector<std::string>& comps);
std::string host_of(const Target& t);   // the leaf's host path (or the directory)

// The names of host directories come from a cache (dos_dircache.cpp) that
// reads a directory again when its times show a change by someone else. A
// name it gives may be gone by the time it is used: callers that answer
// "exists" check the entry itself.

// Host names of a directory in byte order ("." and ".." left out); false
// when it cannot be read (errno is kept).
bool list_names(const std::string& dir, std::vector<std::string>& out);
// The host names of a directory whose long form (names::long_form) equals
// the long name `cp437` without regard to case, in byte order.
bool matching_names(const std::string& dir, std::string_view cp437, std::vector<std::string>& out);

// DOS name of each entry of a host directory, in host byte order, with its
// kind as the listing gave it (a dirent DT_ value; DT_UNKNOWN when it gave
// none, or for an entry we added ourselves).
struct Entry {
    std::string host;
    std::string dos;
    unsigned char kind = 0;
};
// False when the directory cannot be read (errno is kept).
bool list_dir(const std::string& dir, std::vector<Entry>& out);
// The host entry whose DOS name is `dos` without regard to case (the first in
// byte order), and the DOS name of a host entry; nullopt when there is none.
std::optional<std::string> host_of_dos_name(const std::string& dir, std::string_view dos);
std::optional<std::string> dos_name_of(const std::string& dir, const std::string& host);

// Our own changes to a directory keep its cached names in step: take the
// DirChange just before the change, and pass it on once the change is made.
struct DirChange {
    std::string dir;
    bool in_step = false;  // the cached names were those of the directory
};
DirChange before_change(const std::string& dir);
void after_change(const DirChange& change, std::string_view added, std::string_view removed);
// Drops the cached names of a directory and of every directory below it
// ("" or "/": all of them).
void forget_names(const std::string& dir);

// While one is alive, the cache looks at each directory's times once (our
// own changes take them again): one DOS call asks several things of a
// directory for the price of one stat.
class OneLook {
public:
    OneLook();
    ~OneLook();
    OneLook(const OneLook&) = delete;
    OneLook& operator=(const OneLook&) = delete;
};

// DOS attributes of a host entry, from its stat and name; the path may be
// relative to an open directory.
uint8_t attributes_of(const std::string& host_path, std::string_view name, bool is_dir, int dir_fd = AT_FDCWD);
// The part of them the name and kind give (all but the read-only bit).
uint8_t named_attributes(std::string_view name, bool is_dir);

// Errors from errno; `enoent` is what a missing entry means for the call.
uint16_t from_errno(int e, uint16_t enoent = E_FILE_NOT_FOUND);

// Handle table: registers an open host descriptor (ports).
enum class HandleKind : uint8_t { Closed, Console, File, Port };
uint16_t add_handle(int fd, HandleKind kind, Access access, uint16_t& handle);
// Closes every file and port and leaves the console's handles (boot).
void reset_handles();

// Console output to standard output (1) or standard error (2), as UTF-8.
void console_write_to(int fd, std::string_view cp437);

// Forgets every directory search (boot).
void reset_searches();

// Ports configured at boot ("LPT1" -> host path); defaults for the others.
void set_ports(const std::map<std::string, std::string>& ports);

} // namespace pc::dos::internal
