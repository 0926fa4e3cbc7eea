// The commands of the full screen, one function each, and the checks before
// the ones that write to the volume.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "disk/write_group.h"
#include "dos/batch.h"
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
#include "transfer/signatures.h"
#include "transfer/swap_forks.h"
#include "ui/front_end.h"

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
    screen::hide_cursor();
    screen::read_key();
}

void nothing_marked() {
    session().notice = "Nothing is marked.";
    screen::beep();
}

// A typed text in the Macintosh character set, whole: none when a character
// has no Macintosh form (cutting the name there would act on another one).
std::optional<std::string> whole_mac(const std::string& pc_text) {
    std::string s = pc_text;
    trim_trailing_spaces(s);
    std::string mac = translate_name(s, pc_to_mac);
    if (mac.size() != s.size()) return std::nullopt;
    return mac;
}

// A new name as typed, in the Macintosh character set; none, after a
// message, when it holds a character no Macintosh name may hold.
std::optional<std::string> new_mac_name(const std::string& pc_text) {
    std::string s = pc_text;
    trim_trailing_spaces(s);
    const std::string mac = translate_name(s, pc_to_mac);
    if (mac.size() == s.size()) return mac;
    const char bad = s[mac.size()];
    tell(bad == ':' ? std::string("A Mac name cannot hold ':'.")
                    : "A Mac name cannot hold the character '" + std::string(1, bad) + "'.");
    return std::nullopt;
}

// A typed name with ':' is a Macintosh path: its folders are walked from
// the root (from the current folder after a leading ':'), and the item after
// the last colon is what the command acts on. Unless kept, the current
// folder is the user's again when the command is done.
class TypedPath {
public:
    TypedPath(const std::string& typed, bool create = false) : typed_(typed), home_(hfs::current_folder().cnid) {
        if (typed.find(':') == std::string::npos) {
            item_ = whole_mac(typed);
            return;
        }
        std::string_view text = typed;
        const bool relative = text.front() == ':';
        if (relative) text.remove_prefix(1);
        const MacPath path = split_mac_path(text);
        walked_ = true;
        if (!relative && home_ != hfs::CNID_ROOT_FOLDER && !hfs::enter_folder_cnid(hfs::CNID_ROOT_FOLDER)) return;
        for (const std::string& folder : path.folders) {
            const std::optional<std::string> mac = whole_mac(folder);
            if (!mac || mac->empty()) return;
            if (create && hfs::find_entry(*mac) == 0 && !hfs::make_folder(*mac)) return;
            if (!hfs::cd_child_exact(*mac) && (create || !hfs::cd_child(*mac))) return;
        }
        item_ = whole_mac(path.item);
    }
    ~TypedPath() {
        if (walked_ && !kept_ && hfs::current_folder().cnid != home_) {
            hfs::enter_folder_cnid(home_);
            show_folder_name();
        }
    }
    TypedPath(const TypedPath&) = delete;
    TypedPath& operator=(const TypedPath&) = delete;

    // The item in the Macintosh character set; none when the path led
    // nowhere (the caller says so with not_found).
    const std::optional<std::string>& item() const { return item_; }
    bool walked() const { return walked_; }
    void keep() { kept_ = true; }
    const std::string& typed() const { return typed_; }

private:
    std::string typed_;
    std::uint32_t home_;
    std::optional<std::string> item_;
    bool walked_ = false, kept_ = false;
};

// The damage that bars writing: its text is longer than the message line,
// so it stands whole in the list area until the key; then the page is back.
void tell_damage() {
    const std::string& text = hfs::engine().damage_text;
    constexpr std::size_t WIDTH = 76;
    clear_list_area();
    int row = LIST_TOP + 1;
    for (const std::string& line : wrap_text(text, WIDTH)) {
        if (row > LIST_BOTTOM) break;
        screen::write_text(2, row++, screen::normal_attr(), line);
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
    show_free_used();
}

void wrote_itself() { remember_medium_mdb(); }

bool any_match(std::string_view mac_pattern) {
    for (const hfs::FolderEntry& e : hfs::list_folder(hfs::current_folder().cnid))
        if (hfs::match_name(mac_pattern, e.name).matches) return true;
    return false;
}

void not_found(const std::string& typed) { tell("File or folder not found: " + typed); }

// The catalog holds 31 characters of a name: a longer one is refused, not cut.
bool name_too_long(std::string_view mac_name) {
    if (mac_name.size() <= hfs::catalog_key::MAX_NAME_LENGTH) return false;
    tell("Names are at most 31 characters.");
    return true;
}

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

// A question answered with Y or N.
bool confirmed(const std::string& question) {
    screen::hide_cursor();
    return ask_yes_no(question);
}

// Answers -1 to go on, or what the command answers: 0 to log in again, 1
// to stay.
int check_before_writing() {
    const uint8_t drive = disk::disk_context().drive;
    if (const std::string busy = disk::medium_in_use_text(); !busy.empty()) {
        tell(busy);
        return 1;
    }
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

void tell_files_copied() {
    const unsigned n = copy_out_counts.written;
    session().notice = std::to_string(n) + (n == 1 ? " file copied." : " files copied.");
    if (copy_out_counts.failed != 0) session().notice += " " + std::to_string(copy_out_counts.failed) + " failed.";
}

int copy_out(const Arg& first) {
    const CopyOutSettings settings = copy_settings_from_flags(session().mode_flags);
    copy_out_counts = {};
    if (first) {
        TypedPath path(*first);
        if (!path.item() || copy_to_pc(*path.item(), settings) < 0) not_found(*first);
        else tell_files_copied();
        return 1;
    }
    const std::vector<std::string> names = marked_names();
    if (names.empty()) {
        nothing_marked();
        return 1;
    }
    for (const std::string& name : names)
        if (copy_entry_to_pc(name, settings) != 0) break;
    tell_files_copied();
    return 1;
}

int change_folder(int id, const Arg& first) {
    if (id == CMD_CD_PARENT) {
        hfs::cd_parent();
    } else if (id == CMD_CD_ROOT) {
        hfs::cd_root();
    } else if (first) {
        TypedPath path(*first);
        // "CD Outer:" ends at a folder: that one.
        const bool entered = path.item() && ((path.walked() && path.item()->empty()) || hfs::cd_child(*path.item()));
        if (entered) path.keep();
        else not_found(*first);
    } else {
        const std::vector<std::string> names = marked_names();
        if (names.empty()) nothing_marked();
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

std::string volume_name_shown() {
    const std::uint8_t* m = hfs::mdb_buffer();
    const std::size_t n = std::min<std::size_t>(m[hfs::mdb::VOLUME_NAME], hfs::mdb::MAX_VOLUME_NAME_LENGTH);
    return display_mac_name(std::string(reinterpret_cast<const char*>(m + hfs::mdb::VOLUME_NAME + 1), n));
}

int format(const Arg& first) {
    const std::optional<std::string> given = argument_or_ask(first);
    if (!given) return 1;
    const std::string& name = *given;
    if (!new_mac_name(name)) return 1;
    if (!confirmed("All files on '" + volume_name_shown() + "' will be lost. Format? [Y/N]")) return 1;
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
        TypedPath path(*first);
        if (path.item() && any_match(*path.item())) {
            if (const std::optional<std::string> new_name = new_mac_name(*second); new_name && !name_too_long(*new_name)) {
                hfs::rename_entries(*path.item(), *new_name);
                tried = true;
            }
        } else {
            not_found(*first);
        }
    } else if (first) {
        // Each marked item under the one new name ('*' keeps its own name).
        const std::optional<std::string> templ = new_mac_name(*first);
        const std::vector<std::string> names = marked_names();
        if (names.empty()) nothing_marked();
        for (const std::string& name : names) {
            if (!templ) break;
            const std::string renamed = hfs::renamed_name(name, *templ);
            if (name_too_long(renamed)) break;
            hfs::rename_entry_exact(name, renamed);
            tried = true;
        }
    } else {
        if (marked_names().empty()) nothing_marked();
        for (const std::string& name : marked_names()) {
            const std::string shown = display_mac_name(name);
            const std::optional<std::string> typed = ask_name(shown);
            if (!typed) break;
            if (*typed == shown) continue;   // unchanged: the stored name stays exact
            const std::optional<std::string> new_name = new_mac_name(*typed);
            if (!new_name || name_too_long(*new_name)) continue;
            hfs::rename_entry_exact(name, *new_name);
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
    const std::optional<std::string> mac = new_mac_name(name);
    if (!mac) return 1;
    hfs::set_volume_name(*mac);
    wrote_itself();
    show_volume_name();
    return 1;
}

int remove(const Arg& first) {
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return 1;
    int deleted = 0;
    if (first) {
        TypedPath path(*first);
        if (path.item() && !path.item()->empty() && any_match(*path.item())) deleted = hfs::delete_entries(*path.item());
        else not_found(*first);
    } else {
        const std::vector<std::string> names = marked_names();
        if (names.empty()) {
            nothing_marked();
            return 1;
        }
        // One key must not take several entries away unasked.
        if (names.size() > 1 && !confirmed("Delete " + std::to_string(names.size()) + " entries? [Y/N]")) {
            show_page();
            return 1;
        }
        for (const std::string& name : names) deleted += hfs::delete_entry_exact(name);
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
    // As typed: MD gives the name its letter case and its default.
    TypedPath path(*given, true);
    bool made = false;
    if (!path.item()) {
        if (path.walked()) not_found(*given);
        else new_mac_name(*given);   // says which character cannot be
    } else if (!name_too_long(*path.item())) {
        made = hfs::make_folder(*path.item());
    }
    // Folders made on the way count too.
    if (made || hfs::catalog_cursor().state.changed) write_back();
    refresh();
    return 1;
}

int attributes(const Arg& first, const Arg& second) {
    bool reread = false;
    if (first) {
        TypedPath path(*first);
        if (!path.item()) {
            not_found(*first);
        } else if (path.item()->find('*') != std::string::npos) {
            if (!second) {
                tell("ATTRIB with a wildcard needs the type and creator as its second argument.");
                return 1;
            }
            reread = set_signatures_matching(*path.item(), *second) > 0;
        } else {
            reread = edit_attributes_matching(*path.item());
        }
    } else {
        const std::vector<std::string> names = marked_names();
        if (names.empty()) nothing_marked();
        for (const std::string& name : names)
            if (edit_attributes(name)) reread = true;
    }
    wrote_itself();
    if (reread) refresh();
    return 1;
}

int type_command(const Arg& first) {
    if (first) {
        TypedPath path(*first);
        if (!path.item() || path.item()->empty() || !any_match(*path.item())) not_found(*first);
        else show_file(*path.item());
        return 1;
    }
    if (marked_names().empty()) {
        nothing_marked();
        return 1;
    }
    return show_file(std::nullopt);
}

int swap(const Arg& first) {
    bool swapped = false;
    if (first) {
        TypedPath path(*first);
        swapped = path.item() && swap_forks(*path.item()) == 0;
    } else {
        const std::vector<std::string> names = marked_names();
        if (names.empty()) nothing_marked();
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
    case CMD_TYPE: return type_command(first);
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
    case CMD_VERIFY: show_volume_check(); return 1;
    case CMD_SWAP: return swap(first);
    default: break;
    }
    tell("H[ELP] or ? to display a HELP page.");
    return 1;
}

}  // namespace kstrldos
