// The medium behind the selected drive, as the PC sees it.
#include "engine/medium.h"

#include <algorithm>
#include <array>
#include <map>

#include "disk/sector.h"
#include "disk/write_group.h"
#include "engine/volume.h"
#include "platform/pc/media.h"

namespace hfs {
namespace {

// The BIOS's controller failure, as Medium::flush reports a failed fsync.
constexpr std::uint8_t FLUSH_FAILED = 0x20;

// The bitmap sectors as the medium holds them, each read once per load of
// the engine's bitmap: on the medium they change only with the flush that
// ends the load, or with a write of ours into them, which drops them.
struct MediumBitmap {
    const pc::Medium* medium = nullptr;
    std::uint64_t load = 0;
    std::map<std::uint64_t, std::array<std::uint8_t, SECTOR_SIZE>> sectors;
};
MediumBitmap& medium_bitmap() {
    static MediumBitmap b;
    return b;
}

// While a command edits the volume (its bitmap is loaded), a write into
// allocation blocks that the bitmap on the medium marks used would change
// the volume there before the flush says so: a replaced or deleted file's
// blocks handed to a new file in the same command. Those writes are held
// for the flush's write group. The bitmap is read from the medium itself,
// as the flush leaves it.
bool holds_volume_data(pc::Medium& m, std::uint64_t sector, std::uint32_t count) {
    const Engine& e = engine();
    if (!e.bitmap.loaded || count == 0 || &m != disk::selected_medium()) return false;
    const VolumeGeometry& g = e.geometry;
    if (g.sectors_per_block == 0 || g.block_count == 0) return false;
    const std::uint64_t end = sector + count;
    const std::uint64_t bitmap_start = std::uint64_t{g.mdb_sector} - 2 + g.bitmap_sector;
    MediumBitmap& cache = medium_bitmap();
    if (cache.medium != &m || cache.load != e.bitmap.load ||
        (sector < bitmap_start + e.bitmap.sectors && end > bitmap_start)) {
        cache.sectors.clear();
        cache.medium = &m;
        cache.load = e.bitmap.load;
    }
    const std::uint64_t area = g.first_block_sector;
    if (end <= area) return false;
    const std::uint64_t first = (std::max(sector, area) - area) / g.sectors_per_block;
    const std::uint64_t last = std::min<std::uint64_t>((end - 1 - area) / g.sectors_per_block,
                                                       std::uint64_t{g.block_count} - 1);
    if (first > last) return false;
    const std::uint8_t* s = nullptr;
    std::uint64_t loaded = UINT64_MAX;
    for (std::uint64_t b = first; b <= last; ++b) {
        const std::uint64_t at = bitmap_start + bit_byte(static_cast<std::uint32_t>(b)) / SECTOR_SIZE;
        if (at != loaded) {
            auto it = cache.sectors.find(at);
            if (it == cache.sectors.end()) {
                std::array<std::uint8_t, SECTOR_SIZE> read{};
                // Unreadable: better held than written over the old volume.
                if (m.read_in_place(at, 1, read.data()) != 0) return true;
                it = cache.sectors.emplace(at, read).first;
            }
            s = it->second.data();
            loaded = at;
        }
        if (s[bit_byte(static_cast<std::uint32_t>(b)) % SECTOR_SIZE] & bit_mask(static_cast<std::uint32_t>(b)))
            return true;
    }
    return false;
}

// Installed once for the program: every writing command goes through it.
[[maybe_unused]] const bool hold_test_installed = (pc::set_hold_test(holds_volume_data), true);

}  // namespace

std::optional<std::uint64_t> medium_sector_count() {
    const pc::Medium* m = disk::selected_medium();
    if (!m) return std::nullopt;
    return m->sector_count();
}

std::uint8_t flush_medium() {
    if (disk::disk_context().drive == disk::NO_DRIVE) return 0;
    if (pc::Medium* m = disk::selected_medium()) return m->flush();
    // A driver unit does not say which medium it serves: push them all.
    return pc::flush_media() ? 0 : FLUSH_FAILED;
}

}  // namespace hfs
