#include "dos/batch.h"

#include "disk/sector.h"
#include "disk/write_group.h"
#include "engine/bitmap.h"
#include "engine/catalog.h"
#include "engine/check.h"
#include "engine/format.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "platform/pc/dos.h"
#include "transfer/chartables.h"
#include "transfer/copy_to_pc.h"
#include "transfer/copy_to_volume.h"
#include "transfer/names.h"
#include "transfer/signatures.h"
#include "ui/front_end.h"

namespace kstrldos {

// The copies read the option word's bits at these values.
static_assert(COPY_DATA == copy_flags::COPY_DATA && COPY_RESOURCE == copy_flags::COPY_RESOURCE &&
              COPY_MACBINARY == copy_flags::COPY_MACBINARY && COPY_BINHEX == copy_flags::COPY_BINHEX &&
              NO_SUBFOLDERS == copy_flags::NO_SUBFOLDERS &&
              REPLACE_ALL == copy_flags::REPLACE_ALL);

namespace {

constexpr std::string_view QUITTING = "Quitting...";

// Catalog commands in line mode: names in the log through the PC character set.
struct LineCatalogFrontEnd : hfs::CatalogFrontEnd {
    std::string log_name(std::string_view mac_name) const override { return display_mac_name(mac_name); }
};
LineCatalogFrontEnd line_catalog_front_end;

std::string without_trailing_blanks(std::string_view s) {
    std::string out(s);
    trim_trailing_spaces(out);
    return out;
}

std::string to_mac(std::string_view pc_text) { return translate_name(pc_text, pc_to_mac); }

int failed(std::string_view text) {
    show_message(text, QUITTING);
    return EXIT_FAILED;
}

int not_found(std::string_view pc_name) {
    return failed("File or folder not found: " + std::string(pc_name));
}

// Whether an entry of the current folder matches the pattern.
bool any_match(std::string_view mac_pattern) {
    for (const hfs::FolderEntry& e : hfs::list_folder(hfs::current_folder().cnid))
        if (hfs::match_name(mac_pattern, e.name).matches) return true;
    return false;
}

int flushed() { return hfs::flush_volume() ? EXIT_DONE : EXIT_FAILED; }

// A '/' in the name of /F or /ML is a mistyped image path far more often
// than a volume name ("kstrldos /floppy/disk.img" read as /F).
bool refused_as_path(std::string_view volume_name) {
    if (volume_name.find('/') == std::string_view::npos) return false;
    show_message("'" + std::string(volume_name) + "' looks like a path, not a volume name.", QUITTING);
    return true;
}

int format(const Settings& s) {
    if (refused_as_path(s.batch_text)) return EXIT_FAILED;
    const bool quick = (s.mode_flags & QuickFormat) != 0;
    const int r = hfs::format_volume(to_mac(s.batch_text), quick);
    if (r == hfs::FORMAT_QUICK_ONLY)
        return failed("The tracks of this medium cannot be formatted: use /Q for a quick format.");
    return r == hfs::FORMAT_OK ? EXIT_DONE : EXIT_FAILED;
}

int label(const Settings& s) {
    if (refused_as_path(s.batch_text)) return EXIT_FAILED;
    return hfs::set_volume_name(to_mac(s.batch_text)) ? EXIT_DONE : EXIT_FAILED;
}

int make_folder_path(const Settings& s) {
    hfs::log_in_volume();
    if (!hfs::volume_writable()) return EXIT_FAILED;  // the damage is shown
    const MacPath path = split_mac_path(s.batch_text);
    if (!enter_mac_path(path.folders, true)) return EXIT_FAILED;
    // As typed: MD gives the name its letter case and its default.
    if (!hfs::make_folder(to_mac(path.item))) return EXIT_FAILED;
    return flushed();
}

int delete_path(const Settings& s) {
    hfs::log_in_volume();
    if (!hfs::volume_writable()) return EXIT_FAILED;  // the damage is shown
    const MacPath path = split_mac_path(s.batch_text);
    if (!enter_mac_path(path.folders, false)) return EXIT_FAILED;
    const std::string item = to_mac(without_trailing_blanks(path.item));
    if (item.empty() || !any_match(item)) return not_found(path.item.empty() ? s.batch_text : path.item);
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return EXIT_FAILED;
    if (hfs::delete_entries(item) == 0) return failed("Nothing was deleted.");
    return flushed();
}

// A pattern as typed, or every name when none was typed.
std::string mac_pattern(std::string_view typed) {
    const std::string mac = to_mac(without_trailing_blanks(typed));
    return mac.empty() ? std::string("*") : mac;
}

// The end of a copy to the PC: nothing matched, stopped, some file failed,
// or some part of a damaged volume could not be reached (each named).
int copy_out_result(int r, std::string_view typed) {
    if (hfs::engine().damaged) return EXIT_FAILED;   // the copy stopped at the damage, shown
    if (copy_out_counts.unreadable != 0) return EXIT_FAILED;
    if (r < 0) return not_found(typed.empty() ? std::string_view("*") : typed);
    if (r > 0 || copy_out_counts.failed != 0) return EXIT_FAILED;
    return EXIT_DONE;
}

int copy_out(const Settings& s) {
    hfs::log_in_volume();
    load_signature_file_once(s.table_file);
    copy_out_counts = {};
    if (s.mode_flags & NO_SUBFOLDERS) {
        // /S with /C: the root's entries by name, folders with their contents.
        const auto flags = static_cast<std::uint16_t>(s.mode_flags & ~NO_SUBFOLDERS);
        return copy_out_result(copy_to_pc(mac_pattern(s.batch_text), copy_settings_from_flags(flags)),
                               s.batch_text);
    }
    show_message("Copying files:");
    const CopyForm form = s.batch_binhex ? CopyForm::BINHEX : s.batch_macbinary ? CopyForm::MACBINARY : CopyForm::DATA;
    return copy_out_result(copy_volume_to_pc(mac_pattern(s.batch_text), form), s.batch_text);
}

int extract(const Settings& s) {
    hfs::log_in_volume();
    const MacPath path = split_mac_path(s.batch_text);
    if (!enter_mac_path(path.folders, false)) return EXIT_FAILED;
    load_signature_file_once(s.table_file);
    copy_out_counts = {};
    return copy_out_result(copy_to_pc(mac_pattern(path.item), copy_settings_from_flags(s.mode_flags)),
                           path.item);
}

int copy_in(const Settings& s) {
    if (s.batch_text.empty()) {
        show_message("Which PC files? Give them after /MC, as in /MC*.TXT", QUITTING);
        return EXIT_FAILED;
    }
    hfs::log_in_volume();
    if (!hfs::volume_writable()) return EXIT_FAILED;  // the damage is shown
    if (hfs::current_folder().cnid != hfs::CNID_ROOT_FOLDER && !hfs::enter_folder_cnid(hfs::CNID_ROOT_FOLDER))
        return EXIT_FAILED;
    if (hfs::load_bitmap() != hfs::EngineStatus::OK) return EXIT_FAILED;
    // The built-in extension table: /MC reads no table file.
    std::uint16_t flags = s.mode_flags;
    const int r = copy_to_volume(s.batch_text, {}, flags);
    // What was copied before a failure is kept, folders made for empty PC
    // directories too.
    const bool written = !hfs::catalog_cursor().state.changed || hfs::flush_volume();
    return r == 0 && written ? EXIT_DONE : EXIT_FAILED;
}

// /V: the media were opened read-only (verify_requested), so a journal
// beside the image stays as it is and the volume reads as it leaves it.
int verify() {
    hfs::mount_volume_or_exit();
    const hfs::CheckListing listing = hfs::check_mounted_volume();
    for (const std::string& line : listing.lines) {
        pc::dos::console_write(line + "\n");
        log_line("#" + line);
    }
    show_message(listing.summary);
    if (listing.unreadable) return EXIT_DOS_DISK;
    return listing.faults ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace

MacPath split_mac_path(std::string_view text) {
    MacPath p;
    const std::size_t last = text.rfind(':');
    if (last == std::string_view::npos) {
        p.item = std::string(text);
        return p;
    }
    p.item = std::string(text.substr(last + 1));
    std::string_view folders = text.substr(0, last);
    for (;;) {
        const std::size_t colon = folders.find(':');
        p.folders.emplace_back(folders.substr(0, colon));
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return p;
}

bool enter_mac_path(const std::vector<std::string>& folders, bool create) {
    if (hfs::current_folder().cnid != hfs::CNID_ROOT_FOLDER && !hfs::cd_root()) return false;
    for (const std::string& component : folders) {
        const std::string pc_name = without_trailing_blanks(component);
        std::string mac = to_mac(pc_name);
        bool entered = false;
        if (create) {
            if (mac.size() > hfs::MAX_NAME_LENGTH) mac.resize(hfs::MAX_NAME_LENGTH);
            if (!mac.empty() && hfs::find_entry(mac) == 0 && !hfs::make_folder(mac)) return false;
            // Entered by its exact name: a '*' in a new folder's name is no wildcard.
            entered = !mac.empty() && hfs::cd_child_exact(mac);
        } else {
            entered = !mac.empty() && hfs::cd_child(mac);
        }
        if (!entered) {
            show_message("Folder not found: " + pc_name, QUITTING);
            return false;
        }
    }
    return true;
}

int run_batch(const Settings& s) {
    hfs::set_catalog_front_end(&line_catalog_front_end);
    if (s.batch != BatchOp::NONE && disk::disk_context().drive == disk::NO_DRIVE) {
        const std::string drive = std::string("Drive ") + s.drive_letter + ":";
        if (s.drive_letter == 0) return failed("No drive to work on: name A or B, or the image file.");
        if (s.access == disk::ACCESS_IOCTL && !s.letter_before_mode)
            return failed(drive + " is not a drive of this PC.");
        return failed(drive + " cannot be used here: name A or B, or /IO before a DOS drive letter.");
    }
    // Reading goes on while another program writes the medium; writing is refused.
    const bool writes = s.batch != BatchOp::NONE && s.batch != BatchOp::COPY_OUT && s.batch != BatchOp::EXTRACT &&
                        s.batch != BatchOp::VERIFY;
    if (const std::string busy = disk::medium_in_use_text(); writes && !busy.empty()) return failed(busy);
    switch (s.batch) {
    case BatchOp::NONE: return EXIT_DONE;
    case BatchOp::FORMAT: return format(s);
    case BatchOp::LABEL: return label(s);
    case BatchOp::MAKE_FOLDER: return make_folder_path(s);
    case BatchOp::DELETE: return delete_path(s);
    case BatchOp::COPY_OUT: return copy_out(s);
    case BatchOp::EXTRACT: return extract(s);
    case BatchOp::COPY_IN: return copy_in(s);
    case BatchOp::VERIFY: return verify();
    }
    return EXIT_FAILED;
}

}  // namespace kstrldos
