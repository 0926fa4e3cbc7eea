#include "transfer/copy_to_volume.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "disk/sector.h"
#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/file_create.h"
#include "engine/macdate.h"
#include "engine/volume.h"
#include "transfer/binhex.h"
#include "transfer/chartables.h"
#include "transfer/macbinary.h"
#include "transfer/names.h"
#include "transfer/pcutil/alloc.h"
#include "transfer/signatures.h"
#include "ui/front_end.h"

namespace {

using namespace copy_flags;

// What became of one entry; only a stop or a failure ends the walk.
enum class Outcome : std::uint8_t { DONE, SKIPPED, FAILED, STOPPED };

int result_of(Outcome o) {
    switch (o) {
    case Outcome::DONE: return 0;
    case Outcome::STOPPED: return 1;
    default: return -1;
    }
}

CopyInFrontEnd default_front_end;
CopyInFrontEnd* installed = nullptr;

// The block copier's buffer (a track in BIOS mode, else its largest
// request), shared by the files of a run.
pc::FarPtr run_buffer{};
std::uint32_t run_buffer_sectors = 0;
struct RunBuffer {
    DosBlock block;
    bool owner = false;
    RunBuffer() {
        if (!run_buffer.is_null()) return;
        run_buffer_sectors = hfs::transfer_buffer_sectors();
        block = DosBlock(run_buffer_sectors, 512);
        run_buffer = block.far();
        owner = true;
    }
    ~RunBuffer() {
        if (owner) {
            run_buffer = {};
            run_buffer_sectors = 0;
        }
    }
    RunBuffer(const RunBuffer&) = delete;
    RunBuffer& operator=(const RunBuffer&) = delete;
};

constexpr std::uint8_t ALL_ENTRIES = pc::dos::ATTR_READ_ONLY | pc::dos::ATTR_HIDDEN | pc::dos::ATTR_SYSTEM |
                                     pc::dos::ATTR_DIRECTORY | pc::dos::ATTR_ARCHIVE;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:\DOCS\" of "C:\DOCS\*.TXT", "D:" of "D:*.*", "" of "*.*".
std::string_view directory_part(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1]) && !(i == 2 && path[1] == ':')) --i;
    return path.substr(0, i);
}
std::string_view leaf_part(std::string_view path) { return path.substr(directory_part(path).size()); }

std::string join(std::string_view dir, std::string_view name) {
    std::string p(dir);
    if (!p.empty() && !is_separator(p.back()) && p.back() != ':') p.push_back('\\');
    p.append(name);
    return p;
}

// A PC name on the copy line: at most 25 characters.
std::string shown_pc_name(std::string_view pc_name) {
    if (pc_name.size() <= 25) return std::string(pc_name);
    return std::string(pc_name.substr(0, 23)) + "...";
}

// The files a walk added to the current folder, whose valence grows by them
// in one step rather than with a catalog search for each file: before
// anything else changes the valence (a deletion, a new folder), before the
// walk leaves the folder, and at its end.
class ValenceTally {
public:
    ValenceTally() = default;
    ~ValenceTally() { settle(); }
    ValenceTally(const ValenceTally&) = delete;
    ValenceTally& operator=(const ValenceTally&) = delete;
    void add(std::uint32_t folder) {
        if (folder != folder_) settle();
        folder_ = folder;
        ++pending_;
    }
    void settle() {
        if (pending_ != 0) hfs::adjust_folder_valence(folder_, pending_);
        pending_ = 0;
    }

private:
    std::uint32_t folder_ = 0;
    int pending_ = 0;
};

// The fork bytes of a PC file from where it stands: exactly `length` bytes,
// then zeros to the end of the last block.
class PcForkSource : public hfs::FileSource {
public:
    PcForkSource(PcFile& file, std::uint64_t length) : file_(file), left_(length) {}
    bool read(std::span<std::uint8_t> out) override {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, out.size()));
        std::size_t got = 0;
        while (got < want) {
            std::uint32_t n = 0;
            if (file_.read(out.data() + got, static_cast<std::uint32_t>(want - got), n) != 0 || n == 0) {
                failed_ = true;
                return false;
            }
            got += n;
        }
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(want), out.end(), std::uint8_t{0});
        left_ -= want;
        return true;
    }
    bool failed() const { return failed_; }

private:
    PcFile& file_;
    std::uint64_t left_;
    bool failed_ = false;
};

enum class WriteStatus : std::uint8_t { OK, PC_READ, VOLUME_WRITE, BINHEX_DAMAGED };

// What the walk already knows of an open PC file: its length, its date and
// time, and where it stands (no DOS calls needed for them).
struct PcFacts {
    std::uint64_t size = 0;
    std::uint16_t date = 0, time = 0;
    std::optional<std::uint64_t> position;
};

PcFacts facts_of(PcFile& file) {
    PcFacts f;
    f.size = file.size();
    pc::dos::get_ftime(file.handle(), f.date, f.time);
    return f;
}

// A file just opened: what DOS noted at the open, and it stands at 0.
PcFacts facts_of_opened(PcFile& file) {
    pc::dos::OpenedFile o;
    if (pc::dos::opened_file(file.handle(), o) != pc::dos::OK) return facts_of(file);
    PcFacts f;
    f.size = o.size;
    f.date = o.date;
    f.time = o.time;
    f.position = 0;
    return f;
}

// The blocks of `runs` filled from `source`.
template <class Source>
WriteStatus fill_runs(Source& source, const hfs::ForkRuns& runs) {
    for (const hfs::ExtentDescriptor& d : runs) {
        const std::uint16_t st = hfs::write_blocks_from_file(source, d.start, d.count, run_buffer, run_buffer_sectors);
        if (st == hfs::COPY_SIDE_FAILED || source.failed()) return WriteStatus::PC_READ;
        if (st != 0) return WriteStatus::VOLUME_WRITE;
    }
    return WriteStatus::OK;
}

// `position`: where the file stands, when known; it follows the reads.
WriteStatus write_fork(PcFile& file, std::uint64_t offset, std::uint32_t length, const hfs::ForkRuns& runs,
                       std::optional<std::uint64_t>& position) {
    if (runs.empty()) return WriteStatus::OK;
    if (position != offset) {
        std::uint64_t pos = 0;
        if (file.seek(static_cast<std::int64_t>(offset), 0, pos) != 0) return WriteStatus::PC_READ;
    }
    position = offset + length;
    PcForkSource source(file, length);
    return fill_runs(source, runs);
}

// Both forks of a BinHex file, decoded again from its start: the check came
// before, but the file may have changed since, so each CRC is compared again.
WriteStatus write_binhex_forks(PcFile& file, const hfs::NewFile& nf) {
    BinHexReader reader = binhex_reader_for(file);
    BinHexHeader header;
    BinHexStatus bs = reader.start();
    if (bs == BinHexStatus::OK) bs = read_binhex_header(reader, header);
    if (bs == BinHexStatus::OK &&
        (header.data_length != nf.data_length || header.resource_length != nf.resource_length))
        bs = BinHexStatus::DAMAGED;
    for (const auto& [length, runs] : {std::pair{nf.data_length, &nf.data}, std::pair{nf.resource_length, &nf.resource}}) {
        if (bs != BinHexStatus::OK) break;
        BinHexForkSource source(reader, length);
        const WriteStatus ws = fill_runs(source, *runs);
        if (ws == WriteStatus::VOLUME_WRITE) return ws;
        bs = source.finish();
    }
    switch (bs) {
    case BinHexStatus::OK: return WriteStatus::OK;
    case BinHexStatus::READ_ERROR: return WriteStatus::PC_READ;
    default: return WriteStatus::BINHEX_DAMAGED;
    }
}

// Dates for a file made from a PC file's bytes.
void dates_from_pc(const PcFacts& pc, hfs::NewFile& nf) {
    // To the minute: the FAT seconds are dropped.
    nf.create_date = hfs::mac_date_from_fat(pc.date, static_cast<std::uint16_t>(pc.time & ~0x1Fu));
    nf.modify_date = nf.create_date == hfs::MAC_DATE_MAX ? nf.create_date : nf.create_date + 1;
}

// The blocks the entry `name` of the current folder gives back when it is
// deleted (a folder's are not counted).
hfs::ForkRuns runs_of_entry(std::string_view name) {
    hfs::ForkRuns runs;
    const std::uint8_t* node = hfs::find_catalog_key(hfs::current_folder().cnid, name);
    if (node && hfs::record_type(hfs::record_at(hfs::catalog_cursor().node)) == hfs::RECORD_FILE &&
        hfs::file_runs(runs) != hfs::EngineStatus::OK)
        runs.clear();
    return runs;
}

std::string log_mac_name(std::string_view name) { return display_mac_name(name); }

// The volume is full: the run stops at this entry, named.
Outcome no_space_for(std::string_view pc_name) {
    copy_in_front_end().refuse(NO_SPACE_TEXT, std::string(NOT_COPIED_TEXT) + " " + std::string(pc_name));
    return Outcome::FAILED;
}

// The new file `mac_name`; in MacBinary and BinHex mode from the header
// already read.
// `tally`: where the walk counts the new file (none: the valence grows at once).
Outcome write_file(PcFile& file, std::string_view pc_name, std::string_view mac_name, std::string_view signature,
                   ForkKind kind, const MacBinaryHeader* header, bool replace, PcFacts pc,
                   const BinHexHeader* binhex = nullptr, ValenceTally* tally = nullptr) {
    if (kind == FORK_KIND_MACBINARY && !header) return Outcome::SKIPPED;
    if (kind == FORK_KIND_BINHEX && !binhex) return Outcome::SKIPPED;
    hfs::NewFile nf;
    nf.parent = hfs::current_folder().cnid;
    nf.grow_valence = tally == nullptr;
    nf.name = std::string(mac_name.substr(0, hfs::MAX_NAME_LENGTH));
    std::uint64_t data_at = 0, resource_at = 0;
    if (kind == FORK_KIND_MACBINARY) {
        nf.signature = header->signature();
        nf.create_date = header->create_date;
        nf.modify_date = header->modify_date;
        nf.data_length = header->data_length;
        nf.resource_length = header->resource_length;
        data_at = MACBINARY_HEADER_SIZE;
        resource_at = resource_fork_offset(header->data_length);
    } else if (kind == FORK_KIND_BINHEX) {
        nf.signature = binhex->signature();
        nf.finder_flags = binhex->finder_flags;
        nf.data_length = binhex->data_length;
        nf.resource_length = binhex->resource_length;
        dates_from_pc(pc, nf);
    } else {
        const std::uint64_t size = pc.size;
        if (size > LARGEST_PC_FILE) {
            copy_in_front_end().refuse(TOO_LARGE_TEXT, pc_name);
            return Outcome::SKIPPED;
        }
        nf.signature = signature.empty() ? signature_for_extension(pc_name) : padded_signature(signature);
        dates_from_pc(pc, nf);
        (kind == FORK_KIND_RESOURCE ? nf.resource_length : nf.data_length) = static_cast<std::uint32_t>(size);
    }

    // The catalog's room first: a catalog that had to grow after the forks
    // took the last blocks could not take the record.
    switch (hfs::reserve_catalog_room(nf.parent, nf.name, hfs::file_record::SIZE)) {
    case hfs::EngineStatus::OK: break;
    case hfs::EngineStatus::NO_SPACE: return no_space_for(pc_name);
    default: return Outcome::FAILED;   // damage, shown
    }
    // The space, counting what the entry being replaced gives back.
    const std::uint64_t data_blocks = hfs::blocks_for_bytes(nf.data_length);
    const std::uint64_t resource_blocks = hfs::blocks_for_bytes(nf.resource_length);
    const std::uint64_t needed = data_blocks + resource_blocks;
    const std::uint32_t free = hfs::free_block_count();
    const hfs::ForkRuns old_runs = replace ? runs_of_entry(nf.name) : hfs::ForkRuns{};
    if (needed > std::uint64_t{free} + hfs::run_blocks(old_runs)) return no_space_for(pc_name);

    bool deleted = false;
    if (needed <= free) {
        if (hfs::allocate_fork(static_cast<std::uint32_t>(data_blocks), nf.data) != hfs::EngineStatus::OK)
            return no_space_for(pc_name);
        if (hfs::allocate_fork(static_cast<std::uint32_t>(resource_blocks), nf.resource) != hfs::EngineStatus::OK) {
            hfs::release_fork(nf.data);
            return no_space_for(pc_name);
        }
    } else {
        // Only with the old file's blocks: find the new places first, so that
        // a refusal leaves the old file as it was.
        std::vector<hfs::ForkRuns> planned;
        if (hfs::plan_forks(old_runs, {static_cast<std::uint32_t>(data_blocks), static_cast<std::uint32_t>(resource_blocks)},
                            planned) != hfs::EngineStatus::OK)
            return Outcome::FAILED;
        if (tally) tally->settle();
        if (hfs::delete_entry_exact(nf.name) != 1) return Outcome::SKIPPED;
        deleted = true;
        if (hfs::claim_fork(planned[0]) != hfs::EngineStatus::OK) return Outcome::FAILED;
        nf.data = planned[0];
        if (hfs::claim_fork(planned[1]) != hfs::EngineStatus::OK) {
            hfs::release_fork(nf.data);
            return Outcome::FAILED;
        }
        nf.resource = planned[1];
    }
    auto give_back = [&] {
        hfs::release_fork(nf.data);
        hfs::release_fork(nf.resource);
    };

    copy_in_front_end().copying(shown_pc_name(pc_name), log_mac_name(nf.name));
    WriteStatus ws = WriteStatus::OK;
    if (kind == FORK_KIND_BINHEX) {
        ws = write_binhex_forks(file, nf);
    } else {
        ws = write_fork(file, data_at, nf.data_length, nf.data, pc.position);
        if (ws == WriteStatus::OK) ws = write_fork(file, resource_at, nf.resource_length, nf.resource, pc.position);
    }
    if (ws != WriteStatus::OK) {
        give_back();
        if (ws == WriteStatus::BINHEX_DAMAGED) {
            copy_in_front_end().refuse(BINHEX_DAMAGED_TEXT, pc_name);
            return Outcome::SKIPPED;
        }
        if (ws == WriteStatus::PC_READ) {
            show_message(PC_READ_ERROR_TEXT, pc_name);
            return Outcome::SKIPPED;
        }
        show_message(VOLUME_WRITE_ERROR_TEXT);
        return Outcome::FAILED;
    }

    if (replace && !deleted && hfs::find_entry(nf.name) != 0) {
        if (tally) tally->settle();
        if (hfs::delete_entry_exact(nf.name) != 1) {
            give_back();   // kept, as the user asked (a folder not emptied)
            return Outcome::SKIPPED;
        }
    }
    std::uint32_t cnid = 0;
    const hfs::EngineStatus st = hfs::insert_new_file(nf, cnid);
    if (st != hfs::EngineStatus::OK) {
        give_back();
        if (st == hfs::EngineStatus::EXISTS) copy_in_front_end().refuse(hfs::NAME_TAKEN_TEXT, "");
        if (st == hfs::EngineStatus::NO_SPACE) return no_space_for(pc_name);   // the extents tree is full
        return Outcome::FAILED;
    }
    if (tally) tally->add(nf.parent);
    log_line(std::string(pc_name) + "\t" + log_mac_name(nf.name) + "\r");
    return Outcome::DONE;
}

// The whole BinHex file checked (every CRC) before anything is written;
// refused with its message otherwise.
bool read_binhex_file(PcFile& file, std::string_view pc_name, BinHexHeader& header) {
    BinHexReader reader = binhex_reader_for(file);
    switch (check_binhex(reader, header)) {
    case BinHexStatus::OK: return true;
    case BinHexStatus::NOT_BINHEX: copy_in_front_end().refuse(NOT_BINHEX_TEXT, pc_name); break;
    case BinHexStatus::DAMAGED: copy_in_front_end().refuse(BINHEX_DAMAGED_TEXT, pc_name); break;
    case BinHexStatus::READ_ERROR: copy_in_front_end().refuse(PC_READ_ERROR_TEXT, pc_name); break;
    }
    return false;
}

// "Letter.hqx" without its extension, for a BinHex file without a name.
std::string_view without_hqx(std::string_view pc_leaf) {
    if (pc_leaf.size() > 4) {
        const std::string_view ext = pc_leaf.substr(pc_leaf.size() - 4);
        if (ext[0] == '.' && (ext[1] | 0x20) == 'h' && (ext[2] | 0x20) == 'q' && (ext[3] | 0x20) == 'x')
            pc_leaf.remove_suffix(4);
    }
    return pc_leaf;
}

Outcome copy_file(std::string_view pc_name, std::string_view signature, std::uint16_t& flags,
                  ValenceTally* tally = nullptr) {
    const ForkKind kind = (flags & COPY_MACBINARY) ? FORK_KIND_MACBINARY
                          : (flags & COPY_BINHEX)   ? FORK_KIND_BINHEX
                          : (flags & COPY_RESOURCE) ? FORK_KIND_RESOURCE
                                                    : FORK_KIND_DATA;
    // A file that cannot be opened (gone since the search, no access) is
    // that file's failure: ending the program here would lose the copies
    // made so far, which reach the volume only with the caller's flush.
    std::uint16_t handle = 0;
    if (pc::dos::open(pc_name, pc::dos::Access::Read, handle) != pc::dos::OK) {
        copy_in_front_end().refuse(FILE_OPENING_TEXT, pc_name);
        return Outcome::SKIPPED;
    }
    PcFile file(handle);
    PcFacts facts = facts_of_opened(file);
    MacBinaryHeader header;
    BinHexHeader binhex;
    std::string name;
    if (kind == FORK_KIND_MACBINARY) {
        if (read_macbinary_header(file, pc_name, header) != 0) return Outcome::SKIPPED;
        name = header.name;
        if (facts.position) facts.position = MACBINARY_HEADER_SIZE;
    } else if (kind == FORK_KIND_BINHEX) {
        if (!read_binhex_file(file, pc_name, binhex)) return Outcome::SKIPPED;
        name = binhex.mac_name();
        if (name.empty()) name = mac_name_for_pc_file(without_hqx(leaf_part(pc_name)));
    } else {
        if (facts.size > LARGEST_PC_FILE) {   // before anyone is asked about its name
            copy_in_front_end().refuse(TOO_LARGE_TEXT, pc_name);
            return Outcome::SKIPPED;
        }
        name = mac_name_for_pc_file(leaf_part(pc_name));
    }
    bool replace = false;
    if (hfs::find_entry(name) != 0) {
        if (flags & REPLACE_ALL) {
            replace = true;
        } else {
            const Resolution r = resolve_existing(name, flags);
            if (r.answer == ExistingAnswer::CANCEL) return Outcome::STOPPED;
            replace = r.answer != ExistingAnswer::DUPLICATE;
            if (!replace && r.name.empty()) {
                copy_in_front_end().refuse(NAMES_EXHAUSTED_TEXT, pc_name);
                return Outcome::SKIPPED;
            }
            if (!replace) name = r.name;
        }
    }
    return write_file(file, pc_name, name, signature, kind, kind == FORK_KIND_MACBINARY ? &header : nullptr,
                      replace, facts, kind == FORK_KIND_BINHEX ? &binhex : nullptr, tally);
}

// The folder for a PC directory: the file rule, and "New Folder" when
// nothing of the name is left.
std::string mac_folder_name(std::string_view pc_name) { return mac_name_for_pc_file(pc_name, "New Folder"); }

Outcome copy_dir(std::string_view pc_dir, std::string_view signature, std::uint16_t& flags);

// The entries that `pattern` matches, in the PC's order. `top`: the entries
// the caller named (NO_SUBFOLDERS applies, and no match is a failure).
Outcome walk(std::string_view pattern, std::string_view signature, std::uint16_t& flags, bool top) {
    const std::string_view dir = directory_part(pattern);
    pc::dos::FindData fd;
    PcSearch search;
    // Without each entry's stat: the copy takes a file's length and date
    // from its open.
    if (find_first(pattern, ALL_ENTRIES, fd, search, false) != 0) {
        if (!top) return Outcome::DONE;
        show_message(std::string(NO_MATCH_TEXT) + " " + std::string(pattern) + ".");
        return Outcome::SKIPPED;
    }
    struct Closer {
        PcSearch& s;
        ~Closer() { find_close(s); }
    } closer{search};
    ValenceTally tally;
    Outcome result = Outcome::DONE;
    do {
        if (front_end().cancel_requested()) return Outcome::STOPPED;
        if (fd.name == "." || fd.name == "..") continue;
        if ((fd.attr & ~pc::dos::ATTR_ARCHIVE) == pc::dos::ATTR_LABEL) continue;
        // The long name keeps every character for the Mac name.
        const std::string path = join(dir, fd.long_name);
        Outcome o;
        if (fd.attr & pc::dos::ATTR_DIRECTORY) {
            if (fd.long_name.front() == '.' || (top && (flags & NO_SUBFOLDERS))) continue;
            if (fd.link) {
                show_message(LINK_SKIPPED_TEXT, path);
                continue;
            }
            tally.settle();
            o = copy_dir(path, signature, flags);
        } else {
            ++files_copied;
            o = copy_file(path, signature, flags, &tally);
        }
        if (o == Outcome::STOPPED || o == Outcome::FAILED) return o;
        if (o == Outcome::SKIPPED) result = o;
    } while (find_next(search, fd) == 0);
    return result;
}

Outcome copy_dir(std::string_view pc_dir, std::string_view signature, std::uint16_t& flags) {
    const std::string_view leaf = leaf_part(pc_dir);
    const std::string name = mac_folder_name(leaf);
    const std::uint32_t home = hfs::current_folder().cnid;
    switch (hfs::find_entry(name)) {
    case hfs::RECORD_FILE:
        copy_in_front_end().refuse(FOLDER_BLOCKED_TEXT, pc_dir);
        return Outcome::SKIPPED;
    case hfs::RECORD_FOLDER:
        // Copied into the folder that is there, after MD's message.
        hfs::catalog_front_end().refuse(FOLDER_EXISTS_TEXT);
        break;
    default:
        if (const hfs::EngineStatus st = hfs::create_folder(name); st != hfs::EngineStatus::OK) {
            if (st == hfs::EngineStatus::NO_SPACE) return no_space_for(pc_dir);
            copy_in_front_end().refuse(FOLDER_FAILED_TEXT, pc_dir);
            return Outcome::SKIPPED;
        }
        log_line("*md " + hfs::catalog_front_end().log_name(name) + "\r");
        break;
    }
    if (!hfs::cd_child_exact(name)) {
        copy_in_front_end().refuse(FOLDER_FAILED_TEXT, pc_dir);
        return Outcome::SKIPPED;
    }
    const Outcome o = walk(join(pc_dir, "*.*"), signature, flags, false);
    if (!hfs::cd_parent() || hfs::current_folder().cnid != home) hfs::enter_folder_cnid(home);
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// Front end
// ---------------------------------------------------------------------------

ExistingAnswer CopyInFrontEnd::ask_existing(std::string_view) {
    show_message(FILE_EXISTS_PROMPT);
    for (;;) {
        int k = wait_key();
        if (k == '\n') continue;   // the rest of a typed line in line mode
        if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
        if (k == 'R') return ExistingAnswer::REPLACE;
        if (k == 'U') return ExistingAnswer::REPLACE_ALL;
        return ExistingAnswer::DUPLICATE;
    }
}

void CopyInFrontEnd::copying(std::string_view pc_shown, std::string_view mac_shown) {
    if (front_end().full_screen()) {
        front_end().show_message("Copy of \"" + std::string(pc_shown) + "\" to \"" + std::string(mac_shown) + "\"",
                                 "Please wait");
        return;
    }
    pc::dos::console_write(std::string(mac_shown) + "\n");
}

void CopyInFrontEnd::refuse(std::string_view text, std::string_view second) {
    std::string t(text);
    if (!second.empty()) t.append(" ").append(second);
    show_message(t, HIT_A_KEY);
    wait_key();
}

void set_copy_in_front_end(CopyInFrontEnd* fe) { installed = fe; }
CopyInFrontEnd& copy_in_front_end() { return installed ? *installed : default_front_end; }

// ---------------------------------------------------------------------------
// The copies
// ---------------------------------------------------------------------------

int copy_to_volume(std::string_view pc_pattern, std::string_view signature, std::uint16_t& mode_flags) {
    RunBuffer buffer;
    std::string pattern(pc_pattern);
    // "SUB\" names the directory SUB.
    while (pattern.size() > 1 && is_separator(pattern.back()) && pattern[pattern.size() - 2] != ':')
        pattern.pop_back();
    return result_of(walk(pattern, signature, mode_flags, true));
}

int copy_names_to_volume(std::span<const std::string> pc_names, std::string_view signature,
                         std::uint16_t& mode_flags) {
    RunBuffer buffer;
    int result = 0;
    for (const std::string& name : pc_names) {
        result = copy_to_volume(name, signature, mode_flags);
        if (result != 0) break;
    }
    return result;
}

int copy_dir_to_volume(std::string_view pc_dir, std::string_view signature, std::uint16_t& mode_flags) {
    RunBuffer buffer;
    return result_of(copy_dir(pc_dir, signature, mode_flags));
}

int copy_file_to_volume(std::string_view pc_name, std::string_view signature, std::uint16_t& mode_flags) {
    RunBuffer buffer;
    return result_of(copy_file(pc_name, signature, mode_flags));
}

std::string duplicate_name(std::string_view mac_name, unsigned count) {
    for (unsigned i = 0; i < 1000; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, " (%03u)", (count + i) % 1000);
        const std::size_t room = hfs::MAX_NAME_LENGTH - std::strlen(suffix);
        std::string name(mac_name.substr(0, std::min(mac_name.size(), room)));
        name += suffix;
        if (hfs::find_entry(name) == 0) return name;
    }
    return {};
}

Resolution resolve_existing(std::string_view mac_name, std::uint16_t& mode_flags) {
    Resolution r;
    r.answer = copy_in_front_end().ask_existing(mac_name);
    switch (r.answer) {
    case ExistingAnswer::REPLACE_ALL:
        mode_flags |= REPLACE_ALL;
        [[fallthrough]];
    case ExistingAnswer::REPLACE:
        r.name = std::string(mac_name);
        break;
    case ExistingAnswer::DUPLICATE:
        r.name = duplicate_name(mac_name, files_copied % 1000u);
        break;
    case ExistingAnswer::CANCEL:
        break;
    }
    return r;
}

int write_mac_file(PcFile& pc_file, std::string_view pc_name, std::string_view mac_name,
                   std::string_view signature, ForkKind fork_kind, const MacBinaryHeader* header, bool replace) {
    RunBuffer buffer;
    MacBinaryHeader own;
    std::string name(mac_name);
    if (fork_kind == FORK_KIND_MACBINARY && !header) {
        std::uint64_t pos = 0;
        pc_file.seek(0, 0, pos);
        if (read_macbinary_header(pc_file, pc_name, own) != 0) return -1;
        header = &own;
        name = own.name;
    }
    BinHexHeader binhex;
    if (fork_kind == FORK_KIND_BINHEX) {
        if (!read_binhex_file(pc_file, pc_name, binhex)) return -1;
        if (const std::string stored = binhex.mac_name(); !stored.empty()) name = stored;
    }
    return result_of(write_file(pc_file, pc_name, name, signature, fork_kind, header, replace, facts_of(pc_file),
                                &binhex));
}
