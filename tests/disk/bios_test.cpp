// BIOS mode: what reaches int 13h, the retries, the recovery steps and the
// DMA page rule.
#include <cstring>

#include "fixtures.h"

namespace disk_test {
namespace {

using disk::disk_context;

// The image has the geometry of a 1.44 MB floppy: 80 cylinders, 2 heads, 18 sectors a track, each
// sector stamped with its number. Recording starts after the boot, so calls made during startup
// are not counted.
class BiosTest : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        image = make_image(dir, "mac.img", 2880);
        boot(floppy_a(image), disk::DiskStartup{.drive_letter = 'A'});
        // Room for one whole track, the largest transfer these tests make.
        buffer = pc::dos_alloc(18 * 512);
        record(0x13);
    }
    pc::Medium& medium() { return *pc::bios_medium(0); }

    std::string image;
    pc::FarPtr buffer{};
};

// The registers expected for a sector: CH cylinder, CL sector counted from 1, DH head.
struct ChsCase {
    uint32_t sector;
    uint8_t ch, cl, dh;
};

TEST_F(BiosTest, SectorNumbersReachInt13AsCylinderHeadSector) {
    // Each case sits on an edge of the geometry. 2879 is 79 * 36 + 35, and 35 is head 1 with 17
    // left over, hence sector 18.
    const ChsCase cases[] = {
        {0, 0, 1, 0},  {17, 0, 18, 0}, {18, 0, 1, 1}, {36, 1, 1, 0},
        {2879, 79, 18, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sector);
        calls.clear();
        ASSERT_EQ(read(k.sector, buffer), 0);
        ASSERT_EQ(calls.size(), 1u);
        const pc::Regs& r = calls[0].in;
        EXPECT_EQ(r.ah(), 0x02);
        EXPECT_EQ(r.al(), 1);
        EXPECT_EQ(r.ch(), k.ch);
        EXPECT_EQ(r.cl(), k.cl);
        EXPECT_EQ(r.dh(), k.dh);
        EXPECT_EQ(r.dl(), 0);
        EXPECT_EQ(r.es_bx(), buffer);
        // The emulated BIOS found the same sector again.
        EXPECT_EQ(stamp_of(pc::host_ptr(buffer, 512)), k.sector);
    }
}

TEST_F(BiosTest, CylinderBitsAboveEightTravelInTheSectorByte) {
    // Answered by the recorder: the floppy has no cylinder 300.
    calls.clear();
    const pc::FarPtr old = pc::get_vector(0x13);
    // Placed over the recorder, it claims success for reads without touching the medium; other
    // functions go on to the old handler.
    pc::hook_interrupt(0x13, [&](pc::Regs& r) {
        calls.push_back(Call{r, r, {}});
        if (r.ah() == 0x02) {
            r.carry = false;
            r.set_ah(0);
        } else {
            pc::far_call(old, r);
        }
    });
    // Cylinder 300 is 0x12C: the low byte 2C goes to CH and the remaining 1 to bit 6 of CL, beside
    // sector 4 + 1 = 5.
    ASSERT_EQ(read(300 * 36 + 18 + 4, buffer), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].in.ch(), 0x2C);
    EXPECT_EQ(calls[0].in.cl(), 0x40 | 5);
    EXPECT_EQ(calls[0].in.dh(), 1);
}

TEST_F(BiosTest, WholeTrackReadAndWriteArriveIntact) {
    ASSERT_EQ(read(36, buffer, 18), 0);
    for (uint32_t i = 0; i < 18; ++i)
        EXPECT_EQ(stamp_of(pc::host_ptr(buffer + i * 512, 512)), 36 + i);

    std::memset(pc::host_ptr(buffer, 18 * 512), 0x5A, 18 * 512);
    // Sectors 54 to 71 are the second track of cylinder 1. Sector 72 must keep its stamp, which
    // shows that the write stopped in time.
    disk::SectorRequest rq{disk::OP_WRITE, 0, 0, 54, 18, buffer};
    ASSERT_EQ(disk::sector_io(rq), 0);
    const auto bytes = file_bytes(image);
    EXPECT_EQ(bytes[54 * 512], 0x5A);
    EXPECT_EQ(bytes[72 * 512 - 1], 0x5A);
    EXPECT_EQ(stamp_of(&bytes[72 * 512]), 72u);
}

// The expected counts are those of int 13h functions 02h, 00h and 04h. A times of -1 means the
// fault never wears off.
struct RetryCase {
    const char* name;
    uint8_t status;
    int times;            // of the read fault
    bool first_track_bad; // the verify of sector 0 fails with 02h too
    uint16_t result;
    int reads, resets, verifies;
};

TEST_F(BiosTest, FailedReadsAreRetriedWithTheirRecoverySteps) {
    // At most three reads. A timeout is followed by a reset, the other statuses by two verifies,
    // so three failures give 3 resets or 6 verifies. If the first track has no marks either, the
    // disk is given up after one read and one verify.
    const RetryCase cases[] = {
        {"timeout always", 0x80, -1, false, 0x80, 3, 3, 0},
        {"timeout once", 0x80, 1, false, 0, 2, 1, 0},
        {"no address marks anywhere", 0x02, -1, true, 2, 1, 0, 1},
        {"one sector without marks", 0x02, -1, false, 2, 3, 0, 6},
        {"CRC error once", 0x10, 1, false, 0, 2, 0, 2},
        {"CRC error always", 0x10, -1, false, 0x10, 3, 0, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The medium outlives a case, so faults left from the last one would add to the counts.
        medium().faults.clear();
        medium().faults.push_back(pc::Fault{40, 40, static_cast<uint8_t>(pc::MediumOp::Read),
                                            k.status, k.times, false});
        if (k.first_track_bad)
            medium().faults.push_back(
                pc::Fault{0, 17, static_cast<uint8_t>(pc::MediumOp::Verify), 0x02, -1, false});
        calls.clear();
        // Wipes the stamp of an earlier successful case, which would otherwise pass for a fresh
        // read.
        std::memset(pc::host_ptr(buffer, 512), 0, 512);
        EXPECT_EQ(read(40, buffer), k.result);
        EXPECT_EQ(count_ah(0x02), k.reads);
        EXPECT_EQ(count_ah(0x00), k.resets);
        EXPECT_EQ(count_ah(0x04), k.verifies);
        if (k.result == 0) {
            EXPECT_EQ(stamp_of(pc::host_ptr(buffer, 512)), 40u);
        }
    }
}

TEST_F(BiosTest, RecoveryVerifiesTheFirstTrackThenTheFailedSector) {
    medium().faults.push_back(
        pc::Fault{2000, 2000, static_cast<uint8_t>(pc::MediumOp::Read), 0x04, 1, false});
    ASSERT_EQ(read(2000, buffer), 0);
    const auto verifies = calls_ah(0x04);
    ASSERT_EQ(verifies.size(), 2u);
    // Cylinder 0, head 0, sector 1 into the work buffer; then the failed one.
    EXPECT_EQ(verifies[0].in.cx, 0x0001);
    EXPECT_EQ(verifies[0].in.dh(), 0);
    EXPECT_EQ(verifies[0].in.es_bx(), disk_context().work_buffer);
    const uint32_t s = 2000;
    // Sector 2000 is cylinder 55, head 1, sector 3: 55 * 36 = 1980, and the remaining 20 is one
    // track and 2 sectors.
    EXPECT_EQ(verifies[1].in.ch(), s / 36);
    EXPECT_EQ(verifies[1].in.cl(), s % 18 + 1);
    EXPECT_EQ(verifies[1].in.dh(), s / 18 % 2);
    EXPECT_EQ(verifies[1].in.al(), 1);
}

TEST_F(BiosTest, ResetsGoToTheSelectedDrive) {
    medium().faults.push_back(
        pc::Fault{5, 5, static_cast<uint8_t>(pc::MediumOp::Read), 0x80, 1, false});
    ASSERT_EQ(read(5, buffer), 0);
    const auto resets = calls_ah(0x00);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].in.dl(), disk_context().drive);
}

TEST_F(BiosTest, DmaBoundaryEndsTheProgram) {
    const pc::FarPtr across = pc::dos_alloc_across_page(18 * 512);
    ASSERT_FALSE(across.is_null());
    ASSERT_FALSE(disk::dma_safe(across, 18 * 512));
    int code = -1;
    // Ending the program arrives here as an exception, so the test can look at what was shown
    // before it.
    try {
        read(0, across, 18);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(fe.texts.empty());
    EXPECT_EQ(fe.texts[0], "D\x82passement de segment DMA");
    EXPECT_EQ(fe.keys_waited, 1);
    // The read did go out once: the boundary is reported after the BIOS call, and no retry
    // follows.
    EXPECT_EQ(count_ah(0x02), 1);
}

// Start plus length must stay in the 64 KB page of the start. 0x1DBFF + 0x2400 = 0x1FFFF passes,
// while 0x1DC00 + 0x2400 = 0x20000 does not.
TEST(DmaSafe, TransferMustStayInsideOnePhysicalPage) {
    struct Case {
        uint32_t linear, length;
        bool safe;
    } const cases[] = {
        {0x1F000, 9216, false},
        {0x10000, 9216, true},
        {0x1DBFF, 9216, true},    // ends on the last byte of the page
        {0x1DC00, 9216, false},   // would end exactly at the next page
        {0x2FE00, 512, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.linear);
        EXPECT_EQ(disk::dma_safe(pc::far_from_linear(k.linear), k.length), k.safe);
        // The same place written with another segment.
        const pc::FarPtr other{static_cast<uint16_t>(k.linear & 0xFFF),
                               static_cast<uint16_t>(k.linear >> 4 & 0xFF00)};
        // 0x1DC00 becomes 1D00:0C00. The answer has to follow the linear address, not the offset
        // part of the pointer.
        ASSERT_EQ(other.linear(), k.linear);
        EXPECT_EQ(disk::dma_safe(other, k.length), k.safe);
    }
}

} // namespace
} // namespace disk_test
