#include "platform/pc/clock.h"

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

int64_t unix_from_local(const CivilTime& c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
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
