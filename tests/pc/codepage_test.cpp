/*
 * Checks the conversion between code page 437, Unicode and UTF-8 in both directions. The glyph
 * table comes first, because the round trip can only work if no two codes share a glyph. The text
 * tests then fix what a table cannot show: which control characters stay controls, and which input
 * is refused with an empty optional instead of being replaced.
 */
#include "platform/pc/codepage.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Codepage, GlyphsOfEachBlock) {
    struct Case {
        uint8_t code;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'},
        {0x0F, U'☼'}, {0x10, U'►'}, {0x13, U'‼'}, {0x14, U'¶'}, {0x15, U'§'}, {0x1C, U'∟'},
        {0x1F, U'▼'}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x82, U'é'},
        {0x9E, U'₧'}, {0x9F, U'ƒ'}, {0xA9, U'⌐'}, {0xB0, U'░'}, {0xB2, U'▓'}, {0xB3, U'│'},
        {0xC4, U'─'}, {0xC9, U'╔'}, {0xCE, U'╬'}, {0xDB, U'█'}, {0xDF, U'▀'}, {0xE0, U'α'},
        {0xE1, U'ß'}, {0xE4, U'Σ'}, {0xEA, U'Ω'}, {0xED, U'φ'}, {0xF9, U'∙'}, {0xFA, U'·'},
        {0xFC, U'ⁿ'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::cp437_glyph(c.code), c.glyph) << std::hex << int(c.code);

    // Every code but 00h (drawn blank) has a glyph of its own.
    std::set<char32_t> seen;
    for (int c = 1; c < 256; ++c) {
        const char32_t g = pc::cp437_glyph(static_cast<uint8_t>(c));
        // The insert fails on a glyph already seen, so two codes with one glyph are caught at the
        // second.
        EXPECT_TRUE(seen.insert(g).second) << std::hex << c;
        EXPECT_GE(g, 0x20u) << std::hex << c;  // never a control character
    }
}

TEST(Codepage, EveryCodeRoundTripsThroughUtf8) {
    // Code 0Dh shows why both ways are tried: as text it stays a carriage return, as a glyph it is
    // a note, and both must lead back to 0Dh.
    for (int c = 1; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        auto back = pc::utf8_to_cp437(pc::cp437_to_utf8(one));
        ASSERT_TRUE(back.has_value()) << std::hex << c;
        EXPECT_EQ(*back, one) << std::hex << c;
        EXPECT_EQ(pc::unicode_to_cp437(pc::cp437_glyph(static_cast<uint8_t>(c))), c) << std::hex << c;
    }
}

TEST(Codepage, TextConversions) {
    // Code 82h is é. The escape ends before the s, which is not a hex digit.
    EXPECT_EQ(pc::cp437_to_utf8("R\x82sum\x82"), "Résumé");
    // Tab, line feed and CR stay controls; the other low codes are glyphs.
    EXPECT_EQ(pc::cp437_to_utf8("\x01\t\n\r\x0B\x7F"), "☺\t\n\r♂⌂");
    EXPECT_EQ(pc::cp437_to_utf8("\xC9\xCD\xBB"), "╔═╗");

    struct Case {
        const char* utf8;
        std::optional<std::string> cp437;
    };
    // The malformed cases would decode to real numbers if taken loosely: C0 AF to 2Fh, ED A0 80 to
    // D800h and F4 90 80 80 to 110000h.
    const Case cases[] = {
        {"Résumé", std::string("R\x82sum\x82")},
        {"♪\t", std::string("\x0D\t")},
        {"\r\n", std::string("\r\n")},
        {"β", std::string("\xE1")},   // another table's glyph for E1h
        {"\x01", std::nullopt},       // an ASCII control has no code
        {"\x7F", std::nullopt},
        {"€", std::nullopt},          // not in the code page
        {"日本", std::nullopt},
        {"\xC3", std::nullopt},       // truncated
        {"\xC0\xAF", std::nullopt},   // overlong '/'
        {"\xED\xA0\x80", std::nullopt},  // surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
        {"\x80", std::nullopt},       // stray continuation byte
    };
    // Whole optionals are compared, so an empty string does not pass for a refusal.
    for (const auto& c : cases) EXPECT_EQ(pc::utf8_to_cp437(c.utf8), c.cp437) << c.utf8;

    EXPECT_EQ(pc::unicode_to_cp437(U'é'), 0x82);
    EXPECT_EQ(pc::unicode_to_cp437(U'\r'), 0x0D);
    EXPECT_EQ(pc::unicode_to_cp437(U'€'), std::nullopt);
    // Code 1Bh has a glyph, but the Unicode character 1Bh is a control. Only tab, line feed and
    // carriage return are taken over as controls.
    EXPECT_EQ(pc::unicode_to_cp437(0x1B), std::nullopt);
}

} // namespace
