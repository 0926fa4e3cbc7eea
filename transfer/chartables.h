// The byte tables between the three character sets of names (Mac OS Roman on
// the volume, code page 437 on the PC, code page 1252 in Windows dialogs), the
// character sets of PC and Macintosh names, and the string helpers built on
// them. Strings are bytes in their set, held in std::string.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Indexed by a character code, the code to use instead; 00h drops the
// character (applied to a whole string, it ends the string there).
using CharTable = std::array<std::uint8_t, 256>;

extern const CharTable mac_to_short;   // Mac OS Roman -> 437, capitals, for short names
extern const CharTable mac_to_pc;      // Mac OS Roman -> 437
extern const CharTable pc_to_mac;      // 437 -> Mac OS Roman
extern const CharTable mac_to_ansi;    // Mac OS Roman -> 1252
extern const CharTable ansi_to_mac;    // 1252 -> Mac OS Roman
extern const CharTable ansi_to_pc;     // 1252 -> 437
extern const CharTable pc_to_ansi;     // 437 -> 1252

// The Unicode character of each Mac OS Roman code, and the code of a
// character (00h when Mac OS Roman has none): how long names carry every
// Mac character to the PC and back.
extern const std::array<char16_t, 256> mac_to_unicode;
std::uint8_t mac_of_unicode(char32_t c);

// Never in a long PC name ('/' is stored twice, as the tools always had it).
inline constexpr std::string_view forbidden_long_chars = "//\\|:<>*\"";
// What a short PC name may hold besides the codes 80h and above; also what the
// user may type for a PC name.
inline constexpr std::string_view legal_short_chars =
    "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";
// What the user may type for a Macintosh name in the DOS tool.
inline constexpr std::string_view mac_name_chars =
    " ,.;/\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";
static_assert(legal_short_chars.size() == 79);
static_assert(mac_name_chars.size() == 85 && mac_name_chars.substr(6) == legal_short_chars);

inline std::uint8_t code_of(char c) { return static_cast<std::uint8_t>(c); }
inline bool in_set(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// table[c] for every byte of `source` (a counted string: every byte counts),
// up to the first 00h result, which ends the result.
std::string translate_name(std::string_view source, const CharTable& table);

// Remove blanks (20h) in place.
void trim_leading_spaces(std::string& s);
void trim_trailing_spaces(std::string& s);

// After the leading blanks of `source`, the characters that are in `set` or
// are a dot.
std::string filter_chars(std::string_view source, std::string_view set);
