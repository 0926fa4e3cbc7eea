// The mouse driver's services and the event handler it calls.
#include <deque>

#include "dos/screen/internal.h"
#include "platform/pc/machine.h"

namespace screen {
namespace {

using detail::call;

// The handler runs inside the driver: it only records. Presses are kept in
// order so that the second press of a double click is never lost behind the
// first; a program that never looks keeps only the latest ones.
constexpr size_t kQueueLimit = 32;

struct Record {
    MouseState state;
    std::deque<MouseEvent> queue;
    pc::FarPtr handler;
};

Record& rec() {
    static Record r;
    return r;
}

void on_event(pc::Regs& r) {
    Record& m = rec();
    MouseEvent ev;
    ev.condition = r.ax;
    ev.buttons = r.bx;
    ev.x = r.cx;
    ev.y = r.dx;
    if (r.ax & 0x80) ev.wheel = static_cast<int8_t>(r.bh());
    if (m.queue.size() >= kQueueLimit) m.queue.pop_front();
    m.queue.push_back(ev);
    m.state.event = true;
    m.state.last = ev;
}

uint16_t pixels(int cells) { return static_cast<uint16_t>(cells < 0 ? 0 : cells * 8); }

void mouse_call(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    call(0x33, r);
}

} // namespace

const MouseState& mouse() { return rec().state; }
bool mouse_present() { return rec().state.present; }

bool mouse_reset() {
    Record& m = rec();
    pc::Regs r;
    r.ax = 0;
    r = call(0x33, r);
    m.state = MouseState{};
    m.queue.clear();
    m.state.present = r.ax != 0;
    return m.state.present;
}

void mouse_show() {
    if (mouse_present()) mouse_call(0x01);
}
void mouse_hide() {
    if (mouse_present()) mouse_call(0x02);
}

void mouse_set_pointer(int column, int row) {
    if (mouse_present()) mouse_call(0x04, pixels(column), pixels(row));
}

void mouse_set_limits(int left, int top, int right, int bottom) {
    if (!mouse_present()) return;
    mouse_call(0x07, pixels(left), pixels(right));
    mouse_call(0x08, pixels(top), pixels(bottom));
}

void mouse_install_handler() {
    Record& m = rec();
    if (!m.state.present) return;
    if (m.handler.is_null()) m.handler = pc::register_routine(on_event);
    pc::Regs r;
    r.ax = 0x0C;
    r.cx = 0x8A;   // left or right button pressed, the wheel turned
    r.es = m.handler.seg;
    r.dx = m.handler.off;
    call(0x33, r);
}

bool take_mouse_event(MouseEvent& ev) {
    Record& m = rec();
    if (m.queue.empty()) return false;
    ev = m.queue.front();
    m.queue.pop_front();
    m.state.event = !m.queue.empty();
    return true;
}

bool mouse_event_waiting() {
    // The driver hands over what the terminal sent when it is asked.
    if (rec().queue.empty() && mouse_present()) mouse_call(0x03);
    return !rec().queue.empty();
}

void clear_mouse_events() {
    rec().queue.clear();
    rec().state.event = false;
}

namespace detail {
// After a boot the routine's address is gone with the rest of the PC.
void forget_mouse() { rec() = Record{}; }
} // namespace detail

} // namespace screen
