// The command line of kstrldos: switches and a drive letter, read left to
// right into the program-wide settings (a later argument overrides an
// earlier one), through one table of switches.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector.h"
#include "transfer/names.h"

namespace kstrldos {

// The program's option word.
enum ModeFlag : std::uint16_t {
    COPY_DATA = 0x0001,
    COPY_RESOURCE = 0x0002,
    COPY_MACBINARY = 0x0004,
    QuickFormat = 0x0008,
    COPY_BINHEX = 0x0010,
    NO_SUBFOLDERS = 0x0100,
    ExtendedList = 0x0200,
    REPLACE_ALL = 0x0400,
    ShowSignature = 0x0800,
};
inline constexpr std::uint16_t COPY_MODE_BITS = COPY_DATA | COPY_RESOURCE | COPY_MACBINARY | COPY_BINHEX;

// The one operation a batch run carries out, chosen by the last batch switch.
enum class BatchOp : std::uint8_t {
    NONE,         // no batch switch: the full-screen mode
    COPY_OUT,     // /C[pattern]
    DELETE,       // /D path
    EXTRACT,      // /E[path]
    FORMAT,       // /F[name]
    COPY_IN,      // /MC spec
    MAKE_FOLDER,  // /MD path
    LABEL,        // /ML name
    VERIFY,       // /V: the volume check, read-only
};

inline constexpr std::string_view DEFAULT_TABLE_FILE = "KSCREAT.DAT";

struct Settings {
    std::uint16_t mode_flags = COPY_DATA;
    disk::AccessMode access = disk::ACCESS_UNSET;
    // The last drive letter read (0: none), and whether a device-mode switch
    // came after it: the disk layer tests it against the mode chosen so far.
    char drive_letter = 0;
    bool letter_before_mode = false;
    NamingMode naming = NAMING_LONG;
    bool batch_macbinary = false;
    bool batch_binhex = false;   // the same for /KH
    bool black_and_white = false;
    bool log = false;            // /L was given
    std::string log_value;       // what followed it
    std::string table_file{DEFAULT_TABLE_FILE};
    BatchOp batch = BatchOp::NONE;
    std::string batch_text;      // what followed the batch switch
};

// One argument: a switch (beginning with '/' or '-'), or else the drive:
// its first character.
void read_argument(Settings& s, std::string_view arg);
// Every argument, left to right, from `initial` (the naming mode that the
// long-name check chose).
Settings read_switches(std::span<const std::string> args, NamingMode initial);

// /P: the port whose name matches the first four characters of the text
// (any letter case); NAMING_LONG when none does.
NamingMode naming_for_port_text(std::string_view text);

// The disk layer's start-up request for these settings.
disk::DiskStartup disk_startup_for(const Settings& s, pc::FarPtr work_buffer);

// Whether these arguments run the volume check, which opens every medium
// read-only (pc::ProgramInfo::media_read_only).
bool verify_requested(const std::vector<std::string>& args);

// The usage text of --help.
extern const char USAGE[];

}  // namespace kstrldos
