// Takes every DOS memory block that is left, so that the next allocation is
// refused; gives them back on destruction.
#pragma once
#include <vector>

#include "platform/pc/memory.h"

namespace test_support {

class DosMemoryTaken {
public:
    DosMemoryTaken() {
        for (uint32_t size = 0x10000; size >= 16; size /= 2)
            for (pc::FarPtr p = pc::dos_alloc(size); !p.is_null(); p = pc::dos_alloc(size)) held_.push_back(p);
    }
    ~DosMemoryTaken() {
        for (pc::FarPtr p : held_) pc::dos_free(p);
    }
    DosMemoryTaken(const DosMemoryTaken&) = delete;
    DosMemoryTaken& operator=(const DosMemoryTaken&) = delete;

private:
    std::vector<pc::FarPtr> held_;
};

} // namespace test_support
