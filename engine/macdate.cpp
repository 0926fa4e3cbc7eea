// Macintosh dates: local wall-clock seconds since 1904-01-01 00:00.
#include "engine/macdate.h"

namespace hfs {
namespace {

// Converts between broken-down local time, Mac seconds and FAT words by way of a signed day count
// from 1970. The FAT and clock functions go through mac_date_from_civil or civil_from_mac_date, so
// carrying and clamping happen in one place. Nothing here keeps state.
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date (month 1-12), for any
// year (H. Hinnant's days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years run from March, so a leap day falls last: 2000-02-29 counts as day 365 of year 1999.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
    // yoe non-negative.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;                                 // [0, 399]
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
    return era * 146097 + doe - 719468;
}

struct Ymd {
    std::int64_t y, m, d;
};

// Inverse of days_from_civil.
constexpr Ymd civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections keep a leap day in its own year: doe 1460 gives 1459 / 365 = 3, where plain
    // division would give 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t EPOCH_1904 = days_from_civil(1904, 1, 1);
static_assert((days_from_civil(1970, 1, 1) - EPOCH_1904) * SECONDS_PER_DAY == 2082844800);

// Rounds down for either sign: month 0 gives m0 = -1 and quotient -1, hence December of the
// previous year.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::uint32_t mac_date_from_civil(const pc::CivilTime& c) {
    // Month carries into the year; day, hour, minute and second carry linearly.
    const std::int64_t m0 = std::int64_t{c.month} - 1;
    const std::int64_t y = std::int64_t{c.year} + floor_div(m0, 12);
    const std::int64_t m = m0 - floor_div(m0, 12) * 12 + 1;
    const std::int64_t days = days_from_civil(y, m, 1) + (std::int64_t{c.day} - 1) - EPOCH_1904;
    // The sum stays signed and 64-bit so that times outside the Mac range reach the clamps below
    // instead of wrapping.
    const std::int64_t s = days * SECONDS_PER_DAY + std::int64_t{c.hour} * 3600 +
                           std::int64_t{c.minute} * 60 + std::int64_t{c.second};
    if (s < MAC_DATE_MIN) return MAC_DATE_MIN;
    if (s > MAC_DATE_MAX) return MAC_DATE_MAX;
    return static_cast<std::uint32_t>(s);
}

pc::CivilTime civil_from_mac_date(std::uint32_t mac) {
    const std::int64_t s = mac;
    // The largest input, 4294967295, is day 49710 with 23295 seconds left, which is 06:28:15.
    const Ymd ymd = civil_from_days(EPOCH_1904 + s / SECONDS_PER_DAY);
    const std::int64_t t = s % SECONDS_PER_DAY;
    return pc::CivilTime{static_cast<int>(ymd.y), static_cast<int>(ymd.m), static_cast<int>(ymd.d),
                         static_cast<int>(t / 3600), static_cast<int>(t / 60 % 60), static_cast<int>(t % 60)};
}

std::uint32_t mac_date_now() { return mac_date_from_civil(pc::local_now()); }

std::uint32_t mac_date_from_fat(std::uint16_t date, std::uint16_t time) {
    return mac_date_from_civil(pc::civil_from_fat(date, time));
}

FatStamp fat_from_mac_date(std::uint32_t mac) {
    const pc::CivilTime c = civil_from_mac_date(mac);
    return FatStamp{pc::fat_date(c), pc::fat_time(c)};
}

}  // namespace hfs
