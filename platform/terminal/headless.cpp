// The back ends without a terminal: the headless display of the tests and the
// console of line mode.
#include <poll.h>
#include <unistd.h>

#include "platform/pc/dos.h"
#include "platform/terminal/decode.h"
#include "platform/terminal/services.h"

namespace terminal {
namespace {

Headless& record() {
    static Headless h;
    return h;
}

// Plays the script one event per look at the input; a wait for input with
// nothing left to play is the end of input.
class HeadlessBackend : public detail::Backend {
public:
    explicit HeadlessBackend(bool mouse) : mouse_(mouse) {}
    void refresh() override { ++record().refreshes; }
    void poll(int timeout_ms, std::vector<Input>& out) override {
        Headless& h = record();
        if (timeout_ms > 0) ++h.idle_waits;
        if (!h.input.empty()) {
            out.push_back(h.input.front());
            h.input.pop_front();
        } else if (timeout_ms > 0) {
            ended_ = true;
        }
    }
    bool input_ended() const override { return ended_ && record().input.empty(); }
    void beep() override { ++record().beeps; }
    bool has_mouse() const override { return mouse_; }

private:
    bool mouse_;
    bool ended_ = false;
};

// Line mode leaves the terminal alone: keys come one at a time through the
// PC's console when standard input is a terminal, and nothing is drawn.
class LineBackend : public detail::Backend {
public:
    void poll(int timeout_ms, std::vector<Input>& out) override {
        if (ended_) return;
        if (!pc::dos::console_is_terminal()) {
            ended_ = true;   // no keys to wait for
            return;
        }
        // A key is there when the console has a byte ready within the time.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        const int k = pc::dos::console_read_key();
        if (k < 0) {
            ended_ = true;
            return;
        }
        out.push_back(char_input(static_cast<uint8_t>(k)));
    }
    bool input_ended() const override { return ended_; }

private:
    bool ended_ = false;
};

} // namespace

Headless& start_headless(Script script) {
    Headless& h = record();
    h = Headless{};
    h.input.assign(script.input.begin(), script.input.end());
    detail::install(std::make_unique<HeadlessBackend>(script.mouse), script.video_mode);
    return h;
}

namespace detail {
std::unique_ptr<Backend> make_line_backend() { return std::make_unique<LineBackend>(); }
} // namespace detail

} // namespace terminal
