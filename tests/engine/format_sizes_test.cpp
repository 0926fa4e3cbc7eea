// FORMAT of media other than a 1.44 MB floppy: the layout for each size (the
// choices hformat makes, measured on images of those sizes), and a quick
// format of a large sparse image through IOCTL that writes only the volume's
// structures and that the engine then uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "disk/fixtures.h"
#include "engine/catalog.h"
#include "engine/format.h"
#include "engine/hfs.h"
#include "engine/volume.h"

namespace {

using namespace disk_test;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t{get16(p)} << 16 | get16(p + 2); }

// hformat's choices (block size in sectors, blocks, first block sector, tree
// file blocks) for a medium of `sectors`, except the 400K floppy that
// hformat refuses: there the same rule applies.
struct LayoutCase {
    uint64_t sectors;
    uint32_t sectors_per_block, blocks, first_block_sector, tree_blocks;
};
constexpr LayoutCase kLayouts[] = {
    {800, 1, 794, 4, 6},             // 400K
    {1600, 1, 1594, 4, 12},          // 800K
    {2880, 1, 2874, 4, 22},          // 1.44 MB: the floppy volume
    {5000, 1, 4993, 5, 39},
    {40960, 1, 40945, 13, 319},      // 20 MB
    {65536, 1, 65515, 19, 511},
    {65537, 1, 65515, 20, 511},      // a 17th bitmap sector for 65,537 one-sector blocks
    {70000, 2, 34993, 12, 273},
    {131073, 2, 65526, 19, 511},
    {196603, 3, 65527, 19, 511},     // block sizes that are not powers of two
    {204800, 4, 51195, 16, 399},     // 100 MB
    {530978, 9, 58995, 18, 460},
    {2097152, 32, 65535, 19, 511},   // 1 GB
    {4194304, 64, 65535, 19, 511},   // 2 GB
    {4194305, 64, 65535, 19, 511},
    {6000000, 92, 65217, 19, 509},
    {8388608, 128, 65535, 19, 511},  // 4 GB
    {8389000, 129, 65030, 19, 508},  // beyond 64 KB blocks
};

TEST(PlanVolume, TakesHformatsBlockAndTreeSizesForEachSize) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.sectors);
        const std::optional<hfs::VolumeLayout> v = hfs::plan_volume(c.sectors);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->sectors_per_block, c.sectors_per_block);
        EXPECT_EQ(v->block_count, c.blocks);
        EXPECT_EQ(v->first_block_sector(), c.first_block_sector);
        EXPECT_EQ(v->tree_blocks, c.tree_blocks);
        EXPECT_EQ(v->clump_size(), 4 * v->block_size());
        EXPECT_LE(uint64_t{v->first_block_sector()} + uint64_t{v->block_count} * v->sectors_per_block,
                  c.sectors - 2);
    }
}

TEST(PlanVolume, RefusesMediaTooSmallOrWithTreesBeyondTheirSizeField) {
    EXPECT_FALSE(hfs::plan_volume(0));
    EXPECT_FALSE(hfs::plan_volume(799));
    EXPECT_TRUE(hfs::plan_volume(800));
    // 511 tree blocks of the block size must stay below 4 GB.
    EXPECT_TRUE(hfs::plan_volume(1000ull * 1000 * 1000));   // 512 GB
    EXPECT_FALSE(hfs::plan_volume(1200ull * 1000 * 1000));
}

TEST(PlanVolume, MapNodesCoverEveryNodeOfTheTrees) {
    // 2 GB: 32,704 nodes a tree, 2,048 in the header's map, 8 map nodes as hformat writes.
    const hfs::VolumeLayout v = *hfs::plan_volume(4194304);
    EXPECT_EQ(v.tree_nodes(), 32704u);
    EXPECT_EQ(v.map_nodes(), 8u);
    EXPECT_EQ(hfs::plan_volume(204800)->map_nodes(), 0u);   // 1,596 nodes
    EXPECT_EQ(hfs::floppy_layout().map_nodes(), 0u);
}

class FormatLargeImage : public DiskFixture {
protected:
    void SetUp() override { DiskFixture::SetUp(); }
    void TearDown() override {
        hfs::engine_exit();
        DiskFixture::TearDown();
    }
    void start() {
        pc::Config c;
        c.drives['D'] = pc::MediumConfig{image, false};
        disk::DiskStartup s;
        s.mode = disk::ACCESS_IOCTL;
        s.drive_letter = 'D';
        boot(c, s);
        hfs::engine_init();
    }
    std::vector<uint8_t> sector(uint64_t n) const {
        std::vector<uint8_t> s(512);
        std::ifstream f(image, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(n * 512));
        f.read(reinterpret_cast<char*>(s.data()), 512);
        return s;
    }
    std::string image;
};

// 2 GB, sparse: the format writes its structures and nothing of the data
// area, the trees get their map nodes, the alternate MDB lands in the
// medium's second-to-last sector (far beyond what floppy tracks reach), and
// the engine logs in, writes a file and flushes.
TEST_F(FormatLargeImage, TwoGigabytesGetTheirOwnVolumeAndKeepTheirData) {
    constexpr uint32_t kSectors = 4194304;
    // Stamped sectors in the data area, one near the end.
    const std::vector<uint32_t> stamped = {70000, 3000000, kSectors - 3};
    image = make_sparse_image(dir, "big.img", kSectors, stamped);
    start();
    ASSERT_EQ(hfs::format_volume("Big", false), hfs::FORMAT_OK) << testing::PrintToString(fe.texts);
    EXPECT_EQ(fe.texts, (std::vector<std::string>{"Creating Catalog...", "Please wait"}));

    const std::vector<uint8_t> mdb = sector(2);
    EXPECT_EQ(get16(&mdb[0]), 0x4244);
    EXPECT_EQ(get32(&mdb[20]), 32768u);
    EXPECT_EQ(get16(&mdb[18]), 65535);
    EXPECT_EQ(get16(&mdb[28]), 19);
    EXPECT_EQ(get32(&mdb[146]), 511u * 32768);
    EXPECT_EQ(get16(&mdb[34]), 65535 - 1023);   // two trees and the Desktop file
    EXPECT_EQ(sector(kSectors - 2), mdb);
    for (uint32_t n : stamped) EXPECT_EQ(stamp_of(sector(n).data()), n);

    // Catalog: header linked to map node 1, ..., map node 8, the leaf in node 9.
    const uint64_t cat = 19 + 511ull * 64;
    const std::vector<uint8_t> header = sector(cat);
    EXPECT_EQ(get32(&header[0]), 1u);
    EXPECT_EQ(get32(&header[14 + 2]), 9u);         // root
    EXPECT_EQ(get32(&header[14 + 22]), 32704u);    // total nodes
    EXPECT_EQ(get32(&header[14 + 26]), 32704u - 10);
    for (uint32_t k = 1; k <= 8; ++k) {
        const std::vector<uint8_t> m = sector(cat + k);
        EXPECT_EQ(m[8], hfs::NODE_TYPE_MAP) << k;
        EXPECT_EQ(get32(&m[0]), k < 8 ? k + 1 : 0u) << k;
    }
    EXPECT_EQ(sector(cat + 9)[8], hfs::NODE_TYPE_LEAF);

    // The image stays sparse: a few sectors of structures, not the trees' 32 MB.
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20);

    hfs::log_in_volume();
    EXPECT_EQ(hfs::engine().geometry.block_size, 32768u);
    EXPECT_EQ(hfs::engine().geometry.sectors_per_block, 64u);
    const std::vector<hfs::FolderEntry> root = hfs::list_folder(hfs::CNID_ROOT_FOLDER);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].name, "Desktop");
    EXPECT_TRUE(hfs::make_folder("New"));
    ASSERT_TRUE(hfs::flush_volume()) << testing::PrintToString(fe.texts);
    EXPECT_EQ(get16(&sector(kSectors - 2)[0]), 0x4244);
    EXPECT_EQ(sector(kSectors - 2), sector(2));
}

TEST_F(FormatLargeImage, AMediumTooSmallIsRefusedAndLeftAsItWas) {
    image = make_image(dir, "tiny.img", 700);
    start();
    const std::vector<uint8_t> before = file_bytes(image);
    EXPECT_EQ(hfs::format_volume("Tiny", true), hfs::FORMAT_MEDIUM_SIZE);
    EXPECT_EQ(fe.texts, (std::vector<std::string>{"This medium is too small for an HFS volume.",
                                                  "Formatting error.", "Hit a key..."}));
    EXPECT_TRUE(file_bytes(image) == before);
}

}  // namespace
