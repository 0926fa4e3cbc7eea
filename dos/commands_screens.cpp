/*
 * Passes the command loop's calls on to the attribute editor, the file display, the volume
 * information and the PC file selector, and turns their results into what the loop needs.
 */
#include "dos/commands_screens.h"

#include <vector>

#include "dos/attrib.h"
#include "dos/file_selector.h"
#include "dos/info.h"
#include "dos/panel.h"
#include "dos/type_view.h"
#include "transfer/chartables.h"
#include "transfer/copy_to_volume.h"

namespace kstrldos {

bool edit_attributes(std::string_view mac_name) { return attribute_editor(mac_name).renamed; }

bool edit_attributes_matching(std::string_view mac_pattern) {
    return attribute_editor_matching(mac_pattern).renamed;
}

int set_signatures_matching(std::string_view mac_pattern, std::string_view signature) {
    return set_signatures(mac_pattern, signature);
}

int show_file(const std::optional<std::string>& mac_pattern) {
    bool shown = false;
    if (mac_pattern) {
        shown = type_file_matching(*mac_pattern, PRODUCT_TITLE);
    } else {
        const std::vector<int> marked = marked_entries();
        if (!marked.empty()) shown = type_file(panel().entries[static_cast<std::size_t>(marked.front())].name(), PRODUCT_TITLE);
    }
    // The display used the whole screen, so the frame, the names and the page are drawn again;
    // with nothing shown, the panel still stands.
    if (shown) {
        draw_start_screen();
        show_volume_name();
        show_folder_name();
        show_page();
    }
    return 1;
}

void show_info() { show_volume_info(); }

void choose_and_copy_pc_files() {
    // False from here ends the selector's run, so one failed copy stops the rest.
    run_file_selector([](const std::string& name) {
        return copy_to_volume(name, {}, session().mode_flags) == 0;
    });
}

}  // namespace kstrldos
