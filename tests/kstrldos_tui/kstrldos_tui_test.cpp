// kstrldos full screen, end to end in tmux: what the user sees and what the
// volume holds afterwards (read back with hfsutils).
#include "tui.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tui_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROMPT = "** kstrldos **>";

// REP: the PC directory (relative to the current one) typed over the one offered.
bool change_pc_directory(Tui& t, const std::string& to) {
    // False means that the question never came or that the prompt did not return, so callers wrap
    // it in ASSERT_TRUE. A name such as OUT finds the directory out below the one the program was
    // started in.
    t.line("REP");
    if (!t.wait_for("Current MS-DOS directory:")) return false;
    t.retype(to);
    return t.wait_for(PROMPT);
}

std::string four_files() {
    // Each name is written to a host file, copied to the volume as text without its extension, and
    // the host file is removed. The exit 1 stops the script at the first failed copy, so no test
    // starts on a half-filled volume.
    return "for n in alpha bravo charlie delta; do echo $n > $n.txt && hcopy -t $n.txt :$n || exit 1; rm $n.txt; done";
}

TEST(KstrldosTui, StartScreenListingAndQuit) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir Letters && " + four_files());
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for(PROMPT));
    // Position 0 means that the row begins with this text. The frame characters take several bytes
    // each, so other offsets found in this row would not be screen columns.
    EXPECT_EQ(t.row(0).find("╔[Menu... ]═[Copy->PC]═"), 0u);
    EXPECT_NE(t.row(0).find("[Exit    ]"), std::string::npos);
    EXPECT_NE(t.row(1).find("Kestrel"), std::string::npos);
    EXPECT_NE(t.row(1).find("Free: "), std::string::npos);
    EXPECT_NE(t.row(2).find(" Vol: Sample "), std::string::npos);
    EXPECT_NE(t.row(2).find(" Dir: Root "), std::string::npos);
    // Catalog order (letter case aside): alpha, bravo, charlie, delta, Letters.
    EXPECT_EQ(t.row(4).substr(0, 7), " alpha ");
    // The short list runs across, two entries to a row: alpha and bravo on row 4, charlie and
    // delta on row 5. The fifth entry therefore opens row 6.
    EXPECT_NE(t.row(4).find(" bravo "), std::string::npos);
    EXPECT_EQ(t.row(6).substr(0, 8), " Letters");
    EXPECT_NE(t.row(6).find("<DIR>"), std::string::npos);
    EXPECT_NE(t.row(23).find(PROMPT), std::string::npos);
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(t.pane_flags(), "0 0 0") << "main screen, no mouse reporting";
}

TEST(KstrldosTui, TwoMarkedEntriesAreCopiedAndNothingElse) {
    TempDir dir;
    const std::string img = floppy(dir, four_files());
    fs::create_directory(dir.path() / "out");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("delta"));
    ASSERT_TRUE(change_pc_directory(t, "OUT"));
    // The first move shows the bar; mark alpha and charlie; leave the bar on delta.
    t.keys("Tab Enter Tab Tab Enter Tab");
    // Without an argument COPY takes the marked entries. The bar stands on delta, which must not
    // be copied just for being under it.
    t.line("COPY");
    std::vector<std::string> names;
    // Polls for up to about five seconds. The list is rebuilt each round, so a file seen twice is
    // not counted twice.
    for (int i = 0; i < 100 && names.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names.clear();
        for (const auto& e : fs::directory_iterator(dir.path() / "out")) names.push_back(e.path().filename().string());
    }
    ASSERT_TRUE(t.wait_for(PROMPT));
    // Two files are there by now. The pause gives a wrong third copy the chance to appear before
    // the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
    // Read again after the program has ended, so the checks see the final contents and not a
    // moment in the middle of copying.
    names.clear();
    for (const auto& e : fs::directory_iterator(dir.path() / "out")) names.push_back(e.path().filename().string());
    // A directory iterator returns entries in no fixed order, so they are sorted before being
    // checked by position.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u) << t.screen();
    EXPECT_EQ(names[0].substr(0, 5), "alpha");
    EXPECT_EQ(names[1].substr(0, 7), "charlie");
}

TEST(KstrldosTui, ExtendedListAndPages) {
    TempDir dir;
    // seq -w pads the numbers to equal width (01 to 40), so the catalog order is also the numeric
    // order.
    const std::string img = floppy(dir, "for i in $(seq -w 1 40); do hmkdir F$i || exit 1; done");
    Tui t(dir);
    t.start(quoted(img));
    // F36 is the last name on the first page: 18 rows of two entries.
    ASSERT_TRUE(t.wait_for("F36"));
    EXPECT_NE(t.row(4).find("▼"), std::string::npos) << "a page follows";
    t.line("DIR /E");
    ASSERT_TRUE(t.wait_gone("F36"));
    // With /E each entry has a row of its own. F01 is on row 4 and F02 on row 5, so F36 no longer
    // fits the first page.
    EXPECT_EQ(t.row(5).substr(0, 4), " F02");
    t.keys("PageDown");
    ASSERT_TRUE(t.wait_for(" F19 "));
    EXPECT_EQ(t.row(4).substr(0, 4), " F19");
    // Rows 4 to 21 are 18 entries, F19 to F36, so the page neither repeats F18 nor skips an entry.
    EXPECT_EQ(t.row(21).substr(0, 4), " F36");
    t.keys("PageDown");
    ASSERT_TRUE(t.wait_for(" F40 "));
    // The last page holds F37 to F40 on rows 4 to 7. Row 8 must be blank, with nothing left over
    // from the full page before it.
    EXPECT_EQ(t.row(8).find('F'), std::string::npos) << "F40 was the last";
    t.keys("C-c");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, HelpPagesAndOptions) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir Kept");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Kept"));
    t.line("HELP");
    ASSERT_TRUE(t.wait_for("To display the next page..."));
    EXPECT_EQ(t.row(8).substr(0, 26), "ATTRIB   : Edit attributes");
    // The help has two columns, the second starting at column 40. Byte offsets match screen
    // columns here because the row is plain ASCII.
    EXPECT_EQ(t.row(17).substr(40, 36), "T[YPE]   : Display content of a file");
    t.keys("Space");
    ASSERT_TRUE(t.wait_for("RETURN/ENTER    : Mark or unmark the item under the bar (empty command line)"));
    EXPECT_EQ(t.row(21).substr(0, 31), "More: kstrldos --help for the s");
    t.keys("Space");
    ASSERT_TRUE(t.wait_for("Kept"));

    t.line("OPTIONS");
    ASSERT_TRUE(t.wait_for("On the fly renaming"));
    EXPECT_NE(t.row(23).find("Destination options..."), std::string::npos);
    EXPECT_NE(t.row(13).find("LPT1"), std::string::npos);
    t.keys("Down Down Enter");
    ASSERT_TRUE(t.wait_gone("On the fly renaming"));
    // F1 opens the same help as the HELP command.
    t.keys("F1");
    ASSERT_TRUE(t.wait_for("To display the next page..."));
    // Escape on a help page goes back to the listing. On the command line, as in the next step, it
    // ends the program.
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("Kept"));
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, WritingCommandsWithTheirPrompts) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir Old && hmkdir Gone");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Gone"));

    t.line("MD");
    ASSERT_TRUE(t.wait_for("New name:"));
    t.line("Letters");
    ASSERT_TRUE(t.wait_for("Letters"));
    // hfsutils reads the image while the program is still running, so the new folder has to be in
    // the file by now and not just after QUIT.
    EXPECT_EQ(hls(dir, img), "Gone\nLetters\nOld\n");

    // RENAME of the marked entry (Old, the third) with its name offered.
    t.keys("Tab Tab Tab Enter");
    t.line("REN");
    ASSERT_TRUE(t.wait_for("New name:"));
    EXPECT_NE(t.row(23).find("Old"), std::string::npos);
    // The field already holds "Old", so the text has to be replaced. For MD above the field was
    // empty and plain typing was enough.
    t.retype("Archive");
    ASSERT_TRUE(t.wait_for("Archive"));
    EXPECT_EQ(hls(dir, img), "Archive\nGone\nLetters\n");

    // A single entry named on the command line is deleted without a question, unlike several
    // marked ones.
    t.line("DEL Gone");
    ASSERT_TRUE(t.wait_gone("Gone"));
    EXPECT_EQ(hls(dir, img), "Archive\nLetters\n");

    t.line("LABEL");
    ASSERT_TRUE(t.wait_for("New name:"));
    t.retype("Renamed");
    ASSERT_TRUE(t.wait_for(" Vol: Renamed "));
    // hmount reports the name of the volume it mounts, and humount lets go of it again so that
    // later hfsutils calls start clean.
    EXPECT_NE(run_in(dir, "hmount " + quoted(img) + "; humount").out.find("Renamed"), std::string::npos);

    t.line("FORMAT");
    ASSERT_TRUE(t.wait_for("New name:"));
    t.line("Fresh");
    // The new name is asked for first and the confirmation comes after it. The question quotes the
    // name that LABEL has just set, not the one the disk started with.
    ASSERT_TRUE(t.wait_for("All files on 'Renamed' will be lost. Format? [Y/N]"));
    t.keys("y");
    ASSERT_TRUE(t.wait_for(" Vol: Fresh "));
    EXPECT_EQ(t.row(4).substr(0, 8), " Desktop") << "only the Finder's file";
    EXPECT_EQ(hls(dir, img), "Desktop\n");
    t.line("Q");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, McopyTakesAHostPathAsItsArgument) {
    TempDir dir;
    const std::string img = floppy(dir);
    fs::create_directory(dir.path() / "pc");
    for (const char* n : {"one.txt", "two.txt", "skip.dat"}) std::ofstream(dir.path() / "pc" / n) << n;
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for(PROMPT));
    // The path is typed into the program's own command line, so no shell expands the star. The
    // program itself has to match it against the host directory and pass over skip.dat.
    t.line("MCOPY " + (dir.path() / "pc" / "*.txt").string());
    ASSERT_TRUE(t.wait_for("two.txt"));
    EXPECT_EQ(hls(dir, img), "one.txt\ntwo.txt\n");
    const std::string sizes = hls(dir, img, "-l");
    // The long listing shows the file type: files with the extension .txt arrive on the volume as
    // TEXT.
    EXPECT_NE(sizes.find("TEXT"), std::string::npos) << sizes;
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, AttribOnTheMarkedFileWritesTypeAndCreatorBack) {
    TempDir dir;
    const std::string img = floppy(dir, "echo hi > n.txt && hcopy -r n.txt :Note && rm n.txt");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Note"));
    t.keys("Tab Enter");
    t.line("ATTRIB");
    ASSERT_TRUE(t.wait_for("Type and Creator:"));
    t.keys("Down Enter End");
    // Type and creator are four characters each, so 12 backspaces from the end are more than
    // enough to empty the field.
    t.keys("-N 12 BSpace");
    t.line("TEXTttxt");
    t.keys("F2");
    ASSERT_TRUE(t.wait_for(PROMPT));
    const std::string listing = hls(dir, img, "-l");
    // The eight characters typed are split in the middle: TEXT is the type and ttxt the creator,
    // which hls prints with a slash between them.
    EXPECT_NE(listing.find("TEXT/ttxt"), std::string::npos) << listing;
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, McopyThroughTheFileSelector) {
    TempDir dir;
    const std::string img = floppy(dir);
    fs::create_directory(dir.path() / "pc");
    for (const char* n : {"one.txt", "two.txt"}) std::ofstream(dir.path() / "pc" / n) << n;
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for(PROMPT));
    // MCOPY without an argument opens the file selector on the current PC directory, so the
    // program has to be in pc first.
    ASSERT_TRUE(change_pc_directory(t, "PC"));
    t.line("MCOPY");
    ASSERT_TRUE(t.wait_for("Start Copy"));
    // Mark the first file, then Start Copy (three fields on).
    t.keys("Enter Tab Tab Tab Enter");
    ASSERT_TRUE(t.wait_for(" one.txt "));
    EXPECT_EQ(hls(dir, img), "one.txt\n");
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, ChangingToADriveWithoutMediumAsksAndKeepsTheDrive) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir One");
    Tui t(dir);
    // Drive B: points to an image that does not exist, which to the program is a drive without a
    // disk.
    t.start("--drive B=" + quoted(dir.path().string() + "/absent.img") + " " + quoted(img));
    ASSERT_TRUE(t.wait_for("One"));
    t.line("REP");
    ASSERT_TRUE(t.wait_for("Current MS-DOS directory: C:"));
    t.retype("B:\\");
    ASSERT_TRUE(t.wait_for("Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?"));
    t.keys("2");
    ASSERT_TRUE(t.wait_for("Error changing directory."));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(PROMPT));
    // REP is asked again because its question names the current directory, which shows that the
    // failed change left the drive alone.
    t.line("REP");
    ASSERT_TRUE(t.wait_for("Current MS-DOS directory: C:")) << "still on C:";
    // This Escape leaves the question, and the one after it ends the program. The wait between
    // them keeps the second from arriving too early.
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for(PROMPT));
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, TypeShowsAFileAPageAtATime) {
    TempDir dir;
    // 2000 bytes: a full page of 1536 and a second one.
    const std::string img = floppy(dir, "(printf 'FIRST'; head -c 1995 /dev/zero | tr '\\0' x) > b.txt && hcopy -r b.txt :Big && rm b.txt");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Big"));
    t.line("TYPE Big");
    ASSERT_TRUE(t.wait_for("To display the next page..."));
    EXPECT_EQ(t.row(3).substr(0, 5), "FIRST");
    t.keys("Space");
    // The second page has the remaining 464 bytes (2000 - 1536), all x, so FIRST must disappear.
    ASSERT_TRUE(t.wait_gone("FIRST"));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(" Vol: Sample "));
    ASSERT_TRUE(t.wait_for("Big"));
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, WriteProtectedMediumAsksAndWritesNothing) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir One");
    Tui t(dir);
    // The suffix ,ro makes the drive write-protected. The final A names the drive to open in place
    // of an image path.
    t.start("--drive A=" + quoted(img) + ",ro A");
    ASSERT_TRUE(t.wait_for("One"));
    t.line("MD Two");
    ASSERT_TRUE(t.wait_for("RET after correcting, ESC to abort"));
    EXPECT_NE(t.row(23).find("Write-Protected Media."), std::string::npos);
    // Enter means try again. The disk is still protected, so the message returns, now waiting for
    // a key, and the command is given up.
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Hit a key..."));
    EXPECT_NE(t.row(23).find("Write-Protected Media."), std::string::npos) << "still protected";
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(PROMPT));
    EXPECT_EQ(hls(dir, img), "One\n");
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, ChangedDiskIsCaughtBeforeWriting) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir One");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("One"));
    // The image is replaced by another volume.
    const std::string other = floppy(dir, "hmkdir Other", "other.img", "Another");
    // The rename puts the new image at the old path in one step, as if the user had swapped disks
    // between two commands.
    fs::rename(other, img);
    t.line("MD Two");
    ASSERT_TRUE(t.wait_for("The floppy disk was changed."));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(" Vol: Another "));
    ASSERT_TRUE(t.wait_for("Other"));
    // The refused MD must not have touched the new disk, although the program has already read it
    // and shows its listing.
    EXPECT_EQ(hls(dir, img), "Other\n");
    // The same command now succeeds, since the program has taken over the new volume.
    t.line("MD Two");
    ASSERT_TRUE(t.wait_for("Two"));
    EXPECT_EQ(hls(dir, img), "Other\nTwo\n");
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, MouseClickAndDoubleClick) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir First && hmkdir Second && hcd Second && hmkdir Inside");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Second"));
    const std::string before = t.screen(true);
    // Column and row, counted from 0. Row 4 is the first row of the list. Column 5 lies in its
    // left half, and column 45 in its right half.
    t.click(5, 4);   // First: marked
    // The mark changes nothing but colours, so there is no text to wait for. The loop compares
    // whole captures for up to about two seconds.
    for (int i = 0; i < 40 && t.screen(true) == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(t.screen(true), before) << "the mark shows in the colours";
    // Two clicks on the same cell in quick succession count as a double click, which opens the
    // folder instead of marking it.
    t.click(45, 4);  // Second, twice
    t.click(45, 4);
    ASSERT_TRUE(t.wait_for(" Dir: Second "));
    ASSERT_TRUE(t.wait_for("Inside"));
    t.click(70, 0);  // [Exit    ]
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, CtrlBreakAsksBeforeQuitting) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir One");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("One"));
    const std::string pid = t.pid();
    // Without a process number the kill commands below would have no target, so the test stops
    // here.
    ASSERT_FALSE(pid.empty());
    // SIGINT stands for Ctrl+Break and brings up the question. The Ctrl+C key is another matter:
    // it ends the program at once with code 0.
    run_in(dir, "kill -INT " + pid);
    ASSERT_TRUE(t.wait_for("Do you really want to quit (Y/N) ?"));
    t.keys("n");
    ASSERT_TRUE(t.wait_gone("Do you really want to quit"));
    // Sent a second time to show that answering N leaves the program able to catch the signal
    // again.
    run_in(dir, "kill -INT " + pid);
    ASSERT_TRUE(t.wait_for("Do you really want to quit (Y/N) ?"));
    t.keys("y");
    EXPECT_EQ(t.exit_code(), 1);
}

// In the setup below printf reads \216 as octal: 2*64 + 1*8 + 6 = 142, which is 8Eh. The listing
// and the rename field must both show that byte as é.
TEST(KstrldosTui, OnTheFlyRenamingOffersTheNameAsTheListingShowsIt) {
    TempDir dir;
    // "Résumé" in the Macintosh character set (é is 8Eh there).
    const std::string img = floppy(dir, "echo cv > r.txt && hcopy -r r.txt \":$(printf 'R\\216sum\\216')\" && rm r.txt");
    fs::create_directory(dir.path() / "out");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Résumé"));
    ASSERT_TRUE(change_pc_directory(t, "OUT"));
    t.line("OPTIONS");
    ASSERT_TRUE(t.wait_for("On the fly renaming"));
    // The third choice in the menu switches renaming on. From then on COPY asks for a name for the
    // file it copies.
    t.keys("Down Down Enter");
    ASSERT_TRUE(t.wait_gone("On the fly renaming"));
    t.line("COPY R*");
    ASSERT_TRUE(t.wait_for("New string :"));
    // The space after the name shows that nothing follows it in the field, such as an extension or
    // a leftover byte.
    EXPECT_NE(t.row(23).find("New string :Résumé "), std::string::npos) << t.row(23);
    t.retype("resume.txt");
    ASSERT_TRUE(t.wait_for(PROMPT));
    for (int i = 0; i < 100 && !fs::exists(dir.path() / "out" / "resume.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "resume.txt"));
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTui, InfoShowsTheVolumeFiguresAndGivesTheListingBack) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir Letters && " + four_files());
    // What hfsutils says is free on the same volume.
    const std::string mounted = run_in(dir, "hmount " + quoted(img) + "; humount").out;
    const std::size_t has = mounted.find("Volume has ");
    ASSERT_NE(has, std::string::npos) << mounted;
    // "Volume has " is 11 characters long, so the number starts at has + 11 and ends before the
    // next space. It stays text, as it is compared with text on the screen.
    const std::string free_bytes = mounted.substr(has + 11, mounted.find(' ', has + 11) - has - 11);
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Letters"));
    // The box will cover this row with the number of files, so it can show later whether the
    // listing was restored.
    const std::string listing_row = t.row(8);
    t.line("INFO");
    ASSERT_TRUE(t.wait_for("Informations about the Macintosh volume"));
    // On the box's top edge, two cells in.
    EXPECT_NE(t.row(5).find("╔═Informations about the Macintosh volume═"), std::string::npos) << t.row(5);
    struct Figure {
        int row;
        std::string text;
    };
    // The space after the counts makes them exact: "files: 4 " would not match 40.
    const Figure figures[] = {
        {7, "Free space: " + free_bytes},
        {8, "Number of files: 4 "},
        {9, "Number of folders: 1 "},
        {11, "MDB Offset: 2 "},
        {12, "Partitions: 1 "},
        {13, "Cluster Size: 512 "},
    };
    for (const Figure& f : figures) EXPECT_NE(t.row(f.row).find(f.text), std::string::npos) << t.row(f.row);
    EXPECT_NE(t.row(23).find("Hit a key..."), std::string::npos);
    t.keys("Space");
    ASSERT_TRUE(t.wait_gone("Informations about"));
    EXPECT_EQ(t.row(8), listing_row) << "the screen under the box is back";
    t.keys("Escape");
    EXPECT_EQ(t.exit_code(), 0);
}

// hformat's floppy with its catalog's header node damaged (a node size of
// 7): the log-in ends on the fatal path.
std::string damaged_floppy(const TempDir& dir) {
    const std::string img = floppy(dir, "hmkdir X", "damaged.img");
    // The whole image is loaded, two bytes are changed and everything is written back, so the rest
    // of the volume stays valid.
    engine_test::Bytes b = engine_test::read_file(img);
    // The catalog starts at allocation block 22, sector 26; the node size
    // follows the node descriptor (14) at offset 18 of the header record.
    const std::size_t node_size = 26 * 512 + 14 + 18;
    // HFS stores 16-bit numbers with the high byte first, so 0 and 7 make a node size of 7. The
    // offset is 26 * 512 + 14 + 18 = 13344.
    b[node_size] = 0;
    b[node_size + 1] = 7;
    engine_test::write_file(img, b);
    return img;
}

TEST(KstrldosTui, TheTerminalIsLeftUsableHoweverTheProgramEnds) {
    struct Ending {
        const char* how;
        int code;
        bool damaged;
        // A plain function pointer is enough, as none of the lambdas captures anything. They
        // return nothing, which ASSERT_TRUE requires. A failed assertion leaves just the lambda,
        // and the checks after the call still run.
        void (*end)(Tui&);
    };
    // The exit codes fall into three groups: 0 for an ordinary end or a request to terminate, 1
    // for a confirmed Ctrl+Break and for the fatal error, and 2 for going back to DOS from a disk
    // error.
    const Ending endings[] = {
        {"QUIT", 0, false, [](Tui& t) { t.line("QUIT"); }},
        {"ESC", 0, false, [](Tui& t) { t.keys("Escape"); }},
        {"Ctrl+C", 0, false, [](Tui& t) { t.keys("C-c"); }},
        {"SIGTERM", 0, false, [](Tui& t) { t.signal("TERM"); }},
        {"SIGHUP", 0, false, [](Tui& t) { t.signal("HUP"); }},
        {"Ctrl+Break, Y", 1, false,
         [](Tui& t) {
             t.signal("INT");
             ASSERT_TRUE(t.wait_for("Do you really want to quit (Y/N) ?"));
             t.keys("y");
         }},
        {"critical error, 0", 2, false,
         [](Tui& t) {
             t.line("REP");
             ASSERT_TRUE(t.wait_for("Current MS-DOS directory:"));
             t.retype("B:\\");
             ASSERT_TRUE(t.wait_for("Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?"));
             t.keys("0");
         }},
        {"fatal error", 1, true,
         [](Tui& t) {
             ASSERT_TRUE(t.wait_for("The volume is damaged"));
             t.keys("Space");
         }},
    };
    for (const Ending& e : endings) {
        // Adds the name of the ending to each failure message, as all the cases share the same
        // checks.
        SCOPED_TRACE(e.how);
        TempDir dir;
        const std::string img = e.damaged ? damaged_floppy(dir) : floppy(dir, "hmkdir One");
        Tui t(dir);
        // Every run gets the empty drive B:, though just the disk error case uses it, so that all
        // start with the same command line.
        t.start("--drive B=" + quoted(dir.path().string() + "/absent.img") + " " + quoted(img));
        ASSERT_TRUE(t.wait_for(e.damaged ? "Hit a key..." : "One"));
        // Checked first so that the zeros expected afterwards mean something: the program did
        // switch these modes on, even on the damaged volume.
        EXPECT_EQ(t.pane_flags(), "1 1 1") << "full screen, mouse reported";
        e.end(t);
        EXPECT_EQ(t.exit_code(), e.code);
        EXPECT_EQ(t.pane_flags(), "0 0 0") << "main screen, no mouse reporting";
        EXPECT_TRUE(t.modes_cooked()) << "line editing and echo are back";
    }
}

TEST(KstrldosTui, AKilledRunsNextStartLeavesTheTerminalUsable) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir One");
    Tui t(dir);
    // The program runs under a shell here, so the terminal outlives the killed run and the next
    // start meets it as it was left.
    t.start_shell();
    ASSERT_TRUE(t.wait_for("$"));
    const std::string run = quoted(bin_dir() + "/kstrldos") + " " + quoted(img);
    t.line(run);
    ASSERT_TRUE(t.wait_for(PROMPT));
    // SIGKILL cannot be caught, so the program has no chance to restore anything itself.
    t.signal("KILL");
    ASSERT_TRUE(t.wait_for("Killed"));
    EXPECT_EQ(t.pane_flags(), "1 1 1") << "the killed run left the full screen and the mouse on";
    t.line(run);
    // The shell's message disappears when the second run draws its screen, so the "One" found next
    // belongs to that run and not to the first.
    ASSERT_TRUE(t.wait_gone("Killed"));
    ASSERT_TRUE(t.wait_for("One"));
    t.line("QUIT");
    // The shell stays alive after QUIT, so there is no exit code to wait for. The flags are polled
    // for up to about five seconds instead.
    for (int i = 0; i < 100 && t.pane_flags() != "0 0 0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.pane_flags(), "0 0 0") << "main screen, no mouse reporting";
    // With the shell still running, the test has to record the terminal modes itself. The loop
    // below then waits until the result can be read.
    t.line("stty -a > modes-after");
    for (int i = 0; i < 100 && !t.modes_cooked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(t.modes_cooked());
}

}  // namespace
}  // namespace tui_test
