// Folder-level catalog operations: the current folder and CD, MD, DEL, REN
// and LABEL, with their log lines and the counts they keep (folder valences,
// the MDB's file and folder counts, the catalog header's leaf-record count).
//
// Names are Mac OS Roman bytes: the front ends convert what the user typed
// before they call, and the log lines convert back through the catalog front
// end (CatalogFrontEnd::log_name). Two kinds of name arguments:
// - patterns the user typed (DEL, REN, CD name): match_name, trailing spaces
//   ignored, '*' a wildcard;
// - literal names (the *_exact calls, find_entry, new names): the key order's
//   comparison, trailing blanks significant, '*' an ordinary character.
// Internally a folder is always reached through its CNID and its thread.
//
// Nothing here reaches the medium except set_volume_name, which flushes; the
// front end calls flush_volume after the other commands that changed the
// volume (a non-zero count or a true result below).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/current_folder.h"
#include "engine/hfs.h"
#include "engine/volume.h"

namespace hfs {

inline constexpr std::size_t DISPLAY_NAME_SIZE = 39;
inline constexpr std::string_view ROOT_DISPLAY_NAME = "Root ";
inline constexpr std::string_view DEFAULT_RENAME_NAME = "Untitled";
// Bit 1 of a file record's flags byte: the file has a thread (type 4).
inline constexpr std::uint8_t FILE_FLAG_THREAD = 0x02;

// What the two tools do their own way around the catalog commands. The
// default is the DOS tool's behaviour over the message line (pcutil).
struct CatalogFrontEnd {
    virtual ~CatalogFrontEnd() = default;
    // DEL of a folder that has entries: true deletes it with its contents.
    // DOS: "This directory is not empty." with "Hit a key...", a beep, Y or y.
    virtual bool confirm_folder_delete();
    // REN with '*' in one name only: true goes on. DOS: "Renaming with a
    // wildcard on one side only? [Y/N]" with "Hit a key...", a beep, Y or y.
    virtual bool confirm_one_sided_wildcard();
    // A refused command: the text with "Hit a key...", then a key wait.
    virtual void refuse(std::string_view text);
    // CD changed the current folder: show its display name.
    virtual void folder_changed(const CurrentFolder&) {}
    // LABEL changed the volume name: show it (full screen) again.
    virtual void volume_renamed() {}
    // MD without a name.
    virtual std::string_view default_folder_name() const { return "New Folder"; }
    // A Mac OS Roman name as the log shows it (the PC character set). The
    // name conversions of the front ends replace this identity.
    virtual std::string log_name(std::string_view mac_name) const { return std::string(mac_name); }
};
// Installs a front end (not owned); nullptr restores the default.
void set_catalog_front_end(CatalogFrontEnd* fe);
CatalogFrontEnd& catalog_front_end();

// Messages of the refusals this module adds.
inline constexpr std::string_view NAME_TAKEN_TEXT = "A file or folder with that name already exists.";
inline constexpr std::string_view EMPTY_VOLUME_NAME_TEXT = "The volume name cannot be empty.";
// A folder or a new name that the catalog has no room for (it cannot grow).
inline constexpr std::string_view CATALOG_FULL_TEXT = "Not enough space on the volume.";
inline constexpr std::string_view BAD_VALENCE_TEXT =
    "A folder's entry count is wrong. Nothing was deleted.";

// ---------------------------------------------------------------------------
// The current folder
// ---------------------------------------------------------------------------

CurrentFolder& current_folder();

// Makes the first folder of `parent` whose name matches the pattern the
// current folder. False (the folder unchanged, its display name blank) when
// there is none. The log-in enters the root with (1, "*").
bool enter_folder(std::uint32_t parent, std::string_view pattern);
// Makes folder `cnid` current, found through its thread. False (nothing
// changed) when it has no thread or no folder record.
bool enter_folder_cnid(std::uint32_t cnid);

// The names (as stored) of the folders from below the root down to `cnid`,
// read from their threads; empty for the root. Moves the catalog position.
std::vector<std::string> folder_path(std::uint32_t cnid);

// Adds delta to the current folder's valence (never below 0), and the listing
// follows. adjust_folder_valence does it for any folder.
bool adjust_valence(int delta);
bool adjust_folder_valence(std::uint32_t cnid, int delta);

// CD .., CD \, CD name (a pattern) and CD of a literal name (marked items,
// copies). True when the current folder changed; each logs its line then.
bool cd_parent();
bool cd_root();
bool cd_child(std::string_view name);
bool cd_child_exact(std::string_view name);

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

// One entry of a folder, copied out of the catalog.
struct FolderEntry {
    std::string name;
    std::uint8_t type = 0;      // RECORD_FOLDER or RECORD_FILE
    std::uint32_t cnid = 0;
    std::uint16_t valence = 0;  // folders
    std::uint8_t flags = 0;     // files: the flags byte
};
// The folder's entries in catalog order (its thread is passed over; the walk
// ends at the first record of another parent).
std::vector<FolderEntry> list_folder(std::uint32_t cnid);

// The record type (1 folder, 2 file) of the entry of that literal name in
// the current folder, 0 when there is none.
int find_entry(std::string_view name);

// True when an entry of `parent` other than `self_cnid` holds the name (in
// the key order: a change of letter case is the same key). The reusable
// check of every rename; name_free shows NAME_TAKEN_TEXT when it is taken.
bool name_taken(std::uint32_t parent, std::string_view name, std::uint32_t self_cnid = 0);
bool name_free(std::uint32_t parent, std::string_view name, std::uint32_t self_cnid = 0);

// ---------------------------------------------------------------------------
// MD
// ---------------------------------------------------------------------------

// The MD command: an empty name takes the default, the name takes the
// letter case of mac_letter_case (an all-capital 8.3 name gets small
// letters after the first), it is cut to 31; an existing
// entry of that name refuses with "Directory already exists.". True when the
// folder was made.
bool make_folder(std::string_view name);
// The catalog work: the folder record and its thread in the current folder
// (name cut to 31), the counts. EXISTS when the name is taken.
EngineStatus create_folder(std::string_view name);

// ---------------------------------------------------------------------------
// DEL
// ---------------------------------------------------------------------------

// The DEL and ERASE commands on a pattern: every match with '*', else the
// first. delete_entry_exact does the same for one literal name. Folders with
// entries are confirmed first; a folder tree whose valences disagree with
// its entries stops the command with BAD_VALENCE_TEXT before anything of it
// is deleted. Returns the number of entries deleted (each logged).
int delete_entries(std::string_view pattern);
int delete_entry_exact(std::string_view name);

// The record at the catalog cursor's record_index in `node` (the catalog
// node buffer): a file with its forks (every extent, the extents records),
// its thread if any; a folder with everything inside it (each logged). The
// counts follow.
EngineStatus delete_file(std::uint8_t* node);
EngineStatus delete_folder_tree(std::uint8_t* node);
// Deletes the thread record of a CNID (folder or file thread); the header's
// leaf-record count follows. NOT_FOUND when it has none.
EngineStatus delete_thread(std::uint32_t cnid);

// ---------------------------------------------------------------------------
// REN and LABEL
// ---------------------------------------------------------------------------

// The REN command. Every entry that matches the old pattern when the command
// starts is renamed once: with '*' in the new name each of them (as DOS
// does it: see renamed_name), without it the first one. Names are cut to 31; an empty one becomes
// "Untitled"; a name held by another entry is refused with NAME_TAKEN_TEXT.
// Returns the number of entries renamed (each logged).
int rename_entries(std::string_view old_pattern, std::string_view new_name);
// One entry of a literal name gets a literal new name.
int rename_entry_exact(std::string_view old_name, std::string_view new_name);
// The new name of `name` under a wildcard template (before the cut): name
// and template split at their last dot; in each part a '?' of the template
// copies the name's character at that position and a '*' the name's part
// from that position on ("g0*.txt" to "*.doc" makes "g01.txt" "g01.doc").
std::string renamed_name(std::string_view name, std::string_view new_template);

// The name in the thread record at record_index of `node` (catalog buffer).
EngineStatus rename_thread(std::uint8_t* node, std::string_view name);

// The LABEL command: the name cut to 27 goes to the MDB, the root folder's
// record and its thread, then the volume is flushed. In line mode the volume
// is logged in again first (the current folder is kept). An empty name is
// refused (EMPTY_VOLUME_NAME_TEXT) and the old one kept. True when renamed
// and flushed.
bool set_volume_name(std::string_view name);

// ---------------------------------------------------------------------------
// Log lines
// ---------------------------------------------------------------------------

// "*rd " or "*del " and the key's name.
void log_entry_action(const CatalogKeyView& key, bool is_folder);

}  // namespace hfs
