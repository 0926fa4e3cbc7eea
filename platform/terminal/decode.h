// What the terminal sends, turned into BIOS keystrokes and mouse reports.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal.h"

namespace terminal {

// BIOS scan codes of the extended keys.
enum Scan : uint8_t {
    SCAN_SHIFT_TAB = 0x0F,
    SCAN_F1 = 0x3B,          // F1-F10: 3Bh-44h
    SCAN_HOME = 0x47,
    SCAN_UP = 0x48,
    SCAN_PGUP = 0x49,
    SCAN_LEFT = 0x4B,
    SCAN_RIGHT = 0x4D,
    SCAN_END = 0x4F,
    SCAN_DOWN = 0x50,
    SCAN_PGDN = 0x51,
    SCAN_INS = 0x52,
    SCAN_DEL = 0x53,
    SCAN_SHIFT_F1 = 0x54,    // Shift+F1-F10: 54h-5Dh
    SCAN_CTRL_F1 = 0x5E,     // Ctrl+F1-F10: 5Eh-67h
    SCAN_ALT_F1 = 0x68,      // Alt+F1-F10: 68h-71h
    SCAN_F11 = 0x85,
    SCAN_F12 = 0x86,
};

struct Decoded {
    enum class Status : uint8_t {
        Input,        // `input` is the event, `length` bytes used
        Dropped,      // `length` bytes that mean nothing to the PC
        Incomplete,   // the start of a sequence: wait for more bytes
    };
    Status status = Status::Incomplete;
    size_t length = 0;
    Input input;
};

// Decodes the first event at the start of `bytes` (not empty). `utf8`: the
// terminal sends UTF-8, else ISO 8859-1. `final`: the escape delay has passed
// without another byte, so a lone ESC is the ESC key and a cut sequence is
// dropped; never Incomplete then.
Decoded decode_input(std::string_view bytes, bool utf8, bool final);

// Decodes as much of `bytes` as can be; `used` tells how far (the rest is an
// incomplete sequence, kept for more bytes).
std::vector<Input> decode_all(std::string_view bytes, bool utf8, bool final, size_t& used);

} // namespace terminal
