/*
 * Drives the int 13h disk services as a DOS program would and compares the registers, the buffer
 * in DOS memory and the image file with what a real drive would give. A test makes images in its
 * temporary directory, describes the drives in a Config, boots the machine from it and then issues
 * calls. Most reads are recognised by the sector number stamped at the start of a sector. The
 * booted machine is shared state: a new boot replaces the drives, and faults, change lines and a
 * chosen media type carry over from call to call, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bios_fixture.h"

namespace {

using namespace pc_test;

// buf is usable only after boot(); a test that calls pc::boot itself has to allocate its own
// buffer.
struct BiosTest : ::testing::Test {
    TempDir dir;
    pc::FarPtr buf;

    // A warning is reported as a failure but does not stop the test. Tests that expect a warning
    // call pc::boot directly and look at the list.
    void boot(const pc::Config& c, bool expect_clean = true) {
        auto warnings = pc::boot(c);
        if (expect_clean)
            for (const auto& w : warnings) ADD_FAILURE() << "boot: " << w;
        // Room for 18 sectors, a full track of a 1.44 MB disk and the longest read made through
        // this buffer. It is allocated anew after each boot.
        buf = pc::dos_alloc(18 * 512);
    }
    // Letter A is drive 0 in the int 13h calls.
    pc::Config floppy(const std::string& path, bool ro = false) {
        pc::Config c;
        c.drives['A'] = pc::MediumConfig{path, ro};
        return c;
    }
    // The stamp of the i-th sector in the buffer, counted from 0, to check sectors after the first
    // in a longer read.
    uint32_t stamp(uint32_t i = 0) { return stamp_of(pc::host_ptr(buf + i * 512, 4)); }
};

TEST_F(BiosTest, ChsMapsToSectorsOfTheMedium) {
    // The expected sector is (cylinder * 2 + head) * sectors per track + sector - 1. For 79, 18, 1
    // on 2880 sectors that is (158 + 1) * 18 + 17 = 2879; with 36 sectors per track, cylinder 1
    // starts at 72.
    struct Case {
        uint64_t sectors;  // of the image
        uint8_t ch, cl, dh;
        uint32_t sector;   // expected
    } cases[] = {
        {2880, 0, 18, 0, 17},  {2880, 0, 1, 1, 18},   {2880, 1, 1, 0, 36},
        {2880, 79, 18, 1, 2879}, {1440, 0, 1, 1, 9},  {1440, 79, 9, 1, 1439},
        {5760, 1, 1, 0, 72},
        {4000, 0, 1, 1, 18},  // larger than a floppy: still the 1.44 MB geometry
    };
    for (const Case& c : cases) {
        boot(floppy(make_image(dir, "a.img", c.sectors)));
        pc::Regs r = int13(0x02, 0, 2, c.ch, c.cl, c.dh, buf);
        // Two sectors from the last one would run off the disk, so that case is read again with a
        // count of 1.
        if (c.sector + 1 == c.sectors) r = int13(0x02, 0, 1, c.ch, c.cl, c.dh, buf);
        EXPECT_FALSE(r.carry) << c.sector;
        EXPECT_EQ(r.ah(), 0) << c.sector;
        EXPECT_EQ(stamp(0), c.sector);
        if (c.sector + 1 < c.sectors) {
            EXPECT_EQ(r.al(), 2);
            EXPECT_EQ(stamp(1), c.sector + 1);
        }
    }
}

TEST_F(BiosTest, StatusCodes) {
    std::string img = make_image(dir, "a.img", 2880);
    pc::FarPtr across = pc::dos_alloc_across_page(4096);
    ASSERT_FALSE(across.is_null());
    // Bytes from the start of the block to the next page boundary. With pages of 10000h bytes, a
    // block at 1F800h has 800h left, and its last whole sector before the boundary is at 1FE00h.
    uint32_t to_page_end = pc::kPageSize - across.linear() % pc::kPageSize;
    ASSERT_EQ(to_page_end % 512, 0u);
    pc::FarPtr at_end = pc::far_from_linear(across.linear() + to_page_end - 512);
    // In the cylinder 300 case CH is 2Ch and bits 6-7 of CL add 100h, which makes 300; dropping
    // those bits would read cylinder 44 instead of failing. The case past the last sector asks for
    // 2879 and 2880, and only the first exists.
    struct Case {
        const char* what;
        bool ro;
        uint8_t fn, drive, count, ch, cl, dh;
        int buffer;  // 0 ordinary, 1 across a page, 2 ending at the page end
        uint8_t status;
    } cases[] = {
        {"sector 19", false, 0x02, 0, 1, 0, 19, 0, 0, 0x04},
        {"sector 0", false, 0x02, 0, 1, 0, 0, 0, 0, 0x04},
        {"head 2", false, 0x02, 0, 1, 0, 1, 2, 0, 0x04},
        {"cylinder 80", false, 0x02, 0, 1, 80, 1, 0, 0, 0x04},
        {"cylinder 300 never wraps", false, 0x02, 0, 1, 0x2C, 0x41, 0, 0, 0x04},
        {"past the last sector", false, 0x02, 0, 2, 79, 18, 1, 0, 0x04},
        {"count 0", false, 0x02, 0, 0, 0, 1, 0, 0, 0x01},
        {"read-only write", true, 0x03, 0, 1, 0, 1, 0, 0, 0x03},
        {"read-only read", true, 0x02, 0, 1, 0, 1, 0, 0, 0x00},
        {"no drive B:", false, 0x02, 1, 1, 0, 1, 0, 0, 0x80},
        {"no hard disk", false, 0x02, 0x80, 1, 0, 1, 0, 0, 0x01},
        {"across a DMA page", false, 0x02, 0, 2, 0, 1, 0, 1, 0x09},
        {"write across a DMA page", false, 0x03, 0, 2, 0, 1, 0, 1, 0x09},
        {"up to the page end", false, 0x02, 0, 1, 0, 1, 0, 2, 0x00},
        {"verify needs no buffer", false, 0x04, 0, 2, 0, 1, 0, 1, 0x00},
        {"unknown function", false, 0x33, 0, 1, 0, 1, 0, 0, 0x01},
    };
    for (const Case& c : cases) {
        boot(floppy(img, c.ro));
        // Choices 1 and 2 give the same address, one sector before the boundary. One sector ends
        // exactly on it and passes; two cross it and fail with 09h, except for verify, which moves
        // no data.
        pc::FarPtr b = c.buffer == 1 ? pc::far_from_linear(across.linear() + to_page_end - 512)
                                     : c.buffer == 2 ? at_end : buf;
        pc::Regs r = int13(c.fn, c.drive, c.count, c.ch, c.cl, c.dh, b);
        EXPECT_EQ(r.ah(), c.status) << c.what;
        EXPECT_EQ(r.carry, c.status != 0) << c.what;
        // Function 01h reports the status of the previous call, so it must follow that call
        // directly, and it has to repeat successes as well as errors.
        pc::Regs s = int13(0x01, c.drive);
        EXPECT_EQ(s.ah(), c.status) << c.what << " (last status)";
    }
    // A drive whose image cannot be opened is empty, with a warning.
    auto warnings = pc::boot(floppy(dir.file("missing.img")));
    // The warning has to name both the drive and the file, so that the user can tell which setting
    // is wrong.
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("drive A:") != std::string::npos && w.find("missing.img") != std::string::npos;
    }));
    // The machine was booted without boot(), so the buffer is allocated on the spot. An empty
    // drive answers with 80h, a timeout.
    EXPECT_EQ(int13(0x02, 0, 1, 0, 1, 0, pc::dos_alloc(512)).ah(), 0x80);
    EXPECT_EQ(pc::bios_medium(0), nullptr);
}

TEST_F(BiosTest, WritesReachTheImage) {
    std::string img = make_image(dir, "a.img", 2880);
    boot(floppy(img));
    pc::host_span(buf, 1024)[0] = 0x5A;
    // Byte 600 lies in the second sector at offset 88, so the write is shown to go on past the
    // first sector.
    pc::host_span(buf, 1024)[600] = 0x6B;
    pc::Regs r = int13(0x03, 0, 2, 1, 2, 1, buf);  // sectors 55 and 56
    ASSERT_EQ(r.ah(), 0);
    EXPECT_EQ(r.al(), 2);
    EXPECT_EQ(file_bytes(img, 55 * 512, 1)[0], 0x5A);
    EXPECT_EQ(file_bytes(img, 56 * 512 + 88, 1)[0], 0x6B);
}

TEST_F(BiosTest, HardDiskCylindersAboveByteRange) {
    struct Case {
        const char* what;
        uint64_t sectors;
        pc::MediumConfig geometry;
        uint32_t heads, spt;
    } cases[] = {
        {"geometry from the size", 310ull * 16 * 63, {}, 16, 63},
        {"geometry given", 400ull * 2 * 17, {"", false, 400, 2, 17}, 2, 17},
        {"SyQuest 44 MB", 638ull * 8 * 17, {}, 8, 17},
    };
    for (const Case& c : cases) {
        // With 16 heads and 63 sectors this is 4801 * 63 + 4 = 302467. Only this sector is
        // stamped, so a wrong translation reads a stamp of 0.
        uint64_t target = (300ull * c.heads + 1) * c.spt + 4;  // cylinder 300, head 1, sector 5
        pc::Config cfg;
        // The table gives the geometry without a path. An empty one leaves cylinders, heads and
        // sectors to be worked out from the image size.
        pc::MediumConfig mc = c.geometry;
        mc.path = make_image(dir, "hd.img", c.sectors, {target});
        cfg.hard_disks[0x80] = mc;
        boot(cfg);
        // Cylinder 300 is 256 + 44: CH carries 2Ch and bit 6 of CL the 256, while the low six bits
        // of CL hold sector 5.
        pc::Regs r = int13(0x02, 0x80, 1, 0x2C, 0x40 | 5, 1, buf);
        EXPECT_EQ(r.ah(), 0) << c.what;
        EXPECT_EQ(stamp(), target) << c.what;

        r = int13(0x08, 0x80);
        uint32_t cylinders = static_cast<uint32_t>(c.sectors / (c.heads * c.spt));
        EXPECT_FALSE(r.carry);
        // The call returns the highest cylinder number, not the count. For 638 cylinders that is
        // 637 or 27Dh: CH holds 7Dh and the top bits of CL hold 2, which the shift moves to bits
        // 8-9.
        EXPECT_EQ(r.ch() | ((r.cl() & 0xC0) << 2), cylinders - 1) << c.what;
        EXPECT_EQ(r.cl() & 0x3Fu, c.spt) << c.what;
        // DH is the highest head number, hence the 1 added; DL is the number of hard disks.
        EXPECT_EQ(r.dh() + 1u, c.heads) << c.what;
        EXPECT_EQ(r.dl(), 1);

        r = int13(0x15, 0x80);
        EXPECT_EQ(r.ah(), 0x03);
        // CX is the high word of the sector count. 310 * 16 * 63 = 312480 is 4C4A0h, so CX is 4
        // and DX is C4A0h.
        EXPECT_EQ((uint32_t{r.cx} << 16) | r.dx, cylinders * c.heads * c.spt) << c.what;
    }
}

TEST_F(BiosTest, HardDiskExtendedServices) {
    pc::Config cfg;
    // CHS has ten bits for the cylinder, so it ends at 1024 cylinders; this disk has 1100 and its
    // last sectors need the extended calls.
    uint64_t sectors = 1100ull * 255 * 63;  // beyond what CHS reaches
    uint64_t far_sector = sectors - 3;
    cfg.hard_disks[0x80] = pc::MediumConfig{make_image(dir, "big.img", sectors, {far_sector}), false};
    boot(cfg);
    pc::Regs r;
    r.set_ah(0x41);
    // The caller puts 55AAh in BX and gets it back with its bytes swapped when the extended
    // services are there.
    r.bx = 0x55AA;
    r.set_dl(0x80);
    pc::int86(0x13, r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.bx, 0xAA55);

    // The request packet: its size at 0, the sector count at 2, the buffer at 4 and the start
    // sector from 8, low word first.
    pc::FarPtr dap = pc::dos_alloc(16);
    pc::poke8(dap, 16);
    pc::poke16(dap + 2, 1);
    pc::poke_far(dap + 4, buf);
    pc::poke16(dap + 8, static_cast<uint16_t>(far_sector));
    pc::poke16(dap + 10, static_cast<uint16_t>(far_sector >> 16));
    r = pc::Regs{};
    r.set_ah(0x42);
    r.set_dl(0x80);
    r.ds = dap.seg;
    r.si = dap.off;
    pc::int86(0x13, r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(stamp(), static_cast<uint32_t>(far_sector));

    // The start is now the sector count itself, one past the last valid sector. DL and DS:SI are
    // kept from the call before; AH is set again because it came back as the status.
    pc::poke16(dap + 8, static_cast<uint16_t>(sectors));
    pc::poke16(dap + 10, static_cast<uint16_t>(sectors >> 16));
    r.set_ah(0x42);
    pc::int86(0x13, r);
    EXPECT_EQ(r.ah(), 0x04);
    EXPECT_EQ(pc::peek16(dap + 2), 0);  // nothing transferred

    pc::FarPtr params = pc::dos_alloc(32);
    // The caller states the size of its buffer in the first word before the call.
    pc::poke16(params, 30);
    r = pc::Regs{};
    r.set_ah(0x48);
    r.set_dl(0x80);
    r.ds = params.seg;
    r.si = params.off;
    pc::int86(0x13, r);
    EXPECT_FALSE(r.carry);
    // The sector count starts at offset 16, low word first, and the bytes per sector are at 24.
    EXPECT_EQ(pc::peek16(params + 16) | (uint64_t{pc::peek16(params + 18)} << 16), sectors);
    EXPECT_EQ(pc::peek16(params + 24), 512);
}

TEST_F(BiosTest, InjectedFaultsReachTheCaller) {
    boot(floppy(make_image(dir, "a.img", 2880)));
    auto R = static_cast<uint8_t>(pc::MediumOp::Read);
    // A fault has a first and last sector, the operation it hits, the status to return and how
    // often it strikes: 1 is used up by one read, -1 stays. Sector 36 is cylinder 1, head 0,
    // sector 1.
    pc::bios_medium(0)->faults.push_back(pc::Fault{36, 36, R, 0x10, 1, false});
    pc::bios_medium(0)->faults.push_back(pc::Fault{40, 40, R, 0x02, -1, false});
    EXPECT_EQ(int13(0x02, 0, 1, 1, 1, 0, buf).ah(), 0x10);
    EXPECT_EQ(int13(0x02, 0, 1, 1, 1, 0, buf).ah(), 0x00);
    // Eighteen sectors from 36 run to 53 and so cross the lasting fault at 40 each time.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(int13(0x02, 0, 18, 1, 1, 0, buf).ah(), 0x02);
    EXPECT_EQ(int13(0x04, 0, 1, 1, 5, 0, buf).ah(), 0x00);  // a read fault: verify passes
    pc::bios_medium(0)->faults.push_back(
        pc::Fault{0, 0, static_cast<uint8_t>(pc::MediumOp::Verify), 0x02, -1, false});
    EXPECT_EQ(int13(0x04, 0, 1, 0, 1, 0, buf).ah(), 0x02);
    // Sectors 36 to 38 end before the fault at 40, and the one at 36 is spent, so this read
    // passes.
    EXPECT_EQ(int13(0x02, 0, 3, 1, 1, 0, buf).ah(), 0x00);
}

TEST_F(BiosTest, ChangeLine) {
    std::string first = make_image(dir, "first.img", 2880);
    std::string second = make_image(dir, "second.img", 2880);
    boot(floppy(first));
    // Asking with function 16h also lowers the line while a medium is in the drive, so each call
    // to this helper affects the next.
    auto changed = [] { return int13(0x16, 0).ah(); };
    EXPECT_EQ(int13(0x15, 0).ah(), 0x02);
    EXPECT_EQ(changed(), 0x00);

    // Our own writes are no change.
    EXPECT_EQ(int13(0x03, 0, 1, 0, 1, 0, buf).ah(), 0);
    EXPECT_EQ(int13(0x05, 0, 0, 0, 0, 0, buf).ah(), 0x01);  // AL 0: nothing formatted
    EXPECT_EQ(changed(), 0x00);

    std::string error;
    ASSERT_TRUE(pc::insert_medium('A', second, false, error)) << error;
    pc::Regs r = int13(0x16, 0);
    EXPECT_EQ(r.ah(), 0x06);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(changed(), 0x00);  // reported once
    EXPECT_EQ(pc::bios_medium(0)->path(), second);

    // The file replaced behind our back: the new one is read.
    std::string third = make_image(dir, "third.img", 2880, {0});
    // The rename puts another file under the path already in use. Only its sector 0 is stamped, so
    // sector 1 reads as 0; the replaced file would give 1.
    fs::rename(third, second);
    EXPECT_EQ(changed(), 0x06);
    EXPECT_EQ(changed(), 0x00);
    ASSERT_EQ(int13(0x02, 0, 1, 0, 2, 0, buf).ah(), 0);
    EXPECT_EQ(stamp(), 0u);  // sector 1 of the new image has no stamp

    // A failed insert changes nothing.
    EXPECT_FALSE(pc::insert_medium('A', dir.file("nothing.img"), false, error));
    // After a refused insert the error names the file, and the line stays down because the old
    // medium is still there.
    EXPECT_NE(error.find("nothing.img"), std::string::npos);
    EXPECT_EQ(changed(), 0x00);

    // Empty: the line stays raised, reads time out.
    pc::eject_medium('A');
    EXPECT_EQ(changed(), 0x06);
    // With no medium in the drive, asking does not lower the line; a second call gives the same
    // answer.
    EXPECT_EQ(changed(), 0x06);
    EXPECT_EQ(int13(0x02, 0, 1, 0, 1, 0, buf).ah(), 0x80);
    EXPECT_TRUE(pc::take_change_line('A'));

    // A lower-case letter is accepted. The medium goes in read-only, which the write below meets
    // as status 03h.
    ASSERT_TRUE(pc::insert_medium('a', first, true, error)) << error;
    EXPECT_TRUE(pc::take_change_line('A'));  // the DOS driver's view of the same line
    // Function 16h and take_change_line share one line: the change was taken just above, so
    // nothing is left to report here.
    EXPECT_EQ(changed(), 0x00);
    EXPECT_EQ(int13(0x03, 0, 1, 0, 1, 0, buf).ah(), 0x03);
    EXPECT_FALSE(pc::insert_medium('B', first, false, error));  // no such drive
}

TEST_F(BiosTest, FormatTrackFillsItsSectors) {
    std::string img = make_image(dir, "a.img", 2880);
    boot(floppy(img));
    pc::FarPtr table = pc::dos_alloc(18 * 4);
    // Four bytes describe a sector: cylinder, head, sector number and size code, where 2 means 128
    // << 2 = 512 bytes.
    auto fill_table = [&](uint8_t c, uint8_t h) {
        for (uint8_t s = 0; s < 18; ++s) {
            pc::poke8(table + s * 4u, c);
            pc::poke8(table + s * 4u + 1, h);
            pc::poke8(table + s * 4u + 2, static_cast<uint8_t>(s + 1));
            pc::poke8(table + s * 4u + 3, 2);
        }
    };
    fill_table(40, 1);
    // CL is 5, yet the track is filled from its first sector: the table and not CL says which
    // sectors are meant.
    pc::Regs r = int13(0x05, 0, 18, 40, 5, 1, table);
    EXPECT_FALSE(r.carry);
    uint64_t first = (40 * 2 + 1) * 18;  // sector 1458
    EXPECT_EQ(file_bytes(img, first * 512, 18 * 512), std::vector<uint8_t>(18 * 512, 0xF6));
    // The sectors on either side, 1457 and 1476, must keep their stamps; the fill may not spill
    // into another track.
    EXPECT_EQ(stamp_of(file_bytes(img, (first - 1) * 512, 4).data()), first - 1);
    EXPECT_EQ(stamp_of(file_bytes(img, (first + 18) * 512, 4).data()), first + 18);

    // A size code other than 512 bytes, or a sector beyond the track.
    pc::poke8(table + 3, 3);
    EXPECT_EQ(int13(0x05, 0, 18, 2, 5, 0, table).ah(), 0x01);
    fill_table(2, 0);
    // The last entry now asks for sector 19 on a track of 18.
    pc::poke8(table + 17 * 4 + 2, 19);
    EXPECT_EQ(int13(0x05, 0, 18, 2, 5, 0, table).ah(), 0x01);
    // The table itself is well formed here, so the status is 04h for the missing cylinder and not
    // 01h for a bad table.
    fill_table(80, 0);
    EXPECT_EQ(int13(0x05, 0, 18, 80, 5, 0, table).ah(), 0x04);

    auto F = static_cast<uint8_t>(pc::MediumOp::Format);
    // Sectors 36 to 53 are the whole track at cylinder 1, head 0.
    pc::bios_medium(0)->faults.push_back(pc::Fault{36, 53, F, 0x04, -1, false});
    fill_table(1, 0);
    EXPECT_EQ(int13(0x05, 0, 18, 1, 5, 0, table).ah(), 0x04);

    boot(floppy(img, true));
    fill_table(0, 0);
    EXPECT_EQ(int13(0x05, 0, 18, 0, 5, 0, table).ah(), 0x03);
}

TEST_F(BiosTest, SetMediaType) {
    std::string hd = make_image(dir, "hd.img", 2880);
    std::string dd = make_image(dir, "dd.img", 1440);
    // CH is the highest cylinder and CL the sectors per track being asked for. Both the drive type
    // and the medium must be able to take it, otherwise the status is 0Ch; an empty drive gives
    // 80h before that.
    struct Case {
        const char* what;
        std::string image;   // empty: no medium
        uint8_t type;        // of drive A:
        uint8_t ch, cl;
        uint8_t status;
    } cases[] = {
        {"1.44 MB", hd, 4, 79, 18, 0x00},
        {"720 KB in a 1.44 MB drive", hd, 4, 79, 9, 0x00},
        {"2.88 MB in a 1.44 MB drive", hd, 4, 79, 36, 0x0C},
        {"1.44 MB on a 720 KB medium", dd, 4, 79, 18, 0x0C},
        {"1.44 MB in a 720 KB drive", hd, 3, 79, 18, 0x0C},
        {"no medium", "", 4, 79, 18, 0x80},
    };
    for (const Case& c : cases) {
        pc::Config cfg;
        cfg.floppy_type[0] = c.type;
        if (!c.image.empty()) cfg.drives['A'] = pc::MediumConfig{c.image, false};
        boot(cfg);
        pc::Regs r = int13(0x18, 0, 0, c.ch, c.cl);
        EXPECT_EQ(r.ah(), c.status) << c.what;
        EXPECT_EQ(r.carry, c.status != 0) << c.what;
        if (c.status == 0) {
            // ES:DI points to the parameter table for the chosen type: sectors per track at offset
            // 4, the fill byte for formatting at 8.
            EXPECT_NE(pc::peek8(r.es_di()), 0) << c.what;
            EXPECT_EQ(pc::peek8(r.es_di() + 4), c.cl) << c.what;
            EXPECT_EQ(pc::peek8(r.es_di() + 8), 0xF6) << c.what;
        }
    }
    // After 720 KB was set, CHS goes through 9 sectors per track.
    boot(floppy(hd));
    ASSERT_EQ(int13(0x18, 0, 0, 79, 9).ah(), 0);
    ASSERT_EQ(int13(0x02, 0, 1, 0, 1, 1, buf).ah(), 0);
    // Head 1, sector 1 is sector 9 when a track has 9 sectors; with 18 it would be 18. Sector 10
    // is then off the track.
    EXPECT_EQ(stamp(), 9u);
    EXPECT_EQ(int13(0x02, 0, 1, 0, 10, 0, buf).ah(), 0x04);
}

TEST_F(BiosTest, DriveParametersAndEquipment) {
    std::string img = make_image(dir, "a.img", 2880);
    struct Case {
        const char* what;
        int floppies;
        uint8_t types[2];
        bool medium_b;
        uint16_t equipment_bits;  // bit 0 and bits 6-7
        uint8_t bl0, cl0, bl1;
    } cases[] = {
        {"default", 1, {4, 4}, false, 0x0001, 4, 18, 0},
        {"two drives", 2, {3, 4}, false, 0x0041, 3, 9, 4},
        {"a medium for B: makes B: exist", 1, {4, 4}, true, 0x0041, 4, 18, 4},
        {"none", 0, {4, 4}, false, 0x0000, 0, 0, 0},
        {"2.88 MB", 1, {5, 4}, false, 0x0001, 5, 36, 0},
    };
    for (const Case& c : cases) {
        pc::Config cfg;
        cfg.floppy_drives = c.floppies;
        cfg.floppy_type[0] = c.types[0];
        cfg.floppy_type[1] = c.types[1];
        if (c.medium_b) cfg.drives['B'] = pc::MediumConfig{img, false};
        boot(cfg);
        pc::Regs r;
        pc::int86(0x11, r);
        // The mask keeps bit 0, set when there is a floppy drive, and bits 6-7, the number of
        // drives less one: 0041h means two.
        EXPECT_EQ(r.ax & 0x00C1, c.equipment_bits) << c.what;

        r = int13(0x08, 0);
        // A type of 0 in the table stands for a drive that does not exist, for which the call
        // fails with carry set.
        EXPECT_EQ(r.carry, c.bl0 == 0) << c.what;
        EXPECT_EQ(r.bl(), c.bl0) << c.what;
        EXPECT_EQ(r.cl(), c.cl0) << c.what;
        if (c.bl0) {
            EXPECT_EQ(r.ch(), 79) << c.what;
            EXPECT_EQ(r.dh(), 1) << c.what;
            // The drive count comes from the equipment bits: 41h >> 6 is 1, plus 1 gives 2 drives.
            EXPECT_EQ(r.dl(), (c.equipment_bits >> 6) + 1) << c.what;
            EXPECT_EQ(pc::peek8(r.es_di() + 4), c.cl0) << c.what;
        }
        EXPECT_EQ(int13(0x15, 0).ah(), c.bl0 ? 0x02 : 0x00) << c.what;
        r = int13(0x08, 1);
        EXPECT_EQ(r.bl(), c.bl1) << c.what;
        EXPECT_EQ(r.carry, c.bl1 == 0) << c.what;
        EXPECT_EQ(int13(0x15, 1).ah(), c.bl1 ? 0x02 : 0x00) << c.what;
    }
    // The diskette parameter table at vector 1Eh, for drive A:'s type.
    boot(pc::Config{});
    pc::FarPtr dpt = pc::get_vector(0x1E);
    EXPECT_LT(dpt.linear(), 0xA0000u);  // in RAM, so that programs may change it
    EXPECT_EQ(pc::peek8(dpt + 3), 2);
    EXPECT_EQ(pc::peek8(dpt + 4), 18);
    EXPECT_EQ(int13(0x15, 0x80).ah(), 0x00);
    EXPECT_TRUE(int13(0x08, 0x80).carry);
}

TEST_F(BiosTest, ImageDrivesShareTheRegistry) {
    std::string big = make_image(dir, "big.img", 20000, {7});
    pc::Config cfg;
    // One file serves as drive D: and, read-only, as hard disk 80h, so both have to open it side
    // by side.
    cfg.drives['D'] = pc::MediumConfig{big, false};
    cfg.drives['E'] = pc::MediumConfig{dir.file("absent.img"), false};
    cfg.hard_disks[0x80] = pc::MediumConfig{big, true};
    auto warnings = pc::boot(cfg);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("drive E:") != std::string::npos && w.find("absent.img") != std::string::npos;
    }));
    ASSERT_NE(pc::drive_medium('D'), nullptr);
    EXPECT_EQ(pc::drive_medium('d'), pc::drive_medium('D'));
    EXPECT_EQ(pc::drive_medium('D')->sector_count(), 20000u);
    EXPECT_EQ(pc::drive_medium('E'), nullptr);
    EXPECT_EQ(pc::drive_medium('A'), nullptr);
    ASSERT_NE(pc::bios_medium(0x80), nullptr);
    EXPECT_TRUE(pc::bios_medium(0x80)->read_only());
    pc::DiskGeometry g;
    EXPECT_TRUE(pc::bios_geometry(0x80, g));
    EXPECT_EQ(g.sectors, 63u);
    // Drive 0 has no medium here and so no geometry, even though the hard disk has one.
    EXPECT_FALSE(pc::bios_geometry(0, g));

    std::string error;
    std::string small = make_image(dir, "small.img", 100);
    // E: was configured, so it can take a medium although its first image was not found. C: was
    // not configured, and its insert fails below.
    ASSERT_TRUE(pc::insert_medium('E', small, false, error)) << error;
    EXPECT_EQ(pc::drive_medium('E')->sector_count(), 100u);
    EXPECT_TRUE(pc::take_change_line('E'));
    EXPECT_FALSE(pc::take_change_line('E'));
    EXPECT_FALSE(pc::insert_medium('C', small, false, error));
}

} // namespace
