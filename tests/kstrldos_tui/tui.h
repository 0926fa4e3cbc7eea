// The real kstrldos in a tmux session of its own (80 x 25): keys and mouse
// sequences sent with send-keys, the screen read with capture-pane.
#pragma once
#include <gtest/gtest.h>

#include "tool_check.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/volume_fixture.h"

namespace tui_test {

using engine_test::RunResult;
using engine_test::TempDir;
using engine_test::hformat_image;
using engine_test::run_in;

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Every test here runs kstrldos in tmux over volumes made by hfsutils.
inline ::testing::Environment* const tmux_required = ::testing::AddGlobalTestEnvironment(new RequiredTool("tmux"));
inline ::testing::Environment* const hfsutils_required =
    ::testing::AddGlobalTestEnvironment(new RequiredTool("hformat"));

inline std::string bin_dir() {
    const char* d = std::getenv("KESTREL_BIN_DIR");
    return d ? d : "bin";
}

// The terminal a run gets: its size, its TERM, more environment words
// ("LANG=C"), and the directory it starts in (relative to the test's).
struct Terminal {
    int columns = 80, rows = 25;
    std::string term = "xterm-256color";
    std::string env;
    std::string cwd;
    std::string program;   // the path it is started by (default: the built kstrldos)
};

class Tui {
public:
    explicit Tui(const TempDir& dir) : dir_(dir) {
        static std::atomic<int> counter{0};
        socket_ = "kstrldos-tui-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    ~Tui() { tmux("kill-server"); }
    Tui(const Tui&) = delete;
    Tui& operator=(const Tui&) = delete;

    // Starts kstrldos with these arguments in the test's directory.
    void start(const std::string& args, const Terminal& how = {}) {
        const std::string d = dir_.path().string();
        const std::string here = how.cwd.empty() ? d : d + "/" + how.cwd;
        // The terminal's modes are noted once the program has ended, before
        // its exit code.
        const std::string cmd = "cd " + quoted(here) + " && HOME=" + quoted(d) + " TERM=" + how.term + " " + how.env +
                                " " + quoted(how.program.empty() ? bin_dir() + "/kstrldos" : how.program) + " " + args + "; rc=$?; stty -a > " +
                                quoted(d + "/modes-after") + " 2>&1; echo $rc > " + quoted(d + "/exit-code") +
                                "; sleep 60";
        tmux("new-session -d -x " + std::to_string(how.columns) + " -y " + std::to_string(how.rows) + " " + quoted(cmd));
    }
    // An interactive shell instead, for runs typed as a user types them.
    void start_shell() {
        const std::string d = dir_.path().string();
        tmux("new-session -d -x 80 -y 25 " +
             quoted("cd " + quoted(d) + " && HOME=" + quoted(d) + " TERM=xterm-256color PS1='$ ' bash --norc --noprofile -i"));
    }
    // Whether the terminal's line discipline is back to cooked with echo
    // (as stty -a reported it after the run).
    bool modes_cooked() {
        std::ifstream in(dir_.path() / "modes-after");
        std::string word;
        bool icanon = false, echo = false;
        while (in >> word) {
            if (word == "icanon" || word == "icanon;") icanon = true;
            if (word == "echo" || word == "echo;") echo = true;
        }
        return icanon && echo;
    }

    void keys(const std::string& names) { tmux("send-keys " + names); }
    void text(const std::string& s) { tmux("send-keys -l " + quoted(s)); }
    void line(const std::string& s) {
        text(s);
        keys("Enter");
    }
    // Replaces the text a line editor offers with `s`, then RETURN.
    void retype(const std::string& s) {
        keys("End");
        keys("-N 80 BSpace");
        line(s);
    }
    // A press and release of the left button on a cell (SGR mouse report).
    void click(int column, int row) {
        const std::string at = std::to_string(column + 1) + ";" + std::to_string(row + 1);
        text("\033[<0;" + at + "M\033[<0;" + at + "m");
    }

    // A turn of the wheel over a cell: towards the user (down) or away.
    void wheel(int column, int row, bool down) {
        text("\033[<" + std::string(down ? "65;" : "64;") + std::to_string(column + 1) + ";" + std::to_string(row + 1) + "M");
    }
    // Whether kstrldos is still running.
    bool running() { return !pid().empty(); }

    std::string screen(bool colours = false) { return tmux(colours ? "capture-pane -e -p" : "capture-pane -p").out; }
    std::string row(int n, bool colours = false) {
        std::istringstream in(screen(colours));
        std::string r;
        for (int i = 0; i <= n && std::getline(in, r); ++i) {
        }
        return r;
    }
    // Waits (up to five seconds) until the screen holds the text.
    bool wait_for(const std::string& needle) {
        for (int i = 0; i < 100; ++i) {
            if (screen().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "not on the screen: " << needle << "\n" << screen();
        return false;
    }
    bool wait_gone(const std::string& needle) {
        for (int i = 0; i < 100; ++i) {
            if (screen().find(needle) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "still on the screen: " << needle << "\n" << screen();
        return false;
    }
    // The program's exit code once it has ended (-1 when it has not).
    int exit_code() {
        const std::string f = dir_.path().string() + "/exit-code";
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(f);
            int code = -1;
            if (in >> code) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    // The terminal's state: alternate screen, mouse reporting (any, SGR).
    std::string pane_flags() {
        std::string f = tmux("display-message -p '#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}'").out;
        while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.pop_back();
        return f;
    }
    // The cursor: "column row shown" (shown 1 or 0).
    std::string cursor() {
        std::string f = tmux("display-message -p '#{cursor_x} #{cursor_y} #{cursor_flag}'").out;
        while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.pop_back();
        return f;
    }
    // Sends a signal to the running kstrldos.
    void signal(const std::string& name) {
        const std::string p = pid();
        ASSERT_FALSE(p.empty());
        run_in(dir_, "kill -" + name + " " + p);
    }
    // The kstrldos process (the child of the pane's shell).
    std::string pid() {
        const std::string shell = tmux("display-message -p '#{pane_pid}'").out;
        return run_in(dir_, "pgrep -P " + std::to_string(std::atoi(shell.c_str()))).out;
    }

private:
    RunResult tmux(const std::string& args) { return run_in(dir_, "tmux -L " + socket_ + " " + args); }
    const TempDir& dir_;
    std::string socket_;
};

// An HFS floppy made by hfsutils; `fill` runs on it while mounted.
inline std::string floppy(const TempDir& dir, const std::string& fill = "", const std::string& name = "disk.img",
                          const std::string& label = "Sample") {
    const std::string path = hformat_image(dir, name, 2880 * 512, label);
    if (!fill.empty()) {
        const RunResult r = run_in(dir, "hmount " + quoted(path) + " >/dev/null && " + fill + "; humount >/dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
    }
    return path;
}

// hls of the volume (and whether hfsutils could read it at all).
inline std::string hls(const TempDir& dir, const std::string& path, const std::string& args = "-a1") {
    const RunResult r = run_in(dir, "hmount " + quoted(path) + " >/dev/null && hls " + args + "; s=$?; humount >/dev/null; exit $s");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

}  // namespace tui_test
