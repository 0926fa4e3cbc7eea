// Each table against its rows as written down by hand (a different form from
// the code's), and the letters that cross between the three sets both ways.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/codepage.h"
#include "transfer/chartables.h"

namespace {

// The codes 80h-FFh of each table, one string per 16 codes.
struct HighRows {
    // Key for table_named(); a name its map does not hold makes at() throw, which gtest reports as
    // a failure of the test.
    const char* name;
    // Row r covers the sixteen codes from 80h + r * 16, in hexadecimal without a prefix. 00 stands
    // for a character that ends the translated name, 5F is '_'.
    std::vector<const char*> rows;
};
const HighRows HIGH[] = {
    {"mac_to_short", {
        "8E 8F 80 45 A5 99 9A 41 41 41 8E 41 8F 80 45 45",
        "45 45 49 49 49 49 A5 4F 4F 4F 99 4F 55 55 55 9A",
        "00 F8 00 00 00 00 00 E1 00 00 00 00 00 00 92 00",
        "00 00 00 00 00 E6 00 E4 E3 00 00 A6 A7 00 92 00",
        "00 00 00 00 00 00 00 00 00 00 00 41 41 4F 00 00",
        "2D 00 00 00 27 27 00 00 98 59 00 00 00 00 00 00",
        "00 00 00 00 00 41 45 41 45 45 49 49 49 49 4F 4F",
        "00 4F 55 55 55 69 00 00 00 00 00 00 00 00 00 00",
    }},
    {"mac_to_pc", {
        "8E 8F 80 90 A5 99 9A A0 85 83 84 61 86 87 82 8A",
        "88 89 A1 8D 8C 8B A4 A2 95 93 94 6F A3 97 96 81",
        "5F F8 9B 9C 5F 5F 5F E1 5F 5F 5F 5F 5F 5F 92 5F",
        "5F F1 F3 F2 9D E6 5F E4 E3 5F 5F A6 A7 EA 91 5F",
        "A8 AD AA FB 9F F7 5F AE AF 5F 5F 41 41 4F 5F 5F",
        "2D 2D 5F 5F 27 27 F6 5F 98 59 B3 5F 5F 5F 5F 5F",
        "5F 5F 5F 5F 5F 41 45 41 45 45 49 49 49 49 4F 4F",
        "5F 4F 55 55 55 69 5E 22 5F 5F 5F F8 5F 22 5F 5F",
    }},
    {"pc_to_mac", {
        "82 9F 8E 89 8A 88 8C 8D 90 91 8F 95 94 93 80 81",
        "83 BE AE 99 9A 98 9E 9D D8 85 86 A2 A3 B4 00 C4",
        "87 92 97 9C 96 84 BB BC C0 00 00 00 00 C1 C7 C8",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "00 A7 00 B9 B7 00 B5 00 00 00 BD 00 B0 AF 00 00",
        "00 B1 B3 B2 00 00 D6 C5 A1 A5 A5 C3 00 00 A5 00",
    }},
    {"mac_to_ansi", {
        "C4 C5 C7 C9 D1 D6 DC E1 E0 E2 E4 E3 E5 E7 E9 E8",
        "EA EB ED EC EE EF F1 F3 F2 F4 F6 F5 FA F9 FB FC",
        "5F B0 A2 A3 A7 5F B6 DF AE A9 99 B4 A8 5F C6 D8",
        "5F B1 5F 5F A5 B5 5F 5F 5F 5F 5F AA BA 5F E6 F8",
        "BF A1 AC 5F 5F 5F 5F AB BB 5F 5F C0 C3 D5 5F 5F",
        "2D 2D 5F 5F 91 92 F7 5F FF 59 A6 A4 5F 5F 5F 5F",
        "5F 5F 5F 5F 5F C2 CA C1 CB C8 CD CE CF CC D3 D4",
        "5F D2 DA DB D9 69 5E 22 AF 5F 5F B0 B8 22 5F 5F",
    }},
    {"ansi_to_mac", {
        "00 00 00 00 00 00 00 00 00 00 00 00 CE 00 00 00",
        "00 D4 D5 00 00 00 00 00 00 00 00 DD CF 00 00 00",
        "00 C1 A2 A3 DB B4 DA A4 AC A9 BB C7 C2 D0 A8 F8",
        "A1 B1 32 33 D5 B5 A6 00 FC 00 BC C8 00 00 00 C0",
        "CB E7 E5 CC 80 81 AE 82 E9 83 E6 E8 ED EA EB EC",
        "00 84 F1 EE EF CD 85 78 AF F4 F2 F3 86 D9 00 A7",
        "88 87 89 8B 8A 8C BE 8D 8F 8E 90 91 93 92 94 95",
        "00 96 98 97 99 9B 9A D6 BF 9D 9C 9E 9F D8 A5 D8",
    }},
    {"ansi_to_pc", {
        "5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F",
        "5F 27 27 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F",
        "5F AD 9B 9C 5F 9D 7C 15 5F 5F A6 AE AA 2D 5F 5F",
        "F8 F1 FD 5F 27 E6 14 FA 5F 5F A7 AF AC AB 5F A8",
        "41 41 41 41 8E 8F 92 80 45 90 45 45 49 49 49 49",
        "44 A5 4F 4F 4F 4F 99 5F 4F 55 55 55 9A 59 5F E1",
        "85 A0 83 61 84 86 91 87 8A 82 88 89 8D A1 8C 8B",
        "64 A4 95 A2 93 6F 94 5F 6F 97 A3 96 81 79 5F 98",
    }},
    {"pc_to_ansi", {
        "C7 FC E9 E2 E4 E0 E5 E7 EA EB E8 EF EE EC C4 C5",
        "C9 E6 C6 F4 F6 F2 FB F9 FF D6 DC A2 A3 A5 5F 5F",
        "E1 ED F3 FA F1 D1 AA BA BF 5F AC BD BC A1 AB BB",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "5F DF 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F 5F",
        "5F 5F 5F 5F 5F 5F 5F 5F B0 5F 5F 5F 5F 5F 5F 5F",
    }},
};

// Hands back a reference to the global table itself, so no copy is made. The map is built once, on
// the first call, and a new table needs an entry here as well as in the lists that name it.
const CharTable& table_named(const std::string& n) {
    static const std::map<std::string, const CharTable*> t = {
        {"mac_to_short", &mac_to_short}, {"mac_to_pc", &mac_to_pc},     {"pc_to_mac", &pc_to_mac},
        {"mac_to_ansi", &mac_to_ansi},   {"ansi_to_mac", &ansi_to_mac}, {"ansi_to_pc", &ansi_to_pc},
        {"pc_to_ansi", &pc_to_ansi},
    };
    return *t.at(n);
}

TEST(CharTables, HighHalvesAreTheRows) {
    // Adding or removing a table has to change this count too, so a table cannot drop out of HIGH
    // unnoticed.
    ASSERT_EQ(std::size(HIGH), 7u);
    for (const HighRows& h : HIGH) {
        const CharTable& t = table_named(h.name);
        // Checked before the loop because h.rows[r] is indexed up to 7 without a bounds check.
        ASSERT_EQ(h.rows.size(), 8u) << h.name;
        for (unsigned r = 0; r < 8; ++r) {
            std::istringstream in(h.rows[r]);
            for (unsigned col = 0; col < 16; ++col) {
                // Read into an unsigned, since extracting into a uint8_t would take a single
                // character instead of a hexadecimal number.
                unsigned v = 0;
                ASSERT_TRUE(in >> std::hex >> v) << h.name << " row " << r;
                // For example, row 2 and column 14 give 80h + 20h + 0Eh = AEh; in mac_to_pc that
                // entry is 92h, the Æ of code page 437.
                const unsigned code = 0x80 + r * 16 + col;
                EXPECT_EQ(t[code], v) << h.name << " code " << std::hex << code;
            }
        }
    }
}

// The low halves: the codes that do not map to themselves, as ranges.
struct Change {
    // Both ends are included; a single code has first equal to last.
    unsigned first, last;
    // Signed, so that -1 stays apart from every byte value, 00h included.
    int to;   // -1: the capital of the letter
};
// Codes that no change names are expected to map to themselves, so an entry altered by accident
// fails even though it is not listed.
struct LowCase {
    const char* name;
    std::vector<Change> changes;
};

// Makes one single-code change per character. The cast to unsigned char keeps a code above 7Fh
// from turning negative where char is signed.
std::vector<Change> chars_to(std::string_view chars, int to) {
    std::vector<Change> v;
    for (char c : chars) v.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c), to});
    return v;
}
// The left list comes in by value and is extended, so the caller's own list stays as it was; this
// lets a case join written-out ranges with the result of chars_to().
std::vector<Change> operator+(std::vector<Change> a, const std::vector<Change>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CharTables, LowHalvesChangeOnlyTheListedCodes) {
    // Shared by mac_to_pc and mac_to_ansi: control codes and the backslash show as '_', but 1Eh
    // becomes '-'.
    const std::vector<Change> mac_out = {{0x00, 0x1D, 0x5F}, {0x1E, 0x1E, 0x2D}, {0x1F, 0x1F, 0x5F}, {'\\', '\\', 0x5F}};
    // 00h is left out because it already maps to itself; that value is also the mark for a dropped
    // character, so a zero byte still ends a name.
    const std::vector<Change> to_mac = {{0x01, 0x1F, 0x00}, {':', ':', 0x00}};
    // pc_to_ansi differs from the other tables in keeping 0Ah and 0Dh, the line feed and carriage
    // return, which is why its control codes are split into three ranges. mac_to_short also
    // capitalises letters and turns square brackets into round ones.
    const LowCase cases[] = {
        {"mac_to_short", std::vector<Change>{{0x00, 0x10, 0x00}, {0x15, 0x1D, 0x00}, {0x1F, 0x1F, 0x00},
                                             {0x11, 0x14, 0x5F}, {0x1E, 0x1E, 0x2D}, {'[', '[', '('},
                                             {']', ']', ')'}, {'a', 'z', -1}} +
                             chars_to(" \"*+,./:;=?\\", 0x00)},
        {"mac_to_pc", mac_out},
        {"mac_to_ansi", mac_out},
        {"pc_to_mac", to_mac},
        {"ansi_to_mac", to_mac},
        {"ansi_to_pc", to_mac},
        {"pc_to_ansi", {{0x01, 0x09, 0x00}, {0x0B, 0x0C, 0x00}, {0x0E, 0x1F, 0x00}, {':', ':', 0x00}}},
    };
    for (const LowCase& c : cases) {
        // Starts as the identity and is then overwritten by the ranges in order, so a later change
        // would win over an earlier one. With -1, 61h ('a') becomes 61h - 61h + 41h = 41h ('A').
        int expected[128];
        for (int i = 0; i < 128; ++i) expected[i] = i;
        for (const Change& ch : c.changes)
            for (unsigned code = ch.first; code <= ch.last; ++code)
                expected[code] = ch.to < 0 ? static_cast<int>(code - 'a' + 'A') : ch.to;
        const CharTable& t = table_named(c.name);
        for (unsigned code = 0; code < 128; ++code)
            EXPECT_EQ(t[code], expected[code]) << c.name << " code " << std::hex << code;
    }
}

// Letters that all three sets hold: Mac OS Roman code and the letter.
struct Letter {
    unsigned mac;
    // The Unicode code point, which the test also uses directly as the code page 1252 code; a
    // letter from 1252's 80h-9Fh range would break that.
    char32_t u;
};
// 8Bh (ã) and 9Bh (õ) are missing because code page 437 lacks them: mac_to_pc gives plain 61h and
// 6Fh, which cannot be turned back.
const Letter LETTERS[] = {
    {0x80, U'Ä'}, {0x81, U'Å'}, {0x82, U'Ç'}, {0x83, U'É'}, {0x84, U'Ñ'}, {0x85, U'Ö'}, {0x86, U'Ü'},
    {0x87, U'á'}, {0x88, U'à'}, {0x89, U'â'}, {0x8A, U'ä'}, {0x8C, U'å'}, {0x8D, U'ç'}, {0x8E, U'é'},
    {0x8F, U'è'}, {0x90, U'ê'}, {0x91, U'ë'}, {0x92, U'í'}, {0x93, U'ì'}, {0x94, U'î'}, {0x95, U'ï'},
    {0x96, U'ñ'}, {0x97, U'ó'}, {0x98, U'ò'}, {0x99, U'ô'}, {0x9A, U'ö'}, {0x9C, U'ú'}, {0x9D, U'ù'},
    {0x9E, U'û'}, {0x9F, U'ü'}, {0xA7, U'ß'}, {0xAE, U'Æ'}, {0xBE, U'æ'}, {0xD8, U'ÿ'},
};

// Takes each letter along all six directions between the three sets, then sends them together
// through translate_name(). É, for example, is 83h on the Mac, 90h on the PC and C9h in 1252, and
// each table must lead from one of these to the next.
TEST(CharTables, LettersCrossAllThreeSetsBothWays) {
    for (const Letter& l : LETTERS) {
        // Code page 1252 holds these letters at their Latin-1 code points.
        const unsigned ansi = static_cast<unsigned>(l.u);
        // The PC code comes from the table under test, so the glyph check that follows ties it to
        // the real letter; without it, two tables wrong in the same way would still agree.
        const unsigned pc = mac_to_pc[l.mac];
        EXPECT_EQ(pc::cp437_glyph(static_cast<uint8_t>(pc)), l.u) << std::hex << l.mac;
        EXPECT_EQ(pc_to_mac[pc], l.mac) << std::hex << l.mac;
        EXPECT_EQ(mac_to_ansi[l.mac], ansi) << std::hex << l.mac;
        EXPECT_EQ(ansi_to_mac[ansi], l.mac) << std::hex << l.mac;
        EXPECT_EQ(ansi_to_pc[ansi], pc) << std::hex << l.mac;
        EXPECT_EQ(pc_to_ansi[pc], ansi) << std::hex << l.mac;
    }
    // A whole name goes to the PC and back unchanged, and reads on the host
    // as the same letters.
    std::string mac = "R";
    // Grows in step with the Mac string, one code point per byte, so the two can be compared at
    // the end. The leading R puts a code below 80h into the name as well.
    std::u32string letters = U"R";
    for (const Letter& l : LETTERS) {
        mac += static_cast<char>(l.mac);
        letters += l.u;
    }
    const std::string pc_name = translate_name(mac, mac_to_pc);
    EXPECT_EQ(translate_name(pc_name, pc_to_mac), mac);
    std::u32string shown;
    // The cast matters where char is signed: 82h would otherwise be a negative number.
    for (char c : pc_name) shown += pc::cp437_glyph(static_cast<uint8_t>(c));
    EXPECT_EQ(shown, letters);
}

TEST(CharTables, TranslateStopsAtADroppedCharacter) {
    struct Case {
        // A std::string rather than a C string, so that a case can hold a zero byte in the middle.
        std::string in;
        const CharTable* table;
        std::string out;
    };
    // Inputs with a zero byte pass their length, as a plain literal would end at that byte. "\xB0"
    // and "cd" are separate literals because a hex escape would otherwise take in the c and d as
    // further digits.
    const Case cases[] = {
        {"x:y", &pc_to_mac, "x"},
        {"", &pc_to_mac, ""},
        {std::string("a\0b", 3), &pc_to_mac, "a"},       // a zero byte is dropped too
        {std::string("a\0b", 3), &mac_to_pc, "a_b"},     // and shown as '_'
        {"a\\b\x1E", &mac_to_pc, "a_b-"},
        {"Caf\x8E", &mac_to_pc, "Caf\x82"},
        {"Caf\x8E", &mac_to_ansi, "Caf\xE9"},
        {"ab\xB0" "cd", &pc_to_mac, "ab"},                // a box-drawing code has no Mac form
        {"r\xE9sum\xE9", &ansi_to_pc, "r\x82sum\x82"},
    };
    for (const Case& c : cases) EXPECT_EQ(translate_name(c.in, *c.table), c.out) << c.in;
}

TEST(CharTables, TrimAndFilter) {
    std::string s = "  a b  ";
    // Each trim works on the string in place and touches one end only, so the leading spaces are
    // still there after this call.
    trim_trailing_spaces(s);
    EXPECT_EQ(s, "  a b");
    trim_leading_spaces(s);
    EXPECT_EQ(s, "a b");
    // A string of nothing but spaces has no character for either trim to stop at; both must end
    // with an empty string.
    std::string blanks = "   ";
    trim_leading_spaces(blanks);
    EXPECT_EQ(blanks, "");
    blanks = "   ";
    trim_trailing_spaces(blanks);
    EXPECT_EQ(blanks, "");

    // The blanks, '*' and '?' go, but the period stays although legal_short_chars does not contain
    // it, as the CharacterSets test shows: filter_chars() lets it through itself.
    EXPECT_EQ(filter_chars("  my file*?.t x", legal_short_chars), "myfile.tx");
    EXPECT_EQ(filter_chars("   ", legal_short_chars), "");
    // With the Mac set the slash and comma survive, and the leading space still goes.
    EXPECT_EQ(filter_chars(" a/b,c", mac_name_chars), "a/b,c");
}

TEST(CharTables, CharacterSets) {
    // Wrapped in a string_view because looping over the bare literal would also visit its closing
    // zero.
    for (char c : std::string_view("/\\|:<>*\"")) EXPECT_TRUE(in_set(forbidden_long_chars, c)) << c;
    EXPECT_FALSE(in_set(forbidden_long_chars, '?'));
    for (char c : std::string_view(" \"*+,./:;=?[]|<>")) EXPECT_FALSE(in_set(legal_short_chars, c)) << c;
    // Lower-case letters belong to the set, so filtering with it does not change or remove them;
    // capitals are the work of mac_to_short.
    for (char c : std::string_view("!#$%&'()-@\\^_`{}~09AZaz")) EXPECT_TRUE(in_set(legal_short_chars, c)) << c;
}

} // namespace

namespace {

// Code page 1252's high half (FFFDh where it has no character).
constexpr char16_t ANSI_HIGH[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
// Codes below 80h equal their Unicode values; the rest index the upper half, so 92h reads
// ANSI_HIGH[12h], which is 2019h, the right single quote.
char32_t ansi_char(std::uint8_t c) { return c < 0x80 ? c : ANSI_HIGH[c - 0x80]; }
// Codes below 80h are taken as they stand and only the high half asks for a glyph, which keeps the
// low half comparable with the other two sets.
char32_t pc_char(std::uint8_t c) { return c < 0x80 ? c : pc::cp437_glyph(c); }
char32_t mac_char(std::uint8_t c) { return mac_to_unicode[c]; }

}  // namespace

// A table entry that gives a character gives the same one, but for the
// look-alikes listed (an unaccented letter, a similar sign); 00h and 5Fh are
// "no form". This is what finds an entry that maps to another character.
TEST(CharTables, EveryEntryKeepsItsCharacterOrIsAListedLookAlike) {
    struct Table {
        const char* name;
        // A reference to the global table, so the test reads the entries the program uses.
        const CharTable& table;
        // Decodes a code of the table's source set; its partner below decodes the result in the
        // target set. Swapping the two would compare unrelated characters.
        char32_t (*from)(std::uint8_t);
        char32_t (*to)(std::uint8_t);
        // Source codes in ascending order, because the list is compared whole with one gathered by
        // counting upwards.
        std::vector<int> look_alikes;
    };
    // Listed codes are deliberate approximations: ansi_to_mac sends B2h (²) to 32h, a plain 2, and
    // mac_to_pc sends 8Bh (ã) to 61h, a plain a.
    const Table tables[] = {
        // Σ as ∑, φ as Ø, the dots and the square as the bullet.
        {"pc_to_mac", pc_to_mac, pc_char, mac_char, {0xE4, 0xED, 0xF9, 0xFA, 0xFE}},
        // DBh is ¤ in the older Mac table these were written for.
        {"ansi_to_mac", ansi_to_mac, ansi_char, mac_char, {0xA4, 0xA6, 0xAD, 0xB2, 0xB3, 0xB4, 0xD7, 0xDD, 0xFD, 0xFE}},
        {"pc_to_ansi", pc_to_ansi, pc_char, ansi_char, {}},
        {"mac_to_ansi", mac_to_ansi, mac_char, ansi_char, {0xD0, 0xD1, 0xD9, 0xDA, 0xDB, 0xF5, 0xF6, 0xF7, 0xFB, 0xFD}},
        {"mac_to_pc", mac_to_pc, mac_char, pc_char,
         {0x8B, 0x9B, 0xB7, 0xB8, 0xCB, 0xCC, 0xCD, 0xD0, 0xD1, 0xD4, 0xD5, 0xD9, 0xDA, 0xE5, 0xE6, 0xE7,
          0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xFB, 0xFD}},
    };
    for (const Table& t : tables) {
        std::vector<int> other;
        for (int c = 0x80; c < 0x100; ++c) {
            const std::uint8_t r = t.table[static_cast<std::size_t>(c)];
            // Both sides are compared as Unicode, so the codes themselves may differ: mac_to_ansi
            // sends 8Eh to E9h and both decode to é, which adds nothing to the list.
            if (r != 0 && r != 0x5F && t.from(static_cast<std::uint8_t>(c)) != t.to(r)) other.push_back(c);
        }
        // Spells the codes out in hexadecimal, as they appear in the tables, since gtest prints
        // the vectors in decimal.
        std::ostringstream got;
        for (int c : other) got << std::hex << c << ' ';
        // Equality works in both directions: a new mismatch fails, and so does a listed code whose
        // entry now matches exactly or has become 00h or 5Fh.
        EXPECT_EQ(other, t.look_alikes) << t.name << ": " << got.str();
    }
}
