// HFS on-disk structures: the chief header of the volume engine.
//
// Every HFS structure stays in memory as its big-endian on-disk byte image.
// This header gives, for each structure, its field offsets and size as named constants in a namespace of its own
// (hfs::mdb, hfs::node, hfs::btree_header, hfs::catalog_key, hfs::folder_record,
// hfs::file_record, hfs::thread_record, hfs::extents_key,
// hfs::extent_descriptor, hfs::extent_record), the record, node and fork type
// codes, the special CNIDs, the byte-order helpers, and checked readers for the
// records of a 512-byte B*-tree node.
//
// Every byte read from a medium is untrusted. The node readers below check each
// record count, offset, key length and name length against the node's bounds
// and answer std::nullopt for anything damaged; they never read outside the
// 512 bytes of the node they are given (a fixed-extent span). The raw helpers
// (be16, be32, put_*, inc_*, dec_*) take a pointer: the caller guarantees that
// the 2 or 4 bytes are inside its buffer, typically by using a constant offset
// below into a buffer of the structure's size.
//
// Key comparisons (catalog and extents order) live in engine/names.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hfs {

// ---------------------------------------------------------------------------
// Byte order
// ---------------------------------------------------------------------------

inline constexpr std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline constexpr std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
inline constexpr void put_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline constexpr void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
// In-place counters: add or subtract 1, modulo 2^16 or 2^32 (a 32-bit field
// carries and borrows across its two 16-bit halves). They return the new value.
inline constexpr std::uint16_t inc_be16(std::uint8_t* p) {
    const auto v = static_cast<std::uint16_t>(be16(p) + 1u);
    put_be16(p, v);
    return v;
}
inline constexpr std::uint16_t dec_be16(std::uint8_t* p) {
    const auto v = static_cast<std::uint16_t>(be16(p) - 1u);
    put_be16(p, v);
    return v;
}
inline constexpr std::uint32_t inc_be32(std::uint8_t* p) {
    const std::uint32_t v = be32(p) + 1u;
    put_be32(p, v);
    return v;
}
inline constexpr std::uint32_t dec_be32(std::uint8_t* p) {
    const std::uint32_t v = be32(p) - 1u;
    put_be32(p, v);
    return v;
}

// A counted string inside a structure viewed as Mac OS Roman bytes.
inline std::string_view bytes_as_chars(const std::uint8_t* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// ---------------------------------------------------------------------------
// Units, volume layout, special CNIDs, type codes
// ---------------------------------------------------------------------------

inline constexpr std::size_t SECTOR_SIZE = 512;
inline constexpr std::uint32_t MDB_SECTOR = 2;  // the volume starts at sector 0

// Special catalog node identifiers.
inline constexpr std::uint32_t CNID_ROOT_PARENT = 1;
inline constexpr std::uint32_t CNID_ROOT_FOLDER = 2;
inline constexpr std::uint32_t CNID_EXTENTS_FILE = 3;
inline constexpr std::uint32_t CNID_CATALOG_FILE = 4;

// Catalog data record types (first byte of the data record).
inline constexpr std::uint8_t RECORD_FOLDER = 1;
inline constexpr std::uint8_t RECORD_FILE = 2;
inline constexpr std::uint8_t RECORD_FOLDER_THREAD = 3;
inline constexpr std::uint8_t RECORD_FILE_THREAD = 4;

// Node types (byte 8 of a node).
inline constexpr std::uint8_t NODE_TYPE_INDEX = 0x00;
inline constexpr std::uint8_t NODE_TYPE_HEADER = 0x01;
inline constexpr std::uint8_t NODE_TYPE_MAP = 0x02;
inline constexpr std::uint8_t NODE_TYPE_LEAF = 0xFF;

// Fork types (byte 1 of an extents key).
inline constexpr std::uint8_t FORK_DATA = 0x00;
inline constexpr std::uint8_t FORK_RESOURCE = 0xFF;

// Bit n of the volume bitmap or of the header node's map: byte n / 8, mask
// 80h >> (n mod 8), most significant bit first. Set = in use.
inline constexpr std::size_t bit_byte(std::uint32_t n) { return n / 8; }
inline constexpr std::uint8_t bit_mask(std::uint32_t n) {
    return static_cast<std::uint8_t>(0x80u >> (n % 8));
}

// First sector of allocation block n, counted from the volume start (sector 0):
// (MDB sector − 2) + first-block sector + n × sectors per block.
inline constexpr std::uint32_t block_sector(std::uint32_t first_block_sector,
                                            std::uint32_t sectors_per_block,
                                            std::uint32_t n) {
    return (MDB_SECTOR - 2) + first_block_sector + n * sectors_per_block;
}

// ---------------------------------------------------------------------------
// MasterDirectoryBlock: sector 2 (alternate copy in the second-to-last sector)
// ---------------------------------------------------------------------------
namespace mdb {
inline constexpr std::size_t SIGNATURE = 0;            // 2: 42h 44h "BD"
inline constexpr std::size_t CREATE_DATE = 2;          // 4
inline constexpr std::size_t MODIFY_DATE = 6;          // 4
inline constexpr std::size_t ATTRIBUTES = 10;          // 2
inline constexpr std::size_t ROOT_FILE_COUNT = 12;     // 2: files in the root folder
inline constexpr std::size_t BITMAP_SECTOR = 14;       // 2: first sector of the volume bitmap
inline constexpr std::size_t ALLOC_SEARCH_START = 16;  // 2
inline constexpr std::size_t BLOCK_COUNT = 18;         // 2: number of allocation blocks
inline constexpr std::size_t BLOCK_SIZE = 20;          // 4: allocation block size in bytes
inline constexpr std::size_t CLUMP_SIZE = 24;          // 4: default clump size
inline constexpr std::size_t FIRST_BLOCK_SECTOR = 28;  // 2: first sector of allocation block 0
inline constexpr std::size_t NEXT_CNID = 30;           // 4
inline constexpr std::size_t FREE_BLOCKS = 34;         // 2
inline constexpr std::size_t VOLUME_NAME = 36;         // 28: length byte + characters
inline constexpr std::size_t BACKUP_DATE = 64;         // 4
inline constexpr std::size_t BACKUP_SEQUENCE = 68;     // 2
inline constexpr std::size_t WRITE_COUNT = 70;         // 4
inline constexpr std::size_t EXTENTS_CLUMP_SIZE = 74;  // 4
inline constexpr std::size_t CATALOG_CLUMP_SIZE = 78;  // 4
inline constexpr std::size_t ROOT_FOLDER_COUNT = 82;   // 2: folders in the root folder
inline constexpr std::size_t FILE_COUNT = 84;          // 4: files on the volume
inline constexpr std::size_t FOLDER_COUNT = 88;        // 4: folders on the volume
inline constexpr std::size_t FINDER_INFO = 92;         // 32
inline constexpr std::size_t VOLUME_CACHE_SIZE = 124;  // 2
inline constexpr std::size_t BITMAP_CACHE_SIZE = 126;  // 2
inline constexpr std::size_t COMMON_CACHE_SIZE = 128;  // 2
inline constexpr std::size_t EXTENTS_FILE_SIZE = 130;  // 4: logical size in bytes
inline constexpr std::size_t EXTENTS_FILE_EXTENTS = 134;  // 12: ExtentRecord
inline constexpr std::size_t CATALOG_FILE_SIZE = 146;  // 4: logical size in bytes
inline constexpr std::size_t CATALOG_FILE_EXTENTS = 150;  // 12: ExtentRecord
inline constexpr std::size_t REST = 162;               // 350: left as found
inline constexpr std::size_t SIZE = 512;

inline constexpr std::uint16_t SIGNATURE_VALUE = 0x4244;  // "BD"
inline constexpr std::size_t VOLUME_NAME_FIELD_SIZE = 28;
inline constexpr std::size_t MAX_VOLUME_NAME_LENGTH = 27;
inline constexpr std::size_t FINDER_INFO_SIZE = 32;
}  // namespace mdb

// ---------------------------------------------------------------------------
// B*-tree nodes
// ---------------------------------------------------------------------------
inline constexpr std::size_t NODE_SIZE = 512;

// A node's bytes. Use NodeView for reading, NodeBuffer for writing; both
// convert implicitly from std::array<uint8_t, 512> and uint8_t[512]; for a
// node inside a larger buffer write NodeView{p, NODE_SIZE}.
using NodeView = std::span<const std::uint8_t, NODE_SIZE>;
using NodeBuffer = std::span<std::uint8_t, NODE_SIZE>;

// NodeDescriptor: bytes 0-13 of every node.
namespace node {
inline constexpr std::size_t FORWARD_LINK = 0;   // 4: next node at this level, 0 = none
inline constexpr std::size_t BACKWARD_LINK = 4;  // 4: previous node, 0 = none
inline constexpr std::size_t TYPE = 8;           // 1: NODE_TYPE_*
inline constexpr std::size_t HEIGHT = 9;         // 1: 1 for leaves
inline constexpr std::size_t RECORD_COUNT = 10;  // 2
inline constexpr std::size_t RESERVED = 12;      // 2: 0
inline constexpr std::size_t DESCRIPTOR_SIZE = 14;

// Record offsets: the offset of record i is the 16-bit value at byte
// 510 − 2 × i; slot i = record count holds the offset of the free space.
// A node with n records holds n + 1 offsets; records, free space and offsets
// share the 498 bytes after the descriptor.
inline constexpr std::size_t FIRST_RECORD = DESCRIPTOR_SIZE;  // record 0 is at 14
// The most records a node can hold: each record takes at least 2 bytes (even,
// non-empty) plus its 2-byte offset, and the free-space offset takes 2 more:
// 4n + 2 ≤ 498.
inline constexpr unsigned MAX_RECORDS = (NODE_SIZE - DESCRIPTOR_SIZE - 2) / 4;  // 124
}  // namespace node

// Byte position of offset slot i (0 ≤ i ≤ node::MAX_RECORDS).
inline constexpr std::size_t offset_slot(unsigned i) { return NODE_SIZE - 2 - 2 * std::size_t{i}; }
// First byte of the offset table of a node with n records (n + 1 slots).
inline constexpr std::size_t offset_table_start(unsigned n) {
    return NODE_SIZE - 2 * (std::size_t{n} + 1);
}

// Descriptor fields.
inline std::uint32_t forward_link(NodeView n) { return be32(&n[node::FORWARD_LINK]); }
inline std::uint32_t backward_link(NodeView n) { return be32(&n[node::BACKWARD_LINK]); }
inline std::uint8_t node_type(NodeView n) { return n[node::TYPE]; }
inline std::uint8_t node_height(NodeView n) { return n[node::HEIGHT]; }
inline std::uint16_t record_count(NodeView n) { return be16(&n[node::RECORD_COUNT]); }

// Checked record offsets. All of them answer std::nullopt for a damaged node;
// a node is sound when its record count is at most node::MAX_RECORDS and its
// n + 1 offsets are even, start at 14, strictly increase and end at or before
// the start of the offset table.
//
// record_offset (node, i), 0 ≤ i ≤ record count: the offset in slot i, checked
//   on its own: even, ≥ 14, and inside the records area (< the offset table
//   start for a record, ≤ it for the free-space slot i = count).
// record_span (node, i), i < record count: offset and length of record i
//   (up to the offset of record i + 1), both offsets checked and increasing.
// free_space_offset (node): the checked offset in slot record count.
// node_offsets_valid (node): the whole layout check above.
struct RecordSpan {
    std::uint16_t offset;
    std::uint16_t length;
};
std::optional<std::uint16_t> record_offset(NodeView n, unsigned i);
std::optional<RecordSpan> record_span(NodeView n, unsigned i);
std::optional<std::uint16_t> free_space_offset(NodeView n);
bool node_offsets_valid(NodeView n);
// Writes slot i (i ≤ node::MAX_RECORDS; false and nothing written otherwise).
bool set_record_offset(NodeBuffer n, unsigned i, std::uint16_t offset);

// Leaf data rule: the data that follows a key starts at key offset + key
// length + 1, plus 1 when that is odd. The same rule places an index record's
// child node number after its key (38 for the 37-byte catalog index keys).
inline constexpr std::size_t data_offset_after_key(std::size_t key_offset,
                                                   std::uint8_t key_length) {
    const std::size_t d = key_offset + key_length + 1;
    return d + (d & 1);
}

// A record made of a key (length byte first) and the data after it, checked:
// the key and the padded data start lie inside the record (data_offset ≤ end;
// the data may be empty: callers check data_length against what they read).
struct KeyedRecord {
    std::uint16_t offset;       // the key (its length byte)
    std::uint16_t data_offset;  // data_offset_after_key (offset, key length)
    std::uint16_t end;          // offset of the next record (or the free space)
    std::uint16_t data_length() const { return static_cast<std::uint16_t>(end - data_offset); }
};
std::optional<KeyedRecord> keyed_record(NodeView n, unsigned i);

// Child node number of index record i (4 bytes after the key), checked.
std::optional<std::uint32_t> index_child(NodeView n, unsigned i);

// ---------------------------------------------------------------------------
// Header node (node 0) and BTreeHeader (its first record); node offsets
// ---------------------------------------------------------------------------
namespace btree_header {
inline constexpr std::size_t DEPTH_32 = 12;      // 4: bytes 12-15 read as one value (see tree_depth)
inline constexpr std::size_t DEPTH = 14;         // 2: number of levels
inline constexpr std::size_t ROOT = 16;          // 4: root node number
inline constexpr std::size_t LEAF_RECORDS = 20;  // 4: number of leaf records
inline constexpr std::size_t FIRST_LEAF = 24;    // 4
inline constexpr std::size_t LAST_LEAF = 28;     // 4
inline constexpr std::size_t NODE_SIZE_FIELD = 32;  // 2: 512
inline constexpr std::size_t MAX_KEY_LENGTH = 34;   // 2: 37 catalog, 7 extents
inline constexpr std::size_t TOTAL_NODES = 36;   // 4
inline constexpr std::size_t FREE_NODES = 40;    // 4
inline constexpr std::size_t RESERVED = 44;      // 76
inline constexpr std::size_t HEADER_RECORD_SIZE = 106;

// The header node's three records at fixed offsets; free space at 504.
inline constexpr std::uint16_t HEADER_RECORD = 14;
inline constexpr std::uint16_t RESERVED_RECORD = 120;  // 128 bytes
inline constexpr std::uint16_t MAP_RECORD = 248;       // 256 bytes: the node map
inline constexpr std::uint16_t FREE_SPACE = 504;
inline constexpr std::uint16_t RECORD_COUNT_VALUE = 3;
inline constexpr std::size_t MAP_SIZE = 256;
inline constexpr std::uint32_t MAP_NODES = MAP_SIZE * 8;  // nodes 0-2047

inline constexpr std::uint16_t CATALOG_MAX_KEY_LENGTH = 37;
inline constexpr std::uint16_t EXTENTS_MAX_KEY_LENGTH = 7;
}  // namespace btree_header

// Tree depth as the engine reads it: bytes 12-15 of the header node as one
// 32-bit value, which equals the 16-bit depth at 14 because the descriptor's
// reserved bytes 12-13 are 0.
inline std::uint32_t tree_depth(NodeView header) { return be32(&header[btree_header::DEPTH_32]); }

// Node map of the header node: node n in use. Nodes beyond the map (n ≥ 2048)
// are reported in use so that nobody allocates them; setting them is refused.
bool node_in_use(NodeView header, std::uint32_t n);
bool set_node_in_use(NodeBuffer header, std::uint32_t n, bool in_use);

// ---------------------------------------------------------------------------
// CatalogKey
// ---------------------------------------------------------------------------
namespace catalog_key {
inline constexpr std::size_t KEY_LENGTH = 0;   // 1: not counting itself; 6 + name length
inline constexpr std::size_t RESERVED = 1;     // 1: 0
inline constexpr std::size_t PARENT = 2;       // 4: parent CNID
inline constexpr std::size_t NAME_LENGTH = 6;  // 1: 0 to 31
inline constexpr std::size_t NAME = 7;         // name characters
inline constexpr std::size_t MAX_NAME_LENGTH = 31;
inline constexpr std::uint8_t MIN_KEY_LENGTH = 6;
inline constexpr std::uint8_t MAX_KEY_LENGTH = 37;
inline constexpr std::size_t MAX_SIZE = 1 + MAX_KEY_LENGTH;  // 38 bytes with the length byte

// Catalog index records: 42 bytes, a 38-byte key area (key length byte 37,
// zero after the name) then the child node number at byte 38.
inline constexpr std::size_t INDEX_RECORD_SIZE = 42;
inline constexpr std::size_t INDEX_CHILD = 38;
}  // namespace catalog_key

// A decoded catalog key; name points into the byte image it was read from.
struct CatalogKeyView {
    std::uint32_t parent = 0;
    std::string_view name;
};

// Reads and checks the key at the start of `bytes` (all the bytes it may
// occupy): key length 6 to 37 and inside `bytes`, name length at most 31 and
// at most key length − 6. std::nullopt when damaged.
std::optional<CatalogKeyView> read_catalog_key(std::span<const std::uint8_t> bytes);

// Writes a leaf-form key (key length 6 + name length, reserved 0, parent,
// name) to out, which must hold catalog_key::MAX_SIZE bytes; a name longer
// than 31 characters is cut to 31. Returns the bytes written (7 + name length).
std::size_t write_catalog_key(std::uint8_t* out, std::uint32_t parent, std::string_view name);

// ---------------------------------------------------------------------------
// Catalog data records
// ---------------------------------------------------------------------------
namespace folder_record {
inline constexpr std::size_t TYPE = 0;          // 1: RECORD_FOLDER
inline constexpr std::size_t RESERVED = 1;      // 1
inline constexpr std::size_t FLAGS = 2;         // 2
inline constexpr std::size_t VALENCE = 4;       // 2: files and folders directly inside
inline constexpr std::size_t CNID = 6;          // 4
inline constexpr std::size_t CREATE_DATE = 10;  // 4
inline constexpr std::size_t MODIFY_DATE = 14;  // 4
inline constexpr std::size_t BACKUP_DATE = 18;  // 4
inline constexpr std::size_t FINDER_INFO = 22;  // 16: the fields below
inline constexpr std::size_t WINDOW_RECT = 22;  // 8: top, left, bottom, right
inline constexpr std::size_t FINDER_FLAGS = 30; // 2
inline constexpr std::size_t LOCATION = 32;     // 4: vertical, horizontal
inline constexpr std::size_t VIEW = 36;         // 2
inline constexpr std::size_t EXT_FINDER_INFO = 38;  // 16
inline constexpr std::size_t RESERVED_2 = 54;   // 16
inline constexpr std::size_t SIZE = 70;
}  // namespace folder_record

namespace file_record {
inline constexpr std::size_t TYPE = 0;             // 1: RECORD_FILE
inline constexpr std::size_t RESERVED = 1;         // 1
inline constexpr std::size_t FLAGS = 2;            // 1: FLAG_LOCKED
inline constexpr std::size_t FILE_TYPE_BYTE = 3;   // 1: 0
inline constexpr std::size_t FINDER_TYPE = 4;      // 4 characters
inline constexpr std::size_t FINDER_CREATOR = 8;   // 4 characters
inline constexpr std::size_t FINDER_FLAGS = 12;    // 2: FINDER_INVISIBLE
inline constexpr std::size_t FINDER_LOCATION = 14; // 4: vertical, horizontal
inline constexpr std::size_t FINDER_FOLDER = 18;   // 2: window / folder
inline constexpr std::size_t CNID = 20;            // 4
inline constexpr std::size_t DATA_START_BLOCK = 24;     // 2: always 0
inline constexpr std::size_t DATA_LOGICAL_SIZE = 26;    // 4
inline constexpr std::size_t DATA_PHYSICAL_SIZE = 30;   // 4: allocated blocks × block size
inline constexpr std::size_t RSRC_START_BLOCK = 34;     // 2: always 0
inline constexpr std::size_t RSRC_LOGICAL_SIZE = 36;    // 4
inline constexpr std::size_t RSRC_PHYSICAL_SIZE = 40;   // 4
inline constexpr std::size_t CREATE_DATE = 44;     // 4
inline constexpr std::size_t MODIFY_DATE = 48;     // 4
inline constexpr std::size_t BACKUP_DATE = 52;     // 4
inline constexpr std::size_t EXT_FINDER_INFO = 56; // 16
inline constexpr std::size_t CLUMP_SIZE = 72;      // 2
inline constexpr std::size_t DATA_EXTENTS = 74;    // 12: ExtentRecord
inline constexpr std::size_t RSRC_EXTENTS = 86;    // 12: ExtentRecord
inline constexpr std::size_t RESERVED_2 = 98;      // 4
inline constexpr std::size_t SIZE = 102;

inline constexpr std::uint8_t FLAG_LOCKED = 0x01;
inline constexpr std::uint16_t FINDER_INVISIBLE = 0x4000;
}  // namespace file_record

namespace thread_record {
inline constexpr std::size_t TYPE = 0;       // 1: RECORD_FOLDER_THREAD or RECORD_FILE_THREAD
inline constexpr std::size_t RESERVED = 1;   // 9: 1 + 8 reserved bytes
inline constexpr std::size_t PARENT = 10;    // 4: CNID of the parent of the folder or file
inline constexpr std::size_t NAME = 14;      // 32: length byte and up to 31 characters
inline constexpr std::size_t NAME_FIELD_SIZE = 32;
inline constexpr std::size_t SIZE = 46;
}  // namespace thread_record

// Size of the data record of a catalog record type, 0 for an unknown type.
inline constexpr std::size_t catalog_data_size(std::uint8_t type) {
    switch (type) {
    case RECORD_FOLDER: return folder_record::SIZE;
    case RECORD_FILE: return file_record::SIZE;
    case RECORD_FOLDER_THREAD:
    case RECORD_FILE_THREAD: return thread_record::SIZE;
    default: return 0;
    }
}

// Record i of a catalog leaf, checked: the key is sound (read_catalog_key),
// the data is at the padded offset after it and holds at least one byte, and
// a data record of a known type (1-4) is at least that type's full size, so
// its fields at the offsets above may be read. A thread record may be
// shorter when its name fits (short_thread_fits: some HFS writers make them);
// read no thread field past its name then. Unknown types are returned
// as they are (type = their first byte) for the caller to skip.
struct CatalogLeafRecord {
    KeyedRecord where;
    CatalogKeyView key;  // points into the node
    std::uint8_t type;   // first byte of the data record
};
std::optional<CatalogLeafRecord> catalog_leaf_record(NodeView n, unsigned i);
// A thread record (of `type`) shorter than 46 bytes whose parent and name
// lie inside its data.
bool short_thread_fits(NodeView n, const KeyedRecord& r, std::uint8_t type);

// ---------------------------------------------------------------------------
// ExtentDescriptor, ExtentRecord
// ---------------------------------------------------------------------------
namespace extent_descriptor {
inline constexpr std::size_t START = 0;  // 2: start allocation block
inline constexpr std::size_t COUNT = 2;  // 2: number of allocation blocks
inline constexpr std::size_t SIZE = 4;
}  // namespace extent_descriptor

namespace extent_record {
inline constexpr std::size_t DESCRIPTORS = 3;
inline constexpr std::size_t SIZE = DESCRIPTORS * extent_descriptor::SIZE;  // 12
}  // namespace extent_record

// Decoded descriptor. Start 0 and count 0 is empty: an extent walk stops at the
// first empty descriptor; the search for a free slot takes the first one whose
// start block is 0.
struct ExtentDescriptor {
    std::uint16_t start = 0;
    std::uint16_t count = 0;
    bool empty() const { return start == 0 && count == 0; }
    friend bool operator==(const ExtentDescriptor&, const ExtentDescriptor&) = default;
};
using ExtentRecord = std::array<ExtentDescriptor, extent_record::DESCRIPTORS>;

inline ExtentDescriptor read_extent(const std::uint8_t* p) {
    return {be16(p + extent_descriptor::START), be16(p + extent_descriptor::COUNT)};
}
inline void write_extent(std::uint8_t* p, ExtentDescriptor e) {
    put_be16(p + extent_descriptor::START, e.start);
    put_be16(p + extent_descriptor::COUNT, e.count);
}
// p: the 12 bytes of an ExtentRecord.
inline ExtentRecord read_extent_record(const std::uint8_t* p) {
    return {read_extent(p), read_extent(p + 4), read_extent(p + 8)};
}
inline void write_extent_record(std::uint8_t* p, const ExtentRecord& r) {
    for (std::size_t i = 0; i < r.size(); ++i) write_extent(p + i * extent_descriptor::SIZE, r[i]);
}

// ---------------------------------------------------------------------------
// ExtentsKey (8 bytes with its length byte; a leaf record is the key and one
// 12-byte ExtentRecord: 20 bytes)
// ---------------------------------------------------------------------------
namespace extents_key {
inline constexpr std::size_t KEY_LENGTH = 0;   // 1: 7
inline constexpr std::size_t FORK_TYPE = 1;    // 1: FORK_DATA or FORK_RESOURCE
inline constexpr std::size_t FILE_ID = 2;      // 4: file CNID
inline constexpr std::size_t START_BLOCK = 6;  // 2: block within the fork where this record begins
inline constexpr std::size_t SIZE = 8;
inline constexpr std::uint8_t KEY_LENGTH_VALUE = 7;
inline constexpr std::size_t LEAF_RECORD_SIZE = SIZE + extent_record::SIZE;  // 20
}  // namespace extents_key

struct ExtentsKeyView {
    std::uint8_t fork_type = FORK_DATA;
    std::uint32_t file_id = 0;
    std::uint16_t start_block = 0;
    friend bool operator==(const ExtentsKeyView&, const ExtentsKeyView&) = default;
};

// Reads and checks an extents key: key length 7 and 8 bytes available.
std::optional<ExtentsKeyView> read_extents_key(std::span<const std::uint8_t> bytes);
// Writes the 8-byte key to out.
void write_extents_key(std::uint8_t* out, const ExtentsKeyView& k);

// Record i of an extents leaf, checked: a sound key and 12 bytes of
// ExtentRecord after it (at record offset + 8).
struct ExtentsLeafRecord {
    KeyedRecord where;
    ExtentsKeyView key;
    ExtentRecord extents;
};
std::optional<ExtentsLeafRecord> extents_leaf_record(NodeView n, unsigned i);

}  // namespace hfs
