// The name order, match_name and the key orders of engine/names.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/names.h"
#include "mac_order.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(NameOrder, MacOrderAndKeyWeights) {
    struct Case { unsigned code; std::uint16_t weight; };
    const Case cases[] = {
        // changed from the classic table
        {0x5B, 1456}, {0x5C, 1472}, {0x5D, 1488}, {0xA7, 1329}, {0xCA, 512},
        {0xE5, 3664}, {0xE9, 3728}, {0xEF, 3824}, {0xF1, 3856}, {0xF4, 3904},
        // unchanged
        {0x00, 0}, {0x20, 512}, {0x28, 640}, {0x29, 656}, {0x41, 1040}, {0x53, 1328},
        {0x60, 1046}, {0x61, 1040}, {0x7A, 1440}, {0x7B, 1968}, {0x80, 1042}, {0x8A, 1042},
        {0xC9, 3216}, {0xCB, 1041}, {0xD2, 545}, {0xD8, 1425}, {0xE4, 3648}, {0xF0, 3840},
        {0xF5, 3920}, {0xFF, 4080},
    };
    for (const Case& c : cases) EXPECT_EQ(hfs::NAME_ORDER[c.code], c.weight) << std::hex << c.code;
}

TEST(NameOrder, EveryWeight) {
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_EQ(hfs::NAME_ORDER[c], engine_test::MAC_ORDER_WEIGHTS[c]) << std::hex << c;
}

// Upper and lower case of an accented letter are one name ("KÖLN" cannot be
// made beside "Köln"), and each accent stays apart from its base letter.
TEST(NameOrder, AccentedCasePairs) {
    struct Pair { unsigned upper, lower; char base; };
    const Pair pairs[] = {
        {0x80, 0x8A, 'A'}, {0x81, 0x8C, 'A'}, {0x82, 0x8D, 'C'}, {0x83, 0x8E, 'E'}, {0x84, 0x96, 'N'},
        {0x85, 0x9A, 'O'}, {0x86, 0x9F, 'U'}, {0xAE, 0xBE, 'A'}, {0xAF, 0xBF, 'O'}, {0xCB, 0x88, 'A'},
        {0xCC, 0x8B, 'A'}, {0xCD, 0x9B, 'O'}, {0xCE, 0xCF, 'O'},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(hfs::NAME_ORDER[p.upper], hfs::NAME_ORDER[p.lower]) << std::hex << p.upper;
        EXPECT_NE(hfs::NAME_ORDER[p.upper], hfs::NAME_ORDER[static_cast<unsigned char>(p.base)]) << std::hex << p.upper;
        const std::string upper_name = std::string("K") + char(p.upper) + "LN";
        const std::string lower_name = std::string("k") + char(p.lower) + "ln";
        EXPECT_EQ(hfs::compare_names(upper_name, lower_name), 0) << std::hex << p.upper;
        EXPECT_NE(hfs::compare_names(upper_name, std::string("K") + p.base + "LN"), 0) << std::hex << p.upper;
    }
}

TEST(NameOrder, RowsInCodeOrderAndCaseFolding) {
    // Independent of the classic table: in the Macintosh order, rows 00h-5Fh and
    // E0h-FFh are all 16 × code, and a-z weigh as A-Z.
    for (unsigned c = 0x00; c <= 0x5F; ++c) EXPECT_EQ(hfs::NAME_ORDER[c], 16 * c) << std::hex << c;
    for (unsigned c = 0xE0; c <= 0xFF; ++c) EXPECT_EQ(hfs::NAME_ORDER[c], 16 * c) << std::hex << c;
    for (unsigned c = 'a'; c <= 'z'; ++c) EXPECT_EQ(hfs::NAME_ORDER[c], hfs::NAME_ORDER[c - 32]) << char(c);
}

TEST(NameOrder, LiteralComparisons) {
    struct Case { std::string a, b; int expected; };
    const Case cases[] = {
        {"ABC", "abc", 0},
        {"AB", "ABC", -1},
        {"ABC", "AB", 1},
        {"A", "A ", -1},              // trailing blanks count literally
        {"", "A", -1},
        {"A*", "AB", -1},             // '*' is an ordinary character (2Ah)
        // accents distinct and adjacent: CAFE < CAFÉ (83h) < CAFF; É = é (8Eh)
        {"CAFE", "CAF\x83", -1},
        {"CAF\x83", "CAFF", -1},
        {"CAF\x83", "CAF\x8E", 0},
        {"\x80", "\x8A", 0},          // Ä = ä
        {"A", "\x80", -1}, {"\x80", "B", -1},
        // brackets and backslash in code order, after Z, no longer as ( ) or 0
        {"A[", "A(", 1}, {"A]", "A)", 1},
        {"AZ", "A[", -1}, {"A[", "A\\", -1}, {"A\\", "A]", -1},
        {"A\\", "AB", 1}, {"A\\", "A!", 1},
        // ß right after s: MAS < MASZ < MAß < MAT
        {"MASZ", "MA\xA7", -1}, {"MA\xA7", "MAT", -1}, {"MA\xA7", "ma\xA7", 0},
        // no-break space weighs as the space
        {"A\xCA" "B", "A B", 0},
        // E5h-EFh, F1h-F4h after every letter: Â (E5h) no longer beside A
        {"Z", "\xE5", -1}, {"\xE5", "\xF4", -1}, {"\xEF", "\xF1", -1},
        // D2h weighs 545: after '"' (544), before '#' and every letter
        {"\"", "\xD2", -1}, {"\xD2", "#", -1}, {"\xD2", "A", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(hfs::compare_literal(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(sign(hfs::compare_literal(c.b, c.a)), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
    // The first differing weight decides, by its difference.
    EXPECT_EQ(hfs::compare_names("AC", "AB"), 16);
    EXPECT_EQ(hfs::compare_prefix("ABX", "ABY", 2), 0);
    EXPECT_LT(hfs::compare_prefix("ABX", "ABY", 3), 0);
    EXPECT_GT(hfs::compare_prefix("AB", "A", 2), 0);
    EXPECT_EQ(hfs::compare_prefix("A", "a", 5), 0);
}

TEST(MatchName, Patterns) {
    struct Case { std::string pattern, name; int order; bool matches; };
    const Case cases[] = {
        // no wildcard: compare_names after trimming trailing spaces
        {"ABC", "abc", 0, true},
        {"A", "A ", 0, true},
        {"A   ", "A", 0, true},
        {"AB", "ABC", -1, false},
        {"ABD", "ABC", 1, false},
        {"CAFE", "CAF\x83", -1, false},
        // AB*: prefix order, matches AB, ABC, ABXYZ, not AC
        {"AB*", "ABC", 0, true}, {"AB*", "AB", 0, true}, {"AB*", "abxyz", 0, true},
        {"AB*", "AC", -1, false}, {"AB*", "AA", 1, false}, {"AB*", "A", 1, false},
        {"AB* ", "ABC ", 0, true},
        // lone asterisk: every name, the empty name of a thread key too
        {"*", "", 0, true}, {"*", "anything", 0, true}, {"* ", " ", 0, true},
        // *.BAK orders as "*" but matches only names ending in .BAK
        {"*.BAK", "FOO.BAK", 0, true}, {"*.BAK", "foo.bak", 0, true}, {"*.BAK", ".BAK", 0, true},
        {"*.BAK", "FOO.TXT", 0, false}, {"*.BAK", "BAK", 0, false}, {"*.BAK", "", 0, false},
        {"*.BAK", "FOO.BAK.TXT", 0, false},
        // prefix and suffix: the name must hold both without overlap
        {"AB*YZ", "ABXYZ", 0, true}, {"AB*YZ", "ABYZ", 0, true}, {"AB*YZ", "ABZ", 0, false},
        {"AB*B", "AB", 0, false}, {"AB*B", "ABB", 0, true},
        {"AB*YZ", "ACYZ", -1, false},
        // further '*' match any run; "*.*" is every name, as on DOS
        {"A**", "AB*", 0, true}, {"A**", "ABC", 0, true}, {"A*B*C", "AxxBxxC", 0, true},
        {"A*B*C", "AxxCxxB", 0, false}, {"*.*", "NoDot", 0, true}, {"*.*", "", 0, true},
        {"*a*", "BANANA", 0, true}, {"*a*", "BNN", 0, false},
    };
    for (const Case& c : cases) {
        const hfs::NameMatch m = hfs::match_name(c.pattern, c.name);
        EXPECT_EQ(sign(m.order), c.order) << '"' << c.pattern << "\" vs \"" << c.name << '"';
        EXPECT_EQ(m.matches, c.matches) << '"' << c.pattern << "\" vs \"" << c.name << '"';
    }
}

TEST(MatchName, KeyOverloadAndTrimmedViews) {
    std::uint8_t key[hfs::catalog_key::MAX_SIZE];
    hfs::write_catalog_key(key, 2, "Report.BAK  ");
    const auto k = hfs::read_catalog_key(key);
    ASSERT_TRUE(k);
    EXPECT_TRUE(hfs::match_name("*.bak", *k).matches);
    const std::string pattern = "Rep*  ";
    EXPECT_TRUE(hfs::match_name(pattern, *k).matches);
    EXPECT_EQ(pattern, "Rep*  ") << "the caller's pattern is not trimmed in place";
    EXPECT_EQ(hfs::without_trailing_spaces(pattern), "Rep*");
    EXPECT_EQ(hfs::without_trailing_spaces("   "), "");
}

TEST(MatchName, PrefixMatchesAreContiguousInKeyOrder) {
    // Searches stop early on the order: over the names of a folder in key
    // order, the order of a pattern goes positive, then zero, then negative.
    std::vector<std::string> names = {"ab", "ABC", "Abacus", "AC", "A", "B", "AA", "ab.bak",
                                      "A\xCA", "AB ", "ZZ", "", "a[", "AB\x80"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return hfs::compare_literal(a, b) < 0; });
    for (const std::string pattern : {"AB*", "A*", "AB", "ABC", "*.BAK", "Z*"}) {
        int last = 1;
        for (const std::string& n : names) {
            const hfs::NameMatch m = hfs::match_name(pattern, n);
            EXPECT_LE(sign(m.order), last) << pattern << " at " << n;
            last = sign(m.order);
            if (m.matches) {
                EXPECT_EQ(m.order, 0);
            }
        }
    }
}

TEST(KeyOrder, CatalogKeys) {
    using K = hfs::CatalogKeyView;
    struct Case { K a, b; int expected; };
    const Case cases[] = {
        {{1, "Z"}, {2, "A"}, -1},
        {{0x80000000u, ""}, {5, "Z"}, 1},  // parent CNID unsigned
        {{2, "a"}, {2, "A"}, 0},
        {{2, "A"}, {2, "A "}, -1},
        {{2, ""}, {2, "A"}, -1},           // the thread key opens its folder's range
        {{7, "x"}, {7, "y"}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(hfs::compare_catalog_keys(c.a, c.b)), c.expected) << c.a.parent << c.a.name;
        EXPECT_EQ(sign(hfs::compare_catalog_keys(c.b, c.a)), -c.expected) << c.a.parent << c.a.name;
    }
}

TEST(KeyOrder, ExtentsKeys) {
    using K = hfs::ExtentsKeyView;
    struct Case { K a, b; int expected; };
    const Case cases[] = {
        {{hfs::FORK_RESOURCE, 4, 9}, {hfs::FORK_DATA, 5, 0}, -1},        // CNID first
        {{hfs::FORK_DATA, 0x80000000u, 0}, {hfs::FORK_DATA, 7, 0}, 1},   // unsigned
        {{hfs::FORK_DATA, 5, 100}, {hfs::FORK_RESOURCE, 5, 0}, -1},      // then fork type
        {{hfs::FORK_DATA, 5, 3}, {hfs::FORK_DATA, 5, 0x8000}, -1},       // then first block
        {{hfs::FORK_RESOURCE, 5, 3}, {hfs::FORK_RESOURCE, 5, 3}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(hfs::compare_extents_keys(c.a, c.b)), c.expected);
        EXPECT_EQ(sign(hfs::compare_extents_keys(c.b, c.a)), -c.expected);
    }
}

}  // namespace
