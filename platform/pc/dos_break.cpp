// Ctrl+Break (int 23h, SIGINT) and critical errors (int 24h) of the
// emulated DOS.
#include <csignal>

#include "platform/pc/cpu.h"
#include "platform/pc/drivers.h"
#include "platform/pc/internal.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

#include <signal.h>

namespace pc {
namespace {

volatile std::sig_atomic_t break_flag = 0;

void on_sigint(int) { break_flag = 1; }

} // namespace

bool break_pending() { return break_flag != 0; }

void service_break() {
    if (break_flag == 0) return;
    break_flag = 0;
    Regs r;
    int86(0x23, r);
}

namespace detail {

void install_break_and_critical_errors() {
    break_flag = 0;
    // Without a program's own handler, a critical error fails the call quietly.
    hook_interrupt(0x24, [](Regs& r) { r.set_al(3); });
    hook_interrupt(0x23, [](Regs&) { terminate(1); });

    static bool sigint_installed = false;
    if (!sigint_installed) {
        struct sigaction sa {};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigint_installed = true;
    }
}

int critical_error(uint8_t drive, uint8_t error_code, bool writing) {
    if (!has_routine(get_vector(0x24))) return 3;
    Regs r;
    // Disk error in the data area; fail and retry allowed, ignore is not.
    uint8_t flags = static_cast<uint8_t>(0x06 | 0x08 | 0x10 | (writing ? 0x01 : 0x00));
    r.ax = static_cast<uint16_t>((flags << 8) | drive);
    r.di = error_code;
    FarPtr dev = driver_header_of_drive(drive);
    r.bp = dev.seg;
    r.si = dev.off;
    int86(0x24, r);
    switch (r.al()) {
    case 1: return 1;
    case 2: terminate(kCriticalAbortExitCode);
    default: return 3;   // fail, and ignore where it is not allowed
    }
}

} // namespace detail
} // namespace pc
