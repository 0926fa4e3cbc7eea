#include "transfer/copy_to_pc.h"

#include <array>
#include <cstring>

#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/macdate.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "platform/pc/dos.h"
#include "transfer/chartables.h"
#include "transfer/copy_to_volume.h"
#include "transfer/macbinary.h"
#include "transfer/names.h"
#include "transfer/pc_sink.h"
#include "transfer/pcutil/message.h"
#include "transfer/pcutil/pcfile.h"

namespace fr = hfs::file_record;
using hfs::EngineStatus;

CopyOutCounts copy_out_counts;

namespace {

constexpr std::string_view NO_DIRECTORY_TEXT = "Cannot make or enter the directory.";

CopyOutFrontEnd line_mode_copy_out;
CopyOutFrontEnd* installed = nullptr;

// One catalog entry copied out of the node buffer, so that the walk's
// position can be lost and found again.
struct Entry {
    std::uint8_t type = 0;
    std::uint32_t parent = 0;
    std::string name;
    std::array<std::uint8_t, fr::SIZE> data{};
    hfs::CatalogKeyView key() const { return {parent, name}; }
    std::uint32_t folder_cnid() const { return hfs::be32(&data[hfs::folder_record::CNID]); }
};

bool read_entry(std::uint8_t* node, unsigned index, Entry& e) {
    std::uint8_t* key = hfs::record_at(node, index);
    if (!key) return false;
    const auto k = hfs::read_catalog_key(
        std::span<const std::uint8_t>(key, static_cast<std::size_t>(node + hfs::NODE_SIZE - key)));
    if (!k) return false;
    e.type = hfs::record_type(key);
    e.parent = k->parent;
    e.name.assign(k->name);
    const std::size_t size = hfs::catalog_data_size(e.type);
    e.data.fill(0);
    if (size) std::memcpy(e.data.data(), hfs::record_data(key), std::min(size, e.data.size()));
    return true;
}

std::string_view pattern_or_all(std::string_view pattern) { return pattern.empty() ? "*" : pattern; }

// The catalog cursor's place in a walk, and its return there after a copy
// that read other nodes.
struct WalkPlace {
    std::uint32_t node = 0;
    std::uint16_t index = 0;
    static WalkPlace here() { return {hfs::catalog_cursor().node_number, hfs::catalog_cursor().record_index}; }
    std::uint8_t* restore() const {
        hfs::TreeCursor& c = hfs::catalog_cursor();
        std::uint8_t* n = c.node_number == node ? c.node : hfs::read_node(node);
        if (n) c.record_index = index;
        return n;
    }
};

int copy_entry(const Entry& e, const CopyOutSettings& s) {
    if (e.type == hfs::RECORD_FOLDER) {
        if (s.no_subfolders) return 0;
        return copy_folder_to_pc(e.key(), e.folder_cnid(), s);
    }
    if (e.type == hfs::RECORD_FILE) {
        ++files_copied;
        copy_file_to_pc(e.key(), e.data, s);
    }
    return 0;
}

// Steps 2-5 of the copy of a folder's entries, from the matching record the
// catalog cursor is on.
int walk_folder(std::uint32_t folder, std::uint8_t* node, std::string_view pattern, const CopyOutSettings& s) {
    const bool first_only = pattern.find('*') == std::string_view::npos;
    for (; node; node = hfs::next_folder_entry(folder)) {
        if (front_end().cancel_requested()) return 1;
        Entry e;
        if (!read_entry(node, hfs::catalog_cursor().record_index, e)) return 0;
        if (!hfs::match_name(pattern, e.name).matches) continue;
        const WalkPlace place = WalkPlace::here();
        if (copy_entry(e, s) == 1) return 1;
        if (first_only) return 0;
        if (!place.restore()) return 0;
    }
    return 0;
}

// A DOS name of at most 8 characters before the dot and 3 after.
std::string cut_to_8_3(std::string_view name) {
    const std::size_t dot = name.find('.');
    std::string out(name.substr(0, std::min<std::size_t>(dot, 8)));
    if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot + 1);
        ext = ext.substr(0, std::min<std::size_t>(ext.find('.'), 3));
        if (!ext.empty() || out.empty()) out.append(".").append(ext);
    }
    return out;
}

// The answer of the renaming prompt as a file name in the current
// directory: legal characters only, never a path, "." or "..".
std::string typed_pc_name(std::string_view answer) {
    std::string name = filter_chars(answer, legal_short_chars);
    std::erase(name, '\\');
    if (!long_names_available) name = cut_to_8_3(name);
    if (!name.empty() && name.find_first_not_of('.') == std::string::npos) name.assign(name.size(), '_');
    return name;
}

// The output of one copy and what it is called.
struct Output {
    PcFile file;
    std::string name;
    bool port = false;
    bool failed = false;   // the port would not open: this copy fails, the program goes on
};

// Step 4: nullopt when the file is skipped.
std::optional<Output> open_output(std::string_view mac_name, const std::string& shown,
                                  std::span<const std::uint8_t> record) {
    CopyOutFrontEnd& fe = copy_out_front_end();
    Output out;
    if (const unsigned k = naming_port(naming_mode); k >= 1 && k <= std::size(NAMING_PORTS)) {
        out.name = NAMING_PORTS[k - 1];
        out.port = true;
        std::uint16_t handle = 0;
        if (pc::dos::open_port(out.name, handle) != pc::dos::OK) {
            show_message("File opening error. " + out.name, HIT_A_KEY);
            beep();
            wait_key();
            out.failed = true;
            return out;
        }
        out.file = PcFile(handle);
        fe.copy_started(shown, out.name);
        return out;
    }
    if ((naming_mode & 0xFF) == NAMING_ASK) {
        const std::optional<std::string> answer = fe.ask_pc_name(mac_name);
        if (!answer) return std::nullopt;
        out.name = typed_pc_name(*answer);
        if (out.name.empty()) return std::nullopt;
        if (pc_file_exists(out.name)) {
            show_message(out.name, fe.name_exists_text());
            beep();
            wait_key();
            return std::nullopt;
        }
        out.file = create_pc_file(out.name);
        log_line(std::string(mac_name) + "\t" + out.name + "\r");
        fe.copy_started(mac_name, out.name);
        return out;
    }
    out.name = pc_name_for_file(mac_name, record.subspan(fr::FINDER_TYPE, 8));
    if (out.name.empty()) file_open_failed(out.name);
    out.file = create_pc_file(out.name);
    log_line(shown + "\t" + out.name + "\r");
    fe.copy_started(shown, out.name);
    return out;
}

// A fork alone into the output, then its date.
EngineStatus write_fork(Output& out, std::span<const std::uint8_t> record, bool resource) {
    const std::uint32_t cnid = hfs::be32(&record[fr::CNID]);
    const std::uint32_t size = hfs::be32(&record[resource ? fr::RSRC_LOGICAL_SIZE : fr::DATA_LOGICAL_SIZE]);
    PcFileSink sink(out.file, size);
    EngineStatus st = copy_fork_exactly(&record[resource ? fr::RSRC_EXTENTS : fr::DATA_EXTENTS], sink, cnid,
                                        size, resource ? hfs::FORK_RESOURCE : hfs::FORK_DATA);
    const bool flushed = sink.flush();
    if (st == EngineStatus::OK && flushed && !out.port) {
        const hfs::FatStamp t = hfs::fat_from_mac_date(hfs::be32(&record[fr::MODIFY_DATE]));
        pc::dos::set_ftime(out.file.handle(), t.date, t.time);
    }
    const bool closed = out.file.close() == 0;
    if (st == EngineStatus::OK || st == EngineStatus::SINK_ERROR) {
        if (!flushed || !closed) st = EngineStatus::SINK_ERROR;
        if (st == EngineStatus::SINK_ERROR) report_pc_write_error(out.name);
    }
    return st;
}

}  // namespace

// ---- settings and front end --------------------------------------------------

CopyOutSettings copy_settings_from_flags(std::uint16_t mode_flags) {
    CopyOutSettings s;
    using namespace copy_flags;
    s.form = mode_flags & COPY_MACBINARY ? CopyForm::MACBINARY
           : mode_flags & COPY_DATA      ? CopyForm::DATA
           : mode_flags & COPY_RESOURCE  ? CopyForm::RESOURCE
                                         : CopyForm::DATA;
    s.no_subfolders = (mode_flags & NO_SUBFOLDERS) != 0;
    return s;
}

void CopyOutFrontEnd::copy_started(std::string_view, std::string_view pc_name) {
    pc::dos::console_write(std::string(pc_name) + "\n");
}

std::optional<std::string> CopyOutFrontEnd::ask_pc_name(std::string_view) { return std::nullopt; }

void set_copy_out_front_end(CopyOutFrontEnd* fe) { installed = fe; }
CopyOutFrontEnd& copy_out_front_end() { return installed ? *installed : line_mode_copy_out; }

std::string format_name_text(std::string_view text, std::string_view name) {
    std::string out(text);
    if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, name);
    return out;
}

bool is_finder_desktop_file(std::string_view mac_name, std::span<const std::uint8_t> record) {
    if (record.size() < fr::SIZE) return false;
    if (!(hfs::be16(&record[fr::FINDER_FLAGS]) & fr::FINDER_INVISIBLE)) return false;
    for (std::string_view n : {"Desktop", "Desktop DB", "Desktop DF"})
        if (hfs::compare_literal(mac_name, n) == 0) return true;
    return false;
}

// ---- the copies ------------------------------------------------------------

int copy_to_pc(std::string_view pattern, const CopyOutSettings& settings) {
    pattern = pattern_or_all(pattern);
    const std::uint32_t folder = hfs::current_folder().cnid;
    std::uint8_t* node = hfs::find_catalog_record(pattern, hfs::KIND_ANY, folder);
    if (!node) return -1;
    return walk_folder(folder, node, pattern, settings);
}

int copy_entry_to_pc(std::string_view name, const CopyOutSettings& settings) {
    std::uint8_t* node = hfs::find_catalog_key(hfs::current_folder().cnid, name);
    Entry e;
    if (!node || !read_entry(node, hfs::catalog_cursor().record_index, e)) return -1;
    if (e.type != hfs::RECORD_FOLDER && e.type != hfs::RECORD_FILE) return -1;
    return copy_entry(e, settings);
}

int copy_folder_to_pc(const hfs::CatalogKeyView& folder_key, std::uint32_t folder_cnid,
                      const CopyOutSettings& settings) {
    std::string name(folder_key.name);
    trim_leading_spaces(name);
    const std::string shown = display_mac_name(name);

    // Back to exactly where we were, whatever the directory is called.
    std::string start;
    current_pc_dir(0, start);
    const PcDir dir = pc_dir_for_folder(name);
    if (!dir.entered) {
        show_message(NO_DIRECTORY_TEXT, dir.name);
        ++copy_out_counts.failed;
        return 0;
    }
    log_line("Copying directory \"" + shown + "\" to \"" + dir.name + "\"\r");

    const std::uint32_t parent = hfs::current_folder().cnid;
    int result = 0;
    if (hfs::enter_folder_cnid(folder_cnid)) {
        hfs::catalog_front_end().folder_changed(hfs::current_folder());
        if (std::uint8_t* node = hfs::first_folder_entry(folder_cnid))
            result = walk_folder(folder_cnid, node, "*", settings);
        hfs::enter_folder_cnid(parent);
        hfs::catalog_front_end().folder_changed(hfs::current_folder());
    }
    enter_pc_dir("\\" + start);
    return result;
}

int copy_file_to_pc(const hfs::CatalogKeyView& file_key, std::span<const std::uint8_t> record,
                    const CopyOutSettings& settings) {
    if (record.size() < fr::SIZE) return 0;
    CopyOutFrontEnd& fe = copy_out_front_end();
    const std::uint32_t d = hfs::be32(&record[fr::DATA_LOGICAL_SIZE]);
    const std::uint32_t r = hfs::be32(&record[fr::RSRC_LOGICAL_SIZE]);
    const std::string shown = display_mac_name(file_key.name);
    const bool to_port = naming_port(naming_mode) != 0;

    if (!to_port && !has_room(0, std::uint64_t{d} + r)) {
        show_message(fe.no_space_text(), HIT_A_KEY);
        wait_key();
        ++copy_out_counts.failed;
        return -1;
    }
    const bool no_data = settings.form == CopyForm::DATA && d == 0;
    const bool no_resource = settings.form == CopyForm::RESOURCE && r == 0;
    if (no_data || no_resource) {
        show_message(format_name_text(no_data ? fe.no_data_fork_text() : fe.no_resource_fork_text(), shown),
                     HIT_A_KEY);
        if (files_copied < 10) {
            beep();
            wait_key();
        }
        ++copy_out_counts.skipped;
        return 0;
    }

    std::optional<Output> out = open_output(file_key.name, shown, record);
    if (!out) {
        ++copy_out_counts.skipped;
        return 0;
    }
    if (out->failed) {
        ++copy_out_counts.failed;
        return -1;
    }
    const EngineStatus st = settings.form == CopyForm::MACBINARY
        ? write_macbinary(out->file, out->name, file_key, record, !out->port)
        : write_fork(*out, record, settings.form == CopyForm::RESOURCE);
    if (st != EngineStatus::OK) {
        if (!out->port) delete_pc_file(out->name);
        ++copy_out_counts.failed;
        return -1;
    }
    ++copy_out_counts.written;
    return 0;
}

int copy_volume_to_pc(std::string_view pattern, bool macbinary) {
    pattern = pattern_or_all(pattern);
    hfs::TreeCursor& c = hfs::catalog_cursor();
    if (!c.work_file.open || !c.header) return -1;
    CopyOutSettings settings;
    settings.form = macbinary ? CopyForm::MACBINARY : CopyForm::DATA;
    bool matched = false;
    std::uint32_t n = hfs::be32(c.header + hfs::btree_header::FIRST_LEAF);
    // A chain longer than the tree has nodes is a loop.
    for (std::uint32_t hops = 0; n != 0 && hops <= c.work_file.node_count(); ++hops) {
        std::uint8_t* node = hfs::read_node(n);
        if (!node) break;
        const unsigned count = hfs::record_count(hfs::NodeView{node, hfs::NODE_SIZE});
        for (unsigned i = 0; i < count; ++i) {
            if (front_end().cancel_requested()) return 1;
            Entry e;
            if (!read_entry(node, i, e)) {
                hfs::damage(hfs::node_text(c, n));
                return matched ? 0 : -1;
            }
            if (e.type != hfs::RECORD_FILE || !hfs::match_name(pattern, e.name).matches) continue;
            if (is_finder_desktop_file(e.name, e.data)) continue;
            matched = true;
            ++files_copied;
            // Data form: a file without a first data extent has nothing to give.
            if (!macbinary && hfs::read_extent(&e.data[fr::DATA_EXTENTS]).empty()) continue;
            copy_file_to_pc(e.key(), e.data, settings);
            if (c.node_number != n && !(node = hfs::read_node(n))) return 0;
        }
        n = hfs::forward_link(hfs::NodeView{node, hfs::NODE_SIZE});
    }
    return matched ? 0 : -1;
}
