#include "platform/pc/clock.h"

#include <algorithm>
#include <ctime>

namespace pc {
namespace {
std::optional<CivilTime> frozen;
}

void set_clock_for_tests(std::optional<CivilTime> t) { frozen = t; }

CivilTime local_from_unix(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

long utc_offset(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
}

std::tm tm_of(const CivilTime& c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    return tm;
}

// The one instant that `c` shows locally; nullopt for a time in a change of
// offset (shown twice or never) and for fields out of range.
std::optional<int64_t> only_instant(const CivilTime& c) {
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 59)
        return std::nullopt;
    const int64_t as_utc =
        days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    // The offsets in force within a day either way: a zone changes its
    // offset at most once in that time.
    long seen[3];
    int offsets = 0, matches = 0;
    int64_t found = 0;
    for (const int64_t at : {as_utc - 86400, as_utc, as_utc + 86400}) {
        const long off = utc_offset(at);
        if (std::find(seen, seen + offsets, off) != seen + offsets) continue;
        seen[offsets++] = off;
        if (local_from_unix(as_utc - off) == c) {
            found = as_utc - off;
            ++matches;
        }
    }
    if (matches != 1) return std::nullopt;
    return found;
}

// What mktime last converted, when that was not given to mktime.
std::optional<CivilTime> unseen_by_mktime;

} // namespace

// mktime reads the zone again on every call (a stat of the zone file when
// TZ is not set), so a time that one instant alone shows is found with
// localtime_r, which reads the zone once (or after tzset). The rest go to
// mktime, whose choice in a change of offset starts from the offset of the
// time it converted before: it is shown the one before first, so that every
// answer is the one mktime alone would give.
int64_t unix_from_local(const CivilTime& c) {
    if (const std::optional<int64_t> t = only_instant(c)) {
        unseen_by_mktime = c;
        return *t;
    }
    if (unseen_by_mktime) {
        std::tm before = tm_of(*unseen_by_mktime);
        std::mktime(&before);
        unseen_by_mktime.reset();
    }
    std::tm tm = tm_of(c);
    return static_cast<int64_t>(std::mktime(&tm));
}

CivilTime local_now() {
    if (frozen) return *frozen;
    return local_from_unix(static_cast<int64_t>(std::time(nullptr)));
}

uint16_t fat_date(const CivilTime& c) {
    if (c.year < 1980) return (1 << 5) | 1;                   // 1980-01-01
    if (c.year > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return static_cast<uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
}

uint16_t fat_time(const CivilTime& c) {
    if (c.year < 1980) return 0;
    if (c.year > 2107) return static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return static_cast<uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
}

CivilTime civil_from_fat(uint16_t date, uint16_t time) {
    CivilTime c;
    c.year = 1980 + (date >> 9);
    c.month = (date >> 5) & 15;
    c.day = date & 31;
    c.hour = time >> 11;
    c.minute = (time >> 5) & 63;
    c.second = (time & 31) * 2;
    return c;
}

} // namespace pc
