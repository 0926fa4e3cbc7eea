// kstrldos in terminals as people have them: larger than the PC's screen,
// monochrome or plain, without UTF-8; marks over pages, the wheel, the PC
// file selector's drives and mask, the prompts; and a long run of random
// input over a volume, checked with hfsutils afterwards.
#include "tui.h"

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <set>

namespace tui_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROMPT = "** kstrldos **>";
constexpr const char* UTF8 = "LANG=C.UTF-8 LC_ALL=C.UTF-8";

// A terminal of this size and TERM, with a UTF-8 locale unless `env` says
// otherwise, started in `cwd`.
Terminal terminal(int columns = 80, int rows = 25, const std::string& term = "xterm-256color", const std::string& cwd = "",
                  const std::string& env = UTF8) {
    Terminal how;
    how.columns = columns;
    how.rows = rows;
    how.term = term;
    how.env = env;
    how.cwd = cwd;
    return how;
}

// `count` files "File 01"... (3 bytes each) and a folder.
std::string numbered_files(int count) {
    return "hmkdir Letters && for i in $(seq -f %02g 1 " + std::to_string(count) +
           "); do echo $i > f.txt && hcopy -t f.txt \":File $i\" || exit 1; done; rm -f f.txt";
}

// The volume as hfsutils and the tests' tree walk see it: empty when sound.
std::string volume_problems(const TempDir& dir, const std::string& img) {
    const RunResult r = run_in(dir, "hmount " + quoted(img) + " >/dev/null && hls -R >/dev/null; s=$?; humount >/dev/null; exit $s");
    if (r.status != 0) return "hls -R failed: " + r.out;
    const engine_test::Volume v = engine_test::load_volume(img);
    for (bool catalog : {true, false}) {
        const std::string p = engine_test::check_tree(v.tree_file(catalog), catalog).problem;
        if (!p.empty()) return (catalog ? "catalog: " : "extents: ") + p;
    }
    return "";
}

TEST(KstrldosTuiTerminals, ClicksBeyondThePcScreenAndOnTheFrameDoNothing) {
    TempDir dir;
    const std::string img = floppy(dir, numbered_files(40));
    Tui t(dir);
    t.start(quoted(img), terminal(120, 40));
    ASSERT_TRUE(t.wait_for(PROMPT));
    ASSERT_EQ(t.row(4).substr(0, 8), " File 01");
    // Beyond column 79 (once a page turn and an Exit) and the frame's corner
    // after the last item: nothing happens.
    for (const auto& [column, row] : {std::pair{100, 10}, {119, 0}, {90, 30}, {5, 25}}) {
        t.click(column, row);
        t.wheel(column, row, true);
    }
    for (const auto& [column, row] : {std::pair{79, 0}, {78, 0}, {77, 0}, {11, 0}}) t.click(column, row);
    t.text("DIR");   // the line still takes keys: nothing was chosen
    ASSERT_TRUE(t.wait_for(std::string(PROMPT) + "DIR"));
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.row(4).substr(0, 8), " File 01") << "no page turned, no scroll";
    EXPECT_EQ(t.row(0, true).find("\x1b[46m"), std::string::npos) << "no item highlighted";
    t.keys("-N 3 BSpace");
    // Inside the grid column 79 turns the page, and Exit quits.
    t.click(79, 10);
    ASSERT_TRUE(t.wait_for(" File 37"));
    EXPECT_EQ(t.row(4).substr(0, 8), " File 37");
    t.click(70, 0);
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTuiTerminals, MarksBelongToEntriesAcrossPagesAndTheWheelScrollsByARow) {
    TempDir dir;
    const std::string img = floppy(dir, numbered_files(40));
    fs::create_directory(dir.path() / "pc");
    Tui t(dir);
    t.start(quoted(img), terminal(80, 25, "xterm-256color", "pc"));
    ASSERT_TRUE(t.wait_for(PROMPT));
    const std::string marked = "\x1b[46m";   // the marked attribute's cyan
    // Mark File 01 on the first page and File 37 on the second.
    t.keys("Down");
    t.keys("Enter");
    t.keys("PgDn");
    ASSERT_TRUE(t.wait_for(" File 37"));
    t.keys("Down");
    t.keys("Enter");
    t.keys("Tab");
    t.keys("PgUp");
    ASSERT_TRUE(t.wait_for(" File 01"));
    EXPECT_NE(t.row(4, true).find(marked + "File 01"), std::string::npos) << t.row(4, true);
    EXPECT_EQ(t.row(4, true).find(marked + "File 02"), std::string::npos) << t.row(4, true);
    // The wheel: a row (two entries) at a time; the mark goes with its entry.
    t.wheel(20, 10, true);
    ASSERT_TRUE(t.wait_for(" File 03"));
    EXPECT_EQ(t.row(4).substr(0, 8), " File 03");
    EXPECT_EQ(t.row(21).substr(0, 8), " File 37");
    EXPECT_NE(t.row(21, true).find(marked + "File 37"), std::string::npos) << t.row(21, true);
    t.wheel(20, 10, false);
    t.wheel(20, 10, false);   // at the top: nothing more
    ASSERT_TRUE(t.wait_for(" File 01"));
    EXPECT_EQ(t.row(4).substr(0, 8), " File 01");
    // COPY takes the marked entries of both pages, and only those.
    t.line("COPY");
    ASSERT_TRUE(t.wait_for(PROMPT));
    for (int i = 0; i < 100 && std::distance(fs::directory_iterator(dir.path() / "pc"), {}) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::set<std::string> copied;
    for (const auto& e : fs::directory_iterator(dir.path() / "pc")) copied.insert(e.path().filename().string());
    EXPECT_EQ(copied, (std::set<std::string>{"File 01.txt", "File 37.txt"}));
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

// With /B, on a terminal without colours (vt100: no mouse, no alternate
// screen) a marked entry and the bar still look different: the mark has its
// marker and is bright or bold, the bar is reverse video.
TEST(KstrldosTuiTerminals, MonochromeAndPlainTerminalsShowMarksAndTheBar) {
    struct Case {
        const char* what;
        std::string switches, term;
        int marked_row;
        std::string marked_cells, bar_cells;
    };
    const Case cases[] = {
        {"/B on a colour terminal", "/B", "xterm-256color", 4, "►\x1b[97mFile 01", "\x1b[30m\x1b[47mFile 02"},
        // Without a mouse the bar is on File 01 from the start: Down takes it to File 03.
        {"vt100", "", "vt100", 5, "►\x1b[1mFile 03", "\x1b[7mFile 04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string img = floppy(dir, numbered_files(6));
        Tui t(dir);
        t.start(c.switches + " " + quoted(img), terminal(80, 25, c.term));
        ASSERT_TRUE(t.wait_for(PROMPT));
        t.keys("Down");
        t.keys("Enter");
        t.keys("Tab");
        ASSERT_TRUE(t.wait_for(PROMPT));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string row = t.row(c.marked_row, true);
        EXPECT_EQ(row.find(c.marked_cells), 0u) << row;
        EXPECT_NE(row.find(c.bar_cells), std::string::npos) << row;
        // Unmarked: the marker goes.
        t.keys("BTab");
        t.keys("Enter");
        t.keys("Tab");
        for (int i = 0; i < 50 && t.row(c.marked_row).find("►") != std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(t.row(c.marked_row).find("►"), std::string::npos) << t.row(c.marked_row);
        t.line("QUIT");
        EXPECT_EQ(t.exit_code(), 0);
        // No alternate screen on a vt100: the frame is cleared on the way out.
        if (c.term == "vt100") {
            EXPECT_EQ(t.screen().find("Kestrel"), std::string::npos) << t.screen();
        }
    }
}

TEST(KstrldosTuiTerminals, WithoutUtf8GlyphsWithoutAnAsciiFormShowAsQuestionMarks) {
    TempDir dir;
    // Mac Roman A7h is sharp s (E1h on the PC), 8Eh e acute.
    const std::string img = floppy(dir, "echo x > f.txt && hcopy -t f.txt \":$(printf '\\247')tr\" && hcopy -t f.txt \":caf$(printf '\\216')\"");
    Tui t(dir);
    t.start(quoted(img), terminal(80, 25, "xterm-256color", "", "LANG=C LC_ALL=C"));
    ASSERT_TRUE(t.wait_for("** kstrldos **>"));
    EXPECT_EQ(t.row(0).substr(0, 14), "+[Menu... ]=[C");
    const std::string all = t.screen();
    EXPECT_NE(all.find(" cafe "), std::string::npos) << all;
    EXPECT_NE(all.find(" ?tr "), std::string::npos) << all;
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTuiTerminals, SelectorListsPcDrivesOnlyAndTakesTheMaskAsTyped) {
    TempDir dir;
    const std::string img = floppy(dir);
    fs::create_directory(dir.path() / "pc");
    for (const char* n : {"Kestrel.txt", "other.doc"}) std::ofstream(dir.path() / "pc" / n) << n;
    Tui t(dir);
    t.start("--drive B=" + quoted(dir.file("empty.img")) + " " + quoted(img), terminal(80, 25, "xterm-256color", "pc"));
    ASSERT_TRUE(t.wait_for(PROMPT));
    t.line("MCOPY");
    ASSERT_TRUE(t.wait_for("Start Copy"));
    ASSERT_TRUE(t.wait_for("other.doc"));
    const std::string all = t.screen();
    EXPECT_NE(all.find("[-c-]"), std::string::npos) << all;
    EXPECT_EQ(all.find("[-a-]"), std::string::npos) << "the Mac volume's drive is no PC drive";
    EXPECT_EQ(all.find("[-b-]"), std::string::npos) << "nor an image drive";
    // Typed in order, in front of the mask.
    t.text("Ke");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_gone("other.doc"));
    EXPECT_NE(t.row(1).find(" Mask :   Ke*.* "), std::string::npos) << t.row(1);
    EXPECT_NE(t.screen().find("Kestrel.txt"), std::string::npos);
    // A drive without a PC file system: the message, then the selector as it was.
    t.keys("F3");
    ASSERT_TRUE(t.wait_for("New drive :"));
    t.text("a");
    ASSERT_TRUE(t.wait_for("Error changing drive."));
    t.keys("Space");
    ASSERT_TRUE(t.wait_gone("Error changing drive."));
    EXPECT_TRUE(t.running());
    EXPECT_NE(t.row(2).find("Path :   C:\\"), std::string::npos) << t.row(2);
    EXPECT_NE(t.screen().find("Kestrel.txt"), std::string::npos);
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for(PROMPT));
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

TEST(KstrldosTuiTerminals, PromptsNameTheProgramAndRefuseLongNames) {
    TempDir dir;
    const std::string img = floppy(dir, "hmkdir Old");
    fs::create_symlink(fs::absolute(bin_dir() + "/kstrldos"), dir.path() / "hfsdos");
    Terminal how = terminal();
    how.program = dir.file("hfsdos");
    Tui t(dir);
    t.start(quoted(img), how);
    ASSERT_TRUE(t.wait_for("** hfsdos **>")) << "the name it was started by";
    const std::string n31(31, 'x');
    t.line("MD " + n31 + "y");
    ASSERT_TRUE(t.wait_for("Names are at most 31 characters."));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for("** hfsdos **>"));
    t.line("MD " + n31);
    ASSERT_TRUE(t.wait_for(" " + n31 + "  <DIR>"));
    EXPECT_EQ(hls(dir, img), "Old\n" + n31 + "\n");
    // RENAME's prompt: Up and Down leave it open; a long name is refused.
    t.keys("Down");   // the bar on Old
    t.line("RENAME");
    ASSERT_TRUE(t.wait_for("New name:Old"));
    t.keys("Up");
    t.keys("Down");
    t.text("Z");
    ASSERT_TRUE(t.wait_for("New name:ZOld"));
    t.keys("End");
    t.keys("-N 40 BSpace");
    t.line(n31 + n31);
    ASSERT_TRUE(t.wait_for("Names are at most 31 characters."));
    t.keys("Space");
    ASSERT_TRUE(t.wait_for("** hfsdos **>"));
    EXPECT_EQ(hls(dir, img), "Old\n" + n31 + "\n");
    t.line("QUIT");
    EXPECT_EQ(t.exit_code(), 0);
}

// Every path under the test's directory outside the PC directory.
std::set<std::string> outside(const TempDir& dir) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir.path()).string();
        if (rel == "pc") it.disable_recursion_pending();
        else if (rel != "exit-code" && rel != "modes-after") out.insert(rel);
    }
    return out;
}

// A fixed seed: keys, clicks over the whole 120 x 40 window, wheel turns and
// command lines over a volume with names that must not leave the PC
// directory ("..", "a/b"). QUIT and ESC aside, so that the run goes on to
// its end; a dialog left open is left with ESC now and then.
TEST(KstrldosTuiTerminals, RandomInputKeepsTheVolumeSoundAndWritesOnlyInThePcDirectory) {
    TempDir dir;
    const std::string img = floppy(dir, numbered_files(12) +
                                            " && echo x > f.txt && hcopy -t f.txt ':..' && hcopy -t f.txt ':a/b' &&"
                                            " hmkdir Letters:Inner && hcopy -t f.txt ':Letters:Inner:deep' && rm f.txt");
    fs::create_directories(dir.path() / "pc" / "sub");
    for (const char* n : {"one.txt", "two.doc", "sub/three.txt"}) std::ofstream(dir.path() / "pc" / n) << n;
    const std::set<std::string> before = outside(dir);
    Tui t(dir);
    t.start(quoted(img), terminal(120, 40, "xterm-256color", "pc"));
    ASSERT_TRUE(t.wait_for(PROMPT));

    std::mt19937 rng(19950614);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> keys = {"Enter", "Tab", "BTab", "Up", "Down", "Left", "Right", "PgUp", "PgDn",
                                           "Home", "End", "BSpace", "DC", "IC", "F1", "F3", "F4", "F10", "Space",
                                           "y", "n", "Y", "N", "1", "2"};
    const std::vector<std::string> lines = {"DIR", "DIR /E", "DIR /S", "CD Letters", "CD ..", "CD \\", "CD Inner",
                                            "MD New", "REN File?01 Renamed", "DEL File 02", "COPY", "C", "MCOPY",
                                            "MCOPY one.txt", "MCOPY sub", "ATTRIB", "INFO", "TYPE File 03", "HELP",
                                            "LABEL Other", "MODE /B", "MODE /D", "MODE /F", "OPTIONS", "SWAP",
                                            "DIR *.txt", "LOG", "FORMAT Fresh", "DEL", "REN", "T", "CLS"};
    const std::string letters = "abcdefghijklmnoprstuvwxyzABCDEFGHIJKLMNOPRSTUVWXYZ0123456789 *?";
    int sent = 0, clicks = 0, commands = 0;
    for (int step = 0; step < 3000; ++step) {
        const int what = pick(100);
        if (what < 40) {
            t.keys(keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))]);
        } else if (what < 58) {
            t.text(std::string(1, letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))]));
        } else if (what < 78) {
            int column = pick(120), row = pick(40);
            if (row == 0 && column >= 67 && column <= 76) row = 1;   // the Exit item
            t.click(column, row);
            ++clicks;
        } else if (what < 86) {
            t.wheel(pick(120), pick(40), pick(2) == 0);
        } else {
            t.line(lines[static_cast<std::size_t>(pick(static_cast<int>(lines.size())))]);
            ++commands;
        }
        ++sent;
        if (step % 25 == 24) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (step % 250 == 249 && t.running() && t.screen().find(PROMPT) == std::string::npos) t.keys("Escape");
        if (step % 25 == 24 && !t.running()) break;
    }
    SCOPED_TRACE("steps sent: " + std::to_string(sent) + ", clicks " + std::to_string(clicks) + ", commands " +
                 std::to_string(commands));
    const bool ended_by_itself = !t.running();
    std::printf("random run: %d steps, %d clicks, %d command lines; %s\n", sent, clicks, commands,
                ended_by_itself ? "ended by itself" : "still running");
    // Running, or ended through QUIT (typed or clicked: both answer 0).
    if (!ended_by_itself) {
        for (int i = 0; i < 6 && t.screen().find(PROMPT) == std::string::npos; ++i) {
            t.keys("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(t.wait_for(PROMPT));
        t.keys("End");
        t.keys("-N 80 BSpace");
        t.line("QUIT");
    }
    EXPECT_EQ(t.exit_code(), 0) << t.screen();
    EXPECT_EQ(volume_problems(dir, img), "");
    EXPECT_EQ(outside(dir), before) << "written outside the PC directory";
    EXPECT_TRUE(t.modes_cooked());
}

}  // namespace
}  // namespace tui_test
