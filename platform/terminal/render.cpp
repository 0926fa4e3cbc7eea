#include "platform/terminal/render.h"

#include <string_view>

#include "platform/pc/codepage.h"

namespace terminal {
namespace {

// ASCII forms of 00h-1Fh and of 80h-FFh for terminals without UTF-8: an
// accented letter as its letter, a line as a line, an arrow or triangle as
// its look-alike; what has no ASCII form (Greek letters, symbols) is "?",
// never a letter that would read as part of a name. In the tables '@' stands for that "?" (runs
// of question marks would read as trigraphs).
constexpr char kNoForm = '@';
constexpr std::string_view kAsciiLow = " @@@****#@#@@@@*><|!@@_|^v><+-^v";
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"     // 80
    "E@@ooouuyOU@@@@@"     // 90
    "aiounNao@--@@!<>"     // A0
    ".:#|++++++|+++++"     // B0
    "++++-++++++++=++"     // C0
    "+++++++++++#####"     // D0
    "@@@@@@@@@@@@@@@@"     // E0
    "=+><@@/~@..@n2# ";    // F0
static_assert(kAsciiLow.size() == 32 && kAsciiHigh.size() == 128);

// Rough brightness of a CGA colour (blue 1, green 2, red 4, intensity 8).
int brightness(int c) { return ((c & 2) ? 4 : 0) + ((c & 4) ? 2 : 0) + ((c & 1) ? 1 : 0) + ((c & 8) ? 8 : 0); }

} // namespace

char32_t glyph_of(uint8_t code, bool utf8) {
    if (utf8) {
        const char32_t g = pc::cp437_glyph(code);
        // FFh is a no-break space: a plain blank draws the same everywhere.
        return g == 0x00A0 ? U' ' : g;
    }
    if (code == 0x7F) return U'^';
    if (code >= 0x20 && code < 0x80) return code;
    const char c = code < 0x20 ? kAsciiLow[code] : kAsciiHigh[code - 0x80];
    return c == kNoForm ? U'?' : static_cast<char32_t>(c);
}

int curses_colour(int cga) {
    static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kMap[cga & 7];
}

Style style_of(uint8_t attr, bool monochrome_mode, Palette palette) {
    Style s;
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    s.blink = (attr & 0x80) != 0;
    if (monochrome_mode) {
        // The monochrome adapter: 0 invisible, 1 underline, 7 normal, 70h reverse.
        if ((attr & 0x77) == 0x00) s.hidden = true;
        else if ((attr & 0x77) == 0x70) s.reverse = true;
        else if ((attr & 0x70) == 0 && (attr & 0x07) == 0x01) s.underline = true;
        s.bold = (attr & 0x08) != 0;
        return s;
    }
    if (palette == Palette::None) {
        // Colours on a terminal without them: light on dark or the reverse.
        if (fg == bg) s.hidden = true;
        s.reverse = brightness(bg) > brightness(fg);
        s.bold = (fg & 8) != 0;
        return s;
    }
    s.fg = curses_colour(fg);
    s.bg = curses_colour(bg);
    if (fg & 8) {
        if (palette == Palette::Sixteen) s.fg += 8;
        else s.bold = true;
    }
    return s;
}

} // namespace terminal
