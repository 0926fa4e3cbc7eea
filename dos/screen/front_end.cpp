/*
 * Puts messages and the progress bar on the same row of cells, updating the display after each,
 * and hands key waits and the beep to the screen library.
 */
#include "dos/screen/front_end.h"

#include <algorithm>

#include "dos/screen/screen.h"
#include "platform/pc/drivers.h"

namespace screen {

void ScreenFrontEnd::show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) {
    const auto line = compose_message_line(text, second);
    write_text(MESSAGE_FIRST_COLUMN, MESSAGE_ROW, highlight_attr(), std::string_view(line.data(), line.size()));
    update_display();
}

int ScreenFrontEnd::wait_key() { return read_key(); }

void ScreenFrontEnd::progress(unsigned done) {
    done = std::min(done, PROGRESS_CELLS);
    // Only the first `done` cells are written, so a smaller value does not shorten the bar.
    fill_cells(MESSAGE_FIRST_COLUMN, MESSAGE_ROW, PROGRESS_CHAR, static_cast<int>(done), highlight_attr());
    update_display();
}

void ScreenFrontEnd::beep() { screen::beep(); }

bool ScreenFrontEnd::cancel_requested() {
    pc::service_break();
    // read_key would wait for a key and hold up the running work.
    if (!key_waiting()) return false;
    return read_key_or_cancel() == KEY_CANCEL;
}

} // namespace screen
