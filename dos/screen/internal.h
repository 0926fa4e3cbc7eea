// What the parts of the screen library share.
#pragma once
#include <cstdint>

#include "dos/screen/screen.h"
#include "platform/pc/cpu.h"

namespace screen::detail {

struct State {
    Attributes attrs;
    VideoState video;
    uint16_t segment = 0xB800;
    bool initialised = false;
};
State& st();

// A BIOS or DOS call with AX (and the rest of `r`) as given.
pc::Regs call(uint8_t interrupt, pc::Regs r);
pc::Regs call_ax(uint8_t interrupt, uint16_t ax);

// A key through the BIOS (int 16h 00h), as the prompts read it inside the
// DOS call that raised them: no Ctrl+Break is asked there.
int bios_read_key();

// Forgets the mouse record and its handler's address (a new start-up).
void forget_mouse();

} // namespace screen::detail
