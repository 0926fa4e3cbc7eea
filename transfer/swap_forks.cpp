// SWAP: the forks' extent records and start blocks change places in the
// file's catalog record; no block of either fork moves.
#include "transfer/swap_forks.h"

#include <algorithm>
#include <cstdint>

#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/hfs.h"
#include "engine/volume.h"

int swap_forks(std::string_view name) {
    using namespace hfs;
    std::uint8_t* node = find_catalog_key(current_folder().cnid, name);
    if (!node) return 1;
    std::uint8_t* key = record_at(node);
    if (!key || record_type(key) != RECORD_FILE) return 1;
    std::uint8_t* rec = record_data(key);
    const auto bs = static_cast<std::uint64_t>(engine().geometry.block_size);
    // True when the record's three extents hold the whole fork. With 1,024-byte blocks and counts
    // 3, 2 and 0, the physical size must be 5,120. Any larger size means further extents are
    // recorded outside this record, where the swaps below would not reach them.
    auto whole = [&](std::size_t extents_at, std::size_t physical_at) {
        std::uint64_t blocks = 0;
        for (const ExtentDescriptor& d : read_extent_record(rec + extents_at)) blocks += d.count;
        return blocks * bs == be32(rec + physical_at);
    };
    if (!whole(file_record::RSRC_EXTENTS, file_record::RSRC_PHYSICAL_SIZE)) return 2;
    if (!whole(file_record::DATA_EXTENTS, file_record::DATA_PHYSICAL_SIZE)) return 3;
    std::swap_ranges(rec + file_record::DATA_EXTENTS, rec + file_record::RSRC_EXTENTS, rec + file_record::RSRC_EXTENTS);
    // The range runs from one start block to the other, so the logical and physical sizes between
    // them change places too and stay with their extents.
    std::swap_ranges(rec + file_record::DATA_START_BLOCK, rec + file_record::RSRC_START_BLOCK,
                     rec + file_record::RSRC_START_BLOCK);
    if (!write_node(catalog_cursor().node_number, node)) return 1;
    flush_volume();
    return 0;
}
