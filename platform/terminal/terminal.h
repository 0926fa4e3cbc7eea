// The PC's display, keyboard and mouse on the host: the video BIOS (int 10h),
// the keyboard BIOS (int 16h) and the mouse driver (int 33h), backed by the
// user's terminal, by nothing (line mode) or by a script (headless, for tests).
//
// The layer hooks those vectors of the booted PC, so start it after pc::boot
// (pc::start). What it serves:
// - int 10h: 00h set mode, 01h cursor shape, 02h/03h cursor position, 05h
//   page, 06h/07h scroll, 08h read cell, 09h/0Ah write cells, 0Eh teletype
//   (BEL beeps), 0Fh video state, FFh update the display from the video
//   buffer (the TopView call: the terminal is redrawn).
// - int 16h: 00h/10h read a key, 01h/11h key available (the real BIOS's zero
//   flag is not among our registers: no key answers AX = 0).
// - int 33h: 00h reset (AX = FFFFh when a mouse is present), 01h/02h show/hide,
//   03h position and buttons, 04h set position, 07h/08h limits, 0Ch event
//   handler (CX mask, ES:DX routine; called with AX the conditions of the
//   mask that occurred, BX the buttons, CX/DX the position in pixels, 8 per
//   cell). Mask bit 7 asks for the wheel: AX = 80h, BH the rows turned
//   (FFh away from the user, 01h towards). Presses beyond the 80 x 25 cells
//   of a larger terminal are no events.
// - int 21h: the DOS keyboard calls over the BIOS one: 06h (DL = FFh), 07h,
//   08h, 0Bh, 0Ch; an extended key is 00h, then its scan code. A Ctrl+Break
//   from outside (SIGINT) is served (int 23h) at 07h, 08h and 0Bh and while
//   they wait; the BIOS reads never serve it (the prompts inside a DOS call
//   read through the BIOS). Other calls go on to DOS.
// - int 2Fh AX=1680h: release the time slice. A program idling for input calls
//   it; the layer draws the screen and blocks in poll() for about 20 ms. A
//   burst of looks that find nothing (int 16h 01h, int 21h 0Bh, int 33h 03h)
//   waits the same way, so a polling loop never spins.
//   Other int 2Fh calls go on to the previous handler.
//
// The end of input (its end on the terminal, SIGTERM, SIGHUP, or an exhausted
// script met by an idle wait) turns every later key read into ESC, so the
// program ends as it does on ESC.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

enum class Mode : uint8_t {
    Interactive,   // the full screen on the user's terminal
    Line,          // no terminal taken over: display memory only, keys from the console
};

inline constexpr uint8_t WHEEL_UP = 4, WHEEL_DOWN = 5;

// A mouse button change reported by the terminal (cells, 0-based).
struct MouseReport {
    uint16_t column = 0, row = 0;
    uint8_t button = 0;       // 0 left, 1 middle, 2 right, 3 all (a release of any),
                              // WHEEL_UP / WHEEL_DOWN a turn of the wheel (pressed)
    bool pressed = false;
    friend bool operator==(const MouseReport&, const MouseReport&) = default;
};

// One input event: a BIOS keystroke (scan code << 8 | character) or a mouse
// report.
struct Input {
    enum class Kind : uint8_t { Key, Mouse };
    Kind kind = Kind::Key;
    uint16_t key = 0;
    MouseReport mouse;
    friend bool operator==(const Input&, const Input&) = default;
};

// The BIOS keystroke of a character (with the scan code of the few keys
// programs look at: Enter, ESC, Backspace, Tab, Ctrl+C, space).
uint16_t keystroke_of_char(uint8_t c);
Input key_input(uint16_t keystroke);
Input char_input(uint8_t c);
Input extended_input(uint8_t scan);   // a key without a character: F1 is 3Bh
Input mouse_input(uint16_t column, uint16_t row, uint8_t button, bool pressed);
std::vector<Input> text_input(std::string_view cp437);

// Whether the full screen can run here; `why` says what is missing.
bool interactive_possible(std::string* why = nullptr);

// Starts the layer. Interactive without a usable terminal prints a message on
// standard error and ends the program with exit code 1. The terminal is put
// back as it was by every exit path: pc::terminate's exit handlers, exit(),
// and the signals of a crash (then the signal is raised again).
void start(Mode mode);

// What the headless display starts with.
struct Script {
    std::vector<Input> input;   // played one event per look at the input
    uint8_t video_mode = 3;     // the mode found at start (7: monochrome)
    bool mouse = true;          // a mouse driver answers the reset
};
// The headless display's record, for tests to look at and add to.
struct Headless {
    std::deque<Input> input;
    int beeps = 0;
    int refreshes = 0;
    int idle_waits = 0;         // time-slice releases
};
Headless& start_headless(Script script = {});

// Draws the display memory on the terminal now (nothing headless or in line
// mode). The layer also does this whenever the program looks for a key.
void refresh();

// Gives the terminal back (also done at exit); the services stay hooked,
// backed by the display memory only.
void stop();

} // namespace terminal
