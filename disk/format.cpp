// The track loop of the floppy format and its two companions.
#include "disk/format.h"

#include "disk/sector.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

namespace disk {
namespace {

constexpr uint8_t kSizeCode512 = 2;      // N of an address field
constexpr uint8_t kDdptSectorsByte = 4;
constexpr uint8_t kFormatCl = 0x05;
constexpr uint8_t kLastCylinder = 0x4F;  // 79
constexpr uint8_t kFloppySectors = 0x12; // 18

// Set media type for format (int 13h 18h); ES:DI comes back pointing at a
// parameter table for that type.
bool set_media_type(uint8_t drive, uint16_t& ax, pc::FarPtr& table) {
    pc::Regs r;
    r.set_ah(0x18);
    r.set_ch(kLastCylinder);
    r.set_cl(kFloppySectors);
    r.set_dl(drive);
    pc::int86(0x13, r);
    ax = r.ax;
    table = r.es_di();
    return !r.carry;
}

} // namespace

void set_ddpt_sectors() {
    pc::Regs r;
    r.ax = 0x351E;   // get interrupt vector 1Eh into ES:BX
    pc::int86(0x21, r);
    const pc::FarPtr table = r.es_bx();
    if (table.is_null()) return;   // no table to adjust
    pc::poke8(table + kDdptSectorsByte, static_cast<uint8_t>(disk_context().sectors_per_track));
}

uint32_t mark_bad_track(const FormatBitmap& bitmap, uint16_t cylinder, uint16_t head) {
    const DiskContext& c = disk_context();
    const uint32_t spt = c.sectors_per_track;
    const uint32_t first = (uint32_t{cylinder} * c.heads + head) * spt;
    uint32_t marked = 0;
    for (uint32_t s = first; s < first + spt; ++s) {
        // Sectors before the allocation area (boot blocks, MDB, bitmap) and
        // after it (the alternate MDB) belong to no block.
        if (s < bitmap.first_block_sector) continue;
        const uint32_t block = s - bitmap.first_block_sector;
        if (block >= bitmap.block_count) continue;
        const std::size_t byte = block / 8;
        if (byte >= bitmap.bits.size()) continue;
        const auto mask = static_cast<uint8_t>(0x80u >> (block % 8));
        if (!(bitmap.bits[byte] & mask)) ++marked;
        bitmap.bits[byte] = static_cast<uint8_t>(bitmap.bits[byte] | mask);
    }
    return marked;
}

bool track_format_available(uint8_t bios_drive) {
    const pc::Medium* m = pc::bios_medium(bios_drive);
    return m == nullptr || m->can_format();
}

uint16_t format_floppy_tracks(uint8_t bios_drive, const FormatBitmap& bitmap) {
    const DiskContext& c = disk_context();
    uint16_t ax = 0;
    pc::FarPtr table{};
    if (!set_media_type(bios_drive, ax, table)) return ax;
    if (pc::peek8(table) == 0) pc::terminate(1);

    const uint16_t spt = c.sectors_per_track;
    const pc::DosBlock fields(uint32_t{4} * spt);   // the BIOS reads the address fields from here
    if (!fields) return FORMAT_NO_BUFFER;
    std::span<uint8_t> f = fields.bytes();
    for (uint16_t i = 0; i < spt; ++i) {
        f[4 * i + 2] = static_cast<uint8_t>(i + 1);
        f[4 * i + 3] = kSizeCode512;
    }

    const uint32_t tracks = uint32_t{c.cylinders} * 2;
    uint32_t done = 0;
    for (uint16_t cylinder = 0; cylinder < c.cylinders; ++cylinder) {
        for (uint16_t i = 0; i < spt; ++i) f[4 * i] = static_cast<uint8_t>(cylinder);
        for (uint8_t head = 0; head < 2; ++head) {
            for (uint16_t i = 0; i < spt; ++i) f[4 * i + 1] = head;
            progress_bar(tracks - done, tracks);
            pc::Regs r;
            r.set_ah(0x05);
            r.set_al(static_cast<uint8_t>(spt));
            r.set_ch(static_cast<uint8_t>(cylinder));
            r.set_cl(kFormatCl);
            r.set_dh(head);
            r.set_dl(bios_drive);
            r.es = fields.far().seg;
            r.bx = fields.far().off;
            pc::int86(0x13, r);
            ++done;
            if (!r.carry) continue;
            // Without tracks 0 and 1 there is no volume; later ones only
            // lose their blocks.
            if (cylinder < 2) return r.ah();
            mark_bad_track(bitmap, cylinder, head);
        }
    }
    progress_bar(0, tracks);
    return 0;
}

} // namespace disk
