// The flush: everything that may have changed goes back to the medium.
#include <algorithm>
#include <cstring>

#include "disk/sector.h"
#include "disk/write_group.h"
#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/btree_internal.h"
#include "engine/check.h"
#include "engine/medium.h"
#include "engine/volume.h"
#include "ui/front_end.h"

namespace hfs {

std::uint16_t write_mdb() {
    Engine& e = engine();
    const pc::FarPtr buf = e.buffers.far(EngineBuffers::MDB);
    std::uint16_t first_failure = engine_sector_io(disk::OP_WRITE, e.geometry.mdb_sector, 1, buf);
    if (e.geometry.alternate_mdb_sector) {
        const std::uint16_t st =
            engine_sector_io(disk::OP_WRITE, *e.geometry.alternate_mdb_sector, 1, buf);
        if (!first_failure) first_failure = st;
    }
    return first_failure;
}

std::uint16_t write_back_tree_file(TreeCursor& cursor) {
    if (!cursor.work_file.open) return 0;
    WorkingCopy& copy = cursor.work_file;
    const NodeBytes& bytes = copy.bytes;
    bt::sync_header(cursor);
    copy.dirty[0] = !std::equal(copy.medium_header.begin(), copy.medium_header.end(), bytes.begin());

    const auto bs = static_cast<std::uint32_t>(engine().geometry.block_size);
    const std::uint32_t blocks = static_cast<std::uint32_t>(bytes.size() / bs);
    const bool catalog = cursor.is_catalog != 0;
    const ExtentRecord first = read_extent_record(
        mdb_buffer() + (catalog ? mdb::CATALOG_FILE_EXTENTS : mdb::EXTENTS_FILE_EXTENTS));
    std::vector<ExtentDescriptor> runs;
    if (catalog) {
        if (fork_extents(first, CNID_CATALOG_FILE, FORK_DATA, blocks, runs) != EngineStatus::OK)
            return COPY_SIDE_FAILED;
    } else {
        // The extents file has no overflow records: its three extents hold it.
        std::uint32_t done = 0;
        for (const ExtentDescriptor& d : first) {
            if (d.empty() || done >= blocks) break;
            const std::uint32_t n = std::min<std::uint32_t>(d.count, blocks - done);
            if (n) runs.push_back({d.start, static_cast<std::uint16_t>(n)});
            done += n;
        }
        if (done < blocks) return COPY_SIDE_FAILED;
    }

    // The changed nodes only, each run of them in one pass, in file order.
    const VolumeGeometry& g = engine().geometry;
    const TransferBuffer buffer;
    std::uint16_t first_failure = 0;
    std::uint32_t node = 0;  // the first node of the extent
    for (const ExtentDescriptor& d : runs) {
        const std::uint32_t end = node + std::uint32_t{d.count} * g.sectors_per_block;
        const std::uint32_t sector = d.start * g.sectors_per_block + g.first_block_sector;
        for (std::uint32_t n = node; n < end;) {
            if (!copy.dirty[n]) {
                ++n;
                continue;
            }
            std::uint32_t last = n + 1;
            while (last < end && copy.dirty[last]) ++last;
            const std::span<const std::uint8_t> nodes(bytes.data() + std::size_t{n} * NODE_SIZE,
                                                      std::size_t{last - n} * NODE_SIZE);
            MemorySource source(nodes);
            const std::uint16_t st = write_sectors_from_file(source, sector + (n - node), last - n, buffer);
            if (st != 0 && !first_failure) first_failure = st;
            n = last;
        }
        node = end;
    }
    return first_failure;
}

bool flush_volume() {
    Engine& e = engine();
    const char* text = "Updating disk managing structures on disc...";
    if (front_end().full_screen()) show_message(text, "Please wait");
    else show_message(text);

    // Writes held back for this flush (into blocks the volume on the medium
    // still uses) must not reach it when the flush writes nothing.
    if (!e.catalog_cursor.work_file.open) {
        disk::abandon_write_group();
        return false;
    }
    // Every writing path checks first; this catches one that did not.
    if (!volume_writable()) {  // reported by the check
        disk::abandon_write_group();
        return false;
    }
    if (e.damaged) {
        disk::abandon_write_group();
        show_message("The volume is damaged: nothing was written.");
        return false;
    }
    // The indexes first: a rebuild may still need room (catalog growth).
    if (ensure_index(e.catalog_cursor) != EngineStatus::OK ||
        (e.extents_cursor.work_file.open && ensure_index(e.extents_cursor) != EngineStatus::OK) ||
        e.damaged) {
        disk::abandon_write_group();
        show_message("The volume is damaged: nothing was written.");
        return false;
    }

    // One write group: after a kill the medium holds all of it or none.
    disk::begin_write_group();
    bool failed = write_mdb() != 0;
    if (e.bitmap.loaded) failed = store_bitmap() != 0 || failed;
    if (e.extents_cursor.work_file.open) failed = write_back_tree_file(e.extents_cursor) != 0 || failed;
    failed = write_back_tree_file(e.catalog_cursor) != 0 || failed;
    failed = disk::commit_write_group() != 0 || failed;
    failed = flush_medium() != 0 || failed;
    if (failed) {
        show_message("Error writing data.");
        return false;
    }
    // The medium holds the copies now (not before the group is in place).
    for (TreeCursor* c : {&e.catalog_cursor, &e.extents_cursor}) {
        c->state.changed = false;
        if (c->work_file.open) c->work_file.mark_all_clean();
    }
    return true;
}

}  // namespace hfs
