// The two help pages of HELP, F1 and the start-up.
#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/screen.h"
#include "transfer/pcutil/message.h"

namespace kstrldos {

namespace {

constexpr std::string_view HEADER[] = {
    "***  Read, write and format 1.44 MB Mac floppies on a PC ***",
    "List of commands:",
    " ",
};

constexpr std::string_view COMMAND_LINES[] = {
    "ATTRIB   : Edit attributes",
    "CD       : Change Mac directory",
    "CLS      : Clear screen",
    "C[OPY]   : Copy Mac -> DOS",
    "DEL      : Delete file/directory",
    "D[IR]    : List Mac directory (/S/E/A)",
    "FORMAT   : Format Macintosh volume",
    "H[ELP]   : Show help screen",
    "LABEL    : Rename the Mac volume",
    "L[OG]    : New Mac volume logging",
    "MCOPY    : Copy DOS -> Macintosh",
    "MD       : Make directory",
    "MODE     : Working mode (/F/D/R/B/H)",
    "O[PTIONS]: Advanced copy functions",
    "Q[UIT]   : Return to DOS",
    "REN[AME] : Rename file/directory",
    "REP      : Change directory on the PC",
    "SWAP     : Swap data and resource forks",
    "T[YPE]   : Display content of a file",
};

constexpr std::string_view KEY_LINES[] = {
    "RETURN/ENTER    : Select/deselect an item (also with the mouse)",
    "F1              : Show help screen",
    "F3              : Restore the previous command line",
    "F10             : Cancel all selections",
    "TAB - SHIFT+TAB : Move cursor left or right",
    "UP - DOWN       : Move cursor up or down",
    "PgDn-PgUp       : Scroll up/down",
};

constexpr int FIRST_ROW = 8;

}  // namespace

bool show_help(bool wait) {
    const uint8_t attr = screen::normal_attr();
    clear_list_area();
    for (int i = 0; i < 3; ++i) screen::write_centred(LIST_TOP + i, attr, HEADER[i]);
    int i = 0;
    for (std::string_view line : COMMAND_LINES) {
        screen::write_text(i % 2 == 0 ? 0 : 40, FIRST_ROW + i / 2, attr, line);
        ++i;
    }
    screen::write_centred(19, attr, "See handbook for more information on command syntax.");
    if (!wait) return true;
    show_message("To display the next page...", "Hit a key...");
    if (screen::read_key_or_cancel() == screen::KEY_CANCEL) return false;
    for (int row = FIRST_ROW; row <= 17; ++row) screen::fill_cells(0, row, ' ', 79, attr);
    i = 0;
    for (std::string_view line : KEY_LINES) screen::write_text(0, FIRST_ROW + i++, attr, line);
    show_message(std::nullopt, "Hit a key...");
    screen::read_key();
    return true;
}

}  // namespace kstrldos
