// Checked readers of B*-tree nodes and keys. Nothing here reads
// outside the 512-byte node (or the span) it is given.
#include "engine/hfs.h"

#include <algorithm>
#include <cstring>

namespace hfs {

// The count is tested before any slot is read, because it sets where the slots and the table lie.
// At the limit of 124 records, slot 124 and the table start are both byte 262; a larger damaged
// count could move the slot position out of the node.
std::optional<std::uint16_t> record_offset(NodeView n, unsigned i) {
    const unsigned count = record_count(n);
    if (count > node::MAX_RECORDS || i > count) return std::nullopt;
    const std::uint16_t off = be16(&n[offset_slot(i)]);
    const std::size_t table = offset_table_start(count);
    if (off & 1u) return std::nullopt;
    // Slot 0 must hold exactly 14. In a node with no records that slot is the free-space offset,
    // so the same rule covers it.
    if (i == 0 ? off != node::FIRST_RECORD : off < node::FIRST_RECORD) return std::nullopt;
    // A record needs at least one byte before the table; the free space may be empty.
    if (i < count ? off >= table : off > table) return std::nullopt;
    return off;
}

std::optional<RecordSpan> record_span(NodeView n, unsigned i) {
    if (i >= record_count(n)) return std::nullopt;
    const auto a = record_offset(n, i);
    // For the last record, slot i + 1 is the free-space slot, which ends it. Offsets 14 and 34
    // give a length of 20. Each slot is checked on its own, so their order has to be tested here.
    const auto b = record_offset(n, i + 1);
    if (!a || !b || *b <= *a) return std::nullopt;
    return RecordSpan{*a, static_cast<std::uint16_t>(*b - *a)};
}

std::optional<std::uint16_t> free_space_offset(NodeView n) {
    return record_offset(n, record_count(n));
}

bool node_offsets_valid(NodeView n) {
    const unsigned count = record_count(n);
    if (count > node::MAX_RECORDS) return false;
    std::optional<std::uint16_t> prev;
    // The loop runs to i = count inclusive so that the free-space offset is checked too.
    for (unsigned i = 0; i <= count; ++i) {
        const auto off = record_offset(n, i);
        if (!off || (prev && *off <= *prev)) return false;
        prev = off;
    }
    return true;
}

// Only the slot number is checked. The offset is stored as given and the record count stays
// unchanged, so the caller keeps both consistent.
bool set_record_offset(NodeBuffer n, unsigned i, std::uint16_t offset) {
    if (i > node::MAX_RECORDS) return false;
    put_be16(&n[offset_slot(i)], offset);
    return true;
}

std::optional<KeyedRecord> keyed_record(NodeView n, unsigned i) {
    const auto s = record_span(n, i);
    if (!s) return std::nullopt;
    const std::size_t end = std::size_t{s->offset} + s->length;
    // Reading the key length byte is in bounds because record_span never returns an empty record.
    // A key at 14 with length 12 ends at 27, so its data starts at 28.
    const std::size_t data = data_offset_after_key(s->offset, n[s->offset]);
    if (data > end) return std::nullopt;
    return KeyedRecord{s->offset, static_cast<std::uint16_t>(data), static_cast<std::uint16_t>(end)};
}

// The child number is returned as stored, without comparison to the number of nodes in the tree.
std::optional<std::uint32_t> index_child(NodeView n, unsigned i) {
    const auto r = keyed_record(n, i);
    if (!r || r->data_length() < 4) return std::nullopt;
    return be32(&n[r->data_offset]);
}

bool node_in_use(NodeView header, std::uint32_t n) {
    if (n >= btree_header::MAP_NODES) return true;
    // Node 10 is tested in byte 249 (248 + 1) with mask 20h.
    return (header[btree_header::MAP_RECORD + bit_byte(n)] & bit_mask(n)) != 0;
}

bool set_node_in_use(NodeBuffer header, std::uint32_t n, bool in_use) {
    if (n >= btree_header::MAP_NODES) return false;
    std::uint8_t& b = header[btree_header::MAP_RECORD + bit_byte(n)];
    b = static_cast<std::uint8_t>(in_use ? (b | bit_mask(n)) : (b & ~bit_mask(n)));
    return true;
}

std::optional<CatalogKeyView> read_catalog_key(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t kl = bytes[catalog_key::KEY_LENGTH];
    if (kl < catalog_key::MIN_KEY_LENGTH || kl > catalog_key::MAX_KEY_LENGTH) return std::nullopt;
    // With a key length of at least 6, this guarantees 7 bytes, so the name length byte can be
    // read next.
    if (bytes.size() < std::size_t{kl} + 1) return std::nullopt;
    const std::uint8_t nl = bytes[catalog_key::NAME_LENGTH];
    // A name shorter than the key allows is accepted, as in index keys of fixed length 37.
    if (nl > catalog_key::MAX_NAME_LENGTH || nl > kl - catalog_key::MIN_KEY_LENGTH) return std::nullopt;
    return CatalogKeyView{be32(&bytes[catalog_key::PARENT]), bytes_as_chars(&bytes[catalog_key::NAME], nl)};
}

std::size_t write_catalog_key(std::uint8_t* out, std::uint32_t parent, std::string_view name) {
    const std::size_t nl = std::min(name.size(), catalog_key::MAX_NAME_LENGTH);
    out[catalog_key::KEY_LENGTH] = static_cast<std::uint8_t>(catalog_key::MIN_KEY_LENGTH + nl);
    out[catalog_key::RESERVED] = 0;
    put_be32(out + catalog_key::PARENT, parent);
    out[catalog_key::NAME_LENGTH] = static_cast<std::uint8_t>(nl);
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (nl) std::memcpy(out + catalog_key::NAME, name.data(), nl);
    // The count excludes padding: an 8-character name gives 15, and the pad byte is not written.
    return catalog_key::NAME + nl;
}

bool short_thread_fits(NodeView n, const KeyedRecord& r, std::uint8_t type) {
    if (type != RECORD_FOLDER_THREAD && type != RECORD_FILE_THREAD) return false;
    if (r.data_length() <= thread_record::NAME) return false;
    const std::uint8_t length = n[r.data_offset + thread_record::NAME];
    // A 5-character name needs 14 + 1 + 5 = 20 bytes of data.
    return length <= catalog_key::MAX_NAME_LENGTH && thread_record::NAME + 1u + length <= r.data_length();
}

std::optional<CatalogLeafRecord> catalog_leaf_record(NodeView n, unsigned i) {
    const auto r = keyed_record(n, i);
    if (!r || r->data_length() < 1) return std::nullopt;
    // The span stops where the data starts, so a damaged key length cannot pull record data into
    // the name.
    const auto key = read_catalog_key(n.subspan(r->offset, r->data_offset - r->offset));
    if (!key) return std::nullopt;
    const std::uint8_t type = n[r->data_offset];
    const std::size_t need = catalog_data_size(type);
    // An unknown type has need 0 and skips the size test.
    if (need && r->data_length() < need && !short_thread_fits(n, *r, type)) return std::nullopt;
    return CatalogLeafRecord{*r, *key, type};
}

std::optional<ExtentsKeyView> read_extents_key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < extents_key::SIZE) return std::nullopt;
    if (bytes[extents_key::KEY_LENGTH] != extents_key::KEY_LENGTH_VALUE) return std::nullopt;
    return ExtentsKeyView{bytes[extents_key::FORK_TYPE], be32(&bytes[extents_key::FILE_ID]),
                          be16(&bytes[extents_key::START_BLOCK])};
}

void write_extents_key(std::uint8_t* out, const ExtentsKeyView& k) {
    out[extents_key::KEY_LENGTH] = extents_key::KEY_LENGTH_VALUE;
    out[extents_key::FORK_TYPE] = k.fork_type;
    put_be32(out + extents_key::FILE_ID, k.file_id);
    put_be16(out + extents_key::START_BLOCK, k.start_block);
}

std::optional<ExtentsLeafRecord> extents_leaf_record(NodeView n, unsigned i) {
    const auto r = keyed_record(n, i);
    // This length test must precede read_extent_record, which takes a bare pointer and reads 12
    // bytes unchecked.
    if (!r || r->data_length() < extent_record::SIZE) return std::nullopt;
    const auto key = read_extents_key(n.subspan(r->offset, r->data_offset - r->offset));
    if (!key) return std::nullopt;
    return ExtentsLeafRecord{*r, *key, read_extent_record(&n[r->data_offset])};
}

}  // namespace hfs
