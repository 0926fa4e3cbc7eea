// DOS of the emulated PC: drive letters, current directories, file and
// directory services, directory search, free space, the console and the ports.
// Names and paths are code-page-437 bytes, as DOS programs see them (long
// names may hold the escapes of codepage.h for characters beyond it); the
// conversion to and from the host's UTF-8 happens here.
//
// Drives: A: and B: are the floppy drives, C: is the host file system (its
// root "\" is "/"), further letters are mapped host directories or image
// drives. Every call returns a DOS error code (0 = success).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos {

enum Error : uint16_t {
    OK = 0,
    E_INVALID_FUNCTION = 1,
    E_FILE_NOT_FOUND = 2,
    E_PATH_NOT_FOUND = 3,
    E_TOO_MANY_OPEN = 4,
    E_ACCESS_DENIED = 5,
    E_INVALID_HANDLE = 6,
    E_INVALID_DRIVE = 15,
    E_CURRENT_DIRECTORY = 16,   // removing a drive's current directory
    E_NOT_SAME_DEVICE = 17,
    E_NO_MORE_FILES = 18,
    E_WRITE_PROTECT = 19,
    E_NOT_READY = 21,
    E_SEEK = 25,
    E_SECTOR_NOT_FOUND = 27,
    E_WRITE_FAULT = 29,
    E_READ_FAULT = 30,
    E_GENERAL_FAILURE = 31,
    E_FILE_EXISTS = 80,
    E_FAIL_ON_INT24 = 83,
};

enum Attr : uint8_t {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_LABEL = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

enum class DriveKind : uint8_t { None, Floppy, HostRoot, Mapped, Image };

// Drive numbers: 0 = A:, 1 = B: ... (as function 0Eh/19h use them).
DriveKind drive_kind(uint8_t drive);
uint8_t current_drive();
uint16_t set_current_drive(uint8_t drive);
// Number of logical drives, as function 0Eh answers it (at least 5).
uint8_t logical_drive_count();

bool long_names();  // the long-file-name interface is present

// Current directory of a drive (1 = A:, 0 = current) as function 47h gives
// it: without the drive and without the leading backslash.
uint16_t get_cwd(uint8_t drive, std::string& out);
uint16_t chdir(std::string_view path);
uint16_t mkdir(std::string_view path);
uint16_t rmdir(std::string_view path);
uint16_t unlink(std::string_view path);
uint16_t rename(std::string_view from, std::string_view to);
uint16_t get_attributes(std::string_view path, uint8_t& attr);
// What the last component of a path is on the host, the entry itself: a
// symbolic link is Link wherever it points (even nowhere). None, with OK,
// when there is no such entry. Copies use it to tell a directory of their
// own from a link or a file standing in its place.
enum class EntryKind : uint8_t { None, File, Directory, Link, Other };
uint16_t entry_kind(std::string_view path, EntryKind& kind);
// The fully qualified name ("C:\DIR\FILE.TXT"), as function 60h.
uint16_t full_path(std::string_view path, std::string& out);

enum class Access : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
uint16_t open(std::string_view path, Access access, uint16_t& handle);
uint16_t create(std::string_view path, uint16_t& handle);       // create or truncate
// Create new file, as function 5Bh: fails with E_FILE_EXISTS when any
// entry of that name is there (in any letter case, a directory or a
// symbolic link too, even a dangling one); a link is never followed to
// create its target.
uint16_t create_new(std::string_view path, uint16_t& handle);
uint16_t read(uint16_t handle, void* buf, uint32_t len, uint32_t& done);
// A write of 0 bytes sets the file's length to the current position.
uint16_t write(uint16_t handle, const void* buf, uint32_t len, uint32_t& done);
uint16_t seek(uint16_t handle, int64_t offset, int whence, uint64_t& pos);  // 0 set, 1 cur, 2 end
uint16_t close(uint16_t handle);
uint16_t get_ftime(uint16_t handle, uint16_t& date, uint16_t& time);
// The length and date the file had when it was opened, as DOS keeps them in
// its file table: a program that reads a file it just opened needs no host
// call for them. Files that open() opened only (E_INVALID_HANDLE otherwise).
struct OpenedFile {
    uint64_t size = 0;
    uint16_t date = 0, time = 0;
};
uint16_t opened_file(uint16_t handle, OpenedFile& out);
uint16_t set_ftime(uint16_t handle, uint16_t date, uint16_t time);
// Pushes a file's data to its medium (function 68h).
uint16_t commit(uint16_t handle);

// Directory search. `pattern` may carry a drive and directory; its last
// component holds DOS wildcards. The entries (regular files and directories
// only, sorted by name) are those present when the search began.
struct FindData {
    std::string name;   // code page 437 (a short alias when long names are off
                        // or the host name has no code-page-437 form)
    // With long names, the name with every character of the host name (the
    // escapes of codepage.h for those beyond code page 437), when it has
    // such a form; else the same as `name`. Either opens the entry.
    std::string long_name;
    uint8_t attr = 0;
    uint64_t size = 0;
    uint16_t date = 0, time = 0;
    bool link = false;  // the host entry is a symbolic link (tree walks do not follow one)
    // False from find_first_kinds: size, date and time are 0 and
    // ATTR_READ_ONLY is not looked at.
    bool details = true;
};
uint16_t find_first(std::string_view pattern, uint8_t attrs, FindData& out, int& search);
// The same entries in the same order for a walk that opens each file anyway
// (and takes its length and date from opened_file): where the listing tells
// files from directories, no host call is made per entry.
uint16_t find_first_kinds(std::string_view pattern, uint8_t attrs, FindData& out, int& search);
uint16_t find_next(int search, FindData& out);
void find_close(int search);

struct DiskFree {
    uint16_t sectors_per_cluster = 0, bytes_per_sector = 0;
    uint16_t free_clusters = 0, total_clusters = 0;  // function 36h, clipped to 16 bits
    uint64_t free_bytes = 0, total_bytes = 0;        // the same in 64 bits
};
// Drive 0 = current, 1 = A:.
uint16_t disk_free(uint8_t drive, DiskFree& out);
// Fills the function 36h words from the 64-bit counts: 512-byte sectors, the
// smallest power-of-two cluster that keeps the total within 16 bits (up to
// 8000h sectors), cluster counts clipped to FFFFh.
void clip_free_space(DiskFree& d);

// The console (handles 0-2): text in code page 437, shown as UTF-8. Writes
// to handles 0-2 are converted the same way (2 goes to standard error);
// reads from them take standard input's bytes as they come.
void console_write(std::string_view cp437);
// Standard input is a terminal (keys can be read).
bool console_is_terminal();
// One key from standard input when it is a terminal (no echo, no line
// editing for that read); -1 when there is no input (not a terminal, or its
// end). Backspace (7Fh) gives 08h, Enter 0Dh, Ctrl+C 03h; a character code
// page 437 lacks and the escape sequences of special keys are dropped.
int console_read_key();

// Ports: "LPT1".."LPT3", "COM1".."COM4" (a trailing colon is allowed),
// opened on their host paths (COM for reading and writing, LPT for writing).
// A serial device is put in raw mode without waiting for a carrier. A port
// configured to a regular file (or to a new one) appends to it; a default
// device path that is missing is not made.
uint16_t open_port(std::string_view name, uint16_t& handle);
// Whether the port was given a host path (--port or KESTREL_PORT_...): only
// then is it known to lead somewhere (a default device node may exist with
// nothing behind it).
bool port_connected(std::string_view name);

// The host path behind a DOS path (tests and diagnostics only).
uint16_t host_path(std::string_view path, std::string& out);

} // namespace pc::dos
