// Shared by the B*-tree files of the engine only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/btree.h"

namespace hfs::bt {

inline constexpr unsigned CATALOG_INDEX_PER_NODE = 11;
inline constexpr unsigned EXTENTS_INDEX_PER_NODE = 35;
// The map record of a map node we add: 492 bytes (3936 nodes), as hfsutils
// writes and requires; Mac OS takes the size from the node's offsets, and
// reading honours whatever size a map node has (up to the 494 that fit).
inline constexpr std::uint16_t MAP_NODE_RECORD_SIZE = 492;
inline constexpr std::uint16_t MAP_NODE_RECORD_MAX = 494;
inline constexpr unsigned MAX_DEPTH = 16;

inline NodeView view(const std::uint8_t* p) { return NodeView{p, NODE_SIZE}; }

std::uint32_t total_nodes(const TreeCursor& c);
std::uint32_t free_count(const TreeCursor& c);
void set_free_count(TreeCursor& c, std::uint32_t v);
std::uint32_t header_field(const TreeCursor& c, std::size_t off);
void set_header_field(TreeCursor& c, std::size_t off, std::uint32_t v);
void set_depth(TreeCursor& c, std::uint16_t depth);
// Nodes that exist: below the header's count and inside the working copy.
std::uint32_t node_limit(const TreeCursor& c);
// Node n of the working copy, to read.
const std::uint8_t* stored(const TreeCursor& c, std::uint32_t n);
// Node n, to change in place: marked for the write-back.
std::uint8_t* writable(TreeCursor& c, std::uint32_t n);
// Stores a node in the working copy (marked for the write-back unless it
// holds those bytes already), with the header as node 0.
void put_node(TreeCursor& c, std::uint32_t n, const std::uint8_t* p);
// Copies the in-memory header to node 0 (marked when it differs).
void sync_header(TreeCursor& c);
// Records of the leaves changed; `table_changed` when a leaf came or went
// (a changed first key is refresh_entry's to tell): the index is then stale.
void leaves_changed(TreeCursor& c, bool table_changed);

LeafEntry catalog_entry(std::uint32_t parent, std::string_view name);
LeafEntry extents_entry(const ExtentsKeyView& k);
std::optional<LeafEntry> key_entry(const TreeCursor& c, std::span<const std::uint8_t> key);
// The key of record i of a node (leaf or index), checked.
std::optional<LeafEntry> record_entry(const TreeCursor& c, const std::uint8_t* node, unsigned i);
int compare(const TreeCursor& c, const LeafEntry& a, const LeafEntry& b);

struct MapBit {
    std::uint8_t* byte;
    std::uint8_t mask;
    std::uint32_t node;  // the map node holding it; 0: the header's map record
};
std::optional<MapBit> map_bit(TreeCursor& c, std::uint32_t n);
bool bit_set(TreeCursor& c, std::uint32_t n);
bool set_bit(TreeCursor& c, std::uint32_t n, bool on);
std::uint32_t map_coverage(const TreeCursor& c);
EngineStatus scan_map_nodes(TreeCursor& c);
// Adds map nodes until the map covers the tree's node count.
EngineStatus extend_map(TreeCursor& c);

EngineStatus scan_leaves(TreeCursor& c);
EngineStatus ensure_leaves(TreeCursor& c);
// The leaf that can hold `bound`: the last whose first key is not greater
// (the first leaf when every one is greater). Needs a non-empty table.
std::size_t leaf_position(const TreeCursor& c, const LeafEntry& bound);
// Where node `node` is in the leaf table (by its stored first key).
std::optional<std::size_t> entry_of(TreeCursor& c, std::uint32_t node);
// Takes the stored first key of the leaf at `pos` into the table (the
// index is stale when it differs from the one there).
void refresh_entry(TreeCursor& c, std::size_t pos);

struct RecordBytes {
    const std::uint8_t* bytes;
    std::uint16_t size;  // even
};
std::vector<RecordBytes> records_of(const std::uint8_t* node);
// Writes a node of these records after the given 14-byte descriptor; false
// (out unchanged) when they do not fit.
bool pack_node(std::uint8_t* out, const std::uint8_t* descriptor, const std::vector<RecordBytes>& recs);
void init_node(std::uint8_t* p, std::uint8_t type, std::uint8_t height);
unsigned index_per_node(const TreeCursor& c);

// Where a key is or would go: leaf `pos` of the table, slot `index` (the
// first record not smaller; the record count when all are smaller).
struct Place {
    std::size_t pos = 0;
    std::uint32_t node = 0;
    unsigned index = 0;
    bool exact = false;
};
EngineStatus locate(TreeCursor& c, const LeafEntry& k, Place& out);

}  // namespace hfs::bt
