// Read-side operations on the trees: catalog searches, folder enumeration,
// insertion points and extents look-ups.
#include <algorithm>
#include <cstring>

#include "engine/btree.h"
#include "engine/btree_internal.h"
#include "engine/names.h"

namespace hfs {

using namespace bt;

namespace bt {

// Scans the leaf chosen by leaf_position for the first record whose key is not below `k`. With
// keys 10, 20 and 30 in the leaf, 20 gives index 1 and exact, 25 gives index 2 and 40 gives index
// 3, both not exact. An absent key still returns OK, so callers must test `exact`; NOT_FOUND means
// the tree has no leaves. The cursor's record_index is not set here: position_at does that.
EngineStatus locate(TreeCursor& c, const LeafEntry& k, Place& out) {
    const EngineStatus st = ensure_leaves(c);
    if (st != EngineStatus::OK) return st;
    if (c.state.leaves.empty()) return EngineStatus::NOT_FOUND;
    out = Place{};
    out.pos = leaf_position(c, k);
    out.node = c.state.leaves[out.pos].node;
    const std::uint8_t* p = stored(c, out.node);
    const unsigned n = record_count(view(p));
    // Stays at the record count when every key is smaller, which callers read as "after the last
    // record".
    out.index = n;
    for (unsigned i = 0; i < n; ++i) {
        const auto e = record_entry(c, p, i);
        if (!e) return damage(node_text(c, out.node));
        const int d = compare(c, *e, k);
        if (d >= 0) {
            out.index = i;
            out.exact = d == 0;
            break;
        }
    }
    return EngineStatus::OK;
}

}  // namespace bt

namespace {

// The smallest key a pattern can match: its characters before a '*', the
// whole pattern (without trailing spaces) when it has none.
LeafEntry pattern_bound(std::uint32_t parent, std::string_view pattern) {
    // "ab*" gives the bound "ab"; "*" gives an empty name, the key find_thread looks up, so a scan
    // from there meets all of the parent's named records.
    pattern = without_trailing_spaces(pattern);
    const std::size_t star = pattern.find('*');
    if (star != std::string_view::npos) pattern = pattern.substr(0, star);
    return catalog_entry(parent, pattern);
}

// The leaf after the one in the cursor, 0 after the last leaf of the table
// (whose link may lead back into the chain or out of it on a damaged volume).
std::uint32_t next_leaf(const TreeCursor& c, NodeView v) {
    // The table decides where the chain ends, so the last leaf's own link is not followed.
    if (c.state.leaves.empty() || c.node_number == c.state.leaves.back().node) return 0;
    return forward_link(v);
}

// Positions the catalog cursor on `place` (its node in the buffer).
std::uint8_t* position_at(TreeCursor& c, const Place& place) {
    std::uint8_t* node = read_node(place.node, c);
    if (!node) return nullptr;
    c.record_index = static_cast<std::uint16_t>(place.index);
    return node;
}

}  // namespace

// Starts at the leaf where the pattern's smallest key belongs and walks forward through the chain
// until a record matches. Returns the node holding the match, with record_index on it. A failed
// search may still have moved the cursor.
std::uint8_t* find_catalog_record(std::string_view pattern, int kind, std::uint32_t parent) {
    TreeCursor& c = catalog_cursor();
    if (ensure_leaves(c) != EngineStatus::OK || c.state.leaves.empty()) return nullptr;
    const std::string_view trimmed = without_trailing_spaces(pattern);
    const bool wildcard = trimmed.find('*') != std::string_view::npos;
    const std::size_t pos = leaf_position(c, pattern_bound(parent, trimmed));
    std::uint8_t* node = read_node(c.state.leaves[pos].node, c);
    // At most the leaves of the table, which ends the chain where it loops.
    std::size_t leaves_left = c.state.leaves.size();
    while (node && leaves_left--) {
        const NodeView v = view(node);
        const unsigned n = record_count(v);
        for (unsigned i = 0; i < n; ++i) {
            const auto r = catalog_leaf_record(v, i);
            if (!r) {
                damage(node_text(c, c.node_number));
                return nullptr;
            }
            if (r->key.parent == parent) {
                const std::string_view name = r->key.name;
                // Names ascend within a parent, so without a wildcard the search can stop once the
                // pattern sorts before the current name. With one, later names may still match.
                if (!wildcard && !name.empty() && compare_prefix(trimmed, name, 1) < 0) return nullptr;
                c.record_index = static_cast<std::uint16_t>(i);
                // A folder thread is accepted by its type alone; the pattern is not compared with
                // it.
                if (r->type == RECORD_FOLDER_THREAD) {
                    if (kind == KIND_FOLDER_THREAD) return node;
                    continue;
                }
                if (kind == KIND_FOLDER_THREAD || name.empty()) continue;
                if (!match_name(trimmed, name).matches) continue;
                // KIND_ANY covers folders and files but not thread records.
                if (kind == KIND_ANY ? (r->type == RECORD_FOLDER || r->type == RECORD_FILE)
                                     : r->type == kind)
                    return node;
            } else if (r->key.parent > parent) {
                // Keys are ordered by parent first, so no later record can belong to this one.
                return nullptr;
            }
        }
        const std::uint32_t next = next_leaf(c, v);
        if (next == 0) return nullptr;
        node = read_node(next, c);
    }
    return nullptr;
}

// Exact look-up: a '*' in the name is not expanded here, unlike in find_catalog_record.
std::uint8_t* find_catalog_key(std::uint32_t parent, std::string_view name) {
    TreeCursor& c = catalog_cursor();
    Place place;
    if (locate(c, catalog_entry(parent, name), place) != EngineStatus::OK || !place.exact)
        return nullptr;
    return position_at(c, place);
}

// A thread's key is the CNID as parent with an empty name; folder and file threads are both
// accepted.
std::uint8_t* find_thread(std::uint32_t cnid) {
    std::uint8_t* node = find_catalog_key(cnid, {});
    if (!node) return nullptr;
    const auto r = catalog_leaf_record(view(node), catalog_cursor().record_index);
    if (!r || (r->type != RECORD_FOLDER_THREAD && r->type != RECORD_FILE_THREAD)) return nullptr;
    return node;
}

// Follows the index from `node` down to the leaf where the pattern's smallest key belongs. A leaf
// passed in is returned as it is, and the record within the leaf is left for the caller to find.
std::uint8_t* descend_index(std::uint8_t* node, std::string_view pattern, std::uint32_t parent) {
    TreeCursor& c = catalog_cursor();
    if (!node) return nullptr;
    if (node_type(view(node)) == NODE_TYPE_LEAF) return node;
    // After ensure_index the descent restarts at the root named in the header, because the node
    // passed in may belong to the earlier index.
    if (c.state.index_stale || c.state.leaves_stale) {
        if (ensure_index(c) != EngineStatus::OK) return nullptr;
        node = read_node(header_field(c, btree_header::ROOT), c);
    }
    const LeafEntry bound = pattern_bound(parent, pattern);
    // The depth limit ends the descent when damaged child pointers form a loop.
    for (unsigned depth = 0; node && depth < MAX_DEPTH; ++depth) {
        const NodeView v = view(node);
        if (node_type(v) == NODE_TYPE_LEAF) return node;
        const unsigned n = record_count(v);
        if (node_type(v) != NODE_TYPE_INDEX || n == 0 || !node_offsets_valid(v)) break;
        // The child to take is under the last key not above the bound: with keys 10, 20 and 30, a
        // bound of 25 takes entry 1. A bound below all keys takes entry 0.
        unsigned best = 0;
        for (unsigned i = 0; i < n; ++i) {
            const auto e = record_entry(c, node, i);
            if (!e) {
                damage(node_text(c, c.node_number));
                return nullptr;
            }
            if (compare(c, *e, bound) > 0) break;
            best = i;
        }
        const auto child = index_child(v, best);
        if (!child) break;
        node = read_node(*child, c);
    }
    if (node) damage(node_text(c, c.node_number) + " in the index");
    return nullptr;
}

// Also succeeds when the name already exists, with the cursor then on that record, so this is no
// test for duplicates.
std::uint8_t* find_insert_position(std::string_view name, std::uint32_t parent) {
    TreeCursor& c = catalog_cursor();
    Place place;
    if (locate(c, catalog_entry(parent, name), place) != EngineStatus::OK) return nullptr;
    std::uint8_t* node = position_at(c, place);
    // RECORD_INDEX_END tells the caller that the new record goes after the last one of this leaf.
    if (node && place.index == record_count(view(node))) c.record_index = RECORD_INDEX_END;
    return node;
}

std::uint8_t* first_folder_entry(std::uint32_t folder) {
    return find_catalog_record("*", KIND_ANY, folder);
}

// Continues from the node and record_index the cursor holds, as first_folder_entry or the previous
// call left them. A catalog look-up in between moves the cursor, and the enumeration would go on
// from the wrong place.
std::uint8_t* next_folder_entry(std::uint32_t folder) {
    TreeCursor& c = catalog_cursor();
    if (!c.work_file.open) return nullptr;
    std::uint8_t* node = c.node;
    unsigned i = c.record_index + 1u;
    // One more than the table's size, so the node already in the buffer is scanned even if the
    // table is empty.
    std::size_t leaves_left = c.state.leaves.size() + 1;
    while (leaves_left--) {
        const NodeView v = view(node);
        const unsigned n = record_count(v);
        for (; i < n; ++i) {
            const auto r = catalog_leaf_record(v, i);
            if (!r) {
                damage(node_text(c, c.node_number));
                return nullptr;
            }
            // A folder's records are adjacent, so the first one with another parent ends the
            // enumeration.
            if (r->key.parent != folder) return nullptr;
            if (!r->key.name.empty() && (r->type == RECORD_FOLDER || r->type == RECORD_FILE)) {
                c.record_index = static_cast<std::uint16_t>(i);
                return node;
            }
        }
        const std::uint32_t next = next_leaf(c, v);
        if (next == 0) return nullptr;
        node = read_node(next, c);
        if (!node) return nullptr;
        i = 0;
    }
    return nullptr;
}

// Returns the record's extent data inside the node, not the node's start as the catalog look-ups
// do. `first_block` must be the block the record starts at: a record for blocks 10 to 19 is not
// found by asking for 12.
std::uint8_t* find_extent_record(std::uint32_t cnid, std::uint16_t first_block, std::uint8_t fork_type) {
    TreeCursor& c = extents_cursor();
    if (open_extents_copy(c) != EngineStatus::OK) return nullptr;
    // A free count above the node total cannot be right; at zero, allocate_node refuses to hand
    // out extents nodes on the strength of it.
    if (free_count(c) > total_nodes(c)) set_free_count(c, 0);
    Place place;
    if (locate(c, extents_entry({fork_type, cnid, first_block}), place) != EngineStatus::OK ||
        !place.exact)
        return nullptr;
    std::uint8_t* node = position_at(c, place);
    if (!node) return nullptr;
    const auto r = extents_leaf_record(view(node), place.index);
    if (!r) return nullptr;
    return node + r->where.data_offset;
}

}  // namespace hfs
