// Commands run as the loop runs them, checked on the image with hfsutils:
// marked entries by their exact names, the checks before writing, the help
// pages, OPTIONS and REP.
#include "panel_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/pc/dos.h"
#include "transfer/names.h"

namespace panel_test {
namespace {

using namespace kstrldos;

// DEL is given no argument here, so it falls back on the marks. The three survivors catch two
// mistakes: reading "A*" as a pattern would also remove A and AB, and trimming the blank would
// remove B in place of "B ".
TEST_F(PanelTest, MarkedEntriesAreTakenByTheirExactNames) {
    // "A*" would be a pattern for all three; "B " has a trailing blank.
    const std::string path = image("hmkdir 'A*' && hmkdir A && hmkdir AB && hmkdir 'B ' && hmkdir B");
    open(path, false);
    ASSERT_EQ(static_cast<int>(panel().entries.size()), 5);
    // Catalog order: A, A*, AB, B, "B ".
    EXPECT_EQ(panel().entries[1].name(), "A*");
    EXPECT_EQ(panel().entries[4].name(), "B ");
    toggle_mark(1);
    toggle_mark(4);
    // Answers are queued before the command runs, because command() returns only once its prompts
    // have been dealt with.
    keys({'y'});   // "Delete 2 entries? [Y/N]"
    EXPECT_EQ(command("DEL"), 1);
    EXPECT_EQ(hls(path), "A\nAB\nB\n");
    EXPECT_EQ(static_cast<int>(panel().entries.size()), 3) << "the listing was read again";
}

// The commands run on one open volume with no new log-in between them, so each must leave the
// volume's known state matching the medium for the next one to be let through.
TEST_F(PanelTest, WritingCommandsKeepTheVolumeSound) {
    const std::string path = image("hmkdir Old");
    open(path, false);
    EXPECT_EQ(command("MD Letters"), 1);
    EXPECT_EQ(command("REN Old Archive"), 1);
    EXPECT_EQ(command("LABEL Renamed"), 1);
    EXPECT_NE(row_text(2).find(" Vol: Renamed "), std::string::npos);
    EXPECT_EQ(hls(path), "Archive\nLetters\n");
    // The label is checked twice, on the information row above and here on the image through
    // hmount's output. The humount that follows drops the volume hfsutils would otherwise still
    // hold as current.
    EXPECT_NE(hfs_run("hmount '" + path + "'").out.find("Renamed"), std::string::npos);
    hfs_run("humount");
    EXPECT_EQ(command("CD Letters"), 1);
    EXPECT_NE(row_text(2).find(" Dir: Letters "), std::string::npos);
    EXPECT_EQ(command("MD Inner"), 1);
    EXPECT_EQ(command("CD\\"), 1);
    // hls -R1 lists the root and then each folder under its path. Inner standing under :Letters:
    // shows that MD worked in the directory CD had chosen.
    EXPECT_EQ(hls(path, "-R1"), "Archive\nLetters\n\n:Archive:\n\n:Letters:\nInner\n\n:Letters:Inner:\n");
}

// hcopy -r copies raw bytes into the data fork, so Note starts with 0 bytes of resources and 5 of
// data ("hello" without a newline). After SWAP the two sizes must have changed places.
TEST_F(PanelTest, SwapWritesTheSwappedForksBack) {
    { std::ofstream(dir.file("t.txt")) << "hello"; }
    const std::string path = image("hcopy -r t.txt :Note");
    open(path, false);
    EXPECT_NE(hls(path, "-l").find("         0         5 "), std::string::npos) << "no resources, 5 bytes of data";
    EXPECT_EQ(command("SWAP Note"), 1);
    EXPECT_NE(hls(path, "-l").find("         5         0 "), std::string::npos) << hls(path, "-l");
    // A raw copy to "-" prints the data fork, so no output means that the five bytes have left it.
    EXPECT_EQ(hfs_run("hmount '" + path + "' >/dev/null && hcopy -r :Note - ; humount >/dev/null").out, "")
        << "the data fork is empty now";
    EXPECT_EQ(command("MD After"), 1) << "no changed-disk warning after our own write";
    EXPECT_EQ(hls(path), "After\nNote\n");
}

// The source tree holds two folders and no file, so nothing but the folders themselves can cause
// the volume to be written.
TEST_F(PanelTest, McopyOfDirectoriesWithoutFilesWritesTheirFolders) {
    std::filesystem::create_directories(dir.path() / "pc" / "Empty" / "Inner");
    const std::string path = image();
    open(path, false);
    EXPECT_EQ(command("MCOPY " + (dir.path() / "pc" / "Empty").string()), 1);
    EXPECT_EQ(hls(path, "-R1"), "Empty\n\n:Empty:\nInner\n\n:Empty:Inner:\n") << "on the medium, not only in the working copy";
    ASSERT_EQ(static_cast<int>(panel().entries.size()), 1) << "the listing was read again";
    EXPECT_EQ(panel().entries[0].name(), "Empty");
    EXPECT_EQ(command("MD Next"), 1) << "no changed-disk warning after our own write";
    EXPECT_EQ(hls(path), "Empty\nNext\n");
}

TEST_F(PanelTest, AChangedDiskForcesANewLogIn) {
    const std::string path = image("hmkdir One");
    open(path, false);
    // Another tool writes the volume behind our back.
    ASSERT_EQ(hfs_run("hmount '" + path + "' >/dev/null && hmkdir Two; humount").status, 0);
    // One key for the changed-disk message, which waits to be acknowledged.
    keys({'x'});
    // An answer of 0 asks the caller for a new log-in. 1 means just that the loop may go on, not
    // that the command succeeded: refused and unknown commands answer 1 too.
    EXPECT_EQ(command("MD Three"), 0) << "log in again";
    EXPECT_NE(row_text(23).find("The floppy disk was changed."), std::string::npos);
    EXPECT_EQ(hls(path), "One\nTwo\n") << "nothing written over the other tool's work";

    // After a new log-in the command works.
    log_in();
    EXPECT_EQ(command("MD Three"), 1);
    EXPECT_EQ(hls(path), "One\nThree\nTwo\n");
}

// Same set-up as the MD case above: the volume changes under an open panel, and SWAP has to give
// the same answer, 0.
TEST_F(PanelTest, SwapIsCheckedLikeTheOtherWritingCommands) {
    const std::string path = image("hmkdir One");
    open(path, false);
    ASSERT_EQ(hfs_run("hmount '" + path + "' >/dev/null && hmkdir Two; humount").status, 0);
    keys({'x'});
    EXPECT_EQ(command("SWAP One"), 0);
}

TEST_F(PanelTest, WriteProtectedMediaIsProbedAgain) {
    const std::string path = image("hmkdir One");
    // The third argument makes the medium write-protected.
    open(path, false, true);
    // RETURN tries the medium again, which is still protected, so the message returns and 'x'
    // gives up. If RETURN had ended the command, 'x' would be left in the queue and the size check
    // below would fail.
    keys({screen::KEY_RETURN, 'x'});
    EXPECT_EQ(command("MD Two"), 1);
    EXPECT_NE(row_text(23).find("Write-Protected Media."), std::string::npos);
    EXPECT_EQ(display->input.size(), 0u) << "RET, then the message again";
    EXPECT_EQ(hls(path), "One\n");
    keys({screen::KEY_ESC});
    EXPECT_EQ(command("DEL One"), 1);
    EXPECT_EQ(hls(path), "One\n");
}

// The long listing is compared as a whole, so a change to Note's type, creator, fork sizes or date
// would show. N* does match Note; the command stops for want of a signature, not of a file.
TEST_F(PanelTest, AttribWithAWildcardAndNoSignatureChangesNothing) {
    { std::ofstream(dir.file("t.txt")) << "hello"; }
    const std::string path = image("hcopy -r t.txt :Note");
    open(path, false);
    const std::string before = hls(path, "-l");
    keys({'x'});
    EXPECT_EQ(command("ATTRIB N*"), 1);
    EXPECT_EQ(hls(path, "-l"), before);
}

TEST_F(PanelTest, UnknownWordsAnswerWithTheHelpHint) {
    open(image(), false);
    for (const char* line : {"X", "NEXT", "LOCK", "1"}) {
        // Each hint waits for a key, so one is queued per word.
        keys({'x'});
        EXPECT_EQ(command(line), 1);
        EXPECT_NE(row_text(23).find("H[ELP] or ? to display a HELP page."), std::string::npos) << line;
    }
}

TEST_F(PanelTest, HelpPages) {
    open(image("hmkdir Kept"), false);
    // Called with false, the page is drawn without a key being read; called with true, it waits
    // after each page, and the result tells whether the reader went through both.
    show_help(false);
    EXPECT_EQ(row_text(8).substr(0, 26), "ATTRIB   : Edit attributes");
    EXPECT_EQ(row_text(8).substr(40, 31), "CD       : Change Mac directory");
    EXPECT_EQ(row_text(12).substr(0, 29), "INFO     : Volume information");
    EXPECT_EQ(row_text(17).substr(0, 39), "SWAP     : Swap data and resource forks");
    EXPECT_EQ(row_text(17).substr(40, 36), "T[YPE]   : Display content of a file");
    const std::string more = "More: kstrldos --help for the start-up switches, man kstrldos for the commands.";
    EXPECT_NE(row_text(19).find(more), std::string::npos);
    EXPECT_EQ(screen_text().find("handbook"), std::string::npos);

    // The status row has to be caught while the first page is waiting, since the second page
    // replaces it. The empty() test keeps the first reading and ignores later keys.
    std::string page1_status;
    at_each_key([&] {
        if (page1_status.empty()) page1_status = row_text(23);
    });
    keys({'x', 'x'});
    EXPECT_TRUE(show_help(true));
    EXPECT_NE(page1_status.find("To display the next page..."), std::string::npos);
    // The second page: keys, ESC, the mouse and its menu, marks, and the
    // same last line.
    const std::string page2 = screen_text();
    for (const char* needle : {"RETURN/ENTER    : Mark or unmark", "PgDn - PgUp     : Next or previous page",
                               "ESC             : Leave the program", "Mouse menu      : Top row: Menu... Copy->PC",
                               "Menu... opens Label Display", "Marks           : COPY, DEL, REN and ATTRIB take the marked items of all pages"})
        EXPECT_NE(page2.find(needle), std::string::npos) << needle;
    EXPECT_EQ(row_text(21).substr(0, more.size()), more);
    // The first page's heading must be gone, so the second page was not drawn over its remains.
    EXPECT_EQ(page2.find("List of commands"), std::string::npos);
    EXPECT_NE(row_text(4).find("***  Read, write and format 1.44 MB Mac floppies on a PC ***"), std::string::npos);

    keys({screen::KEY_ESC});
    EXPECT_FALSE(show_help(true)) << "ESC after the first page";

    keys({'x', 'x'});
    EXPECT_EQ(command("HE"), 1);
    EXPECT_EQ(cells(1, 4, 4), "Kept") << "the listing again";
}

TEST_F(PanelTest, OptionsChooseWhereCopiesGo) {
    ports["LPT2"] = dir.file("printer.out");
    open(image(), false);
    naming_mode = NAMING_LONG;
    // Four steps down reach LPT2 here and three reach LPT1 further on, so the bar starts from the
    // same item each time, whatever naming_mode holds.
    keys({screen::KEY_DOWN, screen::KEY_DOWN, screen::KEY_DOWN, screen::KEY_DOWN, screen::KEY_RETURN});
    EXPECT_EQ(command("OPT"), 1);
    EXPECT_EQ(naming_mode, naming_for_port(2)) << "LPT2";
    // Row 12 is kept to compare with the same row once the menu has closed.
    const std::string before = row_text(12);
    keys({screen::KEY_UP, screen::KEY_DOWN, screen::KEY_ESC});
    EXPECT_EQ(command("OPTIONS"), 1);
    EXPECT_EQ(naming_mode, naming_for_port(2)) << "ESC keeps it";
    EXPECT_EQ(row_text(12), before) << "the screen under the menu is back";

    // LPT1 leads nowhere: RETURN there tells so and keeps the menu open.
    std::string told;
    at_each_key([&] {
        if (told.empty() && row_text(23).find("not connected") != std::string::npos) told = row_text(23);
    });
    // Three steps down and RETURN land on LPT1, which is refused. The message takes no key of its
    // own: UP moves the bar to the item above, and the last RETURN chooses it.
    keys({screen::KEY_DOWN, screen::KEY_DOWN, screen::KEY_DOWN, screen::KEY_RETURN, screen::KEY_UP, screen::KEY_RETURN});
    EXPECT_EQ(command("OPTIONS"), 1);
    EXPECT_NE(told.find("LPT1 is not connected: start with --port LPT1=PATH."), std::string::npos) << told;
    EXPECT_EQ(naming_mode, NAMING_ASK) << "the choice above it";
}

TEST_F(PanelTest, RepChangesTheDirectoryAndADriveAlone) {
    const std::string path = image();
    std::filesystem::create_directory(dir.path() / "mapped");
    maps['E'] = (dir.path() / "mapped").string();
    open(path, false);
    std::filesystem::create_directory(dir.path() / "sub");
    std::string host = (dir.path() / "sub").string();
    // The host path becomes a DOS one: /tmp/t/sub turns into C:\tmp\t\sub. get_cwd() gives the
    // directory without drive or leading backslash, so the check below adds the backslash and cuts
    // "C:" off with substr(2).
    std::string dos = "C:" + host;
    for (char& ch : dos)
        if (ch == '/') ch = '\\';
    // The line is emptied first, or the typed path would be joined to any text the prompt offers.
    keys({screen::KEY_CLEAR_LINE});
    type(dos);
    keys({screen::KEY_RETURN});
    EXPECT_EQ(command("REP"), 1);
    std::string cwd;
    pc::dos::get_cwd(0, cwd);
    EXPECT_EQ("\\" + cwd, dos.substr(2));

    std::string status;
    // No empty() test this time: each key overwrites status, so what stays is the row seen at the
    // last key, the 'x' that answers the error.
    at_each_key([&] { status = row_text(23); });
    keys({screen::KEY_CLEAR_LINE});
    type("Q:");
    keys({screen::KEY_RETURN, 'x'});
    EXPECT_EQ(command("REP"), 1);
    // Drives count from 0 for A, so 2 is C and 4, below, is E. The failed change must leave C
    // current.
    EXPECT_EQ(pc::dos::current_drive(), 2) << "no drive Q: here";
    EXPECT_NE(status.find("Error changing drive."), std::string::npos);

    keys({screen::KEY_CLEAR_LINE});
    // Typed in lower case, though the drive is mapped under 'E'.
    type("e:");
    keys({screen::KEY_RETURN});
    EXPECT_EQ(command("REP"), 1);
    EXPECT_EQ(pc::dos::current_drive(), 4) << "a drive letter and colon alone";
}

TEST_F(PanelTest, ADiskThatIsNotMacintoshOffersAFormat) {
    const std::string path = dir.file("blank.img");
    { std::ofstream(path, std::ios::binary) << std::string(2880 * 512, '\0'); }
    // The image is 2880 sectors of 512 zero bytes, so it has the right size but no volume. The
    // log-in is called separately below, after the answers to its questions are queued.
    boot(path, false);
    std::string status;
    at_each_key([&] {
        if (status.empty()) status = row_text(23);
    });
    keys({'x', 'Q', 'y'});   // a key, quick format, "All files on this disk will be lost. Format? [Y/N]"
    log_in();
    EXPECT_NE(status.find("This is not a 1.44 MB Mac HD volume."), std::string::npos);
    // No label was typed, so the new volume carries the default name, both on the screen and on
    // the image.
    EXPECT_NE(row_text(2).find(" Vol: Untitled "), std::string::npos);
    EXPECT_NE(hfs_run("hmount '" + path + "'").out.find("Untitled"), std::string::npos);
    hfs_run("humount");

    keys({'x'});
    EXPECT_EQ(command("LOG"), 0) << "log in again";
}

}  // namespace
}  // namespace panel_test
