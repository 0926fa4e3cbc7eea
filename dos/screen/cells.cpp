// The cell grid in the display memory, the BIOS calls on it, boxes and
// frames.
#include <algorithm>

#include "dos/screen/internal.h"
#include "platform/pc/memory.h"

namespace screen {
namespace detail {

// The one State behind the whole library, built at the first call, so it is ready however early
// another part asks for it.
State& st() {
    static State s;
    return s;
}

// Takes the registers by value: the caller's set stays as it was, and what the interrupt left in
// them comes back as the result.
pc::Regs call(uint8_t interrupt, pc::Regs r) {
    pc::int86(interrupt, r);
    return r;
}

pc::Regs call_ax(uint8_t interrupt, uint16_t ax) {
    pc::Regs r;
    r.ax = ax;
    return call(interrupt, r);
}

} // namespace detail

namespace {

using detail::call;
using detail::st;

// Address of a cell's two bytes, character first and attribute second. With 80 columns, column 2
// of row 1 lies at offset 1 * 160 + 4 = 164. There is no range check here, so callers clip or test
// the position first.
uint8_t* cell(int column, int row) {
    const auto off = static_cast<uint16_t>(row * COLUMNS * 2 + column * 2);
    return pc::host_ptr(pc::FarPtr{off, st().segment}, 2);
}

bool on_screen(int column, int row) { return column >= 0 && column < COLUMNS && row >= 0 && row < ROWS; }

// The part [first, first + count) of a row that lies on the screen, as a
// column range; empty when nothing does.
struct Span {
    int first, end;
};
// With 80 columns, ten cells from column 78 give {78, 80}, and five cells from column -3 give {0,
// 2}. The range keeps screen columns, so a caller finds its source character at c - column, which
// skips what was cut off on the left.
Span clip(int column, int row, int count) {
    if (row < 0 || row >= ROWS || count <= 0) return {0, 0};
    const int first = std::max(column, 0);
    const int end = static_cast<int>(std::min<long>(static_cast<long>(column) + count, COLUMNS));
    return first < end ? Span{first, end} : Span{0, 0};
}

// The BIOS takes a position as one word, row in the high byte and column in the low: column 79,
// row 24 is 0x184F.
uint16_t bios_pos(int column, int row) { return static_cast<uint16_t>((row & 0xFF) << 8 | (column & 0xFF)); }

// Moves the window by one line (the 1 in AL); the line that comes free is blanked in the attribute
// given in BH. The corners are clamped because the BIOS takes them as unsigned bytes, where a
// negative value would turn into a large one.
void scroll(const Window& w, bool up) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>((up ? 0x0600 : 0x0700) | 1);
    r.set_bh(normal_attr());
    r.cx = bios_pos(std::clamp(w.left, 0, COLUMNS - 1), std::clamp(w.top, 0, ROWS - 1));
    r.dx = bios_pos(std::clamp(w.right, 0, COLUMNS - 1), std::clamp(w.bottom, 0, ROWS - 1));
    call(0x10, r);
}

void set_shape(uint8_t start, uint8_t end) {
    pc::Regs r;
    r.ax = 0x0100;
    r.set_ch(start);
    r.set_cl(end);
    call(0x10, r);
}

} // namespace

const Attributes& attributes() { return st().attrs; }
uint8_t normal_attr() { return st().attrs.normal; }
uint8_t highlight_attr() { return st().attrs.highlight; }
uint8_t marked_attr() { return st().attrs.marked; }
const VideoState& video_state() { return st().video; }
uint16_t video_segment() { return st().segment; }

void update_display() { detail::call_ax(0x10, 0xFF00); }

void write_text(int column, int row, uint8_t attr, std::string_view text) {
    const Span s = clip(column, row, static_cast<int>(std::min<size_t>(text.size(), COLUMNS * 2)));
    for (int c = s.first; c < s.end; ++c) {
        uint8_t* p = cell(c, row);
        p[0] = static_cast<uint8_t>(text[static_cast<size_t>(c - column)]);
        p[1] = attr;
    }
}

// Twenty characters start at column 30; an odd length leaves the spare cell on the right. A text
// wider than the row keeps its beginning.
void write_centred(int row, uint8_t attr, std::string_view text) {
    const int len = static_cast<int>(std::min<size_t>(text.size(), COLUMNS));
    write_text((COLUMNS - len) / 2, row, attr, text.substr(0, static_cast<size_t>(len)));
}

// The last character lands in column 78, so column 79 stays free for a border: ten characters fill
// 69 to 78. For 82 characters the column comes to -3, and the first three are dropped.
void write_right(int row, uint8_t attr, std::string_view text) {
    // A text longer than the room left of column 79 keeps its end.
    const long column = COLUMNS - 1 - static_cast<long>(text.size());
    if (column >= 0) write_text(static_cast<int>(column), row, attr, text);
    else write_text(0, row, attr, text.substr(static_cast<size_t>(-column)));
}

// Writes characters only, so the colours already in the cells stay. The count is cut to the text's
// length, which keeps the index below inside the text.
void write_chars(int column, int row, std::string_view text, int count) {
    const int n = std::min(count, static_cast<int>(std::min<size_t>(text.size(), COLUMNS * 2)));
    const Span s = clip(column, row, n);
    for (int c = s.first; c < s.end; ++c) cell(c, row)[0] = static_cast<uint8_t>(text[static_cast<size_t>(c - column)]);
}

void write_chars(int column, int row, std::string_view text) {
    write_chars(column, row, text, static_cast<int>(std::min<size_t>(text.size(), COLUMNS * 2)));
}

void put_cell(int column, int row, uint8_t attr, uint8_t ch) {
    if (!on_screen(column, row)) return;
    uint8_t* p = cell(column, row);
    p[0] = ch;
    p[1] = attr;
}

void fill_chars(int column, int row, uint8_t ch, int count) {
    const Span s = clip(column, row, count);
    for (int c = s.first; c < s.end; ++c) cell(c, row)[0] = ch;
}

void fill_cells(int column, int row, uint8_t ch, int count, uint8_t attr) {
    const Span s = clip(column, row, count);
    for (int c = s.first; c < s.end; ++c) {
        uint8_t* p = cell(c, row);
        p[0] = ch;
        p[1] = attr;
    }
}

// The counterpart of fill_chars: only attributes change, so a bar or mark can be laid over text
// and taken off again without rewriting it.
void paint(int column, int row, int count, uint8_t attr) {
    const Span s = clip(column, row, count);
    for (int c = s.first; c < s.end; ++c) cell(c, row)[1] = attr;
}

// Cells off the screen are left out, not read as blanks, so the result can be shorter than
// `count`.
std::string read_chars(int column, int row, int count) {
    std::string out;
    const Span s = clip(column, row, count);
    for (int c = s.first; c < s.end; ++c) out.push_back(static_cast<char>(cell(c, row)[0]));
    return out;
}

// Off the screen a cell reads as a blank in the normal attribute, so the two tests below answer
// false there.
uint8_t cell_char(int column, int row) { return on_screen(column, row) ? cell(column, row)[0] : ' '; }
uint8_t cell_attr(int column, int row) { return on_screen(column, row) ? cell(column, row)[1] : normal_attr(); }
bool cell_not_blank(int column, int row) { return cell_char(column, row) != ' '; }
bool attr_not_normal(int column, int row) { return cell_attr(column, row) != normal_attr(); }

// BIOS function 09h writes CX copies of a character and attribute from the cursor on and leaves
// the cursor in place. From column 70 that is 9 cells; in column 79 the count would be 0, hence
// the early return.
void clear_to_eol() {
    const int column = cursor_column();
    if (column > COLUMNS - 2 || cursor_row() >= ROWS) return;
    pc::Regs r;
    r.ax = 0x0920;
    r.bx = normal_attr();
    r.cx = static_cast<uint16_t>(COLUMNS - 1 - column);   // up to column 78
    call(0x10, r);
}

void blank_cells(int count) {
    const int column = cursor_column();
    // The BIOS would carry on into the next row: the count ends with the row.
    count = std::min(count, COLUMNS - column);
    if (count <= 0 || cursor_row() >= ROWS) return;
    pc::Regs r;
    r.ax = 0x0920;
    r.bx = normal_attr();
    r.cx = static_cast<uint16_t>(count);
    call(0x10, r);
}

void clear_screen() {
    pc::Regs r;
    // A line count of 0 in AL makes the BIOS blank the whole window instead of scrolling it.
    r.ax = 0x0600;
    r.set_bh(normal_attr());
    r.cx = 0;
    r.dx = bios_pos(COLUMNS - 1, ROWS - 1);
    call(0x10, r);
    set_cursor(0, 0);
}

void scroll_up(const Window& w) { scroll(w, true); }
void scroll_down(const Window& w) { scroll(w, false); }

// Clamped to what a byte holds, not to the screen: hide_cursor depends on being able to set a row
// below the last one.
void set_cursor(int column, int row) {
    pc::Regs r;
    r.ax = 0x0200;
    r.bx = 0;
    r.dx = bios_pos(std::clamp(column, 0, 255), std::clamp(row, 0, 255));
    call(0x10, r);
}

int cursor_column() {
    pc::Regs r;
    r.ax = 0x0300;
    r.bx = 0;
    return call(0x10, r).dl();
}

int cursor_row() {
    pc::Regs r;
    r.ax = 0x0300;
    r.bx = 0;
    return call(0x10, r).dh();
}

// Parks the cursor on the row just below the screen. While it is there clear_to_eol and
// blank_cells do nothing, and any later set_cursor to a visible row shows it again.
void hide_cursor() { set_cursor(0, ROWS); }

void insert_cursor() {
    if (st().video.monochrome) set_shape(1, 12);
    else set_shape(1, 7);
}

void normal_cursor() {
    if (st().video.monochrome) set_shape(12, 13);
    else set_shape(6, 7);
}

// Stores character and attribute pairs row by row. Cells off the screen are stored too, as normal
// blanks, so that the pairs keep their places for restore_rect. A rectangle with its edges
// reversed leaves the area empty.
void save_rect(int left, int top, int right, int bottom, SaveArea& area) {
    area = SaveArea{left, top, right, bottom, {}};
    if (right < left || bottom < top) return;
    area.cells.reserve(static_cast<size_t>((right - left + 1) * (bottom - top + 1) * 2));
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            area.cells.push_back(cell_char(c, r));
            area.cells.push_back(cell_attr(c, r));
        }
}

// The target may lie elsewhere than the saved rectangle, but it must have the same width, since
// the pairs are simply dealt out row after row. The index also advances over cells off the screen,
// and drawing stops when the pairs run out.
void restore_rect(int left, int top, int right, int bottom, const SaveArea& area) {
    if (right < left || bottom < top) return;
    size_t i = 0;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c, i += 2) {
            if (i + 1 >= area.cells.size()) return;
            if (on_screen(c, r)) put_cell(c, r, area.cells[i + 1], area.cells[i]);
        }
}

void restore_rect(const SaveArea& area) { restore_rect(area.left, area.top, area.right, area.bottom, area); }

// A negative `left` asks for a single frame at the column of its absolute value, so a box at
// column 0 is always double. The order matters: the old scroll bar is looked for and the
// background saved before the border overwrites both.
void draw_box(int left, int top, int right, int bottom, SaveArea* save, uint8_t attr) {
    const Frame frame = left < 0 ? Frame::Single : Frame::Double;
    left = left < 0 ? -left : left;
    const bool had_bar = cell_char(right, top + 1) == BAR_UP && cell_char(right, top + 2) == BAR_SHADE;
    if (save) save_rect(left, top, right, bottom, *save);
    const FrameChars& f = frame == Frame::Double ? DOUBLE_FRAME : SINGLE_FRAME;
    const int inner = right - left - 1;
    for (int r = top; r <= bottom; ++r) {
        uint8_t first = f.vertical, fill = ' ', last = f.vertical;
        if (r == top) first = f.top_left, fill = f.horizontal, last = f.top_right;
        else if (r == bottom) first = f.bottom_left, fill = f.horizontal, last = f.bottom_right;
        put_cell(left, r, attr, first);
        fill_cells(left + 1, r, fill, inner, attr);
        if (right > left) put_cell(right, r, attr, last);
    }
    if (frame == Frame::Double && had_bar) scroll_bar(right, top + 1, bottom - 1);
}

// Unlike draw_box it changes only the border characters: the inside and all attributes stay.
void draw_frame(int left, int top, int right, int bottom, Frame frame) {
    const FrameChars& f = frame == Frame::Double ? DOUBLE_FRAME : SINGLE_FRAME;
    fill_chars(left + 1, top, f.horizontal, right - left - 1);
    fill_chars(left + 1, bottom, f.horizontal, right - left - 1);
    for (int r = top + 1; r < bottom; ++r) {
        fill_chars(left, r, f.vertical, 1);
        fill_chars(right, r, f.vertical, 1);
    }
    fill_chars(left, top, f.top_left, 1);
    fill_chars(right, top, f.top_right, 1);
    fill_chars(left, bottom, f.bottom_left, 1);
    fill_chars(right, bottom, f.bottom_right, 1);
}

// The shading goes first because the thumb then replaces one of its cells. The thumb always sits
// in the middle, rounded towards the top: for rows 5 to 14 it is row 9.
void scroll_bar(int column, int top, int bottom) {
    for (int r = top + 1; r < bottom; ++r) put_cell(column, r, normal_attr(), BAR_SHADE);
    put_cell(column, top, normal_attr(), BAR_UP);
    put_cell(column, top + (bottom - top) / 2, normal_attr(), BAR_THUMB);
    put_cell(column, bottom, normal_attr(), BAR_DOWN);
}

void vertical_line(int column, int top, int bottom) {
    for (int r = top; r <= bottom; ++r) put_cell(column, r, normal_attr(), DOUBLE_FRAME.vertical);
}

void beep() {
    // The BIOS teletype sounds the speaker for a BEL without moving the cursor.
    pc::Regs r;
    r.ax = 0x0E07;
    r.bx = 0;
    call(0x10, r);
}

} // namespace screen
