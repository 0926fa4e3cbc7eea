/*
 * Turns a Macintosh date into text of fixed length by writing two digits at a time over a
 * template.
 */
#include "dos/date_text.h"

#include "engine/macdate.h"

namespace kstrldos {

std::string date_text(std::uint32_t mac_date) {
    if (mac_date <= DATE_TEXT_FLOOR) mac_date = DATE_TEXT_FLOOR;
    const pc::CivilTime c = hfs::civil_from_mac_date(mac_date);
    std::string t = "00/00/00 00:00";
    auto put = [&t](std::size_t at, int v) {
        // The second modulo keeps it to one digit; 7 gives "07".
        t[at] = static_cast<char>('0' + v / 10 % 10);
        t[at + 1] = static_cast<char>('0' + v % 10);
    };
    put(0, c.month);
    put(3, c.day);
    put(6, c.year % 100);
    put(9, c.hour);
    put(12, c.minute);
    return t;
}

}  // namespace kstrldos
