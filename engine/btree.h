// Searching and changing the two B*-trees in their working copies.
//
// Shared position: each TreeCursor's `node` buffer holds the node the last
// operation read, `node_number` its number and `record_index` the record
// found. A search returns the node buffer (nullptr for none) with
// `record_index` on the record; read what you need from it before anything
// else reads a node of that tree. A caller that reads other nodes while it
// walks saves node_number and record_index and restores them with read_node.
//
// Key order (names.h): catalog keys by parent CNID, then compare_literal of
// the names (trailing blanks count, '*' is a character); extents keys by file
// CNID, fork type, first block. Internal look-ups (insertion points, exact
// keys, threads) are literal; find_catalog_record takes a user pattern
// (match_name: trailing spaces ignored, '*' a wildcard).
//
// Leaves are found through the tree's leaf table (TreeState), so a search
// costs O(log leaves) plus the leaves it reads. When a leaf came or went or
// a leaf's first key changed, the index nodes of the file are rebuilt from
// the leaf chain before the tree is flushed (or by descend_index/
// rebuild_index on demand), 11 catalog records (42 bytes) or 35 extents
// records (12 bytes) per index node; an index whose leaves kept their first
// keys stays as it is.
//
// The node map: the header's map record (nodes 0-2047) and the map nodes
// (type 2) chained from the header's forward link, each covering as many
// nodes as its map record has bits. Growing a tree past them adds map nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/hfs.h"
#include "engine/volume.h"

namespace hfs {

// ---------------------------------------------------------------------------
// Nodes and records
// ---------------------------------------------------------------------------

// Copies node n of the cursor's working copy into its node buffer, sets
// node_number = n and record_index = 0. nullptr (damage reported) when n is
// not a node of the tree.
std::uint8_t* read_node(std::uint32_t n, TreeCursor& cursor);
inline std::uint8_t* read_node(std::uint32_t n) { return read_node(n, catalog_cursor()); }

// Stores a node (and the cursor's header as node 0) in the working copy.
// false when n is not a node of the tree. A catalog leaf whose first key
// changed behind the engine's back is noticed (its leaf table is rebuilt).
bool write_node(TreeCursor& cursor, std::uint32_t n, const std::uint8_t* node);
inline bool write_node(std::uint32_t n, const std::uint8_t* node) {
    return write_node(catalog_cursor(), n, node);
}

// Record `index` of a node (in the 512-byte buffer), checked: nullptr unless
// it is a sound record of that node. For a catalog leaf the data after the
// key is at least its type's full size.
std::uint8_t* record_at(std::uint8_t* node, unsigned index);
// Record record_index of the catalog cursor.
inline std::uint8_t* record_at(std::uint8_t* node) {
    return record_at(node, catalog_cursor().record_index);
}
// The data after a leaf key returned by record_at, and its first byte.
std::uint8_t* record_data(std::uint8_t* key);
std::uint8_t record_type(const std::uint8_t* key);

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

// The wanted-type argument of find_catalog_record.
enum RecordKind : int {
    KIND_FOLDER = 1,
    KIND_FILE = 2,
    KIND_FOLDER_THREAD = 3,  // the folder thread of `parent`; the name is not looked at
    KIND_ANY = -1,           // folder or file
};
// The first record of folder `parent` whose name matches the pattern and
// whose type is wanted (thread records of files are never returned).
std::uint8_t* find_catalog_record(std::string_view pattern, int kind, std::uint32_t parent);
// The record whose key is exactly (parent, name), compared literally.
std::uint8_t* find_catalog_key(std::uint32_t parent, std::string_view name);
// The thread record (folder or file thread) of a CNID.
std::uint8_t* find_thread(std::uint32_t cnid);

// From an index node of the catalog, the leaf whose records can hold
// (parent, pattern): the last index key not greater than the smallest key
// that can match the pattern (its characters before a '*', without trailing
// spaces). Rebuilds a stale index first. A leaf is returned as it is.
std::uint8_t* descend_index(std::uint8_t* node, std::string_view pattern, std::uint32_t parent);

// The leaf into which the key (parent, name) goes, with record_index the
// slot it takes, or RECORD_INDEX_END when it goes after the last record.
// Literal order: "A" before "A ".
std::uint8_t* find_insert_position(std::string_view name, std::uint32_t parent);

// Folder enumeration: the first entry (folder or file record) of a folder,
// then the following ones; nullptr at the end of the folder. The catalog
// cursor is the position (node buffer returned, record_index on the entry).
std::uint8_t* first_folder_entry(std::uint32_t folder);
std::uint8_t* next_folder_entry(std::uint32_t folder);

// The 12-byte ExtentRecord of the extents record whose key is exactly
// (fork type, CNID, first block), inside the extents node buffer; nullptr
// when there is none (or the extents copy cannot be made).
std::uint8_t* find_extent_record(std::uint32_t cnid, std::uint16_t first_block,
                                 std::uint8_t fork_type);

// ---------------------------------------------------------------------------
// Updates
// ---------------------------------------------------------------------------

// Inserts a catalog leaf record at its place in key order. When it does not
// fit its leaf (free + key length + length + 2 x count + 8 > 512), a record
// that goes after the leaf's last one starts a new leaf after it (the full
// leaf keeps its records, so insertions in ascending order fill the leaves);
// any other splits the leaf. The key is a leaf key (length byte 6 + name
// length, name of at most 31). EXISTS when that exact key is present;
// NO_SPACE, nothing changed, when the catalog needs a node and the volume
// has no room to grow it. Callers keep the header's leaf record count.
EngineStatus insert_catalog_record(const std::uint8_t* key, const std::uint8_t* data,
                                   std::uint16_t length);
// A 46-byte thread record keyed (CNID, empty name).
EngineStatus insert_thread_record(const std::uint8_t* key, const std::uint8_t* data);

// Splits the leaf in the catalog node buffer: it keeps ceil(n / 2) records,
// a new leaf after it in the chain takes the rest.
EngineStatus split_leaf();
EngineStatus split_leaf(TreeCursor& cursor);

// Makes sure a record of (parent, name) with `length` bytes of data can be
// inserted without the catalog having to grow then: it fits its leaf, or
// the nodes of a new leaf are free (the catalog grows for them now).
// NO_SPACE when the volume has no room for them.
EngineStatus reserve_catalog_room(std::uint32_t parent, std::string_view name, std::uint16_t length);

// A free node of the tree, marked in use (the catalog grows when none is
// free); 0 when the catalog cannot grow, or (reported) when the map has no
// free node although the count says there is one.
std::uint32_t allocate_node(TreeCursor& cursor);

// Grows the catalog file by twice its size but by no more than an eighth of
// the free blocks, in as many extents as the free runs give (the MDB's
// three, then extents records); when those cannot be had, by half as much
// again and again, down to the blocks that `min_nodes` nodes take.
// NO_SPACE, with nothing changed, when even those cannot be had; DAMAGED
// when the header disagrees with the file.
EngineStatus try_grow_catalog(std::uint32_t min_nodes = 1);

// Counts the cursor's node_number as free again and clears its map bit.
void release_node(TreeCursor& cursor, std::uint8_t* header);
// Node map bit of node n (header map record or map nodes; false beyond them).
bool tree_node_in_use(TreeCursor& cursor, std::uint32_t n);

// Rebuilds the index above `level` (1 from outside: the whole index) from
// the leaf chain, and the header's root, depth, first and last leaf.
EngineStatus rebuild_index(TreeCursor& cursor, unsigned level);
// Releases every index node of the tree (depth becomes 1).
void free_index_nodes(TreeCursor& cursor);
// Brings the index nodes of a tree up to date when its leaf table changed.
EngineStatus ensure_index(TreeCursor& cursor);

// Removes record record_index of the leaf in the catalog node buffer; a leaf
// left empty is unlinked, zeroed and released. Callers keep the header's
// leaf record count.
EngineStatus delete_catalog_record(std::uint8_t* node);

// Renames the folder or file record at record_index (same parent, new name;
// its data unchanged), moving it to its new place.
EngineStatus replace_key(std::uint8_t* node, std::string_view new_name);

// Records one more extent of a fork: appended to the record of that fork
// that ends where `first_block` begins, else a new record (CNID, fork,
// first_block) in key order, splitting a full leaf. NO_SPACE when the
// extents file has no free node.
EngineStatus add_extent_record(ExtentDescriptor extent, std::uint32_t cnid,
                               std::uint16_t first_block, std::uint8_t fork_type);

// Removes every extents record of a fork (for a file being deleted);
// `freed` receives the extents they held, for the caller to release.
EngineStatus remove_extent_records(std::uint32_t cnid, std::uint8_t fork_type,
                                   std::vector<ExtentDescriptor>* freed = nullptr);

// Index nodes needed by rebuild_index for `leaves` leaves with `per_node`
// index records per node.
std::uint32_t index_nodes_needed(std::uint32_t leaves, std::uint32_t per_node);

// ---------------------------------------------------------------------------
// Engine-internal (volume.cpp): set up a tree's bookkeeping once its working
// copy is loaded, and forget it.
// ---------------------------------------------------------------------------
EngineStatus attach_tree(TreeCursor& cursor);
void detach_tree(TreeCursor& cursor);

}  // namespace hfs
