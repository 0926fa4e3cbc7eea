// Macintosh dates of engine/macdate.h: local wall clock since 1904, no zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/macdate.h"

namespace {

using pc::CivilTime;

// Sets TZ for one test and restores it afterwards.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
        pc::set_clock_for_tests(std::nullopt);
    }
private:
    std::optional<std::string> saved_;
};

const char* const ZONES[] = {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"};

TEST(MacDate, RealFloppyDateWhateverTheZone) {
    for (const char* tz : ZONES) {
        ScopedTz z(tz);
        EXPECT_EQ(hfs::civil_from_mac_date(2880028352u), (CivilTime{1995, 4, 6, 15, 52, 32})) << tz;
        EXPECT_EQ(hfs::mac_date_from_civil({1995, 4, 6, 15, 52, 32}), 2880028352u) << tz;
    }
}

TEST(MacDate, FixedPoints) {
    struct Case { CivilTime c; std::uint32_t mac; };
    const Case cases[] = {
        {{1904, 1, 1, 0, 0, 0}, 0u},
        {{1904, 1, 2, 0, 0, 0}, 86400u},
        {{1904, 3, 1, 0, 0, 0}, 60u * 86400u},  // 1904 is a leap year
        {{1970, 1, 1, 0, 0, 0}, 2082844800u},   // not the Overview's 2082830400
        {{1980, 1, 1, 0, 0, 0}, 2082844800u + 315532800u},
        {{2000, 2, 29, 12, 0, 0}, 3034670400u},
        {{2040, 2, 6, 6, 28, 15}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hfs::mac_date_from_civil(c.c), c.mac) << c.mac;
        EXPECT_EQ(hfs::civil_from_mac_date(c.mac), c.c) << c.mac;
    }
}

TEST(MacDate, ClampsAtTheEndsAndCarriesFields) {
    EXPECT_EQ(hfs::mac_date_from_civil({1903, 12, 31, 23, 59, 59}), 0u);
    EXPECT_EQ(hfs::mac_date_from_civil({1, 1, 1, 0, 0, 0}), 0u);
    EXPECT_EQ(hfs::mac_date_from_civil({2040, 2, 6, 6, 28, 16}), 0xFFFFFFFFu);
    EXPECT_EQ(hfs::mac_date_from_civil({2107, 12, 31, 23, 59, 58}), 0xFFFFFFFFu);
    EXPECT_EQ(hfs::mac_date_from_civil({2147483647, 12, 31, 23, 59, 59}), 0xFFFFFFFFu);
    // Out-of-range fields carry as mktime does.
    const std::uint32_t jan1_1996 = hfs::mac_date_from_civil({1996, 1, 1, 0, 0, 0});
    EXPECT_EQ(hfs::mac_date_from_civil({1995, 13, 1, 0, 0, 0}), jan1_1996);
    EXPECT_EQ(hfs::mac_date_from_civil({1996, 1, 0, 24, 0, 0}), jan1_1996);
    EXPECT_EQ(hfs::mac_date_from_civil({1995, 12, 31, 23, 59, 60}), jan1_1996);
    EXPECT_EQ(hfs::mac_date_from_civil({1996, 0, 1, 0, 0, 0}), hfs::mac_date_from_civil({1995, 12, 1, 0, 0, 0}));
}

TEST(MacDate, RoundTripsAcrossTheRange) {
    for (std::uint64_t m = 0; m <= 0xFFFFFFFFu; m += 9999991u) {
        const auto mac = static_cast<std::uint32_t>(m);
        const CivilTime c = hfs::civil_from_mac_date(mac);
        ASSERT_EQ(hfs::mac_date_from_civil(c), mac) << mac;
        EXPECT_GE(c.month, 1); EXPECT_LE(c.month, 12);
        EXPECT_GE(c.day, 1);   EXPECT_LE(c.day, 31);
        EXPECT_LE(c.hour, 23); EXPECT_LE(c.minute, 59); EXPECT_LE(c.second, 59);
    }
    // Every day of a leap-year February and the turn of a century.
    for (const CivilTime c : {CivilTime{1904, 2, 29, 23, 59, 59}, CivilTime{2000, 2, 29, 0, 0, 0},
                              CivilTime{2000, 3, 1, 0, 0, 0}, CivilTime{1999, 12, 31, 23, 59, 59}})
        EXPECT_EQ(hfs::civil_from_mac_date(hfs::mac_date_from_civil(c)), c);
}

TEST(MacDate, FatTwoSecondResolution) {
    const std::uint16_t date = (15 << 9) | (4 << 5) | 6;     // 1995-04-06
    const std::uint16_t time = (15 << 11) | (52 << 5) | 16;  // 15:52:32
    EXPECT_EQ(hfs::fat_from_mac_date(2880028352u), (hfs::FatStamp{date, time}));
    EXPECT_EQ(hfs::fat_from_mac_date(2880028353u), (hfs::FatStamp{date, time})) << "odd second rounds down";
    EXPECT_EQ(hfs::mac_date_from_fat(date, time), 2880028352u);
    // Round trip Mac -> FAT -> Mac keeps the even second below.
    for (std::uint32_t mac = 2500000001u; mac < 2500000011u; ++mac) {
        const hfs::FatStamp f = hfs::fat_from_mac_date(mac);
        EXPECT_EQ(hfs::mac_date_from_fat(f.date, f.time), mac & ~1u);
    }
    // Before 1980 clamps to 1980-01-01 00:00:00; FAT dates after 2040 clamp to the Mac maximum.
    EXPECT_EQ(hfs::fat_from_mac_date(0u), (hfs::FatStamp{(0 << 9) | (1 << 5) | 1, 0}));
    EXPECT_EQ(hfs::mac_date_from_fat((127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29), 0xFFFFFFFFu);
}

TEST(MacDate, NowIsTheLocalWallClock) {
    for (const char* tz : ZONES) {
        ScopedTz z(tz);
        // A file written at 10:00 local time shows 10:00 on a Mac.
        pc::set_clock_for_tests(CivilTime{2024, 3, 10, 10, 0, 0});
        EXPECT_EQ(hfs::civil_from_mac_date(hfs::mac_date_now()), (CivilTime{2024, 3, 10, 10, 0, 0})) << tz;
        pc::set_clock_for_tests(std::nullopt);
    }
    // On the host clock: the local time in seconds since 1904 local, i.e. the
    // Unix time + 2082844800 + the zone's offset.
    struct Zone { const char* tz; std::int64_t offset; };
    for (const Zone zone : {Zone{"UTC0", 0}, Zone{"JST-9", 9 * 3600}, Zone{"XYZ+4", -4 * 3600}}) {
        ScopedTz z(zone.tz);
        const std::int64_t unix_now = static_cast<std::int64_t>(std::time(nullptr));
        const std::int64_t mac = hfs::mac_date_now();
        EXPECT_NEAR(static_cast<double>(mac - unix_now - 2082844800 - zone.offset), 0.0, 2.0) << zone.tz;
    }
}

std::int64_t by_mktime(const CivilTime& c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Every ten minutes of the days around the 2021 changes of these zones (the
// hours shown twice and those never shown), odd seconds, fields out of range.
std::vector<CivilTime> times_to_convert() {
    std::vector<CivilTime> out;
    const CivilTime days[] = {{2021, 3, 14}, {2021, 3, 28}, {2021, 4, 4}, {2021, 10, 3},
                              {2021, 10, 31}, {2021, 11, 7}, {1999, 12, 31}, {2038, 1, 19}};
    for (const CivilTime& d : days)
        for (int m = 0; m < 24 * 60; m += 10) out.push_back({d.year, d.month, d.day, m / 60, m % 60, (m / 10) % 60});
    const CivilTime odd[] = {{2021, 13, 1, 0, 0, 0},  {2021, 3, 0, 2, 30, 0},   {2021, 2, 31, 12, 0, 0},
                             {2021, 10, 31, 24, 0, 0}, {2021, 3, 28, 2, 60, 0}, {2021, 11, 7, 1, 30, 62},
                             {1980, 0, 0, 0, 0, 0},    {2107, 15, 31, 31, 63, 62}};
    out.insert(out.end(), std::begin(odd), std::end(odd));
    return out;
}

// Local wall-clock times to host time stamps (the PC's file dates): the
// answers of mktime, which the conversion gives without asking it for most.
TEST(MacDate, LocalTimesConvertAsMktimeDoes) {
    const char* const zones[] = {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "Europe/Paris",
                                 "Australia/Lord_Howe", "America/New_York"};
    const CivilTime start{2021, 6, 1, 12, 0, 0};   // one instant in every zone
    std::vector<CivilTime> shuffled = times_to_convert();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2026));
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        ScopedTz tz(zone);
        // mktime's pick in a doubled hour depends on what it converted
        // before: both runs start from the same time.
        for (const std::vector<CivilTime>& order : {times_to_convert(), shuffled}) {
            by_mktime(start);
            std::vector<std::int64_t> want;
            for (const CivilTime& c : order) want.push_back(by_mktime(c));
            by_mktime(start);
            ASSERT_EQ(pc::unix_from_local(start), by_mktime(start));
            for (std::size_t i = 0; i < order.size(); ++i) {
                const CivilTime& c = order[i];
                ASSERT_EQ(pc::unix_from_local(c), want[i])
                    << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
            }
        }
    }
}

}  // namespace
