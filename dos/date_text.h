// The text form of a Macintosh date shown by the listing and the attribute
// editor: "MM/DD/YY hh:mm".
#pragma once
#include <cstdint>
#include <string>

namespace kstrldos {

inline constexpr std::size_t DATE_TEXT_LENGTH = 14;
// 1970-01-01 00:00 as a Macintosh date: earlier dates show as that day.
inline constexpr std::uint32_t DATE_TEXT_FLOOR = 2082844800u;

// Fourteen characters: month, day, the year's last two digits, hour and
// minute, two digits each, counted from 1904-01-01 00:00 with no time zone.
std::string date_text(std::uint32_t mac_date);

}  // namespace kstrldos
