// A small full-screen program for the terminal checks: a framed box with
// text in the three attributes, a scroll bar and a row of glyphs; each key's
// code and each click's cell are shown on row 20. ESC ends it normally, "F"
// through the fatal path, "K" by a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/screen/front_end.h"
#include "dos/screen/screen.h"
#include "platform/pc/machine.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) {
    static const pc::ProgramInfo info{"screen_demo", "1", "screen_demo: draws a demo screen; ESC ends it.\n", false};
    pc::start(argc, argv, info);
    terminal::start(terminal::Mode::Interactive);
    screen::screen_init(false);
    static screen::ScreenFrontEnd front_end;
    set_front_end(&front_end);

    using namespace screen;
    clear_screen();
    draw_box(0, 0, 79, 3, nullptr, normal_attr());
    write_text(2, 1, normal_attr(), "Kestrel screen demo");
    draw_box(10, 5, 69, 16, nullptr, normal_attr());
    write_text(12, 6, normal_attr(), "normal text");
    write_text(12, 7, highlight_attr(), " highlighted ");
    write_text(12, 8, marked_attr(), " marked ");
    draw_box(-40, 6, 66, 9, nullptr, normal_attr());
    write_text(42, 7, normal_attr(), "single frame");
    write_text(12, 10, normal_attr(), "Glyphs: \x82t\x82 \xB0\xB1\xB2\xDB \x18\x19\x1A\x1B \xFE \x01\x03 \xE1\xE3");
    scroll_bar(69, 6, 15);
    draw_box(0, 22, 79, 24, nullptr, normal_attr());
    write_text(2, 23, normal_attr(), "Press keys; ESC ends.");
    mouse_show();
    set_cursor(24, 23);
    for (;;) {
        const InputEvent e = wait_input();
        char line[64];
        if (e.is_mouse) {
            std::snprintf(line, sizeof line, "Mouse: %d,%d buttons %d   ", e.mouse.column(), e.mouse.row(),
                          e.mouse.buttons);
        } else {
            if (e.key == KEY_ESC) pc::terminate(0);
            if (e.key == 'F') fatal_error("Demo fatal error.");
            if (e.key == 'K') std::abort();
            std::snprintf(line, sizeof line, "Key: %04X              ", static_cast<unsigned>(e.key));
        }
        write_text(12, 20, highlight_attr(), line);
    }
}
