// The display memory on the user's terminal through ncurses, and the keys and
// mouse presses it sends. Input is read and decoded here (decode.h), not by
// ncurses, so that every sequence is known or dropped.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/pc/machine.h"
#include "platform/terminal/decode.h"
#include "platform/terminal/render.h"
#include "platform/terminal/services.h"
#include "platform/terminal/terminfo.h"

namespace terminal {
namespace {

constexpr int kEscapeDelayMs = 25;
constexpr int kNeedColumns = 80, kNeedRows = 25;
// Mode 1000 reports button presses and releases, 1006 selects the SGR form of the reports. They
// are switched off in the reverse order.
constexpr const char* kMouseOn = "\033[?1000h\033[?1006h";
constexpr const char* kMouseOff = "\033[?1006l\033[?1000l";

// What a signal handler needs to give the terminal back: only plain data.
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_resized = 0;
termios g_saved_modes;
bool g_have_saved_modes = false;
// The bytes that give the terminal back, built in advance by open(), because a signal handler may
// neither allocate nor query terminfo.
char g_restore[512];
size_t g_restore_len = 0;

// Uses write(2) directly, which a signal handler may call. Short writes and EINTR are continued;
// on another failure the rest is dropped.
void write_all(const char* s, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// Runs at most once per open(): g_active is cleared before anything is written, so a second crash
// on the way does not come back here, and after a normal stop() nothing is left to do.
void emergency_restore() {
    if (!g_active) return;
    g_active = 0;
    write_all(g_restore, g_restore_len);
    if (g_have_saved_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

void on_crash(int sig) {
    emergency_restore();
    // SA_RESETHAND put the default action back: the program ends as it would have.
    std::raise(sig);
}

void on_quit(int) { g_quit = 1; }
void on_resize(int) { g_resized = 1; }

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

void install_signals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_crash;
    // SA_NODEFER leaves the signal unblocked inside on_crash, so its raise() takes effect at once,
    // with the default action that SA_RESETHAND restored.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s : kCrashSignals) sigaction(s, &sa, nullptr);
    sa.sa_flags = 0;   // poll() is to return at once on these
    sa.sa_handler = on_quit;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_resize;
    sigaction(SIGWINCH, &sa, nullptr);
}

// Output runs from the video cells through refresh(), which redraws the rows that differ from
// shown_. Input runs from read_some() into pending_ and from there through take() to the caller.
// open() must succeed before the other calls; after stop() they do nothing.
class CursesBackend : public detail::Backend {
public:
    bool open(std::string& why);
    Palette palette() const { return palette_; }

    void refresh() override;
    void poll(int timeout_ms, std::vector<Input>& out) override;
    // SIGTERM and SIGHUP only set g_quit, so the program meets them as the end of its input.
    bool input_ended() const override { return stopped_ || ended_ || g_quit; }
    void beep() override {
        if (!stopped_) ::beep();
    }
    bool has_mouse() const override { return mouse_; }
    void mouse_reporting(bool on) override {
        if (stopped_ || !mouse_ || on == reporting_) return;
        reporting_ = on;
        // What stdio still holds goes out first, as the sequence bypasses its buffer.
        std::fflush(stdout);
        const char* s = on ? kMouseOn : kMouseOff;
        write_all(s, std::strlen(s));
    }
    void stop() override;

private:
    bool readable(int timeout_ms);
    bool read_some();
    void take(std::vector<Input>& out, bool final);
    void draw_too_small(int rows, int cols);
    short pair_of(const Style& s) const;

    SCREEN* screen_ = nullptr;
    bool stopped_ = false, ended_ = false;
    bool utf8_ = false, mouse_ = false, reporting_ = false;
    Palette palette_ = Palette::None;
    std::string pending_;
    std::array<wchar_t, 256> glyphs_{};
    // The cells last drawn, with the character in the low byte and the attribute in the high byte:
    // 'A' in attribute 07h is 0741h.
    std::array<uint16_t, kNeedColumns * kNeedRows> shown_{};
    bool redraw_all_ = true, too_small_ = false;
    int cursor_ = -1;   // the curs_set state last asked for
    std::string clear_at_exit_;   // the terminal's "clear" when it has no alternate screen
};

// The order matters: the locale is set before the character set is asked for, and the terminal
// modes are saved before newterm() changes them. On failure g_active stays 0, so the exit path
// writes no restore string.
bool CursesBackend::open(std::string& why) {
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (::tcgetattr(STDIN_FILENO, &g_saved_modes) == 0) g_have_saved_modes = true;
    // Our handlers first: ncurses leaves a SIGWINCH handler it finds alone.
    install_signals();
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        why = "it cannot be set up";
        return false;
    }
    set_term(screen_);
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    if (has_colors() && start_color() == OK) {
        // One pair is needed for each foreground on each of 8 backgrounds: 16 x 8 = 128, or 8 x 8
        // = 64.
        if (COLORS >= 16 && COLOR_PAIRS >= 128) palette_ = Palette::Sixteen;
        else if (COLORS >= 8 && COLOR_PAIRS >= 64) palette_ = Palette::Eight;
    }
    if (palette_ != Palette::None) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        const int fgs = palette_ == Palette::Sixteen ? 16 : 8;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < fgs; ++fg) {
                // The XOR swaps light grey on black (index 7) with index 0, because pair 0 cannot
                // be set by init_pair and is given its colours by assume_default_colors above.
                // Only the low three bits change, so the numbers stay unique and in range:
                // foreground 15 on background 1 is 31, which becomes 24. pair_of() must use the
                // same formula.
                const int pair = (bg * fgs + fg) ^ 7;
                if (pair != 0) init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
            }
    }
    const std::string kmous = detail::capability("kmous");
    mouse_ = !kmous.empty();
    for (int c = 0; c < 256; ++c) {
        char32_t g = glyph_of(static_cast<uint8_t>(c), utf8_);
        // A glyph the terminal would draw wide or not at all: its look-alike.
        if (utf8_ && ::wcwidth(static_cast<wchar_t>(g)) != 1) g = glyph_of(static_cast<uint8_t>(c), false);
        glyphs_[static_cast<size_t>(c)] = static_cast<wchar_t>(g);
    }

    // Mouse reports stop first, then attributes are reset, the cursor is shown and the alternate
    // screen is left; a clear, if needed, comes last so that it acts on the screen the shell will
    // use.
    std::string restore = mouse_ ? kMouseOff : "";
    restore += detail::capability("sgr0");
    restore += detail::capability("cnorm");
    restore += detail::capability("rmcup");
    // Without an alternate screen the frame would stay under the shell's
    // prompt: the screen is cleared on the way out.
    if (detail::capability("smcup").empty()) clear_at_exit_ = detail::capability("clear");
    restore += clear_at_exit_;
    g_restore_len = std::min(restore.size(), sizeof g_restore);
    std::memcpy(g_restore, restore.data(), g_restore_len);
    // Set only once the buffer is complete, so that a crash during open() does not send half of
    // it.
    g_active = 1;
    erase();
    return true;
}

void CursesBackend::stop() {
    if (stopped_) return;
    // Has to come before stopped_ is set, since mouse_reporting() returns at once on a stopped
    // backend and the terminal would go on sending reports.
    mouse_reporting(false);
    stopped_ = true;
    g_active = 0;
    curs_set(1);
    endwin();
    if (screen_) delscreen(screen_);
    screen_ = nullptr;
    std::fflush(stdout);
    write_all(clear_at_exit_.data(), clear_at_exit_.size());
}

short CursesBackend::pair_of(const Style& s) const {
    if (palette_ == Palette::None) return 0;
    const int fgs = palette_ == Palette::Sixteen ? 16 : 8;
    return static_cast<short>((s.bg * fgs + s.fg) ^ 7);
}

void CursesBackend::draw_too_small(int rows, int cols) {
    erase();
    char a[96], b[96];
    std::snprintf(a, sizeof a, "This program needs a terminal of %d x %d.", kNeedColumns, kNeedRows);
    std::snprintf(b, sizeof b, "This one is %d x %d: please make it larger.", cols, rows);
    mvaddnstr(0, 0, a, cols);
    if (rows > 1) mvaddnstr(1, 0, b, cols);
}

void CursesBackend::refresh() {
    if (stopped_) return;
    if (g_resized) {
        g_resized = 0;
        winsize ws{};
        // Our SIGWINCH handler took the place of the ncurses one, so ncurses must be told the new
        // size here. clearok() then makes the next doupdate() repaint the whole screen, whatever
        // ncurses believes is on it.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resize_term(ws.ws_row, ws.ws_col);
        clearok(curscr, TRUE);
        redraw_all_ = true;
    }
    int rows, cols;
    getmaxyx(stdscr, rows, cols);
    int want_cursor = 0;
    if (rows < kNeedRows || cols < kNeedColumns) {
        if (!too_small_) draw_too_small(rows, cols);
        too_small_ = true;
        // The message has overwritten the frame, so shown_ no longer tells what is on the screen;
        // the next full frame must draw each row.
        redraw_all_ = true;
    } else {
        if (too_small_) erase();
        too_small_ = false;
        const detail::VideoView v = detail::video_view();
        const bool mono = v.monochrome || palette_ == Palette::None;
        const int vcols = std::min(v.columns, kNeedColumns);
        for (int r = 0; r < kNeedRows; ++r) {
            // A row is the unit of redrawing: one differing cell sends the whole row. The source
            // index steps by v.columns, the shown_ index by 80, so the two differ in a 40-column
            // mode.
            bool changed = redraw_all_;
            for (int c = 0; c < vcols && !changed; ++c) {
                const size_t i = static_cast<size_t>(r * v.columns + c);
                const uint16_t cell = v.text ? static_cast<uint16_t>(v.cells[i * 2] | v.cells[i * 2 + 1] << 8) : 0;
                changed = shown_[static_cast<size_t>(r * kNeedColumns + c)] != cell;
            }
            if (!changed) continue;
            std::array<cchar_t, kNeedColumns> line{};
            for (int c = 0; c < vcols; ++c) {
                const size_t i = static_cast<size_t>(r * v.columns + c);
                const uint8_t ch = v.text ? v.cells[i * 2] : ' ';
                const uint8_t at = v.text ? v.cells[i * 2 + 1] : 0x07;
                shown_[static_cast<size_t>(r * kNeedColumns + c)] = static_cast<uint16_t>(ch | at << 8);
                const Style s = style_of(at, v.monochrome, mono ? Palette::None : palette_);
                attr_t a = A_NORMAL;
                if (s.bold) a |= A_BOLD;
                if (s.blink) a |= A_BLINK;
                if (s.reverse) a |= A_REVERSE;
                if (s.underline) a |= A_UNDERLINE;
                wchar_t w[2] = {s.hidden ? L' ' : glyphs_[ch], L'\0'};
                setcchar(&line[static_cast<size_t>(c)], w, a, mono ? 0 : pair_of(s), nullptr);
            }
            // This call neither moves the cursor nor wraps, so filling the bottom right cell
            // cannot scroll the screen.
            mvadd_wchnstr(r, 0, line.data(), vcols);
        }
        redraw_all_ = false;
        if (v.cursor_visible) {
            move(v.cursor_row, v.cursor_column);
            want_cursor = v.cursor_block ? 2 : 1;
        } else {
            move(kNeedRows - 1, 0);
        }
    }
    if (want_cursor != cursor_) {
        // A terminal without a block cursor gets the normal one. The wanted state is remembered
        // even when refused, so the request is not repeated on each frame.
        if (curs_set(want_cursor) == ERR && want_cursor == 2) curs_set(1);
        cursor_ = want_cursor;
    }
    wnoutrefresh(stdscr);
    doupdate();
}

// A hangup or error counts as readable, so that the read that follows finds the end of input. A
// signal interrupts the wait and gives false.
bool CursesBackend::readable(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool CursesBackend::read_some() {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;   // end of input, or the terminal is gone
    return false;
}

// Without `final` an incomplete tail stays in pending_: if decode_all used 1 of 3 bytes, 2 remain.
// With it, whatever could not be decoded is dropped.
void CursesBackend::take(std::vector<Input>& out, bool final) {
    size_t used = 0;
    std::vector<Input> in = decode_all(pending_, utf8_, final, used);
    out.insert(out.end(), in.begin(), in.end());
    pending_.erase(0, final ? pending_.size() : used);
}

// Waits up to timeout_ms for the first byte only. A lone ESC stays pending, waits another 25 ms
// for a continuation and is then decoded as final. pending_ is therefore empty whenever this
// returns.
void CursesBackend::poll(int timeout_ms, std::vector<Input>& out) {
    if (stopped_ || input_ended()) return;
    if (!readable(timeout_ms) || !read_some()) return;
    for (;;) {
        take(out, false);
        if (pending_.empty()) return;
        // The start of a sequence: the rest comes within the escape delay.
        if (readable(kEscapeDelayMs) && read_some()) continue;
        take(out, true);
        return;
    }
}

} // namespace

// The first obstacle found is the one reported. An empty reason means yes, so `why` is cleared on
// success; it may be null.
bool interactive_possible(std::string* why) {
    std::string w;
    if (!::isatty(STDIN_FILENO)) w = "standard input is not a terminal";
    else if (!::isatty(STDOUT_FILENO)) w = "standard output is not a terminal";
    else if (const char* t = std::getenv("TERM"); t == nullptr || *t == '\0') w = "TERM is not set";
    else detail::terminal_known(w);
    if (why) *why = w;
    return w.empty();
}

namespace detail {
std::unique_ptr<Backend> make_line_backend();
}

namespace {

void register_exit_handlers() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        // Clearing the flag when the handler runs lets a later start() register it again, whereas
        // the atexit handler below is registered once for the process.
        pc::at_exit([] {
            registered = false;
            stop();
        });
    }
    static bool at_exit_registered = false;
    if (!at_exit_registered) {
        at_exit_registered = true;
        std::atexit([] {
            stop();
            // Does something only if stop() found no backend to close and the terminal is still
            // held.
            emergency_restore();
        });
    }
}

[[noreturn]] void no_terminal(const std::string& why) {
    std::string name = pc::program_name();
    // The cast is needed because tolower() is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::fprintf(stderr, "%s: the full screen needs a terminal, but %s.\n", name.empty() ? "program" : name.c_str(),
                 why.c_str());
    pc::terminate(1);
}

} // namespace

// Line mode needs no terminal, so it skips the checks and the exit handlers. In full-screen mode
// the backend is installed only after open() succeeded, and the palette is read before the pointer
// is moved away.
void start(Mode mode) {
    if (mode == Mode::Line) {
        detail::install(detail::make_line_backend(), 3);
        return;
    }
    std::string why;
    if (!interactive_possible(&why)) no_terminal(why);
    auto b = std::make_unique<CursesBackend>();
    if (!b->open(why)) no_terminal(why);
    // Without colours the machine starts in the monochrome text mode 7, otherwise in the colour
    // text mode 3.
    const uint8_t video_mode = b->palette() == Palette::None ? 7 : 3;
    register_exit_handlers();
    detail::install(std::move(b), video_mode);
    refresh();
}

void refresh() {
    if (detail::Backend* b = detail::backend()) b->refresh();
}

void stop() {
    if (detail::Backend* b = detail::backend()) b->stop();
}

} // namespace terminal
