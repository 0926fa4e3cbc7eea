// Memory that ends the program when it cannot be had: zero-filled, and fatal
// with "Trying to allocate zero byte. Aborting..." for an empty request and
// "Not enough memory. Quitting." for a refusal. For the programs and the
// copies; the engine and disk/ take pc::DosBlock and report a refusal.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/pc/memory.h"

// Host memory, for the program's own tables.
void* alloc_or_die(std::size_t count, std::size_t size);

// Conventional memory of the PC, for buffers handed to the BIOS, DOS or a
// block driver (never straddles a 64 KiB page when it fits in one).
pc::FarPtr dos_alloc_or_die(uint32_t count, uint32_t size);

// A conventional-memory block freed on destruction, fatal when refused.
class DosBlock : public pc::DosBlock {
public:
    DosBlock() = default;
    DosBlock(uint32_t count, uint32_t size)
        : pc::DosBlock(adopt(dos_alloc_or_die(count, size), count * size)) {}
};
