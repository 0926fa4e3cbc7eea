// IOCTL and driver-request modes: the parameter block and the request header
// as DOS and the driver see them, the driver chain and its lookup.
#include <cstring>

#include "fixtures.h"
#include "platform/pc/drivers.h"

namespace disk_test {
namespace {

using disk::disk_context;

// --- IOCTL -----------------------------------------------------------------------

class IoctlTest : public DiskFixture {
protected:
    // The drive is D:, which the BIOS tests don't cover, and int 21h is recorded once startup is
    // over.
    void SetUp() override {
        DiskFixture::SetUp();
        image = make_image(dir, "cart.img", 2880);
        pc::Config c;
        c.drives['D'] = pc::MediumConfig{image, false};
        boot(c, disk::DiskStartup{.mode = disk::ACCESS_IOCTL, .drive_letter = 'D'});
        buffer = pc::dos_alloc(18 * 512);
        record(0x21);
    }
    // Keeps the generic IOCTL requests for block devices, AX = 440Dh, and drops the other DOS
    // calls that were recorded.
    std::vector<Call> ioctl_calls() const {
        std::vector<Call> v;
        for (const auto& c : calls)
            if (c.in.ax == 0x440D) v.push_back(c);
        return v;
    }
    std::string image;
    pc::FarPtr buffer{};
};

TEST_F(IoctlTest, ReadAsksDosForTheTrackOfTheSector) {
    // DOS counts drives from 1 here, so D: is 4; BIOS mode uses 0 for A:.
    ASSERT_EQ(disk_context().drive, 4);
    ASSERT_EQ(read(20, buffer), 0);
    const auto v = ioctl_calls();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].in.bx, 4);
    EXPECT_EQ(v[0].in.cx, 0x0861);
    // Sector 20 is cylinder 0, head 1 and the third sector of its track, written as 2 because this
    // block counts from 0 where int 13h counts from 1. Words are little-endian and the buffer
    // address is offset before segment.
    const std::vector<uint8_t> expected = {
        0,                                  // special functions
        1, 0,                               // head
        0, 0,                               // cylinder
        2, 0,                               // first sector, from 0
        1, 0,                               // count
        static_cast<uint8_t>(buffer.off), static_cast<uint8_t>(buffer.off >> 8),
        static_cast<uint8_t>(buffer.seg), static_cast<uint8_t>(buffer.seg >> 8),
    };
    EXPECT_EQ(v[0].block, expected);
    EXPECT_EQ(stamp_of(pc::host_ptr(buffer, 512)), 20u);
}

TEST_F(IoctlTest, ReadThatTransfersNothingLeavesFF) {
    // A third value, neither the stamp nor FF, so that each byte tells who wrote it last.
    std::memset(pc::host_ptr(buffer, 1024), 0x11, 1024);
    // The fault reports status 0 yet moves no data. The read therefore looks successful, and the
    // FF bytes are the mark left in the buffer before the request.
    pc::drive_medium('D')->faults.push_back(
        pc::Fault{20, 20, static_cast<uint8_t>(pc::MediumOp::Read), 0, -1, true});
    EXPECT_EQ(read(20, buffer), 0);
    const uint8_t* b = pc::host_ptr(buffer, 1024);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b[i], 0xFF) << i;
    EXPECT_EQ(b[512], 0x11);   // only the first sector is filled
}

TEST_F(IoctlTest, WriteGoesToTheImage) {
    std::memset(pc::host_ptr(buffer, 2 * 512), 0xA5, 2 * 512);
    // Sectors 1000 and 1001 are the 11th and 12th of their track, so a single request covers both.
    // The stamps of 999 and 1002 show that the neighbours were left alone.
    disk::SectorRequest rq{disk::OP_WRITE, 0, 4, 1000, 2, buffer};
    ASSERT_EQ(disk::sector_io(rq), 0);
    const auto v = ioctl_calls();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].in.cx, 0x0841);
    const auto bytes = file_bytes(image);
    EXPECT_EQ(bytes[1000 * 512], 0xA5);
    EXPECT_EQ(bytes[1002 * 512 - 1], 0xA5);
    EXPECT_EQ(stamp_of(&bytes[1002 * 512]), 1002u);
    EXPECT_EQ(stamp_of(&bytes[999 * 512]), 999u);
}

TEST_F(IoctlTest, ProtectedMediumAnswersThreeAsInEveryMode) {
    pc::Config c;
    c.drives['D'] = pc::MediumConfig{make_image(dir, "ro.img", 2880), true};
    // Boots a second time with the protected image in D:, so the request takes a newly allocated
    // buffer instead of the one from SetUp.
    boot(c, disk::DiskStartup{.mode = disk::ACCESS_IOCTL, .drive_letter = 'D'});
    disk::SectorRequest rq{disk::OP_WRITE, 0, 4, 10, 1, pc::dos_alloc(512)};
    EXPECT_EQ(disk::sector_io(rq), 3);
    EXPECT_EQ(disk::write_protect_probe(disk_context().drive), 3);
}

// The cylinder field has 16 bits; at 36 sectors a cylinder, a larger number would wrap around to
// the start of the disk. The end of the request counts as well as its start: the last addressable
// sector with a count of 2 is refused. 0xFFFFFFFF checks that adding the count doesn't overflow
// into the valid range.
TEST_F(IoctlTest, SectorsBeyondSixteenBitCylindersFailWithoutCallingDos) {
    struct Case {
        uint32_t sector;
        uint16_t count;
        bool reaches_dos;
    } const cases[] = {
        {disk::IOCTL_SECTOR_LIMIT - 1, 1, true},   // last addressable (not on this image)
        {disk::IOCTL_SECTOR_LIMIT, 1, false},      // would be cylinder 0 again
        {disk::IOCTL_SECTOR_LIMIT - 1, 2, false},
        {0xFFFFFFFF, 1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sector);
        calls.clear();
        // Zeroed for each case, so the FF found afterwards was written by this read, including the
        // reads refused before DOS was called.
        std::memset(pc::host_ptr(buffer, 512), 0, 512);
        EXPECT_NE(read(k.sector, buffer, k.count), 0);
        EXPECT_EQ(ioctl_calls().size(), k.reaches_dos ? 1u : 0u);
        // Nothing of sector 0 came back in place of the sector asked for.
        EXPECT_EQ(pc::host_ptr(buffer, 512)[0], 0xFF);
    }
}

// --- driver requests ------------------------------------------------------------------

// A block driver of the test: records each request header as it arrives and
// answers with `status`.
struct TestDriver {
    pc::FarPtr header{};
    // The word the interrupt routine puts into the request; a test may change it between requests
    // to play an error.
    uint16_t status = pc::kStatusDone;
    std::vector<std::vector<uint8_t>> requests;
    std::vector<int> strategy_calls;
};

class DriverTest : public DiskFixture {
protected:
    // Offsets of the two routines in the header's segment. A device header is 18 bytes long, so
    // 12h is the first byte behind it.
    static constexpr uint16_t kStrategy = 0x12;
    static constexpr uint16_t kInterrupt = 0x14;

    // Boots the PC without starting the disk layer, so that each test can arrange the driver chain
    // before the lookup walks it.
    void SetUp() override {
        DiskFixture::SetUp();
        // Stamped at the edges of 16-bit sector numbers and at the last sector; the image is
        // sparse, with the other sectors left unstamped.
        big = make_sparse_image(dir, "big.img", 70001, {0, 65535, 65536, 70000});
        pc::Config c;
        c.drives['A'] = pc::MediumConfig{make_image(dir, "a.img", 2880), false};
        c.drives['D'] = pc::MediumConfig{big, false};
        pc::boot(c);
        buffer = pc::dos_alloc(512);
    }

    // A device header in conventional memory whose routines record into `d`.
    pc::FarPtr make_header(TestDriver& d, uint8_t units, uint16_t attr = 0) {
        // The routines live at addresses inside the header's own block.
        const pc::FarPtr h = pc::dos_alloc(32);
        // FFFF:FFFF marks the end of the chain until link_chain() sets the pointer.
        pc::poke_far(h, pc::FarPtr{0xFFFF, 0xFFFF});
        pc::poke16(h + pc::kDevAttr, attr);
        pc::poke16(h + pc::kDevStrategy, kStrategy);
        pc::poke16(h + pc::kDevInterrupt, kInterrupt);
        // The first name byte of a block driver is its number of units. In a character device it
        // belongs to the name.
        pc::poke8(h + pc::kDevName, units);
        d.header = h;
        // The routines keep a reference to `d`, so the driver object must live as long as requests
        // can reach it. The header is copied before the status is filled in, which leaves the
        // request as the caller built it.
        pc::register_routine_at(pc::FarPtr{kStrategy, h.seg}, [&d](pc::Regs& r) {
            d.strategy_calls.push_back(static_cast<int>(d.requests.size()));
            const uint8_t* b = pc::host_ptr(r.es_bx(), 30);
            d.requests.emplace_back(b, b + 30);
        });
        // The status word is at offset 3 of the request. It is found through ES:BX again, so the
        // caller must keep that pointer for both calls.
        pc::register_routine_at(pc::FarPtr{kInterrupt, h.seg}, [&d](pc::Regs& r) {
            pc::poke16(r.es_bx() + 3, d.status);
        });
        return h;
    }
    // NUL, then the given headers, in that order.
    void link_chain(const std::vector<pc::FarPtr>& headers) {
        // Replaces whatever followed NUL, including the drivers of the image drives. An empty list
        // leaves NUL alone in the chain.
        pc::FarPtr prev = pc::first_device_header();
        for (const pc::FarPtr h : headers) {
            pc::poke_far(prev, h);
            prev = h;
        }
        pc::poke_far(prev, pc::FarPtr{0xFFFF, 0xFFFF});
    }
    // Goes past sector_io() and the drive in the context. The entry points still come from the
    // context, so a lookup must have set them before.
    uint16_t driver_read(uint16_t unit, uint32_t sector) {
        disk::SectorRequest rq{disk::OP_READ, 0, unit, sector, 1, buffer};
        return disk::driver_sector_io(rq);
    }

    std::string big;
    pc::FarPtr buffer{};
};

TEST_F(DriverTest, ImageDriveServesSectorsPastSixteenBits) {
    disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});
    // Only A reaches the lookup from the command line; D goes straight in.
    const disk::UnitLookup found = disk::driver_find_unit(4);
    ASSERT_TRUE(found.ok());
    // The lookup left D:'s entry points in the context; with its unit stored as the drive, read()
    // now reaches D: instead of A:.
    disk_context().drive = found.unit;
    for (uint32_t s : {0u, 65535u, 65536u, 70000u}) {
        SCOPED_TRACE(s);
        std::memset(pc::host_ptr(buffer, 512), 0, 512);
        ASSERT_EQ(read(s, buffer), 0);
        EXPECT_EQ(stamp_of(pc::host_ptr(buffer, 512)), s);
    }
    // One past the last sector of the image.
    EXPECT_NE(read(70001, buffer), 0);
}

TEST_F(DriverTest, RequestHeaderCarriesLargeSectorsAtOffset26) {
    TestDriver d;
    link_chain({make_header(d, 1)});
    disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});
    ASSERT_EQ(disk_context().drive, 0);

    // From 65536 on, the word at offset 20 holds FFFF and the number moves to offset 26. The order
    // of the cases matters: 20 follows 70000, so a header that isn't cleared would still show
    // 70000 at offset 26.
    struct Case {
        uint32_t sector;
        uint16_t at20;
        uint32_t at26;
    } const cases[] = {{65535, 0xFFFF, 0}, {70000, 0xFFFF, 70000}, {20, 20, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sector);
        d.requests.clear();
        ASSERT_EQ(read(k.sector, buffer), 0);
        ASSERT_EQ(d.requests.size(), 1u);
        const auto& h = d.requests[0];
        // Length, unit and command (4 is read) come first; then the buffer address at 14, the
        // count at 18 and the sector at 20.
        EXPECT_EQ(h[0], 30);
        EXPECT_EQ(h[1], 0);
        EXPECT_EQ(h[2], 4);
        EXPECT_EQ(h[14] | h[15] << 8, buffer.off);
        EXPECT_EQ(h[16] | h[17] << 8, buffer.seg);
        EXPECT_EQ(h[18] | h[19] << 8, 1);
        EXPECT_EQ(h[20] | h[21] << 8, k.at20);
        EXPECT_EQ(uint32_t(h[26]) | uint32_t(h[27]) << 8 | uint32_t(h[28]) << 16 |
                      uint32_t(h[29]) << 24,
                  k.at26);
    }
    // A write is command 8, and nothing of the last request stays behind.
    d.requests.clear();
    disk::SectorRequest w{disk::OP_WRITE, 0, 0, 7, 1, buffer};
    ASSERT_EQ(disk::sector_io(w), 0);
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0][2], 8);
    EXPECT_EQ(d.requests[0][26], 0);
}

// DOS puts later drivers nearer the front, so the drive letters run from the end of the chain.
// Here `three` holds drives 1 to 3 and `one`, first after NUL, holds drive 4.
TEST_F(DriverTest, ChainIsCountedFromItsEnd) {
    // NUL, then D: (one unit, loaded last), then A:, B:, C: (three units).
    TestDriver one, three;
    link_chain({make_header(one, 1), make_header(three, 3)});
    disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});

    struct Case {
        uint8_t dos_drive;
        TestDriver* driver;
        uint8_t unit;
    } const cases[] = {{1, &three, 0}, {2, &three, 1}, {3, &three, 2}, {4, &one, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.dos_drive));
        const disk::UnitLookup found = disk::driver_find_unit(k.dos_drive);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.unit, k.unit);
        // The lookup also stores the entry points of the driver it found, and the request below is
        // sent through them.
        EXPECT_EQ(disk_context().strategy_entry, (pc::FarPtr{kStrategy, k.driver->header.seg}));
        EXPECT_EQ(disk_context().interrupt_entry, (pc::FarPtr{kInterrupt, k.driver->header.seg}));
        one.requests.clear();
        three.requests.clear();
        ASSERT_EQ(driver_read(found.unit, 3), 0);
        ASSERT_EQ(k.driver->requests.size(), 1u);
        EXPECT_EQ(k.driver->requests[0][1], k.unit);
        // Together with the check above, this shows that the other driver got no request.
        EXPECT_EQ(one.requests.size() + three.requests.size(), 1u);
    }
}

TEST_F(DriverTest, CharacterDevicesAreSkipped) {
    TestDriver chr, blk;
    // The 9 would add nine units if the character device were taken for a block driver. Skipped,
    // it leaves drives 1 and 2, and 3 is not served.
    link_chain({make_header(chr, 9, pc::kAttrCharacter), make_header(blk, 2)});
    const disk::UnitLookup found = disk::driver_find_unit(2);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.unit, 1);
    EXPECT_EQ(disk_context().strategy_entry.seg, blk.header.seg);
    EXPECT_EQ(disk::driver_find_unit(3).error, disk::UnitError::NOT_SERVED);
}

TEST_F(DriverTest, BadDriveNumbersAndChainsAreErrors) {
    TestDriver one, three;
    link_chain({make_header(one, 1), make_header(three, 3)});
    // Cleared to show that a failed lookup stores no entry point.
    disk_context().strategy_entry = {};
    EXPECT_EQ(disk::driver_find_unit(0).error, disk::UnitError::BAD_DRIVE);
    EXPECT_EQ(disk::driver_find_unit(5).error, disk::UnitError::NOT_SERVED);
    EXPECT_EQ(disk::driver_find_unit(255).error, disk::UnitError::BAD_DRIVE);
    EXPECT_TRUE(disk_context().strategy_entry.is_null());

    TestDriver a, b;
    // 28 units are still accepted. The 8 of `b` come first from the end, so drive 28 is the last
    // unit of `a`.
    link_chain({make_header(a, 20), make_header(b, 8)});
    EXPECT_TRUE(disk::driver_find_unit(28).ok());
    EXPECT_EQ(disk_context().strategy_entry.seg, a.header.seg);

    // With 29 units even drive 1 is refused: the whole chain is counted before a drive is looked
    // up.
    pc::poke8(b.header + pc::kDevName, 9);
    EXPECT_EQ(disk::driver_find_unit(1).error, disk::UnitError::TOO_MANY_UNITS);

    // A character device that points back at itself.
    TestDriver loop;
    const pc::FarPtr h = make_header(loop, 0, pc::kAttrCharacter);
    link_chain({h});
    // Done after link_chain(), which would overwrite the pointer. No units are added on the way
    // round, so the unit limit can't end this walk and the loop has to be noticed by itself.
    pc::poke_far(h, h);
    EXPECT_EQ(disk::driver_find_unit(1).error, disk::UnitError::CHAIN_LOOP);
    // A loop through a block driver runs into the unit limit.
    TestDriver blk;
    const pc::FarPtr hb = make_header(blk, 1);
    link_chain({hb});
    // Each round adds one more unit, so the count passes the limit and ends the walk.
    pc::poke_far(hb, hb);
    EXPECT_EQ(disk::driver_find_unit(1).error, disk::UnitError::TOO_MANY_UNITS);
}

TEST_F(DriverTest, UnservedDriveEndsTheStartWithAClearMessage) {
    link_chain({});   // no block driver at all
    int code = -1;
    try {
        // The failed lookup ends the program, which arrives as an exception after the message has
        // been shown.
        disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(fe.texts.empty());
    EXPECT_EQ(fe.texts[0], "Drive A: is not served by a block device driver.");
    EXPECT_EQ(disk::unit_error_text(disk::UnitError::NOT_SERVED, 4),
              "Drive D: is not served by a block device driver.");
}

struct StatusCase {
    uint16_t status;
    uint16_t result;
    int beeps;
};

TEST_F(DriverTest, EveryFailedRequestIsNonZero) {
    TestDriver d;
    link_chain({make_header(d, 1)});
    disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});
    // Bit 15 is the error flag, bit 8 the done flag and the low byte the code. Code 0 becomes 3,
    // because 0 would read as success. A request that isn't done gives 0Ch whatever its error flag
    // says, and the beep sounds for completed requests with an error.
    const StatusCase cases[] = {
        {0x0100, 0, 0},        // done
        {0x8100, 3, 1},        // write-protect violation (code 0)
        {0x8102, 2, 1},        // not ready
        {0x810C, 0x0C, 1},     // general failure
        {0x0000, 0x0C, 0},     // never completed
        {0x8000, 0x0C, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        d.status = k.status;
        // The front end keeps counting across the cases, so each starts from 0.
        fe.beeps = 0;
        EXPECT_EQ(driver_read(0, 1), k.result);
        EXPECT_EQ(fe.beeps, k.beeps);
    }
}

// The probe must give the same 3 as in IOCTL mode. Through a driver the refusal comes as a failed
// request, so at least one beep is heard too.
TEST_F(DriverTest, ReadOnlyImageIsReportedProtected) {
    pc::Config c;
    c.drives['A'] = pc::MediumConfig{make_image(dir, "ro.img", 2880), true};
    pc::boot(c);
    disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});
    EXPECT_EQ(disk::write_protect_probe(disk_context().drive), 3);
    EXPECT_GE(fe.beeps, 1);
}

} // namespace
} // namespace disk_test
