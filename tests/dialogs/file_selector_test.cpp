/*
 * Runs the full-screen PC file selector from the outside: files go into a scratch directory, the
 * PC is booted with it as drive D:, and the screen cells, the names handed over and the DOS
 * directory are compared. Keys and clicks have to be queued before file_selector_open, which runs
 * the dialog until Start Copy (true) or until Cancel or ESC (false). The dialog stays on the
 * screen after that, so its cells can still be read and file_selector_next can give the chosen
 * names. file_selector_close then puts back the screen and the DOS directory.
 */
#include "fixture.h"

#include "dos/file_selector.h"
#include "platform/pc/dos.h"
#include "platform/pc/drivers.h"
#include "transfer/pcutil/pcfile.h"

namespace {

using namespace dialogs_test;
using screen::KEY_DOWN;
using screen::KEY_ESC;
using screen::KEY_F3;
using screen::KEY_F4;
using screen::KEY_PGDN;
using screen::KEY_RETURN;
using screen::KEY_TAB;

class SelectorTest : public DialogTest {
protected:
    fs::path pc_dir;
    // Makes the directory but does not boot. The tests fill it first and call start_on_d
    // afterwards, with or without long names.
    void SetUp() override { pc_dir = scratch.path() / "pc"; fs::create_directories(pc_dir); }
    // A test may leave the selector open, so it is closed before the base fixture is torn down.
    // Some tests have closed it already; a second close must do no harm.
    void TearDown() override {
        kstrldos::file_selector_close();
        DialogTest::TearDown();
    }
    void file(const std::string& rel, std::string_view bytes = "data") { write_bytes(pc_dir / rel, bytes); }
    void dir(const std::string& rel) { fs::create_directories(pc_dir / rel); }
    // The PC directory on D:, current; no medium in A:.
    void start_on_d(bool long_names = true) {
        boot({{'D', pc_dir.string()}}, long_names);
        // Drives count from A: = 0, so 3 is D:. A failed ASSERT leaves only this helper, and the
        // calling test runs on.
        ASSERT_EQ(pc::dos::set_current_drive(3), pc::dos::OK);
    }
    // Every name the selector hands over after Start Copy.
    static std::vector<std::string> chosen() {
        std::vector<std::string> out;
        std::string name;
        // The number returned is the argument for the next call, and 0 ends the list without a
        // name. Two names take three calls: 1 gives 2, 2 gives 3, 3 gives 0. The limit of 100 ends
        // the loop should 0 never come.
        for (int k = 1; (k = kstrldos::file_selector_next(k, name)) != 0 && out.size() < 100;) out.push_back(name);
        return out;
    }
    static std::string cwd() {
        std::string d;
        pc::dos::get_cwd(0, d);
        // get_cwd gives the path without drive and leading backslash, so both are added: "Sub" on
        // drive 3 becomes D:\Sub, and the root, an empty path, becomes D:\.
        return std::string(1, static_cast<char>('A' + pc::dos::current_drive())) + ":\\" + d;
    }
    // The start column of file-list column k for a width.
    static int column_of(int k, int width) { return 4 + k * (width + 1); }
};

TEST_F(SelectorTest, ListsFilesDirectoriesAndDrives) {
    file("alpha.txt");
    file("beta.doc");
    // Row 6 of the file list, expected empty below, shows that a name starting with a dot is left
    // out.
    file(".hidden");
    dir("Sub");
    dir("Two");
    start_on_d();
    keys({KEY_ESC});
    EXPECT_FALSE(kstrldos::file_selector_open());

    EXPECT_EQ(cells(0, 0, 1), "\xC9");
    EXPECT_EQ(cells(2, 0, 37), "Copying files to the Macintosh volume");
    EXPECT_EQ(cells(2, 1, 12), "Mask :   *.*");
    EXPECT_EQ(cells(45, 1, 26), "F3 to select another drive");
    EXPECT_EQ(trimmed(cells(2, 2, 40)), "Path :   D:\\");
    EXPECT_EQ(cells(45, 2, 24), "F4 for more/less columns");
    EXPECT_EQ(cells(2, 3, 6), "\xC9""Files") << "the focused box has the double frame";
    EXPECT_EQ(cells(59, 3, 12), "\xDA""Directories");
    EXPECT_EQ(cells(62, 21, 14), "[  Display   ]");
    EXPECT_EQ(cells(62, 22, 14), "[ Start Copy ]");
    EXPECT_EQ(cells(62, 23, 14), "[  Cancel    ]");

    // Long names: two columns of 26; plain files only.
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "alpha.txt");
    EXPECT_EQ(trimmed(cells(4, 5, 26)), "beta.doc");
    EXPECT_EQ(trimmed(cells(4, 6, 26)), "");
    std::vector<std::string> dirs;
    for (int r = 4; r <= 19; ++r) dirs.push_back(trimmed(cells(61, r, 16)));
    EXPECT_EQ(dirs[0], "Sub");
    EXPECT_EQ(dirs[1], "Two");
    // The drives with a PC file system follow; A: (the Mac drive) is none.
    EXPECT_EQ(dirs[2], "[-c-]");
    EXPECT_EQ(dirs[3], "[-d-]");
    EXPECT_EQ(dirs[4], "");
    for (int r = 1; r < 24; ++r) EXPECT_EQ(screen::cell_char(0, r), 0xBA) << "the whole screen is framed";
}

TEST_F(SelectorTest, ShortNamesFillFourColumnsAndPageBy18) {
    // 80 names are 8 more than the 4 x 18 of one page, so a single move by 18 brings the last one
    // into view.
    for (int i = 0; i < 80; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%02d.TXT", i);
        file(n);
    }
    start_on_d(false);
    keys({KEY_ESC});
    kstrldos::file_selector_open();
    // 4 x 18 names; the fifth column (at 56) never starts.
    EXPECT_EQ(trimmed(cells(column_of(0, 12), 4, 12)), "F00.TXT");
    EXPECT_EQ(trimmed(cells(column_of(1, 12), 4, 12)), "F18.TXT");
    // Rows 4 to 21 hold 18 names a column, so the foot of the fourth column is name 4 x 18 = 72,
    // which is F71 counting from F00.
    EXPECT_EQ(trimmed(cells(column_of(3, 12), 21, 12)), "F71.TXT");
    EXPECT_EQ(cells(45, 2, 24), std::string(24, ' ')) << "no F4 hint without long names";
    EXPECT_EQ(screen::cell_char(57, 4), screen::BAR_UP) << "more files follow";
    EXPECT_EQ(screen::cell_char(57, 21), screen::BAR_DOWN);

    // The second PgDn finds the rest on the page: no move.
    keys({KEY_PGDN, KEY_PGDN, KEY_ESC});
    kstrldos::file_selector_open();
    EXPECT_EQ(trimmed(cells(4, 4, 12)), "F18.TXT");
    // With F18 at the top left, the fourth column starts at 18 + 3 x 18 = F72, and F79 stands 7
    // rows below row 4.
    EXPECT_EQ(trimmed(cells(column_of(3, 12), 11, 12)), "F79.TXT");
    EXPECT_EQ(trimmed(cells(column_of(3, 12), 12, 12)), "");
    EXPECT_EQ(screen::cell_char(57, 4), 0xBA) << "no scroll bar once the rest fits";
}

TEST_F(SelectorTest, F4ChangesTheColumns) {
    file("a-name-longer-than-sixteen.txt");
    for (int i = 0; i < 40; ++i) file("f" + std::to_string(100 + i));
    start_on_d();
    // The 9 does not become the number of columns; the prompt goes on to take the 1, as the single
    // column below shows.
    keys({KEY_F4, '9', '1', KEY_ESC});
    kstrldos::file_selector_open();
    EXPECT_EQ(trimmed(cells(4, 4, 50)), "a-name-longer-than-sixteen.txt") << "one column of 50";
    EXPECT_EQ(trimmed(cells(4, 5, 50)), "f100");
    EXPECT_EQ(trimmed(cells(4, 21, 50)), "f116");

    keys({KEY_F4, '3', KEY_ESC});
    kstrldos::file_selector_open();
    // 15 characters of the name and the triangle fill the 16 cells of the column.
    EXPECT_EQ(cells(4, 4, 16), "a-name-longer-t\x10") << "cut with the triangle";
    EXPECT_EQ(trimmed(cells(column_of(1, 16), 4, 16)), "f117");
    EXPECT_EQ(column_of(1, 16), 21);
    // Two columns of 18 hold the long name and f100 to f134, so the third starts with f135.
    EXPECT_EQ(trimmed(cells(column_of(2, 16), 4, 16)), "f135");
    EXPECT_GE(display->beeps, 3) << "the column prompt beeps at each key";
}

TEST_F(SelectorTest, TypingStartsTheMaskAndFilters) {
    file("alpha.txt");
    file("beta.doc");
    file("bravo.doc");
    start_on_d();
    keys({'b', KEY_RETURN, KEY_ESC});
    kstrldos::file_selector_open();
    EXPECT_EQ(trimmed(cells(11, 1, 15)), "b*.*") << "the key goes in front of the mask";
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "beta.doc");
    EXPECT_EQ(trimmed(cells(4, 5, 26)), "bravo.doc");
    EXPECT_EQ(trimmed(cells(4, 6, 26)), "");
    EXPECT_EQ(cells(2, 3, 1), "\xDA") << "editing the mask clears the focus";

    // A key without a use (F5, Left) leaves mask and focus as they are.
    keys({screen::KEY_F5, screen::KEY_LEFT, screen::KEY_F9, KEY_ESC});
    // Without this close the test would not show a fresh start: the mask b*.* typed above has to
    // be gone, and the focus back on the files.
    kstrldos::file_selector_close();
    kstrldos::file_selector_open();
    EXPECT_EQ(trimmed(cells(11, 1, 15)), "*.*");
    EXPECT_EQ(cells(2, 3, 1), "\xC9");
}

TEST_F(SelectorTest, StartCopyHandsOverTheMarkedFilesInColumnOrder) {
    for (int i = 1; i <= 30; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "a%02d.txt", i);
        file(n);
    }
    start_on_d();
    // RETURN marks a01 (left column); a click marks a20 (right column, row 5).
    keys({KEY_RETURN});
    // The left column ends with a18, so the right one starts with a19 in row 4 and has a20 in row
    // 5.
    click(column_of(1, 26) + 3, 5);
    keys({KEY_TAB});  // ends the double-click wait
    click(63, 22);    // Start Copy
    ASSERT_TRUE(kstrldos::file_selector_open());
    EXPECT_EQ(screen::cell_attr(4, 4), screen::marked_attr());
    EXPECT_EQ(screen::cell_attr(column_of(1, 26), 5), screen::marked_attr());

    std::string name;
    EXPECT_EQ(kstrldos::file_selector_next(1, name), 2);
    EXPECT_EQ(name, "a01.txt");
    EXPECT_EQ(kstrldos::file_selector_next(2, name), 3);
    EXPECT_EQ(name, "a20.txt");
    EXPECT_EQ(cells(2, 24, 76), std::string(76, '\xCD'));
    EXPECT_EQ(cells(78, 24, 1), "2");
    EXPECT_EQ(screen::cell_attr(78, 24), screen::highlight_attr());
    EXPECT_EQ(kstrldos::file_selector_next(3, name), 0);
    EXPECT_EQ(cwd(), "D:\\") << "the names are relative to the directory shown";
}

// TAB takes the focus from the files to the directories, then to Display, then to Start Copy, so
// two TABs lead from the directory box to the copy button.
TEST_F(SelectorTest, WithoutMarkedFilesTheMarkedDirectoriesGo) {
    // Listed but never marked, so it must not appear among the names handed over.
    file("x.txt");
    dir("Sub");
    dir("Two");
    start_on_d();
    // The directory box, mark both, then TAB to Start Copy.
    keys({KEY_TAB, KEY_RETURN, KEY_DOWN, KEY_RETURN, KEY_TAB, KEY_TAB, KEY_RETURN});
    ASSERT_TRUE(kstrldos::file_selector_open());
    EXPECT_EQ(chosen(), (std::vector<std::string>{"Sub", "Two"}));
}

TEST_F(SelectorTest, MarksScrolledAwayAreNotHandedOver) {
    for (int i = 0; i < 40; ++i) file("f" + std::to_string(100 + i));
    dir("Sub");
    start_on_d();
    // Mark f100, page on (the mark goes with the page), mark Sub, Start Copy.
    keys({KEY_RETURN, KEY_PGDN, KEY_TAB, KEY_RETURN, KEY_TAB, KEY_TAB, KEY_RETURN});
    ASSERT_TRUE(kstrldos::file_selector_open());
    // The 40 names overfill the two columns of 18, and PgDn moves on by one column: 100 + 18 gives
    // f118.
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "f118");
    // If the mark on f100 had outlived the page move, its name would turn up here.
    EXPECT_EQ(chosen(), (std::vector<std::string>{"Sub"}));
}

TEST_F(SelectorTest, DoubleClickEntersAndClosingRestoresDosAndScreen) {
    file("top.txt");
    file("Sub/inner.txt");
    start_on_d();
    screen::write_text(10, 10, screen::marked_attr(), "the panel under the dialog");
    // Taken after the text is written and before the selector opens, so the comparison after the
    // close proves that the cells under the dialog were saved and put back.
    const std::string before = dump();
    // Two clicks on one cell with nothing queued between them make the double click. Row 4 is Sub
    // because the root lists no ".." entry.
    click(62, 4);
    click(62, 4);  // double click on "Sub"
    click(63, 23);  // Cancel
    EXPECT_FALSE(kstrldos::file_selector_open());
    EXPECT_EQ(trimmed(cells(11, 2, 32)), "D:\\Sub");
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "inner.txt");
    EXPECT_EQ(trimmed(cells(61, 4, 16)), "..");
    // Moving through the lists changes the real DOS directory, and leaving by Cancel does not undo
    // it; only the close returns to the directory current at the opening.
    EXPECT_EQ(cwd(), "D:\\Sub");
    kstrldos::file_selector_close();
    EXPECT_EQ(cwd(), "D:\\");
    EXPECT_EQ(dump(), before);

    // Back up with "..", then ESC: the start directory again.
    ASSERT_EQ(enter_pc_dir("Sub"), pc::dos::OK);
    // RETURN marks "..", the first entry in a subdirectory, and Display then enters the marked
    // directory.
    keys({KEY_TAB, KEY_RETURN, KEY_TAB, KEY_RETURN /* Display */, KEY_ESC});
    EXPECT_FALSE(kstrldos::file_selector_open());
    EXPECT_EQ(cwd(), "D:\\");
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "top.txt");
    kstrldos::file_selector_close();
    EXPECT_EQ(cwd(), "D:\\Sub");
}

TEST_F(SelectorTest, ADirectoryThatCannotBeEnteredLeavesPathAndListsAsTheyWere) {
    file("top.txt");
    dir("Gone");
    start_on_d();
    // The directory disappears between the listing and the double click.
    keys({KEY_TAB});
    std::error_code ec;
    // The hook runs at a key read, when the list naming Gone is already up. Later runs find
    // nothing to delete, and passing ec keeps a file system error from being thrown inside the
    // hook.
    at_dos_key_read([this, &ec] { fs::remove_all(pc_dir / "Gone", ec); });
    click(62, 4);
    click(62, 4);
    keys({KEY_ESC});
    EXPECT_FALSE(kstrldos::file_selector_open());
    EXPECT_EQ(trimmed(cells(11, 2, 32)), "D:\\") << "the path shows where DOS is";
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "top.txt");
    EXPECT_GE(display->beeps, 1);
    EXPECT_EQ(cwd(), "D:\\");
}

TEST_F(SelectorTest, LongLinuxPathsAndNamesArriveWhole) {
    const std::string level(40, 'p');
    std::string deep;
    for (int i = 0; i < 4; ++i) deep += (i ? "/" : "") + level + std::to_string(i);
    // These 44 characters are more than the 26 of a column, so both names look alike on the screen
    // and only the entry behind the row tells draft from final.
    const std::string common = "report-of-the-year-1995-about-the-new-office";
    file(deep + "/" + common + "-draft.txt");
    file(deep + "/" + common + "-final.txt");
    start_on_d();
    // The host side takes the path with slashes, the DOS calls take it with backslashes.
    std::string dos_deep = deep;
    for (char& c : dos_deep)
        if (c == '/') c = '\\';
    ASSERT_EQ(enter_pc_dir(dos_deep), pc::dos::OK);

    click(column_of(0, 26) + 1, 5);  // the second of the two
    keys({KEY_TAB});
    click(63, 22);
    ASSERT_TRUE(kstrldos::file_selector_open());
    const std::string path = "D:\\" + dos_deep;
    // The path has 3 + 4 x 41 + 3 = 170 characters for a field of 32: the first 11, the mark [.]
    // and the last 18 fill it exactly.
    EXPECT_EQ(cells(11, 2, 32), path.substr(0, 11) + "[.]" + path.substr(path.size() - 18));
    EXPECT_EQ(cells(43, 2, 26), "  F4 for more/less columns") << "the path keeps to its field";
    EXPECT_EQ(cells(4, 4, 26), common.substr(0, 25) + "\x10");
    EXPECT_EQ(cells(4, 5, 26), common.substr(0, 25) + "\x10");
    EXPECT_EQ(chosen(), (std::vector<std::string>{common + "-final.txt"})) << "the entry, not its cut text";
    kstrldos::file_selector_close();
    EXPECT_EQ(cwd(), "D:\\" + dos_deep);
}

TEST_F(SelectorTest, ADriveWithoutAPcFileSystemIsRefusedInPlace) {
    file("here.txt");
    start_on_d();
    std::vector<std::string> boxes;
    // Hooked to both the BIOS and the DOS key read, so a message is caught whichever of them waits
    // for the key. The bar keeps text from running together across the two rows.
    const auto look = [&boxes] { boxes.push_back(DialogTest::cells(0, 11, 80) + "|" + DialogTest::cells(0, 23, 80)); };
    at_bios_key_read(look);
    at_dos_key_read(look);
    // F3 then A (the floppy drive) and F3 then E (no such drive behind it):
    // the message, a key, and the selector is where it was.
    keys({KEY_F3, 'a', 'x', KEY_F3, 'e', 'x', KEY_ESC});
    EXPECT_FALSE(kstrldos::file_selector_open());
    int refused = 0;
    for (const auto& b : boxes) {
        refused += b.find("Error changing drive.") != std::string::npos;
        EXPECT_EQ(b.find("Disk error"), std::string::npos) << b;
    }
    // One for each F3. The count is of key reads, so it also requires that a message is up for
    // exactly one read, the one that takes the x.
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(trimmed(cells(11, 2, 32)), "D:\\");
    EXPECT_EQ(trimmed(cells(4, 4, 26)), "here.txt");
    EXPECT_EQ(cells(22, 11, 22), std::string(22, ' ')) << "the box is gone";
    kstrldos::file_selector_close();
    EXPECT_EQ(cwd(), "D:\\");
}

TEST_F(SelectorTest, RunFileSelectorStopsAtAFailedCopy) {
    file("a.txt");
    file("b.txt");
    file("c.txt");
    start_on_d();
    // Clicks on three different rows mark three files; none of them pairs up into a double click.
    click(5, 4);
    click(5, 5);
    click(5, 6);
    keys({KEY_TAB});
    click(63, 22);
    std::vector<std::string> got;
    const int n = kstrldos::run_file_selector([&got](const std::string& name) {
        got.push_back(name);
        // The size is 1 after a.txt and 2 after b.txt, so the first copy succeeds and the second
        // reports failure.
        return got.size() < 2;
    });
    // The count includes the file whose copy failed, and c.txt, though marked, is not offered any
    // more.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(cwd(), "D:\\");
}

}  // namespace
