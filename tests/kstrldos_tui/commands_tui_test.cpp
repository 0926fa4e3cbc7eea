// Typed commands of the full screen end to end in tmux: Mac paths with
// colons, the questions before what cannot be undone, ports, names that keep
// their case, Linux paths for REP, DOS wildcard renames, and what the screen
// says afterwards. Every volume is read back with hfsutils.
#include "tui.h"

#include <filesystem>
#include <fstream>

namespace tui_test {
namespace {

namespace fs = std::filesystem;

// Its 15 characters also give the cursor column expected at the end of a copy. The text coming
// back shows that the command line is ready. It does not show that a copy or delete has finished,
// so some tests also pause or poll for the file.
constexpr const char* PROMPT = "** kstrldos **>";

// The cut drops the file name that sha256sum prints after the digest. Results are compared with
// each other, so a trailing newline does no harm.
std::string sha256(const TempDir& dir, const std::string& path) {
    return run_in(dir, "sha256sum " + quoted(path) + " | cut -d' ' -f1").out;
}

// Waits until the file exists (copies finish behind the screen).
bool appears(const fs::path& p) {
    // 100 tries 50 ms apart give up after about five seconds. The check is for the name alone, so
    // a true result does not mean the contents are complete.
    for (int i = 0; i < 100; ++i) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(KstrldosCommands, AColonPathIsWalkedAndNeverCut) {
    TempDir dir;
    // Three nested folders hold a file at the bottom, and other files lie at the root and in
    // Outer, so a path cut at any colon would hit something the listings show. The 26-character
    // folder name is there for the title box.
    const std::string img = floppy(dir,
                                   "hmkdir Outer && hmkdir :Outer:Middle && hmkdir :Outer:Middle:Inner && "
                                   "echo deep > d.txt && hcopy -t d.txt :Outer:Middle:Inner:deep.txt && "
                                   "echo keep > h.txt && hcopy -t h.txt :hello.txt && hcopy -t h.txt :Outer:keep.txt && "
                                   "hmkdir ':Outer:Middle:A folder name that is long'; rm -f d.txt h.txt");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("hello.txt"));

    // Once the name before the colon was deleted at once.
    t.line("DEL hello.txt:zzz");
    // hello.txt is a file, so nothing can lie beneath it. The message repeats the whole argument
    // and not just the part before the colon.
    ASSERT_TRUE(t.wait_for("File or folder not found: hello.txt:zzz"));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(PROMPT));
    EXPECT_EQ(hls(dir, img), "hello.txt\nOuter\n");

    // The file at the end of the path goes, and nothing else.
    t.line("DEL Outer:Middle:Inner:deep.txt");
    ASSERT_TRUE(t.wait_for(PROMPT));
    // The prompt alone does not prove that the delete has reached the image, so the test pauses
    // before hfsutils reads it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(hls(dir, img, "-a1 :Outer:Middle:Inner"), "");
    EXPECT_EQ(hls(dir, img, "-a1 :Outer"), "keep.txt\nMiddle\n");
    // Inner is still listed here, so the empty listing above means an emptied folder and not a
    // deleted one.
    EXPECT_EQ(hls(dir, img, "-a1 :Outer:Middle"), "A folder name that is long\nInner\n");
    EXPECT_EQ(hls(dir, img), "hello.txt\nOuter\n");
    EXPECT_NE(t.row(2).find(" Dir: Root "), std::string::npos) << "the command left the user where they were";

    // Outer exists and Nope does not. A CD that moved one step at a time would end up in Outer,
    // which the title row would show.
    t.line("CD Outer:Nope");
    ASSERT_TRUE(t.wait_for("File or folder not found: Outer:Nope"));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(PROMPT));
    EXPECT_NE(t.row(2).find(" Dir: Root "), std::string::npos) << "no half-way CD";

    t.line("CD Outer:Middle");
    ASSERT_TRUE(t.wait_for(" Dir: Outer:Middle "));
    ASSERT_TRUE(t.wait_for(" Inner "));
    // A path too long for the title box loses its left end.
    t.line("CD \"A folder name that is long\"");
    // The name is relative to Outer:Middle, and the quotes keep its spaces in one argument. The
    // full path has 39 characters: 5 for Outer, 6 for Middle, 26 for the last name and two colons.
    // The box shows "..." and the last 29, 32 in all.
    ASSERT_TRUE(t.wait_for(" Dir: ...le:A folder name that is long "));
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosCommands, FormatAndSeveralDeletesAskFirst) {
    TempDir dir;
    const std::string img = floppy(dir, "for n in 1 2 3 4 5 6; do hmkdir F$n || exit 1; done", "disk.img", "Gone");
    // Hashed before the program starts, so the comparisons below also fail if merely opening the
    // volume writes to it.
    const std::string before = sha256(dir, img);
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("F6"));

    t.line("FORMAT Fresh");
    ASSERT_TRUE(t.wait_for("All files on 'Gone' will be lost. Format? [Y/N]"));
    t.keys("n");
    ASSERT_TRUE(t.wait_for(PROMPT));
    EXPECT_EQ(sha256(dir, img), before) << "N leaves every byte";

    // Five marked (F1..F5), DEL on the empty line: the question, then N.
    t.keys("Tab");
    // The Tab before the loop puts the bar on F1. Each round marks the entry under the bar and
    // moves on, so five rounds mark F1 to F5 and leave the bar on the unmarked F6.
    for (int i = 0; i < 5; ++i) t.keys("Enter Tab");
    // DC is tmux's name for the Delete key. With nothing typed it acts on the marked entries.
    t.keys("DC");
    ASSERT_TRUE(t.wait_for("Delete 5 entries? [Y/N]"));
    t.keys("n");
    ASSERT_TRUE(t.wait_for(PROMPT));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sha256(dir, img), before);
    EXPECT_EQ(hls(dir, img), "F1\nF2\nF3\nF4\nF5\nF6\n");

    // The count of 2 in the next question shows that N dropped the five earlier marks. F1 and F2
    // being the ones to go shows that the bar started again at the first entry.
    t.keys("Tab Enter Tab Enter");
    t.keys("DC");
    ASSERT_TRUE(t.wait_for("Delete 2 entries? [Y/N]"));
    t.keys("y");
    ASSERT_TRUE(t.wait_gone("F2 "));
    EXPECT_EQ(hls(dir, img), "F3\nF4\nF5\nF6\n");

    t.line("FORMAT Fresh");
    ASSERT_TRUE(t.wait_for("Format? [Y/N]"));
    t.keys("y");
    ASSERT_TRUE(t.wait_for(" Vol: Fresh "));
    // A freshly formatted volume is not empty: it holds the Desktop file.
    EXPECT_EQ(hls(dir, img), "Desktop\n");
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosCommands, QuickFormatOfAnMsDosDiskAsksFirst) {
    TempDir dir;
    const std::string img = (dir.path() / "dos.img").string();
    // With -C mkfs.fat creates the image itself. The size is in blocks of 1024 bytes, so 1440
    // makes a 1.44 MB floppy. The label given with -n is what the format question must quote.
    ASSERT_EQ(run_in(dir, "mkfs.fat -C -n LETTERS " + quoted(img) + " 1440 >/dev/null").status, 0);
    const std::string before = sha256(dir, img);
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("This is a MS-DOS floppy disk"));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for("Quick Form. = Q"));
    t.keys("q");
    ASSERT_TRUE(t.wait_for("All files on 'LETTERS' will be lost. Format? [Y/N]"));
    t.keys("n");
    // N goes back to the message about the foreign disk, not to the command line, because there is
    // still no Macintosh volume to show. The same steps can therefore be taken again, this time
    // with Y.
    ASSERT_TRUE(t.wait_for("This is a MS-DOS floppy disk"));
    EXPECT_EQ(sha256(dir, img), before);
    t.keys("Space");
    ASSERT_TRUE(t.wait_for("Quick Form. = Q"));
    t.keys("q");
    ASSERT_TRUE(t.wait_for("Format? [Y/N]"));
    t.keys("y");
    ASSERT_TRUE(t.wait_for(PROMPT));
    // hfsutils can list the image now, so the FAT file system has really been replaced by HFS.
    EXPECT_EQ(hls(dir, img), "Desktop\n");
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosCommands, ReturnWithoutABarMarksNothing) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir One && hmkdir Two");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Two"));
    // The capture includes colours, since a mark changes the colours of an entry and not its text.
    const std::string before = t.screen(true);
    t.keys("Enter");
    // The test expects nothing to happen, so there is no text to wait for. A fixed pause gives a
    // wrong mark time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.screen(true), before) << "no mark appeared";
    t.line("DEL");
    ASSERT_TRUE(t.wait_for("Nothing is marked."));
    EXPECT_EQ(hls(dir, img), "One\nTwo\n");
    t.line("COPY");
    ASSERT_TRUE(t.wait_for(PROMPT));
    // Row 24 is the line below the command line on row 23, so the message and the prompt are on
    // the screen together and no key is needed to go on.
    EXPECT_NE(t.row(24).find("Nothing is marked."), std::string::npos) << t.row(24);
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

// The row of the menu's LPT1 line with its colours.
std::string lpt1_row(Tui& t) {
    // Each captured line carries its colour codes along with its text, so two rows with the same
    // words still differ when their colours do. Without an LPT1 line on the screen the result is
    // empty.
    std::istringstream in(t.screen(true));
    std::string r;
    for (int i = 0; std::getline(in, r); ++i)
        if (r.find("LPT1") != std::string::npos) return r;
    return {};
}

TEST(KstrldosCommands, OptionsOffersOnlyConnectedPorts) {
    TempDir dir;
    // hcopy -t turns the line feed into the Macintosh carriage return, so the volume holds
    // "one\r". The last check of this test relies on that.
    const std::string img = floppy(dir, "echo one > a.txt && hcopy -t a.txt :Note && rm a.txt");
    {
        Tui t(dir);
        t.start(quoted(img));
        ASSERT_TRUE(t.wait_for("Note"));
        t.line("OPTIONS");
        ASSERT_TRUE(t.wait_for("COM4"));
        // Kept from the run without --port, as the colours to compare with those of the second
        // run.
        const std::string greyed = lpt1_row(t);
        t.keys("Down Down Down Enter");
        ASSERT_TRUE(t.wait_for("LPT1 is not connected: start with --port LPT1=PATH."));
        EXPECT_NE(t.row(13).find("LPT1"), std::string::npos) << "the menu stays";
        t.keys("Escape");
        ASSERT_TRUE(t.wait_gone("COM4"));
        // The refused choice must not have changed the destination: the copy still goes to a file
        // in the current PC directory, where Note gets the extension .txt.
        t.line("COPY Note");
        ASSERT_TRUE(t.wait_for(PROMPT));
        t.line("QUIT");
        EXPECT_EQ(t.exit_code(), 0) << "the program did not end on the port";
        EXPECT_TRUE(appears(dir.path() / "Note.txt")) << "copied to a file as before";

        // With a host path LPT1 has the colours of the other choices.
        Tui u(dir);
        const fs::path printer = dir.path() / "printer.out";
        u.start("--port LPT1=" + quoted(printer.string()) + " " + quoted(img));
        ASSERT_TRUE(u.wait_for("Note"));
        u.line("OPTIONS");
        ASSERT_TRUE(u.wait_for("COM4"));
        EXPECT_NE(lpt1_row(u), greyed) << "LPT1 is not greyed";
        u.keys("Down Down Down Enter");
        ASSERT_TRUE(u.wait_gone("COM4"));
        u.line("COPY Note");
        // The message and the program's end both come before the file is read, so the output has
        // been written by then.
        ASSERT_TRUE(u.wait_for("1 file copied."));
        u.line("QUIT");
        EXPECT_EQ(u.exit_code(), 0);
        std::ifstream in(printer);
        std::string got;
        // The file has no line feed, so getline reads to its end and the carriage return stays in
        // the string. Had the copy translated line ends, "\r" would be missing here.
        std::getline(in, got);
        EXPECT_EQ(got, "one\r") << "the data fork, byte for byte";
    }
}

TEST(KstrldosCommands, NamesKeepTheirCase) {
    TempDir dir;
    const std::string img = floppy(dir, "echo old > r.txt && hcopy -t r.txt ':Read Me.txt' && rm r.txt");
    fs::create_directory(dir.path() / "pc");
    // These streams are temporaries, closed at the end of each statement, so the contents are on
    // disk before the program starts.
    std::ofstream(dir.path() / "pc" / "Kestrel Note.txt") << "note";
    std::ofstream(dir.path() / "pc" / "JOHN1.DOC 2.doc") << "john";
    // The same name as the file on the volume but with other contents ("there" against "old"), so
    // an overwrite would be noticed at the end.
    std::ofstream(dir.path() / "pc" / "Read Me.txt") << "there";
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Read Me.txt"));
    t.line("MCOPY \"" + (dir.path() / "pc" / "Kestrel Note.txt").string() + "\"");
    ASSERT_TRUE(t.wait_for("Kestrel Note.txt"));
    t.line("MCOPY \"" + (dir.path() / "pc" / "JOHN1.DOC 2.doc").string() + "\"");
    ASSERT_TRUE(t.wait_for("JOHN1.DOC 2.doc"));
    t.line("MD Letters To Bob");   // a typed name without quotes is its first word
    ASSERT_TRUE(t.wait_for("Letters "));
    t.line("MD \"Letters To Bob\"");
    ASSERT_TRUE(t.wait_for("Letters To Bob"));
    EXPECT_EQ(hls(dir, img), "JOHN1.DOC 2.doc\nKestrel Note.txt\nLetters\nLetters To Bob\nRead Me.txt\n");

    // A second copy onto an existing PC file keeps the extension.
    t.line("REP");
    ASSERT_TRUE(t.wait_for("Current MS-DOS directory:"));
    // The directory is called pc. Typed in capitals it is still found, as on DOS.
    t.retype("PC");
    ASSERT_TRUE(t.wait_for(PROMPT));
    t.line("COPY \"Read Me.txt\"");
    ASSERT_TRUE(t.wait_for("1 file copied."));
    // The number goes before the extension: "Read Me (2).txt", not "Read Me.txt (2)".
    EXPECT_TRUE(appears(dir.path() / "pc" / "Read Me (2).txt"));
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
    std::ifstream kept(dir.path() / "pc" / "Read Me.txt");
    std::string there;
    kept >> there;
    EXPECT_EQ(there, "there") << "the PC file was not replaced";
}

TEST(KstrldosCommands, RepTakesALinuxPathAndSaysWhereItIs) {
    TempDir dir;
    const std::string img = floppy(dir, "echo v > v.txt && hcopy -t v.txt :Version && rm v.txt");
    // Deep enough that the path is longer than the editor's field.
    fs::path target = dir.path() / "a rather long directory name for the field" / "my dir" / "v1.2.3";
    fs::create_directories(target);
    // Guards the premise of the test. The three names with their slashes make 57 characters, so
    // the temporary directory's path must add at least four. A short path would fit the field and
    // prove nothing.
    ASSERT_GT(target.string().size(), 60u);
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Version"));
    t.line("REP");
    ASSERT_TRUE(t.wait_for("Current MS-DOS directory:"));
    t.retype(target.string());
    ASSERT_TRUE(t.wait_for("Now in "));
    // The end of the path is the part that must be visible, since it tells where the user is now.
    EXPECT_NE(t.row(24).find("v1.2.3"), std::string::npos) << t.row(24);
    t.line("COPY Version");
    ASSERT_TRUE(t.wait_for("1 file copied."));
    EXPECT_TRUE(appears(target / "Version.txt"));

    // "~" is the home directory (the test's own).
    fs::create_directory(dir.path() / "pc2");
    t.line("REP");
    ASSERT_TRUE(t.wait_for("Current MS-DOS directory:"));
    // BSpace deletes to the left of the cursor, so the cursor has to be at the end before the
    // offered path is cleared. -N is the repeat count of tmux's send-keys.
    t.keys("End");
    t.keys("-N 300 BSpace");   // the path offered is longer than the row
    t.line("~/pc2");
    ASSERT_TRUE(t.wait_for("pc2"));
    t.line("COPY Version");
    ASSERT_TRUE(t.wait_for("1 file copied."));
    EXPECT_TRUE(appears(dir.path() / "pc2" / "Version.txt"));
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosCommands, WildcardRenameAsOnDos) {
    TempDir dir;
    const std::string img = floppy(dir,
                                   "echo x > x && for n in g01.txt g02.txt h03.txt; do hcopy -t x :$n || exit 1; done; rm x");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("h03.txt"));
    t.line("REN g0*.txt *.doc");
    ASSERT_TRUE(t.wait_for("g01.doc"));
    // The star in the new name stands for the old name without its extension: g01.txt becomes g01
    // and .doc. h03.txt does not match g0* and keeps its name.
    EXPECT_EQ(hls(dir, img), "g01.doc\ng02.doc\nh03.txt\n");
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosCommands, TheScreenTellsWhatChanged) {
    TempDir dir;
    // Big takes 60000 bytes, enough for its deletion to change the Free figure. The three small
    // files lie in Outer, so COPY * there has exactly three to count.
    const std::string img = floppy(dir,
                                   "hmkdir Outer && head -c 60000 /dev/zero > big && hcopy -r big :Big && "
                                   "for n in a b c; do echo $n > $n && hcopy -t $n :Outer:$n.txt || exit 1; rm $n; done; rm big");
    fs::create_directory(dir.path() / "out");
    Tui t(dir);
    t.start(quoted(img));
    ASSERT_TRUE(t.wait_for("Big"));
    EXPECT_NE(t.row(1).find("Copy: Data"), std::string::npos) << t.row(1);
    // The slice runs from "Free:" to the end of the row, so it covers the figures after it too. If
    // "Free:" were missing, substr would throw and the test would fail.
    const std::string free_before = t.row(1).substr(t.row(1).find("Free:"));
    t.line("DEL Big");
    ASSERT_TRUE(t.wait_gone("Big"));
    EXPECT_NE(t.row(1).substr(t.row(1).find("Free:")), free_before) << "Free and Used drawn again";

    t.line("MODE /B");
    ASSERT_TRUE(t.wait_for("Copy: MacBinary"));
    t.line("MODE /H");
    ASSERT_TRUE(t.wait_for("Copy: BinHex"));
    // Data is chosen last, so the copies further down are made in the mode the program started
    // with.
    t.line("MODE /D");
    ASSERT_TRUE(t.wait_for("Copy: Data"));

    t.line("REP");
    ASSERT_TRUE(t.wait_for("Current MS-DOS directory:"));
    t.retype("OUT");
    ASSERT_TRUE(t.wait_for(PROMPT));
    t.line("CD Outer");
    ASSERT_TRUE(t.wait_for("c.txt"));
    t.line("COPY *");
    ASSERT_TRUE(t.wait_for("3 files copied."));
    // The cursor stands on the command line after the prompt, never on a frame.
    EXPECT_EQ(t.cursor(), std::to_string(2 + std::string(PROMPT).size()) + " 23 1");
    t.line("CD Nope");
    ASSERT_TRUE(t.wait_for("File or folder not found: Nope"));
    EXPECT_EQ(t.cursor().substr(t.cursor().size() - 1), "0") << "hidden while a key is awaited";
    t.keys("Space");
    ASSERT_TRUE(t.wait_for(PROMPT));
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
    // Read after the program has ended: Big is gone from the image and not just from the screen,
    // and the copies left Outer in place.
    EXPECT_EQ(hls(dir, img), "Outer\n");
}

}  // namespace
}  // namespace tui_test
