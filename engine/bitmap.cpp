// The volume bitmap: loading, storing, allocation and release of blocks,
// and fork sector mapping.
#include "engine/bitmap.h"

#include <algorithm>

#include "disk/sector.h"
#include "engine/btree.h"
#include "platform/pc/machine.h"
#include "transfer/pcutil/alloc.h"
#include "transfer/pcutil/message.h"

namespace hfs {
namespace {

constexpr int KEY_ESC = 0x1B;
constexpr int KEY_CTRL_C = 0x03;

VolumeBitmap& bm() { return engine().bitmap; }

// Sectors of the bitmap that describe the volume's blocks.
std::uint32_t bitmap_sectors_used() {
    const VolumeGeometry& g = engine().geometry;
    return (std::uint32_t{g.block_count} + 4095u) / 4096u;
}

// The bitmap sectors between the medium and memory, through the block
// copier's chunking (the bitmap lies before allocation block 0, so the
// request is made in sectors here).
std::uint16_t move_bitmap(std::uint16_t op) {
    const VolumeGeometry& g = engine().geometry;
    const disk::DiskContext& ctx = disk::disk_context();
    const std::uint32_t spt = std::max<std::uint32_t>(ctx.sectors_per_track, 1);
    const bool bios = ctx.mode != disk::ACCESS_IOCTL && ctx.mode != disk::ACCESS_DRIVER;
    const std::uint32_t total = bm().sectors;
    const pc::FarPtr buf = dos_alloc_or_die(spt, 512);
    std::uint8_t* host = pc::host_ptr(buf, spt * 512);
    std::uint32_t sector = g.mdb_sector - 2 + g.bitmap_sector;
    std::uint32_t done = 0;
    std::uint16_t first_failure = 0;
    while (done < total) {
        std::uint32_t n = bios ? spt - sector % spt : spt;
        n = std::min(n, total - done);
        std::uint8_t* mem = bm().bits.data() + done * 512;
        if (op == disk::OP_WRITE) std::copy_n(mem, n * 512, host);
        std::uint16_t st = 0;
        if (!bios || disk::dma_safe(buf, n * 512)) {
            st = engine_sector_io(op, sector, static_cast<std::uint16_t>(n), buf);
        } else {
            for (std::uint32_t i = 0; i < n && (st == 0 || op == disk::OP_WRITE); ++i) {
                const std::uint16_t s = engine_sector_io(op, sector + i, 1, buf + i * 512);
                if (s && !st) st = s;
            }
        }
        if (st != 0) {
            if (!first_failure) first_failure = st;
            if (op == disk::OP_READ) break;
        } else if (op == disk::OP_READ) {
            std::copy_n(host, n * 512, mem);
        }
        sector += n;
        done += n;
    }
    free_dos_block(buf);
    return first_failure;
}

bool bit(std::uint32_t n) { return (bm().bits[bit_byte(n)] & bit_mask(n)) != 0; }
void set_bit(std::uint32_t n, bool on) {
    std::uint8_t& b = bm().bits[bit_byte(n)];
    b = static_cast<std::uint8_t>(on ? (b | bit_mask(n)) : (b & ~bit_mask(n)));
}

EngineStatus set_extent_bits(ExtentDescriptor e, bool on) {
    if (e.count == 0) return EngineStatus::OK;
    if (std::uint32_t{e.start} + e.count > engine().geometry.block_count)
        return damage("extent outside the volume");
    const EngineStatus st = load_bitmap();
    if (st != EngineStatus::OK) return st;
    for (std::uint32_t n = e.start; n < std::uint32_t{e.start} + e.count; ++n) set_bit(n, on);
    return EngineStatus::OK;
}

void no_space() {
    if (disk::disk_tool().kind == disk::ToolKind::WINDOWS) {
        show_message("Not enough free space on the volume.");   // a message box
        wait_key();
        return;
    }
    show_message("Not enough space on the volume.", "Hit a key...");
    const int key = wait_key();
    if (key == KEY_ESC || key == KEY_CTRL_C) pc::terminate(1);
    show_message(std::nullopt, std::nullopt);
}

}  // namespace

EngineStatus load_bitmap() {
    VolumeBitmap& b = bm();
    if (b.loaded) return EngineStatus::OK;
    if (engine().mount_result <= 0 || geometry_problem()) return EngineStatus::NOT_FOUND;
    b.sectors = bitmap_sectors_used();
    // One spare zero sector after the bitmap, as the bit scan may look there.
    b.bits.assign((std::size_t{b.sectors} + 1) * 512, 0);
    if (move_bitmap(disk::OP_READ) != 0) {
        b.bits.clear();
        show_message("Error reading data.");
        return EngineStatus::READ_ERROR;
    }
    b.loaded = true;
    return EngineStatus::OK;
}

std::uint16_t store_bitmap() {
    VolumeBitmap& b = bm();
    if (!b.loaded) return 0;
    const std::uint16_t st = move_bitmap(disk::OP_WRITE);
    if (st == 0) drop_bitmap();
    return st;
}

void drop_bitmap() {
    VolumeBitmap& b = bm();
    b.loaded = false;
    b.bits.clear();
    b.bits.shrink_to_fit();
    b.sectors = 0;
}

bool block_in_use(std::uint32_t n) {
    if (n >= engine().geometry.block_count) return true;
    if (load_bitmap() != EngineStatus::OK) return true;
    return bit(n);
}

std::optional<ExtentDescriptor> allocate_blocks(std::uint32_t count) {
    if (load_bitmap() != EngineStatus::OK) return std::nullopt;  // reported by the load
    const std::uint32_t limit = engine().geometry.block_count;
    std::uint32_t i = FIRST_BLOCK_SEARCHED;
    for (;;) {
        // Used blocks a byte at a time where a byte is full: the scan from 40
        // runs once per grant, over every file of the volume.
        while (i < limit && bit(i)) {
            ++i;
            while (i % 8 == 0 && i + 8 <= limit && bm().bits[i / 8] == 0xFF) i += 8;
        }
        if (i >= limit || count > 0xFFFF || i + count > limit) break;
        std::uint32_t j = i;
        while (j - i < count && !bit(j)) ++j;
        std::uint32_t granted = 0;
        if (j - i == count) granted = count;
        else if (j - i >= SHORTEST_PARTIAL_GRANT) granted = j - i;
        if (granted || count == 0) {
            for (std::uint32_t n = i; n < i + granted; ++n) set_bit(n, true);
            return ExtentDescriptor{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(granted)};
        }
        i = j;
    }
    no_space();
    return std::nullopt;
}

EngineStatus free_extent(ExtentDescriptor extent) { return set_extent_bits(extent, false); }
EngineStatus mark_extent(ExtentDescriptor extent) { return set_extent_bits(extent, true); }

EngineStatus free_extents(const ExtentRecord& extents) {
    for (const ExtentDescriptor& e : extents) {
        const EngineStatus st = free_extent(e);
        if (st != EngineStatus::OK) return st;
    }
    return EngineStatus::OK;
}

ForkSector map_fork_offset(std::uint32_t s, const ExtentRecord& extents, std::uint32_t cnid,
                           std::uint8_t fork_type) {
    const VolumeGeometry& g = engine().geometry;
    const std::uint32_t spb = g.sectors_per_block;
    if (spb == 0) return {};
    ExtentRecord rec = extents;
    std::uint32_t covered = 0;
    std::uint32_t rest = s;
    // Each record must cover sectors, so the walk ends within the fork's records.
    for (;;) {
        for (const ExtentDescriptor& d : rec) {
            const std::uint32_t length = std::uint32_t{d.count} * spb;
            if (length != 0 && covered + length > s) {
                if (std::uint32_t{d.start} + d.count > g.block_count) {
                    damage("extent outside the volume (file " + std::to_string(cnid) + ")");
                    return {};
                }
                return {g.first_block_sector + std::uint32_t{d.start} * spb + rest, length - rest};
            }
            rest -= length;
            covered += length;
        }
        if (covered > s || covered / spb > 0xFFFF || covered == 0) return {};
        const std::uint8_t* p =
            find_extent_record(cnid, static_cast<std::uint16_t>(covered / spb), fork_type);
        if (!p) return {};
        const ExtentRecord next = read_extent_record(p);
        std::uint32_t adds = 0;
        for (const ExtentDescriptor& d : next) adds += d.count;
        if (adds == 0) return {};
        rec = next;
    }
}

}  // namespace hfs
