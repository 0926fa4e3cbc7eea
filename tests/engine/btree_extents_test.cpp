// The extents tree: the first record of an empty tree, HFS key order (CNID,
// fork, first block), records that take a further extent, a full leaf split
// with an extents index after the flush, look-ups and removal.
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

// Exercises the extents tree through the engine's own add, find and remove calls, on a freshly
// formatted floppy image. SetUp boots, logs in and opens the working copy of the tree, and the
// tests then read that copy's raw bytes, so header fields and leaf links are checked apart from
// the engine's look-ups. Where a test goes on to flush, it loads the image again and has the tree
// on the medium checked independently.
class Extents : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        path = hformat_image(dir, "f.img", 2880 * 512);
        boot(path);
        login();
        ASSERT_EQ(hfs::open_extents_copy(), EngineStatus::OK);
    }
    hfs::TreeCursor& ext() { return hfs::extents_cursor(); }
    uint8_t* header() { return ext().header; }
    // Nodes are 512 bytes, so node n starts at n * 512 in the working copy. The pointer goes
    // straight into that buffer, so fetch it again after a call that may resize it.
    uint8_t* stored(uint32_t n) { return ext().work_file.bytes.data() + n * 512; }
    struct Key {
        uint32_t cnid;
        uint8_t fork;
        uint16_t start;
        bool operator==(const Key&) const = default;
    };
    // Walks the leaves from the header's first-leaf field along each node's forward link; node 0
    // is the header, so a link of 0 ends the chain and an empty tree gives no keys. Record offsets
    // are stored backwards from the node's end: record 0's at byte 510, record 1's at 508.
    std::vector<Key> keys() {
        std::vector<Key> out;
        for (uint32_t n = get32(header() + 24); n; n = get32(stored(n))) {
            const uint8_t* p = stored(n);
            for (unsigned i = 0; i < get16(p + 10); ++i) {
                const uint8_t* r = p + get16(p + 510 - 2 * i);
                out.push_back({get32(r + 2), r[1], get16(r + 6)});
            }
        }
        return out;
    }
    std::string path;
};

TEST_F(Extents, TheFirstRecordMakesNodeOneFirstLastLeafAndRoot) {
    ASSERT_EQ(get32(header() + 24), 0u);
    const uint32_t free_before = get32(header() + 40);
    ASSERT_EQ(hfs::add_extent_record({500, 3}, 30, 3, hfs::FORK_DATA), EngineStatus::OK);
    EXPECT_EQ(get32(header() + 16), 1u);  // root
    EXPECT_EQ(get32(header() + 24), 1u);  // first leaf
    EXPECT_EQ(get32(header() + 28), 1u);  // last leaf
    EXPECT_EQ(get16(header() + 14), 1);   // depth
    EXPECT_EQ(get32(header() + 20), 1u);  // leaf records
    EXPECT_EQ(get32(header() + 40), free_before - 1);
    EXPECT_EQ(stored(1)[8], 0xFF);
    // The result points past the key, at the record's data: start block first, then count.
    const uint8_t* rec = hfs::find_extent_record(30, 3, hfs::FORK_DATA);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(get16(rec), 500);
    EXPECT_EQ(get16(rec + 2), 3);
    EXPECT_EQ(hfs::find_extent_record(30, 3, hfs::FORK_RESOURCE), nullptr);
    // Block 4 lies inside the record for blocks 3-5, yet is not found: the look-up wants the
    // record's exact first block.
    EXPECT_EQ(hfs::find_extent_record(30, 4, hfs::FORK_DATA), nullptr);
    ASSERT_TRUE(hfs::flush_volume());
    EXPECT_EQ(check_tree(load_volume(path).tree_file(false), false).problem, "");
}

TEST_F(Extents, RecordsInKeyOrderCnidFirstAndAFurtherExtentJoinsItsRecord) {
    ASSERT_EQ(hfs::add_extent_record({600, 2}, 20, 3, hfs::FORK_DATA), EngineStatus::OK);
    ASSERT_EQ(hfs::add_extent_record({610, 2}, 16, 5, hfs::FORK_RESOURCE), EngineStatus::OK);
    ASSERT_EQ(hfs::add_extent_record({620, 2}, 16, 7, hfs::FORK_DATA), EngineStatus::OK);
    // The fork is compared before the first block, so data block 7 comes ahead of resource block
    // 5.
    EXPECT_EQ(keys(), (std::vector<Key>{{16, 0x00, 7}, {16, 0xFF, 5}, {20, 0x00, 3}}));
    // The record (20, data, 3) holds blocks 3-4 of the fork: block 5 joins it,
    // block 9 (not where it ends) starts a record of its own.
    ASSERT_EQ(hfs::add_extent_record({700, 4}, 20, 5, hfs::FORK_DATA), EngineStatus::OK);
    ASSERT_EQ(hfs::add_extent_record({800, 1}, 20, 12, hfs::FORK_DATA), EngineStatus::OK);
    EXPECT_EQ(keys(), (std::vector<Key>{{16, 0x00, 7}, {16, 0xFF, 5}, {20, 0x00, 3}, {20, 0x00, 12}}));
    const uint8_t* rec = hfs::find_extent_record(20, 3, hfs::FORK_DATA);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(hfs::read_extent_record(rec), (hfs::ExtentRecord{{{600, 2}, {700, 4}, {0, 0}}}));
    EXPECT_EQ(get32(header() + 20), 4u);
    // The record at 12 holds one block and would be continued only at 13, so a second extent at 12
    // collides with its key.
    EXPECT_EQ(hfs::add_extent_record({900, 1}, 20, 12, hfs::FORK_DATA), EngineStatus::EXISTS);
    ASSERT_TRUE(hfs::flush_volume());
    EXPECT_EQ(check_tree(load_volume(path).tree_file(false), false).problem, "");
}

// 22 records fill a leaf; the 23rd splits it like a catalog leaf, and the
// flush gives the tree an index of 12-byte records (key length 7).
TEST_F(Extents, AFullLeafSplitsAndTheTreeGetsAnIndex) {
    // 7 and 23 share no factor, so (i * 7) % 23 gives each of 0-22 once, out of order: 0, 7, 14,
    // 21, 5 and so on. Each extent's start, 1000 + i, shows later which insertion a record came
    // from.
    for (uint32_t i = 0; i < 23; ++i)
        ASSERT_EQ(hfs::add_extent_record({static_cast<uint16_t>(1000 + i), 1}, 100 + (i * 7) % 23, 3, hfs::FORK_DATA),
                  EngineStatus::OK);
    EXPECT_EQ(ext().state.leaves.size(), 2u);
    const auto k = keys();
    ASSERT_EQ(k.size(), 23u);
    for (size_t i = 0; i < k.size(); ++i) EXPECT_EQ(k[i].cnid, 100 + i);
    for (uint32_t i = 0; i < 23; ++i) {
        const uint8_t* rec = hfs::find_extent_record(100 + (i * 7) % 23, 3, hfs::FORK_DATA);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(get16(rec), 1000 + i);
    }
    ASSERT_TRUE(hfs::flush_volume());
    const TreeFacts t = check_tree(load_volume(path).tree_file(false), false);
    EXPECT_EQ(t.problem, "");
    EXPECT_EQ(t.depth, 2u);
    EXPECT_EQ(t.leaves, 2u);
    EXPECT_EQ(t.index_counts, std::vector<uint32_t>{2});
    EXPECT_EQ(run_in(dir, "hmount '" + path + "' >/dev/null && hls -a && humount").status, 0);
}

TEST_F(Extents, RemovingAForksRecordsKeepsTheFirstLeafFieldRight) {
    // CNID 50's 22 records come first; removing them empties the first leaf.
    for (uint16_t i = 0; i < 22; ++i) ASSERT_EQ(hfs::add_extent_record({static_cast<uint16_t>(1000 + i), 1}, 50, static_cast<uint16_t>(3 + 4 * i), hfs::FORK_DATA), EngineStatus::OK);
    for (uint16_t i = 0; i < 4; ++i) ASSERT_EQ(hfs::add_extent_record({static_cast<uint16_t>(2000 + i), 1}, 60, static_cast<uint16_t>(3 + 4 * i), hfs::FORK_DATA), EngineStatus::OK);
    ASSERT_EQ(ext().state.leaves.size(), 2u);
    ASSERT_TRUE(hfs::flush_volume());
    // Taken before the removal, to show below that the header moves on to another leaf.
    const uint32_t first = get32(header() + 24);
    std::vector<hfs::ExtentDescriptor> freed;
    ASSERT_EQ(hfs::remove_extent_records(50, hfs::FORK_DATA, &freed), EngineStatus::OK);
    EXPECT_EQ(freed.size(), 22u);
    EXPECT_EQ(keys().size(), 4u);
    EXPECT_NE(get32(header() + 24), first);
    EXPECT_EQ(get32(header() + 20), 4u);
    EXPECT_EQ(hfs::find_extent_record(50, 3, hfs::FORK_DATA), nullptr);
    ASSERT_NE(hfs::find_extent_record(60, 7, hfs::FORK_DATA), nullptr);
    ASSERT_TRUE(hfs::flush_volume());
    const TreeFacts t = check_tree(load_volume(path).tree_file(false), false);
    EXPECT_EQ(t.problem, "");
    EXPECT_EQ(t.depth, 1u);
    EXPECT_EQ(t.leaves, 1u);
    // With one leaf left no index is needed, so the root is that leaf itself.
    EXPECT_EQ(t.root, get32(header() + 24));
}

}  // namespace
}  // namespace engine_test
