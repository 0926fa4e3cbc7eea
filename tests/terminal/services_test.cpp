// The BIOS, DOS keyboard and mouse services over the headless display.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/terminal/terminal.h"

namespace {

using pc::Regs;

// Thrown by the exit hook in place of ending the process, so a test can catch the exit and read
// its code.
struct ProgramEnded {
    int code;
};

// Raises interrupt n with the four general registers set and returns the registers as the service
// left them, so an answer can be read straight from the call.
Regs call(uint8_t n, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    pc::int86(n, r);
    return r;
}

// Each test gets a freshly booted machine and a headless display with a default script. A test
// that needs another script calls boot() again, which replaces display.
class Services : public ::testing::Test {
protected:
    void SetUp() override { boot({}); }
    void TearDown() override { pc::set_exit_hook_for_tests(nullptr); }
    void boot(terminal::Script s) {
        pc::boot({});
        pc::set_exit_hook_for_tests([](int code) { throw ProgramEnded{code}; });
        display = &terminal::start_headless(std::move(s));
    }
    // A row is 80 cells of two bytes, character then attribute. cell(5, 10) reads offset 10 * 160
    // + 5 * 2 = 1610. The segment is that of the colour modes, so it does not serve mode 7.
    static uint8_t cell(int column, int row, int byte = 0) {
        return pc::peek8(pc::FarPtr{static_cast<uint16_t>(row * 160 + column * 2 + byte), 0xB800});
    }
    terminal::Headless* display = nullptr;
};

TEST_F(Services, VideoModeCursorAndCells) {
    Regs r = call(0x10, 0x0F00);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);
    call(0x10, 0x0200, 0, 0, 0x0A05);   // row 10, column 5
    call(0x10, 0x0100, 0, 0x0107);      // tall cursor
    r = call(0x10, 0x0300);
    EXPECT_EQ(r.dx, 0x0A05);
    EXPECT_EQ(r.cx, 0x0107);
    // Function 09h writes cells 5 to 7 and leaves the cursor alone, which is why the 'B' below
    // lands on column 5 again.
    call(0x10, 0x0941, 0x001E, 3);      // three 'A' in 1Eh from the cursor
    EXPECT_EQ(cell(5, 10), 'A');
    EXPECT_EQ(cell(7, 10, 1), 0x1E);
    EXPECT_EQ(cell(8, 10), ' ');
    // The 70h in BL is ignored in text mode: the cell keeps 1Eh.
    call(0x10, 0x0A42, 0x0070, 1);      // a character only
    EXPECT_EQ(cell(5, 10), 'B');
    EXPECT_EQ(cell(5, 10, 1), 0x1E);
    r = call(0x10, 0x0800);
    EXPECT_EQ(r.ax, 0x1E42);

    // Row 24, column 78 leaves two cells on the page, while the next call asks for 50.
    call(0x10, 0x0200, 0, 0, 0x184E);   // the last cells: nothing beyond the memory of the page
    call(0x10, 0x0958, 0x0007, 50);
    EXPECT_EQ(cell(79, 24), 'X');

    call(0x10, 0x0E07);                 // BEL
    EXPECT_EQ(display->beeps, 1);
    call(0x10, 0x0007);                 // mode 7: monochrome memory
    EXPECT_EQ(call(0x10, 0x0F00).al(), 7);
    EXPECT_EQ(pc::peek8(pc::FarPtr{1, 0xB000}), 0x07);
}

TEST_F(Services, ScrollFillsWithTheGivenAttribute) {
    // Rows 0 to 24 start with 'a' to 'y', so each row can be told by its letter.
    for (int r = 0; r < 25; ++r) pc::poke8(pc::FarPtr{static_cast<uint16_t>(r * 160), 0xB800}, static_cast<uint8_t>('a' + r));
    call(0x10, 0x0601, 0x1E00, 0x0000, 0x024F);   // rows 0-2 up by one
    EXPECT_EQ(cell(0, 0), 'b');
    EXPECT_EQ(cell(0, 1), 'c');
    EXPECT_EQ(cell(0, 2), ' ');
    EXPECT_EQ(cell(0, 2, 1), 0x1E);
    EXPECT_EQ(cell(0, 3), 'd');
    call(0x10, 0x0701, 0x4E00, 0x0000, 0x024F);
    EXPECT_EQ(cell(0, 0), ' ');
    EXPECT_EQ(cell(0, 1), 'b');
    call(0x10, 0x0600, 0x0700, 0x0000, 0x184F);   // clear
    EXPECT_EQ(cell(0, 24), ' ');
}

TEST_F(Services, DosKeyCallsGiveExtendedKeysInTwoReads) {
    display->input = {terminal::extended_input(0x3B), terminal::char_input('a'), terminal::char_input(0x1B)};
    EXPECT_EQ(call(0x21, 0x0B00).al(), 0xFF);
    EXPECT_EQ(call(0x21, 0x0700).al(), 0x00);
    EXPECT_EQ(call(0x21, 0x0B00).al(), 0xFF) << "the scan code is still to come";
    EXPECT_EQ(call(0x21, 0x0700).al(), 0x3B);
    // A key scripted as a character has no scan code, so the mask leaves 61h alone as the expected
    // word.
    EXPECT_EQ(call(0x16, 0x0100).ax, 0x1E61 & 0x00FF) << "BIOS peek: the key stays";
    EXPECT_EQ(call(0x21, 0x0800).al(), 'a');
    EXPECT_EQ(call(0x21, 0x06FF, 0, 0, 0x00FF).al(), 0x1B);
    EXPECT_EQ(call(0x21, 0x06FF, 0, 0, 0x00FF).al(), 0x00) << "direct input: nothing waiting";
    // Other DOS calls still reach DOS.
    EXPECT_EQ(call(0x21, 0x1900).al(), 2) << "C: is current";
}

TEST_F(Services, EndOfInputReadsAsEscThenEndsTheProgram) {
    EXPECT_EQ(call(0x16, 0x0000).ax, 0x011B);
    EXPECT_EQ(call(0x21, 0x0700).al(), 0x1B);
    EXPECT_GT(display->idle_waits, 0) << "the wait blocked instead of spinning";
    try {
        // The bound makes a missing exit fail the test instead of hanging it.
        for (int i = 0; i < 1000; ++i) call(0x21, 0x0700);
        ADD_FAILURE() << "a program that ignores ESC would never end";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, 1);
    }
}

TEST_F(Services, SigintRunsCtrlBreakAtTheNextDosKeyCallOnly) {
    int breaks = 0;
    pc::hook_interrupt(0x23, [&](Regs&) { ++breaks; });
    display->input = {terminal::char_input('x'), terminal::char_input('y')};
    // The signal only leaves a break pending; the hook does not run until a DOS key call picks it
    // up.
    std::raise(SIGINT);
    EXPECT_EQ(call(0x16, 0x0000).al(), 'x');
    EXPECT_EQ(breaks, 0) << "a BIOS read does not take it";
    EXPECT_EQ(call(0x21, 0x0700).al(), 'y');
    EXPECT_EQ(breaks, 1);
    std::raise(SIGINT);
    // A mere look for a key takes the break too, with no key scripted.
    call(0x21, 0x0B00);
    EXPECT_EQ(breaks, 2);
}

TEST_F(Services, LookingForKeysInATightLoopBlocks) {
    // Nothing is scripted. After one blocking wait the look reports a key, which ends the loop;
    // the 1000 is a stop in case it never does.
    int looks = 0;
    while (call(0x21, 0x0B00).al() == 0 && looks < 1000) ++looks;
    EXPECT_EQ(display->idle_waits, 1) << "a burst of empty looks waits like the idle call";
    EXPECT_GT(looks, 10) << "a few looks between steps of work cost nothing";
    EXPECT_LT(looks, 1000);
}

TEST_F(Services, IdleCallBlocksAndDraws) {
    const int refreshes = display->refreshes;
    EXPECT_EQ(call(0x2F, 0x1680).al(), 0);
    EXPECT_EQ(display->idle_waits, 1);
    EXPECT_GT(display->refreshes, refreshes);
    call(0x10, 0xFF00);
    EXPECT_GT(display->refreshes, refreshes + 1);
}

struct Seen {
    uint16_t ax, bx, cx, dx;
};

TEST_F(Services, MousePressesReachTheHandlerInPixels) {
    std::vector<Seen> seen;
    // The C++ routine gets a far address, because the mouse driver takes its handler in ES:DX.
    const pc::FarPtr handler = pc::register_routine([&](Regs& r) { seen.push_back({r.ax, r.bx, r.cx, r.dx}); });
    EXPECT_EQ(call(0x33, 0x0000).ax, 0xFFFF);
    Regs r;
    r.ax = 0x0C;
    // Mask 0Ah is 02h for a left press plus 08h for a right one; releases and the middle button
    // have other bits.
    r.cx = 0x0A;
    r.es = handler.seg;
    r.dx = handler.off;
    pc::int86(0x33, r);
    display->input = {terminal::mouse_input(10, 5, 0, true), terminal::mouse_input(10, 5, 0, false),
                      terminal::mouse_input(2, 3, 2, true), terminal::mouse_input(4, 4, 1, true)};
    for (int i = 0; i < 4; ++i) call(0x33, 0x0003);
    ASSERT_EQ(seen.size(), 2u) << "only left and right presses were asked for";
    EXPECT_EQ(seen[0].ax, 0x02);
    EXPECT_EQ(seen[0].bx, 1);
    EXPECT_EQ(seen[0].cx, 80);
    EXPECT_EQ(seen[0].dx, 40);
    EXPECT_EQ(seen[1].ax, 0x08);
    EXPECT_EQ(seen[1].bx, 2);
    EXPECT_EQ(seen[1].cx, 16);
    EXPECT_EQ(seen[1].dx, 24);
    const Regs pos = call(0x33, 0x0003);
    EXPECT_EQ(pos.bx, 2 | 4) << "the right and middle buttons are still down";

    call(0x33, 0x0000);   // a reset removes the handler
    display->input = {terminal::mouse_input(1, 1, 0, true)};
    call(0x33, 0x0003);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(Services, BeyondThePcScreenNothingHappensAndTheWheelTurnsByRows) {
    std::vector<Seen> seen;
    const pc::FarPtr handler = pc::register_routine([&](Regs& r) { seen.push_back({r.ax, r.bx, r.cx, r.dx}); });
    call(0x33, 0x0000);
    Regs r;
    r.ax = 0x0C;
    r.cx = 0x8A;   // presses and the wheel
    r.es = handler.seg;
    r.dx = handler.off;
    pc::int86(0x33, r);
    // A larger terminal: a press at column 119 or row 30 is no press at the
    // screen's edge; its release still lets go of the button.
    display->input = {terminal::mouse_input(3, 3, 0, true),    terminal::mouse_input(119, 0, 0, true),
                      terminal::mouse_input(100, 10, 2, true), terminal::mouse_input(5, 30, terminal::WHEEL_DOWN, true),
                      terminal::mouse_input(119, 0, 0, false), terminal::mouse_input(7, 2, terminal::WHEEL_UP, true),
                      terminal::mouse_input(7, 2, terminal::WHEEL_DOWN, true)};
    // Seven looks, three reports: the press at cell 3,3 and the two wheel turns at 7,2. The
    // presses at columns 119 and 100 and the turn at row 30 are dropped.
    for (int i = 0; i < 7; ++i) call(0x33, 0x0003);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].ax, 0x02);
    EXPECT_EQ(seen[0].cx, 24);
    EXPECT_EQ(seen[1].ax, 0x80) << "the wheel away from the user";
    // The high byte of BX is the signed wheel step, FFh (-1) away from the user and 01h towards.
    EXPECT_EQ(seen[1].bx >> 8, 0xFF);
    EXPECT_EQ(seen[1].bx & 0xFF, 0) << "no button down after the release outside";
    EXPECT_EQ(seen[1].cx, 56);
    EXPECT_EQ(seen[1].dx, 16);
    EXPECT_EQ(seen[2].bx >> 8, 0x01);
    // The turns reported column 7 as 56, yet the position still comes from the press at column 3:
    // 3 * 8 = 24.
    EXPECT_EQ(call(0x33, 0x0003).cx, 24) << "the pointer stayed where it was inside";

    // Without the wheel in the mask, turns are not reported.
    r.cx = 0x0A;
    // Only the mask changes; AX, ES and DX must still hold the values from the first call.
    pc::int86(0x33, r);
    display->input = {terminal::mouse_input(7, 2, terminal::WHEEL_UP, true)};
    call(0x33, 0x0003);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Services, NoMouseDriverAnswersZero) {
    terminal::Script s;
    s.mouse = false;
    boot(s);
    EXPECT_EQ(call(0x33, 0x0000).ax, 0);
}

} // namespace
