// The PC's clock: local wall-clock time as DOS and its run-time library see it.
// The host zone (TZ, else the system's zone) stands for the DOS time-zone rule.
#pragma once
#include <cstdint>
#include <optional>

namespace pc {

struct CivilTime {
    int year = 1980;   // full year
    int month = 1;     // 1-12
    int day = 1;       // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Current local date and time (DOS functions 2Ah/2Ch), or the value a test set.
CivilTime local_now();
// Tests freeze the clock with a value; std::nullopt gives the host clock back.
void set_clock_for_tests(std::optional<CivilTime> t);

// Host time stamps (seconds since 1970 UTC) to and from local wall-clock time.
CivilTime local_from_unix(int64_t t);
int64_t unix_from_local(const CivilTime& c);

// FAT date and time words (two-second resolution, years 1980-2107; a date
// outside that range is clamped to its ends).
uint16_t fat_date(const CivilTime& c);
uint16_t fat_time(const CivilTime& c);
CivilTime civil_from_fat(uint16_t date, uint16_t time);

} // namespace pc
