// Creating a file: the blocks of its forks and its catalog record.
//
// A fork gets its blocks in as many grants as the allocator makes; the first
// three runs go into the file record, the others into extents records. The
// MDB's free-block count follows every grant and every release, so it always
// equals the bitmap. Writing the bytes into the blocks is the caller's (the
// block copier); nothing here reaches the medium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hfs.h"
#include "engine/volume.h"

namespace hfs {

using ForkRuns = std::vector<ExtentDescriptor>;

// Allocation blocks that `bytes` bytes take on the mounted volume.
std::uint64_t blocks_for_bytes(std::uint64_t bytes);
std::uint32_t run_blocks(const ForkRuns& runs);

// The MDB's free-block count.
std::uint32_t free_block_count();

// One grant towards a request of `count` blocks: what allocate_blocks
// grants (a free run that holds them, or a partial grant of at least 10
// blocks), or, when only shorter free runs are left, the first of them
// whole. nullopt after the allocator's "Not enough space on the volume.".
std::optional<ExtentDescriptor> grant_blocks(std::uint32_t count);

// Takes `blocks` blocks, asking for what is still missing (grant_blocks)
// until nothing is: a fork may end in runs of any length. NO_SPACE after the allocator refused (it has shown
// "Not enough space on the volume."): every block taken here is given back.
EngineStatus allocate_fork(std::uint32_t blocks, ForkRuns& runs);
// Gives the blocks back.
void release_fork(const ForkRuns& runs);

// Where forks of these block counts would go once `released` is free,
// without changing anything (bitmap and free count are as before): OK with
// one ForkRuns per count, or NO_SPACE.
EngineStatus plan_forks(const ForkRuns& released, const std::vector<std::uint32_t>& blocks,
                        std::vector<ForkRuns>& planned);
// Marks planned runs in use. DAMAGED (nothing marked) when one is taken.
EngineStatus claim_fork(const ForkRuns& runs);

// Every run of both forks of the file record at record_index of the catalog
// node buffer (its record, then its extents records).
EngineStatus file_runs(ForkRuns& out);

struct NewFile {
    std::uint32_t parent = CNID_ROOT_FOLDER;
    std::string name;                       // 1 to 31 characters
    std::array<std::uint8_t, 8> signature{};  // type, creator
    std::uint32_t create_date = 0;
    std::uint32_t modify_date = 0;
    std::uint32_t data_length = 0, resource_length = 0;
    std::uint16_t finder_flags = 0;
    ForkRuns data, resource;                // what allocate_fork gave
    // False: the caller grows the folder's valence itself (adjust_folder_valence),
    // once for many files.
    bool grow_valence = true;
};

// Inserts the file record (a new CNID; the Finder flags given, location and
// clump size 0) with the extents records of runs beyond the third. Counts
// follow: the folder's valence (unless grow_valence is false), the MDB's file
// counts and next CNID, the catalog header's leaf records. EXISTS when the name is taken; on any failure
// nothing of the file stays in the trees (its blocks stay the caller's).
EngineStatus insert_new_file(const NewFile& file, std::uint32_t& cnid);

}  // namespace hfs
