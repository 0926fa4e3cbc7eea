// The volume bitmap: loading, storing, allocation and release of blocks,
// and fork sector mapping.
#include "engine/bitmap.h"

#include <algorithm>
#include <bit>

#include "disk/sector.h"
#include "engine/btree.h"
#include "engine/check.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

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
    const pc::DosBlock block(spt * 512);
    if (!block) return NO_BUFFER;
    const pc::FarPtr buf = block.far();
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
    return first_failure;
}

bool bit(std::uint32_t n) { return (bm().bits[bit_byte(n)] & bit_mask(n)) != 0; }

// Blocks n to n + 63 from the byte holding block n on, block n / 8 * 8 in
// the top bit.
std::uint64_t bits_at(const std::uint8_t* p) {
    std::uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = w << 8 | p[k];
    return w;
}

// The first block from `from` up to `end` whose bit is `used`, or `end`.
// Sixty-four blocks at a time: this runs for every grant, over all the
// files of the volume.
std::uint32_t find_block(std::uint32_t from, std::uint32_t end, bool used) {
    const std::vector<std::uint8_t>& bits = bm().bits;
    const std::uint64_t flip = used ? 0 : ~std::uint64_t{0};  // the bits sought become 1
    std::uint32_t n = from;
    while (n < end) {
        const std::size_t byte = bit_byte(n);
        if (byte + 8 > bits.size()) {
            // The end of the buffer (the spare sector normally keeps the
            // scan away from it); missing bytes count as in use.
            for (; n < end; ++n)
                if ((bit_byte(n) < bits.size() ? bit(n) : true) == used) return n;
            return end;
        }
        // The shift brings block n to the top and fills with bits not sought.
        const std::uint64_t w = (bits_at(bits.data() + byte) ^ flip) << (n % 8);
        if (w != 0) return std::min(end, n + static_cast<std::uint32_t>(std::countl_zero(w)));
        n += 64 - n % 8;
    }
    return end;
}

// Whole bytes at once between the partial ones at either end.
void set_blocks(std::uint32_t first, std::uint32_t count, bool on) {
    std::uint8_t* bits = bm().bits.data();
    auto one = [&](std::uint32_t n) {
        std::uint8_t& byte = bits[bit_byte(n)];
        byte = static_cast<std::uint8_t>(on ? (byte | bit_mask(n)) : (byte & ~bit_mask(n)));
    };
    const std::uint32_t end = first + count;
    std::uint32_t n = first;
    for (; n < end && n % 8 != 0; ++n) one(n);
    const std::uint32_t whole = (end - n) / 8;
    std::fill_n(bits + bit_byte(n), whole, on ? 0xFF : 0x00);
    for (n += whole * 8; n < end; ++n) one(n);
}

EngineStatus set_extent_bits(ExtentDescriptor e, bool on) {
    if (e.count == 0) return EngineStatus::OK;
    if (std::uint32_t{e.start} + e.count > engine().geometry.block_count)
        return damage("extent outside the volume");
    const EngineStatus st = load_bitmap();
    if (st != EngineStatus::OK) return st;
    set_blocks(e.start, e.count, on);
    // Keep "all in use below scan_from": a release may open a hole under it;
    // a mark reaching it from below moves it past the mark.
    VolumeBitmap& b = bm();
    const std::uint32_t from = std::max(b.scan_from, FIRST_BLOCK_SEARCHED);
    if (!on) b.scan_from = std::min(from, std::uint32_t{e.start});
    else if (e.start <= from) b.scan_from = std::max(from, std::uint32_t{e.start} + e.count);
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
    b.scan_from = FIRST_BLOCK_SEARCHED;
    static std::uint64_t loads = 0;
    b.load = ++loads;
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
    b.scan_from = FIRST_BLOCK_SEARCHED;
    b.load = 0;
}

bool block_in_use(std::uint32_t n) {
    if (n >= engine().geometry.block_count) return true;
    if (load_bitmap() != EngineStatus::OK) return true;
    return bit(n);
}

std::optional<ExtentDescriptor> allocate_blocks(std::uint32_t count) {
    // Only once the bitmap is known to equal the blocks in use may a block
    // it marks free be handed out (the fork data goes out before the flush).
    if (!volume_writable()) return std::nullopt;  // reported by the check
    if (load_bitmap() != EngineStatus::OK) return std::nullopt;  // reported by the load
    VolumeBitmap& b = bm();
    const std::uint32_t limit = engine().geometry.block_count;
    // The scan from 40 would first pass every block below scan_from, all used.
    std::uint32_t i = find_block(std::max(b.scan_from, FIRST_BLOCK_SEARCHED), limit, false);
    b.scan_from = i;
    while (i < limit && count <= 0xFFFF && i + count <= limit) {
        const std::uint32_t j = find_block(i, i + count, true);
        std::uint32_t granted = 0;
        if (j - i == count) granted = count;
        else if (j - i >= SHORTEST_PARTIAL_GRANT) granted = j - i;
        if (granted || count == 0) {
            set_blocks(i, granted, true);
            if (i == b.scan_from) b.scan_from = i + granted;
            return ExtentDescriptor{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(granted)};
        }
        i = find_block(j, limit, false);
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
