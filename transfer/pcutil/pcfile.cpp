/*
 * Wraps the emulated DOS calls so that a handle has one owner and errors follow one pattern.
 * PcFile guards each call with its open flag, and PcStream adds the append rule on top. The
 * opening functions turn a DOS handle into one of these or end in fatal_error, while most of the
 * rest pass the DOS code back. FreeSpace keeps a running estimate between calls: room_for fills it
 * and took lowers it.
 */
#include "transfer/pcutil/pcfile.h"

#include "ui/front_end.h"

namespace dos = pc::dos;

namespace {
std::function<uint64_t(uint8_t)> free_bytes_hook;
}

// ---- handles ---------------------------------------------------------------

PcFile& PcFile::operator=(PcFile&& o) noexcept {
    if (this != &o) {
        // The handle held so far is closed before it is overwritten, or it would leak; its close
        // result is dropped. Clearing the source's flag below leaves one owner to close the new
        // handle.
        close();
        handle_ = o.handle_;
        open_ = o.open_;
        o.open_ = false;
    }
    return *this;
}

uint16_t PcFile::close() {
    if (!open_) return dos::OK;
    // Cleared before the DOS call, so a close that fails is not tried again by the destructor, and
    // a second close returns OK.
    open_ = false;
    return dos::close(handle_);
}

uint16_t PcFile::read(void* buf, uint32_t len, uint32_t& done) {
    done = 0;
    return open_ ? dos::read(handle_, buf, len, done) : uint16_t{dos::E_INVALID_HANDLE};
}

uint16_t PcFile::write(const void* buf, uint32_t len, uint32_t& done) {
    done = 0;
    return open_ ? dos::write(handle_, buf, len, done) : uint16_t{dos::E_INVALID_HANDLE};
}

uint16_t PcFile::write_all(std::string_view bytes) {
    uint32_t done = 0;
    const auto len = static_cast<uint32_t>(bytes.size());
    if (const uint16_t e = write(bytes.data(), len, done)) return e;
    // DOS can report success with a smaller count, as on a full disk, so the count has to be
    // compared as well.
    return done == len ? uint16_t{dos::OK} : uint16_t{dos::E_WRITE_FAULT};
}

uint16_t PcFile::seek(int64_t offset, int whence, uint64_t& pos) {
    pos = 0;
    return open_ ? dos::seek(handle_, offset, whence, pos) : uint16_t{dos::E_INVALID_HANDLE};
}

// A failed seek leaves pos at 0, so 0 can mean either the start of the file or a failure.
uint64_t PcFile::position() {
    uint64_t pos = 0;
    seek(0, 1, pos);
    return pos;
}

// Measures by seeking to the end and then back to where the caller was. A file that is closed or
// cannot seek gives 0, the same as an empty one.
uint64_t PcFile::size() {
    uint64_t here = 0, end = 0;
    if (seek(0, 1, here) || seek(0, 2, end)) return 0;
    seek(static_cast<int64_t>(here), 0, here);
    return end;
}

uint16_t PcStream::write(std::string_view bytes) {
    if (append_) {
        // Sought before each write, because a read or seek in between may have moved the position
        // that both share.
        uint64_t end = 0;
        if (const uint16_t e = file_.seek(0, 2, end)) return e;
    }
    return file_.write_all(bytes);
}

// ---- opening ---------------------------------------------------------------

void file_open_failed(std::string_view name) {
    // A blank between, so that the name reads as one ("error. LPT1").
    std::string text = "File opening error. ";
    text.append(name);
    fatal_error(text);
}

int pc_file_exists(std::string_view name) {
    const uint8_t attrs = dos::long_names()
        ? uint8_t{dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM |
                  dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE}
        : uint8_t{0};
    dos::FindData fd;
    int search = -1;
    const bool found = dos::find_first(name, attrs, fd, search) == dos::OK;
    // Only the first match matters, so the search is given back at once.
    if (search >= 0) dos::find_close(search);
    return found ? 1 : 0;
}

PcFile open_pc_read(std::string_view name) {
    uint16_t h = 0;
    if (dos::open(name, dos::Access::Read, h) != dos::OK) file_open_failed(name);
    return PcFile(h);
}

PcFile open_pc_readwrite(std::string_view name) {
    uint16_t h = 0;
    if (dos::open(name, dos::Access::ReadWrite, h) != dos::OK) file_open_failed(name);
    return PcFile(h);
}

PcFile create_pc_file(std::string_view name) {
    uint16_t h = 0;
    if (dos::create(name, h) != dos::OK) file_open_failed(name);
    return PcFile(h);
}

uint16_t create_new_pc_file(std::string_view name, PcFile& file) {
    uint16_t h = 0;
    const uint16_t e = dos::create_new(name, h);
    // Assigned only on success: `file` keeps what it held when the creation fails, and otherwise
    // its earlier handle is closed by the move.
    if (e == dos::OK) file = PcFile(h);
    return e;
}

dos::EntryKind pc_entry_kind(std::string_view name) {
    dos::EntryKind kind = dos::EntryKind::None;
    if (dos::entry_kind(name, kind) != dos::OK) return dos::EntryKind::None;
    return kind;
}

bool is_port_name(std::string_view name) {
    // Exactly four characters in either letter case: "lpt1" and "COM4" pass, "LPT4" and "LPT1:" do
    // not.
    if (name.size() != 4) return false;
    std::string up(name);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string_view kind = std::string_view(up).substr(0, 3);
    const char n = up[3];
    return (kind == "LPT" && n >= '1' && n <= '3') || (kind == "COM" && n >= '1' && n <= '4');
}

PcFile open_pc_port(std::string_view name) {
    uint16_t h = 0;
    if (!is_port_name(name) || dos::open_port(name, h) != dos::OK) file_open_failed(name);
    return PcFile(h);
}

namespace {

// Opens an existing file for reading and writing, or creates it when absent,
// without ever emptying one that is there.
uint16_t open_or_create(std::string_view name, uint16_t& h) {
    // The file may appear between the failed open and the exclusive create, so E_FILE_EXISTS leads
    // back to opening it. Three rounds bound the loop for a name that keeps giving both answers.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint16_t e = dos::open(name, dos::Access::ReadWrite, h);
        if (e != dos::E_FILE_NOT_FOUND) return e;
        e = dos::create_new(name, h);
        if (e != dos::E_FILE_EXISTS) return e;   // someone else created it meanwhile
    }
    return dos::E_ACCESS_DENIED;
}

} // namespace

PcStream open_pc_stream(std::string_view name, std::string_view mode) {
    bool plus = false, ok = !mode.empty();
    // Starts at 1 because the first letter is judged by the switch below. The plus matters only
    // for 'r', as 'w' and 'a' take the same path with or without it. A mode such as "rt" leaves
    // E_INVALID_FUNCTION in e and ends as a failed opening.
    for (size_t i = 1; ok && i < mode.size(); ++i) {
        if (mode[i] == '+') plus = true;
        else if (mode[i] != 'b') ok = false;
    }
    uint16_t h = 0, e = dos::E_INVALID_FUNCTION;
    bool append = false;
    if (ok) {
        switch (mode.front()) {
        case 'r': e = dos::open(name, plus ? dos::Access::ReadWrite : dos::Access::Read, h); break;
        case 'w': e = dos::create(name, h); break;
        case 'a': e = open_or_create(name, h); append = true; break;
        default: break;
        }
    }
    if (e != dos::OK) file_open_failed(name);
    return PcStream(PcFile(h), append);
}

// ---- length and space ------------------------------------------------------

uint16_t set_file_length(uint16_t handle, uint64_t length) {
    uint64_t before = 0, pos = 0;
    uint32_t done = 0;
    if (const uint16_t e = dos::seek(handle, 0, 1, before)) return e;
    if (const uint16_t e = dos::seek(handle, static_cast<int64_t>(length), 0, pos)) return e;
    // In DOS a write of zero bytes cuts or extends the file at the current position, hence the
    // seek before it.
    const uint16_t e = dos::write(handle, "", 0, done);
    // From position 100, a new length of 500 returns to 100, and a length of 40 returns to 0.
    const uint64_t back = before <= length ? before : 0;
    const uint16_t e2 = dos::seek(handle, static_cast<int64_t>(back), 0, pos);
    // The position is restored even when the write failed, and the write's error is the one
    // reported first.
    return e ? e : e2;
}

uint16_t set_file_length(PcFile& f, uint64_t length) {
    if (!f.is_open()) return dos::E_INVALID_HANDLE;
    return set_file_length(f.handle(), length);
}

void set_free_bytes_for_tests(std::function<uint64_t(uint8_t)> f) { free_bytes_hook = std::move(f); }

namespace {

// Free bytes and the cluster size (512 when not known).
uint64_t free_bytes(uint8_t drive, uint64_t& cluster) {
    // Set before any return, so the hook and a failed query still leave a usable size.
    cluster = 512;
    if (free_bytes_hook) return free_bytes_hook(drive);
    dos::DiskFree df;
    if (dos::disk_free(drive, df) != dos::OK) return 0;
    // Zero figures are passed over, because FreeSpace::took divides by the cluster size.
    if (df.sectors_per_cluster && df.bytes_per_sector)
        cluster = uint64_t{df.sectors_per_cluster} * df.bytes_per_sector;
    return df.free_bytes;
}

} // namespace

uint64_t free_bytes(uint8_t drive) {
    uint64_t cluster = 0;
    return free_bytes(drive, cluster);
}

// Strictly more: a file of exactly the free size is refused.
bool has_room(uint8_t drive, uint64_t size) { return free_bytes(drive) > size; }

bool FreeSpace::room_for(uint64_t size) {
    // One call refreshes the estimate and the cluster size together. A yes may rest on the
    // estimate, but a no comes from a fresh figure.
    if (!known_ || *known_ <= size) known_ = free_bytes(drive_, cluster_);
    return *known_ > size;
}

void FreeSpace::took(uint64_t size) {
    if (!known_) return;
    // With clusters of 4096, a file of 10000 bytes takes 12288, and so does one of 8192, since an
    // exact multiple still gains a cluster. The subtraction below stops at 0 because the values
    // are unsigned.
    const uint64_t spent = (size / cluster_ + 1) * cluster_;
    *known_ = *known_ > spent ? *known_ - spent : 0;
}

// ---- paths and directories -------------------------------------------------

uint16_t full_path(std::string& result, std::string_view name) { return dos::full_path(name, result); }
uint16_t enter_pc_dir(std::string_view name) { return dos::chdir(name); }
uint16_t make_pc_dir(std::string_view name) { return dos::mkdir(name); }
uint16_t current_pc_dir(uint8_t drive, std::string& buffer) { return dos::get_cwd(drive, buffer); }
uint16_t delete_pc_file(std::string_view name) { return dos::unlink(name); }
uint16_t rename_pc_file(std::string_view from, std::string_view to) { return dos::rename(from, to); }

uint16_t find_first(std::string_view pattern, uint8_t attrs, dos::FindData& out, PcSearch& s, bool details) {
    // Ends any search still held in `s`, so one PcSearch can serve several walks. It must
    // therefore start with a valid id or -1.
    find_close(s);
    const uint16_t e = details ? dos::find_first(pattern, attrs, out, s.id)
                               : dos::find_first_kinds(pattern, attrs, out, s.id);
    if (e != dos::OK) find_close(s);
    return e;
}

uint16_t find_next(PcSearch& s, dos::FindData& out) {
    // Covers a search that never started or whose find_first failed.
    if (s.id < 0) return dos::E_NO_MORE_FILES;
    return dos::find_next(s.id, out);
}

void find_close(PcSearch& s) {
    if (s.id >= 0) dos::find_close(s.id);
    // Marks the search as ended, so closing twice is harmless. PcSearch has no destructor, so a
    // walk has to end here.
    s.id = -1;
}
