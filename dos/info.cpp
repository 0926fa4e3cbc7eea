/*
 * Takes the figures from the master directory block held in memory and from the engine's geometry,
 * converts block counts to bytes and sectors, and prints them as a two-column table. The box saves
 * what it covers before the table is written, and that area is put back after a key press. The
 * block's fields are big-endian, so they are read through be16 and be32.
 */
#include "dos/info.h"

#include <cstdint>
#include <string>

#include "dos/screen/screen.h"
#include "engine/hfs.h"
#include "engine/volume.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

// The frame leaves rows 6 to 18 free, exactly the 13 lines of the table; another line would
// overwrite the bottom edge.
constexpr int BOX_LEFT = 20, BOX_TOP = 5, BOX_RIGHT = 65, BOX_BOTTOM = 19;
constexpr int LABEL_END = 49, VALUE_COLUMN = 51;
// The partition count of the start-up: nothing changes it.
constexpr std::uint64_t PARTITIONS = 1;

struct Line {
    const char* label;
    std::uint64_t value;
};

}  // namespace

void show_volume_info() {
    const std::uint8_t* m = hfs::mdb_buffer();
    const hfs::VolumeGeometry& g = hfs::engine().geometry;
    // Kept in 64 bits because a 16-bit block count times a 32-bit block size can overflow 32 bits.
    const std::uint64_t block_size = hfs::be32(m + hfs::mdb::BLOCK_SIZE);
    const std::uint64_t blocks = hfs::be16(m + hfs::mdb::BLOCK_COUNT);
    const std::uint64_t per_block = block_size / hfs::SECTOR_SIZE;
    const std::uint32_t first_sector = hfs::be16(m + hfs::mdb::FIRST_BLOCK_SECTOR);
    // Gives the sector where the file's first extent starts; where further extents lie is not
    // shown.
    auto first_extent_sector = [&](std::size_t extents) -> std::uint64_t {
        return hfs::block_sector(first_sector, static_cast<std::uint32_t>(per_block), hfs::be16(m + extents));
    };
    const Line lines[] = {
        {"Volume Size:", blocks * block_size},
        {"Free space:", std::uint64_t{hfs::be16(m + hfs::mdb::FREE_BLOCKS)} * block_size},
        {"Number of files:", hfs::be32(m + hfs::mdb::FILE_COUNT)},
        {"Number of folders:", hfs::be32(m + hfs::mdb::FOLDER_COUNT)},
        {"Next File ID:", hfs::be32(m + hfs::mdb::NEXT_CNID)},
        {"MDB Offset:", g.mdb_sector},
        {"Partitions:", PARTITIONS},
        {"Cluster Size:", block_size},
        {"Number of Sectors:", blocks * per_block},
        {"Extensions Offset:", first_extent_sector(hfs::mdb::EXTENTS_FILE_EXTENTS)},
        {"Extensions Size (sectors):", hfs::be32(m + hfs::mdb::EXTENTS_FILE_SIZE) / hfs::SECTOR_SIZE},
        {"Catalog Offset:", first_extent_sector(hfs::mdb::CATALOG_FILE_EXTENTS)},
        {"Catalog Size (sectors):", hfs::be32(m + hfs::mdb::CATALOG_FILE_SIZE) / hfs::SECTOR_SIZE},
    };

    screen::SaveArea saved;
    const std::uint8_t normal = screen::normal_attr();
    screen::draw_box(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM, &saved, normal);
    screen::write_text(22, BOX_TOP, screen::marked_attr(), "Informations about the Macintosh volume");
    int row = BOX_TOP + 1;
    for (const Line& l : lines) {
        const std::string label = l.label;
        // Right-aligned to end at LABEL_END: the 12 characters of "Volume Size:" start at column
        // 38 and end at 49.
        screen::write_text(LABEL_END + 1 - static_cast<int>(label.size()), row, normal, label);
        // Inside the frame: 14 digits hold every figure an HFS volume can have.
        screen::write_text(VALUE_COLUMN, row, normal, std::to_string(l.value).substr(0, BOX_RIGHT - VALUE_COLUMN));
        ++row;
    }
    show_message("Hit a key...");
    screen::read_key();
    screen::restore_rect(saved);
}

}  // namespace kstrldos
