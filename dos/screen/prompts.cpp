// Start-up and exit of the screen, and the Ctrl+Break and critical-error
// prompts that run inside the DOS call that raised them.
#include "dos/screen/internal.h"
#include "platform/pc/machine.h"

namespace screen {
namespace {

using detail::call;
using detail::call_ax;
using detail::st;

constexpr uint8_t kColourMode = 3, kMonoMode = 7, kMonoGraphicsMode = 15;

// True while the quit question is on screen. The question waits for a key, so a further Ctrl+Break
// in that time returns at once instead of drawing a second box over the first.
bool g_break_active = false;

void set_mode(uint8_t mode) { call_ax(0x10, mode); }

// Int 21h function 25h takes the vector number in AL and the handler's address in DS:DX, so the
// routine needs a far address first. For n = 23h, AX becomes 2523h.
void set_vector(uint8_t n, pc::Routine routine) {
    const pc::FarPtr at = pc::register_routine(std::move(routine));
    pc::Regs r;
    r.ax = static_cast<uint16_t>(0x2500 | n);
    r.ds = at.seg;
    r.dx = at.off;
    call(0x21, r);
}

void on_ctrl_break(pc::Regs&) { ctrl_break_prompt(); }
void on_critical_error(pc::Regs& r) { r.set_al(critical_error_prompt()); }

} // namespace

void screen_init(bool black_and_white) {
    detail::State& s = st();
    s = detail::State{};
    detail::forget_mouse();
    pc::at_exit(screen_exit);
    set_vector(0x23, on_ctrl_break);
    set_vector(0x24, on_critical_error);

    // Function 0Fh answers the mode in AL, the columns in AH and the page in BH. Bit 7 of the mode
    // only tells that the memory was not cleared, so it is masked off.
    const pc::Regs v = call_ax(0x10, 0x0F00);
    VideoState& vs = s.video;
    vs.mode = v.al() & 0x7F;
    vs.columns = v.ah();
    vs.page = v.bh() > 7 ? 0 : v.bh();
    switch (vs.mode) {
    case kColourMode: break;
    case kMonoMode: vs.monochrome = true; break;
    case kMonoGraphicsMode:
        vs.mode_set = kMonoMode;
        vs.monochrome = true;
        break;
    default: vs.mode_set = kColourMode; break;
    }
    // In modes 3 and 7 mode_set stays empty: nothing is switched here and screen_exit leaves the
    // mode alone.
    if (vs.mode_set) set_mode(*vs.mode_set);
    s.segment = vs.monochrome ? 0xB000 : 0xB800;
    if (vs.monochrome || black_and_white) s.attrs = Attributes{0x07, 0x70, 0x0F, true};

    pc::Regs c;
    c.ax = 0x0300;
    c = call(0x10, c);
    vs.cursor_start = c.ch();
    vs.cursor_end = c.cl();
    s.initialised = true;

    // The reset comes first because mouse_install_handler returns without doing anything until the
    // reset has found a driver.
    if (mouse_reset()) {
        pc::at_exit([] { call_ax(0x33, 0x0000); });
        mouse_install_handler();
    }
}

void screen_exit() {
    detail::State& s = st();
    if (!s.initialised) return;
    // Cleared before the work, so a second call, direct or through the exit handlers, does
    // nothing.
    s.initialised = false;
    const VideoState& vs = s.video;
    if (vs.mode_set) {
        // The mode goes before the page, since setting a mode selects page 0 again.
        set_mode(vs.mode);
        call_ax(0x10, static_cast<uint16_t>(0x0500 | vs.page));
    }
    pc::Regs r;
    r.ax = 0x0100;
    r.set_ch(vs.cursor_start);
    r.set_cl(vs.cursor_end);
    call(0x10, r);
}

void ctrl_break_prompt() {
    if (g_break_active) return;
    g_break_active = true;
    const int column = cursor_column(), row = cursor_row();
    hide_cursor();
    SaveArea saved;
    draw_box(15, 22, 70, 24, &saved, highlight_attr());
    write_text(17, 23, highlight_attr(), "Do you really want to quit (Y/N) ?");
    beep();
    // This can run inside a DOS call, and DOS cannot be entered again there, so the key comes from
    // the BIOS.
    const int key = detail::bios_read_key();
    restore_rect(saved);
    set_cursor(column, row);
    normal_cursor();
    g_break_active = false;
    // The program ends only after the screen, the cursor and the flag are back in order. Any key
    // but Y continues.
    if (key == 'Y' || key == 'y') pc::terminate(1);
}

uint8_t critical_error_prompt() {
    const int column = cursor_column(), row = cursor_row();
    hide_cursor();
    beep();
    SaveArea saved;
    draw_box(0, 22, 79, 24, &saved, highlight_attr());
    write_text(1, 23, highlight_attr(), "Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?");
    const int key = detail::bios_read_key();
    restore_rect(saved);
    set_cursor(column, row);
    normal_cursor();
    switch (key) {
    case '1': return 1;   // retry
    case '2': return 3;   // fail the call, back to the program
    default: return 2;    // abort: the program ends through its exit handlers
    }
}

} // namespace screen
