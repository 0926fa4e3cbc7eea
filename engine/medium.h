// What the engine asks the PC about the medium in the selected drive.
#pragma once

#include <cstdint>
#include <optional>

namespace hfs {

// Sectors of the medium in the selected drive, when the PC can tell (BIOS
// and IOCTL modes; a driver unit does not name its drive).
std::optional<std::uint64_t> medium_sector_count();
// Pushes what was written to the medium (fsync); 0 or a BIOS status.
std::uint8_t flush_medium();

}  // namespace hfs
