/*
 * Both allocators check the request before making it, so the caller gets a whole block or never
 * regains control.
 */
#include "transfer/pcutil/alloc.h"

#include <cstdlib>

#include "ui/front_end.h"

namespace {
constexpr const char* kZero = "Trying to allocate zero byte. Aborting...";
constexpr const char* kRefused = "Not enough memory. Quitting.";
} // namespace

void* alloc_or_die(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) fatal_error(kZero);
    // Dividing tests for overflow without computing a product that could itself wrap.
    if (count > static_cast<std::size_t>(-1) / size) fatal_error(kRefused);
    void* p = std::calloc(count, size);
    if (!p) fatal_error(kRefused);
    return p;
}

pc::FarPtr dos_alloc_or_die(uint32_t count, uint32_t size) {
    if (count == 0 || size == 0) fatal_error(kZero);
    // Widened first, so 65536 times 65536 is refused, not wrapped to 0.
    const uint64_t bytes = uint64_t{count} * size;
    if (bytes > pc::kMemorySize) fatal_error(kRefused);
    const pc::FarPtr p = pc::dos_alloc(static_cast<uint32_t>(bytes));
    if (p.is_null()) fatal_error(kRefused);
    return p;
}
