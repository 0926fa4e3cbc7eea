/*
 * Checks how scripted clicks become mouse events in the screen layer. click() adds to the headless
 * display's script, and an event is queued when the input is looked at, by look() or by
 * mouse_event_waiting() itself. Tests then take events oldest first and compare pixels, cells and
 * buttons. Later tests cover clamping, a machine without a mouse driver and the reset at program
 * end.
 */
#include "fixture.h"

namespace {

using namespace screen;

// The headless display plays one scripted event at each look at the input.
void look(int times) {
    // Function 3 of interrupt 33h returns position and buttons; the answer is dropped because only
    // the look counts.
    for (int i = 0; i < times; ++i) {
        pc::Regs r;
        r.ax = 0x03;
        pc::int86(0x33, r);
    }
}

TEST_F(ScreenTest, PressesAreRecordedInPixelsWithButtons) {
    ASSERT_TRUE(mouse_present());
    click(10, 5, 0, true);
    click(10, 5, 0, false);   // releases are not asked for
    click(79, 24, 2, true);
    click(0, 0, 1, true);     // nor the middle button
    // Four looks for four clicks: the two that are filtered out use up a look too.
    look(4);
    EXPECT_TRUE(mouse_event_waiting());
    MouseEvent e;
    ASSERT_TRUE(take_mouse_event(e));
    // A cell is 8 pixels wide and high, so column 10 is 80 and row 5 is 40.
    EXPECT_EQ(e.x, 80);
    EXPECT_EQ(e.y, 40);
    EXPECT_EQ(e.buttons, 1);
    EXPECT_EQ(e.condition, 2);
    EXPECT_EQ(e.column(), 10);
    EXPECT_EQ(e.row(), 5);
    ASSERT_TRUE(take_mouse_event(e));
    EXPECT_EQ(e.x, 79 * 8);
    EXPECT_EQ(e.y, 24 * 8);
    EXPECT_EQ(e.buttons, 2);
    EXPECT_EQ(e.condition, 8);
    EXPECT_FALSE(mouse_event_waiting());
    // An empty queue makes the take fail and leaves the event flag false.
    EXPECT_FALSE(take_mouse_event(e));
    EXPECT_FALSE(mouse().event);
}

TEST_F(ScreenTest, BothPressesOfADoubleClickAreKept) {
    click(4, 6);
    click(4, 6, 0, false);
    click(4, 6);
    look(3);
    ASSERT_TRUE(mouse_event_waiting());
    EXPECT_TRUE(mouse().event);
    MouseEvent first, second;
    ASSERT_TRUE(take_mouse_event(first));
    EXPECT_TRUE(mouse_event_waiting()) << "the second press is still there";
    ASSERT_TRUE(take_mouse_event(second));
    EXPECT_EQ(first.column(), second.column());
    EXPECT_EQ(first.row(), second.row());
    click(1, 1);
    EXPECT_TRUE(mouse_event_waiting());
    clear_mouse_events();
    EXPECT_FALSE(mouse_event_waiting());
}

TEST_F(ScreenTest, LimitsAndPointerAreInCells) {
    mouse_set_limits(0, 0, 39, 24);
    click(60, 3);
    MouseEvent e;
    ASSERT_TRUE(mouse_event_waiting() && take_mouse_event(e));
    EXPECT_EQ(e.column(), 39) << "clamped to the limits";
    mouse_set_pointer(5, 7);
    pc::Regs r;
    r.ax = 0x03;
    pc::int86(0x33, r);
    EXPECT_EQ(r.cx, 40);
    EXPECT_EQ(r.dx, 56);
    mouse_show();
    mouse_hide();
}

TEST_F(ScreenTest, NoMouseDriverMeansNoEvents) {
    start(3, false);
    EXPECT_FALSE(mouse_present());
    EXPECT_FALSE(mouse_reset());
    click(2, 2);
    mouse_install_handler();
    mouse_set_pointer(1, 1);
    EXPECT_FALSE(mouse_event_waiting());
    keys({'a'});
    EXPECT_EQ(read_key(), 'a') << "the press went nowhere";
}

TEST_F(ScreenTest, ExitResetsTheMouseDriver) {
    click(3, 3);
    try {
        pc::terminate(0);
    } catch (const ProgramEnded&) {
    }
    // The reset removed the handler: a press now records nothing.
    clear_mouse_events();
    click(3, 3);
    pc::Regs r;
    r.ax = 0x03;
    pc::int86(0x33, r);
    EXPECT_FALSE(mouse().event);
}

} // namespace
