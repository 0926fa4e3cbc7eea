/*
 * Drives the screen library on a headless display and checks the cells it leaves behind: start-up
 * and exit, cursor shapes, text, clearing and scrolling, boxes, the scroll bar and saved areas.
 * The fixture starts the library in colour mode 3 before each test, and a test that needs another
 * mode calls start again. Most results are read back through the library's own cell functions, but
 * start-up is also checked in video memory and through the BIOS, so that the two views must agree.
 */
#include "fixture.h"

namespace {

using namespace screen;

// A cell is two bytes, the character and then its attribute, so a row of 80 takes 160. Column 3 of
// row 2 lies at 2 * 160 + 3 * 2 = 326.
uint8_t memory_at(uint16_t seg, int column, int row, int byte) {
    return pc::peek8(pc::FarPtr{static_cast<uint16_t>(row * 160 + column * 2 + byte), seg});
}

// Calls an interrupt with AX set and returns the registers. For interrupt 10h, 0F00h gives the
// video mode in AL, and 0300h the cursor's first and last scan line in CH and CL.
pc::Regs bios(uint8_t n, uint16_t ax) {
    pc::Regs r;
    r.ax = ax;
    pc::int86(n, r);
    return r;
}

TEST_F(ScreenTest, StartUpChoosesModeMemoryAndAttributes) {
    struct Case {
        uint8_t found;
        bool black_and_white;
        uint8_t mode_after;
        uint16_t segment;
        Attributes attrs;
    };
    // Modes 3 and 7 are kept as found; others are replaced by 7 for monochrome and 3 for the rest.
    // Black and white changes the attributes but not the mode or the segment.
    const Case cases[] = {
        {3, false, 3, 0xB800, {0x1E, 0x4E, 0x3E}},
        {3, true, 3, 0xB800, {0x07, 0x70, 0x0F, true}},
        {7, false, 7, 0xB000, {0x07, 0x70, 0x0F, true}},
        {15, false, 7, 0xB000, {0x07, 0x70, 0x0F, true}},   // monochrome graphics: mode 7
        {4, false, 3, 0xB800, {0x1E, 0x4E, 0x3E}},    // a graphics mode: mode 3
        {1, true, 3, 0xB800, {0x07, 0x70, 0x0F, true}},     // 40 columns: mode 3
    };
    for (const Case& c : cases) {
        start(c.found, true, c.black_and_white);
        SCOPED_TRACE(int{c.found});
        EXPECT_EQ(bios(0x10, 0x0F00).al(), c.mode_after);
        EXPECT_EQ(video_segment(), c.segment);
        EXPECT_EQ(normal_attr(), c.attrs.normal);
        EXPECT_EQ(highlight_attr(), c.attrs.highlight);
        EXPECT_EQ(marked_attr(), c.attrs.marked);
        EXPECT_EQ(attributes().marker, c.attrs.marker);
        EXPECT_EQ(video_state().mode, c.found);
        // The mode set is recorded just when it differs from the one found.
        EXPECT_EQ(video_state().mode_set.has_value(), c.found != c.mode_after);

        // Written through the library and read from the segment directly, which shows that the
        // library draws to the right memory.
        put_cell(3, 2, 0x1F, 'Q');
        EXPECT_EQ(memory_at(c.segment, 3, 2, 0), 'Q');
        EXPECT_EQ(memory_at(c.segment, 3, 2, 1), 0x1F);

        // Changes the cursor first, so that the exit has a shape to put back.
        insert_cursor();
        screen_exit();
        EXPECT_EQ(bios(0x10, 0x0F00).al(), c.found) << "the mode found is set again";
        const pc::Regs shape = bios(0x10, 0x0300);
        EXPECT_EQ(shape.ch(), video_state().cursor_start);
        EXPECT_EQ(shape.cl(), video_state().cursor_end);
    }
}

TEST_F(ScreenTest, CursorShapesFollowTheMode) {
    struct Case { uint8_t mode; uint8_t insert_start, insert_end, normal_start, normal_end; };
    // The shapes depend on the mode because monochrome characters have more scan lines than colour
    // ones.
    for (const Case& c : {Case{3, 1, 7, 6, 7}, Case{7, 1, 12, 12, 13}}) {
        start(c.mode);
        insert_cursor();
        pc::Regs r = bios(0x10, 0x0300);
        EXPECT_EQ(r.ch(), c.insert_start);
        EXPECT_EQ(r.cl(), c.insert_end);
        normal_cursor();
        r = bios(0x10, 0x0300);
        EXPECT_EQ(r.ch(), c.normal_start);
        EXPECT_EQ(r.cl(), c.normal_end);
    }
    set_cursor(12, 7);
    EXPECT_EQ(cursor_column(), 12);
    EXPECT_EQ(cursor_row(), 7);
    hide_cursor();
    // Rows run from 0 to 24, so row 25 is just below the screen.
    EXPECT_EQ(cursor_row(), 25);
}

TEST_F(ScreenTest, WritesStayInTheirRow) {
    clear_screen();
    // Eight characters from column 75: five fit, and the rest are dropped instead of wrapping.
    write_text(75, 3, 0x4E, "ABCDEFGH");
    EXPECT_EQ(read_chars(75, 3, 5), "ABCDE");
    EXPECT_EQ(attrs_of(75, 3, 5), std::string(5, '\x4E'));
    EXPECT_EQ(row_text(4), std::string(80, ' ')) << "nothing runs into the next row";

    write_right(5, 0x1E, "END");
    EXPECT_EQ(read_chars(76, 5, 4), "END ");   // column 79 - length
    // 89 characters would start at column 79 - 89 = -10. The first ten are lost, the end stays in
    // view at columns 75 to 78, and column 79 stays blank.
    write_right(6, 0x1E, std::string(85, 'x') + "TAIL");
    EXPECT_EQ(read_chars(75, 6, 5), "TAIL ");
    EXPECT_EQ(row_text(7), std::string(80, ' '));

    // (80 - 6) / 2 = 37. The 90 characters of the next text would start at -5 and are cut at both
    // sides.
    write_centred(8, 0x1E, "MIDDLE");
    EXPECT_EQ(read_chars(37, 8, 6), "MIDDLE");
    write_centred(9, 0x1E, std::string(90, 'y'));
    EXPECT_EQ(row_text(9), std::string(80, 'y'));
    EXPECT_EQ(row_text(10), std::string(80, ' '));

    fill_cells(78, 11, '#', 10, 0x3E);
    EXPECT_EQ(read_chars(78, 11, 2), "##");
    EXPECT_EQ(row_text(12), std::string(80, ' '));
    write_text(-2, 13, 0x1E, "abcd");   // the part on the screen
    EXPECT_EQ(read_chars(0, 13, 3), "cd ");
}

TEST_F(ScreenTest, CharactersAndAttributesApart) {
    clear_screen();
    fill_cells(10, 2, '.', 6, 0x3E);
    write_chars(10, 2, "name");
    EXPECT_EQ(read_chars(10, 2, 6), "name..");
    EXPECT_EQ(attrs_of(10, 2, 6), std::string(6, '\x3E')) << "write characters keeps the attributes";
    // The last argument limits the count, so 'Z' isn't written.
    write_chars(10, 2, "XYZ", 2);
    EXPECT_EQ(read_chars(10, 2, 4), "XYme");
    fill_chars(14, 2, '-', 2);
    EXPECT_EQ(read_chars(10, 2, 6), "XYme--");
    // Covers columns 10 to 12. Column 13 keeps the colour of the first fill, which is what the two
    // checks below tell apart.
    paint(10, 2, 3, normal_attr());
    EXPECT_EQ(read_chars(10, 2, 6), "XYme--");
    EXPECT_FALSE(attr_not_normal(12, 2));
    EXPECT_TRUE(attr_not_normal(13, 2));
    EXPECT_TRUE(cell_not_blank(10, 2));
    EXPECT_FALSE(cell_not_blank(16, 2));
    EXPECT_EQ(cell_char(11, 2), 'Y');
}

TEST_F(ScreenTest, ClearingCallsOfTheBios) {
    // Every cell is filled, so that any cell cleared or left by mistake shows.
    for (int r = 0; r < ROWS; ++r) fill_cells(0, r, 'x', 80, 0x07);
    set_cursor(70, 4);
    clear_to_eol();
    EXPECT_EQ(read_chars(69, 4, 11), "x         x") << "up to column 78 only";
    EXPECT_EQ(cell_attr(70, 4), normal_attr());

    set_cursor(75, 5);
    // Five cells are left from column 75 to the end of the row, and the other fifteen of the count
    // are dropped.
    blank_cells(20);
    EXPECT_EQ(read_chars(74, 5, 6), "x     ");
    EXPECT_EQ(read_chars(0, 6, 1), "x") << "the count ends with the row";

    // Both corners belong to the window. Rows 5 and 6 move up by one and row 6 is blanked with the
    // normal attribute.
    scroll_up(Window{0, 4, 79, 6});
    EXPECT_EQ(read_chars(69, 4, 11), "xxxxxx     ");   // row 5 moved up
    EXPECT_EQ(row_text(6), std::string(80, ' '));
    EXPECT_EQ(cell_attr(0, 6), normal_attr());
    scroll_down(Window{0, 4, 79, 6});
    EXPECT_EQ(row_text(4), std::string(80, ' '));

    // Moves the cursor away, so that its return to the top left corner is seen.
    set_cursor(40, 12);
    clear_screen();
    for (int r = 0; r < ROWS; ++r) ASSERT_EQ(row_text(r), std::string(80, ' '));
    EXPECT_EQ(attrs_of(0, 24, 80), std::string(80, static_cast<char>(normal_attr())));
    EXPECT_EQ(cursor_column(), 0);
    EXPECT_EQ(cursor_row(), 0);
}

TEST_F(ScreenTest, BoxesAndFrames) {
    clear_screen();
    // The sign of the left column picks the frame: a positive one gives double lines, a negative
    // one single lines at the same distance from the left. The null pointer means that nothing is
    // saved.
    draw_box(2, 1, 9, 4, nullptr, 0x4E);
    EXPECT_EQ(read_chars(2, 1, 8), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(read_chars(2, 2, 8), "\xBA      \xBA");
    EXPECT_EQ(read_chars(2, 4, 8), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    EXPECT_EQ(attrs_of(2, 3, 8), std::string(8, '\x4E'));

    draw_box(-20, 1, 25, 3, nullptr, 0x1E);   // single frame at column 20
    EXPECT_EQ(read_chars(20, 1, 6), "\xDA\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(read_chars(20, 2, 6), "\xB3    \xB3");
    EXPECT_EQ(read_chars(20, 3, 6), "\xC0\xC4\xC4\xC4\xC4\xD9");

    fill_cells(30, 6, 'i', 20, 0x3E);
    fill_cells(30, 7, 'i', 20, 0x3E);
    // Writes just the border characters. The filling stays both inside the frame and at column 41,
    // right of it.
    draw_frame(30, 5, 40, 8, Frame::Single);
    EXPECT_EQ(read_chars(30, 6, 12), "\xB3iiiiiiiii\xB3i");
    EXPECT_EQ(attrs_of(30, 6, 11), std::string(11, '\x3E')) << "attributes untouched";
    EXPECT_EQ(cell_char(30, 5), 0xDA);
    EXPECT_EQ(cell_char(40, 8), 0xD9);
    draw_frame(30, 5, 40, 8, Frame::Double);
    EXPECT_EQ(cell_char(30, 5), 0xC9);
    EXPECT_EQ(cell_char(40, 6), 0xBA);
}

TEST_F(ScreenTest, ScrollBarAndBoxesOverIt) {
    clear_screen();
    scroll_bar(57, 4, 21);
    EXPECT_EQ(cell_char(57, 4), 0x1E);
    EXPECT_EQ(cell_char(57, 5), 0xB0);
    EXPECT_EQ(cell_char(57, 12), 0xFE);   // 4 + 17 / 2
    EXPECT_EQ(cell_char(57, 20), 0xB0);
    EXPECT_EQ(cell_char(57, 21), 0x1F);

    // A double box whose right edge holds a bar draws the bar again inside
    // its frame; a single one does not.
    draw_box(40, 3, 57, 22, nullptr, 0x4E);
    EXPECT_EQ(cell_char(57, 4), 0x1E);
    EXPECT_EQ(cell_char(57, 12), 0xFE);
    EXPECT_EQ(cell_char(57, 21), 0x1F);
    EXPECT_EQ(cell_char(57, 3), 0xBB);
    // The bar drawn again has the normal attribute, not the one of the box.
    EXPECT_EQ(cell_attr(57, 5), normal_attr());
    draw_box(-40, 3, 57, 22, nullptr, 0x4E);
    // The single frame's own edge has replaced the arrow.
    EXPECT_EQ(cell_char(57, 4), 0xB3);

    vertical_line(5, 2, 4);
    EXPECT_EQ(cell_char(5, 3), 0xBA);
    EXPECT_EQ(cell_attr(5, 3), normal_attr());
}

TEST_F(ScreenTest, RestoringASavedBoxBringsBackMarks) {
    clear_screen();
    for (int r = 4; r < 22; ++r) write_text(0, r, normal_attr(), "entry " + std::to_string(r));
    paint(0, 6, 38, marked_attr());   // a marked entry
    paint(0, 9, 38, marked_attr());
    // The state before the box, characters and attributes separately, because marks exist only as
    // attributes.
    std::vector<std::string> before_chars, before_attrs;
    for (int r = 0; r < ROWS; ++r) {
        before_chars.push_back(row_text(r));
        before_attrs.push_back(attrs_of(0, r, 80));
    }
    SaveArea area;
    // With an area given, the box first saves what it is about to cover. Its right edge at column
    // 30 cuts through the marks, which reach to column 37.
    draw_box(0, 5, 30, 10, &area, highlight_attr());
    EXPECT_EQ(cell_attr(0, 6), highlight_attr());
    restore_rect(0, 5, 30, 10, area);
    for (int r = 0; r < ROWS; ++r) {
        EXPECT_EQ(row_text(r), before_chars[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(attrs_of(0, r, 80), before_attrs[static_cast<size_t>(r)]) << r;
    }
    EXPECT_TRUE(attr_not_normal(0, 6));
    EXPECT_FALSE(attr_not_normal(0, 7));

    SaveArea edge;
    // Columns 80 to 85 and rows 25 and 26 don't exist; the parts that do must still be saved.
    save_rect(70, 23, 85, 26, edge);   // partly off the screen: skipped there
    fill_cells(70, 23, 'z', 10, 0x70);
    // Without coordinates the area itself knows where it came from.
    restore_rect(edge);
    EXPECT_EQ(read_chars(70, 23, 10), before_chars[23].substr(70));
}

TEST_F(ScreenTest, BeepSoundsOnce) {
    // Beeps are counted from the start of the display, so tests compare the difference.
    const int before = display->beeps;
    beep();
    EXPECT_EQ(display->beeps, before + 1);
    EXPECT_EQ(cursor_column(), 0) << "the cursor stays";
}

} // namespace
