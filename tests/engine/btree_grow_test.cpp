// Catalog growth (whole, partial and overflow grants, and a volume without
// room) and trees larger than the header's node map (map nodes honoured,
// and added when the catalog grows past them).
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

constexpr uint32_t kFloppy = 2880 * 512;

void set_block(Bytes& img, uint32_t block, bool used) {
    uint8_t& b = img[3 * 512 + block / 8];
    const auto mask = static_cast<uint8_t>(0x80 >> (block % 8));
    b = static_cast<uint8_t>(used ? (b | mask) : (b & ~mask));
}

// Sets the bitmap bits of [first, last] and keeps the MDB's free count.
void use_blocks(Bytes& img, uint32_t first, uint32_t last) {
    uint8_t* mdb = img.data() + 1024;
    uint16_t free = get16(mdb + 34);
    for (uint32_t b = first; b <= last; ++b) {
        if (!(img[3 * 512 + b / 8] & (0x80 >> (b % 8)))) --free;
        set_block(img, b, true);
    }
    set16(mdb + 34, free);
}

class Grow : public EngineTest {
protected:
    hfs::TreeCursor& cat() { return hfs::catalog_cursor(); }
    uint32_t total() { return get32(cat().header + 36); }
    // Files until the catalog has grown once; returns how many were added.
    int fill_until_growth() {
        const uint32_t before = total();
        int i = 0;
        while (total() == before) {
            EXPECT_EQ(add_file(2, numbered("Grow ", i++)), EngineStatus::OK);
            if (i > 5000) break;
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
        Bytes img = read_file(path);
        for (auto [a, b] : c.used) use_blocks(img, a, b);
        write_file(path, img);
        const uint16_t free_blocks = get16(img.data() + 1024 + 34);
        boot(path);
        login();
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
    Bytes img = read_file(path);
    use_blocks(img, 44, 44);
    write_file(path, img);
    boot(path);
    login();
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
    EXPECT_TRUE(load_volume(path).tree_file(true) == cat().work_file.bytes);
}

// No run long enough: the allocator's message, then the catalog's, exit
// code 1, and nothing of the attempt left in the bitmap or the MDB.
TEST_F(Grow, NoRoomEndsTheProgramWithNothingChanged) {
    const std::string path = hformat_image(dir, "g.img", kFloppy);
    Bytes img = read_file(path);
    use_blocks(img, 44, 2873);
    for (uint32_t b = 45; b < 65; ++b) set_block(img, b, false);    // one run of 20
    for (uint32_t b = 100; b < 109; ++b) set_block(img, b, false);  // one of 9
    set16(img.data() + 1024 + 34, 29);
    write_file(path, img);
    boot(path);
    login();
    ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
    const Bytes bits = hfs::engine().bitmap.bits;
    // The MDB fields of the catalog and of the free space.
    auto catalog_fields = [] {
        const uint8_t* m = hfs::mdb_buffer();
        Bytes b(m + 146, m + 162);
        b.insert(b.end(), m + 34, m + 36);
        return b;
    };
    const Bytes fields = catalog_fields();
    std::optional<int> code;
    for (int i = 0; i < 5000 && !code; ++i) code = exit_code_of([&] { add_file(2, numbered("Grow ", i)); });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(fe.saw("Not enough space on the volume.")) << fe.all();
    EXPECT_EQ(fe.texts.back(), "Hit a key...");
    EXPECT_EQ(fe.texts[fe.texts.size() - 2], "Error trying to extend catalog.");
    EXPECT_TRUE(hfs::engine().bitmap.bits == bits);
    EXPECT_TRUE(catalog_fields() == fields);
    EXPECT_EQ(total(), 22u);
    EXPECT_TRUE(read_file(path) == img);
}

// --- trees past the header's node map ----------------------------------------

// hformat gives a 300 MB volume a catalog of 4790 nodes with a map node
// (node 1). With the header's 2048 nodes all taken, the next node comes
// from the map node's bits, never from past the header's map record.
TEST_F(Grow, MapNodesAreHonouredWhenAllocating) {
    const std::string path = hformat_image(dir, "m.img", 300ull << 20);
    boot(path, disk::ACCESS_IOCTL, 'D');
    login();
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
