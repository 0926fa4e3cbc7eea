// Image containers behind the media layer: DiskCopy 4.2 images and Apple
// partition maps, as a Medium shows them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bios_fixture.h"
#include "container_fixture.h"
#include "platform/pc/container.h"
#include "platform/pc/media.h"

namespace {

using namespace pc_test;
using namespace container_fixture;
using pc::Medium;
using pc::container::Kind;

// Reads the whole file in binary, so that images can be compared byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before a Medium opens it.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sector n of a test medium: its number in its first bytes, the rest a
// pattern, so that any sector read from the wrong place shows.
std::string stamped(size_t sectors, uint8_t salt = 0) {
    std::string s(sectors * 512, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + salt) >> 3);
    // The salt keeps areas apart: sector 5 made with salt 2 starts with 200005, while sector 5
    // with salt 0 starts with 5.
    for (size_t n = 0; n < sectors; ++n) put_be(s, n * 512, n + salt * 100000u, 4);
    return s;
}

std::string sector_of(Medium& m, uint64_t n) {
    std::string s(512, '\0');
    // A read error is recorded as a failure with the sector number, and the test goes on with what
    // the string holds.
    EXPECT_EQ(m.read(n, 1, reinterpret_cast<uint8_t*>(s.data())), 0) << n;
    return s;
}

// Entries count from 1, so the HFS partitions are 3 and 4. The type of entry 4 is in lower case
// and must be recognised all the same. The parts end at block 600, the size of the test image.
const std::vector<Part> kTwoVolumes = {
    {"Apple", "Apple_partition_map", 1, 63}, {"Macintosh", "Apple_Driver43", 64, 32},
    {"First", "Apple_HFS", 96, 200},         {"Second", "apple_hfs", 296, 300},
    {"Extra", "Apple_Free", 596, 4},
};

// What each file shows as its medium, and the errors of those that do not fit.
TEST(Containers, TheMediumIsTheDataAreaOrThePartition) {
    TempDir dir;
    const std::string data = stamped(1600);
    spit(dir.file("raw.img"), data);
    spit(dir.file("plain.image"), diskcopy(data, ""));
    spit(dir.file("tagged.image"), diskcopy(data, tag_bytes(1600)));
    // One byte too many: the sizes in the header no longer fit the file, so it is taken as a raw
    // image and fails on its length of 819285 bytes.
    spit(dir.file("long.image"), diskcopy(data, "") + "x");
    std::string two = partitioned(512, 512, 600, kTwoVolumes);
    // The replacement is as long as what it replaces, so the following partition does not move.
    two.replace(96 * 512, 200 * 512, stamped(200, 1));
    two.replace(296 * 512, 300 * 512, stamped(300, 2));
    spit(dir.file("two.hda"), two);
    // Cut after 500 blocks, the file still holds partition 3, blocks 96 to 295, but not the end of
    // partition 4, blocks 296 to 595.
    spit(dir.file("cut.hda"), two.substr(0, 500 * 512));
    // A CD's map: 2048-byte blocks, an entry per block, start and size in blocks.
    std::string cd = partitioned(2048, 2048, 100, {{"Apple", "Apple_partition_map", 1, 2}, {"CD", "Apple_HFS", 4, 90}});
    // The 90 blocks of 2048 bytes are 360 sectors of 512, and block 4 starts at byte 8192.
    cd.replace(4 * 2048, 360 * 512, stamped(360, 3));
    spit(dir.file("cd.iso"), cd);
    // The same CD with its entries 512 bytes apart, counted in 512-byte blocks.
    std::string cd512 = partitioned(2048, 512, 100, {{"Apple", "Apple_partition_map", 1, 3}, {"CD", "Apple_HFS", 16, 360}});
    // Block 16 of 512 bytes is byte 8192 again: both maps describe the same place in different
    // units.
    cd512.replace(16 * 512, 360 * 512, stamped(360, 3));
    spit(dir.file("cd512.iso"), cd512);

    struct Case {
        const char* file;
        uint32_t part;
        Kind kind;
        uint64_t base, sectors;
        uint8_t salt;   // of the sectors it shows
        const char* error;
    } cases[] = {
        {"raw.img", 0, Kind::Raw, 0, 1600, 0, nullptr},
        {"plain.image", 0, Kind::DiskCopy, 0x54, 1600, 0, nullptr},
        {"tagged.image", 0, Kind::DiskCopy, 0x54, 1600, 0, nullptr},
        {"two.hda", 0, Kind::Partition, 96 * 512, 200, 1, nullptr},
        {"two.hda", 3, Kind::Partition, 96 * 512, 200, 1, nullptr},
        {"two.hda", 4, Kind::Partition, 296 * 512, 300, 2, nullptr},
        {"cd.iso", 0, Kind::Partition, 4 * 2048, 360, 3, nullptr},
        {"cd512.iso", 0, Kind::Partition, 16 * 512, 360, 3, nullptr},
        {"long.image", 0, Kind::Raw, 0, 0, 0, "is not a multiple of 512"},
        {"two.hda", 2, Kind::Raw, 0, 0, 0, "entry 2 of its partition map is Apple_Driver43, not an Apple_HFS"},
        {"two.hda", 9, Kind::Raw, 0, 0, 0, "its partition map has no entry 9"},
        {"cut.hda", 4, Kind::Raw, 0, 0, 0, "partition 4 runs past the end of the image"},
        {"raw.img", 2, Kind::Raw, 0, 0, 0, "raw.img has no Apple partition map (part=2)"},
        {"plain.image", 1, Kind::Raw, 0, 0, 0, "is a DiskCopy image; it has no partitions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " part " + std::to_string(c.part));
        std::string error;
        uint64_t probed = 0;
        auto m = Medium::open(dir.file(c.file), true, error, c.part);
        // The probe must come to the same result as opening the image: the same sector count, or a
        // refusal.
        const bool probe_ok = pc::probe_image(dir.file(c.file), probed, error, c.part);
        if (c.error) {
            EXPECT_EQ(m, nullptr);
            EXPECT_FALSE(probe_ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_NE(m, nullptr) << error;
        EXPECT_EQ(m->layout().kind, c.kind);
        EXPECT_EQ(m->layout().base, c.base);
        EXPECT_EQ(m->sector_count(), c.sectors);
        EXPECT_EQ(probed, c.sectors);
        // The pattern depends only on the position within the area and the salt, so the expected
        // sectors can be made again without knowing the base.
        const std::string want = stamped(c.sectors, c.salt);
        for (uint64_t n : {uint64_t{0}, uint64_t{2}, c.sectors - 1})
            EXPECT_EQ(sector_of(*m, n), want.substr(n * 512, 512)) << n;
        uint8_t s[1024];
        // A read of two sectors from the last one is refused; in a partition it would otherwise
        // return bytes of the next one.
        EXPECT_EQ(m->read(c.sectors - 1, 2, s), pc::disk_status::kSectorNotFound);
        // Only the first of several HFS partitions, taken by default, says so.
        const bool says = !m->notes.empty() && m->notes[0].find("opened partition 3 \"First\"") != std::string::npos &&
                          m->notes[0].find("--drive D=two.hda,part=N") != std::string::npos;
        // The note is due only when no part was named and there was a choice. The CD images have a
        // single HFS partition and so give none.
        EXPECT_EQ(says, std::string(c.file) == "two.hda" && c.part == 0) << (m->notes.empty() ? "" : m->notes[0]);
    }
}

// Writes to a partition, in groups and outside them, stay inside it.
TEST(Containers, WritesNeverLeaveThePartition) {
    TempDir dir;
    const std::string path = dir.file("two.hda");
    std::string two = partitioned(512, 512, 600, kTwoVolumes);
    two.replace(96 * 512, 200 * 512, stamped(200, 1));
    two.replace(296 * 512, 300 * 512, stamped(300, 2));
    spit(path, two);
    std::string error;
    // Partition 4 starts at block 296, with partition 3 before it and free blocks after it, so a
    // write astray in either direction changes known bytes.
    auto m = Medium::open(path, false, error, 4);
    ASSERT_NE(m, nullptr) << error;
    const std::string ones(1024, '\x11'), twos(512, '\x22');
    EXPECT_EQ(m->write(0, 2, reinterpret_cast<const uint8_t*>(ones.data())), 0);
    // Sector 299 is the last one; a write that starts inside and ends outside is refused.
    EXPECT_EQ(m->write(299, 2, reinterpret_cast<const uint8_t*>(ones.data())), pc::disk_status::kSectorNotFound);
    m->begin_group();
    EXPECT_EQ(m->write(299, 1, reinterpret_cast<const uint8_t*>(twos.data())), 0);
    // The refused write does not spoil the group: the good write before it is still committed.
    EXPECT_EQ(m->write(300, 1, reinterpret_cast<const uint8_t*>(twos.data())), pc::disk_status::kSectorNotFound);
    EXPECT_EQ(m->commit_group(), 0);
    EXPECT_EQ(m->format(298, 1), 0);
    EXPECT_EQ(m->flush(), 0);
    // The medium is closed before the file is read back.
    m.reset();
    std::string want = two;
    want.replace(296 * 512, 1024, ones);
    // Sector 298 of the partition is block 594 of the image, and the format leaves F6h in it.
    want.replace(298 * 512 + 296 * 512, 512, std::string(512, '\xF6'));
    want.replace(299 * 512 + 296 * 512, 512, twos);
    // The whole file is compared, so the map and the neighbouring partitions are covered as well.
    EXPECT_TRUE(slurp(path) == want);
}

// A DiskCopy image: every write, in a group or not, leaves a checksum that
// fits the data, and the header and tag bytes as they were.
TEST(Containers, DiskCopyChecksumFollowsEveryWrite) {
    TempDir dir;
    const std::string path = dir.file("disk.image");
    const std::string tags = tag_bytes(800);
    const std::string before = diskcopy(stamped(800), tags, "My Disk");
    spit(path, before);
    std::string error;
    auto m = Medium::open(path, false, error);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_TRUE(m->notes.empty());
    const std::string ones(1024, '\x11');
    // Reads the file anew, checks the header, checksum and tags, and hands back the data so that
    // the caller can look at the sectors it wrote.
    auto check = [&](const char* what) -> std::string {
        SCOPED_TRACE(what);
        const std::string now = slurp(path);
        EXPECT_EQ(now.size(), before.size());
        // With a wrong size the offsets below mean nothing. Zeros of the right length let the
        // caller's substr go on without throwing.
        if (now.size() != before.size()) return std::string(800 * 512, '\0');
        const std::string data = now.substr(0x54, 800 * 512);
        EXPECT_EQ(get_be32(now, 0x48), diskcopy_sum(data));
        EXPECT_EQ(now.substr(0, 0x48), before.substr(0, 0x48));
        // These 8 bytes run from the tag checksum at 4Ch to the end of the header. With the first
        // 48h bytes, only the data checksum may differ.
        EXPECT_EQ(now.substr(0x4C, 8), before.substr(0x4C, 8));
        EXPECT_TRUE(now.substr(0x54 + 800 * 512) == tags);
        return data;
    };
    EXPECT_EQ(m->write(5, 2, reinterpret_cast<const uint8_t*>(ones.data())), 0);
    EXPECT_EQ(sector_of(*m, 6), ones.substr(0, 512));
    // Outside a group the file is looked at only after a flush; commit_group below needs none.
    EXPECT_EQ(m->flush(), 0);
    EXPECT_EQ(check("outside a group").substr(5 * 512, 1024), ones);

    m->begin_group();
    // The group writes the last sector first and then the first, so its writes are neither
    // adjacent nor in rising order.
    EXPECT_EQ(m->write(799, 1, reinterpret_cast<const uint8_t*>(ones.data())), 0);
    EXPECT_EQ(m->write(0, 1, reinterpret_cast<const uint8_t*>(ones.data())), 0);
    EXPECT_EQ(m->commit_group(), 0);
    const std::string data = check("a group");
    EXPECT_EQ(data.substr(799 * 512), ones.substr(0, 512));
    EXPECT_EQ(data.substr(0, 512), ones.substr(0, 512));
    // Sector 1 lies next to a written one and must still hold its old bytes.
    EXPECT_EQ(data.substr(512, 512), stamped(800).substr(512, 512));

    EXPECT_EQ(m->format(10, 1), 0);
    m.reset();  // closing writes what is left
    EXPECT_EQ(check("format, then close").substr(10 * 512, 512), std::string(512, '\xF6'));
}

// A stored checksum that disagrees: read, never written.
TEST(Containers, DiskCopyWithAWrongChecksumIsReadOnly) {
    TempDir dir;
    const std::string path = dir.file("disk.image");
    std::string bad = diskcopy(stamped(1600), "");
    // 4Bh is the lowest byte of the stored data checksum. One bit turned over makes it disagree
    // while the data stays intact.
    bad[0x4B] = static_cast<char>(bad[0x4B] ^ 1);
    spit(path, bad);
    std::string error;
    auto m = Medium::open(path, false, error);
    ASSERT_NE(m, nullptr) << error;
    // The image was opened for writing; the mismatch alone makes it read-only.
    EXPECT_TRUE(m->read_only());
    ASSERT_EQ(m->notes.size(), 1u);
    EXPECT_EQ(m->notes[0], "disk.image: checksum does not match; opened read-only.");
    EXPECT_EQ(sector_of(*m, 3), stamped(1600).substr(3 * 512, 512));
    const std::string ones(512, '\x11');
    EXPECT_EQ(m->write(3, 1, reinterpret_cast<const uint8_t*>(ones.data())), pc::disk_status::kWriteProtected);
    m.reset();
    // Closing must not repair the checksum either: the file stays as it was, wrong value included.
    EXPECT_TRUE(slurp(path) == bad);
}

// The listing of --partitions.
TEST(Containers, PartitionListing) {
    TempDir dir;
    spit(dir.file("two.hda"), partitioned(512, 512, 600, kTwoVolumes));
    spit(dir.file("raw.img"), stamped(4));
    std::string out, error;
    ASSERT_TRUE(pc::container::list_partitions(dir.file("two.hda"), out, error)) << error;
    EXPECT_NE(out.find("two.hda: Apple partition map, 5 entries, 512-byte blocks"), std::string::npos) << out;
    // The size of 300 blocks of 512 bytes is 153600 bytes, shown as 150 KB. The type appears as
    // the map spells it, in lower case.
    EXPECT_NE(out.find("  4  Second                            apple_hfs                       296        300  150 KB"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  2  Macintosh                         Apple_Driver43                   64         32"),
              std::string::npos)
        << out;
    EXPECT_FALSE(pc::container::list_partitions(dir.file("raw.img"), out, error));
    // The message gives the file name without its directory.
    EXPECT_EQ(error, "raw.img has no Apple partition map");
}

}  // namespace
