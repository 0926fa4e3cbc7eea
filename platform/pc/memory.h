// Conventional memory of the emulated PC: 1 MiB (plus the high memory area
// reached by FFFF:xxxx) addressed by far pointers, and the DOS memory blocks
// handed out of it.
#pragma once
#include <cstdint>
#include <span>

namespace pc {

// A real-mode far pointer. In memory it is stored as the offset word, then
// the segment word.
struct FarPtr {
    uint16_t off = 0;
    uint16_t seg = 0;
    constexpr uint32_t linear() const { return static_cast<uint32_t>(seg) * 16u + off; }
    constexpr bool is_null() const { return off == 0 && seg == 0; }
    constexpr FarPtr operator+(uint32_t n) const {
        return FarPtr{static_cast<uint16_t>(off + n), seg};
    }
    friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

constexpr uint32_t kMemorySize = 0x100000 + 0x10000;  // 1 MiB + HMA
constexpr uint32_t kPageSize = 0x10000;               // a 64 KiB DMA page

// Normalised far pointer (offset below 16) for a linear address.
constexpr FarPtr far_from_linear(uint32_t linear) {
    return FarPtr{static_cast<uint16_t>(linear & 15u), static_cast<uint16_t>(linear >> 4)};
}

// Host view of `len` bytes at `p`. A range outside the PC's memory is a
// programming error and aborts.
uint8_t* host_ptr(FarPtr p, uint32_t len);
std::span<uint8_t> host_span(FarPtr p, uint32_t len);

uint8_t peek8(FarPtr p);
uint16_t peek16(FarPtr p);        // little-endian, as the PC stores words
FarPtr peek_far(FarPtr p);        // offset word, then segment word
void poke8(FarPtr p, uint8_t v);
void poke16(FarPtr p, uint16_t v);
void poke_far(FarPtr p, FarPtr v);

// DOS memory blocks (paragraph aligned, zero-filled). A block of up to 64 KiB
// never straddles a 64 KiB page, so transfers from it never meet the DMA
// boundary. Returns a null pointer when memory is exhausted or bytes is 0.
FarPtr dos_alloc(uint32_t bytes);
void dos_free(FarPtr p);
uint32_t dos_free_bytes();  // total still free in the arena

// A DOS memory block freed on destruction. Null when the memory was refused
// (or none was asked for): the caller decides what that means.
class DosBlock {
public:
    DosBlock() = default;
    explicit DosBlock(uint32_t bytes) : ptr_(dos_alloc(bytes)), bytes_(ptr_.is_null() ? 0 : bytes) {}
    // Takes over a block of dos_alloc.
    static DosBlock adopt(FarPtr p, uint32_t bytes);
    DosBlock(DosBlock&& o) noexcept : ptr_(o.ptr_), bytes_(o.bytes_) { o.ptr_ = {}; o.bytes_ = 0; }
    DosBlock& operator=(DosBlock&& o) noexcept;
    DosBlock(const DosBlock&) = delete;
    DosBlock& operator=(const DosBlock&) = delete;
    ~DosBlock() { reset(); }

    explicit operator bool() const { return !ptr_.is_null(); }
    FarPtr far() const { return ptr_; }
    uint32_t size() const { return bytes_; }
    std::span<uint8_t> bytes() const;
    void reset();

private:
    FarPtr ptr_{};
    uint32_t bytes_ = 0;
};

// For tests of the DMA fallback: a block placed across a 64 KiB page on purpose.
FarPtr dos_alloc_across_page(uint32_t bytes);

// Clears memory and the allocator (called by boot and by tests).
void reset_memory();

// Fixed places of the machine's own tables.
constexpr uint16_t kBiosDataSeg = 0x0040;
constexpr uint16_t kDosSeg = 0x0070;          // IO.SYS device headers
constexpr uint16_t kDosDataSeg = 0x00A0;      // List of Lists and friends
constexpr uint16_t kArenaFirstSeg = 0x0800;   // first DOS memory block
constexpr uint16_t kArenaEndSeg = 0xA000;     // end of conventional memory
constexpr uint16_t kRomSeg = 0xF000;          // entry points of the C++ routines

} // namespace pc
