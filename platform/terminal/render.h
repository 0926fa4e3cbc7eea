// How a cell of the display memory looks on the terminal: its glyph and its
// colours.
#pragma once
#include <cstdint>

namespace terminal {

// The glyph of a code page 437 code: its Unicode character with UTF-8, else an
// ASCII look-alike. Never a control character (00h and FFh are blanks).
char32_t glyph_of(uint8_t code, bool utf8);

// The terminal's colours: curses colour numbers (0 black, 1 red, 2 green,
// 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white; +8 bright).
enum class Palette : uint8_t {
    None,        // no colours: the monochrome look
    Eight,       // 8 colours: intensity is bold
    Sixteen,     // 16 colours: intensity is the bright colour
};

struct Style {
    int fg = 7, bg = 0;   // curses colour numbers
    bool bold = false, blink = false, reverse = false, underline = false;
    bool hidden = false;  // drawn as a blank (foreground = background)
    friend bool operator==(const Style&, const Style&) = default;
};

// The look of an attribute byte. `monochrome_mode`: the video mode is 7, whose
// attributes mean underline / bright / reverse rather than colours.
// Background bit 7 blinks, as on the PC's default.
Style style_of(uint8_t attr, bool monochrome_mode, Palette palette);

// The CGA colour index (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey) as a curses colour number.
int curses_colour(int cga);

} // namespace terminal
