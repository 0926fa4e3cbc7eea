#include "transfer/pcutil/log.h"

#include <cstdio>

#include "platform/pc/clock.h"
#include "platform/pc/codepage.h"
#include "platform/pc/machine.h"
#include "transfer/pcutil/pcfile.h"
#include "ui/front_end.h"

namespace {

// The log is code page 437 text: a long name's character beyond it as '?'.
void log_write(PcStream& stream, std::string_view bytes) {
    if (stream.is_open()) stream.write(pc::shown_long_name(bytes));   // a full disk must not end the run
}

struct Log final : FrontEndListener {
    PcStream stream;
    std::string name;
    bool handler_registered = false;

    void message_shown(std::optional<std::string_view> text,
                       std::optional<std::string_view> second) override {
        std::string line = "#";
        if (text) line.append(*text);
        if (second) line.append(*second);
        line.push_back('\n');
        log_write(stream, line);
    }
    void line_noted(std::string_view line) override {
        std::string s(line);
        s.push_back('\n');
        log_write(stream, s);
    }
};

Log& the_log() {
    static Log log;
    return log;
}

} // namespace

void log_stamp(char mark) {
    if (!log_open()) return;
    const pc::CivilTime t = pc::local_now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c%d/%d/%d - %2d:%02d:%02d\n", mark, t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    log_write(the_log().stream, buf);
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
    add_listener(&log);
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

void close_log() {
    Log& log = the_log();
    if (!log.stream.is_open()) return;
    log_stamp('<');
    remove_listener(&log);
    log.stream.close();
    log.name.clear();
}

const std::string& log_name() { return the_log().name; }
