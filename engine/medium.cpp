// The medium behind the selected drive, as the PC sees it.
#include "engine/medium.h"

#include "disk/sector.h"
#include "platform/pc/media.h"

namespace hfs {
namespace {

// The BIOS's controller failure, as Medium::flush reports a failed fsync.
constexpr std::uint8_t FLUSH_FAILED = 0x20;

pc::Medium* selected_medium() {
    const disk::DiskContext& c = disk::disk_context();
    if (c.drive == disk::NO_DRIVE) return nullptr;
    switch (c.mode) {
    case disk::ACCESS_IOCTL:   // DOS numbering, 1 = A:
        if (c.drive < 1 || c.drive > 26) return nullptr;
        return pc::drive_medium(static_cast<char>('A' + c.drive - 1));
    case disk::ACCESS_DRIVER:  // a unit inside its driver: no drive letter left
        return nullptr;
    default:
        return pc::bios_medium(c.drive);
    }
}

}  // namespace

std::optional<std::uint64_t> medium_sector_count() {
    const pc::Medium* m = selected_medium();
    if (!m) return std::nullopt;
    return m->sector_count();
}

std::uint8_t flush_medium() {
    if (disk::disk_context().drive == disk::NO_DRIVE) return 0;
    if (pc::Medium* m = selected_medium()) return m->flush();
    // A driver unit does not say which medium it serves: push them all.
    return pc::flush_media() ? 0 : FLUSH_FAILED;
}

}  // namespace hfs
