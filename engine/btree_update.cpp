// Changes to the trees: insertion with leaf splits, deletion, renaming, node
// allocation, catalog growth and the extents records of forks.
#include <algorithm>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/btree_internal.h"
#include "engine/file_create.h"
#include "engine/names.h"
#include "ui/front_end.h"

namespace hfs {

using namespace bt;

namespace {

namespace bh = btree_header;

// The catalog grows by at most this part of the free blocks.
constexpr std::uint32_t CATALOG_SHARE_OF_FREE = 8;

// Room for `need` more nodes; the catalog grows for it. NO_SPACE, with
// nothing changed, when the volume cannot give the catalog those nodes; a
// damaged catalog ends the program as before.
EngineStatus reserve_nodes(TreeCursor& c, std::uint32_t need) {
    while (free_count(c) < need) {
        if (!c.is_catalog) return EngineStatus::NO_SPACE;
        const EngineStatus st = try_grow_catalog(need - free_count(c));
        if (st == EngineStatus::DAMAGED) fatal_error("Error trying to extend catalog.");
        if (st != EngineStatus::OK) return EngineStatus::NO_SPACE;
    }
    return EngineStatus::OK;
}

// Free nodes a new leaf takes: itself and the index the next rebuild makes
// over one more leaf.
std::uint32_t nodes_for_new_leaf(const TreeCursor& c) {
    const TreeState& s = c.state;
    const auto leaves = static_cast<std::uint32_t>(s.leaves.size());
    const std::uint32_t needed = index_nodes_needed(leaves + 1, index_per_node(c));
    return 1 + (needed > s.stale_index_nodes ? needed - s.stale_index_nodes : 0);
}

// Makes sure a record of this key (key_length: the key's length byte) and
// data length can be inserted without the tree having to grow on the way:
// it fits its leaf, or the nodes of a new leaf are free.
EngineStatus room_for(TreeCursor& c, const LeafEntry& k, std::size_t key_length, std::size_t length) {
    EngineStatus st = ensure_leaves(c);
    if (st != EngineStatus::OK || c.state.leaves.empty()) return st;
    Place place;
    st = locate(c, k, place);
    if (st != EngineStatus::OK || place.exact) return st;
    const NodeView v = view(stored(c, place.node));
    const auto free = free_space_offset(v);
    if (free && std::size_t{*free} + key_length + length + 2u * record_count(v) + 8u <= NODE_SIZE)
        return EngineStatus::OK;
    return reserve_nodes(c, nodes_for_new_leaf(c));
}

// Puts `fresh`, a leaf made from `leaf`, into the chain and the leaf table
// after the leaf at `pos` (number old_number, whose stored forward link is
// still the old one), and into the cursor's node buffer.
EngineStatus link_after(TreeCursor& c, std::size_t pos, std::uint32_t old_number, std::uint32_t fresh,
                        const std::uint8_t* leaf) {
    const std::uint32_t old_forward = forward_link(view(stored(c, old_number)));
    if (old_forward >= node_limit(c)) return damage(node_text(c, old_forward));
    put_be32(writable(c, old_number) + node::FORWARD_LINK, fresh);
    put_node(c, fresh, leaf);
    if (old_forward != 0) {
        put_be32(writable(c, old_forward) + node::BACKWARD_LINK, fresh);
    } else {
        set_header_field(c, bh::LAST_LEAF, fresh);
        sync_header(c);
    }
    TreeState& s = c.state;
    s.leaves.insert(s.leaves.begin() + static_cast<std::ptrdiff_t>(pos + 1), LeafEntry{});
    s.leaves[pos + 1].node = fresh;
    refresh_entry(c, pos + 1);
    leaves_changed(c, true);
    std::memcpy(c.node, stored(c, fresh), NODE_SIZE);
    c.node_number = fresh;
    c.record_index = 0;
    return EngineStatus::OK;
}

// The key of a record to insert, checked.
std::optional<LeafEntry> new_key(const TreeCursor& c, const std::uint8_t* key) {
    const std::size_t size = c.is_catalog ? std::size_t{key[0]} + 1 : extents_key::SIZE;
    if (c.is_catalog && (key[0] < catalog_key::MIN_KEY_LENGTH || key[0] > catalog_key::MAX_KEY_LENGTH))
        return std::nullopt;
    return key_entry(c, {key, size});
}

EngineStatus split(TreeCursor& c, std::size_t pos) {
    EngineStatus st = reserve_nodes(c, nodes_for_new_leaf(c));
    if (st != EngineStatus::OK) return st;

    const std::uint32_t old_number = c.state.leaves[pos].node;
    std::uint8_t old_node[NODE_SIZE];
    std::memcpy(old_node, stored(c, old_number), NODE_SIZE);
    const std::vector<RecordBytes> recs = records_of(old_node);
    const std::size_t n = recs.size();
    if (n < 2) return damage(node_text(c, old_number) + " (cannot split)");
    const std::uint32_t old_forward = forward_link(view(old_node));
    if (old_forward >= node_limit(c)) return damage(node_text(c, old_forward));
    const std::uint32_t fresh = allocate_node(c);
    if (fresh == 0) return c.is_catalog ? EngineStatus::DAMAGED : EngineStatus::NO_SPACE;

    const std::size_t keep = (n + 1) / 2;
    std::uint8_t new_node[NODE_SIZE];
    init_node(new_node, NODE_TYPE_LEAF, 1);
    put_be32(new_node + node::FORWARD_LINK, old_forward);
    put_be32(new_node + node::BACKWARD_LINK, old_number);
    const std::vector<RecordBytes> first(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(keep));
    const std::vector<RecordBytes> second(recs.begin() + static_cast<std::ptrdiff_t>(keep), recs.end());
    std::uint8_t packed_old[NODE_SIZE];
    if (!pack_node(new_node, new_node, second) || !pack_node(packed_old, old_node, first))
        return damage(node_text(c, old_number) + " (split)");
    put_node(c, old_number, packed_old);
    return link_after(c, pos, old_number, fresh, new_node);
}

// A record that goes after the last one of the full leaf at `pos` starts a
// new leaf after it, the full one keeping its records: insertions in
// ascending order (a folder copied in name order) then fill their leaves.
EngineStatus append_leaf(TreeCursor& c, std::size_t pos, const RecordBytes& rec) {
    EngineStatus st = reserve_nodes(c, nodes_for_new_leaf(c));
    if (st != EngineStatus::OK) return st;
    const std::uint32_t old_number = c.state.leaves[pos].node;
    const std::uint32_t old_forward = forward_link(view(stored(c, old_number)));
    if (old_forward >= node_limit(c)) return damage(node_text(c, old_forward));
    const std::uint32_t fresh = allocate_node(c);
    if (fresh == 0) return c.is_catalog ? EngineStatus::DAMAGED : EngineStatus::NO_SPACE;
    std::uint8_t leaf[NODE_SIZE];
    init_node(leaf, NODE_TYPE_LEAF, 1);
    put_be32(leaf + node::FORWARD_LINK, old_forward);
    put_be32(leaf + node::BACKWARD_LINK, old_number);
    if (!pack_node(leaf, leaf, {rec})) return damage("a record to insert");
    return link_after(c, pos, old_number, fresh, leaf);
}

// A tree's first leaf, made when the tree is empty.
EngineStatus first_leaf(TreeCursor& c, const LeafEntry& key) {
    EngineStatus st = reserve_nodes(c, 1);
    if (st != EngineStatus::OK) return st;
    const std::uint32_t n = allocate_node(c);
    if (n == 0) return EngineStatus::NO_SPACE;
    std::uint8_t p[NODE_SIZE];
    init_node(p, NODE_TYPE_LEAF, 1);
    set_header_field(c, bh::FIRST_LEAF, n);
    set_header_field(c, bh::LAST_LEAF, n);
    set_header_field(c, bh::ROOT, n);
    set_depth(c, 1);
    put_node(c, n, p);
    c.state.leaves.assign(1, key);
    c.state.leaves[0].node = n;
    leaves_changed(c, true);
    return EngineStatus::OK;
}

EngineStatus insert_record(TreeCursor& c, const std::uint8_t* key, const std::uint8_t* data,
                           std::uint16_t length) {
    EngineStatus st = ensure_leaves(c);
    if (st != EngineStatus::OK) return st;
    const auto k = new_key(c, key);
    if (!k) return damage("a key to insert");
    const std::size_t key_bytes = c.is_catalog ? std::size_t{key[0]} + 1 : extents_key::SIZE;
    std::uint8_t rec[NODE_SIZE] = {};
    std::size_t size = key_bytes + (key_bytes & 1);
    std::memcpy(rec, key, key_bytes);
    if (size + length + (length & 1) + node::FIRST_RECORD + 4 > NODE_SIZE)
        return damage("a record to insert");
    std::memcpy(rec + size, data, length);
    size += length + (length & 1u);

    if (c.state.leaves.empty()) {
        if (c.is_catalog) return damage("the catalog has no leaves");
        st = first_leaf(c, *k);
        if (st != EngineStatus::OK) return st;
    }
    // A split makes room in one of the halves; a few rounds always suffice.
    for (int round = 0; round < 4; ++round) {
        Place place;
        st = locate(c, *k, place);
        if (st != EngineStatus::OK) return st;
        if (place.exact) return EngineStatus::EXISTS;
        std::uint8_t* node = read_node(place.node, c);
        if (!node) return EngineStatus::DAMAGED;
        const NodeView v = view(node);
        const unsigned n = record_count(v);
        const auto free = free_space_offset(v);
        if (!free) return damage(node_text(c, place.node));
        const std::size_t fit = std::size_t{*free} + key[0] + length + 2u * n + 8u;
        if (fit > NODE_SIZE) {
            if (place.index == n) {
                st = append_leaf(c, place.pos, RecordBytes{rec, static_cast<std::uint16_t>(size)});
                if (st == EngineStatus::OK) c.record_index = 0;
                return st;
            }
            st = split(c, place.pos);
            if (st != EngineStatus::OK) return st;
            continue;
        }
        std::vector<RecordBytes> recs = records_of(node);
        recs.insert(recs.begin() + place.index, RecordBytes{rec, static_cast<std::uint16_t>(size)});
        if (!pack_node(node, node, recs)) return damage(node_text(c, place.node));
        put_node(c, place.node, node);
        c.record_index = static_cast<std::uint16_t>(place.index);
        if (place.index == 0) refresh_entry(c, place.pos);
        leaves_changed(c, false);
        return EngineStatus::OK;
    }
    return damage(node_text(c, 0) + " (no room after splitting)");
}

// Removes record record_index of the leaf node_number, its content in the
// cursor's node buffer.
EngineStatus remove_record(TreeCursor& c) {
    EngineStatus st = ensure_leaves(c);
    if (st != EngineStatus::OK) return st;
    const std::uint32_t number = c.node_number;
    std::uint8_t* node = c.node;
    const NodeView v = view(node);
    const unsigned n = record_count(v);
    if (number == 0 || number >= node_limit(c) || node_type(v) != NODE_TYPE_LEAF ||
        c.record_index >= n || !node_offsets_valid(v))
        return damage(node_text(c, number));
    const auto pos = entry_of(c, number);
    if (!pos) return damage(node_text(c, number) + " is not in the leaf chain");
    TreeState& s = c.state;

    if (n == 1) {
        const std::uint32_t back = backward_link(v);
        const std::uint32_t fwd = forward_link(v);
        if (back >= node_limit(c) || fwd >= node_limit(c)) return damage(node_text(c, number));
        std::memset(node, 0, NODE_SIZE);
        put_node(c, number, node);
        release_node(c, c.header);
        if (back != 0) put_be32(writable(c, back) + node::FORWARD_LINK, fwd);
        else set_header_field(c, bh::FIRST_LEAF, fwd);
        if (fwd != 0) put_be32(writable(c, fwd) + node::BACKWARD_LINK, back);
        else set_header_field(c, bh::LAST_LEAF, back);
        s.leaves.erase(s.leaves.begin() + static_cast<std::ptrdiff_t>(*pos));
        if (s.leaves.empty()) {
            set_header_field(c, bh::ROOT, 0);
            set_depth(c, 0);
        }
        sync_header(c);
    } else {
        std::vector<RecordBytes> recs = records_of(node);
        recs.erase(recs.begin() + c.record_index);
        if (!pack_node(node, node, recs)) return damage(node_text(c, number));
        put_node(c, number, node);
        if (c.record_index == 0) refresh_entry(c, *pos);
    }
    leaves_changed(c, n == 1);
    return EngineStatus::OK;
}

// A descriptor of no blocks ends its record, whatever its start says: the
// readers stop there, so the next extent goes there.
bool unused(const ExtentDescriptor& d) { return d.count == 0; }

std::uint32_t sum_counts(const ExtentRecord& r) {
    std::uint32_t s = 0;
    for (const ExtentDescriptor& d : r) s += d.count;
    return s;
}

struct TreeSnapshot {
    bool open = false;
    WorkingCopy copy;
    std::uint8_t header[NODE_SIZE] = {};
    TreeState state;
    std::uint32_t file_size = 0;
};

TreeSnapshot snapshot(const TreeCursor& c) {
    TreeSnapshot s;
    s.open = c.work_file.open;
    if (!s.open) return s;
    s.copy = c.work_file;
    std::memcpy(s.header, c.header, NODE_SIZE);
    s.state = c.state;
    s.file_size = c.file_size;
    return s;
}

void restore(TreeCursor& c, TreeSnapshot& s) {
    if (!s.open) return;
    c.work_file = std::move(s.copy);
    std::memcpy(c.header, s.header, NODE_SIZE);
    c.state = std::move(s.state);
    c.file_size = s.file_size;
}

}  // namespace

// ---------------------------------------------------------------------------

EngineStatus insert_catalog_record(const std::uint8_t* key, const std::uint8_t* data, std::uint16_t length) {
    return insert_record(catalog_cursor(), key, data, length);
}

EngineStatus insert_thread_record(const std::uint8_t* key, const std::uint8_t* data) {
    return insert_record(catalog_cursor(), key, data, thread_record::SIZE);
}

EngineStatus reserve_catalog_room(std::uint32_t parent, std::string_view name, std::uint16_t length) {
    const std::size_t key_length = catalog_key::MIN_KEY_LENGTH + std::min(name.size(), MAX_NAME_LENGTH);
    return room_for(catalog_cursor(), catalog_entry(parent, name), key_length, length);
}

EngineStatus split_leaf(TreeCursor& cursor) {
    EngineStatus st = ensure_leaves(cursor);
    if (st != EngineStatus::OK) return st;
    const auto pos = entry_of(cursor, cursor.node_number);
    if (!pos) return damage(node_text(cursor, cursor.node_number) + " is not in the leaf chain");
    return split(cursor, *pos);
}
EngineStatus split_leaf() { return split_leaf(catalog_cursor()); }

std::uint32_t allocate_node(TreeCursor& c) {
    if (!c.work_file.open) return 0;
    if (free_count(c) == 0 && reserve_nodes(c, 1) != EngineStatus::OK) return 0;
    const std::uint32_t limit = node_limit(c);
    for (std::uint32_t n = std::max<std::uint32_t>(c.state.allocation_hint, 1); n < limit; ++n) {
        const auto b = map_bit(c, n);
        if (!b || (*b->byte & b->mask)) continue;
        if (b->node) writable(c, b->node);
        *b->byte = static_cast<std::uint8_t>(*b->byte | b->mask);
        set_free_count(c, free_count(c) - 1);
        c.state.allocation_hint = n + 1;
        sync_header(c);
        return n;
    }
    damage(std::string("the node map of the ") + (c.is_catalog ? "catalog" : "extents") +
           " file has no free node");
    return 0;
}

void release_node(TreeCursor& cursor, std::uint8_t* header) {
    if (!header) header = cursor.header;
    const std::uint32_t n = cursor.node_number;
    if (n == 0 || !set_bit(cursor, n, false)) return;
    const std::uint32_t f = be32(header + bh::FREE_NODES) + 1;
    put_be32(header + bh::FREE_NODES, std::min(f, total_nodes(cursor)));
}

EngineStatus try_grow_catalog(std::uint32_t min_nodes) {
    Engine& e = engine();
    TreeCursor& c = e.catalog_cursor;
    if (!c.work_file.open) return EngineStatus::NOT_FOUND;
    const VolumeGeometry& g = e.geometry;
    const auto bs = static_cast<std::uint32_t>(g.block_size);
    const std::uint32_t spb = g.sectors_per_block;
    if (bs == 0 || spb == 0) return EngineStatus::NO_SPACE;
    const std::uint32_t old_size = be32(mdb_buffer() + mdb::CATALOG_FILE_SIZE);
    const auto old_blocks = static_cast<std::uint32_t>(c.work_file.bytes.size() / bs);
    const std::uint32_t twice = static_cast<std::uint32_t>(2ull * old_size / bs);
    const std::uint32_t least = std::max<std::uint32_t>(1, (min_nodes + spb - 1) / spb);
    if (twice == 0) return EngineStatus::NO_SPACE;

    // The new extents begin where the file's blocks end.
    const ExtentRecord mdb_extents = read_extent_record(mdb_buffer() + mdb::CATALOG_FILE_EXTENTS);
    std::uint32_t physical = sum_counts(mdb_extents);
    while (physical < old_blocks) {
        const std::uint8_t* p = find_extent_record(CNID_CATALOG_FILE, static_cast<std::uint16_t>(physical), FORK_DATA);
        if (!p || sum_counts(read_extent_record(p)) == 0) break;
        physical += sum_counts(read_extent_record(p));
    }
    if (physical != old_blocks) return EngineStatus::NO_SPACE;
    // The new nodes are numbered from the end of the working copy. A header
    // that counts other than the copy's nodes (the zero padding of its last
    // block aside) would hand out nodes that hold records as new ones.
    const std::uint32_t copy_nodes = c.work_file.node_count();
    if (total_nodes(c) > copy_nodes || copy_nodes - total_nodes(c) >= g.sectors_per_block)
        return damage("the catalog header's node count disagrees with the catalog file");

    if (load_bitmap() != EngineStatus::OK) return EngineStatus::NO_SPACE;
    const VolumeBitmap bitmap_before = e.bitmap;
    std::uint8_t mdb_before[mdb::SIZE];
    std::memcpy(mdb_before, mdb_buffer(), mdb::SIZE);

    // `blocks` more blocks in as many extents as the free runs give, or
    // NO_SPACE with the bitmap, the MDB and the extents tree as they were.
    auto take = [&](std::uint32_t blocks) {
        std::vector<ExtentDescriptor> grants;
        for (std::uint32_t missing = blocks; missing > 0;) {
            const auto grant = grant_blocks(missing);
            if (!grant || grant->count == 0) {
                e.bitmap = bitmap_before;
                return EngineStatus::NO_SPACE;
            }
            grants.push_back(*grant);
            missing -= grant->count;
        }
        unsigned free_slots = 0;
        for (const ExtentDescriptor& d : mdb_extents) free_slots += unused(d);
        TreeSnapshot extents_before;
        if (grants.size() > free_slots) {
            if (open_extents_copy() != EngineStatus::OK) {
                e.bitmap = bitmap_before;
                return EngineStatus::NO_SPACE;
            }
            extents_before = snapshot(e.extents_cursor);
        }
        std::uint32_t fork_block = old_blocks;
        for (const ExtentDescriptor& grant : grants) {
            ExtentRecord rec = read_extent_record(mdb_buffer() + mdb::CATALOG_FILE_EXTENTS);
            const auto slot = std::find_if(rec.begin(), rec.end(), unused);
            if (slot != rec.end()) {
                *slot = grant;
                write_extent_record(mdb_buffer() + mdb::CATALOG_FILE_EXTENTS, rec);
            } else if (add_extent_record(grant, CNID_CATALOG_FILE, static_cast<std::uint16_t>(fork_block),
                                         FORK_DATA) != EngineStatus::OK) {
                e.bitmap = bitmap_before;
                std::memcpy(mdb_buffer(), mdb_before, mdb::SIZE);
                restore(e.extents_cursor, extents_before);
                return EngineStatus::NO_SPACE;
            }
            fork_block += grant.count;
        }
        return EngineStatus::OK;
    };

    // Twice the file's size, but no more than an eighth of the free blocks:
    // on a volume that fills up, the blocks the catalog takes and leaves
    // empty are lost to the files. When those blocks cannot be had, half as
    // much again and again, down to the blocks the wanted nodes take.
    std::uint32_t blocks = std::max(std::min(twice, free_block_count() / CATALOG_SHARE_OF_FREE), least);
    for (;;) {
        const std::uint64_t new_size = std::uint64_t{old_size} + std::uint64_t{blocks} * bs;
        if (old_blocks + blocks <= 0xFFFF && new_size <= 0xFFFFFFFFull && blocks <= free_block_count() &&
            take(blocks) == EngineStatus::OK)
            break;
        if (blocks == least) return EngineStatus::NO_SPACE;
        blocks = std::max(blocks / 2, least);
    }

    const std::uint16_t free_blocks = be16(mdb_buffer() + mdb::FREE_BLOCKS);
    put_be16(mdb_buffer() + mdb::FREE_BLOCKS, static_cast<std::uint16_t>(free_blocks > blocks ? free_blocks - blocks : 0));
    const std::uint32_t new_size = old_size + blocks * bs;
    put_be32(mdb_buffer() + mdb::CATALOG_FILE_SIZE, new_size);
    c.file_size = new_size;
    const std::uint32_t nodes = blocks * spb;
    const std::uint32_t total_nodes_before = total_nodes(c);
    set_header_field(c, bh::TOTAL_NODES, copy_nodes + nodes);
    set_free_count(c, free_count(c) + (copy_nodes - total_nodes_before) + nodes);
    c.work_file.bytes.resize(std::size_t{old_blocks + blocks} * bs, 0);
    // The new blocks hold whatever the volume left there: all of them are written.
    c.work_file.dirty.resize(c.work_file.node_count(), true);
    c.work_file.loaded.resize(c.work_file.node_count(), true);
    // The nodes counted free above are free in the map too: bits past the
    // old end, which no check reads, may have been left set.
    for (std::uint32_t n = total_nodes_before; n < copy_nodes + nodes; ++n) set_bit(c, n, false);
    const EngineStatus st = extend_map(c);
    sync_header(c);
    c.state.changed = true;
    return st;
}

// ---------------------------------------------------------------------------

EngineStatus delete_catalog_record(std::uint8_t* node) {
    TreeCursor& c = catalog_cursor();
    if (!node) return EngineStatus::NOT_FOUND;
    if (node != c.node) std::memcpy(c.node, node, NODE_SIZE);
    return remove_record(c);
}

EngineStatus replace_key(std::uint8_t* node, std::string_view new_name) {
    TreeCursor& c = catalog_cursor();
    if (!node) return EngineStatus::NOT_FOUND;
    if (node != c.node) std::memcpy(c.node, node, NODE_SIZE);
    const auto r = catalog_leaf_record(view(c.node), c.record_index);
    if (!r) return damage(node_text(c, c.node_number));
    if (r->type != RECORD_FOLDER && r->type != RECORD_FILE) return EngineStatus::NOT_FOUND;
    const std::size_t length = catalog_data_size(r->type);
    std::uint8_t key[catalog_key::MAX_SIZE] = {};
    write_catalog_key(key, r->key.parent, new_name);
    std::uint8_t data[file_record::SIZE];
    std::memcpy(data, c.node + r->where.data_offset, length);

    // Nothing is removed when the new name is taken by another record.
    const std::uint32_t number = c.node_number;
    const std::uint16_t index = c.record_index;
    Place place;
    const auto k = new_key(c, key);
    if (!k) return EngineStatus::NOT_FOUND;
    EngineStatus st = locate(c, *k, place);
    if (st != EngineStatus::OK) return st;
    if (place.exact && (place.node != number || place.index != index)) return EngineStatus::EXISTS;
    // Nor when the record could not go back in.
    st = room_for(c, *k, key[0], length);
    if (st != EngineStatus::OK) return st;

    st = remove_record(c);
    if (st != EngineStatus::OK) return st;
    return insert_record(c, key, data, static_cast<std::uint16_t>(length));
}

// ---------------------------------------------------------------------------

EngineStatus add_extent_record(ExtentDescriptor extent, std::uint32_t cnid, std::uint16_t first_block,
                               std::uint8_t fork_type) {
    TreeCursor& c = extents_cursor();
    EngineStatus st = open_extents_copy(c);
    if (st != EngineStatus::OK) return st;
    st = ensure_leaves(c);
    if (st != EngineStatus::OK) return st;
    const LeafEntry k = extents_entry({fork_type, cnid, first_block});

    // The fork's record that ends where this extent begins takes it when it
    // has an empty descriptor.
    if (!c.state.leaves.empty()) {
        Place place;
        st = locate(c, k, place);
        if (st != EngineStatus::OK) return st;
        if (place.exact) return EngineStatus::EXISTS;
        std::uint32_t node_number = place.node;
        unsigned index = place.index;
        if (index == 0 && place.pos > 0) {
            node_number = c.state.leaves[place.pos - 1].node;
            index = record_count(view(stored(c, node_number)));
        }
        if (index > 0) {
            std::uint8_t* node = read_node(node_number, c);
            if (!node) return EngineStatus::DAMAGED;
            const auto r = extents_leaf_record(view(node), index - 1);
            if (!r) return damage(node_text(c, node_number));
            if (r->key.file_id == cnid && r->key.fork_type == fork_type &&
                r->key.start_block + sum_counts(r->extents) == first_block) {
                ExtentRecord rec = r->extents;
                const auto slot = std::find_if(rec.begin(), rec.end(), unused);
                if (slot != rec.end()) {
                    *slot = extent;
                    write_extent_record(node + r->where.data_offset, rec);
                    put_node(c, node_number, node);
                    c.record_index = static_cast<std::uint16_t>(index - 1);
                    return EngineStatus::OK;
                }
            }
        }
    }
    std::uint8_t key[extents_key::SIZE];
    write_extents_key(key, {fork_type, cnid, first_block});
    std::uint8_t data[extent_record::SIZE] = {};
    write_extent(data, extent);
    st = insert_record(c, key, data, extent_record::SIZE);
    if (st != EngineStatus::OK) return st;
    set_header_field(c, bh::LEAF_RECORDS, header_field(c, bh::LEAF_RECORDS) + 1);
    sync_header(c);
    return EngineStatus::OK;
}

EngineStatus remove_extent_records(std::uint32_t cnid, std::uint8_t fork_type,
                                   std::vector<ExtentDescriptor>* freed) {
    TreeCursor& c = extents_cursor();
    EngineStatus st = open_extents_copy(c);
    if (st != EngineStatus::OK) return st;
    for (;;) {
        st = ensure_leaves(c);
        if (st != EngineStatus::OK) return st;
        if (c.state.leaves.empty()) return EngineStatus::OK;
        Place place;
        st = locate(c, extents_entry({fork_type, cnid, 0}), place);
        if (st != EngineStatus::OK) return st;
        std::uint32_t number = place.node;
        unsigned index = place.index;
        if (index == record_count(view(stored(c, number)))) {
            if (place.pos + 1 >= c.state.leaves.size()) return EngineStatus::OK;
            number = c.state.leaves[place.pos + 1].node;
            index = 0;
        }
        std::uint8_t* node = read_node(number, c);
        if (!node) return EngineStatus::DAMAGED;
        const auto r = extents_leaf_record(view(node), index);
        if (!r) return damage(node_text(c, number));
        if (r->key.file_id != cnid || r->key.fork_type != fork_type) return EngineStatus::OK;
        if (freed)
            for (const ExtentDescriptor& d : r->extents)
                if (!d.empty()) freed->push_back(d);
        c.record_index = static_cast<std::uint16_t>(index);
        st = remove_record(c);
        if (st != EngineStatus::OK) return st;
        const std::uint32_t leaf_records = header_field(c, bh::LEAF_RECORDS);
        set_header_field(c, bh::LEAF_RECORDS, leaf_records ? leaf_records - 1 : 0);
        sync_header(c);
    }
}

}  // namespace hfs
