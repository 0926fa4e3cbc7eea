/*
 * Checks the month/day/year text of Macintosh dates against a table, from the unset 0 up to the
 * largest 32-bit value.
 */
#include <gtest/gtest.h>

#include "dos/date_text.h"
#include "engine/macdate.h"

namespace {

std::uint32_t mac(int y, int mo, int d, int h, int mi, int s = 0) {
    return hfs::mac_date_from_civil(pc::CivilTime{y, mo, d, h, mi, s});
}

TEST(DateText, FormsAndTheFloor) {
    struct Case {
        std::uint32_t date;
        const char* text;
    };
    // Dates below the floor come out as the floor itself. Seconds are dropped, not rounded: the
    // floor plus 61 seconds reads 00:01.
    const Case cases[] = {
        {0, "01/01/70 00:00"},                         // never set
        {mac(1969, 12, 31, 23, 59, 59), "01/01/70 00:00"},
        {kstrldos::DATE_TEXT_FLOOR, "01/01/70 00:00"},
        {kstrldos::DATE_TEXT_FLOOR + 61, "01/01/70 00:01"},
        {2880028352u, "04/06/95 15:52"},               // seconds are not shown
        {mac(2001, 2, 3, 4, 5), "02/03/01 04:05"},
        {mac(2000, 2, 29, 23, 59), "02/29/00 23:59"},
        {0xFFFFFFFFu, "02/06/40 06:28"},               // the last Macintosh date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kstrldos::date_text(c.date), c.text);
    }
}

}  // namespace
