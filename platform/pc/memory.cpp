/*
 * Keeps the emulated PC's memory as one zero-filled host buffer and hands out its DOS arena in
 * 16-byte paragraphs, recorded in an ordered map from first paragraph to length. Far pointers
 * become host pointers in host_ptr, which checks the range and on which the peeks, pokes and
 * DosBlock::bytes rest. The allocators search with fits and claim with take. Buffer and map are
 * process-wide and have no lock.
 */
#include "platform/pc/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace pc {
namespace {

std::vector<uint8_t>& ram() {
    static std::vector<uint8_t> m(kMemorySize, 0);
    return m;
}

// Allocated blocks: first paragraph -> paragraphs.
std::map<uint16_t, uint32_t>& blocks() {
    static std::map<uint16_t, uint32_t> b;
    return b;
}

[[noreturn]] void out_of_range(uint32_t linear, uint32_t len) {
    std::fprintf(stderr, "internal error: memory access %05Xh+%u outside the PC's memory\n",
                 linear, len);
    std::abort();
}

// Compares the pages of the first and last byte: 16 bytes at paragraph 0FFFh end at FFFFh and stay
// in page 0, while 32 bytes end at 1000Fh and cross.
bool crosses_page(uint32_t first_para, uint32_t bytes) {
    uint32_t start = first_para * 16u;
    return bytes > 0 && (start / kPageSize) != ((start + bytes - 1) / kPageSize);
}

// On an overlap blocker_end lies beyond start, so a search resumed there moves forward; for a
// range outside the arena it is the arena's end, which stops the search.
bool fits(uint32_t start, uint32_t paras, uint32_t& blocker_end) {
    if (start < kArenaFirstSeg || start + paras > kArenaEndSeg) {
        blocker_end = kArenaEndSeg;
        return false;
    }
    for (auto& [first, n] : blocks()) {
        if (first < start + paras && first + n > start) {
            blocker_end = first + n;
            return false;
        }
    }
    return true;
}

FarPtr take(uint32_t start, uint32_t paras) {
    blocks()[static_cast<uint16_t>(start)] = paras;
    std::memset(ram().data() + start * 16u, 0, paras * 16u);
    return FarPtr{0, static_cast<uint16_t>(start)};
}

constexpr uint32_t kPageParas = kPageSize / 16;

// First fit; a block of up to one page moves to the next page rather than
// straddle one.
FarPtr allocate(uint32_t bytes) {
    if (bytes == 0 || bytes > (kArenaEndSeg - kArenaFirstSeg) * 16u) return {};
    uint32_t paras = (bytes + 15) / 16;
    uint32_t start = kArenaFirstSeg;
    while (start + paras <= kArenaEndSeg) {
        // Paragraph 0FFFh moves to 1000h here; fits checks the arena's end again, since the move
        // may run past it.
        if (bytes <= kPageSize && crosses_page(start, bytes)) start = (start / kPageParas + 1) * kPageParas;
        uint32_t blocker_end = 0;
        if (fits(start, paras, blocker_end)) return take(start, paras);
        start = blocker_end;
    }
    return {};
}

// Puts half the paragraphs below a page start: 32 bytes take paragraphs 0FFFh and 1000h.
FarPtr allocate_across_page(uint32_t bytes) {
    if (bytes < 32) bytes = 32;
    uint32_t paras = (bytes + 15) / 16;
    uint32_t half = std::max<uint32_t>(1, paras / 2);
    for (uint32_t page = (kArenaFirstSeg / kPageParas + 1) * kPageParas; page < kArenaEndSeg;
         page += kPageParas) {
        uint32_t blocker_end = 0;
        if (fits(page - half, paras, blocker_end)) return take(page - half, paras);
    }
    return {};
}

} // namespace

uint8_t* host_ptr(FarPtr p, uint32_t len) {
    uint32_t lin = p.linear();
    // Compared by subtraction, since lin + len could wrap in 32 bits and pass.
    if (lin > kMemorySize || len > kMemorySize - lin) out_of_range(lin, len);
    return ram().data() + lin;
}

std::span<uint8_t> host_span(FarPtr p, uint32_t len) { return {host_ptr(p, len), len}; }

uint8_t peek8(FarPtr p) { return *host_ptr(p, 1); }
uint16_t peek16(FarPtr p) {
    const uint8_t* q = host_ptr(p, 2);
    return static_cast<uint16_t>(q[0] | (q[1] << 8));
}
// p + 2 wraps within the segment: with offset FFFEh the segment word comes from offset 0000h.
FarPtr peek_far(FarPtr p) { return FarPtr{peek16(p), peek16(p + 2)}; }
void poke8(FarPtr p, uint8_t v) { *host_ptr(p, 1) = v; }
void poke16(FarPtr p, uint16_t v) {
    uint8_t* q = host_ptr(p, 2);
    q[0] = static_cast<uint8_t>(v);
    q[1] = static_cast<uint8_t>(v >> 8);
}
void poke_far(FarPtr p, FarPtr v) {
    poke16(p, v.off);
    poke16(p + 2, v.seg);
}

DosBlock DosBlock::adopt(FarPtr p, uint32_t bytes) {
    DosBlock b;
    b.ptr_ = p;
    b.bytes_ = p.is_null() ? 0 : bytes;
    return b;
}

DosBlock& DosBlock::operator=(DosBlock&& o) noexcept {
    if (this != &o) {
        reset();
        ptr_ = o.ptr_;
        bytes_ = o.bytes_;
        o.ptr_ = {};
        o.bytes_ = 0;
    }
    return *this;
}

std::span<uint8_t> DosBlock::bytes() const {
    if (ptr_.is_null()) return {};
    return host_span(ptr_, bytes_);
}

void DosBlock::reset() {
    if (!ptr_.is_null()) dos_free(ptr_);
    ptr_ = {};
    bytes_ = 0;
}

FarPtr dos_alloc(uint32_t bytes) { return allocate(bytes); }
FarPtr dos_alloc_across_page(uint32_t bytes) { return allocate_across_page(bytes); }

// Looks up the segment alone, as blocks start at offset 0; a segment that starts no block is
// ignored.
void dos_free(FarPtr p) {
    if (p.is_null()) return;
    blocks().erase(p.seg);
}

uint32_t dos_free_bytes() {
    uint32_t used = 0;
    for (auto& [seg, paras] : blocks()) used += paras;
    return (kArenaEndSeg - kArenaFirstSeg - used) * 16u;
}

void reset_memory() {
    std::fill(ram().begin(), ram().end(), uint8_t{0});
    blocks().clear();
}

} // namespace pc
