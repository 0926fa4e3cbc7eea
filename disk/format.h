// Low-level format of a 1.44 MB floppy through the BIOS format service
// (int 13h 05h), track by track, with the tracks that fail past the first two
// cylinders marked as used in the bitmap of the volume being created.
#pragma once
#include <cstdint>
#include <span>

namespace disk {

// Statuses of format_floppy_tracks that the caller acts on (BIOS bytes).
constexpr uint16_t FORMAT_MEDIA_CHANGED = 0x06;   // start the whole format again
// Not a BIOS status: no conventional memory for the address fields; nothing
// was formatted.
constexpr uint16_t FORMAT_NO_BUFFER = 0xFFFF;

// The bitmap of the volume being created: bit n (most significant bit first)
// for allocation block n, which is the single sector first_block_sector + n.
struct FormatBitmap {
    std::span<uint8_t> bits;
    uint32_t first_block_sector = 4;
    uint32_t block_count = 0;        // blocks beyond it are never marked
};

// Formats every track of the floppy in `bios_drive`. 0 when each track was
// formatted or marked in `bitmap`; the BIOS status of the first failing track
// of cylinders 0 and 1; the whole AX of a refused set-media-type call. Ends the
// program with exit code 1 when the BIOS hands back an empty parameter table.
uint16_t format_floppy_tracks(uint8_t bios_drive, const FormatBitmap& bitmap);

// Sets the sectors-per-track byte of the diskette parameter table (vector 1Eh)
// to the geometry's 18. The table is left that way.
void set_ddpt_sectors();

// Marks the allocation blocks that hold the sectors of the track as used;
// returns how many bits it set that were clear.
uint32_t mark_bad_track(const FormatBitmap& bitmap, uint16_t cylinder, uint16_t head);

// Whether the drive's medium can have its tracks formatted at all. A block
// device without a format request cannot: only the quick format is possible.
// An empty drive answers yes (the format then fails as the BIOS says).
bool track_format_available(uint8_t bios_drive);

} // namespace disk
