// OPTIONS (where copies to the PC go) and REP (the current PC directory).
#include <string>

#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/screen.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "transfer/chartables.h"
#include "transfer/names.h"
#include "transfer/pcutil/message.h"

namespace kstrldos {

namespace {

constexpr std::string_view CHOICES[] = {"Long file names", "Short file names", "On the fly renaming",
                                        "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"};
constexpr int CHOICE_COUNT = 10;
constexpr int MENU_LEFT = 29, MENU_TOP = 9, MENU_RIGHT = 57, MENU_BOTTOM = 20;
constexpr int CHOICE_COLUMN = 31, BAR_WIDTH = 25;

void clear_command_line() { screen::fill_cells(1, COMMAND_ROW, ' ', 78, screen::normal_attr()); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::optional<std::uint16_t> destination_menu() {
    clear_command_line();
    screen::write_text(2, COMMAND_ROW, screen::highlight_attr(), "Destination options...");
    screen::SaveArea saved;
    screen::draw_box(MENU_LEFT, MENU_TOP, MENU_RIGHT, MENU_BOTTOM, &saved, screen::normal_attr());
    for (int i = 0; i < CHOICE_COUNT; ++i)
        screen::write_text(CHOICE_COLUMN, MENU_TOP + 1 + i, screen::normal_attr(), CHOICES[i]);
    screen::hide_cursor();
    int at = 0;
    std::optional<std::uint16_t> answer;
    for (;;) {
        screen::paint(CHOICE_COLUMN, MENU_TOP + 1 + at, BAR_WIDTH, screen::highlight_attr());
        const int key = screen::read_key();
        if (key == screen::KEY_CTRL_C) pc::terminate(1);
        if (key == screen::KEY_ESC) break;
        if (key == screen::KEY_RETURN) {
            answer = at < 3 ? static_cast<std::uint16_t>(at) : static_cast<std::uint16_t>(naming_for_port(static_cast<unsigned>(at - 2)));
            break;
        }
        const int to = key == screen::KEY_UP ? at - 1 : key == screen::KEY_DOWN ? at + 1 : -1;
        if (to < 0 || to >= CHOICE_COUNT) {
            screen::beep();
            continue;
        }
        screen::paint(CHOICE_COLUMN, MENU_TOP + 1 + at, BAR_WIDTH, screen::normal_attr());
        at = to;
    }
    screen::restore_rect(saved);
    clear_command_line();
    return answer;
}

void change_pc_directory() {
    clear_command_line();
    std::string dir;
    pc::dos::get_cwd(0, dir);
    std::string text = std::string(1, static_cast<char>('A' + pc::dos::current_drive())) + ":\\" + dir;
    screen::set_cursor(2, COMMAND_ROW);
    if (screen::line_input("Current MS-DOS directory: ", text, 77, legal_short_chars) != 0) {
        trim_leading_spaces(text);
        std::string path = text;
        bool ok = true;
        const uint8_t old_drive = pc::dos::current_drive();
        if (text.size() >= 2 && text[1] == ':') {
            const char letter = upper(text[0]);
            const auto drive = static_cast<uint8_t>(letter - 'A');
            bool changed = letter >= 'A' && letter <= 'Z';
            if (changed) {
                pc::dos::set_current_drive(drive);
                changed = pc::dos::current_drive() == drive;
            }
            if (!changed) {
                show_message("Error changing drive.", "Hit a key...");
                screen::read_key();
                ok = false;
            } else {
                long_names_available = pc::dos::long_names();
            }
            path = text.substr(2);
        }
        if (ok && !path.empty() && pc::dos::chdir(path) != pc::dos::OK) {
            // Where the directory cannot be had, the drive stays as it was.
            if (pc::dos::current_drive() != old_drive) {
                pc::dos::set_current_drive(old_drive);
                long_names_available = pc::dos::long_names();
            }
            show_message("Error changing directory.", "Hit a key...");
            screen::read_key();
        }
    }
    clear_command_line();
}

}  // namespace kstrldos
