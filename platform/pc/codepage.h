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

} // namespace pc
