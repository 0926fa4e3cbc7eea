// Registers, interrupts and far calls of the emulated PC. Interrupt vectors
// and far entry points hold far pointers in conventional memory; the code they
// point at is a C++ routine registered at that address.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/pc/memory.h"

namespace pc {

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
    uint16_t ds = 0, es = 0;
    bool carry = false;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
    FarPtr es_bx() const { return FarPtr{bx, es}; }
    FarPtr ds_dx() const { return FarPtr{dx, ds}; }
    FarPtr es_di() const { return FarPtr{di, es}; }
};

using Routine = std::function<void(Regs&)>;

// Registers a routine and returns the far address that runs it. With a
// segment given, the address lies in that segment (a device driver's
// strategy and interrupt routines are offsets in its header's segment).
FarPtr register_routine(Routine r);
FarPtr register_routine_at(FarPtr at, Routine r);

// A far call to `entry`. A call to an address where no routine is registered
// aborts: it would have crashed the PC.
void far_call(FarPtr entry, Regs& r);
bool has_routine(FarPtr entry);

FarPtr get_vector(uint8_t n);
void set_vector(uint8_t n, FarPtr v);
// Installs a routine and points vector n at it; returns the old vector.
FarPtr hook_interrupt(uint8_t n, Routine r);

// Software interrupt n through its vector (int86x).
void int86(uint8_t n, Regs& r);

void reset_cpu();  // forgets every routine (boot and tests)

} // namespace pc
