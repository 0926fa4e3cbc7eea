// The video BIOS, the keyboard BIOS, the mouse driver and the idle call of
// the emulated PC. Their state lives where the PC keeps it (the BIOS data
// area) or, for the mouse driver, here.
#include "platform/terminal/services.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/pc/cpu.h"
#include "platform/pc/drivers.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace terminal::detail {
namespace {

using pc::FarPtr;
using pc::Regs;

// The BIOS data area's video fields.
constexpr FarPtr kMode{0x49, pc::kBiosDataSeg};
constexpr FarPtr kColumns{0x4A, pc::kBiosDataSeg};
constexpr FarPtr kPageSize{0x4C, pc::kBiosDataSeg};
constexpr FarPtr kPageStart{0x4E, pc::kBiosDataSeg};
constexpr FarPtr kCursorPos{0x50, pc::kBiosDataSeg};    // 8 words: column, row
constexpr FarPtr kCursorEnd{0x60, pc::kBiosDataSeg};
constexpr FarPtr kCursorStart{0x61, pc::kBiosDataSeg};
constexpr FarPtr kPage{0x62, pc::kBiosDataSeg};
constexpr FarPtr kCrtc{0x63, pc::kBiosDataSeg};
constexpr FarPtr kRowsLess1{0x84, pc::kBiosDataSeg};

constexpr int kRows = 25;
constexpr uint16_t kWheelMoved = 0x80;   // the event mask bit of a wheel turn
constexpr int kIdleWaitMs = 20;
constexpr int kEmptyLooksPerIdle = 50;
// Key reads answered with ESC after the end of input before the program is
// taken to have missed it (a loop that ignores ESC would never end).
constexpr int kEscapesAfterEnd = 256;

struct Mouse {
    bool present = false;
    FarPtr handler;
    uint16_t mask = 0;
    uint16_t buttons = 0;
    uint16_t x = 0, y = 0;
    uint16_t xmin = 0, xmax = 639, ymin = 0, ymax = 199;
    int shown = -1;            // the driver's pointer counter: visible at 0
    bool reporting = false;
};

struct State {
    std::unique_ptr<Backend> backend;
    std::deque<uint16_t> keys;
    int escapes_after_end = 0;
    std::optional<uint8_t> pending_scan;   // DOS's second byte of an extended key
    Mouse mouse;
    FarPtr old_2f, old_21;
    std::chrono::steady_clock::time_point burst_start;
    int empty_looks = 0;
};

State& st() {
    // Never destroyed: the exit handlers that restore the terminal run after
    // static destructors and must still find the backend.
    static State& s = *new State;
    return s;
}

uint8_t mode() { return pc::peek8(kMode); }
bool text_mode(uint8_t m) { return m <= 3 || m == 7; }
int columns() { return std::max<int>(1, std::min<int>(pc::peek16(kColumns), 80)); }
uint16_t segment() { return mode() == 7 ? 0xB000 : 0xB800; }
uint8_t page() { return pc::peek8(kPage); }
FarPtr cell_ptr(uint8_t pg, int col, int row) {
    const uint32_t off = static_cast<uint32_t>(pg) * pc::peek16(kPageSize) +
                         static_cast<uint32_t>(row * columns() + col) * 2u;
    return FarPtr{static_cast<uint16_t>(off), segment()};
}
uint8_t* page_cells(uint8_t pg) {
    return pc::host_ptr(cell_ptr(pg, 0, 0), static_cast<uint32_t>(columns() * kRows * 2));
}

void get_cursor(uint8_t pg, int& col, int& row) {
    const uint16_t w = pc::peek16(kCursorPos + static_cast<uint32_t>((pg & 7) * 2));
    col = w & 0xFF;
    row = w >> 8;
}
void set_cursor(uint8_t pg, int col, int row) {
    pc::poke16(kCursorPos + static_cast<uint32_t>((pg & 7) * 2),
               static_cast<uint16_t>((row & 0xFF) << 8 | (col & 0xFF)));
}

void set_mode(uint8_t m, bool clear) {
    const bool mono = m == 7;
    const int cols = m <= 1 ? 40 : 80;
    pc::poke8(kMode, m);
    pc::poke16(kColumns, static_cast<uint16_t>(cols));
    pc::poke16(kPageSize, static_cast<uint16_t>(cols == 80 ? 4096 : 2048));
    pc::poke16(kPageStart, 0);
    pc::poke8(kPage, 0);
    pc::poke16(kCrtc, mono ? 0x3B4 : 0x3D4);
    pc::poke8(kRowsLess1, kRows - 1);
    for (uint8_t p = 0; p < 8; ++p) set_cursor(p, 0, 0);
    pc::poke8(kCursorStart, mono ? 0x0B : 0x06);
    pc::poke8(kCursorEnd, mono ? 0x0C : 0x07);
    if (clear && text_mode(m)) {
        // Blanks in light grey on black, on every page of the adapter.
        const uint32_t bytes = mono ? 4096 : 0x8000;
        uint8_t* p = pc::host_ptr(FarPtr{0, segment()}, bytes);
        for (uint32_t i = 0; i < bytes; i += 2) {
            p[i] = ' ';
            p[i + 1] = 0x07;
        }
    }
}

void fill(uint8_t* cells, int cols, int top, int left, int bottom, int right, uint8_t attr) {
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            cells[(r * cols + c) * 2] = ' ';
            cells[(r * cols + c) * 2 + 1] = attr;
        }
}

// Functions 06h (up) and 07h (down): AL lines (0 clears), BH the attribute
// of the new lines, CH/CL to DH/DL the window.
void scroll(const Regs& r, bool up) {
    const int cols = columns();
    const int top = std::min<int>(r.ch(), kRows - 1), bottom = std::min<int>(r.dh(), kRows - 1);
    const int left = std::min<int>(r.cl(), cols - 1), right = std::min<int>(r.dl(), cols - 1);
    if (top > bottom || left > right) return;
    uint8_t* cells = page_cells(page());
    const int height = bottom - top + 1;
    const int n = r.al() == 0 || r.al() >= height ? height : r.al();
    const size_t width = static_cast<size_t>(right - left + 1) * 2;
    if (up) {
        for (int row = top; row + n <= bottom; ++row)
            std::memmove(cells + (row * cols + left) * 2, cells + ((row + n) * cols + left) * 2, width);
        fill(cells, cols, bottom - n + 1, left, bottom, right, r.bh());
    } else {
        for (int row = bottom; row - n >= top; --row)
            std::memmove(cells + (row * cols + left) * 2, cells + ((row - n) * cols + left) * 2, width);
        fill(cells, cols, top, left, top + n - 1, right, r.bh());
    }
}

// Functions 09h and 0Ah: CX copies from the cursor on, the cursor stays.
void write_cells(const Regs& r, bool with_attr) {
    const uint8_t pg = r.bh() & 7;
    int col, row;
    get_cursor(pg, col, row);
    const int cols = columns();
    if (row >= kRows || col >= cols) return;
    uint8_t* cells = page_cells(pg);
    const int start = row * cols + col;
    const int end = std::min<int>(start + r.cx, cols * kRows);
    for (int i = start; i < end; ++i) {
        cells[i * 2] = r.al();
        if (with_attr) cells[i * 2 + 1] = r.bl();
    }
}

void teletype(uint8_t ch) {
    const uint8_t pg = page();
    int col, row;
    get_cursor(pg, col, row);
    const int cols = columns();
    uint8_t* cells = page_cells(pg);
    switch (ch) {
    case 0x07:
        if (st().backend) st().backend->beep();
        return;
    case 0x08:
        if (col > 0) --col;
        break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default:
        if (row < kRows && col < cols) cells[(row * cols + col) * 2] = ch;
        if (++col >= cols) {
            col = 0;
            ++row;
        }
        break;
    }
    if (row >= kRows) {
        Regs s;
        s.ax = 0x0601;
        s.bx = static_cast<uint16_t>(cells[((kRows - 1) * cols + std::min(col, cols - 1)) * 2 + 1] << 8);
        s.dx = static_cast<uint16_t>((kRows - 1) << 8 | (cols - 1));
        scroll(s, true);
        row = kRows - 1;
    }
    set_cursor(pg, col, row);
}

void int10(Regs& r) {
    switch (r.ah()) {
    case 0x00: set_mode(r.al() & 0x7F, (r.al() & 0x80) == 0); break;
    case 0x01:
        pc::poke8(kCursorStart, r.ch());
        pc::poke8(kCursorEnd, r.cl());
        break;
    case 0x02: set_cursor(r.bh(), r.dl(), r.dh()); break;
    case 0x03: {
        int col, row;
        get_cursor(r.bh(), col, row);
        r.dx = static_cast<uint16_t>(row << 8 | col);
        r.cx = static_cast<uint16_t>(pc::peek8(kCursorStart) << 8 | pc::peek8(kCursorEnd));
        break;
    }
    case 0x05:
        if (r.al() < (mode() == 7 ? 1 : 8)) {
            pc::poke8(kPage, r.al());
            pc::poke16(kPageStart, static_cast<uint16_t>(r.al() * pc::peek16(kPageSize)));
        }
        break;
    case 0x06: scroll(r, true); break;
    case 0x07: scroll(r, false); break;
    case 0x08: {
        int col, row;
        get_cursor(r.bh() & 7, col, row);
        if (row < kRows && col < columns()) {
            const FarPtr p = cell_ptr(r.bh() & 7, col, row);
            r.ax = static_cast<uint16_t>(pc::peek8(p + 1) << 8 | pc::peek8(p));
        }
        break;
    }
    case 0x09: write_cells(r, true); break;
    case 0x0A: write_cells(r, false); break;
    case 0x0E: teletype(r.al()); break;
    case 0x0F:
        r.ax = static_cast<uint16_t>(columns() << 8 | mode());
        r.set_bh(page());
        break;
    case 0xFF:   // update the display from the video buffer
        if (st().backend) st().backend->refresh();
        break;
    default: break;
    }
}

void update_reporting() {
    Mouse& m = st().mouse;
    const bool on = m.present && ((!m.handler.is_null() && m.mask != 0) || m.shown >= 0);
    if (on != m.reporting && st().backend) st().backend->mouse_reporting(on);
    m.reporting = on;
}

uint16_t clamp16(int v, uint16_t lo, uint16_t hi) {
    return static_cast<uint16_t>(std::clamp<int>(v, lo, std::max(lo, hi)));
}

// A button change: the driver's state, then the installed handler when the
// change is one it asked for.
void mouse_report(const MouseReport& rep) {
    Mouse& m = st().mouse;
    if (!m.present) return;
    // A terminal larger than the PC's screen: what happens beyond the 80 x 25
    // cells is no event of the PC (a click there must not land on the edge).
    // A release there still lets go of the button.
    const bool outside = rep.column >= 80 || rep.row >= kRows;
    if (outside && (rep.pressed || rep.button >= WHEEL_UP)) return;
    if (rep.button == WHEEL_UP || rep.button == WHEEL_DOWN) {
        // The wheel as the wheel drivers report it: condition bit 7, BH the
        // rows turned (negative away from the user).
        if (m.handler.is_null() || (m.mask & kWheelMoved) == 0 || !pc::has_routine(m.handler)) return;
        Regs r;
        r.ax = kWheelMoved;
        r.bx = static_cast<uint16_t>((rep.button == WHEEL_UP ? 0xFF : 0x01) << 8 | m.buttons);
        r.cx = clamp16(rep.column * 8, m.xmin, m.xmax);
        r.dx = clamp16(rep.row * 8, m.ymin, m.ymax);
        pc::far_call(m.handler, r);
        return;
    }
    if (outside) {
        // Only the button state changes; the pointer stays where it was.
        static constexpr uint16_t kState[4] = {1, 4, 2, 7};   // left, middle, right, all
        m.buttons = static_cast<uint16_t>(m.buttons & ~kState[rep.button & 3]);
        return;
    }
    const uint16_t x = clamp16(rep.column * 8, m.xmin, m.xmax);
    const uint16_t y = clamp16(rep.row * 8, m.ymin, m.ymax);
    uint16_t cond = (x != m.x || y != m.y) ? 1 : 0;
    m.x = x;
    m.y = y;
    struct Button { uint16_t state, press, release; };
    static constexpr Button kButtons[3] = {{1, 2, 4}, {4, 32, 64}, {2, 8, 16}};   // left, middle, right
    for (int b = 0; b < 3; ++b) {
        if (rep.button != b && !(rep.button == 3 && !rep.pressed)) continue;
        const Button& k = kButtons[b];
        if (rep.pressed && !(m.buttons & k.state)) {
            m.buttons = static_cast<uint16_t>(m.buttons | k.state);
            cond = static_cast<uint16_t>(cond | k.press);
        } else if (!rep.pressed && (m.buttons & k.state)) {
            m.buttons = static_cast<uint16_t>(m.buttons & ~k.state);
            cond = static_cast<uint16_t>(cond | k.release);
        } else if (rep.pressed) {
            cond = static_cast<uint16_t>(cond | k.press);   // a press whose release was lost
        }
    }
    if (m.handler.is_null() || (cond & m.mask) == 0 || !pc::has_routine(m.handler)) return;
    Regs r;
    r.ax = static_cast<uint16_t>(cond & m.mask);   // the events that caused the call
    r.bx = m.buttons;
    r.cx = x;
    r.dx = y;
    pc::far_call(m.handler, r);
}

// Takes what the back end has, waiting up to `timeout_ms`; answers how many
// events came.
size_t pump(int timeout_ms) {
    Backend* b = st().backend.get();
    if (!b) return 0;
    std::vector<Input> in;
    b->poll(timeout_ms, in);
    for (const Input& i : in) {
        if (i.kind == Input::Kind::Key) st().keys.push_back(i.key);
        else mouse_report(i.mouse);
    }
    return in.size();
}

constexpr uint16_t kEscKey = 0x011B;

// The next keystroke, waiting for it. The end of input answers ESC. With
// `serve_break`, a Ctrl+Break from outside (SIGINT) is served while waiting:
// DOS's key calls are where programs take it, never a BIOS read inside a
// prompt or a flush.
uint16_t next_key(bool serve_break) {
    State& s = st();
    for (;;) {
        if (serve_break && pc::break_pending()) pc::service_break();
        if (s.keys.empty()) {
            if (s.backend) s.backend->refresh();
            pump(0);
        }
        if (!s.keys.empty()) {
            const uint16_t k = s.keys.front();
            s.keys.pop_front();
            return k;
        }
        if (!s.backend || s.backend->input_ended()) {
            if (++s.escapes_after_end > kEscapesAfterEnd) pc::terminate(1);
            return kEscKey;
        }
        if (serve_break && pc::break_pending()) continue;
        pump(kIdleWaitMs);
    }
}

// A look at the input that finds nothing. A program that looks again and
// again without giving its time slice away would spin: after a burst of empty
// looks within one idle period, the look waits like the idle call. Looks
// between steps of real work are far apart and cost nothing.
void looked_in_vain() {
    using Clock = std::chrono::steady_clock;
    State& s = st();
    const Clock::time_point now = Clock::now();
    if (now - s.burst_start > std::chrono::milliseconds(kIdleWaitMs)) {
        s.burst_start = now;
        s.empty_looks = 0;
    }
    if (++s.empty_looks < kEmptyLooksPerIdle) return;
    s.empty_looks = 0;
    pump(kIdleWaitMs);
    s.burst_start = Clock::now();
}

// Whether a key is there, with a look at the input; the end of input counts
// as an ESC waiting.
bool key_available(uint16_t& key) {
    State& s = st();
    if (s.keys.empty()) {
        if (s.backend) s.backend->refresh();
        pump(0);
        if (s.keys.empty() && s.backend && !s.backend->input_ended()) looked_in_vain();
    }
    if (!s.keys.empty()) {
        key = s.keys.front();
        return true;
    }
    key = kEscKey;
    return !s.backend || s.backend->input_ended();
}

void int16(Regs& r) {
    switch (r.ah()) {
    case 0x00:
    case 0x10: r.ax = next_key(false); return;
    case 0x01:
    case 0x11: {
        uint16_t k;
        r.ax = key_available(k) ? k : 0;
        return;
    }
    case 0x02:
    case 0x12: r.ax = 0; return;   // no shift key held
    default: return;
    }
}

// DOS's keyboard calls over the BIOS: an extended key is 00h, then its scan
// code at the next call.
uint8_t dos_key(bool serve_break) {
    State& s = st();
    if (s.pending_scan) {
        const uint8_t scan = *s.pending_scan;
        s.pending_scan.reset();
        return scan;
    }
    const uint16_t k = next_key(serve_break);
    if ((k & 0xFF) == 0) s.pending_scan = static_cast<uint8_t>(k >> 8);
    return static_cast<uint8_t>(k);
}

void int21(Regs& r) {
    State& s = st();
    switch (r.ah()) {
    case 0x06:   // direct console input (DL = FFh) or output
        if (r.dl() != 0xFF) break;
        {
            uint16_t k;
            if (!s.pending_scan && !key_available(k)) {
                r.set_al(0);
                return;
            }
            r.set_al(dos_key(false));
        }
        return;
    case 0x07:
    case 0x08: r.set_al(dos_key(true)); return;
    case 0x0B: {
        if (pc::break_pending()) pc::service_break();
        uint16_t k;
        r.set_al(s.pending_scan || key_available(k) ? 0xFF : 0x00);
        return;
    }
    case 0x0C: {   // flush the buffer, then a keyboard call
        s.keys.clear();
        s.pending_scan.reset();
        const uint8_t fn = r.al();
        if (fn == 0x06 || fn == 0x07 || fn == 0x08) {
            r.set_ah(fn);
            int21(r);
        }
        return;
    }
    default: break;
    }
    const FarPtr old = s.old_21;
    if (!old.is_null() && pc::has_routine(old)) pc::far_call(old, r);
}

void int33(Regs& r) {
    Mouse& m = st().mouse;
    if (!m.present) {
        if (r.ax == 0) r.bx = 0;
        return;
    }
    switch (r.ax) {
    case 0x00: {
        const bool reporting = m.reporting;
        m = Mouse{};
        m.present = true;
        m.x = 320;
        m.y = 96;
        m.reporting = reporting;
        r.ax = 0xFFFF;
        r.bx = 2;
        break;
    }
    case 0x01:
        if (m.shown < 0) ++m.shown;
        break;
    case 0x02: --m.shown; break;
    case 0x03:
        if (st().backend) st().backend->refresh();
        if (pump(0) == 0 && st().backend && !st().backend->input_ended()) looked_in_vain();
        r.bx = m.buttons;
        r.cx = m.x;
        r.dx = m.y;
        break;
    case 0x04:
        m.x = clamp16(r.cx, m.xmin, m.xmax);
        m.y = clamp16(r.dx, m.ymin, m.ymax);
        break;
    case 0x07:
        m.xmin = std::min(r.cx, r.dx);
        m.xmax = std::max(r.cx, r.dx);
        m.x = clamp16(m.x, m.xmin, m.xmax);
        break;
    case 0x08:
        m.ymin = std::min(r.cx, r.dx);
        m.ymax = std::max(r.cx, r.dx);
        m.y = clamp16(m.y, m.ymin, m.ymax);
        break;
    case 0x0C:
        m.mask = r.cx;
        m.handler = FarPtr{r.dx, r.es};
        break;
    default: break;
    }
    update_reporting();
}

void int2f(Regs& r) {
    if (r.ax == 0x1680) {
        if (st().backend) st().backend->refresh();
        pump(kIdleWaitMs);
        r.set_al(0);
        return;
    }
    const FarPtr old = st().old_2f;
    if (!old.is_null() && pc::has_routine(old)) pc::far_call(old, r);
}

} // namespace

void install(std::unique_ptr<Backend> b, uint8_t video_mode) {
    State& s = st();
    if (s.backend) s.backend->stop();
    s = State{};
    s.backend = std::move(b);
    s.mouse.present = s.backend && s.backend->has_mouse();
    set_mode(video_mode, true);
    pc::hook_interrupt(0x10, int10);
    pc::hook_interrupt(0x16, int16);
    pc::hook_interrupt(0x33, int33);
    s.old_2f = pc::hook_interrupt(0x2F, int2f);
    s.old_21 = pc::hook_interrupt(0x21, int21);
}

Backend* backend() { return st().backend.get(); }

VideoView video_view() {
    VideoView v;
    const uint8_t m = mode();
    v.text = text_mode(m);
    v.monochrome = m == 7;
    v.columns = columns();
    v.rows = kRows;
    v.cells = page_cells(page());
    get_cursor(page(), v.cursor_column, v.cursor_row);
    const uint8_t start = pc::peek8(kCursorStart), end = pc::peek8(kCursorEnd);
    v.cursor_visible = v.text && (start & 0x20) == 0 && v.cursor_row < v.rows && v.cursor_column < v.columns;
    v.cursor_block = (end & 0x1F) >= (start & 0x1F) && (end & 0x1F) - (start & 0x1F) >= 3;
    return v;
}

} // namespace terminal::detail
