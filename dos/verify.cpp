// VERIFY: the volume check over the working copies, its findings in the list
// area a page at a time, then the summary. It writes nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "dos/commands_screens.h"
#include "dos/screen/screen.h"
#include "engine/check.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

// Shows the result of the volume check as text. show_volume_check turns every finding and the
// summary into rows with wrap_text before it draws anything, so paging is only a walk of one index
// through a finished list. Cancelling skips the pages still to come, but the summary and its key
// wait follow either way.
constexpr int LEFT = 2;
constexpr std::size_t WIDTH = 76;
// A continued line is indented, so that each finding stands out.
constexpr std::string_view CONTINUED = "  ";

}  // namespace

// Cuts at the last blank that leaves a row within the width, and drops the blanks at the cut. A
// word longer than the width is split: at width 5, "ab cdefgh" gives "ab", "cdefg", "h". Empty
// text gives no rows. The width must be at least 1, or the loop cannot advance.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t n = std::min(width, text.size() - at);
        if (at + n < text.size()) {
            const std::size_t blank = text.rfind(' ', at + n);
            if (blank != std::string_view::npos && blank > at) n = blank - at;
        }
        rows.emplace_back(text.substr(at, n));
        at += n;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    return rows;
}

void show_volume_check() {
    show_message("Checking the volume...", "Please wait");
    const hfs::CheckListing listing = hfs::check_listing(hfs::check_volume());

    std::vector<std::string> rows;
    for (const std::string& line : listing.lines) {
        bool first = true;
        // Every row is cut two columns short, so that a continued one still fits the width after
        // its indent.
        for (const std::string& row : wrap_text(line, WIDTH - CONTINUED.size())) {
            rows.push_back(first ? row : std::string(CONTINUED) + row);
            first = false;
        }
    }
    if (!rows.empty()) rows.emplace_back();
    for (std::string& row : wrap_text(listing.summary, WIDTH)) rows.push_back(std::move(row));

    const std::uint8_t attr = screen::normal_attr();
    std::size_t next = 0;
    for (;;) {
        clear_list_area();
        for (int row = LIST_TOP + 1; row <= LIST_BOTTOM && next < rows.size(); ++row)
            screen::write_text(LEFT, row, attr, rows[next++]);
        screen::hide_cursor();
        // The last page has no prompt of its own, as the summary below waits for a key.
        if (next >= rows.size()) break;
        show_message("To display the next page...", "Hit a key...");
        if (screen::read_key_or_cancel() == screen::KEY_CANCEL) break;
    }
    show_message(listing.summary, "Hit a key...");
    if (listing.faults || listing.unreadable) screen::beep();
    screen::read_key();
    clear_list_area();
    show_page();
}

}  // namespace kstrldos
