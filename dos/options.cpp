// OPTIONS (where copies to the PC go) and REP (the current PC directory).
#include <cstdlib>
#include <string>

#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/screen.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "transfer/chartables.h"
#include "transfer/names.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

// The position in this table is the answer. Entries 0 to 2 are handed back as they stand, while
// those from 3 on are ports. The port texts are also what port_connected is asked about and what
// the message quotes, so they are more than labels.
constexpr std::string_view CHOICES[] = {"Long file names", "Short file names", "On the fly renaming",
                                        "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"};
constexpr int CHOICE_COUNT = 10;
// The box has to grow with the list: rows 10 to 19 inside the frame hold exactly the ten choices.
constexpr int MENU_LEFT = 29, MENU_TOP = 9, MENU_RIGHT = 57, MENU_BOTTOM = 20;
constexpr int CHOICE_COLUMN = 31, BAR_WIDTH = 25;

// Covers columns 1 to 78, which leaves the frame at both ends of the row standing.
void clear_command_line() { screen::fill_cells(1, COMMAND_ROW, ' ', 78, screen::normal_attr()); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Only returns the choice and stores nothing, so putting it into effect is up to the caller. An
// empty answer means ESC. The cells under the box are saved on drawing and put back on both ways
// out of the loop.
std::optional<std::uint16_t> destination_menu() {
    clear_command_line();
    screen::write_text(2, COMMAND_ROW, screen::highlight_attr(), "Destination options...");
    screen::SaveArea saved;
    screen::draw_box(MENU_LEFT, MENU_TOP, MENU_RIGHT, MENU_BOTTOM, &saved, screen::normal_attr());
    // A port without a host path leads nowhere: shown greyed, not picked.
    auto connected = [](int at) { return at < 3 || pc::dos::port_connected(CHOICES[at]); };
    const std::uint8_t greyed = screen::normal_attr() == 0x07 ? 0x08 : 0x17;
    auto attr_of = [&](int at) { return connected(at) ? screen::normal_attr() : greyed; };
    for (int i = 0; i < CHOICE_COUNT; ++i) screen::write_text(CHOICE_COLUMN, MENU_TOP + 1 + i, attr_of(i), CHOICES[i]);
    screen::hide_cursor();
    int at = 0;
    bool told = false;
    std::optional<std::uint16_t> answer;
    for (;;) {
        screen::paint(CHOICE_COLUMN, MENU_TOP + 1 + at, BAR_WIDTH, screen::highlight_attr());
        const int key = screen::read_key();
        // A message stays until the next key. That key first brings the heading back and is then
        // handled as usual, so no keystroke is lost to dismissing the message.
        if (told) {
            clear_command_line();
            screen::write_text(2, COMMAND_ROW, screen::highlight_attr(), "Destination options...");
            told = false;
        }
        if (key == screen::KEY_CTRL_C) pc::terminate(1);
        if (key == screen::KEY_ESC) break;
        if (key == screen::KEY_RETURN) {
            if (!connected(at)) {
                const std::string port(CHOICES[at]);
                show_message(port + " is not connected: start with --port " + port + "=PATH.");
                screen::hide_cursor();
                screen::beep();
                told = true;
                continue;
            }
            // Ports are counted from 1 for naming_for_port: LPT1 at position 3 gives 1, COM1 at 6
            // gives 4 and COM4 at 9 gives 7.
            answer = at < 3 ? static_cast<std::uint16_t>(at) : static_cast<std::uint16_t>(naming_for_port(static_cast<unsigned>(at - 2)));
            break;
        }
        // Keys other than the arrows give -1, the same value as Up on the first row, so both end
        // in the beep below. The bar does not wrap round.
        const int to = key == screen::KEY_UP ? at - 1 : key == screen::KEY_DOWN ? at + 1 : -1;
        if (to < 0 || to >= CHOICE_COUNT) {
            screen::beep();
            continue;
        }
        // The row being left gets its own colour back, so an unconnected port turns grey again.
        screen::paint(CHOICE_COLUMN, MENU_TOP + 1 + at, BAR_WIDTH, attr_of(at));
        at = to;
    }
    screen::restore_rect(saved);
    clear_command_line();
    return answer;
}

namespace {

// Every printable character: host directories may hold blanks, several
// dots, '~' and the like.
std::string path_chars() {
    std::string set;
    for (char c = ' '; c < 0x7F; ++c) set += c;
    return set;
}

constexpr std::size_t LONGEST_PATH = 255;
constexpr uint8_t HOST_ROOT_DRIVE = 2;   // C:, whose "\" is the host's "/"

// Where REP has taken the user, as a notice: the host form on C:.
void tell_directory() {
    // The text is only left in the session here; run_panel shows it on its next run. What get_cwd
    // returns has no leading separator, so the root is put in front of it in either form.
    std::string dir;
    const uint8_t drive = pc::dos::current_drive();
    pc::dos::get_cwd(0, dir);
    std::string shown;
    if (drive == HOST_ROOT_DRIVE && pc::dos::drive_kind(drive) == pc::dos::DriveKind::HostRoot) {
        shown = "/" + dir;
        for (char& c : shown)
            if (c == '\\') c = '/';
    } else {
        shown = std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
    }
    constexpr std::size_t ROOM = 60;
    // A long path loses its beginning: of 80 characters the last 57 are kept, which makes 60 with
    // the dots.
    if (shown.size() > ROOM) shown = "..." + shown.substr(shown.size() - (ROOM - 3));
    session().notice = "Now in " + shown;
}

void set_drive(uint8_t drive) {
    pc::dos::set_current_drive(drive);
    // Whether long names can be had may differ from drive to drive, so the flag is read again
    // after every change made through here.
    long_names_available = pc::dos::long_names();
}

}  // namespace

// Leaving the input with 0 changes nothing. Otherwise the text is turned into a path in steps: "~"
// becomes the home directory, a leading "/" or a drive letter selects the drive, and what remains
// goes to chdir. `ok` tells whether that last step is still to be done.
void change_pc_directory() {
    clear_command_line();
    std::string dir;
    pc::dos::get_cwd(0, dir);
    std::string text = std::string(1, static_cast<char>('A' + pc::dos::current_drive())) + ":\\" + dir;
    screen::set_cursor(2, COMMAND_ROW);
    if (screen::line_input("Current MS-DOS directory: ", text, 77, path_chars(), LONGEST_PATH) != 0) {
        trim_leading_spaces(text);
        trim_trailing_spaces(text);
        std::string path = text;
        bool ok = !path.empty();
        // Taken before any drive change, so that a failing chdir can go back to it.
        const uint8_t old_drive = pc::dos::current_drive();
        // A Linux path: from the host's root, "~" the home directory.
        if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
            const char* home = std::getenv("HOME");
            // With HOME as /home/me, "~" gives /home/me and "~/src" gives /home/me/src. A name
            // such as "~old" is left alone and taken as an ordinary directory name.
            path = std::string(home && *home ? home : "/") + path.substr(1);
        }
        if (!path.empty() && path[0] == '/') {
            if (pc::dos::drive_kind(HOST_ROOT_DRIVE) == pc::dos::DriveKind::HostRoot) set_drive(HOST_ROOT_DRIVE);
            else ok = false;
        } else if (path.size() >= 2 && path[1] == ':') {
            const char letter = upper(path[0]);
            // For anything but a letter this number is meaningless; `changed` is then false from
            // the start and the number is not used.
            const auto drive = static_cast<uint8_t>(letter - 'A');
            bool changed = letter >= 'A' && letter <= 'Z';
            if (changed) {
                pc::dos::set_current_drive(drive);
                // The drive is read back to find out whether the change took effect.
                changed = pc::dos::current_drive() == drive;
            }
            if (!changed) {
                show_message("Error changing drive.", "Hit a key...");
                screen::hide_cursor();
                screen::read_key();
                ok = false;
            } else {
                long_names_available = pc::dos::long_names();
            }
            path = path.substr(2);
            // Here false means finished, not failed: "D:" leaves an empty path, and the drive
            // change was all that was asked. "D:SUB" goes on to chdir with "SUB".
            if (ok && path.empty()) {
                tell_directory();
                ok = false;   // the drive alone: its current directory
            }
        }
        if (ok && pc::dos::chdir(path) != pc::dos::OK) {
            // Where the directory cannot be had, the drive stays as it was.
            if (pc::dos::current_drive() != old_drive) set_drive(old_drive);
            show_message("Error changing directory.", "Hit a key...");
            screen::hide_cursor();
            screen::read_key();
        } else if (ok) {
            tell_directory();
        }
    }
    clear_command_line();
}

}  // namespace kstrldos
