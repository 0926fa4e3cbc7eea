// FORMAT: writes an empty HFS volume built in memory over the whole medium:
// boot blocks, MDB and its alternate copy, bitmap, an extents tree (its
// header, and a leaf of bad-block extents when tracks failed), and a catalog
// holding the root folder, its thread and the invisible Desktop file.
//
// A 1.44 MB floppy (2880 sectors, also when the medium's size is unknown)
// may have its tracks laid down first and gets the fixed floppy volume. Any
// other medium gets the quick format only, with a layout that follows from
// its size (plan_volume); the floppy's layout is that rule at 2880 sectors.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/hfs.h"

namespace hfs {

// Constants of every new volume.
namespace new_volume {
inline constexpr std::uint32_t FLOPPY_SECTORS = 2880;
inline constexpr std::uint32_t BITMAP_SECTOR = 3;
inline constexpr std::uint32_t ZEROED_SECTORS = 54;         // floppy: sectors 0-53
inline constexpr std::uint32_t NEXT_CNID = 18;
inline constexpr std::uint32_t WRITE_COUNT = 0xC4858D9Du;
inline constexpr std::uint32_t DESKTOP_CNID = 16;
inline constexpr std::uint32_t BAD_BLOCKS_CNID = 5;
inline constexpr std::uint32_t DESKTOP_FORK_SIZE = 321;
// The smallest medium that takes a volume: a 400K floppy.
inline constexpr std::uint32_t MIN_SECTORS = 800;
}  // namespace new_volume

// Where everything of a new volume lies. Allocation block n starts at sector
// first_block_sector + n x sectors_per_block; the extents file is blocks
// 0 to tree_blocks - 1, the catalog file the next tree_blocks, the Desktop
// file's resource fork the block after them.
struct VolumeLayout {
    std::uint32_t total_sectors = 0;
    std::uint32_t sectors_per_block = 1;
    std::uint32_t bitmap_sectors = 1;
    std::uint32_t block_count = 0;
    std::uint32_t tree_blocks = 0;   // each B*-tree file

    std::uint32_t block_size() const { return sectors_per_block * SECTOR_SIZE; }
    std::uint32_t first_block_sector() const { return new_volume::BITMAP_SECTOR + bitmap_sectors; }
    std::uint32_t tree_bytes() const { return tree_blocks * block_size(); }
    std::uint32_t tree_nodes() const { return tree_bytes() / NODE_SIZE; }
    // Map nodes each tree needs beyond its header's map record: nodes 1 to
    // map_nodes() of both files.
    std::uint32_t map_nodes() const;
    std::uint32_t catalog_start() const { return tree_blocks; }
    std::uint32_t desktop_block() const { return 2 * tree_blocks; }
    std::uint32_t used_blocks() const { return 2 * tree_blocks + 1; }
    std::uint32_t clump_size() const { return 4 * block_size(); }
    // The medium's second-to-last sector, where readers look for it.
    std::uint32_t alternate_mdb_sector() const { return total_sectors - 2; }
    std::uint32_t sector_of_block(std::uint32_t n) const {
        return first_block_sector() + n * sectors_per_block;
    }
};

// The layout for a medium of `total_sectors`: the smallest block size (a
// multiple of 512) that leaves at most 65,535 blocks once the boot blocks,
// MDB, bitmap (a bit for each block the whole medium would hold) and the
// alternate MDB are set aside; each tree file 1/128 of the blocks. Nothing
// for a medium below 400K, or one so large that a tree file's size would not
// fit its 32-bit field.
std::optional<VolumeLayout> plan_volume(std::uint64_t total_sectors);
// The layout of the 1.44 MB floppy.
VolumeLayout floppy_layout();

// Results of format_volume.
enum FormatResult : int {
    FORMAT_OK = 0,
    // The low-level format failed (not by a changed medium), or no memory
    // was left for the work block; nothing written.
    FORMAT_TRACKS_FAILED = -3,
    // A full format was asked for a drive whose medium cannot have its tracks
    // formatted (a block device without a format request). Nothing was
    // written or shown: the front end offers the quick format instead.
    FORMAT_QUICK_ONLY = -4,
    // More bad tracks than one extents leaf can record; nothing written.
    FORMAT_TOO_MANY_BAD_TRACKS = -5,
    // The medium is too small or too large for a volume (reported); nothing
    // written.
    FORMAT_MEDIUM_SIZE = -6,
    // Positive results: a structure write failed; the sum of the statuses.
};

// What the front ends may offer for the selected drive: the full format only
// in BIOS mode on a 1.44 MB floppy whose tracks can be formatted.
bool full_format_available();

// The whole FORMAT of the selected drive with volume name `name` (Mac OS
// Roman; cut to 27 characters, "Untitled" when empty). With `quick`, in the
// IOCTL and driver modes, or on a medium that is not a 1.44 MB floppy, the
// tracks are not formatted. The structures are written in one write group,
// and only they: the data area keeps what the medium held. Every failure is
// reported here ("Formatting error." with "Hit a key...", a beep and a key
// wait; "Error writing data." before it when a write failed), so the front
// ends show nothing more; a non-zero result is a failed FORMAT. What was
// written is pushed to the medium before the return. Once the medium is
// touched the engine forgets the volume logged in before (working copies,
// bitmap, mount): log in again to use the new one.
int format_volume(std::string_view name, bool quick);

// The name as the volume will hold it: at most 27 characters, "Untitled"
// for an empty one.
std::string_view volume_name_for_format(std::string_view name);

// Builders: each fills a zeroed 512-byte buffer.
void build_mdb(NodeBuffer b, const VolumeLayout& v, std::string_view name, std::uint32_t now,
               std::uint16_t free_blocks);
// `bad_records`: the leaf records of bad-block extents in node 1 (0: none).
void build_extents_header(NodeBuffer b, const VolumeLayout& v, std::uint16_t bad_records = 0);
void build_catalog_header(NodeBuffer b, const VolumeLayout& v);
// Map node k (from 1) of a tree of the layout: linked to the next one.
void build_map_node(NodeBuffer b, const VolumeLayout& v, std::uint32_t k);
void build_catalog_leaf(NodeBuffer b, const VolumeLayout& v, std::string_view name, std::uint32_t now);
void build_desktop_fork(NodeBuffer b);

// The runs of set bits from the first free block up to block_count − 1, in
// block order: the blocks the low-level format marked as bad.
std::vector<ExtentDescriptor> bad_block_runs(std::span<const std::uint8_t> bitmap,
                                             const VolumeLayout& v);
// Leaf records needed for `runs` (three extents a record).
inline std::size_t bad_block_records(std::size_t runs) {
    return (runs + extent_record::DESCRIPTORS - 1) / extent_record::DESCRIPTORS;
}
// The most records an extents leaf holds (20 bytes each and an offset slot).
inline constexpr unsigned EXTENTS_LEAF_CAPACITY =
    (NODE_SIZE - node::DESCRIPTOR_SIZE - 2) / (extents_key::LEAF_RECORD_SIZE + 2);   // 22
// Node 1 of the extents file: the bad-block file's extents, keyed (CNID 5,
// data fork, first block within the file). False when they do not fit.
bool build_bad_block_leaf(NodeBuffer b, std::span<const ExtentDescriptor> runs);

// Clear bits among blocks 0 to block_count − 1; blocks past the end of
// `bitmap` count as clear.
std::uint16_t count_free_blocks(std::span<const std::uint8_t> bitmap, std::uint32_t block_count);

}  // namespace hfs
