#include "platform/pc/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace pc {
namespace {

std::unordered_map<uint32_t, Routine>& routines() {
    static std::unordered_map<uint32_t, Routine> r;
    return r;
}
uint16_t next_rom_offset = 0x0100;

} // namespace

FarPtr register_routine(Routine r) {
    // Each routine gets its own address in the ROM segment, 4 bytes apart.
    FarPtr at{next_rom_offset, kRomSeg};
    next_rom_offset = static_cast<uint16_t>(next_rom_offset + 4);
    routines()[at.linear()] = std::move(r);
    return at;
}

FarPtr register_routine_at(FarPtr at, Routine r) {
    routines()[at.linear()] = std::move(r);
    return at;
}

bool has_routine(FarPtr entry) { return routines().count(entry.linear()) != 0; }

void far_call(FarPtr entry, Regs& r) {
    auto it = routines().find(entry.linear());
    if (it == routines().end()) {
        std::fprintf(stderr, "internal error: far call to %04X:%04X, where no code is\n", entry.seg,
                     entry.off);
        std::abort();
    }
    // Copy: the routine may register others while it runs.
    Routine f = it->second;
    f(r);
}

FarPtr get_vector(uint8_t n) { return peek_far(FarPtr{static_cast<uint16_t>(n * 4u), 0}); }
void set_vector(uint8_t n, FarPtr v) { poke_far(FarPtr{static_cast<uint16_t>(n * 4u), 0}, v); }

FarPtr hook_interrupt(uint8_t n, Routine r) {
    FarPtr old = get_vector(n);
    set_vector(n, register_routine(std::move(r)));
    return old;
}

void int86(uint8_t n, Regs& r) {
    FarPtr v = get_vector(n);
    if (v.is_null() || !has_routine(v)) {
        // An unused vector points at an IRET: nothing happens.
        return;
    }
    far_call(v, r);
}

void reset_cpu() {
    routines().clear();
    next_rom_offset = 0x0100;
}

} // namespace pc
