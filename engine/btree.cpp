// B*-tree bookkeeping shared by the searches and the updates: the node map,
// the leaf table, node packing, and the index rebuild.
#include "engine/btree.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/btree_internal.h"
#include "engine/names.h"

namespace hfs {
namespace bt {

namespace bh = btree_header;

// ---------------------------------------------------------------------------
// Header fields and nodes
// ---------------------------------------------------------------------------

std::uint32_t total_nodes(const TreeCursor& c) { return be32(c.header + bh::TOTAL_NODES); }
std::uint32_t free_count(const TreeCursor& c) { return be32(c.header + bh::FREE_NODES); }
// Header setters change the cursor's own copy of the header node. The work file's node 0 follows
// only at the next sync_header, which put_node also calls.
void set_free_count(TreeCursor& c, std::uint32_t v) { put_be32(c.header + bh::FREE_NODES, v); }
std::uint32_t header_field(const TreeCursor& c, std::size_t off) { return be32(c.header + off); }
void set_header_field(TreeCursor& c, std::size_t off, std::uint32_t v) { put_be32(c.header + off, v); }
void set_depth(TreeCursor& c, std::uint16_t depth) {
    put_be16(c.header + bh::DEPTH_32, 0);
    put_be16(c.header + bh::DEPTH, depth);
}

std::uint32_t node_limit(const TreeCursor& c) {
    // With no open work file the limit is 0, so every node number fails the range tests made
    // against it.
    if (!c.work_file.open) return 0;
    return std::min(total_nodes(c), c.work_file.node_count());
}

// Does no range check: n must be below node_limit. The pointer leads into the work file itself, so
// it shows later changes to the node.
const std::uint8_t* stored(const TreeCursor& c, std::uint32_t n) {
    return c.work_file.bytes.data() + std::size_t{n} * NODE_SIZE;
}

// For changes in place. The node is marked dirty whether or not its bytes end up different, so use
// it only when a change follows.
std::uint8_t* writable(TreeCursor& c, std::uint32_t n) {
    c.work_file.dirty[n] = true;
    c.work_file.loaded[n] = true;
    return c.work_file.bytes.data() + std::size_t{n} * NODE_SIZE;
}

// Stores a whole node, and the header with it. `p` may be the work file's own node, already
// changed in place; there is then nothing left to compare with, so it is marked dirty regardless.
void put_node(TreeCursor& c, std::uint32_t n, const std::uint8_t* p) {
    std::uint8_t* dst = c.work_file.bytes.data() + std::size_t{n} * NODE_SIZE;
    // The same bytes again leave a node the medium holds as it is.
    if (p == dst || c.work_file.dirty[n] || !c.work_file.loaded[n] || std::memcmp(dst, p, NODE_SIZE) != 0) {
        if (p != dst) std::memmove(dst, p, NODE_SIZE);
        c.work_file.dirty[n] = true;
        c.work_file.loaded[n] = true;
    }
    sync_header(c);
    c.state.changed = true;
}

// The cursor's header is the one that counts and node 0 of the work file is its image. An equal
// header leaves the dirty mark alone, so no needless write of the header arises.
void sync_header(TreeCursor& c) {
    std::uint8_t* node0 = c.work_file.bytes.data();
    if (std::memcmp(node0, c.header, NODE_SIZE) == 0) return;
    std::memcpy(node0, c.header, NODE_SIZE);
    c.work_file.dirty[0] = true;
}

void leaves_changed(TreeCursor& c, bool table_changed) {
    // The index holds only the leaves' first keys and numbers, so a change inside a leaf that
    // leaves the table as it was does not make the index stale.
    if (table_changed) c.state.index_stale = true;
    c.state.changed = true;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

LeafEntry catalog_entry(std::uint32_t parent, std::string_view name) {
    LeafEntry e;
    e.id = parent;
    // Cut to the longest name, so that the copy stays within the entry's fixed name field.
    const std::size_t n = std::min(name.size(), MAX_NAME_LENGTH);
    e.name_length = static_cast<std::uint8_t>(n);
    if (n) std::memcpy(e.name, name.data(), n);
    return e;
}

LeafEntry extents_entry(const ExtentsKeyView& k) {
    LeafEntry e;
    e.id = k.file_id;
    e.fork = k.fork_type;
    e.start = k.start_block;
    return e;
}

std::optional<LeafEntry> key_entry(const TreeCursor& c, std::span<const std::uint8_t> key) {
    if (c.is_catalog) {
        const auto k = read_catalog_key(key);
        if (!k) return std::nullopt;
        return catalog_entry(k->parent, k->name);
    }
    const auto k = read_extents_key(key);
    if (!k) return std::nullopt;
    return extents_entry(*k);
}

// The entry's node number is not filled in; callers that put the entry in the leaf table set it
// themselves. nullopt means that the record or its key could not be read.
std::optional<LeafEntry> record_entry(const TreeCursor& c, const std::uint8_t* node, unsigned i) {
    const NodeView v = view(node);
    const auto r = keyed_record(v, i);
    if (!r) return std::nullopt;
    return key_entry(c, v.subspan(r->offset, r->data_offset - r->offset));
}

// Node numbers take no part, so two leaves can compare equal; entry_of tells such entries apart by
// node. Both entries must belong to this cursor's tree, as each tree fills different fields.
int compare(const TreeCursor& c, const LeafEntry& a, const LeafEntry& b) {
    if (c.is_catalog) {
        return compare_catalog_keys({a.id, {a.name, a.name_length}}, {b.id, {b.name, b.name_length}});
    }
    return compare_extents_keys({a.fork, a.id, a.start}, {b.fork, b.id, b.start});
}

// ---------------------------------------------------------------------------
// The node map
// ---------------------------------------------------------------------------

std::optional<MapBit> map_bit(TreeCursor& c, std::uint32_t n) {
    // The header's map describes the first MAP_NODES nodes and the map nodes carry on in chain
    // order. If the header covered 2048 nodes, node 2050 would be bit 2 of the first map node. The
    // third member of the result is the map node's number, 0 for the header.
    if (n < bh::MAP_NODES) return MapBit{c.header + bh::MAP_RECORD + bit_byte(n), bit_mask(n), 0};
    std::uint32_t rest = n - bh::MAP_NODES;
    const TreeState& s = c.state;
    for (std::size_t k = 0; k < s.map_nodes.size(); ++k) {
        if (rest < s.map_node_bits[k])
            return MapBit{c.work_file.bytes.data() + std::size_t{s.map_nodes[k]} * NODE_SIZE +
                              node::FIRST_RECORD + bit_byte(rest),
                          bit_mask(rest), s.map_nodes[k]};
        rest -= s.map_node_bits[k];
    }
    return std::nullopt;
}

bool bit_set(TreeCursor& c, std::uint32_t n) {
    const auto b = map_bit(c, n);
    // A node that no map covers counts as free here, whereas tree_node_in_use reports such a node
    // as in use.
    return b && (*b->byte & b->mask);
}

bool set_bit(TreeCursor& c, std::uint32_t n, bool on) {
    const auto b = map_bit(c, n);
    if (!b) return false;
    // A bit in a map node lies in the work file, so that node must be marked dirty. A bit in the
    // header lies in the cursor's copy and waits for sync_header.
    if (b->node) writable(c, b->node);
    *b->byte = static_cast<std::uint8_t>(on ? (*b->byte | b->mask) : (*b->byte & ~b->mask));
    // The hint must not stand above a node just freed. It stays at 1 or more because node 0 is the
    // header.
    if (!on) c.state.allocation_hint = std::min(c.state.allocation_hint, std::max<std::uint32_t>(n, 1));
    return true;
}

std::uint32_t map_coverage(const TreeCursor& c) {
    std::uint64_t covered = bh::MAP_NODES;
    for (std::uint32_t b : c.state.map_node_bits) covered += b;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(covered, 0xFFFFFFFFu));
}

EngineStatus scan_map_nodes(TreeCursor& c) {
    TreeState& s = c.state;
    s.map_nodes.clear();
    s.map_node_bits.clear();
    const std::uint32_t limit = node_limit(c);
    // The map chain starts at the header node's own forward link.
    std::uint32_t m = forward_link(view(c.header));
    while (m != 0) {
        // Besides the range, a repeated node is refused, since a chain that loops would never end.
        if (m >= limit || s.map_nodes.size() >= limit ||
            std::find(s.map_nodes.begin(), s.map_nodes.end(), m) != s.map_nodes.end())
            return damage(node_text(c, m) + " in the node map chain");
        const NodeView v = view(stored(c, m));
        const auto rec = record_span(v, 0);
        if (node_type(v) != NODE_TYPE_MAP || !rec || rec->length > MAP_NODE_RECORD_MAX)
            return damage(node_text(c, m) + " (map node)");
        s.map_nodes.push_back(m);
        // Records may differ in length from one map node to the next, so map_bit needs the bits of
        // each one.
        s.map_node_bits.push_back(std::uint32_t{rec->length} * 8u);
        m = forward_link(v);
    }
    if (map_coverage(c) < total_nodes(c))
        return damage(std::string(c.is_catalog ? "catalog" : "extents") + " node map too short");
    return EngineStatus::OK;
}

EngineStatus extend_map(TreeCursor& c) {
    TreeState& s = c.state;
    // Call this after the header's node count and the work file have both grown, as node_limit
    // takes the smaller of the two. One pass may not be enough: each new map node covers only as
    // many nodes as its record has bits.
    while (map_coverage(c) < total_nodes(c)) {
        const std::uint32_t m = map_coverage(c);  // the first node no map covers
        if (m >= node_limit(c)) return damage(node_text(c, m) + " (new map node)");
        std::uint8_t* p = writable(c, m);
        std::memset(p, 0, NODE_SIZE);
        p[node::TYPE] = NODE_TYPE_MAP;
        put_be16(p + node::RECORD_COUNT, 1);
        put_be16(p + offset_slot(0), node::FIRST_RECORD);
        put_be16(p + offset_slot(1), static_cast<std::uint16_t>(node::FIRST_RECORD + MAP_NODE_RECORD_SIZE));
        std::uint8_t* prev = s.map_nodes.empty() ? c.header : writable(c, s.map_nodes.back());
        // For the first map node, prev is the cursor's header, and put_node below carries that
        // link into node 0.
        put_be32(prev + node::FORWARD_LINK, m);
        // The new map node must be listed before set_bit runs, because map_bit finds the bit only
        // through these two lists.
        s.map_nodes.push_back(m);
        s.map_node_bits.push_back(MAP_NODE_RECORD_SIZE * 8u);
        set_bit(c, m, true);  // the map node's own bit is its first one
        const std::uint32_t f = free_count(c);
        // The map node itself uses up a free node; a count already at 0 stays there rather than
        // wrapping.
        set_free_count(c, f ? f - 1 : 0);
        put_node(c, m, p);
    }
    return EngineStatus::OK;
}

// ---------------------------------------------------------------------------
// The leaf table
// ---------------------------------------------------------------------------

EngineStatus scan_leaves(TreeCursor& c) {
    TreeState& s = c.state;
    s.leaves.clear();
    const std::uint32_t limit = node_limit(c);
    std::uint32_t n = header_field(c, bh::FIRST_LEAF);
    // An extents tree without leaves is normal, as when no fork has overflow extents; a catalog
    // without leaves is damage.
    if (n == 0) {
        if (c.is_catalog) return damage("the catalog has no leaves");
        s.leaves_stale = false;
        return EngineStatus::OK;
    }
    std::vector<bool> seen(limit, false);
    std::uint32_t prev = 0;
    std::optional<LeafEntry> last;  // the previous key along the chain
    while (n != 0) {
        // A link back into the chain, out of the tree or to a node that is
        // no leaf ends the chain for reading, as a cut one does; the check
        // before the first write finds it and refuses the writes.
        if (n >= limit || seen[n] || (prev != 0 && node_type(view(stored(c, n))) != NODE_TYPE_LEAF)) {
            if (prev == 0) return damage(node_text(c, n) + " in the leaf chain");
            break;
        }
        seen[n] = true;
        const std::uint8_t* p = stored(c, n);
        const NodeView v = view(p);
        const unsigned count = record_count(v);
        // The map must mark a leaf as used, so the node map has to be scanned before the leaves.
        // The backward link is compared with the node just left, which checks the chain in both
        // directions.
        if (node_type(v) != NODE_TYPE_LEAF || backward_link(v) != prev || count == 0 ||
            !node_offsets_valid(v) || !bit_set(c, n))
            return damage(node_text(c, n));
        for (unsigned i = 0; i < count; ++i) {
            const bool ok = c.is_catalog ? catalog_leaf_record(v, i).has_value()
                                         : extents_leaf_record(v, i).has_value();
            if (!ok) return damage(node_text(c, n) + " record " + std::to_string(i));
            // Keys ascend along the chain, or the searches go astray. Of a
            // catalog key only the parent CNID is checked: a volume whose
            // names another system sorted a little differently is still read.
            const auto k = record_entry(c, p, i);
            // `last` is carried from leaf to leaf, so the order is checked across node boundaries
            // too. Extents keys must strictly ascend; in the catalog, equal parents may follow one
            // another.
            if (!k || (last && (c.is_catalog ? k->id < last->id : compare(c, *last, *k) >= 0)))
                return damage(node_text(c, n) + " (keys out of order)");
            last = k;
        }
        // A leaf stands in the table under its first key, which is also the key that the index
        // level above receives.
        auto e = record_entry(c, p, 0);
        if (!e) return damage(node_text(c, n));
        e->node = n;
        s.leaves.push_back(*e);
        prev = n;
        n = forward_link(v);
    }
    s.leaves_stale = false;
    return EngineStatus::OK;
}

EngineStatus ensure_leaves(TreeCursor& c) {
    if (!c.work_file.open) return EngineStatus::NOT_FOUND;
    if (!c.state.leaves_stale) return EngineStatus::OK;
    // An index made from the old table cannot be relied on once the table is scanned again.
    c.state.index_stale = true;
    return scan_leaves(c);
}

// Finds the last leaf whose first key is not above the bound, the only one that can hold it if
// keys are unique. With first keys 10, 20 and 30, a bound of 25 gives position 1, and 5 gives
// position 0. An empty table also gives 0, so callers must check the size.
std::size_t leaf_position(const TreeCursor& c, const LeafEntry& bound) {
    const auto& L = c.state.leaves;
    const auto it = std::upper_bound(L.begin(), L.end(), bound, [&](const LeafEntry& k, const LeafEntry& e) {
        return compare(c, k, e) < 0;
    });
    const auto u = static_cast<std::size_t>(it - L.begin());
    return u == 0 ? 0 : u - 1;
}

std::optional<std::size_t> entry_of(TreeCursor& c, std::uint32_t node) {
    auto& L = c.state.leaves;
    const auto first = record_entry(c, stored(c, node), 0);
    if (first) {
        auto it = std::lower_bound(L.begin(), L.end(), *first, [&](const LeafEntry& e, const LeafEntry& k) {
            return compare(c, e, k) < 0;
        });
        for (; it != L.end() && compare(c, *it, *first) == 0; ++it)
            if (it->node == node) return static_cast<std::size_t>(it - L.begin());
    }
    // The binary search misses when the leaf's first key has changed since the table was made; its
    // node number still finds the entry.
    for (std::size_t i = 0; i < L.size(); ++i)
        if (L[i].node == node) return i;
    return std::nullopt;
}

void refresh_entry(TreeCursor& c, std::size_t pos) {
    auto& L = c.state.leaves;
    const std::uint32_t n = L[pos].node;
    // Call this after a leaf's contents changed; pos must be a valid position. A leaf without a
    // readable first record can have no entry, so the whole table is left to be scanned again.
    auto e = record_entry(c, stored(c, n), 0);
    if (!e) {
        c.state.leaves_stale = true;
        c.state.index_stale = true;
        return;
    }
    e->node = n;
    // The index keys are the leaves' first keys.
    if (compare(c, L[pos], *e) != 0) c.state.index_stale = true;
    L[pos] = *e;
}

// ---------------------------------------------------------------------------
// Node packing
// ---------------------------------------------------------------------------

std::vector<RecordBytes> records_of(const std::uint8_t* node) {
    // Returns pointers into the node, not copies, so the node must stay unchanged while they are
    // used. An unreadable record gives an empty list, the same result as a node without records.
    const NodeView v = view(node);
    std::vector<RecordBytes> out;
    const unsigned n = record_count(v);
    out.reserve(n + 1);
    for (unsigned i = 0; i < n; ++i) {
        const auto s = record_span(v, i);
        if (!s) return {};
        out.push_back({node + s->offset, s->length});
    }
    return out;
}

// Builds the node in a scratch copy, so `out` may be the very node the records point into, and it
// stays as it was when false is returned. False means too many records, an odd record size or not
// enough room.
bool pack_node(std::uint8_t* out, const std::uint8_t* descriptor, const std::vector<RecordBytes>& recs) {
    std::uint8_t tmp[NODE_SIZE] = {};
    std::memcpy(tmp, descriptor, node::DESCRIPTOR_SIZE);
    const std::size_t n = recs.size();
    if (n > node::MAX_RECORDS) return false;
    // Records grow from the front and offsets from the back, one more offset than there are
    // records; a record may not reach into that table.
    const std::size_t table = offset_table_start(static_cast<unsigned>(n));
    std::size_t off = node::FIRST_RECORD;
    for (std::size_t i = 0; i < n; ++i) {
        if (recs[i].size % 2 || off + recs[i].size > table) return false;
        std::memcpy(tmp + off, recs[i].bytes, recs[i].size);
        put_be16(tmp + offset_slot(static_cast<unsigned>(i)), static_cast<std::uint16_t>(off));
        off += recs[i].size;
    }
    // The extra offset marks where the free space starts, which is also the end of the last
    // record.
    put_be16(tmp + offset_slot(static_cast<unsigned>(n)), static_cast<std::uint16_t>(off));
    put_be16(tmp + node::RECORD_COUNT, static_cast<std::uint16_t>(n));
    std::memcpy(out, tmp, NODE_SIZE);
    return true;
}

void init_node(std::uint8_t* p, std::uint8_t type, std::uint8_t height) {
    std::memset(p, 0, NODE_SIZE);
    p[node::TYPE] = type;
    p[node::HEIGHT] = height;
    // A node without records still needs one offset, that of its free space.
    put_be16(p + offset_slot(0), node::FIRST_RECORD);
}

// ---------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------

unsigned index_per_node(const TreeCursor& c) {
    return c.is_catalog ? CATALOG_INDEX_PER_NODE : EXTENTS_INDEX_PER_NODE;
}

namespace {

// One index level over `children`: 11 (catalog) or 35 (extents) records per
// node, each the child's first key and its number.
EngineStatus build_level(TreeCursor& c, const std::vector<std::uint32_t>& children, unsigned height,
                         std::vector<std::uint32_t>& out, std::uint32_t& allocated) {
    out.clear();
    const unsigned per = index_per_node(c);
    const std::size_t key_area = c.is_catalog ? catalog_key::INDEX_CHILD : extents_key::SIZE;
    const std::size_t rs = key_area + 4;
    std::uint8_t x[NODE_SIZE];
    std::uint32_t xn = 0;
    unsigned count = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (count == 0) {
            // The number is taken when the node is begun, since the parent level and the sibling
            // links need it.
            xn = allocate_node(c);
            if (xn == 0) return c.is_catalog ? EngineStatus::DAMAGED : EngineStatus::NO_SPACE;
            ++allocated;
            init_node(x, NODE_TYPE_INDEX, static_cast<std::uint8_t>(height));
            if (!out.empty()) {
                put_be32(x + node::BACKWARD_LINK, out.back());
                // The previous node of this level is already stored, so its forward link is set in
                // the work file rather than in the scratch node.
                put_be32(writable(c, out.back()) + node::FORWARD_LINK, xn);
            }
            out.push_back(xn);
        }
        // Works for leaves and index nodes alike: either way, the first record's key is the lowest
        // one below that child.
        const auto k = record_entry(c, stored(c, children[i]), 0);
        if (!k) return damage(node_text(c, children[i]));
        std::uint8_t* r = x + node::FIRST_RECORD + rs * count;
        if (c.is_catalog) {
            write_catalog_key(r, k->id, {k->name, k->name_length});
            // Index keys of the catalog have one fixed length whatever the name, so every record
            // is rs bytes long and the child number has a fixed place.
            r[catalog_key::KEY_LENGTH] = catalog_key::MAX_KEY_LENGTH;
        } else {
            write_extents_key(r, {k->fork, k->id, k->start});
        }
        put_be32(r + key_area, children[i]);
        ++count;
        put_be16(x + offset_slot(count), static_cast<std::uint16_t>(node::FIRST_RECORD + rs * count));
        put_be16(x + node::RECORD_COUNT, static_cast<std::uint16_t>(count));
        // A node goes out when full or when the children run out: 25 children at 11 a node make
        // nodes of 11, 11 and 3.
        if (count == per || i + 1 == children.size()) {
            put_node(c, xn, x);
            count = 0;
        }
    }
    return EngineStatus::OK;
}

}  // namespace

}  // namespace bt

using namespace bt;

// Adds up the levels above the leaves: 150 leaves at 11 a node need 14, then 2, then 1, together
// 17. A single leaf is its own root and needs none. per_node must be at least 2, or the count
// would never shrink.
std::uint32_t index_nodes_needed(std::uint32_t leaves, std::uint32_t per_node) {
    std::uint32_t total = 0;
    while (leaves > 1) {
        leaves = (leaves + per_node - 1) / per_node;
        total += leaves;
    }
    return total;
}

bool tree_node_in_use(TreeCursor& cursor, std::uint32_t n) {
    if (n >= node_limit(cursor)) return false;
    const auto b = map_bit(cursor, n);
    // Within the tree, a node that no map describes is taken as in use; beyond the node limit the
    // answer is no.
    return !b || (*b->byte & b->mask);
}

// The order matters: the header fields locate the map, and the map must be known before the leaves
// and index nodes are looked at, since both are tested against its bits. On an error the state may
// be partly filled.
EngineStatus attach_tree(TreeCursor& c) {
    c.state = TreeState{};
    const NodeView h = view(c.header);
    const auto map_at = record_offset(h, 2);
    if (c.work_file.node_count() < 1 || node_type(h) != NODE_TYPE_HEADER || record_count(h) != 3 ||
        !map_at || *map_at != bh::MAP_RECORD || record_offset(h, 3) != bh::FREE_SPACE ||
        be16(c.header + bh::NODE_SIZE_FIELD) != NODE_SIZE)
        return damage(node_text(c, 0) + " (header)");
    const std::uint32_t total = total_nodes(c);
    if (total < 1 || total > c.work_file.node_count())
        return damage(node_text(c, 0) + " (node count " + std::to_string(total) + ")");
    // A free count above the number of nodes cannot be right; 0 makes the tree look full instead
    // of promising nodes that are not there.
    if (free_count(c) > total) set_free_count(c, 0);
    EngineStatus st = scan_map_nodes(c);
    if (st != EngineStatus::OK) return st;
    st = scan_leaves(c);
    if (st != EngineStatus::OK) return st;
    // Index nodes (in use, type 0) are what the next rebuild releases.
    std::uint32_t index_nodes = 0;
    for (std::uint32_t n = 1; n < total; ++n)
        if (bit_set(c, n) && stored(c, n)[node::TYPE] == NODE_TYPE_INDEX) ++index_nodes;
    c.state.stale_index_nodes = index_nodes;
    c.state.allocation_hint = 1;
    // The index found on the medium is kept as it is; only a change to the leaf table calls for a
    // rebuild.
    c.state.index_stale = false;
    c.state.changed = false;
    return EngineStatus::OK;
}

void detach_tree(TreeCursor& cursor) { cursor.state = TreeState{}; }

// ---------------------------------------------------------------------------
// Nodes and records
// ---------------------------------------------------------------------------

std::uint8_t* read_node(std::uint32_t n, TreeCursor& cursor) {
    if (!cursor.work_file.open) return nullptr;
    if (n >= node_limit(cursor)) {
        damage(node_text(cursor, n) + " out of range");
        return nullptr;
    }
    // The caller gets the cursor's copy, overwritten by the next read_node. Changes made to it
    // reach the work file only through write_node.
    std::memcpy(cursor.node, stored(cursor, n), NODE_SIZE);
    cursor.node_number = n;
    cursor.record_index = 0;
    return cursor.node;
}

bool write_node(TreeCursor& cursor, std::uint32_t n, const std::uint8_t* node) {
    // Node 0 is refused because the header goes through sync_header; writing it here would be
    // undone by the cursor's copy.
    if (n == 0 || n >= node_limit(cursor) || !node) return false;
    put_node(cursor, n, node);
    // A leaf whose first key changed behind the leaf table: rebuild the table.
    TreeState& s = cursor.state;
    if (node[node::TYPE] == NODE_TYPE_LEAF && !s.leaves_stale) {
        const auto first = record_entry(cursor, node, 0);
        bool known = false;
        if (first) {
            const std::size_t pos = leaf_position(cursor, *first);
            // The leaf must be listed with this same first key. A new leaf, or one whose first
            // record was replaced, fails the test and forces a fresh scan.
            known = pos < s.leaves.size() && s.leaves[pos].node == n &&
                    compare(cursor, s.leaves[pos], *first) == 0;
        }
        if (!known) {
            s.leaves_stale = true;
            s.index_stale = true;
        }
    }
    return true;
}

std::uint8_t* record_at(std::uint8_t* node, unsigned index) {
    if (!node) return nullptr;
    const NodeView v = view(node);
    if (node_type(v) == NODE_TYPE_LEAF) {
        // The tree is told from the buffer's address: a leaf is read as an extents leaf only in
        // the extents cursor's own node buffer. Elsewhere, a copy of such a leaf would be read by
        // the catalog's rules.
        if (node == extents_cursor().node) {
            const auto r = extents_leaf_record(v, index);
            return r ? node + r->where.offset : nullptr;
        }
        const auto r = catalog_leaf_record(v, index);
        return r ? node + r->where.offset : nullptr;
    }
    const auto r = keyed_record(v, index);
    return r ? node + r->offset : nullptr;
}

// Both this and record_type trust the length byte at the start of the key, so pass only a pointer
// that record_at returned.
std::uint8_t* record_data(std::uint8_t* key) { return key + data_offset_after_key(0, key[0]); }
std::uint8_t record_type(const std::uint8_t* key) { return key[data_offset_after_key(0, key[0])]; }

// ---------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------

void free_index_nodes(TreeCursor& c) {
    if (!c.work_file.open) return;
    const std::uint32_t limit = node_limit(c);
    std::uint32_t count = 0;
    for (std::uint32_t n = 1; n < limit; ++n) {
        // The type alone is not enough: the index type is 0, so a cleared free node looks like an
        // index node, and the map bit decides.
        if (!bit_set(c, n) || stored(c, n)[node::TYPE] != NODE_TYPE_INDEX) continue;
        std::memset(writable(c, n), 0, NODE_SIZE);
        set_bit(c, n, false);
        ++count;
    }
    const std::uint32_t f = free_count(c) + count;
    set_free_count(c, f > total_nodes(c) ? 0 : f);
    // Without an index, the tree is just its leaves, depth 1, or empty, depth 0. rebuild_index
    // puts in the final depth.
    set_depth(c, header_field(c, bh::FIRST_LEAF) ? 1 : 0);
    sync_header(c);
    c.state.stale_index_nodes = 0;
    c.state.index_stale = true;
    c.state.changed = true;
}

// Level 1 replaces the whole index from the leaf table. A higher level keeps the index nodes up to
// that height and builds only the levels above them. A failure after the old index was released
// leaves index_stale set, so ensure_index tries again.
EngineStatus rebuild_index(TreeCursor& c, unsigned level) {
    EngineStatus st = ensure_leaves(c);
    if (st != EngineStatus::OK) return st;
    std::vector<std::uint32_t> nodes;
    unsigned lvl = std::max(level, 1u);
    std::uint32_t allocated = 0;
    // The index nodes as the medium holds them: one that the rebuild gives
    // the same bytes again needs no write.
    struct Kept {
        std::uint32_t node;
        std::array<std::uint8_t, NODE_SIZE> bytes;
    };
    std::vector<Kept> kept;
    if (lvl == 1) {
        for (std::uint32_t n = 1, limit = node_limit(c); n < limit; ++n) {
            // Only nodes that equal the medium qualify; one already dirty must be written even if
            // the rebuild gives it the same bytes.
            if (!bit_set(c, n) || !c.work_file.loaded[n] || c.work_file.dirty[n]) continue;
            const std::uint8_t* p = stored(c, n);
            if (p[node::TYPE] != NODE_TYPE_INDEX) continue;
            kept.push_back({n, {}});
            std::memcpy(kept.back().bytes.data(), p, NODE_SIZE);
        }
        // Must come after the copies above, as it clears the nodes. Their numbers become free
        // again, so the rebuild can reuse them and may produce the same nodes.
        free_index_nodes(c);
        for (const LeafEntry& e : c.state.leaves) nodes.push_back(e.node);
        if (nodes.empty()) {
            set_header_field(c, bh::ROOT, 0);
            set_header_field(c, bh::FIRST_LEAF, 0);
            set_header_field(c, bh::LAST_LEAF, 0);
            set_depth(c, 0);
            sync_header(c);
            c.state.index_stale = false;
            return EngineStatus::OK;
        }
        set_header_field(c, bh::FIRST_LEAF, nodes.front());
        set_header_field(c, bh::LAST_LEAF, nodes.back());
    } else {
        // The level's first node: in use, of that height, without a backward link.
        const std::uint32_t limit = node_limit(c);
        std::uint32_t n = 0;
        for (std::uint32_t k = 1; k < limit && !n; ++k) {
            if (!bit_set(c, k)) continue;
            const std::uint8_t* p = stored(c, k);
            if (p[node::TYPE] == NODE_TYPE_INDEX && p[node::HEIGHT] == lvl && backward_link(view(p)) == 0) n = k;
        }
        std::vector<bool> seen(limit, false);
        while (n != 0) {
            // A link out of the tree or back into the level would otherwise run wild or never end.
            if (n >= limit || seen[n]) return damage(node_text(c, n) + " in an index level");
            seen[n] = true;
            nodes.push_back(n);
            n = forward_link(view(stored(c, n)));
        }
        if (nodes.empty()) return EngineStatus::NOT_FOUND;
        // The index nodes kept below still belong to the total, so the new ones are counted on
        // top.
        allocated = c.state.stale_index_nodes;
    }
    // Each pass builds one level until a single node, the root, is left. In a catalog of 150
    // leaves the passes give 14, 2 and 1 nodes, and the depth ends at 4. A single leaf skips the
    // loop and becomes the root at depth 1.
    while (nodes.size() > 1) {
        if (lvl >= MAX_DEPTH) return damage(node_text(c, 0) + " (tree too deep)");
        std::vector<std::uint32_t> next;
        st = build_level(c, nodes, lvl + 1, next, allocated);
        if (st != EngineStatus::OK) {
            damage(node_text(c, 0) + " (index rebuild)");
            return st;
        }
        nodes = std::move(next);
        ++lvl;
    }
    set_header_field(c, bh::ROOT, nodes.front());
    set_depth(c, static_cast<std::uint16_t>(lvl));
    sync_header(c);
    // Compared only now, when sibling links and all levels are final. A node that came out the
    // same is what the medium holds, so its dirty mark is taken back.
    for (const Kept& k : kept)
        if (std::memcmp(stored(c, k.node), k.bytes.data(), NODE_SIZE) == 0) c.work_file.dirty[k.node] = false;
    c.state.stale_index_nodes = allocated;
    c.state.index_stale = false;
    return EngineStatus::OK;
}

EngineStatus ensure_index(TreeCursor& cursor) {
    // A tree that is not open has no index to bring up to date, which counts as success, unlike in
    // ensure_leaves.
    if (!cursor.work_file.open) return EngineStatus::OK;
    if (cursor.state.leaves_stale) cursor.state.index_stale = true;
    return cursor.state.index_stale ? rebuild_index(cursor, 1) : EngineStatus::OK;
}

}  // namespace hfs
