// Byte order, structure layouts and the checked node readers of engine/hfs.h.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/hfs.h"

namespace {

using hfs::be16;
using hfs::be32;

// --- byte order -------------------------------------------------------------

TEST(ByteOrder, ReadsAndWritesBigEndian) {
    // Zero bytes on both sides make a stray write show up in the whole-array comparison. The two
    // writes start at offsets 1 and 4, so whatever the array's own alignment, one of them lands on
    // an odd address and the helpers have to work there.
    std::array<std::uint8_t, 6> b{};
    hfs::put_be32(b.data() + 1, 0x12345678u);
    hfs::put_be16(b.data() + 4, 0xABCD);  // overwrites the 32-bit value's low byte
    EXPECT_EQ(b, (std::array<std::uint8_t, 6>{0x00, 0x12, 0x34, 0x56, 0xAB, 0xCD}));
    EXPECT_EQ(be32(b.data() + 1), 0x123456ABu);
    EXPECT_EQ(be16(b.data() + 4), 0xABCD);
}

// Each case stores `before`, steps it once up or down, and checks both the returned value and the
// stored bytes. The values force a carry or borrow between bytes and between the two 16-bit
// halves, and a wrap at either end of the range, such as FFFFFFFFh + 1 = 0 and 0 - 1 = FFFFh for
// the narrow counter.
TEST(ByteOrder, CountersCarryAcrossHalvesAndTouchNothingElse) {
    struct Case {
        bool wide, up;
        std::uint32_t before, after;
    };
    const Case cases[] = {
        {true, true, 0x0000FFFFu, 0x00010000u},  {true, false, 0x00010000u, 0x0000FFFFu},
        {true, true, 0x00FFFFFFu, 0x01000000u},  {true, false, 0x01000000u, 0x00FFFFFFu},
        {true, true, 0xFFFFFFFFu, 0u},           {true, false, 0u, 0xFFFFFFFFu},
        {true, true, 41u, 42u},                  {false, true, 0x00FFu, 0x0100u},
        {false, false, 0x0100u, 0x00FFu},        {false, true, 0xFFFFu, 0u},
        {false, false, 0u, 0xFFFFu},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 8> b;
        // EEh is a guard pattern around the counter, which starts at byte 2. A 16-bit counter
        // leaves bytes 4 to 7 as guards, so a carry that runs on into the next half is caught as
        // well.
        b.fill(0xEE);
        std::uint8_t* p = b.data() + 2;
        if (c.wide) {
            hfs::put_be32(p, c.before);
            // The helpers return the value after the step, not the one before it. The 16-bit
            // results are compared with a 32-bit `after`, so they must already have wrapped to 16
            // bits.
            EXPECT_EQ(c.up ? hfs::inc_be32(p) : hfs::dec_be32(p), c.after);
            EXPECT_EQ(be32(p), c.after);
        } else {
            hfs::put_be16(p, static_cast<std::uint16_t>(c.before));
            EXPECT_EQ(c.up ? hfs::inc_be16(p) : hfs::dec_be16(p), c.after);
            EXPECT_EQ(be16(p), c.after);
        }
        const std::size_t width = c.wide ? 4 : 2;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (i < 2 || i >= 2 + width) {
                EXPECT_EQ(b[i], 0xEE) << "byte " << i << " changed";
            }
    }
}

// --- layouts: every structure is contiguous and of its size ----------------

static_assert(hfs::mdb::VOLUME_NAME + hfs::mdb::VOLUME_NAME_FIELD_SIZE == hfs::mdb::BACKUP_DATE);
// Each sum says that one field ends exactly where the next begins. A wrong offset or size
// therefore stops the build, before a test can run against a shifted layout.
static_assert(hfs::mdb::FINDER_INFO + hfs::mdb::FINDER_INFO_SIZE == hfs::mdb::VOLUME_CACHE_SIZE);
static_assert(hfs::mdb::CATALOG_FILE_EXTENTS + hfs::extent_record::SIZE == hfs::mdb::REST);
static_assert(hfs::btree_header::HEADER_RECORD + hfs::btree_header::HEADER_RECORD_SIZE ==
              hfs::btree_header::RESERVED_RECORD);
static_assert(hfs::btree_header::RESERVED + 76 == hfs::btree_header::RESERVED_RECORD);
static_assert(hfs::btree_header::MAP_RECORD + hfs::btree_header::MAP_SIZE == hfs::btree_header::FREE_SPACE);
static_assert(hfs::folder_record::RESERVED_2 + 16 == hfs::folder_record::SIZE);
static_assert(hfs::file_record::RSRC_EXTENTS + hfs::extent_record::SIZE == hfs::file_record::RESERVED_2);
static_assert(hfs::file_record::RESERVED_2 + 4 == hfs::file_record::SIZE);
static_assert(hfs::thread_record::NAME + hfs::thread_record::NAME_FIELD_SIZE == hfs::thread_record::SIZE);
// 20 bytes are the 8-byte key (length byte plus 7) and the 12-byte extent record, with no padding
// between them.
static_assert(hfs::extents_key::LEAF_RECORD_SIZE == 20);
// A key of the greatest length, 37, takes 38 bytes with its length byte. That is already even, so
// the child node number follows at byte 38 with no pad.
static_assert(hfs::data_offset_after_key(0, hfs::catalog_key::MAX_KEY_LENGTH) == hfs::catalog_key::INDEX_CHILD);
// Offsets are stored backwards from the end of the node: slot i is at 510 - 2 × i. Slot 3 at 504
// is the free-space slot of a node with three records, such as the tree header.
static_assert(hfs::offset_slot(0) == 510 && hfs::offset_slot(3) == 504);

TEST(Layout, LeafDataOffsetRule) {
    // key offset + key length + 1, plus 1 when odd
    struct Case { std::size_t key_offset; std::uint8_t key_length; std::size_t data; };
    // Length 6 at offset 14 gives 14 + 6 + 1 = 21, padded to 22, while length 7 gives 22 with no
    // pad. So an even key length costs a pad byte and an odd one does not, as long as the record
    // itself starts on an even offset.
    const Case cases[] = {{14, 6, 22}, {14, 7, 22}, {14, 9, 24}, {14, 37, 52}, {68, 10, 80}, {68, 11, 80}};
    for (const Case& c : cases)
        EXPECT_EQ(hfs::data_offset_after_key(c.key_offset, c.key_length), c.data)
            << c.key_offset << "+" << int{c.key_length};
}

TEST(Layout, ExtentRecordRoundTrip) {
    // The second descriptor uses all four byte positions with different values, so swapped bytes
    // or a swapped start and count would show in the expected array.
    const hfs::ExtentRecord r{{{5, 3}, {0x1234, 0xFEDC}, {0, 0}}};
    std::array<std::uint8_t, 12> b{};
    hfs::write_extent_record(b.data(), r);
    EXPECT_EQ(b, (std::array<std::uint8_t, 12>{0, 5, 0, 3, 0x12, 0x34, 0xFE, 0xDC, 0, 0, 0, 0}));
    EXPECT_EQ(hfs::read_extent_record(b.data()), r);
    EXPECT_TRUE(r[2].empty());
    // A start of 0 alone does not make a descriptor empty: with a count of 1 it still describes a
    // block.
    EXPECT_FALSE((hfs::ExtentDescriptor{0, 1}).empty());
}

// --- nodes ---------------------------------------------------------------------

// A node at the very end of a heap block: a read past byte 511 is caught by
// the address sanitizer.
struct Node {
    // The trailing parentheses zero the block. Tests rely on this, because descriptor fields and
    // offset slots they never set must read as 0.
    std::unique_ptr<std::uint8_t[]> mem{new std::uint8_t[hfs::NODE_SIZE]()};
    hfs::NodeBuffer buf() { return hfs::NodeBuffer{mem.get(), hfs::NODE_SIZE}; }
    hfs::NodeView view() const { return hfs::NodeView{mem.get(), hfs::NODE_SIZE}; }
    std::uint8_t* p() { return mem.get(); }
};

// Appends catalog leaf records (key then data, each padded to even) and
// keeps descriptor and offsets consistent.
struct LeafBuilder {
    // Between calls, `free` is the offset of the first unused byte, `count` is the number of
    // records, and slot `count` of the node holds `free`. It starts at 14, just behind the node
    // descriptor.
    Node n;
    std::uint16_t free = 14;
    unsigned count = 0;
    LeafBuilder() {
        n.p()[hfs::node::TYPE] = hfs::NODE_TYPE_LEAF;
        n.p()[hfs::node::HEIGHT] = 1;
        // With no records, slot 0 is the free-space slot. The first add() leaves its value in
        // place, and it then becomes the offset of record 0.
        hfs::set_record_offset(n.buf(), 0, free);
    }
    // Makes no check for room, so the caller must know that the record and its new slot fit. Only
    // the type byte of the data is set; the rest stays zero.
    void add(std::uint32_t parent, std::string_view name, std::uint8_t type, std::size_t data_size) {
        std::uint8_t* at = n.p() + free;
        hfs::write_catalog_key(at, parent, name);
        // The key length is read back from the node, so the key has to be written first. For
        // "Alpha" it is 6 + 5 = 11, which puts the data at byte 12 of the record.
        std::size_t len = hfs::data_offset_after_key(0, at[0]);
        at[len] = type;
        len += data_size + (data_size & 1);
        free = static_cast<std::uint16_t>(free + len);
        ++count;
        hfs::put_be16(n.p() + hfs::node::RECORD_COUNT, static_cast<std::uint16_t>(count));
        // The slot that held the old free offset now serves as this record's offset, so only the
        // next slot needs writing. Both the count and this slot must be updated, or the new record
        // would have no valid end.
        hfs::set_record_offset(n.buf(), count, free);
    }
};

TEST(Node, GreatestNumberOfCatalogRecordsKeepsOffsetsInside) {
    // The smallest catalog leaf record is a thread keyed by (CNID, empty
    // name): an 8-byte key and 46 bytes of data. Fill a leaf with as many as
    // the thread fit test (free + 2 × count + 60 ≤ 512) admits.
    LeafBuilder b;
    // Each record takes 54 bytes. With 7 records the sum is 392 + 14 + 60 = 466 and an eighth is
    // added; with 8 it is 446 + 16 + 60 = 522, which ends the loop.
    while (b.free + 2u * b.count + 60u <= hfs::NODE_SIZE)
        b.add(100 + b.count, "", hfs::RECORD_FOLDER_THREAD, hfs::thread_record::SIZE);
    ASSERT_EQ(b.count, 8u);
    const hfs::NodeView v = b.n.view();
    ASSERT_TRUE(hfs::node_offsets_valid(v));
    // Eight records need nine slots, counting the one for free space, so the table starts at 512 -
    // 18 = 494, above the free offset of 446.
    const std::size_t table = hfs::offset_table_start(b.count);
    EXPECT_LE(*hfs::free_space_offset(v), table);
    EXPECT_GE(table, hfs::node::DESCRIPTOR_SIZE);
    for (unsigned i = 0; i <= b.count; ++i) {
        EXPECT_GE(hfs::offset_slot(i), table);
        EXPECT_LE(hfs::offset_slot(i) + 2, hfs::NODE_SIZE);
    }
    for (unsigned i = 0; i < b.count; ++i) {
        const auto r = hfs::catalog_leaf_record(v, i);
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->key.parent, 100 + i);
        EXPECT_TRUE(r->key.name.empty());
        EXPECT_EQ(r->type, hfs::RECORD_FOLDER_THREAD);
        EXPECT_EQ(r->where.offset, 14 + 54 * i);
        EXPECT_EQ(r->where.data_offset, 14 + 54 * i + 8);
        EXPECT_GE(r->where.end, r->where.data_offset + hfs::thread_record::SIZE);
        EXPECT_LE(r->where.end, table);
    }
    // An index equal to the count does have a slot, but that slot only marks the end of the last
    // record.
    EXPECT_FALSE(hfs::record_span(v, b.count)) << "no record at the free-space slot";
}

TEST(Node, MostRecordsAnyNodeCanHold) {
    // 124 two-byte records fill the node exactly; a 125th count is refused.
    Node n;
    const unsigned count = hfs::node::MAX_RECORDS;
    hfs::put_be16(n.p() + hfs::node::RECORD_COUNT, static_cast<std::uint16_t>(count));
    // The last offset written is 14 + 2 × 124 = 262. The table of 125 slots starts at 512 - 250 =
    // 262 too, so free space is empty and records meet the table without overlapping it.
    for (unsigned i = 0; i <= count; ++i)
        ASSERT_TRUE(hfs::set_record_offset(n.buf(), i, static_cast<std::uint16_t>(14 + 2 * i)));
    EXPECT_EQ(count, 124u);
    EXPECT_TRUE(hfs::node_offsets_valid(n.view()));
    EXPECT_EQ(*hfs::free_space_offset(n.view()), hfs::offset_table_start(count));
    EXPECT_FALSE(hfs::set_record_offset(n.buf(), count + 1, 0));
    hfs::put_be16(n.p() + hfs::node::RECORD_COUNT, static_cast<std::uint16_t>(count + 1));
    EXPECT_FALSE(hfs::node_offsets_valid(n.view()));
    EXPECT_FALSE(hfs::record_span(n.view(), 0));
}

TEST(Node, DamagedOffsetsAreRefusedNeverReadOutside) {
    // A sound leaf of three records (at 14, 96 and 210, free space at 324),
    // then one damage per case: the records named in `refused` must be
    // refused, and node_offsets_valid must see the damage to the offsets.
    struct Damage {
        const char* what;
        void (*apply)(Node&);
        // A record runs from its own offset to the next one, so a bad offset i spoils record i and
        // usually record i - 1. Where only the earlier one is listed, as for "offsets decreasing",
        // record 2 still has a plausible span of its own (40 to 324). Nothing is asserted about
        // the sound indexes left out here.
        std::vector<unsigned> refused;
        bool offsets_bad;
    };
    const Damage damages[] = {
        {"record count FFFFh", [](Node& n) { hfs::put_be16(n.p() + hfs::node::RECORD_COUNT, 0xFFFF); }, {0, 1, 2}, true},
        {"record count 125", [](Node& n) { hfs::put_be16(n.p() + hfs::node::RECORD_COUNT, 125); }, {0, 1, 2}, true},
        {"record count beyond the offsets written",
         [](Node& n) { hfs::put_be16(n.p() + hfs::node::RECORD_COUNT, 60); }, {3, 4, 59}, true},
        {"first offset not 14", [](Node& n) { hfs::set_record_offset(n.buf(), 0, 16); }, {0}, true},
        {"odd offset", [](Node& n) { hfs::set_record_offset(n.buf(), 1, 121); }, {0, 1}, true},
        {"offset inside the descriptor", [](Node& n) { hfs::set_record_offset(n.buf(), 1, 8); }, {0, 1}, true},
        {"offset into the offset table", [](Node& n) { hfs::set_record_offset(n.buf(), 2, 506); }, {1, 2}, true},
        {"offset past the node", [](Node& n) { hfs::set_record_offset(n.buf(), 2, 0xFFFE); }, {1, 2}, true},
        {"offsets decreasing", [](Node& n) { hfs::set_record_offset(n.buf(), 2, 40); }, {1}, true},
        {"offsets equal", [](Node& n) { hfs::set_record_offset(n.buf(), 2, 96); }, {1}, true},
        {"free space inside the offset table", [](Node& n) { hfs::set_record_offset(n.buf(), 3, 506); }, {2}, true},
        {"key length past the record", [](Node& n) { n.p()[96] = 200; }, {1}, false},
    };
    for (const Damage& d : damages) {
        // A fresh leaf for each case keeps damages from adding up. The offsets follow from the
        // sizes: "Alpha" takes 12 + 70 = 82 bytes (14 to 96), and each file record 12 + 102 = 114
        // (to 210, then 324).
        LeafBuilder b;
        b.add(2, "Alpha", hfs::RECORD_FOLDER, hfs::folder_record::SIZE);
        b.add(2, "Beta", hfs::RECORD_FILE, hfs::file_record::SIZE);
        b.add(2, "Gamma", hfs::RECORD_FILE, hfs::file_record::SIZE);
        ASSERT_TRUE(hfs::node_offsets_valid(b.n.view()));
        ASSERT_EQ(hfs::be16(b.n.p() + hfs::offset_slot(2)), 210);
        ASSERT_EQ(*hfs::free_space_offset(b.n.view()), 324);
        d.apply(b.n);
        const hfs::NodeView v = b.n.view();
        // The offset check does not look into keys. A key length of 200 at byte 96 leaves the
        // offsets valid, and only the record readers refuse it, since 96 + 201 runs past 210.
        EXPECT_EQ(hfs::node_offsets_valid(v), !d.offsets_bad) << d.what;
        for (unsigned i : d.refused) {
            EXPECT_FALSE(hfs::keyed_record(v, i)) << d.what << ", record " << i;
            EXPECT_FALSE(hfs::catalog_leaf_record(v, i)) << d.what << ", record " << i;
        }
        // Whatever the damage, no record index reads outside the node.
        for (unsigned i = 0; i < 300; ++i) {
            (void)hfs::record_offset(v, i);
            (void)hfs::keyed_record(v, i);
            (void)hfs::catalog_leaf_record(v, i);
            (void)hfs::extents_leaf_record(v, i);
            (void)hfs::index_child(v, i);
        }
    }
}

TEST(Node, DamagedCatalogKeysAndShortRecordsAreRefused) {
    struct Case {
        const char* what;
        void (*apply)(std::uint8_t* record);
    };
    const Case cases[] = {
        {"key length below 6", [](std::uint8_t* r) { r[0] = 5; }},
        {"key length above 37", [](std::uint8_t* r) { r[0] = 38; }},
        {"name length above 31", [](std::uint8_t* r) { r[0] = 37; r[6] = 32; }},
        {"name longer than the key", [](std::uint8_t* r) { r[6] = 9; }},  // key length 6 + 5
        {"file record type in a folder-sized record", [](std::uint8_t* r) { r[12] = hfs::RECORD_FILE; }},
    };
    for (const Case& c : cases) {
        LeafBuilder b;
        b.add(2, "Alpha", hfs::RECORD_FOLDER, hfs::folder_record::SIZE);
        b.add(2, "Beta", hfs::RECORD_FOLDER, hfs::folder_record::SIZE);
        // Shows that the record is readable before the damage, so that the refusal below can only
        // come from the change applied.
        ASSERT_TRUE(hfs::catalog_leaf_record(b.n.view(), 0));
        // The record starts at byte 14: byte 0 is the key length (11), byte 6 the name length (5)
        // and byte 12 the record type. With the type changed to a file, the 70 bytes of data left
        // are too few for a file record.
        c.apply(b.n.p() + 14);
        EXPECT_FALSE(hfs::catalog_leaf_record(b.n.view(), 0)) << c.what;
        // The neighbour must stay readable: a bad key costs only its own record, not the whole
        // node.
        EXPECT_TRUE(hfs::catalog_leaf_record(b.n.view(), 1)) << c.what;
    }
}

TEST(Node, HeaderNodeDepthReadAsThirtyTwoBits) {
    Node h;
    h.p()[hfs::node::TYPE] = hfs::NODE_TYPE_HEADER;
    hfs::put_be16(h.p() + hfs::node::RECORD_COUNT, hfs::btree_header::RECORD_COUNT_VALUE);
    // Three records and the free-space offset: 106, 128 and 256 bytes. Free space at 504 is also
    // where the four-slot table starts, so the node is completely full.
    const std::uint16_t offsets[] = {14, 120, 248, 504};
    for (unsigned i = 0; i < 4; ++i) hfs::set_record_offset(h.buf(), i, offsets[i]);
    EXPECT_EQ(be16(h.p() + 510), 14);
    EXPECT_EQ(be16(h.p() + 504), 504);
    hfs::put_be16(h.p() + hfs::btree_header::DEPTH, 3);
    hfs::put_be32(h.p() + hfs::btree_header::ROOT, 0x01020304u);
    // Bytes 12 and 13 end the node descriptor, just ahead of the 16-bit depth. They must be zero
    // for a 32-bit read beginning there to give the depth alone.
    EXPECT_EQ(h.p()[12], 0);
    EXPECT_EQ(h.p()[13], 0);
    EXPECT_EQ(hfs::tree_depth(h.view()), 3u);
    EXPECT_EQ(be32(h.p() + hfs::btree_header::ROOT), 0x01020304u);
    ASSERT_TRUE(hfs::node_offsets_valid(h.view()));
    // The map record runs from 248 to 504, which is 256 bytes or 2048 bits, so it covers nodes 0
    // to 2047.
    EXPECT_EQ(hfs::record_span(h.view(), 2)->length, hfs::btree_header::MAP_SIZE);

    // Node map: bit n at byte 248 + n / 8, mask 80h >> (n mod 8).
    EXPECT_TRUE(hfs::set_node_in_use(h.buf(), 0, true));
    EXPECT_TRUE(hfs::set_node_in_use(h.buf(), 9, true));
    // The last bit of the map: 248 + 2047 / 8 = 503, mask 80h >> 7 = 01h.
    EXPECT_TRUE(hfs::set_node_in_use(h.buf(), 2047, true));
    EXPECT_EQ(h.p()[248], 0x80);
    EXPECT_EQ(h.p()[249], 0x40);
    EXPECT_EQ(h.p()[503], 0x01);
    EXPECT_TRUE(hfs::node_in_use(h.view(), 9));
    EXPECT_FALSE(hfs::node_in_use(h.view(), 10));
    EXPECT_TRUE(hfs::set_node_in_use(h.buf(), 9, false));
    EXPECT_FALSE(hfs::node_in_use(h.view(), 9));
    EXPECT_TRUE(hfs::node_in_use(h.view(), 2048)) << "beyond the map: never free";
    EXPECT_FALSE(hfs::set_node_in_use(h.buf(), 2048, false));
    // 504 is stored as 01F8h, so its high byte at this position reads 01h.
    EXPECT_EQ(h.p()[504], 0x01) << "free-space slot untouched";
}

TEST(Node, IndexAndExtentsRecords) {
    // A catalog index record: 38-byte key area (length 37), child at byte 38.
    Node ix;
    ix.p()[hfs::node::TYPE] = hfs::NODE_TYPE_INDEX;
    hfs::put_be16(ix.p() + hfs::node::RECORD_COUNT, 2);
    for (unsigned i = 0; i < 2; ++i) {
        std::uint8_t* r = ix.p() + 14 + 42 * i;
        hfs::write_catalog_key(r, 2 + i, "Name");
        // write_catalog_key sets the length to fit the name (6 + 4 = 10), so the fixed index
        // length of 37 has to be stored after it. Reading the key back below shows that a key
        // longer than its name needs is accepted.
        r[0] = hfs::catalog_key::MAX_KEY_LENGTH;
        hfs::put_be32(r + hfs::catalog_key::INDEX_CHILD, 7 + i);
        hfs::set_record_offset(ix.buf(), i, static_cast<std::uint16_t>(14 + 42 * i));
    }
    hfs::set_record_offset(ix.buf(), 2, 14 + 84);
    EXPECT_EQ(hfs::index_child(ix.view(), 0), 7u);
    EXPECT_EQ(hfs::index_child(ix.view(), 1), 8u);
    EXPECT_FALSE(hfs::index_child(ix.view(), 2));
    const auto k = hfs::read_catalog_key(ix.view().subspan(14 + 42, 42));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->parent, 3u);
    EXPECT_EQ(k->name, "Name");

    // An extents leaf record: 8-byte key and one ExtentRecord.
    Node ex;
    ex.p()[hfs::node::TYPE] = hfs::NODE_TYPE_LEAF;
    hfs::put_be16(ex.p() + hfs::node::RECORD_COUNT, 1);
    const hfs::ExtentsKeyView key{hfs::FORK_RESOURCE, 0x11223344u, 0x5566};
    hfs::write_extents_key(ex.p() + 14, key);
    hfs::write_extent_record(ex.p() + 22, {{{10, 2}, {20, 3}, {}}});
    hfs::set_record_offset(ex.buf(), 0, 14);
    // The data starts at 14 + 7 + 1 = 22 and the 12-byte extent record ends at 34, which is the
    // free-space offset.
    hfs::set_record_offset(ex.buf(), 1, 34);
    EXPECT_EQ(ex.p()[14], 7);
    EXPECT_EQ(ex.p()[15], 0xFF);
    const auto r = hfs::extents_leaf_record(ex.view(), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, key);
    EXPECT_EQ(r->where.data_offset, 22);
    EXPECT_EQ(r->extents[1], (hfs::ExtentDescriptor{20, 3}));
    // 32 is still an even, increasing offset, so the refusal rests on the length alone: 10 bytes
    // of data where 12 are needed.
    hfs::set_record_offset(ex.buf(), 1, 32);  // ExtentRecord cut short
    EXPECT_FALSE(hfs::extents_leaf_record(ex.view(), 0));
}

TEST(CatalogKey, WriteCutsNameAndReadsBack) {
    std::array<std::uint8_t, hfs::catalog_key::MAX_SIZE> b{};
    const std::string long_name(40, 'x');
    // The 40-character name is cut to 31, giving a key length of 6 + 31 = 37 and a returned size
    // of 38 with the length byte. The parent has its top bit set to show that it is handled as
    // unsigned.
    EXPECT_EQ(hfs::write_catalog_key(b.data(), 0x80000001u, long_name), 38u);
    EXPECT_EQ(b[0], 37);
    EXPECT_EQ(b[6], 31);
    const auto k = hfs::read_catalog_key(b);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->parent, 0x80000001u);
    EXPECT_EQ(k->name, std::string(31, 'x'));
    // The length byte still promises 38 bytes but the span has 37, so the reader must check the
    // key against the span it is given.
    EXPECT_FALSE(hfs::read_catalog_key(std::span<const std::uint8_t>(b).first(37))) << "truncated";
}

}  // namespace
