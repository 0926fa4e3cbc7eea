// How names cross between the volume and the PC: the PC name of a Macintosh
// file or folder copied to the PC, the Macintosh name of a PC file copied to
// the volume, and how Macintosh names are shown. Mac names are Mac OS Roman
// bytes (counted: every byte counts), PC names code-page-437 bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// The two volume tools show Mac names and build long PC names through
// different tables: the DOS tool through mac_to_pc, the Windows tool through
// mac_to_ansi (and ansi_to_pc for PC names).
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
// the extension of a name that has none. A name that exists in the current PC
// directory is never replaced: a long name gets " (2)", " (3)"... before its
// extension, a short one the suffix of files_copied, or of the next count
// whose name is free. The name is never a path and
// never "." or "..": '/', '\' and ':' are left out, and a name of dots only
// gets '_' for each dot. Empty only when all 32768 suffixes are taken.
std::string pc_name_for_file(std::string_view mac_name, std::span<const std::uint8_t> finder_info);

// Replaces the extension of a PC name, or appends one. With long names a
// dot followed by more than three characters is not an extension dot, and
// the extension is put in small letters.
void set_extension(std::string& pc_name, std::string_view extension);
// Replaces the extension with count in three base-32 digits (0-9, A-V).
void unique_suffix(std::string& pc_name, std::uint16_t count);
// When a PC file of that name exists, the first of the suffixes of count,
// count + 1, ... whose name is free. False when every suffix is taken.
bool free_pc_name(std::string& pc_name, std::uint16_t count);
// The same for a long name: "Read Me.txt" becomes "Read Me (2).txt", or the
// first of (3), (4)... whose name is free.
bool free_long_pc_name(std::string& pc_name);

// The PC directory for a Macintosh folder, made in the current PC directory
// (an existing one is used as it is) and entered. The name is never a path,
// "." or "..": a separator or colon becomes '_', a name of dots only gets
// '_' for each dot, and an empty one is "UNTITLED". `entered` is false when
// the directory could not be made or entered; the current PC directory is
// then unchanged, and the caller must not step back out of it.
struct PcDir {
    std::string name;
    bool entered = false;
};
PcDir pc_dir_for_folder(std::string_view mac_name);

// The Macintosh name of a PC file or directory found by a directory search:
// at most 31 characters, in the letter case of hfs::mac_letter_case (small
// letters after the first only for an all-capital 8.3 name), through pc_to_mac (a
// colon or control character ends it). A name of which nothing is left is
// "Untitled".
std::string mac_name_for_pc_file(std::string_view pc_name);

// A Macintosh name as shown, logged or put into a message.
std::string display_mac_name(std::string_view mac_name);
