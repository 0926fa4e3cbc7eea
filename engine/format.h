// FORMAT: lays down the tracks of a 1.44 MB floppy (unless a quick format is
// asked for) and writes an empty HFS volume built in memory: boot blocks,
// MDB and its alternate copy, bitmap, an extents tree (its header, and a leaf
// of bad-block extents when tracks failed), and a catalog holding the root
// folder, its thread and the invisible Desktop file.
//
// Every value follows from the floppy geometry of the DiskContext (N = 2880
// sectors, one sector per allocation block), so two formats differ only in
// the name, the dates and the bad blocks.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/hfs.h"

namespace hfs {

// Layout of a new volume on N sectors (allocation block n is sector n + 4).
namespace new_volume {
inline constexpr std::uint32_t BITMAP_SECTOR = 3;
inline constexpr std::uint32_t FIRST_BLOCK_SECTOR = 4;
inline constexpr std::uint16_t TREE_BLOCKS = 22;            // each B*-tree file
inline constexpr std::uint16_t EXTENTS_START = 0;
inline constexpr std::uint16_t CATALOG_START = 22;
inline constexpr std::uint16_t DESKTOP_BLOCK = 44;
inline constexpr std::uint32_t USED_BLOCKS = 45;            // blocks 0-44
inline constexpr std::uint32_t ZEROED_SECTORS = 54;         // sectors 0-53
inline constexpr std::uint32_t TREE_BYTES = 11264;          // 22 nodes of 512
inline constexpr std::uint32_t CLUMP_SIZE = 2048;
inline constexpr std::uint32_t NEXT_CNID = 18;
inline constexpr std::uint32_t WRITE_COUNT = 0xC4858D9Du;
inline constexpr std::uint32_t DESKTOP_CNID = 16;
inline constexpr std::uint32_t BAD_BLOCKS_CNID = 5;
inline constexpr std::uint32_t DESKTOP_FORK_SIZE = 321;

// N − 6 blocks: the boot blocks, MDB and bitmap before them, the alternate
// MDB and the last sector after them.
inline constexpr std::uint32_t block_count(std::uint32_t total_sectors) { return total_sectors - 6; }
// The alternate MDB of an N-sector floppy: its second-to-last sector.
inline constexpr std::uint32_t alternate_mdb_sector(std::uint32_t total_sectors) {
    return total_sectors - 2;
}
}  // namespace new_volume

// Results of format_volume.
enum FormatResult : int {
    FORMAT_OK = 0,
    // The low-level format failed (not by a changed medium); nothing written.
    FORMAT_TRACKS_FAILED = -3,
    // A full format was asked for a drive whose medium cannot have its tracks
    // formatted (a block device without a format request). Nothing was
    // written or shown: the front end offers the quick format instead.
    FORMAT_QUICK_ONLY = -4,
    // More bad tracks than one extents leaf can record; nothing written.
    FORMAT_TOO_MANY_BAD_TRACKS = -5,
    // Positive results: a structure write failed; the sum of the statuses.
};

// What the front ends may offer for the selected drive: the full format only
// in BIOS mode on a medium whose tracks can be formatted.
bool full_format_available();

// The whole FORMAT of the selected drive with volume name `name` (Mac OS
// Roman; cut to 27 characters, "Untitled" when empty). With `quick`, or in
// the IOCTL and driver modes, the tracks are not formatted. Every failure is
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
void build_mdb(NodeBuffer b, std::string_view name, std::uint32_t now,
               std::uint32_t total_sectors, std::uint16_t free_blocks);
// `bad_records`: the leaf records of bad-block extents in node 1 (0: none).
void build_extents_header(NodeBuffer b, std::uint16_t bad_records = 0);
void build_catalog_header(NodeBuffer b);
void build_catalog_leaf(NodeBuffer b, std::string_view name, std::uint32_t now);
void build_desktop_fork(NodeBuffer b);

// The runs of set bits from block USED_BLOCKS up to block_count − 1, in block
// order: the blocks the low-level format marked as bad.
std::vector<ExtentDescriptor> bad_block_runs(std::span<const std::uint8_t> bitmap,
                                             std::uint32_t block_count);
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

// Clear bits among blocks 0 to block_count − 1.
std::uint16_t count_free_blocks(std::span<const std::uint8_t> bitmap, std::uint32_t block_count);

}  // namespace hfs
