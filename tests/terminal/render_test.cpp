#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "platform/terminal/render.h"

namespace {

using terminal::glyph_of;
using terminal::Palette;
using terminal::style_of;

// Code page 437 as the PC's character generator draws it; 00h and FFh are
// blanks.
constexpr std::array<char32_t, 256> kCp437 = {
    U' ',    U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►',    U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ',    U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0',    U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@',    U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P',    U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`',    U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p',    U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç',    U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É',    U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á',    U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░',    U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└',    U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨',    U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α',    U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡',    U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U' ',
};

TEST(Glyphs, EveryCodeIsItsCodePage437Glyph) {
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(static_cast<uint32_t>(glyph_of(static_cast<uint8_t>(c), true)), static_cast<uint32_t>(kCp437[c]))
            << std::hex << c;
}

TEST(Glyphs, WithoutUtf8EveryCodeIsPrintableAscii) {
    for (int c = 0; c < 256; ++c) {
        const char32_t g = glyph_of(static_cast<uint8_t>(c), false);
        EXPECT_TRUE(g >= 0x20 && g < 0x7F) << std::hex << c;
        if (c >= 0x20 && c < 0x7F) {
            EXPECT_EQ(g, static_cast<char32_t>(c));
        }
    }
    // Frames stay frames to the eye.
    EXPECT_EQ(glyph_of(0xCD, false), U'=');
    EXPECT_EQ(glyph_of(0xC4, false), U'-');
    EXPECT_EQ(glyph_of(0xBA, false), U'|');
    EXPECT_EQ(glyph_of(0xC9, false), U'+');
    // An accented letter reads as its letter; a glyph without an ASCII form
    // is "?", never a letter (sharp s was a B, pi a p, the pound sign an L).
    const std::pair<uint8_t, char32_t> forms[] = {
        {0x82, U'e'}, {0x8E, U'A'}, {0x99, U'O'}, {0xA4, U'n'}, {0xE1, U'?'}, {0xE3, U'?'}, {0xE6, U'?'},
        {0x9C, U'?'}, {0x9F, U'?'}, {0x91, U'?'}, {0x14, U'?'}, {0x15, U'?'}, {0x10, U'>'}, {0x1F, U'v'},
    };
    for (const auto& [code, ascii] : forms)
        EXPECT_EQ(static_cast<uint32_t>(glyph_of(code, false)), static_cast<uint32_t>(ascii)) << std::hex << int{code};
}

TEST(Colours, AttributesBecomeCgaColours) {
    struct Case { uint8_t attr; Palette p; int fg, bg; bool bold; };
    // curses numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
    const Case cases[] = {
        {0x1E, Palette::Sixteen, 11, 4, false},   // yellow on blue
        {0x4E, Palette::Sixteen, 11, 1, false},   // yellow on red
        {0x3E, Palette::Sixteen, 11, 6, false},   // yellow on cyan
        {0x07, Palette::Sixteen, 7, 0, false},
        {0x1E, Palette::Eight, 3, 4, true},       // intensity as bold
        {0x56, Palette::Sixteen, 3, 5, false},    // brown on magenta
    };
    for (const Case& c : cases) {
        const terminal::Style s = style_of(c.attr, false, c.p);
        EXPECT_EQ(s.fg, c.fg) << std::hex << int{c.attr};
        EXPECT_EQ(s.bg, c.bg) << std::hex << int{c.attr};
        EXPECT_EQ(s.bold, c.bold) << std::hex << int{c.attr};
        EXPECT_FALSE(s.reverse);
    }
}

TEST(Colours, MonochromeAttributes) {
    EXPECT_FALSE(style_of(0x07, true, Palette::Sixteen).reverse);
    EXPECT_TRUE(style_of(0x70, true, Palette::Sixteen).reverse);
    EXPECT_TRUE(style_of(0x01, true, Palette::Sixteen).underline);
    EXPECT_TRUE(style_of(0x0F, true, Palette::Sixteen).bold);
    EXPECT_TRUE(style_of(0x00, true, Palette::Sixteen).hidden);
    EXPECT_TRUE(style_of(0x87, true, Palette::Sixteen).blink);
    // Colours on a terminal without them: light on dark, or the reverse.
    EXPECT_FALSE(style_of(0x1E, false, Palette::None).reverse);
    EXPECT_TRUE(style_of(0x70, false, Palette::None).reverse);
}

} // namespace
