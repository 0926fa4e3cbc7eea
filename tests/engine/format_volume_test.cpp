// FORMAT of a floppy image in drive A: the fixed volume byte for byte, the
// bad-block file of a format with failed tracks, the failures and their
// messages, and hfsutils reading what we wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/fixtures.h"
#include "dos_memory.h"
#include "tool_check.h"
#include "engine/bitmap.h"
#include "engine/format.h"
#include "engine/hfs.h"
#include "engine/volume.h"
#include "platform/pc/clock.h"
#include "platform/pc/media.h"

namespace {

using namespace disk_test;
using Sector = std::array<uint8_t, 512>;

// 1995-04-06 15:52:32 local time.
constexpr pc::CivilTime kNow{1995, 4, 6, 15, 52, 32};
// Seconds from 1904-01-01 to kNow, counted in local time: 33,333 days * 86,400 = 2,879,971,200,
// plus 57,152 for 15:52:32. Change it together with kNow, because the expected MDB and catalog
// dates use it.
constexpr uint32_t kMacNow = 2880028352u;

// HFS stores its numbers high byte first, so 0x1234 becomes 0x12, 0x34 whatever the byte order of
// the host.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Length byte first, then the characters, with no terminator. Nothing is checked: the caller needs
// s.size() + 1 free bytes, and a size above 255 would not fit the length byte.
void put_str(uint8_t* p, const std::string& s) {
    p[0] = static_cast<uint8_t>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
}

// Fixture around a 1.44 MB image in drive A under a fixed clock. A test injects its faults,
// formats, then calls load() and examines the copy in img. On this medium allocation block n lies
// in sector n + 4: blocks 0 to 21 are the extents tree, 22 to 43 the catalog and 44 the Desktop
// file.
class FormatVolume : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        // The clock is fixed before any format runs, so that the dates written to the volume can
        // be compared exactly.
        pc::set_clock_for_tests(kNow);
        image = make_image(dir, "floppy.img", 2880);
        start(false);
    }
    void TearDown() override {
        pc::set_clock_for_tests(std::nullopt);
        DiskFixture::TearDown();
    }
    // Boots with whatever path image holds now. Tests call it again to write-protect the floppy,
    // to change the access mode, or after putting another file in its place.
    void start(bool read_only, disk::AccessMode mode = disk::ACCESS_UNSET) {
        disk::DiskStartup s;
        s.drive_letter = 'A';
        s.mode = mode;
        boot(floppy_a(image, read_only), s);
    }
    // Reads the copy in img, not the file. Without a load() after the format it would see old
    // bytes, or index an empty vector.
    Sector sector(uint32_t n) const {
        Sector s{};
        std::memcpy(s.data(), &img[n * 512], 512);
        return s;
    }
    void load() { img = file_bytes(image); }
    // The highest bit of a byte stands for the lowest block: block 45 is byte 5, mask 0x80 >> 5 =
    // 0x04.
    bool bit(const Sector& bitmap, uint32_t n) const { return bitmap[n / 8] & (0x80 >> (n % 8)); }
    std::vector<uint32_t> used_blocks() const {
        std::vector<uint32_t> v;
        const Sector b = sector(3);
        // Goes through all 4096 bits of the bitmap sector, not just the volume's 2874 blocks, so a
        // bit set beyond the last block shows up in the comparison as well.
        for (uint32_t n = 0; n < 4096; ++n)
            if (bit(b, n)) v.push_back(n);
        return v;
    }
    uint32_t clear_bits_in_volume() const {
        const Sector b = sector(3);
        uint32_t n = 0;
        // Stops at the volume's 2874 blocks (2880 sectors less 4 in front and 2 at the end). The
        // clear bits after them are no free blocks and must not be counted against the MDB.
        for (uint32_t i = 0; i < 2874; ++i) n += !bit(b, i);
        return n;
    }
    // Makes one kind of operation fail with the given BIOS status on sectors first to last, both
    // included. A positive times limits the failures: with 2, the third attempt gets through.
    void fail(uint32_t first, uint32_t last, pc::MediumOp op, uint8_t status, int times = -1) {
        pc::bios_medium(0)->faults.push_back(
            {first, last, static_cast<uint8_t>(op), status, times, false});
    }
    void fail_track(uint16_t cylinder, uint16_t head) {
        // Two heads a cylinder and 18 sectors a track: cylinder 40, head 1 is track 81, sectors
        // 1458 to 1475, which hold blocks 1454 to 1471.
        const uint32_t s = (uint32_t{cylinder} * 2 + head) * 18;
        fail(s, s + 17, pc::MediumOp::Format, 0x10);
    }
    // Both ends are included: range(0, 44) has 45 values.
    static std::vector<uint32_t> range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> v;
        for (uint32_t n = first; n <= last; ++n) v.push_back(n);
        return v;
    }
    std::vector<std::string> texts(std::initializer_list<const char*> l) {
        return {l.begin(), l.end()};
    }

    std::string image;
    std::vector<uint8_t> img;
};

// The expected sectors, built here from the layout of a new volume.
Sector expected_mdb(const std::string& name, uint16_t free_blocks) {
    Sector m{};
    m[0] = 0x42;
    m[1] = 0x44;
    put32(&m[2], kMacNow);
    put32(&m[6], kMacNow);
    put32(&m[64], kMacNow);
    put16(&m[12], 1);
    put16(&m[14], 3);
    // 2874 blocks of 512 bytes beginning at sector 4. A new volume uses 22 + 22 + 1 = 45 of them,
    // hence the 2829 free blocks that the callers pass.
    put16(&m[18], 2874);
    put32(&m[20], 512);
    put32(&m[24], 2048);
    put16(&m[28], 4);
    put32(&m[30], 18);
    put16(&m[34], free_blocks);
    put_str(&m[36], name);
    put32(&m[70], 0xC4858D9Du);
    put32(&m[74], 11264);
    put32(&m[78], 11264);
    put32(&m[84], 1);
    // Each tree file is 22 blocks, 22 * 512 = 11264 bytes, in a single extent: the extents tree
    // from block 0, the catalog right after it from block 22.
    put32(&m[130], 11264);
    put16(&m[134], 0);
    put16(&m[136], 22);
    put32(&m[146], 11264);
    put16(&m[150], 22);
    put16(&m[152], 22);
    return m;
}

Sector expected_header(uint8_t depth, uint32_t leaf_records, uint16_t key_length,
                       uint32_t free_nodes, uint8_t map) {
    Sector h{};
    h[8] = 0x01;
    put16(&h[10], 3);
    // An empty tree has depth 0, and its root, first leaf and last leaf are 0 too. With depth 1
    // the only leaf is node 1 and serves as all three, so the one parameter fills four fields.
    put16(&h[14], depth);
    put32(&h[16], depth);
    put32(&h[20], leaf_records);
    put32(&h[24], depth);
    put32(&h[28], depth);
    put16(&h[32], 512);
    put16(&h[34], key_length);
    put32(&h[36], 22);
    put32(&h[40], free_nodes);
    // One bit for each node in use, highest first: 0x80 is the header alone and leaves 21 of 22
    // nodes free, 0xC0 adds the leaf and leaves 20.
    h[248] = map;
    // Record offsets are stored backwards from the end of the node: header record at 14, reserved
    // record at 120, node map at 248, and last the start of the free space at 504.
    put16(&h[510], 14);
    put16(&h[508], 120);
    put16(&h[506], 248);
    put16(&h[504], 504);
    return h;
}

// The catalog leaf of a volume named "Kestrel" (7 characters).
Sector expected_leaf_kestrel() {
    Sector l{};
    // Kind 0xFF marks a leaf and height 1 the lowest level. The three records below must stay in
    // key order, by parent ID and then by name: parent 1, parent 2 with an empty name, parent 2
    // with "Desktop".
    l[8] = 0xFF;
    l[9] = 1;
    put16(&l[10], 3);
    // Root folder: key at 14, record at 28 (21 + 7).
    l[14] = 13;
    put32(&l[16], 1);
    put_str(&l[20], "Kestrel");
    uint8_t* f = &l[28];
    f[0] = 1;
    // The root folder has one item, the Desktop file, and its own ID is 2, which the next two
    // records use as their parent.
    put16(f + 4, 1);
    put32(f + 6, 2);
    put32(f + 10, kMacNow);
    put32(f + 14, kMacNow);
    // Finder information: the window rectangle as top 80, left 48, bottom 272, right 480, then
    // flags, icon position and view.
    put16(f + 22, 80);
    put16(f + 24, 48);
    put16(f + 26, 272);
    put16(f + 28, 480);
    put16(f + 30, 0x0100);
    put16(f + 32, 112);
    put16(f + 34, 584);
    put16(f + 36, 0x0100);
    // Root thread: key at 98, record at 106.
    l[98] = 6;
    put32(&l[100], 2);
    uint8_t* t = &l[106];
    t[0] = 3;
    put32(t + 10, 1);
    put_str(t + 14, "Kestrel");
    // Desktop: key at 152, record at 166, ends at 268.
    l[152] = 13;
    put32(&l[154], 2);
    put_str(&l[158], "Desktop");
    uint8_t* d = &l[166];
    d[0] = 2;
    std::memcpy(d + 4, "FNDRERIK", 8);
    // The invisible flag, which is why a plain hls finds nothing to list on a new volume.
    put16(d + 12, 0x4000);
    put32(d + 20, 16);
    // The data fork is empty. The resource fork has 321 bytes in one block of 512, and its first
    // extent below names block 44, length 1.
    put32(d + 36, 321);
    put32(d + 40, 512);
    put32(d + 44, kMacNow);
    put32(d + 48, kMacNow);
    put16(d + 86, 44);
    put16(d + 88, 1);
    // Offsets of the three records and of the free space. Each step is a padded key plus its
    // record: 14 + 14 + 70 = 98, 98 + 8 + 46 = 152, 152 + 14 + 102 = 268.
    put16(&l[510], 14);
    put16(&l[508], 98);
    put16(&l[506], 152);
    put16(&l[504], 268);
    return l;
}

// The Desktop file's resource fork: 321 bytes.
std::vector<uint8_t> expected_desktop_fork() {
    std::vector<uint8_t> r(321, 0);
    // Resource header: data at 256, map at 0x10F = 271, data length 15, map length 0x32 = 50. The
    // parts join without gaps: 256 + 15 = 271 and 271 + 50 = 321. The map begins with a copy of
    // these 16 bytes.
    const uint8_t head[16] = {0, 0, 1, 0, 0, 0, 1, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 0x32};
    std::memcpy(&r[0], head, 16);
    const uint8_t data[15] = {0, 0, 0, 11, 10, 'F', 'i', 'n', 'd', 'e', 'r', ' ', '1', '.', '0'};
    std::memcpy(&r[256], data, 15);
    std::memcpy(&r[271], head, 16);
    // Rest of the map, with offsets counted from the map's start: type list at 28, name list at
    // 50, which is the map's end, so there are no names. Counts are stored less one, so the zeros
    // mean one type, 'STR ', with one resource, ID 0.
    const uint8_t map[34] = {0, 0, 0, 0,  0, 0,  0, 0,  0, 28,  0, 50,  0, 0,  'S', 'T', 'R', ' ',
                             0, 0,  0, 10,  0, 0,  0xFF, 0xFF,  0x04,  0, 0, 0,  0, 0, 0, 0};
    std::memcpy(&r[287], map, 34);
    return r;
}

TEST_F(FormatVolume, QuickFormatWritesTheWholeVolume) {
    ASSERT_EQ(hfs::format_volume("Kestrel", true), hfs::FORMAT_OK);
    load();
    Sector f6;
    f6.fill(0xF6);
    EXPECT_EQ(sector(0), f6);
    EXPECT_EQ(sector(1), f6);
    EXPECT_EQ(sector(2), expected_mdb("Kestrel", 2829));
    EXPECT_EQ(sector(2878), sector(2));

    EXPECT_EQ(used_blocks(), range(0, 44));
    EXPECT_EQ(sector(4), expected_header(0, 0, 7, 21, 0x80));
    EXPECT_EQ(sector(26), expected_header(1, 3, 37, 20, 0xC0));
    EXPECT_EQ(sector(27), expected_leaf_kestrel());
    const Sector desk = sector(48);
    EXPECT_EQ(std::vector<uint8_t>(desk.begin(), desk.begin() + 321), expected_desktop_fork());

    const Sector zero{};
    // Blocks 45 to 49, in sectors 49 to 53, are free in the bitmap, yet the quick format clears
    // them too. The three skipped sectors have contents of their own, checked above.
    for (uint32_t s = 5; s < 54; ++s) {
        if (s == 26 || s == 27 || s == 48) continue;
        EXPECT_EQ(sector(s), zero) << "sector " << s;
    }
    // Beyond sector 53 the quick format leaves the medium alone.
    for (uint32_t s : {54u, 1000u, 2877u, 2879u}) EXPECT_EQ(stamp_of(&img[s * 512]), s);

    EXPECT_EQ(fe.texts, texts({"Creating Catalog...", "Please wait"}));
    EXPECT_EQ(fe.beeps, 0);
}

TEST_F(FormatVolume, NameIsCutAndRecordsStayEven) {
    struct Case {
        std::string given, stored;
    };
    const Case cases[] = {
        {"A", "A"},
        {"AB", "AB"},
        {std::string(27, 'x'), std::string(27, 'x')},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1"},
        {"", "Untitled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(hfs::format_volume(c.given, true), hfs::FORMAT_OK);
        load();
        const size_t n = c.stored.size();
        const Sector mdb = sector(2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&mdb[37]), mdb[36]), c.stored);

        const Sector leaf = sector(27);
        // The key takes 7 + n bytes from offset 14, and the record after it must begin at an even
        // offset: n = 1 gives 22 without padding, n = 2 ends at 23 and is padded to 24.
        const uint16_t folder = n % 2 ? static_cast<uint16_t>(21 + n) : static_cast<uint16_t>(22 + n);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(get16(&leaf[510 - 2 * i]) % 2, 0) << i;
        // A folder record takes 70 bytes, so the key of the thread begins right behind it.
        EXPECT_EQ(get16(&leaf[508]), folder + 70);
        EXPECT_EQ(leaf[folder], 1);   // a folder record
        const uint8_t types[3] = {1, 3, 2};   // folder, its thread, the Desktop file
        for (unsigned i = 0; i < 3; ++i) {
            const auto r = hfs::catalog_leaf_record(hfs::NodeView{leaf}, i);
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(r->type, types[i]) << i;
        }
        const auto root = hfs::catalog_leaf_record(hfs::NodeView{leaf}, 0);
        EXPECT_EQ(root->where.data_offset, folder);
        EXPECT_EQ(root->key.name, c.stored);
        const auto thread = hfs::catalog_leaf_record(hfs::NodeView{leaf}, 1);
        const uint8_t* tr = &leaf[thread->where.data_offset];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(tr + 15), tr[14]), c.stored);
    }
}

TEST_F(FormatVolume, BadTrackBecomesAnExtentOfTheBadBlockFile) {
    // Blocks 1454 to 1471 must be marked used, leave the free count and appear in the extents tree
    // as belonging to the bad-block file, ID 5.
    fail_track(40, 1);
    ASSERT_EQ(hfs::format_volume("Bad", false), hfs::FORMAT_OK);
    load();
    auto used = range(0, 44);
    for (uint32_t n = 1454; n <= 1471; ++n) used.push_back(n);
    EXPECT_EQ(used_blocks(), used);
    const Sector mdb = sector(2);
    EXPECT_EQ(get16(&mdb[34]), 2829 - 18);
    EXPECT_EQ(get16(&mdb[34]), clear_bits_in_volume());
    EXPECT_EQ(sector(2878), mdb);

    EXPECT_EQ(sector(4), expected_header(1, 1, 7, 20, 0xC0));
    Sector leaf{};
    leaf[8] = 0xFF;
    leaf[9] = 1;
    put16(&leaf[10], 1);
    // Key: length 7, data fork, file ID 5, first file block 0. Data: three extents of start and
    // length, of which only the first is used: 0x05AE = 1454, 18 blocks.
    const uint8_t record[20] = {7, 0x00, 0, 0, 0, 5, 0, 0,   0x05, 0xAE, 0, 18,  0, 0, 0, 0,  0, 0, 0, 0};
    std::memcpy(&leaf[14], record, 20);
    put16(&leaf[510], 14);
    put16(&leaf[508], 34);
    EXPECT_EQ(sector(5), leaf);

    EXPECT_EQ(fe.texts, texts({"Formatting...", "Please wait", "Creating Catalog...", "Please wait"}));
    // The untouched tracks were formatted.
    EXPECT_EQ(img[1000 * 512 + 7], 0xF6);
}

TEST_F(FormatVolume, ManyBadTracksFillRecordsInKeyOrder) {
    // These start at sectors 360, 720, 1080 and 1440, so at blocks 356, 716, 1076 and 1436.
    for (int c : {10, 20, 30, 40}) fail_track(static_cast<uint16_t>(c), 0);
    fail_track(50, 0);   // with 50/1, one run of 36 blocks
    fail_track(50, 1);
    fail_track(79, 1);   // clipped: its last two sectors hold no block
    ASSERT_EQ(hfs::format_volume("Bad", false), hfs::FORMAT_OK);
    load();

    const Sector bitmap = sector(3);
    EXPECT_TRUE(bit(bitmap, 2873));
    EXPECT_FALSE(bit(bitmap, 2874));
    EXPECT_FALSE(bit(bitmap, 2875));
    const Sector mdb = sector(2);
    // The last track begins at block 2858 and is cut after block 2873, so it costs 16 blocks, not
    // 18. Adjoining tracks 50/0 and 50/1 count as one extent of 36.
    EXPECT_EQ(get16(&mdb[34]), 2829 - (4 * 18 + 36 + 16));
    EXPECT_EQ(get16(&mdb[34]), clear_bits_in_volume());

    EXPECT_EQ(sector(4), expected_header(1, 2, 7, 20, 0xC0));
    const Sector leaf = sector(5);
    EXPECT_EQ(leaf[8], 0xFF);
    EXPECT_EQ(get16(&leaf[10]), 2);
    struct Rec {
        uint16_t first_block;
        uint16_t extents[6];
    };
    // Six runs at three to a record make two records. The second key's 54 is the position within
    // the bad-block file, 3 * 18 blocks after the first record's extents, not a block of the
    // volume.
    const Rec recs[] = {{0, {356, 18, 716, 18, 1076, 18}}, {54, {1436, 18, 1796, 36, 2858, 16}}};
    for (unsigned i = 0; i < 2; ++i) {
        const uint16_t at = get16(&leaf[510 - 2 * i]);
        EXPECT_EQ(at, 14u + 20 * i);
        const uint8_t key[6] = {7, 0x00, 0, 0, 0, 5};
        EXPECT_EQ(std::memcmp(&leaf[at], key, 6), 0) << i;
        EXPECT_EQ(get16(&leaf[at + 6]), recs[i].first_block);
        for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(get16(&leaf[at + 8 + 2 * k]), recs[i].extents[k]);
    }
    EXPECT_EQ(get16(&leaf[506]), 54);
}

TEST_F(FormatVolume, WriteProtectedFloppyIsLeftAlone) {
    const auto before = file_bytes(image);
    start(true);
    record(0x13);
    EXPECT_EQ(hfs::format_volume("X", false), hfs::FORMAT_TRACKS_FAILED);
    EXPECT_EQ(file_bytes(image), before);
    // The first track's failure ends the format: one format call (AH 05h) and no write (AH 03h).
    EXPECT_EQ(count_ah(0x05), 1);
    EXPECT_EQ(count_ah(0x03), 0);
    EXPECT_EQ(fe.texts, texts({"Formatting...", "Please wait", "Formatting error.", "Hit a key..."}));
    EXPECT_EQ(fe.beeps, 1);
    EXPECT_EQ(fe.keys_waited, 1);
}

// No DOS memory for the work block: a failed FORMAT, reported, with the
// medium untouched and the program going on.
TEST_F(FormatVolume, NoDosMemoryForTheStructuresLeavesTheMediumAlone) {
    const auto before = file_bytes(image);
    start(false);
    record(0x13);
    {
        // Holds the DOS memory only to the end of this block, so the format fails before it
        // touches a track and before "Formatting..." is shown.
        const test_support::DosMemoryTaken taken;
        EXPECT_EQ(hfs::format_volume("X", false), hfs::FORMAT_TRACKS_FAILED);
    }
    EXPECT_EQ(file_bytes(image), before);
    EXPECT_EQ(count_ah(0x05), 0);
    EXPECT_EQ(count_ah(0x03), 0);
    EXPECT_EQ(fe.texts, texts({"Formatting error.", "Hit a key..."}));
    EXPECT_EQ(fe.beeps, 1);
}

TEST_F(FormatVolume, ChangedMediumStartsTheFormatAgain) {
    // The first two attempts at track 0 report a changed disk. Each sends the format back to
    // setting the media type (AH 18h), and the third pass formats all 80 * 2 = 160 tracks.
    fail(0, 17, pc::MediumOp::Format, 0x06, 2);
    record(0x13);
    ASSERT_EQ(hfs::format_volume("Again", false), hfs::FORMAT_OK);
    EXPECT_EQ(count_ah(0x18), 3);
    EXPECT_EQ(count_ah(0x05), 1 + 1 + 160);
    EXPECT_EQ(fe.texts, texts({"Formatting...", "Please wait", "Creating Catalog...", "Please wait"}));
    load();
    EXPECT_EQ(sector(2), expected_mdb("Again", 2829));
}

TEST_F(FormatVolume, FailedWriteIsReportedAfterTheOtherWrites) {
    fail(2878, 2878, pc::MediumOp::Write, 0x20);
    const int result = hfs::format_volume("Kestrel", true);
    EXPECT_GT(result, 0);
    load();
    EXPECT_EQ(stamp_of(&img[2878 * 512]), 2878u);
    // The writes after the failed one were still made.
    EXPECT_EQ(img[0], 0xF6);
    // Blocks 40 to 44 are the top five bits of byte 5: 11111000.
    EXPECT_EQ(sector(3)[5], 0xF8);
    EXPECT_EQ(sector(27), expected_leaf_kestrel());
    // Offset 261 is the fork's data at 256 plus a four-byte length and the string's length byte:
    // the first letter of "Finder 1.0".
    EXPECT_EQ(img[48 * 512 + 261], 'F');
    EXPECT_EQ(fe.texts, texts({"Creating Catalog...", "Please wait", "Error writing data.",
                               "Formatting error.", "Hit a key..."}));
    EXPECT_EQ(fe.beeps, 1);
}

// The drive number of these modes is no BIOS drive: no track is formatted.
TEST_F(FormatVolume, IoctlAndDriverModesMakeOnlyTheQuickFormat) {
    for (const disk::AccessMode mode : {disk::ACCESS_IOCTL, disk::ACCESS_DRIVER}) {
        SCOPED_TRACE(int{mode});
        // A fresh image for each mode, otherwise the volume from the first pass would satisfy the
        // checks of the second.
        image = make_image(dir, "floppy.img", 2880);
        start(false, mode);
        fe.texts.clear();
        calls.clear();
        EXPECT_FALSE(hfs::full_format_available());
        record(0x13);
        ASSERT_EQ(hfs::format_volume("Cart", false), hfs::FORMAT_OK);
        EXPECT_EQ(count_ah(0x05), 0);
        EXPECT_EQ(count_ah(0x18), 0);
        load();
        EXPECT_EQ(sector(2), expected_mdb("Cart", 2829));
        EXPECT_EQ(stamp_of(&img[1000 * 512]), 1000u);
        EXPECT_EQ(fe.texts, texts({"Creating Catalog...", "Please wait"}));
    }
}

// A larger medium gets a volume over the whole of it (its layout is tested
// with the other sizes): the alternate MDB in its second-to-last sector, the
// allocation area's data left as it was.
TEST_F(FormatVolume, ALargerMediumGetsAVolumeOverAllOfIt) {
    const std::string big = make_image(dir, "cartridge.img", 20000);
    pc::Config c;
    c.drives['D'] = pc::MediumConfig{big, false};
    disk::DiskStartup s;
    s.mode = disk::ACCESS_IOCTL;
    s.drive_letter = 'D';
    boot(c, s);
    ASSERT_EQ(hfs::format_volume("Cart", true), hfs::FORMAT_OK);
    const auto bytes = file_bytes(big);
    EXPECT_TRUE(std::equal(&bytes[19998 * 512], &bytes[19999 * 512], &bytes[2 * 512]));
    EXPECT_EQ(bytes[2 * 512], 0x42);
    // 19,990 blocks need five bitmap sectors of 4096 bits, sectors 3 to 7, so blocks start at 8,
    // and 8 + 19,990 + 2 = 20,000.
    EXPECT_EQ(get16(&bytes[2 * 512 + 18]), 19990);   // blocks of 512 bytes from sector 8
    EXPECT_EQ(get16(&bytes[2 * 512 + 28]), 8);
    EXPECT_EQ(bytes[0], 0);                          // boot blocks of zeros
    // The trees zeroed (the catalog's last node in sector 319), the Desktop
    // file's block 312 in sector 320, then the old data.
    EXPECT_EQ(stamp_of(&bytes[319 * 512]), 0u);
    EXPECT_EQ(bytes[320 * 512 + 2], 0x01);   // the fork's data offset, 256
    EXPECT_EQ(stamp_of(&bytes[321 * 512]), 321u);
    // Sector 2878 is where a floppy's alternate MDB would go; here it is plain data and keeps its
    // stamp.
    EXPECT_EQ(stamp_of(&bytes[2878 * 512]), 2878u);
    EXPECT_EQ(stamp_of(&bytes[19999 * 512]), 19999u);
}

TEST_F(FormatVolume, MoreBadTracksThanALeafHoldsFailTheFormat) {
    // 78 separate runs need 26 records; a leaf holds 22.
    for (int c = 2; c < 80; ++c) fail_track(static_cast<uint16_t>(c), 0);
    // Each record takes 20 bytes and a 2-byte offset, after the 14-byte descriptor and with one
    // more offset for the free space: 22 records need 500 bytes, 23 would need 522 of the 512.
    EXPECT_EQ(hfs::format_volume("Worn", false), hfs::FORMAT_TOO_MANY_BAD_TRACKS);
    load();
    EXPECT_EQ(img[2 * 512], 0xF6);   // formatted, no MDB written
    EXPECT_EQ(fe.texts, texts({"Formatting...", "Please wait", "Formatting error.", "Hit a key..."}));
    EXPECT_EQ(fe.beeps, 1);
}

TEST_F(FormatVolume, WindowsToolShowsItsOwnTexts) {
    disk::DiskStartup s;
    s.drive_letter = 'A';
    s.tool = &disk::WINDOWS_TOOL;
    boot(floppy_a(image), s);
    ASSERT_EQ(hfs::format_volume("Win", false), hfs::FORMAT_OK);
    EXPECT_EQ(fe.texts, texts({"Formatting...", "Creating catalog..."}));
    fe.texts.clear();
    pc::bios_medium(0)->faults.push_back({0, 17, static_cast<uint8_t>(pc::MediumOp::Format), 0x80, -1, false});
    EXPECT_EQ(hfs::format_volume("Win", false), hfs::FORMAT_TRACKS_FAILED);
    EXPECT_EQ(fe.texts, texts({"Formatting...", "Formatting error."}));
}

TEST_F(FormatVolume, EngineMountsTheNewVolumeAndGrantsBlock45First) {
    hfs::engine_init();
    ASSERT_EQ(hfs::format_volume("First", true), hfs::FORMAT_OK);
    ASSERT_EQ(hfs::mount_volume(), 2);
    EXPECT_EQ(hfs::geometry_problem(), std::nullopt);
    // The catalog first: a volume is checked against it before any grant.
    ASSERT_EQ(hfs::try_open_catalog_copy(), hfs::EngineStatus::OK);
    ASSERT_EQ(hfs::load_bitmap(), hfs::EngineStatus::OK);
    const auto grant = hfs::allocate_blocks(1);
    ASSERT_TRUE(grant);
    // Blocks 0 to 44 belong to the trees and the Desktop file, so 45 is the first free one.
    EXPECT_EQ(grant->start, 45);
    // A new format, even a failed one, leaves nothing of the old volume
    // that a flush could write over the new one.
    fail(2878, 2878, pc::MediumOp::Write, 0x20);
    EXPECT_GT(hfs::format_volume("Second", true), 0);
    EXPECT_FALSE(hfs::engine().bitmap.loaded);
    EXPECT_FALSE(hfs::catalog_cursor().work_file.open);
    load();
    const std::vector<uint8_t> formatted = img;
    // With the bitmap and the catalog copy dropped, the flush has to refuse, and the image must
    // stay byte for byte as the failed format left it.
    EXPECT_FALSE(hfs::flush_volume());
    load();
    EXPECT_TRUE(img == formatted);
    hfs::engine_exit();
}

TEST_F(FormatVolume, FullFormatIsAvailableOnAFloppyImage) {
    EXPECT_TRUE(hfs::full_format_available());
}

// hfsutils as an independent reader. It keeps its state in ~/.hcwd.
class HfsutilsReads : public FormatVolume {
protected:
    std::string run(const std::string& command) {
        // HOME points into the test's directory, so the state file stays out of the user's own.
        // TZ=UTC makes hvol print the stored local time unchanged. Error output joins the returned
        // text and so appears in failure messages.
        const std::string line = "HOME='" + dir.file("") + "' TZ=UTC " + command + " 2>&1";
        std::string out;
        if (FILE* p = popen(line.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) out += buf;
            status = pclose(p);
        }
        return out;
    }
    // Wait status of the last command, 0 for success. It is overwritten by each run(), so check it
    // before the next one.
    int status = -1;
};

TEST_F(HfsutilsReads, QuickFormatOfADosFloppy) {
    REQUIRE_TOOL("hmount");
    REQUIRE_TOOL("mkfs.fat");
    // mkfs.fat -C creates the image itself and refuses a file that exists. Its 1440 counts units
    // of 1024 bytes, which gives 2880 sectors.
    std::filesystem::remove(image);
    run("/sbin/mkfs.fat -C '" + image + "' 1440");
    ASSERT_EQ(status, 0);
    start(false);
    ASSERT_EQ(hfs::format_volume("Kestrel Disk", true), hfs::FORMAT_OK);

    run("hmount '" + image + "'");
    ASSERT_EQ(status, 0);
    const std::string vol = run("hvol");
    EXPECT_NE(vol.find("Volume name is \"Kestrel Disk\""), std::string::npos) << vol;
    EXPECT_NE(vol.find("Volume has " + std::to_string(2829 * 512) + " bytes free"), std::string::npos)
        << vol;
    EXPECT_NE(vol.find("created on Thu Apr  6 15:52:32 1995"), std::string::npos) << vol;
    const std::string all = run("hls -la");
    EXPECT_NE(all.find("fi FNDR/ERIK"), std::string::npos) << all;
    EXPECT_NE(all.find("321"), std::string::npos) << all;
    EXPECT_NE(all.find("Desktop"), std::string::npos) << all;
    EXPECT_EQ(run("hls"), "");   // invisible
    run("humount");
}

TEST_F(HfsutilsReads, BadBlocksStayOutOfAFileThatFillsTheVolume) {
    REQUIRE_TOOL("hmount");
    const uint16_t bad[] = {10, 20, 30, 40};
    for (uint16_t c : bad) fail_track(c, 1);
    ASSERT_EQ(hfs::format_volume("Bad", false), hfs::FORMAT_OK);
    run("hmount '" + image + "'");
    ASSERT_EQ(status, 0);
    const uint32_t free_blocks = 2829 - 4 * 18;
    const std::string vol = run("hvol");
    EXPECT_NE(vol.find("Volume has " + std::to_string(free_blocks * 512) + " bytes free"),
              std::string::npos)
        << vol;
    // Five free runs: hfsutils puts the file's further extents into our
    // extents leaf, after the bad-block records, and reads them back.
    const std::string in = dir.file("in.bin"), out = dir.file("out.bin");
    std::vector<char> bytes(free_blocks * 512);
    // Each sector starts 13 higher than the one before, so data read back from a neighbouring
    // sector would not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 512 * 13 + i);
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    run("hcopy -r '" + in + "' :big");
    EXPECT_EQ(status, 0);
    // Unmounting and mounting again makes the copy back depend on the extents recorded in the
    // image.
    run("humount");
    run("hmount '" + image + "'");
    run("hcopy -r :big '" + out + "'");
    EXPECT_EQ(status, 0);
    run("humount");
    EXPECT_EQ(file_bytes(out), file_bytes(in));

    load();
    // The bad tracks were neither formatted nor written.
    for (uint16_t c : bad) {
        const uint32_t s = (uint32_t{c} * 2 + 1) * 18;
        for (uint32_t k = s; k < s + 18; ++k) EXPECT_EQ(stamp_of(&img[k * 512]), k);
    }
    // Our two bad-block records stay first, hfsutils's records follow.
    const Sector leaf = sector(5);
    EXPECT_GT(get16(&leaf[10]), 2);
    // Offset 4 of the key is the low half of the file ID. The bad-block file's 5 sorts before the
    // IDs of ordinary files, which start at 16.
    for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(get16(&leaf[get16(&leaf[510 - 2 * i]) + 4]), 5) << i;
}

} // namespace
