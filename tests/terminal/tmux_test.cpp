// The curses back end in a real terminal: the demo program runs in a tmux
// pane; its screen is read back with capture-pane and keys come by send-keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tool_check.h"

namespace fs = std::filesystem;

namespace {

// Collects the command's standard output through popen. The status from pclose is dropped, so a
// command that fails and one that prints nothing look alike here; callers judge by the text alone.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Blank lines are kept and the last line feed adds no extra entry, so "a\n\nb\n" gives "a", "",
// "b". For a captured pane, the index is therefore the screen row, counted from 0.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Each test gets its own tmux server with one detached 80 x 25 pane running sh. A script written
// to the scratch directory is started from that shell, so the shell outlives the demo and can
// report how the demo ended and what state the terminal was left in.
class Tmux : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("KESTREL_BIN_DIR");
        demo = bin ? fs::path(bin) / "screen_demo" : fs::path();
        // On a missing tool this returns from SetUp before socket is set, and so does a failed
        // check of the demo below. TearDown then finds an empty socket and has no server to stop.
        REQUIRE_TOOL("tmux");
        ASSERT_TRUE(!demo.empty() && fs::exists(demo)) << "screen_demo not built";
        // The process number and the unique scratch name keep test runs that overlap on separate
        // servers, so kill-server in TearDown ends this test's server and no other.
        socket = "kestrel-" + std::to_string(::getpid()) + "-" + dir.filename().string();
        // tmux keeps per-user state under HOME; each test has its own.
        prefix = "HOME=" + dir.string() + " tmux -u -L " + socket + " -f /dev/null ";
        run(prefix + "new-session -d -x 80 -y 25 sh");
    }
    void TearDown() override {
        if (!socket.empty()) run(prefix + "kill-server 2>/dev/null");
    }

    // With -l the text is sent as it stands, not looked up as key names; Enter must be a key name
    // and so needs a second send-keys. The line is put between single quotes and must hold none
    // itself.
    void type(const std::string& line) { run(prefix + "send-keys -t 0 -l '" + line + "'; " + prefix + "send-keys -t 0 Enter"); }
    // The argument is left unquoted so that it can carry options: "Escape" is a key name, "-l x"
    // is literal text, and "-H" takes bytes in hex.
    void keys(const std::string& k) { run(prefix + "send-keys -t 0 " + k); }
    // Plain text is the default because colour sequences would split the words that the tests look
    // for; -e keeps them for the colour checks.
    std::string pane(bool colours = false) { return run(prefix + "capture-pane -p -t 0" + (colours ? " -e" : "")); }
    std::string flags() { return run(prefix + "display -p -t 0 '#{alternate_on} #{mouse_any_flag} #{cursor_flag}'"); }

    // Waits up to two seconds for `text` in the pane.
    bool wait_for(const std::string& text) {
        // The time counts the sleeps only, 100 times 20 ms; running tmux for each capture comes on
        // top. Text already in the pane matches at once, so a caller must make sure that an
        // earlier match is gone.
        for (int i = 0; i < 100; ++i) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Starts the demo from the shell; after it the shell writes the exit
    // code and the terminal's line settings.
    void start_demo() {
        start_script();
        // The clear removes the END and RC lines of an earlier run, which after_demo would
        // otherwise take for this one's. Those words stand in the script file and not in the typed
        // line, so the shell's echo cannot show them early.
        type("clear; sh " + (dir / "run.sh").string());
        ASSERT_TRUE(wait_for("Kestrel screen demo")) << pane();
    }
    // `locale`: the demo's character set.
    void start_script(const std::string& locale = "C.UTF-8") {
        const fs::path script = dir / "run.sh";
        {
            // The temporary stream is closed at the end of this statement, so the script is
            // complete before a shell reads it. RC is echoed first, as the next command would
            // replace $?. The stty output is cut into one word a line and grep -x keeps whole
            // words, so echoe is not taken for echo; a terminal in normal state gives "icanon echo
            // END".
            std::ofstream(script) << "env LANG=" << locale << " LC_ALL=" << locale << " '" << demo.string() << "'\n"
                                  << "echo RC=$?\n"
                                  << "stty -a | tr ' ;' '\\n\\n' | grep -x -e '-*icanon' -e '-*echo' | tr '\\n' ' '\n"
                                  << "echo END\n";
        }
    }
    // What the shell saw once the demo ended.
    std::string after_demo() {
        // END is the script's last output, so once it shows, the exit code and the line settings
        // are on the screen too.
        EXPECT_TRUE(wait_for("END")) << pane();
        return pane();
    }
    void expect_terminal_restored(const std::string& shown) {
        EXPECT_NE(shown.find("icanon echo END"), std::string::npos) << shown;
        EXPECT_EQ(flags(), "0 0 1\n") << "alternate screen, mouse reporting, cursor";
    }

    // Declared before dir, which is initialised from it; members are set up in the order of their
    // declaration. The directory goes when the fixture does, after TearDown has stopped the
    // server.
    test_support::TempDir scratch{"kestrel-tmux"};
    fs::path demo, dir = scratch.path();
    std::string socket, prefix;
};

TEST_F(Tmux, DrawsFramesGlyphsAndColours) {
    start_demo();
    const std::vector<std::string> rows = lines(pane());
    ASSERT_GE(rows.size(), 25u);
    // The frame character takes several bytes in UTF-8, so the row is built by a loop and not by
    // the string's repeat constructor. 78 bars and two corners fill the 80 columns.
    EXPECT_EQ(rows[0], "╔" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "═"; return s; }() + "╗");
    EXPECT_EQ(rows[1].rfind("║ Kestrel screen demo", 0), 0u) << rows[1];
    EXPECT_NE(rows[6].find("┌───"), std::string::npos) << rows[6];
    EXPECT_NE(rows[6].find("▲"), std::string::npos) << rows[6];
    EXPECT_NE(rows[10].find("Glyphs: été ░▒▓█ ↑↓→← ■ ☺♥ ßπ"), std::string::npos) << rows[10];
    EXPECT_NE(rows[15].find("▼"), std::string::npos) << rows[15];
    const std::string coloured = pane(true);
    EXPECT_NE(coloured.find("\x1b[93m\x1b[44m╔"), std::string::npos) << "yellow on blue";
    EXPECT_NE(coloured.find("\x1b[41m highlighted "), std::string::npos) << "on red";
    EXPECT_NE(coloured.find("\x1b[46m marked "), std::string::npos) << "on cyan";
    EXPECT_EQ(flags(), "1 1 1\n");
    keys("Escape");
    const std::string shown = after_demo();
    EXPECT_NE(shown.find("RC=0"), std::string::npos);
    expect_terminal_restored(shown);
}

TEST_F(Tmux, KeysAndClicksArriveAsBiosCodes) {
    start_demo();
    struct Case { std::string send, shown; };
    // Alt with a digit must give the code of a function key, so M-1 expects the same text as F1.
    // The -H cases send raw bytes to the program, with no key name involved.
    const Case cases[] = {
        {"F1", "Key: 0F3B"},      {"M-1", "Key: 0F3B"},    {"M-0", "Key: 0F44"},
        {"Up", "Key: 0F48"},      {"NPage", "Key: 0F51"},  {"BTab", "Key: 0F0F"},
        {"BSpace", "Key: 0008"},  {"C-c", "Key: 0003"},    {"-l é", "Key: 0082"},
        {"-H 1b 5b 3c 30 3b 31 31 3b 36 4d", "Mouse: 10,5 buttons 1"},
        {"-H 1b 5b 39 39 7e 61", "Key: 0061"},   // an unknown sequence, then "a"
    };
    for (const Case& c : cases) {
        keys(c.send);
        EXPECT_TRUE(wait_for(c.shown)) << c.send << "\n" << pane();
        // Another key between the cases takes the last result off the screen. Without it, M-1
        // would pass on the text that F1 left behind.
        keys("-l x");
        ASSERT_TRUE(wait_for("Key: 0078"));
    }
    keys("Escape");
    expect_terminal_restored(after_demo());
}

TEST_F(Tmux, WithoutUtf8FramesAreAsciiLookAlikes) {
    // start_demo is not used here, because it would write the script again with the UTF-8 locale.
    start_script("C");
    type("clear; sh " + (dir / "run.sh").string());
    ASSERT_TRUE(wait_for("Kestrel screen demo")) << pane();
    const std::vector<std::string> rows = lines(pane());
    ASSERT_GE(rows.size(), 25u);
    EXPECT_EQ(rows[0], "+" + std::string(78, '=') + "+");
    EXPECT_EQ(rows[1].rfind("| Kestrel screen demo", 0), 0u) << rows[1];
    EXPECT_NE(rows[6].find("+-----"), std::string::npos) << rows[6];
    // The rows hold no line feeds, so each byte left must be printable ASCII; a byte of a UTF-8
    // sequence is 80h or above and fails whether char is signed or not.
    for (const std::string& r : rows)
        for (char c : r) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << r;
    keys("Escape");
    expect_terminal_restored(after_demo());
}

TEST_F(Tmux, SmallTerminalGetsAMessageUntilResized) {
    run(prefix + "resize-window -t 0 -x 60 -y 20");
    start_script();
    type("clear; sh " + (dir / "run.sh").string());
    ASSERT_TRUE(wait_for("This program needs a terminal of 80 x 25.")) << pane();
    EXPECT_TRUE(wait_for("This one is 60 x 20: please make it larger.")) << pane();
    // No wait is needed, as the size message is already up at this point and the demo's own screen
    // must not be there with it.
    EXPECT_EQ(pane().find("Kestrel screen demo"), std::string::npos);
    run(prefix + "resize-window -t 0 -x 80 -y 25");
    EXPECT_TRUE(wait_for("Kestrel screen demo")) << pane();
    EXPECT_EQ(pane().find("This program needs"), std::string::npos);
    keys("Escape");
    expect_terminal_restored(after_demo());
}

TEST_F(Tmux, SignalsFromOutside) {
    start_demo();
    // The pane's shell runs the script, whose child is the demo.
    auto first_line = [](const std::string& s) { return s.substr(0, s.find('\n')); };
    // The pane's shell stays the same through the whole test, while each start of the script has a
    // new process number. That is why the script and the demo are looked up again before SIGTERM.
    const std::string shell = first_line(run(prefix + "display -p -t 0 '#{pane_pid}'"));
    const std::string script = first_line(run("pgrep -P " + shell));
    ASSERT_FALSE(script.empty());
    const std::string demo_pid = first_line(run("pgrep -P " + script + " -f screen_demo"));
    ASSERT_FALSE(demo_pid.empty());

    // SIGINT is the Ctrl+Break key: the question comes at the next key wait.
    run("kill -INT " + demo_pid);
    ASSERT_TRUE(wait_for("Do you really want to quit (Y/N) ?")) << pane();
    keys("-l n");
    EXPECT_TRUE(wait_for("Press keys; ESC ends.")) << pane();
    EXPECT_EQ(pane().find("Do you really"), std::string::npos) << "the screen is restored";
    keys("-l a");
    EXPECT_TRUE(wait_for("Key: 0061")) << "the answer was not a key of the program";

    // Y ends the program through its exit handlers.
    run("kill -INT " + demo_pid);
    ASSERT_TRUE(wait_for("Do you really want to quit (Y/N) ?")) << pane();
    keys("-l Y");
    std::string shown = after_demo();
    EXPECT_NE(shown.find("RC=1"), std::string::npos) << shown;
    expect_terminal_restored(shown);

    // SIGTERM ends the program as ESC does.
    start_demo();
    const std::string script2 = first_line(run("pgrep -P " + shell));
    run("kill -TERM " + first_line(run("pgrep -P " + script2 + " -f screen_demo")));
    shown = after_demo();
    EXPECT_NE(shown.find("RC=0"), std::string::npos) << shown;
    expect_terminal_restored(shown);
}

TEST(FullScreen, WithoutATerminalEndsAtOnceWithAMessage) {
    const char* bin = std::getenv("KESTREL_BIN_DIR");
    ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "screen_demo")) << "screen_demo not built";
    // run drops the exit status, so the shell appends it to the text. Standard error is joined in
    // because popen reads standard output only.
    const std::string out = run((fs::path(bin) / "screen_demo").string() + " </dev/null 2>&1; echo RC=$?");
    EXPECT_NE(out.find("the full screen needs a terminal, but standard input is not a terminal."), std::string::npos)
        << out;
    EXPECT_NE(out.find("RC=1"), std::string::npos) << out;
}

TEST_F(Tmux, FatalPathAndCrashRestoreTheTerminal) {
    start_demo();
    keys("F");
    ASSERT_TRUE(wait_for("Hit a key...")) << pane();
    EXPECT_NE(pane().find("Demo fatal error."), std::string::npos);
    keys("Escape");
    std::string shown = after_demo();
    EXPECT_NE(shown.find("RC=1"), std::string::npos) << shown;
    expect_terminal_restored(shown);

    start_demo();
    keys("K");
    shown = after_demo();
    // The shell reports death by a signal as 128 plus its number, and SIGABRT is 6.
    EXPECT_NE(shown.find("RC=134"), std::string::npos) << shown;   // SIGABRT
    expect_terminal_restored(shown);
}

} // namespace
