// The volume bitmap in memory, the allocation of blocks and the mapping of a
// fork's sectors onto the medium.
//
// Only bits are changed here; the MDB's free-block count is kept by the
// operations that allocate or release (file creation and deletion, catalog
// growth).
#pragma once

#include <cstdint>
#include <optional>

#include "engine/hfs.h"
#include "engine/volume.h"

namespace hfs {

inline constexpr std::uint32_t FIRST_BLOCK_SEARCHED = 40;  // blocks 0-39 are never handed out
inline constexpr std::uint32_t SHORTEST_PARTIAL_GRANT = 10;

// Reads the bitmap sectors (from the MDB's bitmap sector) into memory: OK,
// or READ_ERROR after "Error reading data.". OK at once when loaded.
EngineStatus load_bitmap();
// Writes the bitmap back and releases it. On a failed write the bitmap stays
// loaded (the next flush tries again) and the status is returned.
std::uint16_t store_bitmap();
// Forgets the loaded bitmap without writing it.
void drop_bitmap();

// Block n in use (blocks beyond the volume count as in use).
bool block_in_use(std::uint32_t n);

// Finds and marks blocks: the first free run from block 40 that holds
// `count` blocks, or a shorter run of at least 10 blocks (a partial grant);
// never a block at or beyond the volume's last. nullopt after "Not enough
// space on the volume." (Esc or Ctrl+C at its key wait ends the program),
// or when the volume may not be written (volume_writable, reported).
// A request for 0 blocks is granted (first free block, 0) and marks nothing.
std::optional<ExtentDescriptor> allocate_blocks(std::uint32_t count);

// Clears the bits of the blocks of the record's three descriptors (and of
// single extents). Extents outside the volume are damage (reported).
EngineStatus free_extents(const ExtentRecord& extents);
EngineStatus free_extent(ExtentDescriptor extent);
// Sets the bits of an extent (undoing a release, building fixtures).
EngineStatus mark_extent(ExtentDescriptor extent);

// The absolute sector holding sector `s` (from 0) of a fork, and the sectors
// of the same extent from that one on; sector 0 when the fork has no such
// sector.
struct ForkSector {
    std::uint32_t sector = 0;
    std::uint32_t run = 0;
};
ForkSector map_fork_offset(std::uint32_t s, const ExtentRecord& extents, std::uint32_t cnid,
                           std::uint8_t fork_type);

}  // namespace hfs
