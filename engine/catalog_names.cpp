// MD, REN and LABEL: new folders and new names, each checked against the
// entries of its folder so that no two keys are equal.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/catalog_internal.h"
#include "engine/check.h"
#include "engine/macdate.h"
#include "engine/names.h"
#include "ui/front_end.h"

namespace hfs {

namespace {

bool has_star(std::string_view s) { return s.find('*') != std::string_view::npos; }

// One part of a DOS rename: the template's '?' takes the old part's
// character at its position, '*' the old part from there to its end; other
// characters stand for themselves and take a position each.
std::string renamed_part(std::string_view old_part, std::string_view templ) {
    std::string out;
    std::size_t at = 0;
    for (char ch : templ) {
        if (ch == '*') {
            if (at < old_part.size()) out.append(old_part.substr(at));
            at = old_part.size();
        } else if (ch == '?') {
            if (at < old_part.size()) out.push_back(old_part[at]);
            ++at;
        } else {
            out.push_back(ch);
            ++at;
        }
    }
    return out;
}

// The final form of a new entry name: cut to 31, the default when empty.
std::string final_name(std::string_view name) {
    const std::string_view n = cat::cut(name, cat::MAX_NAME);
    return n.empty() ? std::string(DEFAULT_RENAME_NAME) : std::string(n);
}

// Renames entry `e` of the current folder (its thread too). True when the
// name was free and the entry renamed.
bool rename_one(const FolderEntry& e, const std::string& new_name, std::string_view log_pattern) {
    if (!volume_writable()) return false;  // reported by the check
    const std::uint32_t here = current_folder().cnid;
    if (!name_free(here, new_name, e.cnid)) return false;
    std::uint8_t* node = cat::find_entry_record(here, e.name);
    if (!node) return false;
    const EngineStatus st = replace_key(node, new_name);
    if (st == EngineStatus::EXISTS) catalog_front_end().refuse(NAME_TAKEN_TEXT);
    if (st == EngineStatus::NO_SPACE) catalog_front_end().refuse(CATALOG_FULL_TEXT);
    if (st != EngineStatus::OK) return false;
    // Folders always have a thread; files written by a Mac may.
    if (find_thread(e.cnid)) {
        const auto t = cat::cursor_record();
        const std::uint8_t want = e.type == RECORD_FOLDER ? RECORD_FOLDER_THREAD : RECORD_FILE_THREAD;
        if (t && t->type == want) rename_thread(catalog_cursor().node, new_name);
    }
    cat::log_command("*ren " + cat::log_name(log_pattern) + "\t" + cat::log_name(new_name));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// MD
// ---------------------------------------------------------------------------

bool make_folder(std::string_view name) {
    std::string n;
    if (name.empty()) {
        n = catalog_front_end().default_folder_name();
    } else {
        n = mac_letter_case(name);
    }
    n = cat::cut(n, cat::MAX_NAME);
    if (find_entry(n) != 0) {
        catalog_front_end().refuse("Directory already exists.");
        return false;
    }
    const EngineStatus st = create_folder(n);
    if (st == EngineStatus::NO_SPACE) catalog_front_end().refuse(CATALOG_FULL_TEXT);
    if (st != EngineStatus::OK) return false;
    cat::log_command("*md " + cat::log_name(n));
    return true;
}

EngineStatus create_folder(std::string_view name) {
    name = cat::cut(name, cat::MAX_NAME);
    const std::uint32_t here = current_folder().cnid;
    if (cat::find_entry_record(here, name)) return EngineStatus::EXISTS;
    std::uint32_t cnid = 0;
    if (const EngineStatus number = new_file_number(cnid); number != EngineStatus::OK) return number;

    std::uint8_t key[catalog_key::MAX_SIZE] = {};
    write_catalog_key(key, here, name);
    std::uint8_t rec[folder_record::SIZE] = {};
    rec[folder_record::TYPE] = RECORD_FOLDER;
    put_be32(rec + folder_record::CNID, cnid);
    const std::uint32_t now = mac_date_now();
    put_be32(rec + folder_record::CREATE_DATE, now);
    put_be32(rec + folder_record::MODIFY_DATE, now);
    put_be16(rec + folder_record::WINDOW_RECT + 0, 80);
    put_be16(rec + folder_record::WINDOW_RECT + 2, 48);
    put_be16(rec + folder_record::WINDOW_RECT + 4, 272);
    put_be16(rec + folder_record::WINDOW_RECT + 6, 480);
    put_be16(rec + folder_record::VIEW, 0x0100);
    EngineStatus st = insert_catalog_record(key, rec, folder_record::SIZE);
    if (st != EngineStatus::OK) return st;
    cat::add_leaf_records(+1);

    std::uint8_t thread_key[catalog_key::MAX_SIZE] = {};
    write_catalog_key(thread_key, cnid, {});
    std::uint8_t thread[thread_record::SIZE] = {};
    thread[thread_record::TYPE] = RECORD_FOLDER_THREAD;
    put_be32(thread + thread_record::PARENT, here);
    thread[thread_record::NAME] = static_cast<std::uint8_t>(name.size());
    std::memcpy(thread + thread_record::NAME + 1, name.data(), name.size());
    st = insert_thread_record(thread_key, thread);
    if (st != EngineStatus::OK) {
        // A folder without its thread is not left behind.
        if (cat::find_entry_record(here, name)) cat::remove_cursor_record();
        return st;
    }
    cat::add_leaf_records(+1);

    file_number_taken(cnid);
    cat::add_mdb32(mdb::FOLDER_COUNT, +1);
    if (here == CNID_ROOT_FOLDER) cat::add_mdb16(mdb::ROOT_FOLDER_COUNT, +1);
    adjust_valence(+1);
    return EngineStatus::OK;
}

// ---------------------------------------------------------------------------
// REN
// ---------------------------------------------------------------------------

std::string renamed_name(std::string_view name, std::string_view new_template) {
    // Name and template each split at their last dot: what is before it and
    // the extension are renamed apart, as DOS does.
    const std::size_t name_dot = name.rfind('.');
    const std::size_t templ_dot = new_template.rfind('.');
    const std::string_view old_base = name.substr(0, name_dot);
    const std::string_view old_ext = name_dot == std::string_view::npos ? std::string_view{} : name.substr(name_dot + 1);
    std::string out = renamed_part(old_base, new_template.substr(0, templ_dot));
    if (templ_dot == std::string_view::npos) return out;
    const std::string ext = renamed_part(old_ext, new_template.substr(templ_dot + 1));
    // "*.*" on a name without a dot keeps the name: no dot of nothing.
    if (!ext.empty() || new_template.substr(templ_dot + 1).find_first_not_of("*?") != std::string_view::npos)
        out += '.' + ext;
    return out;
}

int rename_entries(std::string_view old_pattern, std::string_view new_name) {
    const std::string_view old = without_trailing_spaces(old_pattern);
    const std::string_view templ = cat::cut(new_name, cat::MAX_NAME);
    const bool old_wild = has_star(old);
    // A '?' of the new name copies a character only in a wildcard rename: a
    // literal new name may hold one.
    const bool new_wild = has_star(templ) || (old_wild && templ.find('?') != std::string_view::npos);
    if (old_wild != new_wild && !catalog_front_end().confirm_one_sided_wildcard()) return 0;

    // Every entry that matches now, renamed once even when its new name
    // matches the pattern again.
    const std::vector<FolderEntry> targets = cat::matching_entries(old, false);
    int renamed = 0;
    for (const FolderEntry& e : targets) {
        const std::string n = final_name(new_wild ? renamed_name(e.name, templ) : std::string(templ));
        if (n == e.name) continue;
        renamed += rename_one(e, n, old);
        if (!new_wild) break;
    }
    return renamed;
}

int rename_entry_exact(std::string_view old_name, std::string_view new_name) {
    if (!cat::find_entry_record(current_folder().cnid, old_name)) return 0;
    const auto r = cat::cursor_record();
    if (!r) return 0;
    const FolderEntry e = cat::entry_of(*r, catalog_cursor().node);
    const std::string n = final_name(new_name);
    if (n == e.name) return 0;
    return rename_one(e, n, old_name) ? 1 : 0;
}

EngineStatus rename_thread(std::uint8_t* node, std::string_view name) {
    TreeCursor& c = catalog_cursor();
    if (!node) return EngineStatus::NOT_FOUND;
    if (node != c.node) std::memcpy(c.node, node, NODE_SIZE);
    const auto r = cat::cursor_record();
    if (!r || (r->type != RECORD_FOLDER_THREAD && r->type != RECORD_FILE_THREAD)) return EngineStatus::NOT_FOUND;
    name = cat::cut(name, cat::MAX_NAME);
    if (r->where.data_length() < thread_record::SIZE) {
        // A short thread has no room for a longer name: it becomes a whole one.
        const std::uint32_t cnid = r->key.parent;
        std::uint8_t key[catalog_key::MAX_SIZE] = {};
        write_catalog_key(key, cnid, {});
        std::uint8_t thread[thread_record::SIZE] = {};
        thread[thread_record::TYPE] = r->type;
        std::memcpy(thread + thread_record::PARENT, c.node + r->where.data_offset + thread_record::PARENT, 4);
        thread[thread_record::NAME] = static_cast<std::uint8_t>(name.size());
        std::memcpy(thread + thread_record::NAME + 1, name.data(), name.size());
        EngineStatus st = cat::remove_cursor_record();
        if (st != EngineStatus::OK) return st;
        st = insert_thread_record(key, thread);
        if (st == EngineStatus::OK) cat::add_leaf_records(+1);
        return st;
    }
    std::uint8_t* field = c.node + r->where.data_offset + thread_record::NAME;
    std::memset(field, 0, thread_record::NAME_FIELD_SIZE);
    field[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(field + 1, name.data(), name.size());
    return write_node(c.node_number, c.node) ? EngineStatus::OK : EngineStatus::DAMAGED;
}

// ---------------------------------------------------------------------------
// LABEL
// ---------------------------------------------------------------------------

bool set_volume_name(std::string_view name) {
    const std::string n(cat::cut(name, mdb::MAX_VOLUME_NAME_LENGTH));
    if (n.empty()) {
        catalog_front_end().refuse(EMPTY_VOLUME_NAME_TEXT);
        return false;
    }
    cat::log_command("*label " + cat::log_name(n));
    if (!front_end().full_screen()) {
        const std::uint32_t keep = current_folder().cnid;
        log_in_volume();
        if (keep != current_folder().cnid) enter_folder_cnid(keep);
    }
    if (!volume_writable()) return false;  // reported by the check
    // The root is the only entry of its parent; the check stays for a
    // catalog that holds more.
    if (!name_free(CNID_ROOT_PARENT, n, CNID_ROOT_FOLDER)) return false;

    std::uint8_t* field = mdb_buffer() + mdb::VOLUME_NAME;
    std::memset(field, 0, mdb::VOLUME_NAME_FIELD_SIZE);
    field[0] = static_cast<std::uint8_t>(n.size());
    std::memcpy(field + 1, n.data(), n.size());

    if (std::uint8_t* node = cat::find_folder_record(CNID_ROOT_FOLDER)) {
        const auto r = cat::cursor_record();
        if (r && r->key.name != n && replace_key(node, n) != EngineStatus::OK) return false;
    }
    if (find_thread(CNID_ROOT_FOLDER)) {
        const auto t = cat::cursor_record();
        if (t && t->type == RECORD_FOLDER_THREAD) rename_thread(catalog_cursor().node, n);
    }
    if (current_folder().cnid == CNID_ROOT_FOLDER) current_folder().name = n;
    // The new name shows once it is on the medium.
    const bool flushed = flush_volume();
    catalog_front_end().volume_renamed();
    return flushed;
}

}  // namespace hfs
