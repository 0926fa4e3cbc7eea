// Copies from the mounted volume to the PC: files and folders of the current
// folder into the current PC directory (or a file to a port), and the batch
// copy of every matching file of the volume into one PC directory.
//
// The engine must be logged in with the catalog working copy open. The
// volume is only read. Names are Mac OS Roman bytes; callers convert what the
// user typed (trim_trailing_spaces, then pc_to_mac) before they call.
//
// How a caller selects entries:
// - copy_to_pc (pattern): the entries of the current folder that the pattern
//   matches (match_name: '*' any run, letter case and trailing spaces
//   ignored); without '*' only the first match. The COPY command with a
//   typed pattern, /C with /S, /E.
// - copy_entry_to_pc (name): the one entry of exactly that name (the key
//   order's comparison, '*' an ordinary character): marked panel items,
//   whose names may hold '*'.
// - copy_volume_to_pc (pattern): every file of the volume that matches, into
//   one directory: /C without /S.
// An empty pattern stands for "*".
//
// Where the copies go and how they are named is the program-wide
// naming_mode (names.h): NAMING_LONG and NAMING_SHORT build the PC name with
// pc_name_for_file and make it with create_free_pc_file (an existing entry
// is never replaced: the name gets the next free suffix), NAMING_ASK asks
// the front end for each name (one that exists is refused), and
// naming_for_port (k) sends every copy to port k (LPT1-3, COM1-4) with no
// date and no free-space test.
//
// Between entries the copy asks front_end().cancel_requested(): true (ESC or
// Ctrl+C, a waiting key read by the full-screen front end) stops the command
// after the file being written.
//
// A file that could not be written whole (PC disk full, a PC write error, a
// volume read error) leaves no partial PC file behind; the failure is shown,
// counted in copy_out_counts, and the command goes on with the next entry.
//
// Damaged volumes: folders are walked by their numbers (the CNID as parent
// of the entries), with the set of folders one command has entered. A
// folder inside itself or under the number of a folder already copied is
// not entered again; a folder whose thread is wrong is still copied; after
// a whole folder its record's valence is compared with the entries met. The
// whole-volume copy compares the records of the leaf chain with the count
// of the catalog header. What is missed is named in a message and counted
// in copy_out_counts.unreadable; everything reached is copied. A file with
// an extent past the end of the volume is not read ("could not be read");
// one whose blocks another file or a tree file has too is copied and named.
//
// PC files and directories are made exclusively: an existing entry of the
// name is never replaced nor written through, a symbolic link never entered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/hfs.h"

// Which form a copy takes, from the CopyMode bits of the option word
// (1 data, 2 resource, 4 MacBinary, 10h BinHex; MacBinary, then BinHex, wins
// when set with another). A BinHex copy is the PC file `<name>.hqx`.
enum class CopyForm : std::uint8_t { DATA, RESOURCE, MACBINARY, BINHEX };

struct CopyOutSettings {
    CopyForm form = CopyForm::DATA;
    bool no_subfolders = false;   // matching folders are passed over (/S)
};
// From the option word (copy_flags of copy_to_volume.h: the CopyMode bits
// and NO_SUBFOLDERS).
CopyOutSettings copy_settings_from_flags(std::uint16_t mode_flags);

// What the two tools show their own way during a copy. The default is line
// mode: the PC name printed on a line of its own, no renaming prompt.
struct CopyOutFrontEnd {
    virtual ~CopyOutFrontEnd() = default;
    // A file is about to be written. Full screen: 'Copy of "%s" to "%s"' on
    // the bottom line over a double rule and "Please wait" on the status
    // line. Line mode: the PC name on its own line.
    virtual void copy_started(std::string_view shown_mac_name, std::string_view pc_name);
    // NAMING_ASK: the new name for a file, asked with "New string :" and the
    // line editor pre-filled with `mac_name` as stored (at most 78
    // characters of legal_short_chars); nullopt (ESC) skips the file.
    virtual std::optional<std::string> ask_pc_name(std::string_view mac_name);

    // Message texts (the Windows tool has its own; "%s" is the name).
    virtual std::string_view no_space_text() const { return "Not enough space on the volume."; }
    virtual std::string_view no_data_fork_text() const { return "%s has no data fork."; }
    virtual std::string_view no_resource_fork_text() const { return "%s has no resources fork."; }
    virtual std::string_view name_exists_text() const { return "exists. Aborting the copy function."; }
    // What a damaged volume kept from the copy ("%s" in turn: the folder's
    // name, then counts).
    virtual std::string_view unreadable_file_text() const { return "\"%s\" could not be read: not copied."; }
    virtual std::string_view entries_missing_text() const {
        return "Folder \"%s\": %s of its %s entries could not be read.";
    }
    virtual std::string_view folder_thread_text() const {
        return "Folder \"%s\" has a wrong thread: its entries were found by its number.";
    }
    virtual std::string_view folder_in_itself_text() const { return "Folder \"%s\" is inside itself: not copied."; }
    virtual std::string_view folder_twice_text() const {
        return "Folder \"%s\" has the number of another folder: not copied.";
    }
    virtual std::string_view records_missing_text() const {
        return "%s of the %s catalog records could not be reached: not copied.";
    }
    // A file copied whose blocks another owner has too: its name, the
    // blocks ("block 50"), the other owner ("\"f00\"", "the catalog file").
    virtual std::string_view shared_blocks_text() const { return "\"%s\" shares %s with %s: copied as it stands."; }
};
// Installs a front end (not owned); nullptr restores line mode.
void set_copy_out_front_end(CopyOutFrontEnd* fe);
CopyOutFrontEnd& copy_out_front_end();

// Files written and files that failed since the caller last reset the
// counts; a batch run ends with exit code 1 when `failed` is not 0.
struct CopyOutCounts {
    unsigned written = 0;
    unsigned failed = 0;
    unsigned skipped = 0;   // no such fork, renaming cancelled, name taken
    // Things of a damaged volume the copy could not reach or read (each
    // named in a message): entries a folder counts but the walk did not
    // meet, a folder inside itself or under another's number, a folder
    // thread that is wrong, catalog records off the leaf chain, a file
    // copied whose blocks another owner has too.
    unsigned unreadable = 0;
};
extern CopyOutCounts copy_out_counts;

// 1 when the user stopped the copy, -1 when nothing matched, else 0.
int copy_to_pc(std::string_view pattern, const CopyOutSettings& settings);
int copy_entry_to_pc(std::string_view name, const CopyOutSettings& settings);

// One folder of the current folder (its key and CNID), recursively: the PC
// directory for it is made (or an existing one used, pc_dir_for_folder) and
// entered, its entries copied, and both sides step back out. A PC directory
// that cannot be made or entered skips the folder ("Cannot make or enter
// the directory." with its name; counted as failed). 1 when the user stopped
// the copy, else 0.
int copy_folder_to_pc(const hfs::CatalogKeyView& folder_key, std::uint32_t folder_cnid,
                      const CopyOutSettings& settings);

// One file (its key and its file_record::SIZE record bytes). 0 when done or
// skipped, -1 when it failed (the PC disk too full, a write or read error).
int copy_file_to_pc(const hfs::CatalogKeyView& file_key, std::span<const std::uint8_t> file_record,
                    const CopyOutSettings& settings);

// Every file record of the volume, in catalog order, whose name matches the
// pattern, copied side by side into the current PC directory (folders are
// not made): as MacBinary or BinHex files, or else as their data forks
// (files whose first data extent is empty are passed over). The Finder's own files (an
// invisible "Desktop", "Desktop DB" or "Desktop DF") are passed over.
// 1 when the user stopped the copy, -1 when nothing matched, else 0.
int copy_volume_to_pc(std::string_view pattern, CopyForm form);
inline int copy_volume_to_pc(std::string_view pattern, bool macbinary) {
    return copy_volume_to_pc(pattern, macbinary ? CopyForm::MACBINARY : CopyForm::DATA);
}

// The PC name of a BinHex copy of `mac_name` in NAMING_LONG and
// NAMING_SHORT: the name's PC form with ".hqx" after it (its own extension
// kept with long names, replaced in 8.3 names).
std::string binhex_pc_name(std::string_view mac_name);

// True for the Finder's own desktop files.
bool is_finder_desktop_file(std::string_view mac_name, std::span<const std::uint8_t> file_record);

// "%s" of a message text replaced by the name.
std::string format_name_text(std::string_view text, std::string_view name);
