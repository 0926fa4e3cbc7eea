// Macintosh dates.
//
// A Macintosh date is the *local* wall-clock date and time counted in seconds
// from 1904-01-01 00:00, unsigned 32-bit, with no time-zone arithmetic: that is
// what Mac OS and every other HFS tool store. "Now" is the local wall clock
// (pc::local_now) counted the same way, and a PC (FAT) date and time is the
// broken-down form of that same count. So the Mac date 2880028352 is
// 1995-04-06 15:52:32 whatever TZ says, and a PC file stamped 10:00 shows
// 10:00 on a Mac. (The Overview's constant 2082830400 was 4 hours short of the
// 2082844800 s from 1904 to 1970, and its UTC detour is not used.)
//
// The conversions are pure calendar arithmetic (proleptic Gregorian); only
// mac_date_now reads the clock.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace hfs {

// The range of a Macintosh date.
inline constexpr std::uint32_t MAC_DATE_MIN = 0;            // 1904-01-01 00:00:00
inline constexpr std::uint32_t MAC_DATE_MAX = 0xFFFFFFFFu;  // 2040-02-06 06:28:15

// Broken-down local time to a Macintosh date. Fields outside their usual
// ranges carry as mktime does (month 13 is January of the next year, day 0 the
// last day of the previous month, second 60 the next minute...). A time before
// 1904-01-01 00:00:00 gives MAC_DATE_MIN (0); one after 2040-02-06 06:28:15
// gives MAC_DATE_MAX.
std::uint32_t mac_date_from_civil(const pc::CivilTime& c);

// A Macintosh date to broken-down local time (every 32-bit value is valid).
pc::CivilTime civil_from_mac_date(std::uint32_t mac);

// The local wall clock now (pc::local_now) as a Macintosh date.
std::uint32_t mac_date_now();

// FAT (DOS) date and time words, two-second resolution, years 1980-2107.
struct FatStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    friend bool operator==(const FatStamp&, const FatStamp&) = default;
};

// FAT date and time to a Macintosh date: mac_date_from_civil of
// pc::civil_from_fat, so malformed fields carry and dates after 2040-02-06
// 06:28:15 clamp to MAC_DATE_MAX.
std::uint32_t mac_date_from_fat(std::uint16_t date, std::uint16_t time);

// A Macintosh date to FAT date and time through pc::fat_date / pc::fat_time:
// odd seconds round down to the even second; dates before 1980 clamp to
// 1980-01-01 00:00:00 (every Mac date is before 2108, so no upper clamp).
FatStamp fat_from_mac_date(std::uint32_t mac);

}  // namespace hfs
