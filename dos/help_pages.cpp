// The two help pages of HELP, F1 and the start-up.
#include <iterator>

#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/screen.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

// The loop in show_help draws exactly three of these, from LIST_TOP down, so its bound must change
// together with the number of entries.
constexpr std::string_view HEADER[] = {
    "***  Read, write and format 1.44 MB Mac floppies on a PC ***",
    "List of commands:",
    " ",
};

// Laid out across, not down: even entries start at column 0 and odd ones at column 40, so a
// left-hand line must stay under 40 characters or its neighbour overwrites its end. The 21 entries
// take 11 rows.
constexpr std::string_view COMMAND_LINES[] = {
    "ATTRIB   : Edit attributes",
    "CD       : Change Mac directory",
    "CLS      : Clear screen",
    "C[OPY]   : Copy Mac -> DOS",
    "DEL      : Delete file/directory",
    "D[IR]    : List Mac directory (/S/E/A)",
    "FORMAT   : Format Macintosh volume",
    "H[ELP]   : Show help screen",
    "INFO     : Volume information",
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
    "V[ERIFY] : Check the volume for faults",
};

// Each entry takes one row, so a continuation is an entry of its own, indented to line up. The 14
// entries fill rows 7 to 20, and MORE follows on row 21.
constexpr std::string_view KEY_LINES[] = {
    "RETURN/ENTER    : Mark or unmark the item under the bar (empty command line)",
    "F1              : Show help screen",
    "F3              : Restore the previous command line",
    "F10             : Unmark all items",
    "TAB - SHIFT+TAB : Move the bar right or left",
    "UP - DOWN       : Move the bar up or down",
    "PgDn - PgUp     : Next or previous page",
    "DEL             : Delete the marked items (empty command line)",
    "ESC             : Leave the program, as QUIT",
    "Mouse           : Click to mark, double click to open a folder, wheel to scroll",
    "Mouse menu      : Top row: Menu... Copy->PC Copy>Mac Rename Delete CD Exit",
    "                  Menu... opens Label Display CD.. CD\\ MD Attrib Format",
    "Marks           : COPY, DEL, REN and ATTRIB take the marked items of all pages;",
    "                  with none marked, the item under the bar",
};

// Where the pages end: the switches and the manual page that come with it.
constexpr std::string_view MORE = "More: kstrldos --help for the start-up switches, man kstrldos for the commands.";

constexpr int FIRST_ROW = 8;
constexpr int KEYS_ROW = 7;
static_assert(KEYS_ROW + static_cast<int>(std::size(KEY_LINES)) <= LIST_BOTTOM, "the keys and the last line fit the list area");
// Row 19 belongs to MORE on the first page. Two columns over rows 8 to 18 give 22 places, so one
// more command still fits.
static_assert(static_cast<int>(std::size(COMMAND_LINES)) <= 2 * (19 - FIRST_ROW), "the commands end above the last line");

}  // namespace

// With `wait` false only the first page is drawn and no key is read, which leaves the caller free
// to put its own prompt under it. Otherwise the answer is false only when the first page is left
// with the cancel key; the key that ends the second page is not looked at.
bool show_help(bool wait) {
    const uint8_t attr = screen::normal_attr();
    clear_list_area();
    for (int i = 0; i < 3; ++i) screen::write_centred(LIST_TOP + i, attr, HEADER[i]);
    int i = 0;
    for (std::string_view line : COMMAND_LINES) {
        // Entry 3, for example, goes to column 40 of row 9.
        screen::write_text(i % 2 == 0 ? 0 : 40, FIRST_ROW + i / 2, attr, line);
        ++i;
    }
    screen::write_centred(19, attr, MORE);
    if (!wait) return true;
    show_message("To display the next page...", "Hit a key...");
    if (screen::read_key_or_cancel() == screen::KEY_CANCEL) return false;
    // The keys take the rows from under the header to the list's end.
    for (int row = LIST_TOP + 1; row <= LIST_BOTTOM; ++row) screen::fill_cells(0, row, ' ', 79, attr);
    screen::write_centred(LIST_TOP + 1, attr, "Keys, the mouse and marks:");
    int row = KEYS_ROW;
    for (std::string_view line : KEY_LINES) screen::write_text(0, row++, attr, line);
    // The loop has left `row` one past the last key line.
    screen::write_text(0, row, attr, MORE);
    show_message(std::nullopt, "Hit a key...");
    screen::read_key();
    return true;
}

}  // namespace kstrldos
