// DEL: files with all their extents and threads, folders with everything
// inside them, checked before anything is deleted.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/catalog_internal.h"
#include "engine/check.h"
#include "engine/names.h"

namespace hfs {

namespace {

// A folder tree as found before it is deleted: every entry, in catalog
// order, folders with their own entries.
struct TreeItem {
    std::uint32_t parent = 0;
    FolderEntry entry;
    std::vector<TreeItem> children;
};

// Reads the tree below `folder`. False when a folder's valence disagrees
// with its entries, a folder appears twice (a loop), or the catalog is
// damaged: then nothing may be deleted.
bool plan_tree(TreeItem& folder, std::unordered_set<std::uint32_t>& seen) {
    const std::vector<FolderEntry> entries = list_folder(folder.entry.cnid);
    if (engine().damaged || entries.size() != folder.entry.valence) return false;
    folder.children.reserve(entries.size());
    for (const FolderEntry& e : entries) folder.children.push_back({folder.entry.cnid, e, {}});
    for (TreeItem& child : folder.children) {
        if (child.entry.type != RECORD_FOLDER) continue;
        if (child.entry.cnid <= CNID_ROOT_FOLDER || !seen.insert(child.entry.cnid).second) return false;
        if (!plan_tree(child, seen)) return false;
    }
    return true;
}

bool plan_folder(TreeItem& top) {
    std::unordered_set<std::uint32_t> seen{top.entry.cnid};
    return plan_tree(top, seen);
}

// The catalog cursor on entry `e` of `parent` again (the same CNID).
std::uint8_t* refind(std::uint32_t parent, const FolderEntry& e) {
    std::uint8_t* node = cat::find_entry_record(parent, e.name);
    if (!node) return nullptr;
    const auto r = cat::cursor_record();
    if (!r || r->type != e.type || cat::entry_of(*r, node).cnid != e.cnid) return nullptr;
    return node;
}

EngineStatus delete_planned(const TreeItem& folder) {
    for (const TreeItem& child : folder.children) {
        const bool is_folder = child.entry.type == RECORD_FOLDER;
        log_entry_action({folder.entry.cnid, child.entry.name}, is_folder);
        EngineStatus st;
        if (is_folder) {
            st = delete_planned(child);
        } else {
            std::uint8_t* node = refind(folder.entry.cnid, child.entry);
            st = node ? delete_file(node) : EngineStatus::NOT_FOUND;
        }
        if (st != EngineStatus::OK) return st;
    }
    const EngineStatus t = delete_thread(folder.entry.cnid);
    if (t != EngineStatus::OK && t != EngineStatus::NOT_FOUND) return t;
    if (!refind(folder.parent, folder.entry)) return EngineStatus::NOT_FOUND;
    const EngineStatus st = cat::remove_cursor_record();
    if (st != EngineStatus::OK) return st;
    adjust_folder_valence(folder.parent, -1);
    cat::add_mdb32(mdb::FOLDER_COUNT, -1);
    if (folder.parent == CNID_ROOT_FOLDER) cat::add_mdb16(mdb::ROOT_FOLDER_COUNT, -1);
    return EngineStatus::OK;
}

std::uint32_t extent_blocks(const ExtentRecord& r) {
    std::uint32_t n = 0;
    for (const ExtentDescriptor& d : r) n += d.count;
    return n;
}

bool inside_volume(const ExtentDescriptor& d) {
    return std::uint32_t{d.start} + d.count <= engine().geometry.block_count;
}

// The extents of a fork: the three of the catalog record and, when the fork
// may have more, those of its extents records, which are removed.
EngineStatus take_fork_extents(const std::uint8_t* rec, std::size_t extents_at, std::size_t physical_at,
                               std::uint32_t cnid, std::uint8_t fork, std::vector<ExtentDescriptor>& out) {
    const ExtentRecord first = read_extent_record(rec + extents_at);
    for (const ExtentDescriptor& d : first)
        if (!d.empty()) out.push_back(d);
    const std::uint64_t physical = be32(rec + physical_at);
    const auto bs = static_cast<std::uint64_t>(engine().geometry.block_size);
    const bool more = !first[2].empty() || std::uint64_t{extent_blocks(first)} * bs < physical ||
                      extents_cursor().work_file.open;
    if (!more) return EngineStatus::OK;
    return remove_extent_records(cnid, fork, &out);
}

// DEL of one entry of the current folder. False ends the command.
bool delete_one(const FolderEntry& target, int& deleted) {
    const std::uint32_t here = current_folder().cnid;
    std::uint8_t* node = refind(here, target);
    if (!node) return true;
    if (target.type == RECORD_FILE) {
        log_entry_action({here, target.name}, false);
        if (delete_file(node) != EngineStatus::OK) return false;
        ++deleted;
        return true;
    }
    TreeItem top{here, cat::entry_of(*cat::cursor_record(), node), {}};
    if (!plan_folder(top)) {
        if (!engine().damaged) catalog_front_end().refuse(BAD_VALENCE_TEXT);
        return false;
    }
    if (top.entry.valence != 0 && !catalog_front_end().confirm_folder_delete()) return false;
    log_entry_action({here, target.name}, true);
    if (delete_planned(top) != EngineStatus::OK) return false;
    ++deleted;
    return true;
}

int delete_targets(const std::vector<FolderEntry>& targets) {
    // Freeing blocks the bitmap and the extents disagree on could free
    // another file's (or a tree's) blocks.
    if (!targets.empty() && !volume_writable()) return 0;  // reported by the check
    int deleted = 0;
    for (const FolderEntry& t : targets)
        if (!delete_one(t, deleted)) break;
    return deleted;
}

}  // namespace

int delete_entries(std::string_view pattern) {
    const bool wildcard = pattern.find('*') != std::string_view::npos;
    return delete_targets(cat::matching_entries(pattern, !wildcard));
}

int delete_entry_exact(std::string_view name) {
    if (!cat::find_entry_record(current_folder().cnid, name)) return 0;
    const auto r = cat::cursor_record();
    if (!r) return 0;
    return delete_targets({cat::entry_of(*r, catalog_cursor().node)});
}

EngineStatus delete_file(std::uint8_t* node) {
    TreeCursor& c = catalog_cursor();
    if (!node) return EngineStatus::NOT_FOUND;
    if (node != c.node) std::memcpy(c.node, node, NODE_SIZE);
    const auto r = cat::cursor_record();
    if (!r || r->type != RECORD_FILE) return EngineStatus::NOT_FOUND;
    std::uint8_t rec[file_record::SIZE];
    std::memcpy(rec, c.node + r->where.data_offset, sizeof rec);
    const std::uint32_t parent = r->key.parent;
    const std::string name(r->key.name);
    const std::uint32_t cnid = be32(rec + file_record::CNID);

    // Everything is checked before the first change.
    EngineStatus st = load_bitmap();
    if (st != EngineStatus::OK) return st;
    for (std::size_t at : {file_record::DATA_EXTENTS, file_record::RSRC_EXTENTS})
        for (const ExtentDescriptor& d : read_extent_record(rec + at))
            if (!inside_volume(d)) return damage("extent outside the volume (file " + std::to_string(cnid) + ")");

    std::vector<ExtentDescriptor> extents;
    st = take_fork_extents(rec, file_record::DATA_EXTENTS, file_record::DATA_PHYSICAL_SIZE, cnid, FORK_DATA,
                           extents);
    if (st == EngineStatus::OK)
        st = take_fork_extents(rec, file_record::RSRC_EXTENTS, file_record::RSRC_PHYSICAL_SIZE, cnid,
                               FORK_RESOURCE, extents);
    if (st != EngineStatus::OK) return st;
    for (const ExtentDescriptor& d : extents)
        if (!inside_volume(d)) return damage("extent outside the volume (file " + std::to_string(cnid) + ")");

    // The free count follows the bits that this release clears, so the two
    // stay equal.
    int freed = 0;
    for (const ExtentDescriptor& d : extents) {
        for (std::uint32_t b = d.start; b < std::uint32_t{d.start} + d.count; ++b) freed += block_in_use(b);
        st = free_extent(d);
        if (st != EngineStatus::OK) return st;
    }
    cat::add_mdb16(mdb::FREE_BLOCKS, freed);

    if (!cat::find_entry_record(parent, name)) return EngineStatus::NOT_FOUND;
    st = cat::remove_cursor_record();
    if (st != EngineStatus::OK) return st;
    // A thread written by a Mac goes with its file.
    if (find_thread(cnid)) {
        const auto t = cat::cursor_record();
        if (t && t->type == RECORD_FILE_THREAD) {
            st = cat::remove_cursor_record();
            if (st != EngineStatus::OK) return st;
        }
    }
    adjust_folder_valence(parent, -1);
    cat::add_mdb32(mdb::FILE_COUNT, -1);
    if (parent == CNID_ROOT_FOLDER) cat::add_mdb16(mdb::ROOT_FILE_COUNT, -1);
    return EngineStatus::OK;
}

EngineStatus delete_folder_tree(std::uint8_t* node) {
    TreeCursor& c = catalog_cursor();
    if (!node) return EngineStatus::NOT_FOUND;
    if (node != c.node) std::memcpy(c.node, node, NODE_SIZE);
    const auto r = cat::cursor_record();
    if (!r || r->type != RECORD_FOLDER) return EngineStatus::NOT_FOUND;
    TreeItem top{r->key.parent, cat::entry_of(*r, c.node), {}};
    if (!plan_folder(top)) {
        if (engine().damaged) return EngineStatus::DAMAGED;
        catalog_front_end().refuse(BAD_VALENCE_TEXT);
        return EngineStatus::DAMAGED;
    }
    return delete_planned(top);
}

EngineStatus delete_thread(std::uint32_t cnid) {
    if (!find_thread(cnid)) return EngineStatus::NOT_FOUND;
    return cat::remove_cursor_record();
}

}  // namespace hfs
