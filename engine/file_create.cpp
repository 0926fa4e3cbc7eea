// File creation: fork blocks in any number of runs, the file record and the
// extents records of its overflow runs.
#include "engine/file_create.h"

#include <algorithm>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/catalog_internal.h"
#include "engine/check.h"

namespace hfs {

namespace {

// Counts how many blocks of the run the bitmap marks as used, so callers can tell a run that is
// wholly free (0) from one partly or wholly taken.
int used_blocks(const ExtentDescriptor& d) {
    int n = 0;
    for (std::uint32_t b = d.start; b < std::uint32_t{d.start} + d.count; ++b) n += block_in_use(b);
    return n;
}

// Joins a grant to the last run when it starts right where that run ends, which keeps a fork in as
// few extents as possible: 100+6 followed by 106+4 becomes 100+10. The joined count must fit the
// 16-bit field, so past FFFFh a new run starts.
void append_run(ForkRuns& runs, ExtentDescriptor g) {
    if (!runs.empty()) {
        ExtentDescriptor& last = runs.back();
        if (std::uint32_t{last.start} + last.count == g.start && std::uint32_t{last.count} + g.count <= 0xFFFF) {
            last.count = static_cast<std::uint16_t>(last.count + g.count);
            return;
        }
    }
    runs.push_back(g);
}

ExtentRecord first_three(const ForkRuns& runs) {
    ExtentRecord r{};
    for (std::size_t i = 0; i < r.size() && i < runs.size(); ++i) r[i] = runs[i];
    return r;
}

// Undoes add_overflow for both forks. That function opens the extents copy before it adds
// anything, so a copy that is not open holds no records to take back.
void remove_overflow(std::uint32_t cnid) {
    if (!extents_cursor().work_file.open) return;
    remove_extent_records(cnid, FORK_DATA);
    remove_extent_records(cnid, FORK_RESOURCE);
}

// Extents records for the runs after the third.
EngineStatus add_overflow(const ForkRuns& runs, std::uint32_t cnid, std::uint8_t fork) {
    if (runs.size() <= extent_record::DESCRIPTORS) return EngineStatus::OK;
    EngineStatus st = open_extents_copy();
    if (st != EngineStatus::OK) return st;
    std::uint32_t first_block = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i >= extent_record::DESCRIPTORS) {
            // The record is keyed by the position of the run inside the fork, not on the volume:
            // with runs of 10, 5, 3 and 7 blocks, the fourth is filed under block 18.
            st = add_extent_record(runs[i], cnid, static_cast<std::uint16_t>(first_block), fork);
            if (st != EngineStatus::OK) return st;
        }
        first_block += runs[i].count;
    }
    return EngineStatus::OK;
}

// The first run of free blocks at or after `from` and before `end` (count
// 0 when there is none), measured up to `enough` blocks. Whole bytes of
// used blocks are skipped.
ExtentDescriptor free_run(std::uint32_t from, std::uint32_t end, std::uint32_t enough) {
    const std::vector<std::uint8_t>& bits = engine().bitmap.bits;
    // A block past the end of the loaded bits counts as used, so it is never offered.
    auto used = [&](std::uint32_t n) { return bit_byte(n) >= bits.size() || (bits[bit_byte(n)] & bit_mask(n)); };
    std::uint32_t n = from;
    while (n < end && used(n)) {
        // The skip of eight is taken only on a byte boundary. It may carry n beyond `end`, which
        // is why the test after the loop is >= and not ==.
        if (n % 8 == 0 && bit_byte(n) < bits.size() && bits[bit_byte(n)] == 0xFF) n += 8;
        else ++n;
    }
    if (n >= end) return {};
    std::uint32_t m = n;
    while (m < end && m - n < enough && !used(m)) ++m;
    return {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(m - n)};
}

}  // namespace

// Grants up to `count` blocks as one run, perhaps fewer; the caller asks again for the rest. It
// looks through the bitmap first, only to choose a length that allocate_blocks can meet, and
// leaves the marking to that call.
std::optional<ExtentDescriptor> grant_blocks(std::uint32_t count) {
    if (count == 0 || load_bitmap() != EngineStatus::OK) return allocate_blocks(count);
    const std::uint32_t limit = engine().geometry.block_count;
    std::uint32_t from = std::max(engine().bitmap.scan_from, FIRST_BLOCK_SEARCHED);
    // A run is measured no further than the decision needs, and never beyond what a 16-bit count
    // can hold.
    const std::uint32_t enough = std::min<std::uint32_t>(std::max(count, SHORTEST_PARTIAL_GRANT), 0xFFFF);
    ExtentDescriptor first{};
    for (ExtentDescriptor run = free_run(from, limit, enough); run.count != 0;
         run = free_run(std::uint32_t{run.start} + run.count, limit, enough)) {
        // The allocator's own choice: a run that holds the request, or one
        // long enough for a partial grant.
        if (run.count >= count || run.count >= SHORTEST_PARTIAL_GRANT)
            return allocate_blocks(std::min<std::uint32_t>(run.count, count));
        if (first.count == 0) first = run;
    }
    // Only short runs are left: the first of them, which the allocator
    // grants whole when asked for its length.
    return allocate_blocks(first.count != 0 ? first.count : count);
}

// Rounds up to whole blocks: with 512-byte blocks, 513 bytes need 2. With no block size known, a
// length other than zero gives the largest number, so that it cannot pass for one that fits.
std::uint64_t blocks_for_bytes(std::uint64_t bytes) {
    const auto bs = static_cast<std::uint64_t>(engine().geometry.block_size);
    if (bs == 0) return bytes ? ~std::uint64_t{0} : 0;
    return (bytes + bs - 1) / bs;
}

std::uint32_t run_blocks(const ForkRuns& runs) {
    std::uint32_t n = 0;
    for (const ExtentDescriptor& d : runs) n += d.count;
    return n;
}

// Reads the MDB's own count, not the bitmap; allocate_fork, release_fork and claim_fork change it
// along with the blocks they take or free.
std::uint32_t free_block_count() { return be16(mdb_buffer() + mdb::FREE_BLOCKS); }

// Collects grants until the fork is complete. It is all or nothing: when a grant fails, the runs
// gathered so far are released and the list is emptied. Zero blocks succeed with no runs.
EngineStatus allocate_fork(std::uint32_t blocks, ForkRuns& runs) {
    runs.clear();
    std::uint32_t missing = blocks;
    while (missing > 0) {
        const std::optional<ExtentDescriptor> g = grant_blocks(missing);
        if (!g || g->count == 0) {
            release_fork(runs);
            runs.clear();
            return EngineStatus::NO_SPACE;
        }
        cat::add_mdb16(mdb::FREE_BLOCKS, -int{g->count});
        append_run(runs, *g);
        missing -= g->count;
    }
    return EngineStatus::OK;
}

void release_fork(const ForkRuns& runs) {
    for (const ExtentDescriptor& d : runs) {
        // Counted before the run is freed, since afterwards its bits no longer tell. Only blocks
        // that were really marked go back into the free count.
        const int freed = used_blocks(d);
        if (free_extent(d) == EngineStatus::OK) cat::add_mdb16(mdb::FREE_BLOCKS, freed);
    }
}

// A trial allocation: finds the runs each fork would get once `released` is free, then puts
// everything back. Nothing stays reserved, so the plan holds only while the bitmap is unchanged;
// claim_fork takes such runs for real.
EngineStatus plan_forks(const ForkRuns& released, const std::vector<std::uint32_t>& blocks,
                        std::vector<ForkRuns>& planned) {
    planned.assign(blocks.size(), {});
    EngineStatus st = load_bitmap();
    if (st != EngineStatus::OK) return st;
    // The copy includes the position where the next search starts, so the trial does not shift
    // later allocations either.
    const VolumeBitmap saved_bitmap = engine().bitmap;
    std::uint8_t saved_free[2];
    std::memcpy(saved_free, mdb_buffer() + mdb::FREE_BLOCKS, sizeof saved_free);

    release_fork(released);
    // The forks are allocated one after another on the same trial bitmap, so no two of them are
    // given the same block.
    for (std::size_t i = 0; i < blocks.size() && st == EngineStatus::OK; ++i)
        st = allocate_fork(blocks[i], planned[i]);

    // Restored on success and failure alike.
    engine().bitmap = saved_bitmap;
    std::memcpy(mdb_buffer() + mdb::FREE_BLOCKS, saved_free, sizeof saved_free);
    if (st != EngineStatus::OK) planned.assign(blocks.size(), {});
    return st;
}

// Takes runs chosen beforehand. All of them are checked before the first is marked, so a block
// already in use is reported with the bitmap and free count untouched.
EngineStatus claim_fork(const ForkRuns& runs) {
    for (const ExtentDescriptor& d : runs)
        if (used_blocks(d) != 0) return damage("blocks of a new file already in use");
    for (const ExtentDescriptor& d : runs) {
        const EngineStatus st = mark_extent(d);
        if (st != EngineStatus::OK) return st;
        cat::add_mdb16(mdb::FREE_BLOCKS, -int{d.count});
    }
    return EngineStatus::OK;
}

// Gathers the runs of the file under the catalog cursor, data fork first, then resource fork, in
// one list fit for release_fork. The border between the forks is not kept.
EngineStatus file_runs(ForkRuns& out) {
    out.clear();
    const auto r = cat::cursor_record();
    if (!r || r->type != RECORD_FILE) return EngineStatus::NOT_FOUND;
    std::uint8_t rec[file_record::SIZE];
    std::memcpy(rec, catalog_cursor().node + r->where.data_offset, sizeof rec);
    const std::uint32_t cnid = be32(rec + file_record::CNID);
    const auto bs = static_cast<std::uint32_t>(engine().geometry.block_size);
    if (bs == 0) return EngineStatus::DAMAGED;
    const std::pair<std::size_t, std::size_t> forks[] = {
        {file_record::DATA_EXTENTS, file_record::DATA_PHYSICAL_SIZE},
        {file_record::RSRC_EXTENTS, file_record::RSRC_PHYSICAL_SIZE}};
    for (const auto& [extents_at, physical_at] : forks) {
        const std::uint32_t physical = be32(rec + physical_at);
        // Rounds up by the remainder, because adding bs - 1 first could overflow 32 bits for a
        // size near the limit.
        const std::uint32_t blocks = physical / bs + (physical % bs ? 1 : 0);
        ForkRuns runs;
        const EngineStatus st = fork_extents(read_extent_record(rec + extents_at), cnid,
                                             extents_at == file_record::DATA_EXTENTS ? FORK_DATA : FORK_RESOURCE,
                                             blocks, runs);
        if (st != EngineStatus::OK) return st;
        out.insert(out.end(), runs.begin(), runs.end());
    }
    return EngineStatus::OK;
}

// Enters a file whose blocks the caller has already taken; they are neither marked here nor
// released on failure. Overflow records go in first, then the catalog record, and the counts
// change only once both are in, so a failure has just the overflow records to remove.
EngineStatus insert_new_file(const NewFile& f, std::uint32_t& cnid) {
    // Cut before the search, so two long names that differ only past the limit count as the same
    // entry.
    const std::string_view name = cat::cut(f.name, cat::MAX_NAME);
    if (name.empty()) return EngineStatus::NOT_FOUND;
    if (cat::find_entry_record(f.parent, name)) return EngineStatus::EXISTS;
    if (const EngineStatus number = new_file_number(cnid); number != EngineStatus::OK) return number;

    EngineStatus st = add_overflow(f.data, cnid, FORK_DATA);
    if (st == EngineStatus::OK) st = add_overflow(f.resource, cnid, FORK_RESOURCE);
    if (st != EngineStatus::OK) {
        remove_overflow(cnid);
        return st;
    }

    std::uint8_t key[catalog_key::MAX_SIZE] = {};
    write_catalog_key(key, f.parent, name);
    std::uint8_t rec[file_record::SIZE] = {};
    rec[file_record::TYPE] = RECORD_FILE;
    std::memcpy(rec + file_record::FINDER_TYPE, f.signature.data(), f.signature.size());
    put_be16(rec + file_record::FINDER_FLAGS, f.finder_flags);
    put_be32(rec + file_record::CNID, cnid);
    const auto bs = static_cast<std::uint32_t>(engine().geometry.block_size);
    put_be32(rec + file_record::DATA_LOGICAL_SIZE, f.data_length);
    put_be32(rec + file_record::DATA_PHYSICAL_SIZE, run_blocks(f.data) * bs);
    put_be32(rec + file_record::RSRC_LOGICAL_SIZE, f.resource_length);
    put_be32(rec + file_record::RSRC_PHYSICAL_SIZE, run_blocks(f.resource) * bs);
    put_be32(rec + file_record::CREATE_DATE, f.create_date);
    put_be32(rec + file_record::MODIFY_DATE, f.modify_date);
    // The record holds the first runs of each fork; add_overflow has filed the rest, so both must
    // split the list at the same place.
    write_extent_record(rec + file_record::DATA_EXTENTS, first_three(f.data));
    write_extent_record(rec + file_record::RSRC_EXTENTS, first_three(f.resource));

    st = insert_catalog_record(key, rec, file_record::SIZE);
    if (st != EngineStatus::OK) {
        remove_overflow(cnid);
        return st;
    }
    cat::add_leaf_records(+1);
    // Until here the number was only proposed; an earlier failure leaves the MDB's next number as
    // it was.
    file_number_taken(cnid);
    cat::add_mdb32(mdb::FILE_COUNT, +1);
    // Files directly in the root are counted a second time, in a field of their own.
    if (f.parent == CNID_ROOT_FOLDER) cat::add_mdb16(mdb::ROOT_FILE_COUNT, +1);
    if (f.grow_valence) adjust_folder_valence(f.parent, +1);
    return EngineStatus::OK;
}

}  // namespace hfs
