// The volume bitmap: where allocation starts, partial grants, the end of the
// volume, release, and the mapping of fork sectors (through overflow
// extents) onto the medium.
#include <random>

#include "engine/check.h"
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
// The volume passes the check first, as before any write; the bitmap the
// allocator then works on is the case's.
TEST_P(Allocate, Grant) {
    const AllocCase& c = GetParam();
    const std::string path = hformat_image(dir, "f.img", 2880 * 512);
    boot(path);
    login();
    ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
    ASSERT_TRUE(hfs::volume_writable()) << fe.all();
    hfs::VolumeBitmap& bitmap = hfs::engine().bitmap;
    uint8_t* bits = bitmap.bits.data();
    if (c.free_runs.empty()) {
        bits[5] = 0xF8;  // blocks 40-44 (44 is hformat's first free block)
    } else {
        std::memset(bits, 0xFF, 2874 / 8);
        bits[2874 / 8] = 0xC0;  // 2872-2873 in use, 2874-2879 beyond the volume stay 0
        for (auto [a, b] : c.free_runs)
            for (uint32_t n = a; n <= b; ++n) bits[n / 8] = static_cast<uint8_t>(bits[n / 8] & ~(0x80 >> (n % 8)));
    }
    bitmap.scan_from = 0;
    Bytes want = bitmap.bits;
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
        // Block 2874 would be the sector of the alternate MDB.
        AllocCase{"not_one_block_beyond_the_volume", {{2870, 2873}}, 5, std::nullopt},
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

// The allocation rule block by block, on a copy of the bitmap: the first
// free run from block 40 holding `count` blocks, or a shorter one of at
// least 10; nothing at or past `limit`.
std::optional<hfs::ExtentDescriptor> reference_grant(Bytes& bits, uint32_t limit, uint32_t count) {
    auto used = [&](uint32_t n) { return (bits[n / 8] & (0x80 >> (n % 8))) != 0; };
    uint32_t i = 40;
    for (;;) {
        while (i < limit && used(i)) ++i;
        if (i >= limit || i + count > limit) return std::nullopt;
        uint32_t j = i;
        while (j - i < count && !used(j)) ++j;
        if (j - i == count || j - i >= 10) {
            for (uint32_t n = i; n < j; ++n) bits[n / 8] = static_cast<uint8_t>(bits[n / 8] | (0x80 >> (n % 8)));
            return hfs::ExtentDescriptor{static_cast<uint16_t>(i), static_cast<uint16_t>(j - i)};
        }
        i = j;
    }
}

void reference_set(Bytes& bits, hfs::ExtentDescriptor e, bool on) {
    for (uint32_t n = e.start; n < uint32_t{e.start} + e.count; ++n)
        bits[n / 8] = static_cast<uint8_t>(on ? bits[n / 8] | (0x80 >> (n % 8)) : bits[n / 8] & ~(0x80 >> (n % 8)));
}

// Grants, releases, marks, undone plans (the whole bitmap state put back),
// stores and forgotten changes, mixed at random on a bitmap of short used and free
// runs: every grant and every bit must match the reference scan.
TEST_F(Bitmap, LongMixOfGrantsAndReleasesMatchesTheReferenceScan) {
    struct Volume {
        const char* what;
        uint64_t bytes;
        disk::AccessMode mode;
        char letter;
    };
    for (const Volume v : {Volume{"floppy", 2880 * 512, disk::ACCESS_UNSET, 'A'},
                           Volume{"100 MB", 100ull << 20, disk::ACCESS_IOCTL, 'D'}}) {
        SCOPED_TRACE(v.what);
        boot(hformat_image(dir, "m.img", v.bytes), v.mode, v.letter);
        login();
        ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
        ASSERT_TRUE(hfs::volume_writable()) << fe.all();  // as before any write
        const uint32_t limit = hfs::engine().geometry.block_count;
        std::mt19937 rng(2026);
        auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };

        // Fragment everything past the catalog: used runs of 1-40 blocks
        // between free runs of 1-25, so runs under 10 are common.
        Bytes ref = hfs::engine().bitmap.bits;
        Bytes ref_stored = ref;
        for (uint32_t n = 50; n + 40 < limit;) {
            const hfs::ExtentDescriptor e{static_cast<uint16_t>(n), static_cast<uint16_t>(pick(1, 40))};
            ASSERT_EQ(hfs::mark_extent(e), EngineStatus::OK);
            reference_set(ref, e, true);
            n += e.count + pick(1, 25);
        }
        ASSERT_TRUE(hfs::engine().bitmap.bits == ref);

        std::vector<hfs::ExtentDescriptor> held, held_stored;
        auto request = [&] {
            const uint32_t kind = pick(0, 19);
            if (kind == 0) return 0u;
            if (kind < 9) return pick(1, 8);
            if (kind < 15) return pick(9, 40);
            if (kind < 19) return pick(41, 300);
            return pick(limit / 2, limit);  // mostly fails
        };
        auto allocate = [&](std::vector<hfs::ExtentDescriptor>& into) {
            const uint32_t count = request();
            const auto want = reference_grant(ref, limit, count);
            const auto got = hfs::allocate_blocks(count);
            EXPECT_EQ(got, want) << "request for " << count;
            if (got && got->count) into.push_back(*got);
        };
        auto release = [&] {
            if (held.empty()) return;
            const std::size_t k = pick(0, static_cast<uint32_t>(held.size() - 1));
            std::swap(held[k], held.back());
            ASSERT_EQ(hfs::free_extents({{held.back(), {0, 0}, {0, 0}}}), EngineStatus::OK);
            reference_set(ref, held.back(), false);
            held.pop_back();
        };
        for (int step = 0; step < 4000 && !HasFailure(); ++step) {
            const uint32_t what = pick(0, 99);
            if (what < 45) {
                allocate(held);
            } else if (what < 80) {
                release();
            } else if (what < 88) {
                // Random, or next to the lowest free block, as a file's
                // planned blocks are marked.
                uint32_t start = pick(0, limit - 1);
                if (start % 2) {
                    start = 40;
                    while (start < limit && (ref[start / 8] & (0x80 >> (start % 8)))) ++start;
                    start = std::min(start + pick(0, 1), limit - 1);
                }
                const hfs::ExtentDescriptor e{static_cast<uint16_t>(start),
                                              static_cast<uint16_t>(std::min(pick(1, 30), limit - start))};
                ASSERT_EQ(hfs::mark_extent(e), EngineStatus::OK);
                reference_set(ref, e, true);
            } else if (what < 97) {
                // A plan that is undone: the state before it comes back whole.
                const hfs::VolumeBitmap saved = hfs::engine().bitmap;
                const Bytes ref_saved = ref;
                const std::vector<hfs::ExtentDescriptor> held_saved = held;
                release();
                for (uint32_t k = pick(1, 4); k > 0; --k) allocate(held);
                hfs::engine().bitmap = saved;
                ref = ref_saved;
                held = held_saved;
            } else if (what < 98) {
                // Forgotten: the medium's bitmap comes back.
                hfs::drop_bitmap();
                ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
                ref = ref_stored;
                held = held_stored;
            } else {
                ASSERT_EQ(hfs::store_bitmap(), 0);
                ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
                ref_stored = ref;
                held_stored = held;
            }
            ASSERT_TRUE(hfs::engine().bitmap.bits == ref) << "after step " << step;
        }
        hfs::engine_exit();
    }
}

}  // namespace
}  // namespace engine_test
