// The volume check: the whole structure of the logged-in volume, over the
// working copies in memory (the catalog copy, the extents copy and the
// bitmap, loaded when they are not yet).
//
// It covers both B*-trees (header counts, node kinds and heights, sibling
// links both ways, the leaf chain against what the index reaches, key order,
// the node map against the nodes in use), the catalog's records (a thread
// for every folder, every thread pointing to its record, no folder inside
// itself, valences, the MDB's file and folder counts), every extent inside
// the allocation area, no block owned twice, the bitmap and the MDB's free
// count against the blocks in use, and the next file number. The cost is
// linear in the size of the trees and the number of blocks.
//
// Before the first write of a log-in the engine runs it once
// (volume_writable); a fault then refuses every write until the next log-in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/volume.h"

namespace hfs {

enum class CheckKind : std::uint8_t {
    TREE_HEADER,    // header fields: counts, root, first and last leaf, depth
    NODE_KIND,      // a node of the wrong kind or height, or unsound offsets
    SIBLING_LINK,   // forward and backward links of a level disagree
    LEAF_CHAIN,     // the leaf chain is not what the index reaches
    KEY_ORDER,      // keys not strictly ascending in the Mac's order
    NODE_MAP,       // a node the tree uses is free in the node map, or the reverse
    RECORD,         // a record that cannot be read, or of an unknown type
    THREAD,         // a folder without its thread, a thread without its record
    FOLDER_LOOP,    // a folder inside itself
    VALENCE,        // a folder's entry count
    MDB_COUNT,      // the MDB's file, folder or free-block counts
    EXTENT_RANGE,   // an extent outside the allocation area, or missing extents
    BLOCK_SHARED,   // a block owned twice
    BITMAP,         // the bitmap against the blocks in use
    FILE_NUMBER,    // the next file number, or a number used twice
};

struct CheckFinding {
    CheckKind kind = CheckKind::RECORD;
    bool note = false;  // harmless: reported, not damage
    std::string text;   // "the allocation bitmap marks block 412 free but "Letter" uses it"
};

// A file's first blocks that another owner has too, for the copies that
// read it: "block 50" or "blocks 50-52", and the other owner ("\"f00\"",
// "the catalog file").
struct SharedBlocks {
    std::string blocks;
    std::string other;
};

struct CheckReport {
    std::vector<CheckFinding> findings;  // in the order found
    std::map<std::uint32_t, SharedBlocks> shared;  // by file number, whatever the cap
    std::uint32_t omitted = 0;           // findings past the cap, not listed
    std::uint32_t omitted_faults = 0;    // of them, the faults
    std::uint32_t largest_file_number = 0;  // of every number in use (at least 4)
    bool read_failed = false;            // the extents copy or the bitmap could not be read

    const CheckFinding* first_fault() const;
    bool sound() const { return first_fault() == nullptr && !read_failed; }
    // Every fault found, the unlisted ones too.
    std::uint32_t fault_count() const;
};

// Checks the logged-in volume. The catalog copy must be open; the extents
// copy and the bitmap are loaded when they are not. Nothing is changed.
CheckReport check_volume();

// The files whose blocks another owner has too (CheckReport::shared), for
// the copies that read them: the check without the bitmap, its findings
// dropped; none once the check before a write passed.
std::map<std::uint32_t, SharedBlocks> shared_file_blocks();

// ---------------------------------------------------------------------------
// The check as a command (kstrldos /V and VERIFY)
// ---------------------------------------------------------------------------

struct CheckListing {
    std::vector<std::string> lines;  // a sentence per finding, in the order found
    std::uint32_t faults = 0;
    bool unreadable = false;         // part of the volume could not be read
    std::string summary;             // "3 faults: the volume should not be written."
};

// The report as the command shows it: each finding as a sentence (a note
// after "Note: "), a line for the findings past the cap, and the summary.
CheckListing check_listing(const CheckReport& report);
// The check of the mounted volume for a run that has not logged in: the
// catalog copy is made without a message; a fault that stops it is the one
// finding (nothing past it can be reached), a read failure makes the
// listing unreadable. Nothing is written.
CheckListing check_mounted_volume();

// ---------------------------------------------------------------------------
// The gate of every write
// ---------------------------------------------------------------------------

// True when the logged-in volume may be written. The first call of a log-in
// runs check_volume; its first fault becomes the volume's damage ("The
// volume is damaged: <fault>." shown once, engine().damage_text), and from
// then on nothing is written until the next log-in. The commands that write
// ask first; the allocator, new file numbers, deletes, renames and the
// volume name ask again (the flush writes nothing once the damage is known).
bool volume_writable();

// The number of a new file or folder: the MDB's next number when it is above
// every number in use, else the one after the largest in use (never
// FFFFFFFEh or FFFFFFFFh, so that the MDB's next number stays one that the
// check accepts). DAMAGED when
// the volume may not be written; NO_SPACE after "The volume has no free
// file numbers.".
EngineStatus new_file_number(std::uint32_t& out);
// The number new_file_number gives when the MDB's next number is `mdb_next`
// and the largest number in use `largest`; nullopt when none is left.
std::optional<std::uint32_t> file_number_after(std::uint32_t mdb_next, std::uint32_t largest);
// A new entry took the number: the MDB's next number is the one after it.
void file_number_taken(std::uint32_t cnid);

}  // namespace hfs
