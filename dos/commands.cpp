// The commands of the full screen, one function each, and the checks before
// the ones that write to the volume.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "dos/commands_screens.h"
#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/screen.h"
#include "dos/switches.h"
#include "engine/bitmap.h"
#include "engine/catalog.h"
#include "engine/check.h"
#include "engine/format.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "platform/pc/machine.h"
#include "transfer/chartables.h"
#include "transfer/copy_to_pc.h"
#include "transfer/copy_to_volume.h"
#include "transfer/names.h"
#include "transfer/pcutil/message.h"
#include "transfer/signatures.h"

namespace kstrldos {

namespace {

using Arg = std::optional<std::string>;
constexpr std::string_view HIT_KEY = "Hit a key...";

std::string to_mac(const std::string& pc_text) {
    std::string s = pc_text;
    trim_trailing_spaces(s);
    return translate_name(s, pc_to_mac);
}

void tell(std::string_view text) {
    show_message(text, HIT_KEY);
    screen::beep();
    screen::read_key();
}

// The damage that bars writing: its text is longer than the message line,
// so it stands whole in the list area until the key; then the page is back.
void tell_damage() {
    const std::string& text = hfs::engine().damage_text;
    constexpr std::size_t WIDTH = 76;
    clear_list_area();
    int row = LIST_TOP + 1;
    for (std::size_t at = 0; at < text.size() && row <= LIST_BOTTOM; ++row) {
        std::size_t n = std::min(WIDTH, text.size() - at);
        if (at + n < text.size()) {
            const std::size_t blank = text.rfind(' ', at + n);
            if (blank != std::string::npos && blank > at) n = blank - at;
        }
        screen::write_text(2, row, screen::normal_attr(), std::string_view(text).substr(at, n));
        at += n;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    tell(text);
    clear_list_area();
    show_page();
}

// The names of the marked entries (or of the entry under the bar), exact.
std::vector<std::string> marked_names() {
    std::vector<std::string> names;
    for (int i : marked_entries()) names.push_back(panel().entries[static_cast<std::size_t>(i)].name());
    return names;
}

// The listing read again, on the same page when it still has one.
void refresh() {
    const int keep = panel().first;
    const int count = read_listing();
    if (keep < count) panel().first = keep;
    show_page();
}

void write_back() {
    hfs::flush_volume();
    remember_medium_mdb();
}

void wrote_itself() { remember_medium_mdb(); }

bool any_match(std::string_view mac_pattern) {
    for (const hfs::FolderEntry& e : hfs::list_folder(hfs::current_folder().cnid))
        if (hfs::match_name(mac_pattern, e.name).matches) return true;
    return false;
}

void not_found(const std::string& typed) { tell("File or folder not found: " + typed); }

// A name typed on the command line, the current text offered for editing.
std::optional<std::string> ask_name(std::string text) {
    screen::fill_cells(1, COMMAND_ROW, ' ', 78, screen::normal_attr());
    screen::set_cursor(2, COMMAND_ROW);
    if (screen::line_input("New name:", text, 77, mac_name_chars) == 0) return std::nullopt;
    return text;
}

// The command's argument, or a name asked for when there is none.
std::optional<std::string> argument_or_ask(const Arg& first) {
    if (first) return *first;
    return ask_name("");
}

// Answers -1 to go on, or what the command answers: 0 to log in again, 1
// to stay.
int check_before_writing() {
    const uint8_t drive = disk::disk_context().drive;
    if (medium_mdb_changed()) {
        // Another volume, or this one written behind our back: what we hold
        // no longer describes it.
        show_message("The floppy disk was changed.", HIT_KEY);
        screen::beep();
        screen::read_key();
        return 0;
    }
    if (disk::media_changed(drive) != 0) {
        show_message("The floppy disk was changed.", "RET to continue, ESC to cancel");
        screen::beep();
        if (screen::read_key_or_cancel() == screen::KEY_CANCEL) return 0;
    }
    if (disk::disk_context().bytes_per_sector == 1024) {
        show_message("Write functions not yet validated for 1024 bytes/sector.", HIT_KEY);
        screen::read_key();
        return 1;
    }
    if (disk::write_protect_probe(drive) == disk::BIOS_WRITE_PROTECTED) {
        show_message("Write-Protected Media.", "RET after correcting, ESC to abort");
        screen::beep();
        if (screen::read_key_or_cancel() == screen::KEY_CANCEL) return 1;
        if (disk::write_protect_probe(drive) == disk::BIOS_WRITE_PROTECTED) {
            tell("Write-Protected Media.");
            return 1;
        }
    }
    return -1;
}

int copy_out(const Arg& first) {
    const CopyOutSettings settings = copy_settings_from_flags(session().mode_flags);
    if (first) {
        if (copy_to_pc(to_mac(*first), settings) < 0) not_found(*first);
        return 1;
    }
    for (const std::string& name : marked_names())
        if (copy_entry_to_pc(name, settings) != 0) break;
    return 1;
}

int change_folder(int id, const Arg& first) {
    if (id == CMD_CD_PARENT) {
        hfs::cd_parent();
    } else if (id == CMD_CD_ROOT) {
        hfs::cd_root();
    } else if (first) {
        if (!hfs::cd_child(to_mac(*first))) not_found(*first);
    } else {
        const std::vector<std::string> names = marked_names();
        if (names.empty()) hfs::cd_child("");
        else hfs::cd_child_exact(names.front());
    }
    show_folder_name();
    refresh();
    return 1;
}

int list_folder(const Arg& first) {
    if (first) read_listing(to_mac(*first));
    else read_listing();
    show_page();
    return 1;
}

int help() {
    clear_list_area();
    panel().marks = 0;
    show_help(true);
    show_folder_name();
    show_page();
    return 1;
}

int log_again() {
    clear_list_area();
    show_message("Insert the Macintosh volume in the drive.", HIT_KEY);
    screen::read_key_or_quit();
    return 0;
}

int format(const Arg& first) {
    const std::optional<std::string> given = argument_or_ask(first);
    if (!given) return 1;
    const std::string& name = *given;
    clear_list_area();
    const bool quick = (session().mode_flags & QuickFormat) != 0;
    if (hfs::format_volume(to_mac(name), quick) == hfs::FORMAT_QUICK_ONLY)
        tell("The tracks of this medium cannot be formatted: use FORMAT /Q for a quick format.");
    return 0;
}

int rename(const Arg& first, const Arg& second) {
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return 1;
    bool tried = false;
    if (first && second) {
        const std::string old_name = to_mac(*first);
        if (any_match(old_name)) {
            hfs::rename_entries(old_name, to_mac(*second));
            tried = true;
        } else {
            not_found(*first);
        }
    } else if (first) {
        // Each marked item under the one new name ('*' keeps its own name).
        const std::string templ = to_mac(*first);
        for (const std::string& name : marked_names()) {
            hfs::rename_entry_exact(name, hfs::renamed_name("*", name, templ));
            tried = true;
        }
    } else {
        for (const std::string& name : marked_names()) {
            const std::string shown = display_mac_name(name);
            const std::optional<std::string> typed = ask_name(shown);
            if (!typed) break;
            if (*typed == shown) continue;   // unchanged: the stored name stays exact
            hfs::rename_entry_exact(name, to_mac(*typed));
            tried = true;
        }
    }
    if (tried) write_back();
    refresh();
    return 1;
}

int label(const Arg& first) {
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return 1;
    std::string name;
    if (first) {
        name = *first;
    } else {
        const std::uint8_t* m = hfs::mdb_buffer();
        const std::size_t n = std::min<std::size_t>(m[hfs::mdb::VOLUME_NAME], hfs::mdb::MAX_VOLUME_NAME_LENGTH);
        const std::optional<std::string> typed =
            ask_name(display_mac_name(std::string(reinterpret_cast<const char*>(m + hfs::mdb::VOLUME_NAME + 1), n)));
        if (!typed) return 1;
        name = *typed;
    }
    hfs::set_volume_name(to_mac(name));
    wrote_itself();
    show_volume_name();
    return 1;
}

int remove(const Arg& first) {
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return 1;
    int deleted = 0;
    if (first) {
        const std::string pattern = to_mac(*first);
        if (any_match(pattern)) deleted = hfs::delete_entries(pattern);
        else not_found(*first);
    } else {
        for (const std::string& name : marked_names()) deleted += hfs::delete_entry_exact(name);
    }
    if (deleted > 0) write_back();
    refresh();
    return 1;
}

int copy_in(const Arg& first, const Arg& second) {
    load_signature_file_once(session().table_file);
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return 1;
    const std::uint16_t before = files_copied;
    if (first) {
        copy_to_volume(*first, second ? std::string_view(*second) : std::string_view{}, session().mode_flags);
    } else {
        choose_and_copy_pc_files();
    }
    // Folders made for PC directories without files count too: left in the
    // working copy they would be lost at QUIT.
    if (files_copied != before || hfs::catalog_cursor().state.changed) {
        write_back();
        refresh();
    } else {
        show_page();
    }
    return 1;
}

int make_dir(const Arg& first) {
    const std::optional<std::string> given = argument_or_ask(first);
    if (!given) return 1;
    const std::string& name = *given;
    // As typed: MD gives the name its letter case and its default.
    if (hfs::make_folder(translate_name(name, pc_to_mac))) write_back();
    refresh();
    return 1;
}

int attributes(const Arg& first, const Arg& second) {
    bool reread = false;
    if (first && first->find('*') != std::string::npos) {
        if (!second) {
            tell("ATTRIB with a wildcard needs the type and creator as its second argument.");
            return 1;
        }
        reread = set_signatures_matching(to_mac(*first), *second) > 0;
    } else if (first) {
        reread = edit_attributes_matching(to_mac(*first));
    } else {
        for (const std::string& name : marked_names())
            if (edit_attributes(name)) reread = true;
    }
    wrote_itself();
    if (reread) refresh();
    return 1;
}

int swap(const Arg& first) {
    bool swapped = false;
    if (first) {
        swapped = swap_forks(to_mac(*first)) == 0;
    } else {
        const std::vector<std::string> names = marked_names();
        for (const std::string& name : names) swap_forks(name);
        swapped = !names.empty();
    }
    wrote_itself();
    if (swapped) refresh();
    return 1;
}

}  // namespace

int run_command(int id, const Arg& first, const Arg& second) {
    const bool writes = (id >= CMD_RENAME && id <= CMD_ATTRIB) || id == CMD_SWAP;
    if (writes) {
        const int answer = check_before_writing();
        if (answer >= 0) return answer;
        if (!hfs::volume_writable()) {
            tell_damage();
            return 1;
        }
    }
    switch (id) {
    case CMD_COPY: return copy_out(first);
    case CMD_CD:
    case CMD_CD_PARENT:
    case CMD_CD_ROOT: return change_folder(id, first);
    case CMD_DIR: return list_folder(first);
    case CMD_HELP: return help();
    case CMD_QUIT: pc::terminate(0);
    case CMD_TYPE: return show_file(first);
    case CMD_CLS: clear_list_area(); return 1;
    case CMD_LOG: return log_again();
    case CMD_FORMAT: return format(first);
    case CMD_RENAME: return rename(first, second);
    case CMD_LABEL: return label(first);
    case CMD_DELETE: return remove(first);
    case CMD_MCOPY: return copy_in(first, second);
    case CMD_MD: return make_dir(first);
    case CMD_ATTRIB: return attributes(first, second);
    case CMD_OPTIONS:
        if (const auto choice = destination_menu()) naming_mode = static_cast<NamingMode>(*choice);
        return 1;
    case CMD_MODE: return 1;
    case CMD_REP: change_pc_directory(); return 1;
    case CMD_INFO: show_info(); return 1;
    case CMD_SWAP: return swap(first);
    default: break;
    }
    tell("H[ELP] or ? to display a HELP page.");
    return 1;
}

}  // namespace kstrldos
