// The directory panel: the listing and its pages, the bar, the marks in the
// attributes, the mouse.
#include "panel_fixture.h"

#include <vector>

#include "engine/hfs.h"

namespace panel_test {
namespace {

using namespace kstrldos;

// hmkdir for F01..Fnn (two digits): they sort in that order.
std::string folders(int n) {
    // seq -w pads only to the width of the largest number, so folders(37) makes F01 to F37 but
    // folders(5) makes F1 to F5; within one call the names sort in number order either way. The
    // exit ends the shell at the first failed hmkdir, before the humount that image() appends
    // could replace the status with its own.
    return "for i in $(seq -w 1 " + std::to_string(n) + "); do hmkdir F$i || exit 1; done";
}

TEST(ListingSizes, FitTheirFieldOrSwitchToKOrM) {
    struct Case {
        std::uint64_t value;
        int width;
        std::string shown;
    };
    // Kilobytes and megabytes are cut, not rounded: 10000000 / 1024 is 9765.6 and shows as 9765k.
    // A unit is left only when the number with its letter no longer fits the width: 2 GB would be
    // 2097152k, eight characters in a field of seven, so it becomes 2048M.
    const Case cases[] = {
        {0, 7, "      0"},
        {9999999, 7, "9999999"},
        {10000000, 7, "  9765k"},
        {12345678, 7, " 12056k"},
        {1024ull * 1024 * 1024 * 2, 7, "  2048M"},
        {123456789, 8, " 120563k"},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(c.value, c.width), c.shown) << c.value;
}

TEST(ListingEntries, FileAndFolderFields) {
    std::uint8_t file[hfs::file_record::SIZE] = {};
    file[0] = hfs::RECORD_FILE;
    // Type and creator lie side by side in the Finder information, so one copy of eight bytes
    // fills both, and the SIGNATURE field shows them as one string.
    std::memcpy(file + hfs::file_record::FINDER_TYPE, "TEXTttxt", 8);
    hfs::put_be32(file + hfs::file_record::DATA_LOGICAL_SIZE, 12345678);
    hfs::put_be32(file + hfs::file_record::RSRC_LOGICAL_SIZE, 286);
    const ListingEntry f = make_listing_entry("Read me", file);
    EXPECT_EQ(f.name(), "Read me");
    // 12345678 has eight digits and the field seven columns, so the entry shows the same kilobyte
    // form as size_text; the resource size of 286 fits and is only padded.
    EXPECT_EQ(f.field(ListingEntry::DATA_SIZE, 7), " 12056k");
    EXPECT_EQ(f.field(ListingEntry::RSRC_SIZE, 7), "    286");
    EXPECT_EQ(f.field(ListingEntry::SIGNATURE, 8), "TEXTttxt");
    EXPECT_EQ(f.bytes[43], 0);
    EXPECT_EQ(f.bytes[91], 0);

    std::uint8_t folder[hfs::folder_record::SIZE] = {};
    folder[0] = hfs::RECORD_FOLDER;
    hfs::put_be16(folder + hfs::folder_record::VALENCE, 12);
    // HFS names may end in blanks. The explicit length of 10 covers both of them, and a listing
    // that trimmed names could not find this folder again.
    const ListingEntry d = make_listing_entry(std::string("Trailing  ", 10), folder);
    EXPECT_EQ(d.name(), "Trailing  ") << "every byte of the name is kept";
    EXPECT_EQ(d.field(ListingEntry::DATA_SIZE, 7), "  <DIR>");
    // A folder has no type or creator, so that field carries the valence from its record in
    // brackets.
    EXPECT_EQ(d.field(ListingEntry::SIGNATURE, 8), "    [12]");
}

TEST_F(PanelTest, ThirtySevenEntriesMakeTwoPages) {
    // A page is rows 4 to 21 in two columns, 18 x 2 = 36 entries, so 37 is the smallest count that
    // needs a second page.
    open(image(folders(37)), false);
    EXPECT_EQ(cells(1, 4, 3), "F01");
    // Entries fill a row before going down: slot 1 stands at column 41 beside slot 0, and slot 35,
    // F36, closes row 21 on the right.
    EXPECT_EQ(cells(41, 4, 3), "F02");
    EXPECT_EQ(cells(41, 21, 3), "F36");
    EXPECT_EQ(cells(34, 4, 5), "<DIR>");
    EXPECT_EQ(screen::cell_char(79, 10), 0x1F) << "a page follows";
    EXPECT_NE(row_text(1).find("Free: "), std::string::npos);
    EXPECT_NE(row_text(2).find(" Vol: Disk "), std::string::npos);
    EXPECT_NE(row_text(2).find(" Dir: Root "), std::string::npos);

    EXPECT_TRUE(page_down());
    EXPECT_EQ(cells(1, 4, 3), "F37");
    // Cells left over from the full first page must be blanked when a shorter page is drawn.
    EXPECT_EQ(cells(41, 4, 3), "   ");
    EXPECT_EQ(screen::cell_char(79, 10), ' ');
    const int beeps = display->beeps;
    // On the last page the call changes nothing, returns false and beeps exactly once.
    EXPECT_FALSE(page_down());
    EXPECT_EQ(display->beeps, beeps + 1);
    EXPECT_TRUE(page_up());
    EXPECT_EQ(cells(1, 4, 3), "F01");
    EXPECT_FALSE(page_up());
}

TEST_F(PanelTest, ExtendedListPagesByEighteenAndTabWalksDown) {
    open(image(folders(37)), false);
    EXPECT_EQ(command("DIR /E"), 1);
    EXPECT_EQ(cells(1, 5, 3), "F02") << "one entry a row";
    EXPECT_EQ(cells(1, 21, 3), "F18");
    EXPECT_TRUE(page_down());
    // One entry a row halves the page to 18, so the second page starts at F19 and not at F37.
    EXPECT_EQ(cells(1, 4, 3), "F19");
    place_bar(0);
    EXPECT_TRUE(bar_tab());
    // Slot 1 is the next row here, while in two columns it would be the right half of the same
    // row. The colour checks below prove that the old row is repainted too.
    EXPECT_EQ(panel().bar, 1);
    EXPECT_TRUE(painted(1, 5, screen::highlight_attr()));
    EXPECT_TRUE(painted(1, 4, screen::normal_attr()));
    EXPECT_EQ(command("DIR /S"), 1);
    EXPECT_EQ(cells(41, 4, 3), "F02") << "two columns again";
    EXPECT_EQ(command("DIR F1*"), 1);
    EXPECT_EQ(static_cast<int>(panel().entries.size()), 10) << "a mask: F10-F19";
}

TEST_F(PanelTest, BarWalksAndBeepsAtTheEdges) {
    open(image(folders(5)), false);
    place_bar(0);
    struct Step {
        bool (*move)();
        bool moved;
        int slot;
    };
    // Five entries give the rows 0 1, 2 3 and 4. Tab steps by one and Down by two: from 2, Down
    // reaches 4, and a second Down would need slot 6, so the bar stays. Back Tab then gives 3, Up
    // gives 1, and Back Tab ends at 0.
    const Step steps[] = {
        {bar_back_tab, false, 0}, {bar_up, false, 0},   {bar_tab, true, 1},  {bar_tab, true, 2},
        {bar_down, true, 4},      {bar_down, false, 4}, {bar_tab, false, 4}, {bar_back_tab, true, 3},
        {bar_up, true, 1},        {bar_back_tab, true, 0},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        const int beeps = display->beeps;
        EXPECT_EQ(s.move(), s.moved);
        EXPECT_EQ(panel().bar, s.slot);
        EXPECT_EQ(display->beeps, beeps + (s.moved ? 0 : 1));
        const SlotPlace at = slot_place(s.slot);
        EXPECT_TRUE(painted(at.column, at.row, screen::highlight_attr()));
        // Checking the cell 37 columns on shows that the colour spans the entry's width and not
        // just its first cell.
        EXPECT_TRUE(painted(at.column + 37, at.row, screen::highlight_attr()));
    }
}

TEST_F(PanelTest, MarksAreReadFromTheScreenInReadingOrder) {
    // With a mouse the bar stays hidden until a key moves it; without one it
    // is drawn at once. Either way it is not a mark once others are marked.
    for (bool mouse : {false, true}) {
        SCOPED_TRACE(mouse);
        open(image(folders(6), mouse ? "m.img" : "k.img"), mouse);
        // Mark slot 3, then slot 0, leave the bar on unmarked slot 2. With
        // a mouse the first move only shows the bar.
        if (mouse) keys({screen::KEY_TAB});
        // Return marks the bar's entry while the command line is empty. After COPY has been typed,
        // the same key ends the run instead.
        keys({screen::KEY_TAB, screen::KEY_TAB, screen::KEY_TAB, screen::KEY_RETURN, screen::KEY_HOME});
        keys({screen::KEY_UP, screen::KEY_LEFT, screen::KEY_RETURN, screen::KEY_RIGHT, screen::KEY_RIGHT});
        type("COPY");
        keys({screen::KEY_RETURN});
        // A result of -1 means a typed line waits in panel().line; keys and clicks bound to a
        // command return its id.
        EXPECT_EQ(panel_run(), -1);
        EXPECT_EQ(panel().line.text, "COPY");
        // Slot 3 was marked first, yet 0 comes first in the result: the order is that of the
        // screen, not of the marking.
        EXPECT_EQ(marked_entries(), (std::vector<int>{0, 3}));
        EXPECT_TRUE(painted(1, 4, screen::marked_attr()));
        EXPECT_TRUE(painted(41, 5, screen::marked_attr()));
        EXPECT_TRUE(painted(1, 5, screen::normal_attr())) << "the bar is gone";
        EXPECT_EQ(panel().marks, 2);
    }
}

TEST_F(PanelTest, WithNothingMarkedTheBarsEntryIsTheOne) {
    open(image(folders(4)), false);
    // Down moves one row, which in two columns is two slots, from 0 to 2.
    keys({screen::KEY_DOWN});
    type("X");
    keys({screen::KEY_RETURN});
    EXPECT_EQ(panel_run(), -1);
    EXPECT_EQ(marked_entries(), (std::vector<int>{2}));
    // Clearing takes the bar's claim away as well; otherwise entry 2 would still be returned as
    // the fallback.
    clear_marks();
    EXPECT_TRUE(marked_entries().empty());
}

TEST_F(PanelTest, KeysChooseCommandsAndUnboundKeysTypeNothing) {
    open(image(folders(2)), false);
    // The three function keys must neither end the run nor leave text behind, since Del counts as
    // the delete command only on an empty line.
    keys({screen::KEY_F2, screen::KEY_F5, screen::KEY_F9, screen::KEY_DEL});
    EXPECT_EQ(panel_run(), CMD_DELETE) << "Del on an empty line";
    EXPECT_EQ(panel().line.text, "");
    keys({screen::KEY_F1});
    EXPECT_EQ(panel_run(), CMD_HELP);
    keys({screen::KEY_ESC});
    try {
        // run_panel is called directly because panel_run would report the ProgramEnded thrown by
        // the exit hook as a failure.
        run_panel();
        ADD_FAILURE() << "ESC ends the program";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, 0);
    }
}

TEST_F(PanelTest, MouseMarksEntersFoldersTurnsPagesAndPicksCommands) {
    open(image(folders(37) + " && hcd F02 && hmkdir Inner"), true);
    click(5, 4);          // F01: marked
    click(45, 4);         // F02: marked
    click(5, 4);          // F01: unmarked again
    click(3, 0);          // the menu: opens the popup
    click(4, 5);          // its fifth row: MD
    EXPECT_EQ(panel_run(), CMD_MD);
    // The two clicks on F01 cancel out, and opening the menu leaves the mark on F02 alone.
    EXPECT_EQ(marked_entries(), (std::vector<int>{1}));

    click(50, 0);         // [Delete  ]
    EXPECT_EQ(panel_run(), CMD_DELETE);

    click(79, 8);         // the page column
    click(70, 0);         // [Exit    ]
    EXPECT_EQ(panel_run(), CMD_QUIT);
    EXPECT_EQ(cells(1, 4, 3), "F37");

    // F02 is on the first page, so that page must be back before column 45, row 4 can mean F02.
    page_up();
    click(45, 4);
    click(45, 4);         // a double click on F02
    // The click on Exit only returns CMD_QUIT from the run, which leaves the entered folder on
    // screen for the checks.
    click(70, 0);
    EXPECT_EQ(panel_run(), CMD_QUIT);
    EXPECT_EQ(hfs::current_folder().name, "F02");
    EXPECT_EQ(cells(1, 4, 5), "Inner");
    EXPECT_NE(row_text(2).find(" Dir: F02 "), std::string::npos);
}

// The root folder's record (key parent 1) says it holds `valence` entries.
void set_root_valence(const std::string& path, std::uint16_t valence) {
    using engine_test::get16;
    using engine_test::get32;
    engine_test::Bytes img = engine_test::read_file(path);
    const std::uint8_t* mdb = img.data() + 1024;
    // The master directory block gives the first allocation block's sector at 28, the block size
    // at 20 and the catalog's first extent at 150. With sector 4, block size 1024 and extent start
    // 10, the catalog begins at sector 4 + 20 = 24, byte 12288. The walk below runs straight on
    // from there, so the catalog must lie in one piece.
    const std::size_t catalog = (get16(mdb + 28) + std::size_t{get16(mdb + 150)} * get32(mdb + 20) / 512) * 512;
    const std::size_t nodes = get32(mdb + 146) / 512;
    bool done = false;
    for (std::size_t n = 0; n < nodes && !done; ++n) {
        std::uint8_t* node = img.data() + catalog + n * 512;
        if (node[8] != 0xFF) continue;   // leaves only
        for (int i = 0; i < get16(node + 10) && !done; ++i) {
            // Record offsets are stored backwards from the node's end: record 0 at byte 510,
            // record 1 at 508.
            const std::uint8_t* key = node + get16(node + 510 - 2 * i);
            if (get32(key + 2) != 1) continue;
            // The length byte does not count itself, and data starts on an even offset: a key
            // length of 10 or 11 both give 12.
            std::uint8_t* data = const_cast<std::uint8_t*>(key) + ((key[0] + 2) & ~1);
            ASSERT_EQ(data[0], hfs::RECORD_FOLDER);
            engine_test::set16(data + 4, valence);
            done = true;
        }
    }
    // Checked before writing, so an image in which no root record was found is not written back.
    ASSERT_TRUE(done);
    engine_test::write_file(path, img);
}

TEST_F(PanelTest, TheListingHoldsWhatIsReadWhateverTheValenceSays) {
    const std::string path = image(folders(40));
    set_root_valence(path, 1);
    open(path, false);
    ASSERT_EQ(hfs::current_folder().entry_count, 1) << "the record says one entry";
    EXPECT_EQ(static_cast<int>(panel().entries.size()), 40);
    EXPECT_TRUE(page_down());
    // The second page holds F37 to F40, so F39 and F40 share its second row. A listing sized by
    // the valence would have stopped after F01.
    EXPECT_EQ(cells(1, 5, 3), "F39");
    EXPECT_EQ(cells(41, 5, 3), "F40");
}

TEST_F(PanelTest, EmptyFolderSaysSo) {
    open(image());
    EXPECT_NE(row_text(5).find("[Empty Folder]"), std::string::npos);
    const int beeps = display->beeps;
    // With no entry to land on, the bar cannot move at all and the key is refused audibly.
    EXPECT_FALSE(bar_tab());
    EXPECT_GT(display->beeps, beeps);
}

}  // namespace
}  // namespace panel_test
