// The block copier: allocation blocks between the medium and PC files.
#include <algorithm>
#include <cstring>

#include "disk/sector.h"
#include "engine/btree.h"
#include "engine/volume.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

namespace hfs {
namespace {

// Above this many sectors (five tracks) a transfer shows a progress bar.
std::uint32_t progress_threshold() {
    return 5u * disk::disk_context().sectors_per_track;
}

// One chunk of a transfer in BIOS mode: single-sector requests when the
// buffer would cross a DMA page.
std::uint16_t bios_chunk(std::uint16_t op, std::uint32_t sector, std::uint32_t n, pc::FarPtr buf) {
    if (disk::dma_safe(buf, n * 512)) {
        return engine_sector_io(op, sector, static_cast<std::uint16_t>(n), buf);
    }
    std::uint16_t first_failure = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint16_t st = engine_sector_io(op, sector + i, 1, buf + i * 512);
        if (st != 0) {
            // A failed read ends the chunk, but a failed write does not: the remaining sectors
            // still go out and the first failure is what the caller gets.
            if (op == disk::OP_READ) return st;
            if (!first_failure) first_failure = st;
        }
    }
    return first_failure;
}

bool bios_mode() {
    const disk::DiskContext& ctx = disk::disk_context();
    return ctx.mode != disk::ACCESS_IOCTL && ctx.mode != disk::ACCESS_DRIVER;
}

// At least 1, because the sector number is divided by this to find the place within a track.
std::uint32_t track_sectors() { return std::max<std::uint32_t>(disk::disk_context().sectors_per_track, 1); }

// Requests of at most the buffer's size: track-aligned and never more than
// a track in BIOS mode. Without a buffer, one of transfer_buffer_sectors()
// (no more than the run needs) for this call; `buffer_sectors` of a given
// one, at least a track (0: a track).
std::uint16_t move_sectors(std::uint16_t op, FileSink* sink, FileSource* source, std::uint32_t sector,
                           std::uint32_t total, pc::FarPtr buffer, std::uint32_t buffer_sectors) {
    // An empty transfer succeeds before a buffer is asked for, so it cannot fail with NO_BUFFER.
    if (total == 0) return 0;
    const std::uint32_t spt = track_sectors();
    const bool bios = bios_mode();
    pc::DosBlock own;
    std::uint32_t room = std::max(buffer_sectors, spt);
    if (buffer.is_null()) {
        // Outside BIOS mode the buffer shrinks with the transfer but is never smaller than a
        // track.
        room = bios ? spt : std::min(transfer_buffer_sectors(), std::max(total, spt));
        own = pc::DosBlock(room * 512);
        if (!own) return NO_BUFFER;
        buffer = own.far();
    }
    const std::uint32_t most = bios ? std::min(room, spt) : room;
    std::uint8_t* host = pc::host_ptr(buffer, most * 512);

    const bool bar = total >= 65536 || total > progress_threshold();
    if (bar) show_message(std::nullopt, std::nullopt);

    std::uint32_t remaining = total;
    std::uint16_t first_failure = 0;
    while (remaining > 0) {
        if (bar) progress_bar(remaining, total);
        // In BIOS mode the first request only reaches the end of its track and later ones start on
        // a track boundary. With 18 sectors a track and sector 40, 40 % 18 is 4, so 14 sectors go
        // first and the next request starts at 54.
        std::uint32_t n = bios ? spt - sector % spt : most;
        n = std::min({n, most, remaining});
        const std::span<std::uint8_t> bytes(host, n * 512);
        if (op == disk::OP_READ) {
            const std::uint16_t st = bios ? bios_chunk(op, sector, n, buffer)
                                          : engine_sector_io(op, sector, static_cast<std::uint16_t>(n), buffer);
            // Nothing of the failed chunk reaches the sink; the chunks before it have already been
            // written there.
            if (st != 0) return st;
            if (!sink->write(bytes)) return COPY_SIDE_FAILED;
        } else {
            // The source is read before the medium is touched, so a failing source leaves this
            // chunk unwritten. COPY_SIDE_FAILED then takes precedence over an earlier failure of
            // the medium.
            if (!source->read(bytes)) return COPY_SIDE_FAILED;
            const std::uint16_t st = bios ? bios_chunk(op, sector, n, buffer)
                                          : engine_sector_io(op, sector, static_cast<std::uint16_t>(n), buffer);
            // Writing goes on after a failure, so one bad chunk does not keep the rest from the
            // medium.
            if (st != 0 && !first_failure) first_failure = st;
        }
        sector += n;
        remaining -= n;
    }
    if (bar) progress_bar(0, total);
    return first_failure;
}

std::uint16_t move_blocks(std::uint16_t op, FileSink* sink, FileSource* source, std::uint32_t start,
                          std::uint32_t count, pc::FarPtr buffer, std::uint32_t buffer_sectors) {
    const VolumeGeometry& g = engine().geometry;
    // Blocks become absolute sectors here. With 2 sectors a block and block 0 at sector 20, 3
    // blocks from block 5 are 6 sectors from sector 30. The block range is not checked against the
    // volume; fork_extents does that for forks.
    return move_sectors(op, sink, source, start * g.sectors_per_block + g.first_block_sector,
                        count * g.sectors_per_block, buffer, buffer_sectors);
}

}  // namespace

std::uint32_t transfer_buffer_sectors() { return bios_mode() ? track_sectors() : LARGEST_REQUEST; }

std::uint16_t read_blocks_to_file(FileSink& file, std::uint32_t start, std::uint32_t count,
                                  pc::FarPtr buffer, std::uint32_t buffer_sectors) {
    return move_blocks(disk::OP_READ, &file, nullptr, start, count, buffer, buffer_sectors);
}

std::uint16_t write_blocks_from_file(FileSource& file, std::uint32_t start, std::uint32_t count,
                                     pc::FarPtr buffer, std::uint32_t buffer_sectors) {
    return move_blocks(disk::OP_WRITE, nullptr, &file, start, count, buffer, buffer_sectors);
}

TransferBuffer::TransferBuffer() {
    // One request per LARGEST_REQUEST, what one far pointer reaches.
    if (!bios_mode()) block_ = pc::DosBlock(LARGEST_REQUEST * 512);
    // Reached in BIOS mode, and also when the large block was not granted; a single track is then
    // enough for the transfers to work with.
    if (!block_) block_ = pc::DosBlock(track_sectors() * 512);
}

std::uint16_t read_sectors_to_file(FileSink& file, std::uint32_t sector, std::uint32_t count,
                                   const TransferBuffer& buffer) {
    return move_sectors(disk::OP_READ, &file, nullptr, sector, count, buffer.far(), buffer.sectors());
}

std::uint16_t write_sectors_from_file(FileSource& file, std::uint32_t sector, std::uint32_t count,
                                      const TransferBuffer& buffer) {
    return move_sectors(disk::OP_WRITE, nullptr, &file, sector, count, buffer.far(), buffer.sectors());
}

// Lists the runs that hold the fork's first `blocks` blocks, with the last one cut to fit. For 10
// blocks and a first record of 4 and 3, done is 7, so the record keyed with start block 7 is
// looked up; if its first extent has 5 blocks, only 3 are taken. On an error `out` may hold the
// runs found so far.
EngineStatus fork_extents(const ExtentRecord& first, std::uint32_t cnid, std::uint8_t fork_type,
                          std::uint32_t blocks, std::vector<ExtentDescriptor>& out) {
    out.clear();
    const std::uint32_t limit = engine().geometry.block_count;
    ExtentRecord rec = first;
    std::uint32_t done = 0;
    for (;;) {
        std::uint32_t added = 0;
        for (const ExtentDescriptor& d : rec) {
            // The first empty descriptor ends a record; what stands after it is not looked at.
            if (d.empty() || done >= blocks) break;
            if (std::uint32_t{d.start} + d.count > limit)
                return damage("extent outside the volume (file " + std::to_string(cnid) + ")");
            const std::uint32_t n = std::min<std::uint32_t>(d.count, blocks - done);
            if (n) out.push_back({d.start, static_cast<std::uint16_t>(n)});
            done += n;
            added += n;
        }
        if (done >= blocks) return EngineStatus::OK;
        // A record that adds nothing would make the same lookup repeat for ever, and a block
        // number above 0xFFFF does not fit the 16-bit start block of the key.
        if (added == 0 || done > 0xFFFF)
            return damage("extents of file " + std::to_string(cnid));
        // Opened only when the records so far fall short, so a fork that fits its first record
        // never depends on the extents file.
        const EngineStatus open = open_extents_copy();
        if (open != EngineStatus::OK) return open;
        const std::uint8_t* p = find_extent_record(cnid, static_cast<std::uint16_t>(done), fork_type);
        if (!p) return damage("missing extents record of file " + std::to_string(cnid));
        rec = read_extent_record(p);
    }
}

// All runs are collected before the first one is copied, so damaged extents are found while the
// file is still untouched. Whole blocks go to the sink: 2500 bytes with 1024-byte blocks are 3
// blocks, 3072 bytes. A size of 0 copies nothing and succeeds.
EngineStatus copy_fork_to_file(const ExtentRecord& extents, FileSink& file, std::uint32_t cnid,
                               std::uint32_t size, std::uint8_t fork_type) {
    const auto bs = static_cast<std::uint32_t>(engine().geometry.block_size);
    if (bs == 0) return EngineStatus::NOT_FOUND;
    // Rounded up by the remainder, since adding bs - 1 to a size near the 32-bit limit would wrap.
    const std::uint32_t blocks = size / bs + (size % bs ? 1 : 0);
    std::vector<ExtentDescriptor> runs;
    // A failed read of the extents file has been reported by its copy.
    const EngineStatus st = fork_extents(extents, cnid, fork_type, blocks, runs);
    if (st != EngineStatus::OK) return st;
    for (const ExtentDescriptor& d : runs) {
        const std::uint16_t s = read_blocks_to_file(file, d.start, d.count);
        // A failing sink is only returned, while a failing read is also shown to the user here.
        if (s == COPY_SIDE_FAILED) return EngineStatus::SINK_ERROR;
        if (s != 0) {
            show_message("Error reading data.");
            return EngineStatus::READ_ERROR;
        }
    }
    return EngineStatus::OK;
}

}  // namespace hfs
