// The track loop of the floppy format over the emulated BIOS: bad tracks
// marked in the new volume's bitmap, early failures, the media-type call.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "disk/fixtures.h"
#include "dos_memory.h"
#include "disk/format.h"
#include "platform/pc/cpu.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"

namespace {

using namespace disk_test;

// Runs the floppy format's track loop and its bad-track marking over an emulated BIOS, with a
// stamped 2880-sector image in drive A:. SetUp boots the machine and clears the bitmap; the tests
// then hook int 13h, inject faults or made-up answers, and compare the result, the recorded calls
// and the bits set. Hooks go in after the boot, because record chains to the vector it finds at
// that moment.
constexpr uint32_t kBlocks = 2874;

class FormatTracks : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        image = make_image(dir, "floppy.img", 2880);
        disk::DiskStartup s;
        s.drive_letter = 'A';
        boot(floppy_a(image), s);
        // The table test calls SetUp again for each row on the same object, so the marks of the
        // row before must go.
        bitmap.fill(0);
    }
    // A block's bit number is its sector less 4: sector 1458 is block 1454. With 2874 blocks, 2873
    // is the last that may be marked.
    disk::FormatBitmap marks() { return {bitmap, 4, kBlocks}; }
    // The most significant bit comes first: block 1453 is in byte 181 under mask 80h >> 5 = 04h.
    bool bit(uint32_t n) const { return bitmap[n / 8] & (0x80 >> (n % 8)); }
    std::vector<uint32_t> set_bits() const {
        std::vector<uint32_t> v;
        // Scans all 512 bytes, not just kBlocks bits, so that a mark past the volume's end shows
        // up too.
        for (uint32_t n = 0; n < 4096; ++n)
            if (bit(n)) v.push_back(n);
        return v;
    }
    void fail_track(uint16_t cylinder, uint16_t head, uint8_t status, int times = -1) {
        // Heads alternate within a cylinder, 18 sectors a track: 40/1 starts at (80 + 1) * 18 =
        // 1458, and the fault runs through 1475.
        const uint32_t s = (uint32_t{cylinder} * 2 + head) * 18;
        pc::bios_medium(0)->faults.push_back(
            {s, s + 17, static_cast<uint8_t>(pc::MediumOp::Format), status, times, false});
    }
    static std::vector<uint32_t> range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> v;
        for (uint32_t n = first; n <= last; ++n) v.push_back(n);
        return v;
    }

    std::string image;
    std::array<uint8_t, 512> bitmap{};
};

struct TrackCase {
    const char* what;
    uint16_t cylinder, head;
    uint8_t status;
    uint16_t result;
    // A failed track is tried once: 160 is 80 cylinders by 2 heads, the bad one included. 1/0 is
    // the third track, after 0/0 and 0/1.
    int tracks_tried;
    std::vector<uint32_t> marked;
};

TEST_F(FormatTracks, FailingTrackIsMarkedOrEndsTheLoop) {
    const TrackCase cases[] = {
        // Sectors 1458-1475: blocks 1454-1471.
        {"40/1 marked", 40, 1, 0x10, 0, 160, range(1454, 1471)},
        // The first marked track: sectors 72-89.
        {"2/0 marked", 2, 0, 0x04, 0, 160, range(68, 85)},
        // Sectors 2862-2879 hold blocks 2858-2873, the alternate MDB and
        // the unused last sector: nothing past block 2873 is marked.
        {"79/1 clipped", 79, 1, 0x10, 0, 160, range(2858, 2873)},
        {"1/0 ends the loop", 1, 0, 0x10, 0x10, 3, {}},
        {"0/0 no floppy", 0, 0, 0x80, 0x80, 1, {}},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The counts below are exact, so each row needs a fresh machine without the last row's
        // hook and fault. SetUp leaves `calls` alone, hence the clear.
        SetUp();
        calls.clear();
        record(0x13);
        fail_track(c.cylinder, c.head, c.status);
        EXPECT_EQ(disk::format_floppy_tracks(0, marks()), c.result);
        EXPECT_EQ(count_ah(0x05), c.tracks_tried);
        EXPECT_EQ(set_bits(), c.marked);
        TearDown();
    }
}

TEST_F(FormatTracks, TracksAreFormattedWithTheirAddressFields) {
    std::vector<std::vector<uint8_t>> tables;
    // Copies each address table, 18 entries of 4 bytes, while the call is in progress, since the
    // buffer may be reused for the next track. Returning false passes the call on to the BIOS.
    record(0x13, [&](pc::Regs& r) {
        if (r.ah() == 0x05) {
            const uint8_t* t = pc::host_ptr(r.es_bx(), 72);
            tables.emplace_back(t, t + 72);
        }
        return false;
    });
    ASSERT_EQ(disk::format_floppy_tracks(0, marks()), 0);

    const auto sets = calls_ah(0x18);
    ASSERT_EQ(sets.size(), 1u);
    // CH and CL carry the last cylinder, 79, and the sectors per track, 18.
    EXPECT_EQ(sets[0].in.ch(), 0x4F);
    EXPECT_EQ(sets[0].in.cl(), 0x12);
    EXPECT_EQ(sets[0].in.dl(), 0);

    const auto formats = calls_ah(0x05);
    ASSERT_EQ(formats.size(), 160u);
    ASSERT_EQ(tables.size(), 160u);
    // Samples the first track, the last, and track 3, which is cylinder 1, head 1.
    for (size_t t : {size_t{0}, size_t{3}, size_t{159}}) {
        const pc::Regs& in = formats[t].in;
        const auto cylinder = static_cast<uint8_t>(t / 2), head = static_cast<uint8_t>(t % 2);
        EXPECT_EQ(in.al(), 18);
        EXPECT_EQ(in.ch(), cylinder);
        EXPECT_EQ(in.cl(), 0x05);
        EXPECT_EQ(in.dh(), head);
        EXPECT_EQ(in.dl(), 0);
        for (uint8_t i = 0; i < 18; ++i) {
            EXPECT_EQ(tables[t][4 * i], cylinder);
            EXPECT_EQ(tables[t][4 * i + 1], head);
            EXPECT_EQ(tables[t][4 * i + 2], i + 1);
            // Size code 2 means 128 << 2 = 512 bytes.
            EXPECT_EQ(tables[t][4 * i + 3], 2);
        }
    }
    // Formatting an image track fills its sectors with F6h.
    const auto bytes = file_bytes(image);
    ASSERT_EQ(bytes.size(), 2880u * 512);
    // Leftover stamps would read 64h, B9h and 1Dh at these three places, so F6h proves the fill.
    for (uint32_t s : {0u, 1475u, 2879u}) EXPECT_EQ(bytes[s * 512 + 100], 0xF6) << s;
    EXPECT_TRUE(set_bits().empty());
}

TEST_F(FormatTracks, WriteProtectedFloppyFailsOnTheFirstTrack) {
    image = make_image(dir, "protected.img", 2880);
    const auto before = file_bytes(image);
    disk::DiskStartup s;
    s.drive_letter = 'A';
    // Boots again to replace the writable floppy from SetUp.
    boot(floppy_a(image, true), s);
    record(0x13);
    EXPECT_EQ(disk::format_floppy_tracks(0, marks()), 0x03);
    EXPECT_EQ(count_ah(0x05), 1);
    EXPECT_EQ(file_bytes(image), before);
}

TEST_F(FormatTracks, RefusedMediaTypeFailsBeforeAnyTrack) {
    record(0x13, [](pc::Regs& r) {
        if (r.ah() != 0x18) return false;
        r.ax = 0x0C00;
        r.carry = true;
        return true;
    });
    // The refusal comes back as the whole AX, whereas a failed track gives its bare status, such
    // as 10h.
    EXPECT_EQ(disk::format_floppy_tracks(0, marks()), 0x0C00);
    EXPECT_EQ(count_ah(0x05), 0);
}

TEST_F(FormatTracks, NoDosMemoryForTheAddressFieldsFormatsNothing) {
    record(0x13);
    {
        // Works by its lifetime alone: the memory is held until the block closes.
        const test_support::DosMemoryTaken taken;
        EXPECT_EQ(disk::format_floppy_tracks(0, marks()), disk::FORMAT_NO_BUFFER);
    }
    EXPECT_EQ(count_ah(0x05), 0);
    EXPECT_EQ(set_bits(), std::vector<uint32_t>{});
}

TEST_F(FormatTracks, EmptyParameterTableEndsTheProgram) {
    const pc::FarPtr empty = pc::dos_alloc(16);
    record(0x13, [empty](pc::Regs& r) {
        if (r.ah() != 0x18) return false;
        r.ax = 0;
        r.es = empty.seg;
        r.di = empty.off;
        r.carry = false;
        return true;
    });
    try {
        disk::format_floppy_tracks(0, marks());
        // The exit hook throws ProgramExit, so reaching this line means that the formatter carried
        // on with the empty table.
        ADD_FAILURE() << "returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(count_ah(0x05), 0);
    EXPECT_TRUE(fe.texts.empty());
}

TEST_F(FormatTracks, ParameterTableGetsEighteenSectors) {
    pc::Regs r;
    // DOS function 35h returns vector 1Eh, the diskette parameter table, in ES:BX.
    r.ax = 0x351E;
    pc::int86(0x21, r);
    const pc::FarPtr table = r.es_bx();
    ASSERT_FALSE(table.is_null());
    // Byte 4 is the sectors per track; starting from 9 shows that the 18 was written by the call.
    pc::poke8(table + 4, 9);
    disk::set_ddpt_sectors();
    EXPECT_EQ(pc::peek8(table + 4), 18);
}

TEST_F(FormatTracks, MarkingSetsOnlyTheTracksBlocks) {
    // A neighbour already in use stays so; a block of the track that is
    // already marked is not counted again.
    bitmap[1453 / 8] |= 0x80 >> (1453 % 8);
    bitmap[1460 / 8] |= 0x80 >> (1460 % 8);
    // The return value counts newly set bits: 18 blocks less 1460, which was marked beforehand.
    EXPECT_EQ(disk::mark_bad_track(marks(), 40, 1), 17u);
    auto expected = range(1454, 1471);
    // set_bits lists blocks in ascending order, so the neighbour goes in front.
    expected.insert(expected.begin(), 1453);
    EXPECT_EQ(set_bits(), expected);
    // Again: nothing new.
    EXPECT_EQ(disk::mark_bad_track(marks(), 40, 1), 0u);
}

} // namespace
