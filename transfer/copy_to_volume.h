// Copies from the PC onto the mounted volume: PC files and directory trees
// become files and folders of the current folder.
//
// How a caller hands over the work:
// - The PC files: copy_to_volume (pattern), a DOS path relative to the
//   current PC drive and directory, wildcards allowed in its last component
//   ("*.TXT", "C:\DOCS\LETTER.TXT", "..\*.*", "SUB" for a directory and its
//   tree). A caller holding a list of selected names (the PC file selector,
//   the Windows dialog) calls copy_names_to_volume, or copy_to_volume for each
//   name, relative to the directory shown, until one returns non-zero.
// - The copy mode: the CopyMode bits of the caller's option word
//   (copy_flags::COPY_DATA: the PC file becomes the data fork; COPY_RESOURCE:
//   the resource fork; COPY_MACBINARY: the PC file is a MacBinary file,
//   unpacked with its own name, type, creator and dates; COPY_BINHEX: the PC
//   file is a BinHex 4.0 text, every CRC checked before anything is written,
//   unpacked with its own name, type, creator and Finder flags and the PC
//   file's date). COPY_DATA when none is set.
// - The replace policy: copy_flags::REPLACE_ALL in the same word replaces an
//   existing entry of the new file's name without asking; otherwise the
//   front end asks (resolve_existing), and the answer U sets REPLACE_ALL in
//   the word for the rest of the run. NO_SUBFOLDERS leaves the PC
//   directories that the pattern matches alone.
// - The signature: empty for the extension table (signature_for_extension),
//   else the type and creator every new file takes (a text of fewer than
//   eight characters is padded with blanks). Not used in MacBinary mode.
//
// Before a run: the volume is logged in with the catalog copy open, the
// wanted folder current, and, when the run should use it, the table file
// loaded (load_signature_file_once). After it: flush_volume when
// files_copied grew, or when the catalog changed at all
// (catalog_cursor().state.changed: a tree of empty directories makes folders
// without counting a file). Everything changes the working copies and the
// bitmap only; each file is complete in the catalog (record, counts, the
// folder's valence) as soon as it is inserted, so a run stopped half way
// leaves a consistent catalog.
//
// An existing entry is replaced only once the new file's bytes are on the
// volume: the MacBinary header and the space (counting the blocks the old
// file frees) are checked first, and a file that cannot be written leaves
// the old one as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transfer/pcutil/pcfile.h"

struct MacBinaryHeader;

// The bits of the program's option word that the copies read; the front
// ends' option word (ModeFlags) holds them at the same values.
namespace copy_flags {
inline constexpr std::uint16_t COPY_DATA = 0x0001;
inline constexpr std::uint16_t COPY_RESOURCE = 0x0002;
inline constexpr std::uint16_t COPY_MACBINARY = 0x0004;
inline constexpr std::uint16_t COPY_BINHEX = 0x0010;
inline constexpr std::uint16_t NO_SUBFOLDERS = 0x0100;
inline constexpr std::uint16_t REPLACE_ALL = 0x0400;
}  // namespace copy_flags

// Where a PC file's bytes go.
enum ForkKind : std::uint8_t {
    FORK_KIND_MACBINARY = 0,
    FORK_KIND_DATA = 1,
    FORK_KIND_BINHEX = 2,
    FORK_KIND_RESOURCE = 0xFF,
};

inline constexpr std::string_view FILE_EXISTS_PROMPT = "File exists. R=Replace, D=Duplicate, U=Update all.";
inline constexpr std::string_view NO_SPACE_TEXT = "Not enough space on the volume.";
// After NO_SPACE_TEXT, with the PC name of the file or directory the run stopped at.
inline constexpr std::string_view NOT_COPIED_TEXT = "Not copied:";
inline constexpr std::string_view HIT_A_KEY = "Hit a key...";
inline constexpr std::string_view FOLDER_EXISTS_TEXT = "Directory already exists.";
inline constexpr std::string_view FOLDER_BLOCKED_TEXT = "A file has the folder's name; directory not copied:";
inline constexpr std::string_view FOLDER_FAILED_TEXT = "The folder cannot be made; directory not copied:";
inline constexpr std::string_view LINK_SKIPPED_TEXT = "Link to a directory not followed:";
inline constexpr std::string_view TOO_LARGE_TEXT = "File of 2 GB or more, not copied:";
inline constexpr std::string_view PC_READ_ERROR_TEXT = "Error reading file.";
inline constexpr std::string_view FILE_OPENING_TEXT = "File opening error.";
inline constexpr std::string_view VOLUME_WRITE_ERROR_TEXT = "Error writing data.";
inline constexpr std::string_view NO_MATCH_TEXT = "No PC file matches";
inline constexpr std::string_view NAMES_EXHAUSTED_TEXT = "No free duplicate name; not copied:";
// Files from the PC hold less than 2 GiB.
inline constexpr std::uint64_t LARGEST_PC_FILE = 0x7FFFFFFF;

// What the user chose for a name that exists.
enum class ExistingAnswer : std::uint8_t { REPLACE, REPLACE_ALL, DUPLICATE, CANCEL };

// What the two tools do their own way. The default is the DOS tool over the
// pcutil front end (line mode or the full screen).
struct CopyInFrontEnd {
    virtual ~CopyInFrontEnd() = default;
    // The file-exists question. DOS: FILE_EXISTS_PROMPT, one key folded to
    // a capital: R replaces, U replaces all, any other key duplicates.
    virtual ExistingAnswer ask_existing(std::string_view mac_name);
    // A file is being copied: `pc_shown` (cut to 25 characters) and the new
    // file's name as shown. DOS: 'Copy of "%s" to "%s"' with "Please wait"
    // on the full screen; in line mode the new file's name on its own line.
    virtual void copying(std::string_view pc_shown, std::string_view mac_shown);
    // A refusal: the text and its second part, then "Hit a key..." and a
    // key wait.
    virtual void refuse(std::string_view text, std::string_view second);
};
// Installs a front end (not owned); nullptr restores the default.
void set_copy_in_front_end(CopyInFrontEnd* fe);
CopyInFrontEnd& copy_in_front_end();

// Results: 0 done (or nothing left to do), -1 a file or folder failed, 1 the
// user stopped the run (ESC between entries, Cancel at the prompt). A failure
// that only concerns one entry (not a MacBinary or BinHex file, a damaged
// BinHex file, a PC file that cannot
// be opened, a directory that cannot become a folder, a file too large) is
// shown and the run goes on
// with the next entry, its result -1 at the end; a lack of space or a write
// error stops the run (the entries copied before it stay, complete; the
// message of a lack of space names the entry that did not fit).
int copy_to_volume(std::string_view pc_pattern, std::string_view signature, std::uint16_t& mode_flags);
int copy_names_to_volume(std::span<const std::string> pc_names, std::string_view signature,
                         std::uint16_t& mode_flags);
// One PC directory (a path) and its tree into a folder of the same name in
// the current folder; the current folder and PC directory stay as they are.
int copy_dir_to_volume(std::string_view pc_dir, std::string_view signature, std::uint16_t& mode_flags);
// One PC file (a path); `files_copied` is the caller's to count.
int copy_file_to_volume(std::string_view pc_name, std::string_view signature, std::uint16_t& mode_flags);

// The file-exists prompt for `mac_name` in the current folder: the name to
// write under and whether the entry of that name is to be replaced. A
// duplicate name is `mac_name` with " (nnn)", nnn the last three digits of
// files_copied, or of the next count whose name is free; the base is cut so
// that the name stays within 31 characters. Nothing is deleted here.
struct Resolution {
    ExistingAnswer answer = ExistingAnswer::DUPLICATE;
    std::string name;   // empty: no free duplicate name
};
Resolution resolve_existing(std::string_view mac_name, std::uint16_t& mode_flags);
// The first free duplicate name of `mac_name` from counter `count` on.
std::string duplicate_name(std::string_view mac_name, unsigned count);

// Makes the Macintosh file `mac_name` in the current folder from an open
// PC file: `fork_kind` says where its bytes go. In MacBinary mode `header`
// is the header already read, or nullptr to read it here, and then the
// header's name is the new file's. In BinHex mode the file is checked here
// and the name it stores, when it has one, is the new file's. `replace` deletes the entry of that name
// once the new file's blocks are written. 0 or -1 (shown).
int write_mac_file(PcFile& pc_file, std::string_view pc_name, std::string_view mac_name,
                   std::string_view signature, ForkKind fork_kind, const MacBinaryHeader* header = nullptr,
                   bool replace = false);
