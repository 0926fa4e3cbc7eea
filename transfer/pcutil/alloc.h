// Memory that ends the program when it cannot be had: zero-filled, and fatal
// with "Trying to allocate zero byte. Aborting..." for an empty request and
// "Not enough memory. Quitting." for a refusal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pc/memory.h"

// Host memory, for the program's own tables.
void* alloc_or_die(std::size_t count, std::size_t size);

// Conventional memory of the PC, for buffers handed to the BIOS, DOS or a
// block driver (never straddles a 64 KiB page when it fits in one).
pc::FarPtr dos_alloc_or_die(uint32_t count, uint32_t size);
void free_dos_block(pc::FarPtr p);

// A conventional-memory block freed on destruction.
class DosBlock {
public:
    DosBlock() = default;
    DosBlock(uint32_t count, uint32_t size)
        : ptr_(dos_alloc_or_die(count, size)), bytes_(count * size) {}
    DosBlock(DosBlock&& o) noexcept : ptr_(o.ptr_), bytes_(o.bytes_) { o.ptr_ = {}; o.bytes_ = 0; }
    DosBlock& operator=(DosBlock&& o) noexcept;
    DosBlock(const DosBlock&) = delete;
    DosBlock& operator=(const DosBlock&) = delete;
    ~DosBlock() { reset(); }

    pc::FarPtr far() const { return ptr_; }
    uint32_t size() const { return bytes_; }
    std::span<uint8_t> bytes() const;
    void reset();

private:
    pc::FarPtr ptr_{};
    uint32_t bytes_ = 0;
};
