// The int 21h register services of the emulated DOS: drives, vectors, date
// and time, version, free space, IOCTL, List of Lists, the long-name volume
// information.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/drivers.h"
#include "platform/pc/internal.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"

#include <unistd.h>

namespace pc {
namespace {

bool in_memory(FarPtr p, uint32_t len) {
    uint32_t lin = p.linear();
    return lin <= kMemorySize && len <= kMemorySize - lin;
}

void dos_fail(Regs& r, uint16_t err) {
    r.carry = true;
    r.ax = err;
}

// The tracks an image drive is addressed by: a floppy's 2 heads of 18
// sectors while 16-bit cylinders reach the whole medium, a hard disk's 255
// heads of 63 sectors beyond that.
struct TrackGeometry {
    uint16_t heads, sectors;
};
TrackGeometry drive_geometry(const Medium* m) {
    constexpr uint64_t kFloppyReach = 65536ull * 2 * 18;
    if (m == nullptr || m->sector_count() <= kFloppyReach) return {2, 18};
    return {255, 63};
}

// Get device parameters (440Dh, 0860h): the drive's BPB as a block driver
// builds it from its medium.
void ioctl_device_parameters(Regs& r, uint8_t drive, Medium* m) {
    FarPtr pb = r.ds_dx();
    if (!in_memory(pb, 32)) return dos_fail(r, dos::E_GENERAL_FAILURE);
    if (m == nullptr) return dos_fail(r, static_cast<uint16_t>(0x13 + DRV_NOT_READY));
    const TrackGeometry g = drive_geometry(m);
    const uint64_t total = m->sector_count();
    const uint64_t cylinders = total / (uint64_t{g.heads} * g.sectors);
    const bool floppy = drive < 2;
    poke8(pb + 1, floppy ? 7 : 5);                    // device type: 1.44 MB or fixed disk
    poke16(pb + 2, floppy ? 0 : 1);                   // attributes: not removable
    poke16(pb + 4, static_cast<uint16_t>(std::min<uint64_t>(cylinders, 0xFFFF)));
    poke8(pb + 6, 0);
    poke16(pb + 7, 512);                              // BPB: bytes per sector
    poke8(pb + 9, 1);
    poke16(pb + 10, 1);
    poke8(pb + 12, 0);
    poke16(pb + 13, 0);
    poke16(pb + 15, total <= 0xFFFF ? static_cast<uint16_t>(total) : 0);
    poke8(pb + 17, floppy ? 0xF0 : 0xF8);
    poke16(pb + 18, 0);
    poke16(pb + 20, g.sectors);
    poke16(pb + 22, g.heads);
    const uint32_t big = total <= 0xFFFF ? 0 : static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
    poke16(pb + 24, 0);                               // hidden sectors
    poke16(pb + 26, 0);
    poke16(pb + 28, static_cast<uint16_t>(big));
    poke16(pb + 30, static_cast<uint16_t>(big >> 16));
    r.carry = false;
}

// Generic IOCTL on a logical drive: read and write track, and the device
// parameters.
void ioctl_track(Regs& r) {
    const bool parameters = r.cx == 0x0860;
    if (r.ch() != 0x08 || (r.cl() != 0x61 && r.cl() != 0x41 && !parameters))
        return dos_fail(r, dos::E_INVALID_FUNCTION);
    bool writing = r.cl() == 0x41;
    uint8_t drive = r.bl() == 0 ? dos::current_drive() : static_cast<uint8_t>(r.bl() - 1);
    if (drive >= 26) return dos_fail(r, dos::E_INVALID_DRIVE);
    dos::DriveKind kind = dos::drive_kind(drive);
    if (kind == dos::DriveKind::None) return dos_fail(r, dos::E_INVALID_DRIVE);
    if (kind == dos::DriveKind::HostRoot || kind == dos::DriveKind::Mapped)
        return dos_fail(r, dos::E_INVALID_FUNCTION);
    char letter = static_cast<char>('A' + drive);
    if (parameters) return ioctl_device_parameters(r, drive, drive_medium(letter));

    FarPtr pb = r.ds_dx();
    if (!in_memory(pb, 13)) return dos_fail(r, dos::E_GENERAL_FAILURE);
    uint16_t head = peek16(pb + 1), cylinder = peek16(pb + 3);
    uint16_t first = peek16(pb + 5), count = peek16(pb + 7);
    FarPtr buffer = peek_far(pb + 9);
    // The drive's geometry with a 16-bit cylinder: nothing wraps.
    const TrackGeometry g = drive_geometry(drive_medium(letter));
    if (head >= g.heads || first >= g.sectors) return dos_fail(r, dos::E_SECTOR_NOT_FOUND);
    uint64_t sector = (uint64_t{cylinder} * g.heads + head) * g.sectors + first;
    uint32_t bytes = static_cast<uint32_t>(count) * 512u;
    if (!in_memory(buffer, bytes)) return dos_fail(r, dos::E_GENERAL_FAILURE);

    for (;;) {
        Medium* m = drive_medium(letter);
        uint8_t status = 0x80;
        if (m != nullptr) {
            status = 0;
            if (count != 0) {
                uint8_t* p = host_ptr(buffer, bytes);
                status = writing ? m->write(sector, count, p) : m->read(sector, count, p);
            }
        }
        if (status == 0) {
            r.carry = false;
            return;
        }
        uint8_t err = detail::driver_error_from_bios(status, writing);
        if (err == DRV_NOT_READY && detail::critical_error(drive, err, writing) == 1) continue;
        // DOS's error codes follow the driver's from 13h on.
        return dos_fail(r, static_cast<uint16_t>(0x13 + err));
    }
}

// Device information of the standard handles: the console when the host's
// descriptor is a terminal, else a file on the host's drive C:. Other handles
// are not answered here.
void device_information(Regs& r) {
    if (r.bx > 2) return dos_fail(r, dos::E_INVALID_FUNCTION);
    if (::isatty(r.bx)) {
        // Device, not at end of input, special, console output and input.
        r.dx = static_cast<uint16_t>(0x80 | 0x40 | 0x10 | 0x02 | 0x01);
    } else {
        r.dx = 2;
    }
    r.ax = r.dx;
}

void get_date(Regs& r) {
    using namespace std::chrono;
    CivilTime now = local_now();
    sys_days d{year{now.year} / month{static_cast<unsigned>(now.month)} /
               day{static_cast<unsigned>(now.day)}};
    r.cx = static_cast<uint16_t>(now.year);
    r.set_dh(static_cast<uint8_t>(now.month));
    r.set_dl(static_cast<uint8_t>(now.day));
    r.set_al(static_cast<uint8_t>(weekday{d}.c_encoding()));
}

void get_time(Regs& r) {
    CivilTime now = local_now();
    r.set_ch(static_cast<uint8_t>(now.hour));
    r.set_cl(static_cast<uint8_t>(now.minute));
    r.set_dh(static_cast<uint8_t>(now.second));
    r.set_dl(0);
}

// Volume information of the long-file-name interface.
void lfn_volume_info(Regs& r) {
    if (!dos::long_names()) return dos_fail(r, 0x7100);
    static const char fs[] = "FAT";
    if (r.cx >= sizeof fs && in_memory(r.es_di(), sizeof fs))
        std::memcpy(host_ptr(r.es_di(), sizeof fs), fs, sizeof fs);
    r.carry = false;
    r.bx = 0x4002;   // case preserved, long names supported; searches ignore case
    r.cx = 255;      // longest name
    r.dx = 260;      // longest path
}

void int21(Regs& r) {
    r.carry = false;
    switch (r.ah()) {
    case 0x0E:
        dos::set_current_drive(r.dl());
        r.set_al(dos::logical_drive_count());
        return;
    case 0x19: r.set_al(dos::current_drive()); return;
    case 0x25: set_vector(r.al(), r.ds_dx()); return;
    case 0x2A: get_date(r); return;
    case 0x2C: get_time(r); return;
    case 0x30: {
        uint8_t major = 0, minor = 0;
        detail::dos_version(major, minor);
        r.set_al(major);
        r.set_ah(minor);
        r.bx = 0;
        r.cx = 0;
        return;
    }
    case 0x35: {
        FarPtr v = get_vector(r.al());
        r.es = v.seg;
        r.bx = v.off;
        return;
    }
    case 0x36: {
        dos::DiskFree f;
        if (dos::disk_free(r.dl(), f) != dos::OK) {
            r.ax = 0xFFFF;
            return;
        }
        r.ax = f.sectors_per_cluster;
        r.bx = f.free_clusters;
        r.cx = f.bytes_per_sector;
        r.dx = f.total_clusters;
        return;
    }
    case 0x44:
        if (r.al() == 0x00) return device_information(r);
        if (r.al() == 0x0D) return ioctl_track(r);
        return dos_fail(r, dos::E_INVALID_FUNCTION);
    case 0x4C: terminate(r.al());
    case 0x52: {
        FarPtr lol = list_of_lists();
        r.es = lol.seg;
        r.bx = lol.off;
        return;
    }
    case 0x71:
        if (r.al() == 0xA0) return lfn_volume_info(r);
        return dos_fail(r, 0x7100);
    default: return dos_fail(r, dos::E_INVALID_FUNCTION);
    }
}

} // namespace

void detail::install_dos_services() { hook_interrupt(0x21, int21); }

} // namespace pc
