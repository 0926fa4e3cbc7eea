// Mounts a mutated floppy image, walks its whole catalog and reads every
// fork. Nothing may crash, hang or read out of bounds, and a walk writes
// nothing to the medium.
#include "fuzz/fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_up_once();
    fuzz::load_image(data, size);
    try {
        fuzz::boot(size > 0 && (data[0] & 1));
        if (fuzz::log_in()) fuzz::walk_volume();
    } catch (const fuzz::ProgramEnd&) {
    }
    hfs::engine_exit();
    if (!fuzz::image_is(data, size)) std::abort();
    return 0;
}
