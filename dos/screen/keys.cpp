// The key readers and the line editor.
#include <algorithm>

#include "dos/screen/internal.h"
#include "platform/pc/machine.h"

namespace screen {
namespace detail {

int bios_read_key() {
    const pc::Regs r = call_ax(0x16, 0x0000);
    return r.al() == 0 ? EXTENDED_KEY + r.ah() : r.al();
}

} // namespace detail

namespace {

using detail::call_ax;

} // namespace

bool key_waiting() { return call_ax(0x21, 0x0B00).al() == 0xFF; }

int peek_key() {
    const pc::Regs r = call_ax(0x16, 0x0100);
    if (r.ax == 0) return 0;
    return r.al() == 0 ? EXTENDED_KEY + r.ah() : r.al();
}

int read_key() {
    const uint8_t c = call_ax(0x21, 0x0700).al();
    if (c != 0) return c;
    // An extended key: DOS gives its scan code at the next call.
    return EXTENDED_KEY + call_ax(0x21, 0x0700).al();
}

int read_key_or_quit() {
    const int k = read_key();
    if (k == KEY_ESC || k == KEY_CTRL_C) pc::terminate(1);
    return k;
}

int read_key_or_cancel() {
    const int k = read_key();
    return k == KEY_ESC || k == KEY_CTRL_C ? KEY_CANCEL : k;
}

void idle() { call_ax(0x2F, 0x1680); }

InputEvent wait_input() {
    InputEvent ev;
    for (;;) {
        if (take_mouse_event(ev.mouse)) {
            ev.is_mouse = true;
            return ev;
        }
        if (key_waiting()) {
            ev.key = read_key();
            return ev;
        }
        idle();
    }
}

int line_input(std::optional<std::string_view> prompt, std::string& text, int width, std::string_view allowed,
               std::size_t max_length, std::size_t cursor_at) {
    bool insert = true;
    const int column = cursor_column(), row = cursor_row();
    int field = column;
    if (prompt) {
        width -= static_cast<int>(prompt->size());
        fill_cells(column, row, ' ', static_cast<int>(prompt->size()) + std::max(width, 0), normal_attr());
        write_text(column, row, normal_attr(), *prompt);
        field = column + static_cast<int>(prompt->size());
    }
    width = std::max(width, 0);
    // A default longer than the field is offered whole (a long path must not
    // be cut behind the user's back); it only may not grow.
    const size_t longest = std::max({static_cast<size_t>(width), text.size(), max_length});
    // The text may be longer than the cells left in the row: the field then
    // shows the part around the cursor, and nothing runs into the next row.
    const int cells = std::clamp(std::min(width, COLUMNS - field), 0, COLUMNS);
    size_t index = std::min(cursor_at, text.size()), shown_from = 0;

    insert_cursor();
    int answer = 0;
    for (;;) {
        if (cells > 0) {
            // The cursor may stand just after the field when that cell exists.
            const auto room = static_cast<size_t>(std::min(cells + 1, COLUMNS - field));
            if (index < shown_from) shown_from = index;
            if (index >= shown_from + room) shown_from = index - room + 1;
            fill_cells(field, row, ' ', cells, normal_attr());
            write_text(field, row, highlight_attr(),
                       std::string_view(text).substr(std::min(shown_from, text.size()), static_cast<size_t>(cells)));
            set_cursor(field + static_cast<int>(index - shown_from), row);
        }
        const int key = read_key();
        if (key == KEY_RETURN) {
            answer = 1;
            break;
        }
        if (key == KEY_ESC || key == KEY_CTRL_C) {
            text.clear();
            answer = 0;
            break;
        }
        switch (key) {
        case KEY_CLEAR_LINE:
            text.clear();
            index = 0;
            continue;
        case KEY_HOME: index = 0; continue;
        case KEY_END: index = text.size(); continue;
        case KEY_LEFT:
            if (index > 0) --index;
            continue;
        case KEY_RIGHT:
            if (index < text.size()) ++index;
            continue;
        case KEY_BACKSPACE:
            if (index > 0) text.erase(--index, 1);
            continue;
        case KEY_DEL:
            if (index < text.size()) text.erase(index, 1);
            continue;
        case KEY_INS:
            insert = !insert;
            if (insert) insert_cursor();
            else normal_cursor();
            continue;
        case KEY_TAB:
        case KEY_UP:
        case KEY_DOWN: continue;
        default: break;
        }
        // Other extended keys mean nothing here; their scan codes are not
        // characters to type.
        if (is_extended(key) || key <= 0) continue;
        const char ch = static_cast<char>(key & 0xFF);
        if (key < 0x80 && allowed.find(ch) == std::string_view::npos) {
            const bool wildcard = ch == '*' || ch == '?';
            const bool first_dot = ch == '.' && text.find('.') == std::string::npos;
            const bool first_colon = ch == ':' && text.find(':') == std::string::npos;
            if (!wildcard && !first_dot && !first_colon) continue;
        }
        const bool grows = insert || index >= text.size();
        if (grows && text.size() >= longest) {
            beep();
            continue;
        }
        if (insert || index >= text.size()) text.insert(index, 1, ch);
        else text[index] = ch;
        ++index;
    }
    normal_cursor();
    return answer;
}

} // namespace screen
