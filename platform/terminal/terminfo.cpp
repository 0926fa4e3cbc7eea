// Questions to the terminal description, kept apart: <term.h> defines macros
// named after every capability (lines, columns...).
#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <cstring>
#include <term.h>

namespace terminal::detail {

bool terminal_known(std::string& why) {
    int err = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(nullptr, -1, &err) != OK) {
        why = err == 0 ? "its type is not known to terminfo (see TERM)" : "its description cannot be read";
        return false;
    }
    const char* cup = tigetstr("cup");
    const bool can_move = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup != '\0';
    TERMINAL* mine = cur_term;
    set_curterm(saved);
    del_curterm(mine);
    if (!can_move) {
        why = "it cannot place the cursor";
        return false;
    }
    return true;
}

std::string capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    // The delays ("$<5>") are for tputs: written as they stand they would
    // show on the screen.
    std::string out;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

} // namespace terminal::detail
