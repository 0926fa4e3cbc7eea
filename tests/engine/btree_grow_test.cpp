// Catalog growth (whole, partial and overflow grants, by an eighth of the
// free blocks on a volume that fills up, and none at all) and trees larger
// than the header's node map (map nodes honoured, and added when the
// catalog grows past them).
#include "volume_fixture.h"

#include "engine/bitmap.h"
#include "engine/catalog.h"
#include "engine/file_create.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

constexpr uint32_t kFloppy = 2880 * 512;

class Grow : public EngineTest {
protected:
    hfs::TreeCursor& cat() { return hfs::catalog_cursor(); }
    uint32_t total() { return get32(cat().header + 36); }
    // What a first write asks of the volume (the bitmap loaded, and what
    // is checked before it) done now, before a test bends the volume.
    void start_writing() { ASSERT_TRUE(hfs::allocate_blocks(0)) << fe.all(); }
    // Boots and logs in to the volume, starts writing on it as it is, then
    // takes the blocks [first, last] of each pair of `used` (as if files
    // held them) and frees those of `freed`, in the bitmap and the MDB's
    // free count.
    void open_shaped(const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& used,
                     const std::vector<std::pair<uint32_t, uint32_t>>& freed = {}) {
        boot(path);
        login();
        start_writing();
        uint8_t* mdb = hfs::mdb_buffer();
        for (bool on : {true, false})
            for (auto [first, last] : on ? used : freed)
                for (uint32_t b = first; b <= last; ++b) {
                    if (hfs::block_in_use(b) == on) continue;
                    ASSERT_EQ(on ? hfs::mark_extent({static_cast<uint16_t>(b), 1})
                                 : hfs::free_extent({static_cast<uint16_t>(b), 1}),
                              EngineStatus::OK);
                    set16(mdb + 34, static_cast<uint16_t>(get16(mdb + 34) + (on ? -1 : 1)));
                }
    }
    // An empty file in the root, counted everywhere (valence too).
    EngineStatus new_file(const std::string& name) {
        hfs::NewFile f;
        f.name = name;
        uint32_t cnid = 0;
        return hfs::insert_new_file(f, cnid);
    }
    // Files "Grow <from>", ... until the catalog has grown once; returns
    // the number after the last one added (the files there are, from 0).
    int fill_until_growth(int from = 0) {
        const uint32_t before = total();
        int i = from;
        while (total() == before) {
            EXPECT_EQ(new_file(numbered("Grow ", i++)), EngineStatus::OK);
            if (i > from + 5000) break;
        }
        return i;
    }
    void check_after_flush(const std::string& path, int files) {
        set_root_valence(static_cast<uint16_t>(files));
        ASSERT_TRUE(hfs::flush_volume()) << fe.all();
        const Volume v = load_volume(path);
        EXPECT_EQ(check_tree(v.tree_file(true), true).problem, "");
        EXPECT_EQ(check_tree(v.tree_file(false), false).problem, "");
        const RunResult r = run_in(dir, "hmount '" + path + "' >/dev/null && hls -1 && humount");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), files);
        EXPECT_NE(r.out.find(numbered("Grow ", files - 1) + "\n"), std::string::npos);
    }
};

// Growing the 22-node floppy catalog (blocks 0-44 in use): 44 blocks, the
// catalog 33 792 bytes and 66 nodes; a whole run at block 45, or a partial
// grant of the 20 free blocks before block 65 and the rest after it.
TEST_F(Grow, FloppyCatalogTriples) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> used;
        hfs::ExtentRecord extents;
    };
    for (const Case& c : {Case{"whole", {{44, 44}}, {{{22, 22}, {45, 44}, {0, 0}}}},
                          Case{"partial", {{44, 44}, {65, 65}}, {{{22, 22}, {45, 20}, {66, 24}}}}}) {
        SCOPED_TRACE(c.what);
        const std::string path = hformat_image(dir, "g.img", kFloppy);
        open_shaped(path, c.used);
        const uint32_t free_blocks = hfs::free_block_count();
        const int files = fill_until_growth();
        EXPECT_EQ(total(), 66u);
        EXPECT_EQ(get32(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_SIZE), 33792u);
        EXPECT_EQ(cat().file_size, 33792u);
        EXPECT_EQ(cat().work_file.bytes.size(), 33792u);
        EXPECT_EQ(hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS), c.extents);
        EXPECT_EQ(get16(hfs::mdb_buffer() + hfs::mdb::FREE_BLOCKS), free_blocks - 44);
        check_after_flush(path, files);
        hfs::engine_exit();
    }
}

TEST_F(Grow, TheGrantFromAFreeCountOfZeroLeaves44FreeNodes) {
    const std::string path = hformat_image(dir, "g.img", kFloppy);
    open_shaped(path, {{44, 44}});
    // Every node taken: the map full and the count 0.
    for (uint32_t n = 0; n < 22; ++n) cat().header[248 + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    set32(cat().header + 40, 0);
    ASSERT_EQ(hfs::try_grow_catalog(), EngineStatus::OK);
    EXPECT_EQ(total(), 66u);
    EXPECT_EQ(get32(cat().header + 40), 44u);
    EXPECT_EQ(get32(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_SIZE), 33792u);
    EXPECT_EQ(hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS)[1],
              (hfs::ExtentDescriptor{45, 44}));
    EXPECT_TRUE(hfs::block_in_use(45));
    EXPECT_TRUE(hfs::block_in_use(88));
    EXPECT_FALSE(hfs::block_in_use(89));
}

// Bits left set in the map past the catalog's last node (no check reads
// them) do not keep the new nodes in use: the free count and the map agree.
TEST_F(Grow, NewNodesAreFreeWhateverTheMapHeldPastTheEnd) {
    const std::string path = hformat_image(dir, "g.img", kFloppy);
    open_shaped(path, {{44, 44}});
    auto used = [&](uint32_t n) { return (cat().header[248 + n / 8] & (0x80 >> (n % 8))) != 0; };
    for (uint32_t n = 22; n < 80; ++n) cat().header[248 + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    const int files = fill_until_growth();
    ASSERT_EQ(total(), 66u);
    uint32_t clear = 0;
    for (uint32_t n = 1; n < 66; ++n) clear += !used(n);
    EXPECT_EQ(get32(cat().header + 40), clear);
    EXPECT_GE(clear, 40u);
    check_after_flush(path, files);
    hfs::engine_exit();
}

// A descriptor of no blocks ends the catalog's extents even where its start
// is not 0: the grant takes its place, not the slot after it (which the
// readers would never reach).
TEST_F(Grow, TheGrantTakesTheFirstDescriptorOfNoBlocks) {
    const std::string path = hformat_image(dir, "g.img", kFloppy);
    open_shaped(path, {{44, 44}});
    hfs::ExtentRecord rec = hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS);
    rec[1] = {177, 0};
    hfs::write_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS, rec);
    const int files = fill_until_growth();
    ASSERT_EQ(total(), 66u);
    EXPECT_EQ(hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS),
              (hfs::ExtentRecord{{{22, 22}, {45, 44}, {0, 0}}}));
    check_after_flush(path, files);
    hfs::engine_exit();
}

// With the MDB's three extents in use the grants go to the extents tree:
// onto the catalog's record that ends where they begin, then a new record.
TEST_F(Grow, GrantsBeyondTheMdbGoToTheExtentsTree) {
    const std::string path = fragmented_catalog(dir);
    boot(path);
    login();
    const int files = fill_until_growth();
    EXPECT_EQ(total(), 66u);
    // Free runs from block 40: 40-59, 68-79, 88-99.
    const uint8_t* r = hfs::find_extent_record(4, 20, hfs::FORK_DATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hfs::read_extent_record(r), (hfs::ExtentRecord{{{120, 2}, {40, 20}, {68, 12}}}));
    r = hfs::find_extent_record(4, 54, hfs::FORK_DATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hfs::read_extent_record(r), (hfs::ExtentRecord{{{88, 12}, {0, 0}, {0, 0}}}));
    check_after_flush(path, files);
    EXPECT_TRUE(load_volume(path).tree_file(true) == working_copy(cat()));
}

// 29 free blocks, in runs of 20 and 9: the catalog grows by an eighth of
// the free blocks each time (3, 3, 2, ...: the MDB's slots, then extents
// records), down to single blocks, until no block is free. The insertion
// that then needs a node is NO_SPACE and changes nothing; what was
// inserted reaches the volume whole.
TEST_F(Grow, ByWhatFitsThenNoSpaceWithNothingChanged) {
    const std::string path = hformat_image(dir, "g.img", kFloppy);
    open_shaped(path, {{44, 2873}}, {{45, 64}, {100, 108}});   // runs of 20 and 9
    ASSERT_EQ(hfs::free_block_count(), 29u);
    int files = fill_until_growth();
    EXPECT_EQ(total(), 25u);
    files = fill_until_growth(files);
    EXPECT_EQ(total(), 28u);
    EXPECT_EQ(hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS),
              (hfs::ExtentRecord{{{22, 22}, {45, 3}, {48, 3}}}));
    EXPECT_EQ(hfs::free_block_count(), 23u);

    // The MDB fields of the catalog and of the free space, the bitmap and
    // both trees, before the insertion that fails.
    auto state = [&] {
        const uint8_t* m = hfs::mdb_buffer();
        Bytes b(m + 146, m + 162);
        b.insert(b.end(), m + 34, m + 36);
        b.insert(b.end(), hfs::engine().bitmap.bits.begin(), hfs::engine().bitmap.bits.end());
        b.insert(b.end(), cat().work_file.bytes.begin(), cat().work_file.bytes.end());
        b.insert(b.end(), cat().header, cat().header + 512);
        const hfs::TreeCursor& x = hfs::extents_cursor();
        if (x.work_file.open) b.insert(b.end(), x.work_file.bytes.begin(), x.work_file.bytes.end());
        return b;
    };
    files = fill_until_growth(files);
    const uint8_t* r = hfs::find_extent_record(4, 28, hfs::FORK_DATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hfs::read_extent_record(r)[0], (hfs::ExtentDescriptor{51, 2}));
    Bytes before;
    EngineStatus st = EngineStatus::OK;
    for (; files < 5000; ++files) {
        before = state();
        st = new_file(numbered("Grow ", files));
        if (st != EngineStatus::OK) break;
    }
    EXPECT_EQ(st, EngineStatus::NO_SPACE);
    EXPECT_TRUE(state() == before);
    // Every block went to the catalog but fewer than a new leaf and its
    // index take.
    EXPECT_EQ(total() + hfs::free_block_count(), 22u + 29u);
    EXPECT_LT(hfs::free_block_count(), 2u);
    EXPECT_FALSE(fe.saw("Not enough space on the volume.")) << fe.all();
    // A folder, and a name that goes after every other (into the full last
    // leaf), are refused with the message, nothing changed.
    EXPECT_FALSE(hfs::make_folder("Zz folder"));
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(hfs::rename_entry_exact(numbered("Grow ", 0), "Zz file"), 0);
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(std::count(fe.texts.begin(), fe.texts.end(), "Not enough space on the volume."), 2) << fe.all();
    EXPECT_FALSE(fe.saw("Error trying to extend catalog.")) << fe.all();
    check_after_flush(path, files);
}

// --- trees past the header's node map ----------------------------------------

// hformat gives a 300 MB volume a catalog of 4790 nodes with a map node
// (node 1). With the header's 2048 nodes all taken, the next node comes
// from the map node's bits, never from past the header's map record.
TEST_F(Grow, MapNodesAreHonouredWhenAllocating) {
    const std::string path = hformat_image(dir, "m.img", 300ull << 20);
    boot(path, disk::ACCESS_IOCTL, 'D');
    login();
    start_writing();   // before the header is made full
    ASSERT_EQ(cat().state.map_nodes.size(), 1u);
    uint8_t* h = cat().header;
    uint32_t taken = 0;
    for (uint32_t n = 0; n < 2048; ++n) {
        uint8_t& b = h[248 + n / 8];
        if (!(b & (0x80 >> (n % 8)))) ++taken;
        b = static_cast<uint8_t>(b | (0x80 >> (n % 8)));
    }
    set32(h + 40, get32(h + 40) - taken);
    const Bytes header_tail(h + 504, h + 512);
    int files = 0;
    while (cat().state.leaves.size() < 2) ASSERT_EQ(add_file(2, numbered("Grow ", files++)), EngineStatus::OK);
    const uint32_t fresh = cat().state.leaves[1].node;
    EXPECT_GE(fresh, 2048u);
    const uint32_t map = cat().state.map_nodes[0];
    const uint8_t* m = cat().work_file.bytes.data() + map * 512;
    EXPECT_TRUE(m[14 + (fresh - 2048) / 8] & (0x80 >> ((fresh - 2048) % 8)));
    EXPECT_TRUE(Bytes(h + 504, h + 512) == header_tail);
    check_after_flush(path, files);
}

// A 100 MB catalog (1596 nodes, no map node) that must grow: three times
// 1596 nodes need a map node; it is the first node past the header's map.
TEST_F(Grow, GrowingPastTheHeaderMapAddsAMapNode) {
    const std::string path = hformat_image(dir, "m.img", 100ull << 20);
    boot(path, disk::ACCESS_IOCTL, 'D');
    login();
    start_writing();   // before the header is made full
    ASSERT_TRUE(cat().state.map_nodes.empty());
    uint8_t* h = cat().header;
    for (uint32_t n = 0; n < total(); ++n) h[248 + n / 8] = static_cast<uint8_t>(h[248 + n / 8] | (0x80 >> (n % 8)));
    set32(h + 40, 0);
    int files = 0;
    while (total() == 1596u) ASSERT_EQ(add_file(2, numbered("Grow ", files++)), EngineStatus::OK);
    EXPECT_EQ(total(), 4788u);
    ASSERT_EQ(cat().state.map_nodes, std::vector<uint32_t>{2048});
    EXPECT_EQ(get32(h), 2048u);  // the header's forward link
    const uint8_t* m = cat().work_file.bytes.data() + 2048 * 512;
    EXPECT_EQ(m[8], hfs::NODE_TYPE_MAP);
    EXPECT_EQ(get16(m + 510), 14);
    EXPECT_EQ(get16(m + 508), 14 + 492);
    EXPECT_TRUE(m[14] & 0x80);  // its own bit
    EXPECT_EQ(hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS)[1],
              (hfs::ExtentDescriptor{798, 798}));
    check_after_flush(path, files);
}

}  // namespace
}  // namespace engine_test
