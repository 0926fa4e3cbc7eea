// Code page 437 and the host's UTF-8.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The glyph of each of the 256 codes, control codes included (01h is a smiling
// face, C4h a box-drawing line...), for drawing the text screen.
char32_t cp437_glyph(uint8_t code);

// Text to UTF-8: tab, line feed and carriage return stay control characters,
// every other code becomes its glyph.
std::string cp437_to_utf8(std::string_view s);

// UTF-8 to code page 437; std::nullopt when a character has no code (or the
// text is not valid UTF-8).
std::optional<std::string> utf8_to_cp437(std::string_view s);
// The code of one Unicode character, if it has one (typed keys).
std::optional<uint8_t> unicode_to_cp437(char32_t c);

// Long names beyond code page 437. The long-file-name interface takes and
// gives names as code-page-437 bytes in which ESC (1Bh) and four upper-case
// hexadecimal digits stand for one character of Unicode's basic plane
// ("\x1B2122" is U+2122): each character that code page 437 lacks, a control
// character, and '\' and ':', which DOS would read as path syntax. Every other
// character is its code, so a name that code page 437 holds is the same bytes
// with or without the escapes. ESC is a control code, never a character of a
// DOS name, and its glyph (U+2190) is escaped like a missing character.
inline constexpr char WIDE_ESCAPE = '\x1B';
inline constexpr size_t WIDE_LENGTH = 5;  // ESC and four digits

// The bytes of one character in a long name; "" for NUL, a surrogate or a
// character beyond the basic plane.
std::string long_name_code(char32_t c);
// The character of a long name at s[i] (an escape, else the code's character
// as a host name holds it: tab, line feed and CR themselves, the other codes
// their glyphs), advancing i. `code` is set to the byte when the character
// was given as its code-page-437 code rather than an escape.
char32_t next_long_name_char(std::string_view s, size_t& i, std::optional<uint8_t>* code = nullptr);
// The host name (UTF-8) of a long name.
std::string long_name_to_utf8(std::string_view s);
// A long name as the text screen and the log show it: each escaped character
// as its code where code page 437 has a glyph for it, else '?'.
std::string shown_long_name(std::string_view s);

} // namespace pc
