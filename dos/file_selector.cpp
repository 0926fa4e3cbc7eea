/*
 * Runs a full-screen dialog over the PC's drives and directories and hands the marked files to the
 * caller one at a time. One static Selector holds the lists, the scroll positions and the focus;
 * the event loop changes it through the key and mouse handlers, which redraw the boxes from it.
 * The marks are kept on the screen instead, so the names must be fetched while the dialog still
 * stands there. Opening saves the screen, the drive and the directory, and closing puts them back,
 * so a close has to follow whether the user started the copy or cancelled.
 */
#include "dos/file_selector.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/screen/screen.h"
#include "platform/pc/dos.h"
#include "transfer/chartables.h"
#include "transfer/names.h"
#include "transfer/pcutil/pcfile.h"

namespace kstrldos {

namespace {

using screen::beep;

// The file box: columns 2-57, rows 3-22; names from column 4, rows 4-21.
constexpr int FILE_BOX_LEFT = 2, FILE_BOX_RIGHT = 57, BOX_TOP = 3, FILE_BOX_BOTTOM = 22;
// FILE_ROWS and DIR_ROWS must agree with the first and last rows of their lists: 21 - 4 + 1 = 18
// here and 19 - 4 + 1 = 16 below. The index sums and the page steps count on it.
constexpr int LIST_TOP = 4, FILE_LIST_BOTTOM = 21, FILE_ROWS = 18;
constexpr int FILE_LIST_LEFT = 4, FILE_LIST_LIMIT = 50;  // no column starts beyond 50
constexpr int FILE_SCROLL_COLUMN = 57;
// The directory box: columns 59-77, rows 3-20; entries at 61, rows 4-19.
constexpr int DIR_BOX_LEFT = 59, DIR_BOX_RIGHT = 77, DIR_BOX_BOTTOM = 20;
constexpr int DIR_LIST_LEFT = 61, DIR_LIST_BOTTOM = 19, DIR_ROWS = 16, DIR_WIDTH = 16;
constexpr int DIR_SCROLL_COLUMN = 77;
constexpr int BUTTON_COLUMN = 62, DISPLAY_ROW = 21, START_ROW = 22, CANCEL_ROW = 23;
constexpr int MASK_ROW = 1, PATH_ROW = 2, FIELD_COLUMN = 11, MASK_WIDTH = 15;
// A cut path is 11 + 3 + 18 characters.
constexpr int PATH_FIELD = 32;
constexpr std::uint8_t CUT_MARK = 16;  // right-pointing triangle
constexpr std::uint8_t FRAME_LINE = 0xCD;
// Presses within this many time-slice waits (about 20 ms each) make a
// double click.
constexpr int DOUBLE_CLICK_WAITS = 15;

// The order matters: Tab steps through these values modulo 6, and the last three are turned into
// button rows by adding their distance from FOCUS_DISPLAY.
enum Focus : int { FOCUS_NONE, FOCUS_FILES, FOCUS_DIRS, FOCUS_DISPLAY, FOCUS_START, FOCUS_CANCEL };

struct DirEntry {
    std::string name;  // as DOS listed it; the drive entry's text for a drive
    bool drive = false;
    std::uint8_t drive_number = 0;
};

// The state of one run. Opening and closing both replace it with a fresh one, so the mask, the
// columns and the scroll positions do not carry over to the next run.
struct Selector {
    bool open = false;
    screen::SaveArea saved;
    std::uint8_t start_drive = 0;
    std::string start_dir;  // "\" and the start drive's directory
    std::string mask = "*.*";
    std::string path;
    int columns = 4, width = 12;
    // Indexes of the entries in the top row of each box.
    int first_file = 0, first_dir = 0;
    // more_files decides both whether the scroll bar is drawn and whether the list may go further
    // down; dirs_full decides about the bar alone.
    bool more_files = false, dirs_full = false;
    int focus = FOCUS_NONE;
    // Shared by the two boxes. set_focus puts it back to the top, since a row of the file box may
    // lie below the end of the shorter directory box.
    int cursor_row = LIST_TOP;
    std::vector<std::string> files;
    std::vector<DirEntry> dirs;  // directories, then the drives
    std::optional<screen::MouseEvent> pending;  // a press taken while timing a click
    bool drive_failed = false;  // the last file search met a drive that is not ready
};

// Resetting assigns to this same object, so references taken from here stay valid across an open
// or a close.
Selector& sel() {
    static Selector s;
    return s;
}

std::uint8_t normal() { return screen::normal_attr(); }

// A name in `width` cells: whole when it fits, else cut with the triangle.
std::string cell_text(std::string_view name, int width) {
    if (static_cast<int>(name.size()) <= width) return std::string(name);
    // One cell is kept for the triangle: a name of 14 characters in 12 cells shows its first 11.
    std::string t(name.substr(0, static_cast<std::size_t>(width - 1)));
    t.push_back(static_cast<char>(CUT_MARK));
    return t;
}

// ---- reading the directory -----------------------------------------------------

// Searches ask for every entry; the lists choose by the attributes found.
constexpr std::uint8_t ANY_ENTRY = pc::dos::ATTR_READ_ONLY | pc::dos::ATTR_HIDDEN | pc::dos::ATTR_SYSTEM |
                                   pc::dos::ATTR_DIRECTORY | pc::dos::ATTR_ARCHIVE;

// The entry "[-a-]" of drive 0 (A:) and so on.
DirEntry drive_entry(std::uint8_t drive) {
    std::string t = "[-_-]";
    t[2] = static_cast<char>('a' + drive);
    return {t, true, drive};
}

// Plain files (the archive bit allowed) that the mask matches.
std::vector<std::string> search_files(const std::string& mask) {
    std::vector<std::string> out;
    pc::dos::FindData fd;
    PcSearch s;
    // An error gives an empty list. The assignment below also clears drive_failed again once a
    // later search goes well.
    std::uint16_t e = find_first(mask, ANY_ENTRY, fd, s);
    // The user has answered the critical-error prompt once for this drive.
    sel().drive_failed = e == pc::dos::E_NOT_READY || e == pc::dos::E_GENERAL_FAILURE || e == pc::dos::E_FAIL_ON_INT24;
    // The attributes are compared whole, not bit by bit: a hidden, system or read-only file is
    // left out, as are directories.
    for (; e == pc::dos::OK; e = find_next(s, fd))
        if (fd.attr == 0 || fd.attr == pc::dos::ATTR_ARCHIVE) out.push_back(fd.name);
    find_close(s);
    return out;
}

// Drives that hold a PC file system: the host's and the mapped directories.
// The floppy drives and image drives hold a Macintosh volume or nothing.
bool pc_drive(std::uint8_t drive) {
    const pc::dos::DriveKind k = pc::dos::drive_kind(drive);
    return k == pc::dos::DriveKind::HostRoot || k == pc::dos::DriveKind::Mapped;
}

// The subdirectories and "..", then one entry per PC drive. A directory the
// user may not write to is still a place to go.
std::vector<DirEntry> search_dirs() {
    std::vector<DirEntry> out;
    pc::dos::FindData fd;
    PcSearch s;
    // After a failed file search the directory is not read again, but the drives are still listed
    // below so that the user can go elsewhere.
    std::uint16_t e = sel().drive_failed ? std::uint16_t{pc::dos::E_NOT_READY} : find_first("*.*", ANY_ENTRY, fd, s);
    for (; e == pc::dos::OK; e = find_next(s, fd)) {
        // With the read-only bit taken off, the directory bit must stand alone, so hidden and
        // system directories are left out.
        const std::uint8_t a = static_cast<std::uint8_t>(fd.attr & ~pc::dos::ATTR_READ_ONLY);
        if (a == pc::dos::ATTR_DIRECTORY && fd.name != ".") out.push_back({fd.name});
    }
    find_close(s);
    const std::uint8_t drives = pc::dos::logical_drive_count();
    // The limit of 26 keeps the letters made by drive_entry between a and z.
    for (std::uint8_t d = 0; d < drives && d < 26; ++d)
        if (pc_drive(d)) out.push_back(drive_entry(d));
    return out;
}

// The path shown: the drive, ":\" and its directory, as DOS has it.
std::string current_path() {
    std::string dir;
    // Here 0 means the current drive, while current_drive() answers 0 for A:.
    pc::dos::get_cwd(0, dir);
    std::string p(1, static_cast<char>('A' + pc::dos::current_drive()));
    return p + ":\\" + dir;
}

// ---- drawing ---------------------------------------------------------------------

void draw_path() {
    const Selector& s = sel();
    screen::fill_cells(FIELD_COLUMN, PATH_ROW, ' ', PATH_FIELD, normal());
    std::string shown = s.path;
    // A path of exactly 32 characters is cut too. Of 40 characters the first 11 and the last 18
    // stay, and the 11 between them give way to "[.]".
    if (shown.size() >= static_cast<std::size_t>(PATH_FIELD))
        shown = shown.substr(0, 11) + "[.]" + shown.substr(shown.size() - 18);
    screen::write_text(FIELD_COLUMN, PATH_ROW, normal(), shown);
}

void draw_mask() {
    screen::paint(FIELD_COLUMN, MASK_ROW, 29, normal());  // columns 11-39
    screen::fill_cells(FIELD_COLUMN, MASK_ROW, ' ', MASK_WIDTH, normal());
    screen::write_text(FIELD_COLUMN, MASK_ROW, normal(), sel().mask);
}

// One cell stays free between columns: at width 12 they start at 4, 17, 30 and 43, at width 26 at
// 4 and 31.
int column_start(int k) { return FILE_LIST_LEFT + k * (sel().width + 1); }

// List columns that fit on the page.
int columns_shown() {
    // Drawing, marking and reading the marks back all use this count, so a column that is not
    // drawn cannot hold a mark.
    int k = 0;
    while (k < sel().columns && column_start(k) <= FILE_LIST_LIMIT) ++k;
    return k;
}

// The file behind a slot of the page, if any.
std::optional<std::size_t> file_at(int k, int row) {
    const Selector& s = sel();
    if (k < 0 || k >= columns_shown() || row < LIST_TOP || row > FILE_LIST_BOTTOM) return std::nullopt;
    // Names run down one column and then on to the next: with first_file 5, column 1 and row 6
    // give 5 + 18 + 2 = 25. The checks above keep the sum from going negative.
    const std::size_t i = static_cast<std::size_t>(s.first_file) + static_cast<std::size_t>(k * FILE_ROWS + row - LIST_TOP);
    if (i >= s.files.size()) return std::nullopt;
    return i;
}

std::optional<std::size_t> dir_at(int row) {
    const Selector& s = sel();
    if (row < LIST_TOP || row > DIR_LIST_BOTTOM) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(s.first_dir + row - LIST_TOP);
    // Rows below the last entry are ordinary input from the cursor and the mouse, and answer none.
    if (i >= s.dirs.size()) return std::nullopt;
    return i;
}

void draw_file_frame() {
    const Selector& s = sel();
    // The title and the scroll bar lie on the frame's own cells, so they are written after it.
    screen::draw_frame(FILE_BOX_LEFT, BOX_TOP, FILE_BOX_RIGHT, FILE_BOX_BOTTOM,
                       s.focus == FOCUS_FILES ? screen::Frame::Double : screen::Frame::Single);
    screen::write_chars(3, BOX_TOP, "Files");
    if (s.more_files) screen::scroll_bar(FILE_SCROLL_COLUMN, LIST_TOP, FILE_LIST_BOTTOM);
}

void draw_dir_frame() {
    const Selector& s = sel();
    screen::draw_frame(DIR_BOX_LEFT, BOX_TOP, DIR_BOX_RIGHT, DIR_BOX_BOTTOM,
                       s.focus == FOCUS_DIRS ? screen::Frame::Double : screen::Frame::Single);
    screen::write_chars(60, BOX_TOP, "Directories");
    if (s.dirs_full) screen::scroll_bar(DIR_SCROLL_COLUMN, LIST_TOP, DIR_LIST_BOTTOM);
}

void draw_buttons() {
    static constexpr std::string_view labels[] = {"[  Display   ]", "[ Start Copy ]", "[  Cancel    ]"};
    for (int b = 0; b < 3; ++b)
        screen::write_text(BUTTON_COLUMN, DISPLAY_ROW + b,
                           sel().focus == FOCUS_DISPLAY + b ? screen::marked_attr() : normal(), labels[b]);
}

void draw_focus() {
    draw_file_frame();
    draw_dir_frame();
    draw_buttons();
}

// Fills the file box from the first file shown; its marks go with it.
void fill_file_list() {
    Selector& s = sel();
    // Up to column 56: a 26-wide second column ends there.
    for (int row = LIST_TOP; row <= FILE_LIST_BOTTOM; ++row)
        screen::fill_cells(3, row, ' ', FILE_SCROLL_COLUMN - 3, normal());
    for (int k = 0; k < columns_shown(); ++k)
        for (int row = LIST_TOP; row <= FILE_LIST_BOTTOM; ++row)
            if (const auto i = file_at(k, row)) screen::write_text(column_start(k), row, normal(), cell_text(s.files[*i], s.width));
    // Must be set before the frame is drawn, which reads it to decide about the scroll bar.
    s.more_files = s.files.size() >= static_cast<std::size_t>(s.first_file) + static_cast<std::size_t>(s.columns * FILE_ROWS);
    draw_file_frame();
}

void fill_dir_list() {
    Selector& s = sel();
    // Columns 60-76, the inside of the box. Filling them with the normal attribute takes the marks
    // away as well.
    for (int row = LIST_TOP; row <= DIR_LIST_BOTTOM; ++row) screen::fill_cells(60, row, ' ', 17, normal());
    int used = 0;
    for (int row = LIST_TOP; row <= DIR_LIST_BOTTOM; ++row)
        if (const auto i = dir_at(row)) {
            const std::string& n = s.dirs[*i].name;
            std::string t = n;
            // Names are cut from 16 characters on: 15 stay and the triangle takes the last cell.
            if (t.size() >= static_cast<std::size_t>(DIR_WIDTH)) {
                t.resize(DIR_WIDTH - 1);
                t.push_back(static_cast<char>(CUT_MARK));
            }
            screen::write_text(DIR_LIST_LEFT, row, normal(), t);
            ++used;
        }
    s.dirs_full = used == DIR_ROWS;
    draw_dir_frame();
}

void read_and_fill_files() {
    sel().files = search_files(sel().mask);
    fill_file_list();
}

void read_and_fill_dirs() {
    sel().dirs = search_dirs();
    fill_dir_list();
}

void place_cursor() {
    const Selector& s = sel();
    switch (s.focus) {
    case FOCUS_FILES: screen::set_cursor(FILE_LIST_LEFT, s.cursor_row); break;
    case FOCUS_DIRS: screen::set_cursor(DIR_LIST_LEFT, s.cursor_row); break;
    // The buttons stand on successive rows in the order of the focus values: FOCUS_START gives 21
    // + 4 - 3 = 22.
    case FOCUS_DISPLAY:
    case FOCUS_START:
    case FOCUS_CANCEL: screen::set_cursor(BUTTON_COLUMN + 2, DISPLAY_ROW + s.focus - FOCUS_DISPLAY); break;
    default: screen::set_cursor(FIELD_COLUMN, MASK_ROW); break;
    }
}

void set_focus(int f) {
    Selector& s = sel();
    s.focus = f;
    if (f == FOCUS_FILES || f == FOCUS_DIRS) s.cursor_row = LIST_TOP;
    // Frames and buttons are drawn again but not the names, so marks survive a change of focus.
    draw_focus();
    place_cursor();
}

// ---- marks -------------------------------------------------------------------------

// The marks live in the attributes; which files are marked is read back
// from them, so a list drawn again (scrolled, refilled) has none.
void toggle_file_slot(int k, int row) {
    // A click may fall to the right of the last column: at width 12, column 56 gives (56 - 4) / 13
    // = 4, while the columns are 0 to 3.
    if (k < 0 || k >= columns_shown()) return;
    const int c = column_start(k);
    // The attribute itself tells whether the slot is marked. An empty slot stays unmarked because
    // file_at finds nothing there.
    if (screen::attr_not_normal(c, row)) screen::paint(c, row, sel().width, normal());
    else if (file_at(k, row)) screen::paint(c, row, sel().width, screen::marked_attr());
}

bool dir_marked(int row) {
    return screen::attr_not_normal(DIR_LIST_LEFT, row) && screen::attr_not_normal(DIR_LIST_LEFT + 1, row);
}

void toggle_dir(int row) {
    if (dir_marked(row)) screen::paint(DIR_LIST_LEFT, row, DIR_WIDTH, normal());
    else if (dir_at(row)) screen::paint(DIR_LIST_LEFT, row, DIR_WIDTH, screen::marked_attr());
}

// The first marked directory entry, unmarked.
std::optional<DirEntry> take_marked_dir() {
    for (int row = LIST_TOP; row <= DIR_LIST_BOTTOM; ++row)
        if (dir_marked(row)) {
            // Taking the mark off makes the next call find the next marked entry, which
            // file_selector_next relies on.
            screen::paint(DIR_LIST_LEFT, row, DIR_WIDTH, normal());
            if (const auto i = dir_at(row)) return sel().dirs[*i];
        }
    return std::nullopt;
}

// The marked files of the page, column by column.
std::vector<std::size_t> marked_files() {
    // file_selector_next builds this list again on each call and picks by position, so the marks
    // have to stay as they are between its calls.
    std::vector<std::size_t> out;
    for (int k = 0; k < columns_shown(); ++k)
        for (int row = LIST_TOP; row <= FILE_LIST_BOTTOM; ++row)
            if (screen::attr_not_normal(column_start(k), row))
                if (const auto i = file_at(k, row)) out.push_back(*i);
    return out;
}

// ---- moving around -------------------------------------------------------------------

void relist_after_change() {
    Selector& s = sel();
    s.path = current_path();
    draw_path();
    // The old positions belong to the lists of another directory.
    s.first_file = s.first_dir = 0;
    // Files come first: that search sets drive_failed, which the directory search reads.
    read_and_fill_files();
    read_and_fill_dirs();
    place_cursor();
}

void small_box(screen::SaveArea& saved, std::string_view text) {
    // The box covers part of both lists, so the caller has to restore the saved area before going
    // on.
    screen::draw_box(20, 10, 60, 12, &saved, normal());
    screen::write_text(22, 11, normal(), text);
}

void drive_error() {
    screen::SaveArea saved;
    small_box(saved, "Error changing drive.  Hit a key...");
    screen::hide_cursor();
    beep();
    screen::read_key();
    screen::restore_rect(saved);
    place_cursor();
}

// Changes to a drive or directory entry. Where DOS refuses, the path and
// the lists stay as they were, so that they always show where DOS is. A
// drive without a PC file system, or one whose directory cannot be read,
// is refused and the selector stays where it was.
void enter(const DirEntry& e) {
    if (e.drive) {
        const std::uint8_t was = pc::dos::current_drive();
        // The kind of drive is checked first, so a floppy or image drive is refused without DOS
        // being switched to it.
        if (!pc_drive(e.drive_number) || pc::dos::set_current_drive(e.drive_number) != pc::dos::OK) {
            drive_error();
            return;
        }
        relist_after_change();
        // The switch went through, but the file search showed that the drive cannot be read. The
        // old drive is set and listed again before the message, so the box stands over lists that
        // match where DOS is.
        if (sel().drive_failed) {
            pc::dos::set_current_drive(was);
            relist_after_change();
            drive_error();
        }
        return;
    }
    if (enter_pc_dir(e.name) != pc::dos::OK) {
        beep();
        return;
    }
    relist_after_change();
}

void scroll_files(int by) {
    Selector& s = sel();
    // Only the top is bounded here: from 5, a page up gives max(0, -13) = 0. Callers going down
    // check more_files first.
    const int to = std::max(0, s.first_file + by);
    // Without a move the list is not filled again, so its marks stay.
    if (to == s.first_file) return;
    s.first_file = to;
    fill_file_list();
}

int dir_scroll_limit() { return std::max(0, static_cast<int>(sel().dirs.size()) - DIR_ROWS); }

void scroll_dirs(int by) {
    Selector& s = sel();
    // With 20 entries the limit is 20 - 16 = 4, so a step of 5 from position 2 stops at 4. Callers
    // need no check of their own.
    const int to = std::clamp(s.first_dir + by, 0, std::max(s.first_dir, dir_scroll_limit()));
    if (to == s.first_dir) return;
    s.first_dir = to;
    fill_dir_list();
}

void edit_mask(std::optional<char> typed) {
    Selector& s = sel();
    std::string m = s.mask;
    // The key typed goes in front of the mask and the cursor after it, so
    // that what follows comes in the order typed.
    if (typed) m.insert(m.begin(), *typed);
    // When the mask already has 15 characters, the one typed in front pushes out the last.
    if (m.size() > static_cast<std::size_t>(MASK_WIDTH)) m.resize(MASK_WIDTH);
    screen::set_cursor(FIELD_COLUMN, MASK_ROW);
    screen::line_input(std::nullopt, m, MASK_WIDTH, legal_short_chars, 0, typed ? 1 : 0);
    // An emptied field goes back to all files, so there is a pattern to search with.
    s.mask = m.empty() ? std::string("*.*") : m;
    draw_mask();
    s.first_file = 0;
    read_and_fill_files();
    // No box has the focus now, which puts the cursor in the mask field; the next Tab goes to the
    // files.
    set_focus(FOCUS_NONE);
}

void drive_prompt() {
    screen::SaveArea saved;
    small_box(saved, "New drive :");
    screen::set_cursor(40, 11);
    beep();
    std::optional<std::uint8_t> drive;
    for (;;) {
        const int k = screen::read_key();
        if (k == screen::KEY_ESC || k == screen::KEY_CTRL_C) break;
        if (screen::is_extended(k)) continue;
        if (k >= 0x20 && k <= 0x7E) screen::put_cell(40, 11, normal(), static_cast<std::uint8_t>(k));
        const int upper = (k >= 'a' && k <= 'z') ? k - 'a' + 'A' : k;
        // Letters beyond the last logical drive leave the prompt open: 'd' becomes 3 and needs at
        // least four drives. Whether the drive holds a PC file system is left to enter.
        if (upper >= 'A' && upper <= 'Z' && upper - 'A' < pc::dos::logical_drive_count()) {
            drive = static_cast<std::uint8_t>(upper - 'A');
            break;
        }
    }
    // The box has to go before enter runs, since that draws the lists again or puts its own box in
    // the same place.
    screen::restore_rect(saved);
    place_cursor();
    if (drive) enter(drive_entry(*drive));
}

void column_prompt() {
    Selector& s = sel();
    screen::SaveArea saved;
    small_box(saved, "Number of files columns (1-4)  :");
    screen::set_cursor(55, 11);
    for (;;) {
        beep();
        const int k = screen::read_key();
        if (k == screen::KEY_ESC || k == screen::KEY_CTRL_C) break;
        if (k >= '1' && k <= '4') {
            s.columns = k - '0';
            // Shares 50 cells out: 1 column gets 50, 2 get 25, 3 get 16 and 4 get 12. With the
            // gaps the last column ends at 54 or before, clear of the scroll bar at 57.
            s.width = FILE_LIST_LIMIT / s.columns;
            break;
        }
    }
    screen::restore_rect(saved);
    // Lays the names out from the same first file. The marks of the page are lost, after ESC too.
    fill_file_list();
    place_cursor();
}

// ---- keys and the mouse -----------------------------------------------------------

enum class Answer { NONE, START, CANCEL };

void display_marked_dir() {
    // Only the first marked entry is entered. Its mark is gone even when the change is refused.
    if (const auto d = take_marked_dir()) enter(*d);
}

Answer on_return() {
    Selector& s = sel();
    switch (s.focus) {
    // The cursor keys move within the first column, so Return marks there; files in the other
    // columns are marked with the mouse or scrolled into the first.
    case FOCUS_FILES: toggle_file_slot(0, s.cursor_row); break;
    case FOCUS_DIRS: toggle_dir(s.cursor_row); break;
    case FOCUS_DISPLAY: display_marked_dir(); break;
    case FOCUS_START: return Answer::START;
    case FOCUS_CANCEL: return Answer::CANCEL;
    default: break;
    }
    return Answer::NONE;
}

void on_up() {
    Selector& s = sel();
    if (s.focus != FOCUS_FILES && s.focus != FOCUS_DIRS) return;
    if (s.cursor_row > LIST_TOP) --s.cursor_row;
    else if (s.focus == FOCUS_FILES) scroll_files(-1);
    else scroll_dirs(-1);
    place_cursor();
}

void on_down() {
    Selector& s = sel();
    if (s.focus == FOCUS_FILES) {
        // The cursor may go below the last name, where Return marks nothing.
        if (s.cursor_row < FILE_LIST_BOTTOM) ++s.cursor_row;
        else if (s.more_files) scroll_files(1);
    } else if (s.focus == FOCUS_DIRS) {
        if (s.cursor_row < DIR_LIST_BOTTOM) ++s.cursor_row;
        else scroll_dirs(1);
    }
    place_cursor();
}

void on_page(bool down) {
    Selector& s = sel();
    if (s.focus == FOCUS_FILES) {
        if (!down) scroll_files(-FILE_ROWS);
        else if (s.more_files) scroll_files(FILE_ROWS);
    } else if (s.focus == FOCUS_DIRS) {
        scroll_dirs(down ? 5 : -5);
    }
    place_cursor();
}

Answer on_key(int key) {
    switch (key) {
    case screen::KEY_TAB: set_focus((sel().focus + 1) % 6); return Answer::NONE;
    case screen::KEY_RETURN: return on_return();
    case screen::KEY_ESC:
    case screen::KEY_CTRL_C: return Answer::CANCEL;
    case screen::KEY_UP: on_up(); return Answer::NONE;
    case screen::KEY_DOWN: on_down(); return Answer::NONE;
    case screen::KEY_PGUP: on_page(false); return Answer::NONE;
    case screen::KEY_PGDN: on_page(true); return Answer::NONE;
    case screen::KEY_F3: drive_prompt(); return Answer::NONE;
    case screen::KEY_F4: column_prompt(); return Answer::NONE;
    default: break;
    }
    // Keys without a use here are dropped; a character opens the mask.
    if (screen::is_extended(key)) return Answer::NONE;
    // Other control keys, such as Backspace, open the mask for editing without adding a character.
    if (key >= 0x20 && key <= 0x7E) edit_mask(static_cast<char>(key));
    else edit_mask(std::nullopt);
    return Answer::NONE;
}

// After a press: a second press on the same cell soon after is a double
// click. A press elsewhere is kept as the next event.
bool second_press(const screen::MouseEvent& first) {
    // Fifteen waits of about 20 ms give the second press some 300 ms; a key pressed meanwhile ends
    // the wait.
    for (int i = 0; i < DOUBLE_CLICK_WAITS; ++i) {
        screen::MouseEvent ev;
        if (screen::take_mouse_event(ev)) {
            if (!ev.is_wheel() && ev.column() == first.column() && ev.row() == first.row()) return true;
            // run_dialog takes this event before it waits for new input, so the order of the
            // events is kept. A turn of the wheel lands here too.
            sel().pending = ev;
            return false;
        }
        if (screen::key_waiting()) return false;
        screen::idle();
    }
    return false;
}

Answer on_mouse(const screen::MouseEvent& ev) {
    Selector& s = sel();
    const int col = ev.column(), row = ev.row();
    // The wheel is handled before the double-click timing, so scrolling does not wait for a second
    // press.
    if (ev.is_wheel()) {
        // A row at a time, in the box under the pointer.
        if (col > FILE_SCROLL_COLUMN) scroll_dirs(ev.wheel);
        else if (ev.wheel < 0 || s.more_files) scroll_files(ev.wheel);
        place_cursor();
        return Answer::NONE;
    }
    // Each press is timed, wherever it falls. A quick second press on the same cell is used up
    // here, so a double click on a file toggles its mark once, not twice.
    const bool twice = second_press(ev);
    if (row == MASK_ROW && col >= FIELD_COLUMN + 1) {
        edit_mask(std::nullopt);
        return Answer::NONE;
    }
    if (col < FILE_SCROLL_COLUMN && row >= LIST_TOP && row <= FILE_LIST_BOTTOM) {
        if (s.focus != FOCUS_FILES) set_focus(FOCUS_FILES);
        // At width 12, column 30 gives 26 / 13 = 2, the third column. The free cell after a name
        // counts as part of that name's column.
        if (col >= FILE_LIST_LEFT) toggle_file_slot((col - FILE_LIST_LEFT) / (s.width + 1), row);
        return Answer::NONE;
    }
    if (col == FILE_SCROLL_COLUMN && row >= LIST_TOP && row <= FILE_LIST_BOTTOM) {
        // The ends of the bar move by one file; between them, rows up to 11 go a page back and
        // those below a page on.
        if (row == LIST_TOP) scroll_files(-1);
        else if (row == FILE_LIST_BOTTOM) { if (s.more_files) scroll_files(1); }
        else if (row <= 11) scroll_files(-FILE_ROWS);
        else if (s.more_files) scroll_files(FILE_ROWS);
        return Answer::NONE;
    }
    if (col > FILE_SCROLL_COLUMN && row >= LIST_TOP && row <= DIR_LIST_BOTTOM) {
        if (s.focus != FOCUS_DIRS) set_focus(FOCUS_DIRS);
        if (col == DIR_SCROLL_COLUMN) {
            if (row == LIST_TOP) scroll_dirs(-1);
            else if (row == DIR_LIST_BOTTOM) scroll_dirs(1);
            else scroll_dirs(row <= 10 ? -5 : 5);
        } else if (twice) {
            // enter replaces the list this entry stands in, so it is given a copy.
            if (const auto i = dir_at(row)) enter(DirEntry(s.dirs[*i]));
        } else {
            // Reached once the wait for a second press is over, so a double click enters a
            // directory without marking it first.
            toggle_dir(row);
        }
        return Answer::NONE;
    }
    if (col > FILE_SCROLL_COLUMN) {
        if (row == DISPLAY_ROW) display_marked_dir();
        else if (row == START_ROW) return Answer::START;
        else if (row == CANCEL_ROW) return Answer::CANCEL;
    }
    return Answer::NONE;
}

bool run_dialog() {
    Selector& s = sel();
    for (;;) {
        Answer a;
        if (s.pending) {
            const screen::MouseEvent ev = *s.pending;
            s.pending.reset();
            a = on_mouse(ev);
        } else {
            const screen::InputEvent in = screen::wait_input();
            a = in.is_mouse ? on_mouse(in.mouse) : on_key(in.key);
        }
        // Cancel ends the loop as well, with false.
        if (a != Answer::NONE) return a == Answer::START;
    }
}

void draw_dialog() {
    const std::uint8_t n = normal();
    screen::draw_box(0, 0, 79, 24, nullptr, n);
    screen::write_text(2, 0, n, "Copying files to the Macintosh volume");
    screen::write_text(2, MASK_ROW, n, "Mask :");
    screen::write_text(45, MASK_ROW, n, "F3 to select another drive");
    screen::write_text(2, PATH_ROW, n, "Path :");
    // Only the hint depends on long names; the key itself works without them.
    if (long_names_available) screen::write_text(45, PATH_ROW, n, "F4 for more/less columns");
    screen::draw_box(-FILE_BOX_LEFT, BOX_TOP, FILE_BOX_RIGHT, FILE_BOX_BOTTOM, nullptr, n);
    screen::draw_box(-DIR_BOX_LEFT, BOX_TOP, DIR_BOX_RIGHT, DIR_BOX_BOTTOM, nullptr, n);
    draw_mask();
    draw_path();
}

}  // namespace

bool file_selector_open() {
    Selector& s = sel();
    // A selector still open is closed first, so that its screen and directory are put back before
    // they are saved anew.
    if (s.open) file_selector_close();
    s = Selector{};
    s.open = true;
    if (long_names_available) {
        s.columns = 2;
        s.width = 26;
    }
    screen::save_rect(0, 0, screen::COLUMNS - 1, screen::ROWS - 1, s.saved);
    s.start_drive = pc::dos::current_drive();
    std::string dir;
    pc::dos::get_cwd(0, dir);
    // The leading backslash makes the path absolute, so closing finds the directory from wherever
    // the user has gone.
    s.start_dir = "\\" + dir;
    s.path = current_path();
    draw_dialog();
    s.files = search_files(s.mask);
    s.dirs = search_dirs();
    fill_file_list();
    fill_dir_list();
    s.focus = FOCUS_FILES;
    draw_focus();
    if (screen::mouse_present()) {
        screen::mouse_set_pointer(FIELD_COLUMN, MASK_ROW);
        screen::mouse_show();
    }
    screen::set_cursor(FIELD_COLUMN, MASK_ROW);
    // The dialog stays on the screen after this, for its marks are still to be read.
    return run_dialog();
}

// k starts at 1 and the answer is the k of the next call, 0 being the end. With three marked files
// the calls 1, 2 and 3 answer 2, 3 and 4, and call 4 answers 0.
int file_selector_next(int k, std::string& name) {
    Selector& s = sel();
    name.clear();
    if (!s.open || k < 1) return 0;
    const std::vector<std::size_t> files = marked_files();
    if (files.empty()) {
        // With no file marked, marked directories are handed out instead. Each loses its mark when
        // taken, so k can stay at 1 until none is left; a drive entry ends the run.
        const auto d = take_marked_dir();
        if (!d || d->drive) return 0;
        name = d->name;
        return 1;
    }
    if (static_cast<std::size_t>(k) > files.size()) return 0;
    name = s.files[files[static_cast<std::size_t>(k - 1)]];
    const std::string count = std::to_string(k);
    // The bottom line is restored first to wipe the previous count. The new one ends at column 78:
    // "12" starts at 79 - 2 = 77.
    screen::fill_chars(2, 24, FRAME_LINE, 77);
    screen::write_text(79 - static_cast<int>(count.size()), 24, screen::highlight_attr(), count);
    // Brings the count to the display before the caller starts on the file.
    screen::update_display();
    return k + 1;
}

void file_selector_close() {
    Selector& s = sel();
    // Closing a selector that is not open does nothing, so a second close cannot restore an empty
    // state.
    if (!s.open) return;
    if (screen::mouse_present()) screen::mouse_hide();
    screen::restore_rect(s.saved);
    // The drive comes first because start_dir names no drive and applies to the current one.
    pc::dos::set_current_drive(s.start_drive);
    enter_pc_dir(s.start_dir);
    s = Selector{};
}

int run_file_selector(const std::function<bool(const std::string& name)>& copy) {
    int handed = 0;
    if (file_selector_open()) {
        std::string name;
        for (int k = 1; (k = file_selector_next(k, name)) != 0;) {
            // Counted before the copy, so the answer includes a name whose copy failed.
            ++handed;
            if (!copy(name)) break;
        }
    }
    // Runs after a cancel as well, since the dialog is still on the screen then.
    file_selector_close();
    return handed;
}

}  // namespace kstrldos
