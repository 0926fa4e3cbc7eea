// Inside the layer: the BIOS services over one back end (the terminal, the
// console of line mode, or the headless script).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/terminal/terminal.h"

namespace terminal::detail {

class Backend {
public:
    virtual ~Backend() = default;
    // Shows the display memory (video_view()).
    virtual void refresh() {}
    // Looks at the input, waiting up to `timeout_ms` (0: only a look), and
    // appends what arrived. Returns early on a signal.
    virtual void poll(int timeout_ms, std::vector<Input>& out) = 0;
    // The input has ended (end of file, SIGTERM, SIGHUP, an exhausted script).
    virtual bool input_ended() const = 0;
    virtual void beep() {}
    virtual bool has_mouse() const { return false; }
    virtual void mouse_reporting(bool /*on*/) {}
    // Gives the terminal back; later calls draw nothing.
    virtual void stop() {}
};

// Hooks int 10h, 16h, 33h and 2Fh over `b` and sets the video mode found at
// start.
void install(std::unique_ptr<Backend> b, uint8_t video_mode);
Backend* backend();

// The visible page of the display memory and the cursor, for drawing.
struct VideoView {
    const uint8_t* cells = nullptr;   // columns x rows cells: character, attribute
    int columns = 80, rows = 25;
    bool text = true;                 // a text mode (others are not drawn)
    bool monochrome = false;          // mode 7
    int cursor_column = 0, cursor_row = 0;
    bool cursor_visible = true;
    bool cursor_block = false;        // a tall cursor (insert), else an underline
};
VideoView video_view();

} // namespace terminal::detail
