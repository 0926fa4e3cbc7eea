#include "dos/interactive.h"

#include <optional>
#include <string>

#include "disk/sector.h"
#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/front_end.h"
#include "dos/screen/screen.h"
#include "engine/catalog.h"
#include "platform/pc/codepage.h"
#include "platform/pc/machine.h"
#include "platform/terminal/terminal.h"
#include "transfer/chartables.h"
#include "transfer/copy_to_pc.h"
#include "transfer/names.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

// The catalog commands on the full screen: names shown through the PC
// character set, the title box kept up to date.
struct ScreenCatalogFrontEnd : hfs::CatalogFrontEnd {
    void folder_changed(const hfs::CurrentFolder&) override { show_folder_name(); }
    void volume_renamed() override { show_volume_name(); }
    std::string log_name(std::string_view mac_name) const override { return display_mac_name(mac_name); }
};

// Copies to the PC: the file under way on the bottom edge of the command box.
struct ScreenCopyOutFrontEnd : CopyOutFrontEnd {
    void copy_started(std::string_view shown_mac_name, std::string_view pc_name) override {
        screen::draw_frame(0, 22, 79, 24, screen::Frame::Double);
        std::string text = "Copy of \"" + std::string(shown_mac_name) + "\" to \"" + std::string(pc_name) + "\"";
        if (text.size() > 76) text.resize(76);
        screen::write_text(2, 24, screen::normal_attr(), text);
        show_message(std::nullopt, "Please wait");
    }
    std::optional<std::string> ask_pc_name(std::string_view mac_name) override {
        // Offered as the user reads it: the screen shows the PC character set.
        std::string text = display_mac_name(mac_name.substr(0, 78));
        screen::fill_cells(1, COMMAND_ROW, ' ', 78, screen::normal_attr());
        screen::set_cursor(2, COMMAND_ROW);
        if (screen::line_input("New string :", text, 77, legal_short_chars) == 0) return std::nullopt;
        return text;
    }
};

// The name the user started the program by (its file name, as typed), in
// the PC character set; DOS's capitals when it has none.
std::string name_as_started() {
    std::string name = pc::started_as();
    if (const std::optional<std::string> cp437 = pc::utf8_to_cp437(name)) name = *cp437;
    else name.clear();
    // The prompt keeps to its row.
    if (name.empty() || name.size() > 24) name = pc::program_name();
    return name;
}

ScreenCatalogFrontEnd g_catalog_front_end;
ScreenCopyOutFrontEnd g_copy_out_front_end;
screen::ScreenFrontEnd g_front_end;

// No drive named and none found: the user types A or B.
void choose_drive() {
    show_help(false);
    show_message("Insert the Macintosh volume in the drive.", "Type A or B...");
    for (;;) {
        screen::beep();
        const int key = screen::read_key_or_cancel();
        if (key == screen::KEY_CANCEL) pc::terminate(1);
        const int letter = (key & 0xFF) & ~0x20;
        if (!screen::is_extended(key) && (letter == 'A' || letter == 'B')) {
            disk::DiskContext& d = disk::disk_context();
            d.drive = static_cast<uint8_t>(letter - 'A' + (d.mode == disk::ACCESS_BIOS ? 0 : 1));
            return;
        }
    }
}

}  // namespace

int run_interactive(const Settings& s) {
    terminal::start(terminal::Mode::Interactive);
    screen::screen_init(s.black_and_white);
    set_front_end(&g_front_end);
    hfs::set_catalog_front_end(&g_catalog_front_end);
    set_copy_out_front_end(&g_copy_out_front_end);

    Session& session_state = session();
    session_state.mode_flags = s.mode_flags;
    session_state.table_file = s.table_file;
    session_state.prompt = "** " + name_as_started() + " **>";

    draw_start_screen();
    if (disk::disk_context().drive == disk::NO_DRIVE) choose_drive();
    interactive_loop();
}

}  // namespace kstrldos
