// The volume bitmap: where allocation starts, partial grants, the end of the
// volume, release, and the mapping of fork sectors (through overflow
// extents) onto the medium.
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

struct AllocCase {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> free_runs;  // [first, last] free; the rest of the volume used
    uint32_t request;
    std::optional<hfs::ExtentDescriptor> grant;
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.what; }

class Allocate : public EngineTest, public ::testing::WithParamInterface<AllocCase> {};

// A new floppy of ours (blocks 0-44 in use) unless free runs are given.
TEST_P(Allocate, Grant) {
    const AllocCase& c = GetParam();
    const std::string path = hformat_image(dir, "f.img", 2880 * 512);
    Bytes img = read_file(path);
    uint8_t* bits = img.data() + 3 * 512;
    if (c.free_runs.empty()) {
        bits[5] = 0xF8;  // blocks 40-44 (44 is hformat's first free block)
    } else {
        std::memset(bits, 0xFF, 2874 / 8);
        bits[2874 / 8] = 0xFC;  // 2872-2873 in use, 2874-2879 beyond the volume stay 0
        for (auto [a, b] : c.free_runs)
            for (uint32_t n = a; n <= b; ++n) bits[n / 8] = static_cast<uint8_t>(bits[n / 8] & ~(0x80 >> (n % 8)));
    }
    write_file(path, img);
    boot(path);
    login();
    ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
    Bytes want = hfs::engine().bitmap.bits;
    const auto g = hfs::allocate_blocks(c.request);
    EXPECT_EQ(g, c.grant);
    if (g) {
        for (uint32_t n = g->start; n < g->start + g->count; ++n)
            want[n / 8] = static_cast<uint8_t>(want[n / 8] | (0x80 >> (n % 8)));
        EXPECT_TRUE(hfs::engine().bitmap.bits == want) << "the grant and nothing else is marked";
    } else {
        EXPECT_TRUE(hfs::engine().bitmap.bits == want);
        EXPECT_EQ(fe.texts, (std::vector<std::string>{"Copying catalog...", "Not enough space on the volume.", "Hit a key..."}));
        EXPECT_EQ(fe.keys_waited, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Allocate,
    ::testing::Values(
        AllocCase{"first_grant_at_45", {}, 10, hfs::ExtentDescriptor{45, 10}},
        AllocCase{"zero_blocks", {}, 0, hfs::ExtentDescriptor{45, 0}},
        AllocCase{"partial_run_of_12", {{60, 71}, {100, 200}}, 30, hfs::ExtentDescriptor{60, 12}},
        AllocCase{"run_of_9_skipped", {{60, 68}, {100, 200}}, 30, hfs::ExtentDescriptor{100, 30}},
        AllocCase{"blocks_below_40_never", {{0, 39}, {50, 59}}, 10, hfs::ExtentDescriptor{50, 10}},
        AllocCase{"past_the_last_block_fails", {{100, 108}, {200, 208}, {2860, 2873}}, 20, std::nullopt},
        AllocCase{"exactly_to_the_last_block", {{2870, 2873}}, 4, hfs::ExtentDescriptor{2870, 4}},
        AllocCase{"never_beyond_the_volume", {{2870, 2873}}, 6, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

class Bitmap : public EngineTest {};

// The DOS tool's prompt ends the program on Esc; the Windows tool's
// message box only reports.
TEST_F(Bitmap, NoSpaceMessageOfEachTool) {
    struct Case {
        const disk::DiskTool* tool;
        std::vector<std::string> texts;
        std::optional<int> exit_code;
    };
    for (const Case& c : {Case{&disk::DOS_TOOL, {"Not enough space on the volume.", "Hit a key..."}, 1},
                          Case{&disk::WINDOWS_TOOL, {"Not enough free space on the volume."}, std::nullopt}}) {
        boot(hformat_image(dir, "f.img", 2880 * 512), disk::ACCESS_UNSET, 'A', c.tool);
        login();
        fe.texts.clear();
        fe.keys = {0x1B};
        std::optional<hfs::ExtentDescriptor> grant{hfs::ExtentDescriptor{1, 1}};
        EXPECT_EQ(exit_code_of([&] { grant = hfs::allocate_blocks(3000); }), c.exit_code);
        EXPECT_EQ(fe.texts, c.texts);
        if (!c.exit_code) {
            EXPECT_FALSE(grant);
        }
        hfs::engine_exit();
    }
}

TEST_F(Bitmap, ReleaseStoreAndLoad) {
    const std::string path = hformat_image(dir, "f.img", 2880 * 512);
    boot(path);
    login();
    ASSERT_EQ(hfs::mark_extent({100, 20}), EngineStatus::OK);
    ASSERT_EQ(hfs::free_extents({{{100, 5}, {110, 3}, {0, 0}}}), EngineStatus::OK);
    for (uint32_t n = 100; n < 120; ++n)
        EXPECT_EQ(hfs::block_in_use(n), !(n < 105 || (n >= 110 && n < 113))) << n;
    EXPECT_EQ(hfs::free_extent({2870, 10}), EngineStatus::DAMAGED);
    hfs::engine().damaged = false;  // the check above; the volume is sound
    EXPECT_EQ(hfs::store_bitmap(), 0);
    EXPECT_FALSE(hfs::engine().bitmap.loaded);
    const Bytes img = read_file(path);
    EXPECT_EQ(img[3 * 512 + 12], 0x00);  // blocks 96-103
    EXPECT_EQ(img[3 * 512 + 13], 0x7C);  // blocks 104-111: 105-109 in use
    EXPECT_TRUE(hfs::block_in_use(105));   // loaded again from the medium
    EXPECT_FALSE(hfs::block_in_use(104));
    EXPECT_TRUE(hfs::block_in_use(119));
    EXPECT_FALSE(hfs::block_in_use(120));
}

TEST_F(Bitmap, ForkSectorsMapThroughTheExtentsAndTheOverflowRecord) {
    boot(fragmented_catalog(dir));
    login();
    // The catalog's runs: blocks 60-67, 80-87, 100-103, then 120-121 from
    // its extents record; block n is sector 4 + n.
    const hfs::ExtentRecord cat = hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS);
    struct Case {
        uint32_t s, sector, run;
    };
    for (const Case c : {Case{0, 64, 8}, Case{7, 71, 1}, Case{8, 84, 8}, Case{19, 107, 1}, Case{20, 124, 2},
                         Case{21, 125, 1}, Case{22, 0, 0}, Case{500, 0, 0}}) {
        const hfs::ForkSector f = hfs::map_fork_offset(c.s, cat, 4, hfs::FORK_DATA);
        EXPECT_EQ(f.sector, c.sector) << "fork sector " << c.s;
        EXPECT_EQ(f.run, c.run) << "fork sector " << c.s;
    }
    // A fork without overflow records ends with its own extents.
    EXPECT_EQ(hfs::map_fork_offset(2, {{{300, 2}, {0, 0}, {0, 0}}}, 77, hfs::FORK_RESOURCE).sector, 0u);
}

TEST_F(Bitmap, ForkSectorsOfLargeBlocks) {
    boot(hformat_image(dir, "b.img", 100ull << 20), disk::ACCESS_IOCTL, 'D');
    login();
    // Blocks of 2048 bytes from sector 16; the catalog is blocks 399-797.
    const hfs::ExtentRecord cat = hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS);
    EXPECT_EQ(hfs::map_fork_offset(0, cat, 4, hfs::FORK_DATA).sector, 16u + 399 * 4);
    EXPECT_EQ(hfs::map_fork_offset(0, cat, 4, hfs::FORK_DATA).run, 399u * 4);
    EXPECT_EQ(hfs::map_fork_offset(5, cat, 4, hfs::FORK_DATA).sector, 16u + 399 * 4 + 5);
    EXPECT_EQ(hfs::map_fork_offset(399 * 4, cat, 4, hfs::FORK_DATA).sector, 0u);
}

}  // namespace
}  // namespace engine_test
