// PC files over the emulated DOS: handles that close themselves, a small
// read-write stream, free space, paths and directory searches. Names are
// code-page-437 bytes. The opening calls are fatal on failure
// (file_open_failed); the others return the DOS error code (0 = success).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pc/dos.h"

// A DOS file handle, closed on destruction.
class PcFile {
public:
    PcFile() = default;
    explicit PcFile(uint16_t handle) : handle_(handle), open_(true) {}
    PcFile(PcFile&& o) noexcept : handle_(o.handle_), open_(o.open_) { o.open_ = false; }
    PcFile& operator=(PcFile&& o) noexcept;
    PcFile(const PcFile&) = delete;
    PcFile& operator=(const PcFile&) = delete;
    ~PcFile() { close(); }

    bool is_open() const { return open_; }
    uint16_t handle() const { return handle_; }
    uint16_t close();
    // Gives the handle up without closing it.
    uint16_t release() { open_ = false; return handle_; }

    uint16_t read(void* buf, uint32_t len, uint32_t& done);
    uint16_t write(const void* buf, uint32_t len, uint32_t& done);
    // Writes everything or fails (a short write is E_WRITE_FAULT).
    uint16_t write_all(std::string_view bytes);
    uint16_t seek(int64_t offset, int whence, uint64_t& pos);
    uint64_t position();
    uint64_t size();

private:
    uint16_t handle_ = 0;
    bool open_ = false;
};

// A read-write stream without text translation. In append mode every write
// goes to the end of the file.
class PcStream {
public:
    PcStream() = default;
    PcStream(PcFile f, bool append) : file_(std::move(f)), append_(append) {}
    bool is_open() const { return file_.is_open(); }
    PcFile& file() { return file_; }
    uint16_t write(std::string_view bytes);
    uint16_t read(void* buf, uint32_t len, uint32_t& done) { return file_.read(buf, len, done); }
    uint16_t seek(int64_t offset, int whence, uint64_t& pos) { return file_.seek(offset, whence, pos); }
    uint16_t close() { return file_.close(); }

private:
    PcFile file_;
    bool append_ = false;
};

// Non-zero when an entry of that name exists: with long names files and
// directories count, with the classic search (attribute 0) plain files only.
int pc_file_exists(std::string_view name);
PcFile open_pc_read(std::string_view name);
PcFile open_pc_readwrite(std::string_view name);   // an existing file
PcFile create_pc_file(std::string_view name);      // create or truncate, read-write
// A new file, read-write, made exclusively: E_FILE_EXISTS when any entry of
// that name is there (another letter case, a directory, a symbolic link even
// to nothing). 0 when `file` holds it; no fatal path.
uint16_t create_new_pc_file(std::string_view name, PcFile& file);
// What the entry of that name is, a symbolic link not followed (None when
// there is none or it cannot be looked at).
pc::dos::EntryKind pc_entry_kind(std::string_view name);
// A parallel or serial port ("LPT1".."LPT3", "COM1".."COM4"). Only this call
// reaches a device: a PC file named LPT1 is an ordinary file elsewhere.
PcFile open_pc_port(std::string_view name);
bool is_port_name(std::string_view name);
// Modes "rb", "r+b", "wb", "w+b", "ab", "a+b" (the 'b' may be omitted; there
// is no text translation). "a+b" keeps an existing file and creates an absent
// one; "w+b" creates or empties.
PcStream open_pc_stream(std::string_view name, std::string_view mode);

// Sets the file's length to `length` (moving there and writing zero bytes),
// then returns to the previous position, or to the start when that position
// is now beyond the end.
uint16_t set_file_length(PcFile& f, uint64_t length);
uint16_t set_file_length(uint16_t handle, uint64_t length);

// Free bytes of a drive (0 = current, 1 = A:), 0 for an invalid drive.
uint64_t free_bytes(uint8_t drive);
// True when the drive has more than `size` bytes free.
bool has_room(uint8_t drive, uint64_t size);

// The free bytes of a drive as a run of copies sees them: asked of DOS once,
// then less what each copy took, in whole clusters and one more for what a
// file costs beyond its bytes. The estimate only errs low while nobody else
// writes there, and a refusal is always DOS's own figure: when the estimate
// says no, the drive is asked again.
class FreeSpace {
public:
    explicit FreeSpace(uint8_t drive = 0) : drive_(drive) {}
    // More than `size` bytes free (has_room).
    bool room_for(uint64_t size);
    // A file of `size` bytes was written.
    void took(uint64_t size);
    // Ask DOS again next time (another directory may be another disk).
    void forget() { known_.reset(); }

private:
    uint8_t drive_;
    std::optional<uint64_t> known_;
    uint64_t cluster_ = 512;
};

uint16_t full_path(std::string& result, std::string_view name);
// The current directory of the drive the name gives (the current drive
// itself does not change), as DOS's change-directory call.
uint16_t enter_pc_dir(std::string_view name);
uint16_t make_pc_dir(std::string_view name);
// The current directory of a drive (0 = current, 1 = A:) without the drive and
// the leading backslash, as DOS gives it.
uint16_t current_pc_dir(uint8_t drive, std::string& buffer);
uint16_t delete_pc_file(std::string_view name);
uint16_t rename_pc_file(std::string_view from, std::string_view to);

struct PcSearch {
    int id = -1;
};
// Without `details`, as dos::find_first_kinds: for walks that open each file.
uint16_t find_first(std::string_view pattern, uint8_t attrs, pc::dos::FindData& out, PcSearch& s,
                    bool details = true);
uint16_t find_next(PcSearch& s, pc::dos::FindData& out);
void find_close(PcSearch& s);

// Fatal with "File opening error." followed by the name.
[[noreturn]] void file_open_failed(std::string_view name);

// Tests replace the free-space figure of the drives (nullptr: DOS again).
void set_free_bytes_for_tests(std::function<uint64_t(uint8_t drive)> f);
