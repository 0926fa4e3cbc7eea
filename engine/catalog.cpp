// The current folder, CD, folder listing and the helpers of the catalog
// commands.
#include "engine/catalog.h"

#include <algorithm>
#include <cstring>

#include "engine/btree.h"
#include "engine/catalog_internal.h"
#include "engine/names.h"
#include "ui/front_end.h"

namespace hfs {

namespace {

// Keeps one catalog folder current and supplies the lookups and counters that the catalog commands
// share. Every lookup moves the single catalog cursor, and cursor_record decodes the record it
// stands on, so what a caller needs must be copied out before the next search. Entering a folder
// by CNID reads its thread for the parent and name, finds the folder record under that key, and
// lets take_folder copy it into the current folder. The header and MDB counters are changed in
// their buffers, while a folder's valence is written out with its node at once.
CatalogFrontEnd g_default_front_end;
CatalogFrontEnd* g_front_end = nullptr;

bool yes_key(int key) {
    // Only the low byte is compared, so a code with extra bits above it still counts: 0x1559 gives
    // 0x59, which is 'Y'.
    const int c = key & 0xFF;
    return c == 'Y' || c == 'y';
}

// The log-in enters the root through this module once it is linked in.
void enter_root_at_log_in() { enter_folder(CNID_ROOT_PARENT, "*"); }
// The comma expression installs the hook while this module's statics are initialised and then
// yields true; the bool itself carries no information.
const bool g_enter_root_installed = (set_enter_root_hook(&enter_root_at_log_in), true);

// The listing array holds at least the folder's entries; it shrinks back to
// its start size for small folders.
void size_listing(CurrentFolder& f, std::uint16_t valence, bool may_shrink) {
    // The capacity counts entries while the listing counts bytes, hence the factor
    // LISTING_ENTRY_SIZE on every resize.
    if (valence > f.capacity) {
        // resize, not assign: MD or a copy adds one entry at a time, and
        // zeroing the whole array each time would make N additions cost N².
        f.listing.resize(std::size_t{valence} * LISTING_ENTRY_SIZE);
        f.capacity = valence;
    } else if (may_shrink && valence < LISTING_MIN_CAPACITY && f.capacity > LISTING_MIN_CAPACITY) {
        // Shrinking wipes the listing, so a caller that needs its contents kept passes may_shrink
        // as false, as adjust_folder_valence does.
        f.listing.assign(std::size_t{LISTING_MIN_CAPACITY} * LISTING_ENTRY_SIZE, 0);
        f.capacity = LISTING_MIN_CAPACITY;
    }
    f.entry_count = valence;
}

std::string display_name_of(std::uint32_t cnid, std::string_view name) {
    if (cnid == CNID_ROOT_FOLDER) return std::string(ROOT_DISPLAY_NAME);
    // One trailing blank follows the name, in the same form as ROOT_DISPLAY_NAME.
    return std::string(name) + ' ';
}

// Makes the folder record at the catalog cursor (parent `parent`) current.
bool take_folder(std::uint32_t parent) {
    const auto r = cat::cursor_record();
    // The test comes before the first assignment, so a file or thread record under the cursor
    // changes none of the fields.
    if (!r || r->type != RECORD_FOLDER) return false;
    const std::uint8_t* d = catalog_cursor().node + r->where.data_offset;
    CurrentFolder& f = current_folder();
    f.parent_cnid = parent;
    f.cnid = be32(d + folder_record::CNID);
    f.name = std::string(r->key.name);
    f.display_name = display_name_of(f.cnid, f.name);
    size_listing(f, be16(d + folder_record::VALENCE), true);
    return true;
}

// The folder thread of a CNID: its parent and the folder's name.
struct ThreadInfo {
    std::uint32_t parent = 0;
    std::string name;
};
std::optional<ThreadInfo> folder_thread(std::uint32_t cnid) {
    std::uint8_t* node = find_thread(cnid);
    if (!node) return std::nullopt;
    const auto r = cat::cursor_record();
    if (!r || r->type != RECORD_FOLDER_THREAD) return std::nullopt;
    const std::uint8_t* d = node + r->where.data_offset;
    const std::uint8_t length = d[thread_record::NAME];
    // The name is stored as a length byte followed by its characters. The length is checked before
    // they are read, because a larger value would take in bytes beyond the name.
    if (length > cat::MAX_NAME) {
        damage(node_text(catalog_cursor(), catalog_cursor().node_number) + " (thread name)");
        return std::nullopt;
    }
    return ThreadInfo{be32(d + thread_record::PARENT),
                      std::string(bytes_as_chars(d + thread_record::NAME + 1, length))};
}

}  // namespace

std::vector<std::string> folder_path(std::uint32_t cnid) {
    std::vector<std::string> names;
    // A loop of threads in a damaged catalog stops at a depth no volume has.
    for (int depth = 0; cnid != CNID_ROOT_FOLDER && cnid != CNID_ROOT_PARENT && depth < 256; ++depth) {
        const std::optional<ThreadInfo> t = folder_thread(cnid);
        // A missing thread ends the climb, and the names gathered so far are returned.
        if (!t) break;
        names.push_back(t->name);
        cnid = t->parent;
    }
    // The climb runs from the folder upwards: for C inside B inside A it collects C, B, A, and
    // reversing gives A, B, C.
    std::reverse(names.begin(), names.end());
    return names;
}

namespace {

void changed_folder(std::string_view log_text) {
    // The new folder must already be in place here, since the front end is handed the current
    // folder to display.
    catalog_front_end().folder_changed(current_folder());
    cat::log_command(log_text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Front end
// ---------------------------------------------------------------------------

bool CatalogFrontEnd::confirm_folder_delete() {
    show_message("This directory is not empty.", "Hit a key...");
    beep();
    return yes_key(wait_key());
}

bool CatalogFrontEnd::confirm_one_sided_wildcard() {
    show_message("Renaming with a wildcard on one side only? [Y/N]", "Hit a key...");
    beep();
    return yes_key(wait_key());
}

void CatalogFrontEnd::refuse(std::string_view text) {
    show_message(text, "Hit a key...");
    wait_key();
}

void set_catalog_front_end(CatalogFrontEnd* fe) { g_front_end = fe; }
CatalogFrontEnd& catalog_front_end() {
    (void)g_enter_root_installed;
    return g_front_end ? *g_front_end : g_default_front_end;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace cat {

void log_command(std::string_view text) {
    std::string line(text);
    line.push_back('\r');  // log_line adds the line feed
    log_line(line);
}

std::string log_name(std::string_view mac_name) { return catalog_front_end().log_name(mac_name); }

void add_leaf_records(int delta) {
    std::uint8_t* p = catalog_cursor().header + btree_header::LEAF_RECORDS;
    // The sum is made in 64 bits and clamped, so a count of 0 with delta -1 stays 0 instead of
    // wrapping to 0xFFFFFFFF.
    const std::int64_t v = std::int64_t{be32(p)} + delta;
    put_be32(p, static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFF)));
}

void add_mdb16(std::size_t offset, int delta) {
    std::uint8_t* p = mdb_buffer() + offset;
    // An int holds any 16-bit count plus a small delta, so clamping before the cast is enough:
    // 0xFFFF plus 1 stays 0xFFFF.
    put_be16(p, static_cast<std::uint16_t>(std::clamp(int{be16(p)} + delta, 0, 0xFFFF)));
}

void add_mdb32(std::size_t offset, int delta) {
    std::uint8_t* p = mdb_buffer() + offset;
    const std::int64_t v = std::int64_t{be32(p)} + delta;
    put_be32(p, static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFF)));
}

std::optional<CatalogLeafRecord> cursor_record() {
    TreeCursor& c = catalog_cursor();
    // Index nodes hold pointers to child nodes, not catalog entries, so a cursor on one yields
    // nothing, as does a cursor without a node.
    if (!c.node || node_type(NodeView{c.node, NODE_SIZE}) != NODE_TYPE_LEAF) return std::nullopt;
    return catalog_leaf_record(NodeView{c.node, NODE_SIZE}, c.record_index);
}

FolderEntry entry_of(const CatalogLeafRecord& r, const std::uint8_t* node) {
    FolderEntry e;
    e.name = std::string(r.key.name);
    e.type = r.type;
    // The offset is relative to the node, so the caller must pass the same buffer that r was
    // decoded from.
    const std::uint8_t* d = node + r.where.data_offset;
    if (r.type == RECORD_FOLDER) {
        e.cnid = be32(d + folder_record::CNID);
        e.valence = be16(d + folder_record::VALENCE);
    } else if (r.type == RECORD_FILE) {
        e.cnid = be32(d + file_record::CNID);
        e.flags = d[file_record::FLAGS];
    }
    return e;
}

EngineStatus remove_cursor_record() {
    const EngineStatus st = delete_catalog_record(catalog_cursor().node);
    // The header's count drops only after the record is really gone, which keeps the two in step
    // when the deletion fails.
    if (st == EngineStatus::OK) add_leaf_records(-1);
    return st;
}

std::uint8_t* find_folder_record(std::uint32_t cnid) {
    if (const auto t = folder_thread(cnid)) {
        // The thread's parent and name form the key of the folder's own record. ThreadInfo owns
        // its copy of the name, because this search moves the cursor off the thread.
        std::uint8_t* node = find_catalog_key(t->parent, t->name);
        const auto r = node ? cursor_record() : std::nullopt;
        // The CNID is compared as well, so a thread that leads to a different entry is not taken
        // for the folder wanted.
        if (r && r->type == RECORD_FOLDER && be32(node + r->where.data_offset + folder_record::CNID) == cnid)
            return node;
    }
    // A root without a thread: the only record of parent 1.
    if (cnid == CNID_ROOT_FOLDER) {
        std::uint8_t* node = find_catalog_record("*", KIND_FOLDER, CNID_ROOT_PARENT);
        const auto r = node ? cursor_record() : std::nullopt;
        if (r && be32(node + r->where.data_offset + folder_record::CNID) == cnid) return node;
    }
    return nullptr;
}

std::uint8_t* find_entry_record(std::uint32_t parent, std::string_view name) {
    // An empty name under a folder's CNID is the key of its thread record, which is not an entry.
    if (name.empty() || name.size() > MAX_NAME) return nullptr;
    std::uint8_t* node = find_catalog_key(parent, name);
    if (!node) return nullptr;
    const auto r = cursor_record();
    if (!r || (r->type != RECORD_FOLDER && r->type != RECORD_FILE)) return nullptr;
    return node;
}

std::vector<FolderEntry> matching_entries(std::string_view pattern, bool first_only) {
    std::vector<FolderEntry> out;
    const std::uint32_t folder = current_folder().cnid;
    pattern = without_trailing_spaces(pattern);
    for (std::uint8_t* node = find_catalog_record(pattern, KIND_ANY, folder); node;
         node = next_folder_entry(folder)) {
        const auto r = cursor_record();
        if (!r) break;
        const NameMatch m = match_name(pattern, r->key.name);
        if (m.order < 0) break;  // past the names the pattern's prefix allows
        if (!m.matches) continue;
        // Matches are copied out, so a caller can delete entries while working through the list
        // without disturbing this walk.
        out.push_back(entry_of(*r, node));
        if (first_only) break;
    }
    return out;
}

}  // namespace cat

// ---------------------------------------------------------------------------
// The current folder
// ---------------------------------------------------------------------------

CurrentFolder& current_folder() { return engine().current_folder; }

bool enter_folder(std::uint32_t parent, std::string_view pattern) {
    CurrentFolder& f = current_folder();
    f.display_name.assign(DISPLAY_NAME_SIZE, ' ');
    if (!find_catalog_record(pattern, KIND_FOLDER, parent)) return false;
    return take_folder(parent);
}

bool enter_folder_cnid(std::uint32_t cnid) {
    if (!cat::find_folder_record(cnid)) return false;
    const auto r = cat::cursor_record();
    // The cursor still stands on the folder record, and its key supplies the parent CNID for
    // take_folder.
    return r && take_folder(r->key.parent);
}

bool adjust_folder_valence(std::uint32_t cnid, int delta) {
    std::uint8_t* node = cat::find_folder_record(cnid);
    if (!node) return false;
    const auto r = cat::cursor_record();
    if (!r) return false;
    std::uint8_t* v = node + r->where.data_offset + folder_record::VALENCE;
    // A valence of 0 with delta -1 stays 0, and 0xFFFF is the upper limit.
    const auto valence = static_cast<std::uint16_t>(std::clamp(int{be16(v)} + delta, 0, 0xFFFF));
    put_be16(v, valence);
    if (!write_node(catalog_cursor().node_number, node)) return false;
    // This runs only after the node was written, so a failed write leaves the entry count as it
    // was. Shrinking is off, which keeps the entries already in the listing.
    if (cnid == current_folder().cnid) size_listing(current_folder(), valence, false);
    return true;
}

bool adjust_valence(int delta) { return adjust_folder_valence(current_folder().cnid, delta); }

bool cd_parent() {
    const CurrentFolder& f = current_folder();
    if (f.parent_cnid == CNID_ROOT_PARENT || f.cnid == CNID_ROOT_FOLDER) return false;
    // f refers to the live current folder, which this call overwrites; the parent CNID is passed
    // by value and so stays valid throughout.
    if (!enter_folder_cnid(f.parent_cnid)) return false;
    changed_folder("*cd..");
    return true;
}

bool cd_root() {
    if (!enter_folder_cnid(CNID_ROOT_FOLDER)) return false;
    changed_folder("*cd\\");
    return true;
}

bool cd_child(std::string_view name) {
    if (!find_catalog_record(name, KIND_FOLDER, current_folder().cnid)) return false;
    const auto r = cat::cursor_record();
    // The pattern search only yields a CNID. Entering goes through the thread, so a child whose
    // thread is missing is refused even though its folder record was found.
    if (!r || !enter_folder_cnid(cat::entry_of(*r, catalog_cursor().node).cnid)) return false;
    // The log shows the pattern as given, not the stored name it matched.
    changed_folder("*cd " + cat::log_name(without_trailing_spaces(name)));
    return true;
}

bool cd_child_exact(std::string_view name) {
    if (!cat::find_entry_record(current_folder().cnid, name)) return false;
    const auto r = cat::cursor_record();
    // A file of that name also passes find_entry_record, so the type is tested before its CNID is
    // used.
    if (!r || r->type != RECORD_FOLDER || !enter_folder_cnid(cat::entry_of(*r, catalog_cursor().node).cnid))
        return false;
    // Trailing blanks stay in the log line here, because they are part of a literal name.
    changed_folder("*cd " + cat::log_name(name));
    return true;
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

std::vector<FolderEntry> list_folder(std::uint32_t cnid) {
    std::vector<FolderEntry> out;
    for (std::uint8_t* node = first_folder_entry(cnid); node; node = next_folder_entry(cnid)) {
        const auto r = cat::cursor_record();
        // An undecodable record cuts the list short. plan_tree compares the list's length with the
        // folder's valence before anything is deleted.
        if (!r) break;
        out.push_back(cat::entry_of(*r, node));
    }
    return out;
}

int find_entry(std::string_view name) {
    if (!cat::find_entry_record(current_folder().cnid, name)) return 0;
    const auto r = cat::cursor_record();
    return r ? r->type : 0;
}

bool name_taken(std::uint32_t parent, std::string_view name, std::uint32_t self_cnid) {
    if (!cat::find_entry_record(parent, name)) return false;
    const auto r = cat::cursor_record();
    // Renaming folder 20 from "docs" to "Docs" finds its own record, and with self_cnid 20 the
    // name is not taken. With self_cnid 0 every hit counts as taken, and so does a record that
    // cannot be decoded.
    return !r || self_cnid == 0 || cat::entry_of(*r, catalog_cursor().node).cnid != self_cnid;
}

bool name_free(std::uint32_t parent, std::string_view name, std::uint32_t self_cnid) {
    if (!name_taken(parent, name, self_cnid)) return true;
    // The refusal is shown and its key wait done here, so a caller only has to stop on false.
    catalog_front_end().refuse(NAME_TAKEN_TEXT);
    return false;
}

void log_entry_action(const CatalogKeyView& key, bool is_folder) {
    // The delete code calls this before it removes the entry, so a line can stand in the log for a
    // deletion that then failed.
    cat::log_command((is_folder ? "*rd " : "*del ") + cat::log_name(key.name));
}

}  // namespace hfs
