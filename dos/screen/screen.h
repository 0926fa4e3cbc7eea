// The text screen shared by the full-screen DOS programs: 80 x 25 cells of a
// character (code page 437) and an attribute, written straight into the
// display memory (B800:0000 in colour, B000:0000 in monochrome) and read back
// from it; boxes and frames, saved rectangles, the scroll bar, the cursor, the
// beep, the line editor, the key readers, the Ctrl+Break and critical-error
// prompts, and the mouse.
//
// The library reaches the PC only through its services: int 10h (video),
// int 16h (keyboard BIOS), int 21h 07h/0Bh (DOS keyboard), int 33h (mouse),
// int 2Fh 1680h (idle), int 23h/24h (its own handlers). Start the display
// (platform/terminal) before screen_init.
//
// Columns and rows count from 0; every operation stays inside its row: text
// that would run past column 79 is cut there, never carried into the next row.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace screen {

inline constexpr int COLUMNS = 80;
inline constexpr int ROWS = 25;

// ---- start-up and the attributes --------------------------------------------

// The three attributes in use (colour: 1Eh, 4Eh, 3Eh; monochrome or /B: 07h,
// 70h, 0Fh). Without colours a bar is reverse video and a mark is bright,
// which not every terminal shows: marks then also carry a marker cell.
struct Attributes {
    uint8_t normal = 0x1E;
    uint8_t highlight = 0x4E;   // status line, bars, edit fields
    uint8_t marked = 0x3E;      // marked items, focused buttons
    bool marker = false;        // marked items also show MARK_CHAR
};
inline constexpr uint8_t MARK_CHAR = 0x10;   // right-pointing triangle
const Attributes& attributes();
uint8_t normal_attr();
uint8_t highlight_attr();
uint8_t marked_attr();

// What was found at start and is put back at exit.
struct VideoState {
    uint8_t mode = 3, columns = 80, page = 0;   // a page above 7 counts as 0
    std::optional<uint8_t> mode_set;            // the mode set instead, if any
    uint8_t cursor_start = 6, cursor_end = 7;   // scan lines
    bool monochrome = false;                    // B000h memory, mode 7 cursor sizes
};
const VideoState& video_state();

// Start-up, once per program: registers the exit handler, installs the
// Ctrl+Break (int 23h) and critical-error (int 24h) handlers, chooses the text
// mode, memory and attributes (`black_and_white`: the /B switch), saves the
// cursor shape, resets the mouse and, when a driver answers, installs the
// event handler (and an exit handler that resets the mouse).
void screen_init(bool black_and_white = false);
// The exit handler: the saved mode and page again when the mode was changed,
// the saved cursor shape. Also run by pc::terminate (registered at start-up).
void screen_exit();

// The segment of the display memory in use (B800h or B000h).
uint16_t video_segment();

// Draws the display memory on the terminal now (int 10h FFh). Key waits do it
// on their own; long operations call it at their progress and messages.
void update_display();

// ---- cells ------------------------------------------------------------------

// Characters and the attribute, cell after cell.
void write_text(int column, int row, uint8_t attr, std::string_view text);
// At column (80 - length) / 2.
void write_centred(int row, uint8_t attr, std::string_view text);
// At column 79 - length (so it ends at column 78).
void write_right(int row, uint8_t attr, std::string_view text);
// Characters only; the attributes stay.
void write_chars(int column, int row, std::string_view text);
void write_chars(int column, int row, std::string_view text, int count);
void put_cell(int column, int row, uint8_t attr, uint8_t ch);
// Characters only.
void fill_chars(int column, int row, uint8_t ch, int count);
// Characters and attributes.
void fill_cells(int column, int row, uint8_t ch, int count, uint8_t attr);
// Attributes only.
void paint(int column, int row, int count, uint8_t attr);
// `count` characters from the cell on (fewer at the end of the row).
std::string read_chars(int column, int row, int count);
uint8_t cell_char(int column, int row);
uint8_t cell_attr(int column, int row);
bool cell_not_blank(int column, int row);
bool attr_not_normal(int column, int row);

// From the cursor column up to column 78: blanks in the normal attribute.
void clear_to_eol();
// `count` blanks in the normal attribute from the cursor.
void blank_cells(int count);
// The whole screen blank in the normal attribute, cursor home.
void clear_screen();

struct Window {
    int left = 0, top = 0, right = COLUMNS - 1, bottom = ROWS - 1;
};
// One line, the new line blank in the normal attribute.
void scroll_up(const Window& w);
void scroll_down(const Window& w);

// ---- the cursor -------------------------------------------------------------

void set_cursor(int column, int row);
int cursor_column();
int cursor_row();
// To row 25, off the screen.
void hide_cursor();
// Scan lines 1-7 (colour) or 1-12 (monochrome): the tall cursor.
void insert_cursor();
// Scan lines 6-7 (colour) or 12-13 (monochrome).
void normal_cursor();

// ---- boxes, frames, saved rectangles ----------------------------------------

enum class Frame : uint8_t { Double, Single };

// Cells of a rectangle, character and attribute, row by row.
struct SaveArea {
    int left = 0, top = 0, right = -1, bottom = -1;
    std::vector<uint8_t> cells;
    bool empty() const { return cells.empty(); }
};
void save_rect(int left, int top, int right, int bottom, SaveArea& area);
// Puts back what save_rect took (the rectangle given must be the saved one's
// size; cells outside the screen are skipped).
void restore_rect(int left, int top, int right, int bottom, const SaveArea& area);
// The rectangle the area was saved from.
void restore_rect(const SaveArea& area);

// A framed box filled with blanks, every cell in `attr`. A negative `left`
// selects the single frame at column -left. With `save`, the rectangle is
// saved first. A double-framed box over a scroll bar at its right edge
// (1Eh at (right, top + 1), B0h at (right, top + 2)) draws the bar again.
void draw_box(int left, int top, int right, int bottom, SaveArea* save, uint8_t attr);
// Frame characters only: interior and attributes untouched.
void draw_frame(int left, int top, int right, int bottom, Frame frame);
// Scroll bar: B0h between, 1Eh at top, FEh at top + (bottom - top) / 2, 1Fh at
// bottom, in the normal attribute.
void scroll_bar(int column, int top, int bottom);
// BAh in the normal attribute.
void vertical_line(int column, int top, int bottom);

// Frame characters: top-left, bottom-left, top-right, bottom-right, vertical,
// horizontal.
struct FrameChars {
    uint8_t top_left, bottom_left, top_right, bottom_right, vertical, horizontal;
};
inline constexpr FrameChars DOUBLE_FRAME{0xC9, 0xC8, 0xBB, 0xBC, 0xBA, 0xCD};
inline constexpr FrameChars SINGLE_FRAME{0xDA, 0xC0, 0xBF, 0xD9, 0xB3, 0xC4};
inline constexpr uint8_t BAR_UP = 0x1E, BAR_SHADE = 0xB0, BAR_THUMB = 0xFE, BAR_DOWN = 0x1F;

// 850 Hz for 40 milliseconds.
void beep();

// ---- keys -------------------------------------------------------------------

// Key codes: a character code, or EXTENDED_KEY plus the scan code.
inline constexpr int EXTENDED_KEY = 0x0F00;
enum Key : int {
    KEY_CTRL_C = 0x03,
    KEY_BACKSPACE = 0x08,
    KEY_TAB = 0x09,
    KEY_RETURN = 0x0D,
    KEY_ESC = 0x1B,
    KEY_CLEAR_LINE = 0x7F,       // character 127
    KEY_SHIFT_TAB = 0x0F0F,
    KEY_F1 = 0x0F3B,
    KEY_F2 = 0x0F3C,
    KEY_F3 = 0x0F3D,
    KEY_F4 = 0x0F3E,
    KEY_F5 = 0x0F3F,
    KEY_F6 = 0x0F40,
    KEY_F7 = 0x0F41,
    KEY_F8 = 0x0F42,
    KEY_F9 = 0x0F43,
    KEY_F10 = 0x0F44,
    KEY_HOME = 0x0F47,
    KEY_UP = 0x0F48,
    KEY_PGUP = 0x0F49,
    KEY_LEFT = 0x0F4B,
    KEY_RIGHT = 0x0F4D,
    KEY_END = 0x0F4F,
    KEY_DOWN = 0x0F50,
    KEY_PGDN = 0x0F51,
    KEY_INS = 0x0F52,
    KEY_DEL = 0x0F53,
};
// What read_key_or_cancel answers for ESC and Ctrl+C.
inline constexpr int KEY_CANCEL = -1;

inline bool is_extended(int key) { return key >= EXTENDED_KEY; }

// A key is waiting (int 21h 0Bh; a pending Ctrl+Break is asked here).
bool key_waiting();
// The waiting key's code without taking it (int 16h 01h); 0 when none.
int peek_key();
// Waits for a key (int 21h 07h).
int read_key();
// As read_key; ESC and Ctrl+C end the program with exit code 1 (after the
// exit handlers).
int read_key_or_quit();
// As read_key; ESC and Ctrl+C give KEY_CANCEL.
int read_key_or_cancel();
// Gives the time slice away while waiting for something (int 2Fh 1680h): the
// display is drawn and the layer sleeps a little. Polling loops call it.
void idle();

// ---- the line editor ----------------------------------------------------------

// At the cursor: `prompt` (normal attribute) then a field of `width` cells less
// the prompt, the text in the highlight attribute. `text` holds the default and
// comes back edited (emptied on ESC). `allowed`: the characters accepted as
// typed; outside it "*", "?", one "." and one ":" are still accepted, and codes
// 80h-FFh always. Extended keys without a use here (F2, F4...) are ignored.
// Answers 1 for RETURN, 0 for ESC or Ctrl+C; Up and Down do nothing (the
// field is one line). The cursor starts at `cursor_at` (at most the text's
// end).
//
// The callers' sets, from transfer/chartables.h: the first set is
// mac_name_chars (new names, the attribute editor), the second is
// legal_short_chars (the PC directory, the file mask).
// `max_length`, when larger than the field, lets the text grow past it (the
// field scrolls): a host path can be longer than the row.
int line_input(std::optional<std::string_view> prompt, std::string& text, int width,
               std::string_view allowed, std::size_t max_length = 0,
               std::size_t cursor_at = 0);

// ---- the mouse --------------------------------------------------------------

// One recorded event of the handler: pixels (8 per cell), the button state
// (bit 0 left, bit 1 right) and the condition (2 left press, 8 right press,
// 80h a turn of the wheel by `wheel` rows, negative away from the user).
struct MouseEvent {
    uint16_t x = 0, y = 0;
    uint16_t buttons = 0;
    uint16_t condition = 0;
    int8_t wheel = 0;
    int column() const { return x / 8; }
    int row() const { return y / 8; }
    bool is_wheel() const { return (condition & 0x0A) == 0 && wheel != 0; }
};

// The mouse record: present (the reset's answer), whether the handler has
// recorded events the program has not taken yet, and the latest of them. The
// handler keeps its events in order (the press of a double click that came
// with the first one is not lost); take_mouse_event hands them out oldest
// first.
struct MouseState {
    bool present = false;
    bool event = false;       // an event is waiting
    MouseEvent last;          // the latest one recorded
};
const MouseState& mouse();
bool mouse_present();

// int 33h 00h; answers whether a driver is present.
bool mouse_reset();
void mouse_show();
void mouse_hide();
// The pointer at a cell.
void mouse_set_pointer(int column, int row);
// The pointer's range, in cells.
void mouse_set_limits(int left, int top, int right, int bottom);
// The event handler for presses of the left or right button and for the
// wheel (mask 8Ah).
void mouse_install_handler();
// The oldest recorded event, taken out of the record; false when none.
bool take_mouse_event(MouseEvent& ev);
// Whether an event is recorded, after a look at what the terminal sent.
bool mouse_event_waiting();
void clear_mouse_events();

// A key or a mouse press, whichever comes first (idling meanwhile).
struct InputEvent {
    bool is_mouse = false;
    int key = 0;
    MouseEvent mouse;
};
InputEvent wait_input();

// ---- the prompts ------------------------------------------------------------

// Both prompts read their answer through the BIOS, put back the screen under
// their box and the cursor's place, and leave the normal cursor shape.
//
// The Ctrl+Break question ("Do you really want to quit (Y/N) ?"): Y ends the
// program through its exit handlers (exit code 1). Installed on int 23h by
// screen_init; a Ctrl+Break from outside is asked at the next DOS key call.
void ctrl_break_prompt();
// The critical-error question; answers the int 24h action: "1" retry, "2"
// fail (back to the program), "0" and any other key abort, which ends the
// program through its exit handlers. Installed on int 24h by screen_init.
uint8_t critical_error_prompt();

} // namespace screen
