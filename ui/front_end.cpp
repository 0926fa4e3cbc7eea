/*
 * Sends messages, key waits, progress and beeps to one current front end: the installed one, or
 * else a line-mode object writing to the console. The free functions look it up at each call, so
 * an installed front end must live until it is replaced. A message reaches the front end first and
 * then the listeners, while log_line goes to the listeners alone. ask_yes_no and fatal_error build
 * on show_message and the key wait.
 */
#include "ui/front_end.h"

#include <algorithm>
#include <vector>

#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "platform/pc/drivers.h"
#include "platform/pc/machine.h"

namespace {

FrontEnd* installed = nullptr;

LineModeFrontEnd& line_mode() {
    static LineModeFrontEnd fe;
    return fe;
}

std::vector<FrontEndListener*>& listeners() {
    static std::vector<FrontEndListener*> all;
    return all;
}

bool in_fatal = false;

} // namespace

// ---- line mode -------------------------------------------------------------

LineModeFrontEnd::LineModeFrontEnd()
    : out_([](std::string_view s) { pc::dos::console_write(s); }),
      in_([] { return pc::dos::console_read_key(); }) {}

LineModeFrontEnd::LineModeFrontEnd(Writer out, KeyReader in)
    : out_(std::move(out)), in_(std::move(in)) {}

void LineModeFrontEnd::end_bar_line() {
    if (bar_line_open_) out_("\n");
    bar_line_open_ = false;
}

void LineModeFrontEnd::show_message(std::optional<std::string_view> text,
                                    std::optional<std::string_view> second) {
    end_bar_line();
    // The next bar starts from nothing: after 10 dots and a message, progress(12) prints 12 dots
    // on a fresh line, not 2.
    dots_ = 0;
    if (!text && !second) return;   // clearing a line that is not there
    std::string s = "\n";
    if (text) s.append(*text).append("\n");
    if (second) s.append(*second).append("\n");
    out_(s);
}

// The result is always false: a break is served inside pc::service_break(), not through the
// caller's cancel path.
bool LineModeFrontEnd::cancel_requested() {
    pc::service_break();
    return false;
}

int LineModeFrontEnd::wait_key() {
    pc::service_break();
    const int k = in_();
    return k < 0 ? 0 : k;
}

// Printed dots cannot be taken back, so only the difference is written: 10 then 12 adds two dots,
// while 12 then 3 ends the line and prints three.
void LineModeFrontEnd::progress(unsigned done) {
    done = std::min(done, PROGRESS_CELLS);
    if (done < dots_) {   // a new bar: a new line
        end_bar_line();
        dots_ = 0;
    }
    if (done > dots_) {
        out_(std::string(done - dots_, '.'));
        dots_ = done;
        bar_line_open_ = true;
        // dots_ stays at 78 here, so repeated calls with a full bar print nothing more.
        if (done == PROGRESS_CELLS) end_bar_line();
    }
}

// ---- the interface ---------------------------------------------------------

FrontEnd& front_end() { return installed ? *installed : line_mode(); }
void set_front_end(FrontEnd* fe) { installed = fe; }

void add_listener(FrontEndListener* l) {
    auto& all = listeners();
    if (l && std::find(all.begin(), all.end(), l) == all.end()) all.push_back(l);
}

void remove_listener(FrontEndListener* l) {
    auto& all = listeners();
    all.erase(std::remove(all.begin(), all.end(), l), all.end());
}

void show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) {
    front_end().show_message(text, second);
    if (!text && !second) return;
    for (FrontEndListener* l : listeners()) l->message_shown(text, second);
}

void log_line(std::string_view line) {
    for (FrontEndListener* l : listeners()) l->line_noted(line);
}

void fatal_error(std::string_view text) {
    show_message(text, "Hit a key...");
    // A fatal error raised by an exit handler does not wait a second time.
    const bool waited = in_fatal;
    struct Reset {   // only reached when a test's exit hook throws
        bool was;
        ~Reset() { in_fatal = was; }
    } reset{waited};
    if (!waited) {
        // Set before the wait, so that a fatal error raised during the wait itself goes on to
        // pc::terminate without asking for another key.
        in_fatal = true;
        front_end().wait_key();
    }
    pc::terminate(1);
}

unsigned progress_cells(uint32_t remaining, uint32_t total) {
    // Units per cell, at least 1 so that a small total never divides by zero. For a total of 200 a
    // cell is 2 units: 150 remaining gives 25 cells, and 0 remaining gives 100, capped at 78. A
    // total of 10 ends at 10 cells.
    const uint32_t cells = std::max<uint32_t>(total / PROGRESS_CELLS, 1);
    const uint32_t used = remaining >= total ? 0 : total - remaining;
    return static_cast<unsigned>(std::min<uint32_t>(used / cells, PROGRESS_CELLS));
}

void progress_bar(uint32_t remaining, uint32_t total) {
    front_end().progress(progress_cells(remaining, total));
}

void beep() { front_end().beep(); }

int wait_key() { return front_end().wait_key(); }

bool ask_yes_no(std::string_view text, std::optional<std::string_view> second) {
    show_message(text, second);
    for (;;) {
        const int k = wait_key();
        switch (k) {
        case 'Y': case 'y': return true;
        case 0: case 'N': case 'n': case 0x1B: case 0x03: return false;
        case '\n': break;   // the rest of a typed line in line mode
        default: beep(); break;
        }
    }
}

std::array<char, PROGRESS_CELLS> compose_message_line(std::optional<std::string_view> text,
                                                      std::optional<std::string_view> second) {
    std::array<char, PROGRESS_CELLS> line;
    line.fill(' ');
    const size_t width = line.size();
    // The screen has code page 437 glyphs: a long name's character beyond it as '?'.
    std::string shown_text, shown_second;
    // shown_text owns the bytes that text views from here on, so it must outlive the copy below.
    if (text) text = shown_text = pc::shown_long_name(*text);
    if (second) second = shown_second = pc::shown_long_name(*second);
    const size_t from = MESSAGE_TEXT_COLUMN - MESSAGE_FIRST_COLUMN;
    if (text) {
        const size_t n = std::min(text->size(), width - from);
        std::copy_n(text->begin(), n, line.begin() + static_cast<std::ptrdiff_t>(from));
    }
    if (second) {
        // A second text that is too long loses its beginning: of 80 characters the last 78 are
        // kept and cover the whole line.
        const size_t n = std::min(second->size(), width);
        std::copy_n(second->end() - static_cast<std::ptrdiff_t>(n), n,
                    line.end() - static_cast<std::ptrdiff_t>(n));
    }
    return line;
}
