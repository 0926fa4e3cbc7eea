/*
 * Exercises the emulated DOS memory: allocation, byte and word access, and interrupt dispatch
 * through the vector table. Memory and CPU are global, so the fixture resets both before each
 * test, and the checks on null vectors and exhaustion depend on that.
 */
#include <gtest/gtest.h>

#include "platform/pc/cpu.h"
#include "platform/pc/memory.h"

namespace {

struct MemoryTest : ::testing::Test {
    void SetUp() override {
        pc::reset_memory();
        pc::reset_cpu();
    }
};

TEST_F(MemoryTest, BlocksUpToAPageNeverStraddleOne) {
    // Sizes that would straddle a page boundary if packed first-fit.
    for (uint32_t size : {9216u, 60000u, 4096u, 40000u, 65536u, 512u, 33000u}) {
        for (int i = 0; i < 2; ++i) {
            pc::FarPtr p = pc::dos_alloc(size);
            ASSERT_FALSE(p.is_null()) << size;
            uint32_t lin = p.linear();
            // The first and the last byte must lie in the same page.
            EXPECT_EQ(lin / pc::kPageSize, (lin + size - 1) / pc::kPageSize) << size;
            // A multiple of 16 is what lets a block start at a segment boundary.
            EXPECT_EQ(lin % 16, 0u);
        }
    }
}

TEST_F(MemoryTest, BlocksAreDisjointZeroedAndReusable) {
    pc::FarPtr a = pc::dos_alloc(1000);
    pc::FarPtr b = pc::dos_alloc(1000);
    EXPECT_GE(b.linear(), a.linear() + 1000);
    // Marks the last byte, so that the check after the block is reused proves it was cleared
    // again.
    pc::host_ptr(a, 1000)[999] = 0x55;
    pc::dos_free(a);
    pc::FarPtr c = pc::dos_alloc(1000);
    EXPECT_EQ(c, a);
    EXPECT_EQ(pc::host_ptr(c, 1000)[999], 0);
}

TEST_F(MemoryTest, ExhaustionAndZeroGiveNull) {
    EXPECT_TRUE(pc::dos_alloc(0).is_null());
    // 1 MiB is more than the arena holds.
    EXPECT_TRUE(pc::dos_alloc(0x100000).is_null());
    int n = 0;
    while (!pc::dos_alloc(65536).is_null()) ++n;
    EXPECT_GT(n, 0);
    // 608 divided by 64 is 9.5, so at most nine blocks fit.
    EXPECT_LT(n, 10);  // 608 KiB of arena
}

TEST_F(MemoryTest, AcrossPageBlockReallyStraddles) {
    // The opposite of the ordinary allocator's promise, for callers that need a block crossing a
    // page.
    pc::FarPtr p = pc::dos_alloc_across_page(9216);
    ASSERT_FALSE(p.is_null());
    EXPECT_NE(p.linear() / pc::kPageSize, (p.linear() + 9216 - 1) / pc::kPageSize);
}

TEST_F(MemoryTest, WordsAreLittleEndianAndFarPointersOffsetFirst) {
    // Segment 0x2000 times 16 plus offset 0x10 is linear address 0x20010, which the last check
    // uses.
    pc::FarPtr at{0x10, 0x2000};
    pc::poke_far(at, pc::FarPtr{0x1234, 0xABCD});
    EXPECT_EQ(pc::peek8(at), 0x34);
    EXPECT_EQ(pc::peek8(at + 2), 0xCD);
    EXPECT_EQ(pc::peek16(at + 2), 0xABCD);
    // Two far pointers to the same linear byte.
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x20010 - 0x20000, 0x2000}), pc::peek8(pc::far_from_linear(0x20010)));
}

TEST_F(MemoryTest, InterruptsGoThroughTheirVectors) {
    pc::Regs r;
    pc::int86(0x60, r);  // no handler: nothing happens
    EXPECT_EQ(r.ax, 0);
    int calls = 0;
    // Returns the vector it replaced, which is null here because nothing was hooked before.
    pc::FarPtr old = pc::hook_interrupt(0x60, [&](pc::Regs& q) { ++calls; q.set_ah(0x42); });
    EXPECT_TRUE(old.is_null());
    pc::int86(0x60, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.ah(), 0x42);
    // Restoring the saved vector unhooks the routine, as a DOS program does.
    pc::set_vector(0x60, old);
    pc::int86(0x60, r);
    EXPECT_EQ(calls, 1);
}

} // namespace
