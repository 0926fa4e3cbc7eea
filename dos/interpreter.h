// The command loop of the full screen: log in the volume, show its root,
// then let the user mark items and type or pick commands, run them, and
// refresh the listing. Typed lines are parsed here (command words with
// abbreviations, up to two arguments, double quotes, switches).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kstrldos {

enum CommandId : int {
    CMD_NONE = 0,
    CMD_COPY = 1,
    CMD_CD = 2,
    CMD_CD_PARENT = 3,
    CMD_CD_ROOT = 4,
    CMD_DIR = 5,
    CMD_HELP = 6,
    CMD_QUIT = 7,
    CMD_TYPE = 8,
    CMD_CLS = 9,
    CMD_LOG = 10,
    CMD_FORMAT = 11,
    CMD_RENAME = 12,
    CMD_LABEL = 13,
    CMD_DELETE = 14,
    CMD_MCOPY = 15,
    CMD_MD = 16,
    CMD_ATTRIB = 17,
    CMD_OPTIONS = 18,
    CMD_VERIFY = 19,
    CMD_NEXT = 20,
    CMD_LOCK = 21,
    CMD_UNLOCK = 22,
    CMD_MODE = 23,
    CMD_REP = 24,
    CMD_INFO = 25,
    CMD_SWAP = 26,
};

// The command word's row of the table: the first whose name begins with the
// word (so C is COPY, D is DIR, ? is HELP); CMD_NONE when none does.
int find_command(std::string_view word);

struct ParsedLine {
    int id = CMD_NONE;
    std::optional<std::string> first, second;   // empty ones count as none
};
// Parses a typed line; its switches change `mode_flags` at once. A "/" or
// "-" starts a switch only when the letter after it ends there (a blank, the
// end of the line or another switch follows); otherwise it begins an
// argument, so host paths can be typed.
ParsedLine parse_command_line(std::string_view line, std::uint16_t& mode_flags);

// Runs one command; answers 0 when the volume must be logged in again.
int run_command(int id, const std::optional<std::string>& first, const std::optional<std::string>& second);

// Logs in (with the re-login prompt after a failure) until a volume is in.
void log_in();
// The loop; never returns (the program ends through QUIT, ESC or a prompt).
[[noreturn]] void interactive_loop();

// The help pages; `wait` for HELP and F1 (the start-up shows page 1 only).
// False when the user left with ESC or Ctrl+C after page 1.
bool show_help(bool wait);
// The destination menu: the choice (a NamingMode value), or none on ESC.
std::optional<std::uint16_t> destination_menu();
// REP: the current PC drive and directory, edited on the command line.
void change_pc_directory();

// The MDB as last read from or written to the medium, compared with what
// the medium holds now (the changed-disk check of writing commands).
void remember_medium_mdb();
bool medium_mdb_changed();

}  // namespace kstrldos
