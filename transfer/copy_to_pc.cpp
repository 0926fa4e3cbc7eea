#include "transfer/copy_to_pc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/check.h"
#include "engine/macdate.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "platform/pc/dos.h"
#include "transfer/binhex.h"
#include "transfer/chartables.h"
#include "transfer/copy_to_volume.h"
#include "transfer/macbinary.h"
#include "transfer/names.h"
#include "transfer/pc_sink.h"
#include "transfer/pcutil/pcfile.h"
#include "ui/front_end.h"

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

// The folders one copy command has entered, by number. A folder record
// holding the number of a folder it is inside would make the walk go round
// for ever; one holding another folder's number would copy that one twice.
struct Walk {
    std::set<std::uint32_t> visited;
    std::vector<std::uint32_t> path;   // the folders being walked, outermost first
    // Files whose blocks another file or a tree file has too: looked up
    // once a command, when its first file is copied.
    std::optional<std::map<std::uint32_t, hfs::SharedBlocks>> shared;
    // The current PC directory's free space, asked once and then counted.
    FreeSpace free;
};
Walk* active_walk = nullptr;

// The walk of the command under way, or a new one from the current folder
// and the folders above it (reached through their threads).
class WalkScope {
public:
    WalkScope() {
        if (active_walk) return;
        start_at_current_folder();
        active_walk = &own_;
        owner_ = true;
    }
    ~WalkScope() {
        if (owner_) active_walk = nullptr;
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
    Walk& walk() { return *active_walk; }

private:
    void start_at_current_folder() {
        const hfs::CurrentFolder& f = hfs::current_folder();
        own_.visited.insert(f.cnid);
        own_.path.push_back(f.cnid);
        for (std::uint32_t up = f.parent_cnid; up > hfs::CNID_ROOT_PARENT && own_.visited.insert(up).second;) {
            own_.path.insert(own_.path.begin(), up);
            std::uint8_t* node = hfs::find_thread(up);
            std::uint8_t* key = node ? hfs::record_at(node) : nullptr;
            if (!key || hfs::record_type(key) != hfs::RECORD_FOLDER_THREAD) break;
            up = hfs::be32(hfs::record_data(key) + hfs::thread_record::PARENT);
        }
    }
    Walk own_;
    bool owner_ = false;
};

// The blocks of file `cnid` that another owner has too, nullptr when none.
const hfs::SharedBlocks* shared_blocks_of(std::uint32_t cnid) {
    WalkScope scope;
    Walk& walk = scope.walk();
    if (!walk.shared) walk.shared = hfs::shared_file_blocks();
    const auto it = walk.shared->find(cnid);
    return it == walk.shared->end() ? nullptr : &it->second;
}

// What a walk of a folder's entries saw: `whole` when it went to the end of
// the folder (not stopped by the user or after a first match).
struct Seen {
    unsigned entries = 0;
    bool whole = false;
};

// "%s" of a text replaced by each part in turn.
std::string format_parts(std::string_view text, std::initializer_list<std::string> parts) {
    std::string out(text);
    std::size_t from = 0;
    for (const std::string& p : parts) {
        const auto at = out.find("%s", from);
        if (at == std::string::npos) break;
        out.replace(at, 2, p);
        from = at + p.size();
    }
    return out;
}

// Something of the volume that the copy could not reach or read: named,
// counted, and on the full screen held until a key.
void report_unread(const std::string& text) {
    ++copy_out_counts.unreadable;
    if (front_end().full_screen()) {
        show_message(text, HIT_A_KEY);
        wait_key();
    } else {
        show_message(text);
    }
}

// The valence of folder `cnid` from its record, found through its thread.
std::optional<std::uint16_t> folder_valence(std::uint32_t cnid) {
    namespace tr = hfs::thread_record;
    std::uint8_t* node = hfs::find_thread(cnid);
    std::uint8_t* key = node ? hfs::record_at(node) : nullptr;
    if (!key || hfs::record_type(key) != hfs::RECORD_FOLDER_THREAD) return std::nullopt;
    const std::uint8_t* t = hfs::record_data(key);
    const std::uint32_t parent = hfs::be32(t + tr::PARENT);
    const std::size_t length = std::min<std::size_t>(t[tr::NAME], hfs::catalog_key::MAX_NAME_LENGTH);
    const std::string name(reinterpret_cast<const char*>(t + tr::NAME + 1), length);
    node = hfs::find_catalog_key(parent, name);
    key = node ? hfs::record_at(node) : nullptr;
    if (!key || hfs::record_type(key) != hfs::RECORD_FOLDER) return std::nullopt;
    const std::uint8_t* f = hfs::record_data(key);
    if (hfs::be32(f + hfs::folder_record::CNID) != cnid) return std::nullopt;
    return hfs::be16(f + hfs::folder_record::VALENCE);
}

// After a whole walk: entries that the folder's record counts but the walk
// did not meet (a wrong folder number, a cut leaf chain) are named; so is a
// thread that does not lead back to the folder.
void check_folder(std::string_view shown, const Seen& seen, std::optional<std::uint16_t> valence,
                  bool thread_sound) {
    const CopyOutFrontEnd& fe = copy_out_front_end();
    if (valence && seen.entries < *valence)
        report_unread(format_parts(fe.entries_missing_text(),
                                   {std::string(shown), std::to_string(*valence - seen.entries),
                                    std::to_string(*valence)}));
    else if (!thread_sound)
        report_unread(format_parts(fe.folder_thread_text(), {std::string(shown)}));
}

int copy_folder(const hfs::CatalogKeyView& key, std::uint32_t cnid, std::optional<std::uint16_t> valence,
                const CopyOutSettings& s);

int copy_entry(const Entry& e, const CopyOutSettings& s) {
    if (e.type == hfs::RECORD_FOLDER) {
        if (s.no_subfolders) return 0;
        return copy_folder(e.key(), e.folder_cnid(), hfs::be16(&e.data[hfs::folder_record::VALENCE]), s);
    }
    if (e.type == hfs::RECORD_FILE) {
        ++files_copied;
        copy_file_to_pc(e.key(), e.data, s);
    }
    return 0;
}

// Steps 2-5 of the copy of a folder's entries, from the matching record the
// catalog cursor is on.
int walk_folder(std::uint32_t folder, std::uint8_t* node, std::string_view pattern, const CopyOutSettings& s,
                Seen& seen) {
    const bool first_only = pattern.find('*') == std::string_view::npos;
    for (; node; node = hfs::next_folder_entry(folder)) {
        if (front_end().cancel_requested()) return 1;
        Entry e;
        // An entry that cannot be read ends the folder; its count says what is missing.
        if (!read_entry(node, hfs::catalog_cursor().record_index, e)) break;
        ++seen.entries;
        if (!hfs::match_name(pattern, e.name).matches) continue;
        const WalkPlace place = WalkPlace::here();
        if (copy_entry(e, s) == 1) return 1;
        if (first_only) return 0;
        if (!place.restore()) break;
    }
    seen.whole = true;
    return 0;
}

int copy_folder(const hfs::CatalogKeyView& folder_key, std::uint32_t folder_cnid,
                std::optional<std::uint16_t> valence, const CopyOutSettings& settings) {
    WalkScope scope;
    Walk& walk = scope.walk();
    std::string name(folder_key.name);
    trim_leading_spaces(name);
    const std::string shown = display_mac_name(name);
    CopyOutFrontEnd& fe = copy_out_front_end();
    if (std::find(walk.path.begin(), walk.path.end(), folder_cnid) != walk.path.end()) {
        report_unread(format_parts(fe.folder_in_itself_text(), {shown}));
        return 0;
    }
    if (!walk.visited.insert(folder_cnid).second) {
        report_unread(format_parts(fe.folder_twice_text(), {shown}));
        return 0;
    }

    // Back to exactly where we were, whatever the directory is called.
    std::string start;
    current_pc_dir(0, start);
    const PcDir dir = pc_dir_for_folder(name);
    walk.free.forget();   // a directory there may be another disk
    if (!dir.entered) {
        show_message(NO_DIRECTORY_TEXT, dir.name);
        ++copy_out_counts.failed;
        return 0;
    }
    log_line("Copying directory \"" + shown + "\" to \"" + dir.name + "\"\r");

    // The entries are found by the folder's number; its thread only makes
    // it the current folder, which the screen shows.
    const std::uint32_t parent = hfs::current_folder().cnid;
    const bool entered = hfs::enter_folder_cnid(folder_cnid);
    if (entered) hfs::catalog_front_end().folder_changed(hfs::current_folder());
    walk.path.push_back(folder_cnid);
    Seen seen;
    int result = 0;
    if (std::uint8_t* node = hfs::first_folder_entry(folder_cnid))
        result = walk_folder(folder_cnid, node, "*", settings, seen);
    else
        seen.whole = true;
    walk.path.pop_back();
    if (entered) {
        hfs::enter_folder_cnid(parent);
        hfs::catalog_front_end().folder_changed(hfs::current_folder());
    }
    enter_pc_dir("\\" + start);
    walk.free.forget();
    if (result == 0 && seen.whole) check_folder(shown, seen, valence, entered);
    return result;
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
                                  std::span<const std::uint8_t> record, CopyForm form) {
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
        const std::uint16_t e = create_new_pc_file(out.name, out.file);
        if (e == pc::dos::E_FILE_EXISTS) {
            show_message(out.name, fe.name_exists_text());
            beep();
            wait_key();
            return std::nullopt;
        }
        if (e != pc::dos::OK) file_open_failed(out.name);
        log_line(std::string(mac_name) + "\t" + out.name + "\r");
        fe.copy_started(mac_name, out.name);
        return out;
    }
    out.name = form == CopyForm::BINHEX ? binhex_pc_name(mac_name)
                                        : pc_name_for_file(mac_name, record.subspan(fr::FINDER_TYPE, 8));
    if (create_free_pc_file(out.name, files_copied, out.file) != pc::dos::OK) file_open_failed(out.name);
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
    return finish_pc_copy(sink, out.file, out.name, st,
                          out.port ? std::nullopt : std::optional(hfs::be32(&record[fr::MODIFY_DATE])));
}

}  // namespace

// ---- settings and front end --------------------------------------------------

CopyOutSettings copy_settings_from_flags(std::uint16_t mode_flags) {
    CopyOutSettings s;
    using namespace copy_flags;
    s.form = mode_flags & COPY_MACBINARY ? CopyForm::MACBINARY
           : mode_flags & COPY_BINHEX    ? CopyForm::BINHEX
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

std::string binhex_pc_name(std::string_view mac_name) {
    std::string name(mac_name);
    trim_leading_spaces(name);
    trim_trailing_spaces(name);
    // A name of dots only would give "...hqx", not the '_' of its data copy.
    if (!name.empty() && name.find_first_not_of('.') == std::string::npos) name.assign(name.size(), '_');
    // ".hqx" is then the name's extension, kept as it stands (8.3 names in capitals).
    return pc_name_for_file(name + (long_names_available ? ".hqx" : ".HQX"), {});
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
    WalkScope scope;
    const std::uint32_t folder = hfs::current_folder().cnid;
    // Every entry asked for: the folder's count tells whether all were met.
    const bool all = pattern == "*";
    Seen seen;
    int result = -1;
    if (std::uint8_t* node = hfs::find_catalog_record(pattern, hfs::KIND_ANY, folder))
        result = walk_folder(folder, node, pattern, settings, seen);
    else if (!all)
        return -1;
    else
        seen.whole = true;
    if (all && result <= 0 && seen.whole) {
        const std::optional<std::uint16_t> valence = folder_valence(folder);
        if (valence && seen.entries < *valence) {
            check_folder(display_mac_name(hfs::current_folder().name), seen, valence, true);
            result = 0;   // not "nothing matched": the entries are there, unread
        }
    }
    return result;
}

int copy_entry_to_pc(std::string_view name, const CopyOutSettings& settings) {
    WalkScope scope;
    std::uint8_t* node = hfs::find_catalog_key(hfs::current_folder().cnid, name);
    Entry e;
    if (!node || !read_entry(node, hfs::catalog_cursor().record_index, e)) return -1;
    if (e.type != hfs::RECORD_FOLDER && e.type != hfs::RECORD_FILE) return -1;
    return copy_entry(e, settings);
}

int copy_folder_to_pc(const hfs::CatalogKeyView& folder_key, std::uint32_t folder_cnid,
                      const CopyOutSettings& settings) {
    std::optional<std::uint16_t> valence;
    if (std::uint8_t* node = hfs::find_catalog_key(folder_key.parent, folder_key.name)) {
        Entry e;
        if (read_entry(node, hfs::catalog_cursor().record_index, e) && e.type == hfs::RECORD_FOLDER &&
            e.folder_cnid() == folder_cnid)
            valence = hfs::be16(&e.data[hfs::folder_record::VALENCE]);
    }
    return copy_folder(folder_key, folder_cnid, valence, settings);
}

int copy_file_to_pc(const hfs::CatalogKeyView& file_key, std::span<const std::uint8_t> record,
                    const CopyOutSettings& settings) {
    if (record.size() < fr::SIZE) return 0;
    CopyOutFrontEnd& fe = copy_out_front_end();
    const std::uint32_t d = hfs::be32(&record[fr::DATA_LOGICAL_SIZE]);
    const std::uint32_t r = hfs::be32(&record[fr::RSRC_LOGICAL_SIZE]);
    const std::string shown = display_mac_name(file_key.name);
    const bool to_port = naming_port(naming_mode) != 0;

    const std::uint64_t pc_bytes =
        settings.form == CopyForm::BINHEX ? binhex_text_length(file_key.name, d, r) : std::uint64_t{d} + r;
    FreeSpace once;
    FreeSpace& free = active_walk ? active_walk->free : once;
    if (!to_port && !free.room_for(pc_bytes)) {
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

    std::optional<Output> out = open_output(file_key.name, shown, record, settings.form);
    if (!out) {
        ++copy_out_counts.skipped;
        return 0;
    }
    if (out->failed) {
        ++copy_out_counts.failed;
        return -1;
    }
    EngineStatus st = EngineStatus::OK;
    switch (settings.form) {
    case CopyForm::MACBINARY: st = write_macbinary(out->file, out->name, file_key, record, !out->port); break;
    case CopyForm::BINHEX: st = write_binhex(out->file, out->name, file_key, record, !out->port); break;
    default: st = write_fork(*out, record, settings.form == CopyForm::RESOURCE); break;
    }
    if (st != EngineStatus::OK) {
        if (!out->port) delete_pc_file(out->name);
        ++copy_out_counts.failed;
        // The engine's own message does not say which file.
        if (st == EngineStatus::READ_ERROR || st == EngineStatus::DAMAGED)
            show_message(format_name_text(fe.unreadable_file_text(), shown));
        return -1;
    }
    ++copy_out_counts.written;
    if (!out->port) free.took(pc_bytes);
    // Its bytes may be the other owner's: the copy is kept, and named.
    if (const hfs::SharedBlocks* shared = shared_blocks_of(hfs::be32(&record[fr::CNID])))
        report_unread(format_parts(fe.shared_blocks_text(), {shown, shared->blocks, shared->other}));
    return 0;
}

int copy_volume_to_pc(std::string_view pattern, CopyForm form) {
    pattern = pattern_or_all(pattern);
    hfs::TreeCursor& c = hfs::catalog_cursor();
    if (!c.work_file.open || !c.header) return -1;
    WalkScope scope;
    CopyOutSettings settings;
    settings.form = form == CopyForm::RESOURCE ? CopyForm::DATA : form;
    bool matched = false;
    std::uint32_t records = 0;
    std::vector<bool> walked(c.work_file.node_count(), false);
    std::uint32_t n = hfs::be32(c.header + hfs::btree_header::FIRST_LEAF);
    while (n != 0) {
        // The chain ends, as the engine reads it, at a link back into it
        // (its files would come again), out of the tree or to no leaf; the
        // record count below names what lies beyond.
        if (n >= walked.size() || walked[n]) break;
        std::uint8_t* node = hfs::read_node(n);
        if (!node || hfs::node_type(hfs::NodeView{node, hfs::NODE_SIZE}) != hfs::NODE_TYPE_LEAF) break;
        walked[n] = true;
        const unsigned count = hfs::record_count(hfs::NodeView{node, hfs::NODE_SIZE});
        bool sound = true;
        for (unsigned i = 0; i < count; ++i) {
            if (front_end().cancel_requested()) return 1;
            Entry e;
            if (!read_entry(node, i, e)) {
                hfs::damage(hfs::node_text(c, n));
                sound = false;
                break;
            }
            ++records;
            if (e.type != hfs::RECORD_FILE || !hfs::match_name(pattern, e.name).matches) continue;
            if (is_finder_desktop_file(e.name, e.data)) continue;
            matched = true;
            ++files_copied;
            // Data form: a file without a first data extent has nothing to give.
            if (settings.form == CopyForm::DATA && hfs::read_extent(&e.data[fr::DATA_EXTENTS]).empty()) continue;
            copy_file_to_pc(e.key(), e.data, settings);
            if (c.node_number != n && !(node = hfs::read_node(n))) {
                sound = false;
                break;
            }
        }
        if (!sound) break;
        n = hfs::forward_link(hfs::NodeView{node, hfs::NODE_SIZE});
    }
    // Records the header counts but the chain did not lead to (a cut chain).
    const std::uint32_t counted = hfs::be32(c.header + hfs::btree_header::LEAF_RECORDS);
    if (records < counted) {
        report_unread(format_parts(copy_out_front_end().records_missing_text(),
                                   {std::to_string(counted - records), std::to_string(counted)}));
        return 0;
    }
    return matched ? 0 : -1;
}
