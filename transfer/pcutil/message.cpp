#include "transfer/pcutil/message.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/clock.h"
#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "platform/pc/drivers.h"
#include "platform/pc/machine.h"
#include "transfer/pcutil/pcfile.h"

namespace {

FrontEnd* installed = nullptr;

LineModeFrontEnd& line_mode() {
    static LineModeFrontEnd fe;
    return fe;
}

struct Log {
    PcStream stream;
    std::string name;
    bool handler_registered = false;
};

Log& the_log() {
    static Log log;
    return log;
}

// The log is code page 437 text: a long name's character beyond it as '?'.
void log_write(std::string_view bytes) {
    Log& log = the_log();
    if (log.stream.is_open()) log.stream.write(pc::shown_long_name(bytes));   // a full disk must not end the run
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
    dots_ = 0;
    if (!text && !second) return;   // clearing a line that is not there
    std::string s = "\n";
    if (text) s.append(*text).append("\n");
    if (second) s.append(*second).append("\n");
    out_(s);
}

bool LineModeFrontEnd::cancel_requested() {
    pc::service_break();
    return false;
}

int LineModeFrontEnd::wait_key() {
    pc::service_break();
    const int k = in_();
    return k < 0 ? 0 : k;
}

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
        if (done == PROGRESS_CELLS) end_bar_line();
    }
}

// ---- the message line ------------------------------------------------------

FrontEnd& front_end() { return installed ? *installed : line_mode(); }
void set_front_end(FrontEnd* fe) { installed = fe; }

void show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) {
    front_end().show_message(text, second);
    if (text || second) {
        std::string line = "#";
        if (text) line.append(*text);
        if (second) line.append(*second);
        line.push_back('\n');
        log_write(line);
    }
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
        in_fatal = true;
        front_end().wait_key();
    }
    pc::terminate(1);
}

void file_open_failed(std::string_view name) {
    // A blank between, so that the name reads as one ("error. LPT1").
    std::string text = "File opening error. ";
    text.append(name);
    fatal_error(text);
}

unsigned progress_cells(uint32_t remaining, uint32_t total) {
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
    if (text) text = shown_text = pc::shown_long_name(*text);
    if (second) second = shown_second = pc::shown_long_name(*second);
    const size_t from = MESSAGE_TEXT_COLUMN - MESSAGE_FIRST_COLUMN;
    if (text) {
        const size_t n = std::min(text->size(), width - from);
        std::copy_n(text->begin(), n, line.begin() + static_cast<std::ptrdiff_t>(from));
    }
    if (second) {
        const size_t n = std::min(second->size(), width);
        std::copy_n(second->end() - static_cast<std::ptrdiff_t>(n), n,
                    line.end() - static_cast<std::ptrdiff_t>(n));
    }
    return line;
}

// ---- the log file ----------------------------------------------------------

void log_stamp(char mark) {
    if (!log_open()) return;
    const pc::CivilTime t = pc::local_now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c%d/%d/%d - %2d:%02d:%02d\n", mark, t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    log_write(buf);
}

void open_log(std::string_view value, std::string_view default_name) {
    // "/L:name" and "/L=name": only the separator goes; a name may start
    // with a digit or be an absolute path ("\LOGS\K.LOG", "/var/log/k.log").
    if (!value.empty() && (value.front() == ':' || value.front() == '=')) value.remove_prefix(1);
    const std::string name(value.empty() ? default_name : value);
    close_log();   // a log named anew replaces the one open
    Log& log = the_log();
    log.stream = open_pc_stream(name, "a+b");
    log.name = name;
    if (!log.handler_registered) {
        log.handler_registered = true;
        pc::at_exit([] {
            the_log().handler_registered = false;
            close_log();
        });
    }
    log_stamp('>');
}

bool log_open() { return the_log().stream.is_open(); }

void log_line(std::string_view line) {
    if (!log_open()) return;
    std::string s(line);
    s.push_back('\n');
    log_write(s);
}

void close_log() {
    Log& log = the_log();
    if (!log.stream.is_open()) return;
    log_stamp('<');
    log.stream.close();
    log.name.clear();
}

const std::string& log_name() { return the_log().name; }
