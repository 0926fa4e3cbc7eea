/*
 * Edits a command line one key at a time and keeps the last run line for recall. Each key leaves
 * the cursor between 0 and the text length, which the erase, insert and index calls depend on;
 * start_run moves the finished text to where recall takes it from.
 */
#include "dos/command_line.h"

#include "dos/screen/screen.h"

namespace kstrldos {

void CommandLine::recall() {
    if (static_cast<std::size_t>(cursor) < previous.size()) {
        // Text before the cursor stays and the rest comes from the same column of the previous
        // line: "DEL" with the cursor at 3 over "DIR *.TXT" becomes "DEL *.TXT".
        text.resize(static_cast<std::size_t>(cursor));
        text += previous.substr(static_cast<std::size_t>(cursor));
        if (text.size() > static_cast<std::size_t>(max_length)) text.resize(static_cast<std::size_t>(max_length));
    }
    cursor = static_cast<int>(text.size());
}

void CommandLine::start_run() {
    previous = text;
    text.clear();
    cursor = 0;
    insert = true;
}

CommandLine::Edit CommandLine::key(int code) {
    const auto at = static_cast<std::size_t>(cursor);
    switch (code) {
    case screen::KEY_F3: recall(); return Edit::CHANGED;
    case screen::KEY_INS: insert = !insert; return Edit::CHANGED;
    case screen::KEY_HOME: cursor = 0; return Edit::CHANGED;
    case screen::KEY_END: cursor = static_cast<int>(text.size()); return Edit::CHANGED;
    case screen::KEY_CLEAR_LINE:
        text.clear();
        cursor = 0;
        return Edit::CHANGED;
    case screen::KEY_BACKSPACE:
        if (cursor == 0) return Edit::REFUSED;
        text.erase(at - 1, 1);
        --cursor;
        return Edit::CHANGED;
    case screen::KEY_DEL:
        if (text.empty()) return Edit::NONE;
        if (at < text.size()) text.erase(at, 1);
        return Edit::CHANGED;
    case screen::KEY_LEFT:
        if (text.empty()) return Edit::NONE;
        if (cursor > 0) --cursor;
        return Edit::CHANGED;
    case screen::KEY_RIGHT:
        if (text.empty()) return Edit::NONE;
        if (at < text.size()) ++cursor;
        return Edit::CHANGED;
    default: break;
    }
    // Extended keys without a binding type nothing; neither do control codes.
    if (screen::is_extended(code) || code < 0x20 || code > 0xFF) return Edit::NONE;
    const char c = static_cast<char>(code);
    // Overwriting doesn't lengthen the line, so it works even when the line is full. At the end of
    // the text it becomes an insert and meets the length limit.
    if (!insert && at < text.size()) {
        text[at] = c;
    } else {
        if (text.size() >= static_cast<std::size_t>(max_length)) return Edit::REFUSED;
        text.insert(at, 1, c);
    }
    ++cursor;
    return Edit::CHANGED;
}

}  // namespace kstrldos
