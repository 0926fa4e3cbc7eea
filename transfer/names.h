// How names cross between the volume and the PC: the PC name of a Macintosh
// file or folder copied to the PC, the Macintosh name of a PC file copied to
// the volume, and how Macintosh names are shown. Mac names are Mac OS Roman
// bytes (counted: every byte counts), PC names code-page-437 bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transfer/pcutil/pcfile.h"

// Where copies to the PC go: a PC file named in one of the first three ways,
// or port k (k = 1..7: LPT1-3, COM1-4) as 256 × k.
enum NamingMode : std::uint16_t {
    NAMING_LONG = 0,    // "Long file names"
    NAMING_SHORT = 1,   // "Short file names"
    NAMING_ASK = 2,     // "On the fly renaming"
};
inline constexpr std::string_view NAMING_PORTS[] = {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"};
inline constexpr NamingMode naming_for_port(unsigned k) { return static_cast<NamingMode>(k << 8); }
// 0 for a PC file, else k (NAMING_PORTS[k - 1]).
inline constexpr unsigned naming_port(NamingMode m) { return static_cast<unsigned>(m) >> 8; }

// The two volume tools show Mac names through different tables: the DOS
// tool through mac_to_pc, the Windows tool through mac_to_ansi. Long PC
// names carry every Mac character (mac_to_unicode and the escapes of the
// long-name interface) in both.
enum class NameTool : std::uint8_t { Dos, Windows };

// Program-wide settings, set at start-up by init_naming.
extern NamingMode naming_mode;
extern bool long_names_available;   // the long-file-name interface answers
extern std::uint16_t files_copied;  // files copied since start-up; only grows
extern NameTool name_tool;

// Asks the DOS whether long names are available, and starts in NAMING_LONG
// when they are, else NAMING_SHORT.
void init_naming(NameTool tool);

// The PC name of a Macintosh file in NAMING_LONG and NAMING_SHORT (the long
// form needs long_names_available); `finder_info` gives type and creator for
// the extension of a name that has none. The name is never a path and never
// "." or "..": '/' and ':' are left out, '\' is left out of a short name and
// escaped as a character in a long one, and a name of dots only gets '_' for
// each dot. Whether it is free is create_free_pc_file's business.
std::string pc_name_for_file(std::string_view mac_name, std::span<const std::uint8_t> finder_info);

// Makes the PC file of a copy in the current PC directory: `pc_name` or,
// when an entry of that name is there, with long names " (2)", " (3)"...
// before its extension, else the suffix of `count`, then of count + 1 and
// so on, each made exclusively (create_new_pc_file), so that
// no file is ever replaced and no symbolic link written through. `pc_name`
// becomes the name made. 0 with `file` open; E_FILE_EXISTS when all 32768
// suffixes are taken; another DOS error as the first try that failed for a
// reason other than the name being taken.
std::uint16_t create_free_pc_file(std::string& pc_name, std::uint16_t count, PcFile& file);

// Replaces the extension of a PC name, or appends one. With long names a
// dot followed by more than three characters is not an extension dot, and
// the extension is put in small letters.
void set_extension(std::string& pc_name, std::string_view extension);
// Replaces the extension with count in three base-32 digits (0-9, A-V).
void unique_suffix(std::string& pc_name, std::uint16_t count);

// The PC directory for a Macintosh folder, made in the current PC directory
// and entered. A directory of that name already there is used as it is (its
// files stay; the copies take suffixes beside them), but only a directory of
// its own: a symbolic link (to a directory or not), a file or anything else
// in its place makes the folder take the first free suffix of 0, 1, ... The
// name is never a path, "." or "..": a separator or colon becomes '_', a
// name of dots only gets '_' for each dot, and an empty one is "UNTITLED".
// `entered` is false when the directory could not be made or entered; the
// current PC directory is then unchanged, and the caller must not step back
// out of it.
struct PcDir {
    std::string name;
    bool entered = false;
};
PcDir pc_dir_for_folder(std::string_view mac_name);

// The Macintosh name of a PC file or directory found by a directory search:
// at most 31 characters, in the letter case of hfs::mac_letter_case (small
// letters after the first only for an all-capital 8.3 name). Without long
// names through pc_to_mac (a colon or control character ends it); with them
// each character of the long name (FindData::long_name) as the same Mac
// character, so that what a copy to the PC wrote comes back byte for byte
// (a colon or a character Mac OS Roman lacks ends it). A name of
// which nothing is left is `untitled`.
std::string mac_name_for_pc_file(std::string_view pc_name, std::string_view untitled = "Untitled");

// A PC name as shown, logged or put into a message: a character of a long
// name beyond code page 437 as '?'.
std::string display_pc_name(std::string_view pc_name);

// A Macintosh name as shown, logged or put into a message.
std::string display_mac_name(std::string_view mac_name);
