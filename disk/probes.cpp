// The block-driver chain and the probes around sector_io.
#include <array>
#include <string>

#include "disk/internal.h"
#include "disk/sector.h"
#include "platform/pc/cpu.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

namespace disk {
namespace {

// Walks the chain of DOS device headers to find the block driver behind a drive letter, and asks
// the BIOS and DOS about drives and media. driver_find_unit leaves the driver's entry points in
// the shared disk context, where driver_sector_io picks them up, and returns the unit number its
// requests carry. The medium probes go through sector_io, so they follow the access mode chosen at
// start-up, and they overwrite the shared work buffer. dos_refresh_drive keeps the address of its
// int 24h routine between calls until forget_fail_handler drops it.
constexpr uint16_t kCharacterDevice = 0x8000;
constexpr uint16_t kChainEnd = 0xFFFF;

pc::FarPtr g_fail_handler{};   // where the silent int 24h answer lives

pc::Regs dos_call(uint16_t ax) {
    pc::Regs r;
    r.ax = ax;
    pc::int86(0x21, r);
    return r;
}

} // namespace

// The block is forgotten, not freed; the next dos_refresh_drive finds a null address and allocates
// another.
void forget_fail_handler() { g_fail_handler = {}; }

UnitLookup driver_find_unit(uint8_t dos_drive) {
    // NO_DRIVE (255) fails this test too, so a start without a usable letter ends here, before DOS
    // is asked anything.
    if (dos_drive == 0 || dos_drive > MAX_DRIVER_UNITS) return {0, UnitError::BAD_DRIVE};

    const pc::Regs lol = dos_call(0x5200);
    const pc::Regs version = dos_call(0x3000);
    const uint8_t major = version.al();
    const uint8_t minor = version.ah();
    if (major < 2) fatal_error(disk_tool().old_dos_text);
    const uint16_t nul_offset = major == 2 ? 0x17 : (major == 3 && minor == 0) ? 0x26 : 0x22;

    // Units come out from the highest letter down to A:.
    std::array<DriverUnit, MAX_DRIVER_UNITS> table{};
    int collected = 0;
    pc::FarPtr header = pc::FarPtr{lol.bx, lol.es} + nul_offset;
    for (int headers = 0;; ++headers) {
        // A loop made only of character devices would never fill the table, so the header count
        // has to stop the walk.
        if (headers == MAX_CHAIN_HEADERS) return {0, UnitError::CHAIN_LOOP};
        const pc::FarPtr next = pc::peek_far(header);
        // Only a block device's header holds a unit count at offset 10; a character device has its
        // name there.
        if (!(pc::peek16(header + 4) & kCharacterDevice)) {
            const int units = pc::peek8(header + 10);
            if (collected + units > MAX_DRIVER_UNITS) return {0, UnitError::TOO_MANY_UNITS};
            for (int u = units - 1; u >= 0; --u) {
                table[static_cast<size_t>(collected++)] =
                    DriverUnit{static_cast<uint8_t>(u), header.seg, pc::peek16(header + 6),
                               pc::peek16(header + 8)};
            }
        }
        // Tested after the header was handled, so the units of the last driver in the chain are
        // still collected.
        if (next.off == kChainEnd) break;
        header = next;
    }

    if (dos_drive > collected) return {0, UnitError::NOT_SERVED};
    // DOS links later drivers ahead of earlier ones, so A: is the last entry. With a one-unit
    // driver ahead of a three-unit one the table reads D, C, B, A; C: (3) is entry 4 - 3 = 1, unit
    // 2 of the second driver.
    const DriverUnit& e = table[static_cast<size_t>(collected - dos_drive)];
    DiskContext& c = disk_context();
    c.strategy_entry = pc::FarPtr{e.strategy_offset, e.header_segment};
    c.interrupt_entry = pc::FarPtr{e.interrupt_offset, e.header_segment};
    return {e.unit, UnitError::NONE};
}

std::string unit_error_text(UnitError error, uint8_t dos_drive) {
    switch (error) {
    case UnitError::NONE:
        return {};
    case UnitError::BAD_DRIVE:
        return "No usable drive letter was given for direct driver access (/IR).";
    case UnitError::NOT_SERVED: {
        std::string text = "Drive ?: is not served by a block device driver.";
        // Index 6 is the question mark; numbers 27 and 28 have no letter and leave it in place.
        if (dos_drive >= 1 && dos_drive <= 26) text[6] = static_cast<char>('A' + dos_drive - 1);
        return text;
    }
    case UnitError::TOO_MANY_UNITS:
        return "The device driver chain serves more than 28 drives.";
    case UnitError::CHAIN_LOOP:
        return "The device driver chain is damaged: it does not end.";
    }
    return {};
}

// --- floppy drives ---------------------------------------------------------------

int floppy_drive_count() {
    pc::Regs r;
    pc::int86(0x11, r);
    if (!(r.ax & 1)) return -1;
    // Bits 6 and 7 hold the number of drives less one: an equipment word of 0041h means two
    // drives.
    return ((r.ax >> 6) & 3) + 1;
}

uint8_t floppy_drive_kind(uint8_t bios_drive) {
    pc::Regs r;
    r.set_ah(0x08);
    r.set_dl(bios_drive);
    pc::int86(0x13, r);
    const uint8_t type = r.bl();
    // BL is the drive type: 1 and 2 are 5.25-inch drives, 3 and 4 are 3.5-inch ones.
    if (type < 3) return 5;
    if (type <= 4) return 3;
    return 0;
}

uint8_t detect_floppy_drive() {
    if (floppy_drive_count() == 1) return 0;
    const bool a = floppy_drive_kind(0) == 3;
    const bool b = floppy_drive_kind(1) == 3;
    // Two candidates are as undecided as none, so neither is picked.
    if (a && b) return NO_DRIVE;
    if (b) return 1;
    if (a) return 0;
    return NO_DRIVE;   // no 3.5" drive among the first two: the user chooses
}

uint16_t media_changed(uint8_t drive) {
    // In the DOS modes `drive` is no BIOS drive, and neither call can tell.
    const AccessMode mode = disk_context().mode;
    if (mode == ACCESS_IOCTL || mode == ACCESS_DRIVER) return 0;
    pc::Regs r;
    r.set_ah(0x15);
    r.set_dl(drive);
    pc::int86(0x13, r);
    if (r.ah() != 0x02) return 0;   // no change line
    pc::Regs q;
    q.set_ah(0x16);
    q.set_dl(drive);
    pc::int86(0x13, q);
    return q.ah();
}

// --- the medium ---------------------------------------------------------------------

uint16_t write_protect_probe(uint8_t drive) {
    SectorRequest rq;
    rq.op = OP_READ;
    rq.drive = drive;
    rq.sector = 0;
    rq.count = 1;
    rq.buffer = work_buffer();
    // A medium that cannot be read is not reported as protected.
    if (sector_io(rq) != 0) return 0;
    // The write puts back the bytes just read, so a medium that accepts it keeps its contents.
    rq.op = OP_WRITE;
    // Each back end reports a protected medium as 3; other write errors count as not protected.
    return sector_io(rq) == 3 ? 3 : 0;
}

int identify_dos_medium() {
    SectorRequest rq;
    rq.op = OP_READ;
    rq.drive = disk_context().drive;
    rq.sector = 0;
    rq.count = 1;
    rq.buffer = work_buffer();
    sector_io(rq);
    const uint8_t* s = pc::host_ptr(rq.buffer, 512);
    if (s[510] != 0x55 || s[511] != 0xAA) return 0;
    if (s[0] != 0xEB) return -2;
    // Byte 21 is the media descriptor of the boot sector: F0h comes back as -240.
    return -static_cast<int>(s[21]);
}

// --- DOS -------------------------------------------------------------------------------

uint16_t dos_refresh_drive(uint8_t drive) {
    // The caller's int 24h vector must be read before it is replaced, since the last call puts it
    // back from here.
    const pc::Regs saved = dos_call(0x3524);

    // The routine lives at an address of our own block, so that
    // re-registering it each time costs nothing.
    if (g_fail_handler.is_null()) g_fail_handler = pc::dos_alloc(16);
    pc::register_routine_at(g_fail_handler, [](pc::Regs& r) { r.set_al(3); });

    pc::Regs set;
    set.ax = 0x2524;
    set.ds = g_fail_handler.seg;
    set.dx = g_fail_handler.off;
    pc::int86(0x21, set);

    // Asking for the free space makes DOS access the drive; an error there is answered with "fail"
    // (AL = 3) instead of a prompt to the user.
    pc::Regs free_space;
    free_space.ax = 0x3600;
    free_space.set_dl(drive);
    pc::int86(0x21, free_space);

    pc::Regs restore;
    restore.ax = 0x2524;
    restore.ds = saved.es;
    restore.dx = saved.bx;
    pc::int86(0x21, restore);
    return 0;
}

int logical_drive_count() {
    const pc::Regs current = dos_call(0x1900);
    // Selecting the drive that is already current changes nothing, but the call returns the number
    // of logical drives in AL.
    pc::Regs select;
    select.ax = 0x0E00;
    select.set_dl(current.al());
    pc::int86(0x21, select);
    return select.al();
}

bool dma_safe(pc::FarPtr buffer, uint32_t length) {
    // The sum is taken in 64 bits so that a very large length cannot wrap round and pass the test.
    const uint64_t page_offset = buffer.linear() % pc::kPageSize;
    return page_offset + length < pc::kPageSize;
}

} // namespace disk
