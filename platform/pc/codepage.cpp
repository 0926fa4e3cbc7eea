/*
 * Converts text between code page 437 bytes, Unicode characters and UTF-8, and packs characters
 * that the code page lacks into long names as hexadecimal escapes. kGlyph serves the direction
 * from code to character; a sorted index built from it and kAlternates on first use serves the
 * other. Tab, line feed and carriage return stand for themselves in strings, not for the glyphs of
 * their codes. long_name_code writes one character of a long name, and next_long_name_char reads
 * it back for the functions that turn such a name into UTF-8 or into displayable bytes.
 */
#include "platform/pc/codepage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {
namespace {

// Code 00h is drawn blank; every other code is its printed glyph.
constexpr std::array<char32_t, 256> kGlyph = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Characters that other tables give to the same glyphs (typed keys and names
// written elsewhere); a name using one of them does not round-trip, so it is
// shown under an alias.
constexpr std::pair<char32_t, uint8_t> kAlternates[] = {
    {0x03B2, 0xE1},  // beta for sharp s
    {0x03BC, 0xE6},  // mu for micro sign
    {0x2126, 0xEA},  // ohm sign
    {0x2205, 0xED},  // empty set for phi
    {0x2208, 0xEE},  // element of for epsilon
};

// Index from character to code, sorted so that unicode_to_cp437 can use a binary search. Code 00h
// is left out because its blank would give the space a second code.
struct Reverse {
    std::array<std::pair<char32_t, uint8_t>, 256 + std::size(kAlternates)> map{};
    // Entries in use: 255 glyphs and 5 alternates fill 260 of the 261 slots. The spare slot stays
    // {0, 0} at the end and would break the order, so sorting and searching stop at n.
    size_t n = 0;
    Reverse() {
        // 01h-1Fh and 7Fh are reached only through their glyphs; the ASCII
        // controls themselves have no code, except tab, line feed and CR.
        for (int c = 1; c < 256; ++c) map[n++] = {kGlyph[c], static_cast<uint8_t>(c)};
        for (auto a : kAlternates) map[n++] = a;
        std::sort(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

const Reverse& reverse() {
    static const Reverse r;
    return r;
}

// Surrogates and values above 10FFFFh are not checked here, so c must already be a valid
// character. 263Ah, for example, takes the three-byte branch and becomes E2 98 BA.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one character at s[i]; advances i. std::nullopt on malformed input
// (truncated, overlong, surrogate or out of range).
std::optional<char32_t> next_utf8(std::string_view s, size_t& i) {
    // i must be inside s. It moves only once a whole character is accepted, so after a failure it
    // still points at the lead byte.
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t c;
    // Smallest value that needs this length; a lower result is an overlong form. C0 80 decodes to
    // 0, below 80h, and is refused.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07u, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + static_cast<size_t>(len) > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += static_cast<size_t>(len);
    return c;
}

} // namespace

// Gives the glyph even for the control codes: 09h yields 25CBh here, while cp437_to_utf8 keeps it
// as a tab.
char32_t cp437_glyph(uint8_t code) { return kGlyph[code]; }

std::string cp437_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '\t' || c == '\n' || c == '\r')
            out.push_back(ch);
        else
            put_utf8(out, kGlyph[c]);
    }
    return out;
}

std::optional<uint8_t> unicode_to_cp437(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\r') return static_cast<uint8_t>(c);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (c < 0x7F) return static_cast<uint8_t>(c);
    const Reverse& r = reverse();
    auto end = r.map.begin() + static_cast<std::ptrdiff_t>(r.n);
    // No entry has code 0, so this key sorts just before the entry for c and the search lands on
    // that entry if there is one: 00E9h finds 82h.
    auto it = std::lower_bound(r.map.begin(), end, std::pair<char32_t, uint8_t>{c, 0});
    if (it == end || it->first != c) return std::nullopt;
    return it->second;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The character of a whole escape at s[i], if one starts there.
std::optional<char32_t> escape_at(std::string_view s, size_t i) {
    // A cut-off or malformed escape is not an error: next_long_name_char then reads the escape
    // byte as an ordinary code.
    if (s[i] != WIDE_ESCAPE || s.size() - i < WIDE_LENGTH) return std::nullopt;
    char32_t c = 0;
    for (size_t k = 1; k < WIDE_LENGTH; ++k) {
        const int d = hex_digit(s[i + k]);
        if (d < 0) return std::nullopt;
        c = c << 4 | static_cast<char32_t>(d);
    }
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

// What a code stands for in a host name.
char32_t name_char(uint8_t code) {
    return code == '\t' || code == '\n' || code == '\r' ? char32_t{code} : kGlyph[code];
}

} // namespace

// Uses the character's own code where that reads back as c, else WIDE_ESCAPE and four hexadecimal
// digits. An empty result means that c cannot be stored: zero, a surrogate, or a value above
// FFFFh, which four digits cannot hold.
std::string long_name_code(char32_t c) {
    if (c == 0 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    // Control characters, backslash and colon are escaped even where they have a code, so their
    // bytes never stand bare in the result.
    if (c >= 0x20 && c != '\\' && c != ':') {
        const auto code = unicode_to_cp437(c);
        // 03B2h has code E1h, which reads back as 00DFh, and 25CBh has code 09h, which reads back
        // as tab; both are therefore escaped. So is the character whose code is WIDE_ESCAPE, as it
        // could be taken for the start of an escape.
        if (code && *code != static_cast<uint8_t>(WIDE_ESCAPE) && name_char(*code) == c)
            return std::string(1, static_cast<char>(*code));
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out(1, WIDE_ESCAPE);
    // Highest digit first: 4E2Dh is written as 4E2D. The number of digits must agree with
    // WIDE_LENGTH, by which escape_at measures an escape.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 15]);
    return out;
}

// i must be inside s and moves past what was read. If code is given, it receives the plain byte,
// or is emptied for an escape, which is how shown_long_name tells the two apart.
char32_t next_long_name_char(std::string_view s, size_t& i, std::optional<uint8_t>* code) {
    if (auto c = escape_at(s, i)) {
        i += WIDE_LENGTH;
        if (code) code->reset();
        return *c;
    }
    const auto b = static_cast<uint8_t>(s[i++]);
    if (code) *code = b;
    return name_char(b);
}

std::string long_name_to_utf8(std::string_view s) {
    // Without an escape byte both routes give the same text, since name_char treats codes as
    // cp437_to_utf8 does.
    if (s.find(WIDE_ESCAPE) == std::string_view::npos) return cp437_to_utf8(s);
    std::string out;
    for (size_t i = 0; i < s.size();) put_utf8(out, next_long_name_char(s, i));
    return out;
}

// Yields one byte per character and may lose information: an escaped 03B2h shows as E1h, an
// escaped 4E2Dh as a question mark.
std::string shown_long_name(std::string_view s) {
    if (s.find(WIDE_ESCAPE) == std::string_view::npos) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        std::optional<uint8_t> code;
        const char32_t c = next_long_name_char(s, i, &code);
        if (!code) {
            // unicode_to_cp437 would pass tab, line feed and CR through, so escaped controls are
            // caught first and become question marks.
            const auto glyph = c >= 0x20 ? unicode_to_cp437(c) : std::nullopt;
            code = glyph ? *glyph : uint8_t{'?'};
        }
        out.push_back(static_cast<char>(*code));
    }
    return out;
}

// All or nothing: malformed UTF-8 or a single character without a code gives nullopt, while empty
// input gives an empty string. Alternates are accepted, so beta becomes E1h and cp437_to_utf8
// returns it as sharp s.
std::optional<std::string> utf8_to_cp437(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = next_utf8(s, i);
        if (!c) return std::nullopt;
        auto code = unicode_to_cp437(*c);
        if (!code) return std::nullopt;
        out.push_back(static_cast<char>(*code));
    }
    return out;
}

} // namespace pc
