// The three back ends of sector_io and the start-up of the disk state.
#include "disk/sector.h"

#include "disk/internal.h"

#include <cstring>

#include "platform/pc/cpu.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

namespace disk {
namespace {

// Moves sectors through one of three back ends that share a signature, and sets up the state they
// work from. disk_startup must run first: it resets the context, picks the back end, settles the
// drive number and geometry, and allocates the conventional-memory blocks. After that sector_io
// forwards each request through the function pointer in the context. Every back end turns the
// absolute sector into what its interface wants and returns 0 or a status, with write protection
// reported as 3 by all of them.
DiskContext g_context;
// Points at a tool from the beginning, so disk_tool() is valid even before disk_startup.
const DiskTool* g_tool = &DOS_TOOL;

// Conventional-memory blocks handed to DOS and to drivers, kept for the run.
pc::FarPtr g_request_header{};   // 30 bytes
pc::FarPtr g_track_block{};      // IOCTL track parameter block, 13 bytes
pc::FarPtr g_own_work_buffer{};

constexpr uint16_t kRequestLength = 30;
constexpr uint16_t kStatusDone = 0x0100;
constexpr uint16_t kStatusError = 0x8000;

// Allocates on first use and returns the same block afterwards, so the size matters only on the
// first call. A null result is not remembered as done: the next call tries again.
pc::FarPtr static_block(pc::FarPtr& p, uint32_t bytes) {
    if (p.is_null()) p = pc::dos_alloc(bytes);
    return p;
}

} // namespace

const DiskTool DOS_TOOL{ToolKind::DOS, "Needs MS-DOS release 3 or higher.", {}, ::beep};
const DiskTool WINDOWS_TOOL{ToolKind::WINDOWS, "Requires MS-DOS 3.x or higher.",
                            "Make sure there is a disk in the drive.\n"
                            "Otherwise, you could cause a system error.",
                            ::beep};

DiskContext& disk_context() { return g_context; }
const DiskTool& disk_tool() { return *g_tool; }

pc::FarPtr work_buffer() {
    DiskContext& c = g_context;
    // The fallback is stored in the context, so later callers share the same 512 bytes and must
    // expect them to be overwritten by any probe or retry.
    if (c.work_buffer.is_null()) c.work_buffer = static_block(g_own_work_buffer, 512);
    return c.work_buffer;
}

// With 18 sectors and 2 heads, sector 2879 gives sector 2879 % 18 = 17, head 159 % 2 = 1 and
// cylinder 2879 / 36 = 79, the last sector of a 1.44 MB floppy.
Chs map_sector(uint32_t sector) {
    const DiskContext& c = g_context;
    const uint32_t spt = c.sectors_per_track;
    const uint32_t per_cylinder = spt * c.heads;
    Chs chs;
    chs.sector = static_cast<uint16_t>(sector % spt);
    chs.head = static_cast<uint16_t>(static_cast<uint16_t>(sector / spt) % c.heads);
    chs.cylinder = static_cast<uint16_t>(sector / per_cylinder);
    return chs;
}

uint16_t sector_io(const SectorRequest& request) {
    // Until disk_startup has chosen a back end the pointer is null, and requests go to the BIOS.
    SectorIo io = g_context.sector_io ? g_context.sector_io : bios_sector_io;
    return io(request);
}

// --- BIOS ----------------------------------------------------------------------

uint16_t bios_disk_call(uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                        uint8_t sector, uint8_t count, pc::FarPtr buffer) {
    pc::Regs r;
    r.set_ah(function);
    r.set_al(count);
    r.set_ch(cylinder);
    r.set_cl(sector);
    r.set_dh(head);
    r.set_dl(drive);
    r.es = buffer.seg;
    r.bx = buffer.off;
    pc::int86(0x13, r);
    // AH counts as a status only when the carry is set; otherwise its value is ignored.
    return r.carry ? r.ah() : 0;
}

uint16_t reset_drive(uint8_t bios_drive) {
    pc::Regs r;
    r.set_ah(0x00);
    r.set_dl(bios_drive);
    pc::int86(0x13, r);
    return r.ah();
}

uint16_t bios_sector_io(const SectorRequest& request) {
    const DiskContext& c = g_context;
    const Chs chs = map_sector(request.sector);
    const auto head = static_cast<uint8_t>(chs.head);
    const auto cylinder = static_cast<uint8_t>(chs.cylinder);
    // Cylinder bits 8 and 9 travel in the top bits of the sector byte.
    const auto sector = static_cast<uint8_t>((chs.sector + 1) | ((chs.cylinder >> 8) & 3) << 6);
    const auto op = static_cast<uint8_t>(request.op);
    const auto drive = static_cast<uint8_t>(request.drive);
    // The BIOS takes the count in one byte, so a request must stay below 256 sectors.
    const auto count = static_cast<uint8_t>(request.count);

    uint16_t status = 0;
    // Each pass makes one transfer attempt and then reacts to its error; after the third failure
    // the status of the last transfer is returned, not that of the recovery calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = bios_disk_call(op, drive, head, cylinder, sector, count, request.buffer);
        if (status == 0) return 0;
        if (status == BIOS_TIMEOUT) {
            reset_drive(c.drive);
        } else if (status == BIOS_DMA_BOUNDARY) {
            fatal_error("D\x82passement de segment DMA");
        } else {
            // A medium without address marks fails the first track too: no
            // point in retrying.
            const uint16_t first =
                bios_disk_call(0x04, c.drive, 0, 0, 1, 1, work_buffer());
            if ((status & 2) && (first & 2)) return 2;
            // Function 04h only verifies, so it moves the heads to the wanted track without
            // touching the request's buffer before the next attempt.
            bios_disk_call(0x04, c.drive, head, cylinder, sector, 1, work_buffer());
        }
    }
    return status;
}

// --- DOS generic IOCTL -------------------------------------------------------------

uint16_t ioctl_sector_io(const SectorRequest& request) {
    // Filling the first sector with FFh keeps old buffer contents from passing for data when a
    // read transfers nothing.
    if (request.op != OP_WRITE) std::memset(pc::host_ptr(request.buffer, 512), 0xFF, 512);

    // The call carries a 16-bit cylinder: beyond that it would wrap to the
    // start of the medium.
    const uint32_t heads = g_context.ioctl_heads, spt = g_context.ioctl_sectors_per_track;
    // Summed in 64 bits, because a sector number near the top of 32 bits plus the count would wrap
    // and pass the limit test.
    const uint64_t end = uint64_t{request.sector} + request.count;
    const uint64_t limit = uint64_t{65536} * heads * spt;
    if (end > limit) return IOCTL_OUT_OF_RANGE;

    Chs chs;
    // DOS wants the sector counted from 0 here, unlike int 13h, so nothing is added.
    chs.sector = static_cast<uint16_t>(request.sector % spt);
    chs.head = static_cast<uint16_t>(request.sector / spt % heads);
    chs.cylinder = static_cast<uint16_t>(request.sector / (spt * heads));
    const pc::FarPtr block = static_block(g_track_block, 16);
    // The layout is fixed by DOS: a function byte, then head, cylinder, first sector and count as
    // words, then the far buffer address at offset 9, which ends the block at byte 13.
    std::memset(pc::host_ptr(block, 13), 0, 13);
    pc::poke8(block, 0);
    pc::poke16(block + 1, chs.head);
    pc::poke16(block + 3, chs.cylinder);
    pc::poke16(block + 5, chs.sector);
    pc::poke16(block + 7, request.count);
    pc::poke_far(block + 9, request.buffer);

    pc::Regs r;
    r.ax = 0x440D;
    r.bx = static_cast<uint8_t>(request.drive);
    // The high byte 08h selects disk devices; the low byte is 41h to write a track and 61h to read
    // one.
    r.cx = request.op == OP_WRITE ? 0x0841 : 0x0861;
    r.ds = block.seg;
    r.dx = block.off;
    pc::int86(0x21, r);
    if (!r.carry) return 0;
    // DOS says "write protect" with its own code (13h); callers of every
    // back end know a protected medium as 3.
    return r.ax == 0x13 ? 3 : r.ax;
}

// --- block-driver requests ---------------------------------------------------------

uint16_t driver_sector_io(const SectorRequest& request) {
    const DiskContext& c = g_context;
    // The entry points come from driver_find_unit; without them the far calls below would jump to
    // a null address.
    if (c.strategy_entry.is_null() || c.interrupt_entry.is_null()) return DRIVER_NOT_DONE;

    const pc::FarPtr h = static_block(g_request_header, kRequestLength);
    // Clearing the header also clears the status word at offset 3, so a done bit left by the
    // previous request cannot be mistaken for this one's.
    std::memset(pc::host_ptr(h, kRequestLength), 0, kRequestLength);
    pc::poke8(h, static_cast<uint8_t>(kRequestLength));
    pc::poke8(h + 1, static_cast<uint8_t>(request.drive));
    // Driver commands: 4 reads, 8 writes.
    pc::poke8(h + 2, request.op == OP_WRITE ? 8 : 4);
    pc::poke_far(h + 14, request.buffer);
    pc::poke16(h + 18, request.count);
    if (request.sector > 0xFFFF) {
        pc::poke16(h + 20, 0xFFFF);
        // The 32-bit start sector is stored low word first: 70000 (11170h) goes out as 1170h, then
        // 0001h.
        pc::poke16(h + 26, static_cast<uint16_t>(request.sector));
        pc::poke16(h + 28, static_cast<uint16_t>(request.sector >> 16));
    } else {
        pc::poke16(h + 20, static_cast<uint16_t>(request.sector));
    }

    // A driver is called in two steps: the strategy routine only notes the request address in
    // ES:BX, and the interrupt routine then carries the request out. The order cannot be swapped.
    pc::Regs r;
    r.es = h.seg;
    r.bx = h.off;
    pc::far_call(c.strategy_entry, r);
    pc::Regs r2;
    r2.es = h.seg;
    r2.bx = h.off;
    pc::far_call(c.interrupt_entry, r2);

    const uint16_t status = pc::peek16(h + 3);
    // A request the driver never completed did not transfer anything.
    if (!(status & kStatusDone)) return DRIVER_NOT_DONE;
    if (!(status & kStatusError)) return 0;
    g_tool->beep();
    // The low byte is the driver's error code: status 8102h returns 2, while 8100h returns 3.
    const auto code = static_cast<uint8_t>(status);
    // Code 0 is the write-protect violation; 0 would read as success.
    return code == 0 ? DRIVER_WRITE_PROTECT : code;
}

// --- start-up ------------------------------------------------------------------------

namespace {

uint8_t drive_number(const DiskStartup& s) {
    char letter = s.drive_letter;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return NO_DRIVE;
    const int n = letter - 'A';
    const bool dos_numbering = s.mode == ACCESS_IOCTL || s.mode == ACCESS_DRIVER;
    // DOS counts drives from A: = 1, the BIOS from 0, so D: is 4 in IOCTL mode.
    const int number = dos_numbering ? n + 1 : n;

    if (s.tool->kind == ToolKind::WINDOWS) {
        // Checked after the whole command line: only IOCTL reaches past B:.
        if (s.mode != ACCESS_IOCTL && number > 1) return NO_DRIVE;
        return static_cast<uint8_t>(number);
    }
    // The DOS tool tests a letter against the mode chosen when it is read.
    if (!dos_numbering || s.letter_before_switch) {
        if (n > 1) return NO_DRIVE;   // no mode yet: A or B
    } else if (s.mode == ACCESS_IOCTL) {
        // Compared in DOS numbering: with five logical drives, E: (5) passes and F: (6) does not.
        if (number > logical_drive_count()) return NO_DRIVE;
    } else if (number > 1) {
        return NO_DRIVE;              // after /IR only A
    }
    return static_cast<uint8_t>(number);
}

// The drive's tracks from its device parameters (440Dh, 0860h); the floppy
// geometry stays when DOS gives none.
void read_ioctl_geometry(DiskContext& c) {
    const pc::FarPtr block = pc::dos_alloc(40);
    if (block.is_null()) return;
    // Zeroed so that a call which fills nothing in leaves zeros, which the range test below
    // rejects.
    std::memset(pc::host_ptr(block, 40), 0, 40);
    pc::Regs r;
    r.ax = 0x440D;
    r.bx = c.drive;
    r.cx = 0x0860;
    r.ds = block.seg;
    r.dx = block.off;
    pc::int86(0x21, r);
    // The BIOS parameter block starts at offset 7 of the device parameters, which puts sectors per
    // track at 20 and heads at 22.
    const uint16_t spt = pc::peek16(block + 20), heads = pc::peek16(block + 22);
    // Neither value may become 0, since ioctl_sector_io divides by both. Both fields are replaced
    // together or not at all.
    if (!r.carry && spt != 0 && spt <= 63 && heads != 0 && heads <= 255) {
        c.ioctl_sectors_per_track = spt;
        c.ioctl_heads = heads;
    }
    pc::dos_free(block);
}

} // namespace

void disk_startup(const DiskStartup& s) {
    g_tool = s.tool ? s.tool : &DOS_TOOL;
    // Conventional memory may have been cleared since the last start.
    g_request_header = {};
    g_track_block = {};
    g_own_work_buffer = {};
    forget_fail_handler();

    DiskContext& c = g_context;
    // A full reset, so entry points and IOCTL geometry from an earlier start cannot carry over.
    c = DiskContext{};
    c.mode = ACCESS_UNSET;
    c.drive = NO_DRIVE;
    if (s.mode == ACCESS_IOCTL) {
        c.mode = ACCESS_IOCTL;
        c.sector_io = ioctl_sector_io;
    } else if (s.mode == ACCESS_DRIVER) {
        c.mode = ACCESS_DRIVER;
        c.sector_io = driver_sector_io;
    }
    c.drive = drive_number(s);

    c.bytes_per_sector = 512;
    c.sectors_per_track = 18;
    c.heads = 2;
    c.cylinders = 80;

    // The engine's buffer has to be in place before work_buffer() runs, which allocates our own
    // only when this one is null.
    c.work_buffer = s.work_buffer;
    work_buffer();
    static_block(g_request_header, kRequestLength);
    static_block(g_track_block, 16);

    if (c.mode == ACCESS_IOCTL && c.drive != NO_DRIVE) read_ioctl_geometry(c);
    if (c.mode == ACCESS_DRIVER) {
        // driver_find_unit takes the DOS drive number, but requests carry the driver's unit, so
        // c.drive changes meaning here; the old number is kept for the error text.
        const uint8_t dos_drive = c.drive;
        const UnitLookup found = driver_find_unit(dos_drive);
        if (!found.ok()) fatal_error(unit_error_text(found.error, dos_drive));
        c.drive = found.unit;
    }
    if (c.mode == ACCESS_UNSET) {
        c.mode = ACCESS_BIOS;
        c.sector_io = bios_sector_io;
    }
    if (c.total_sectors == 0) {
        // The floppy geometry gives 80 x 2 x 18 = 2880 sectors.
        c.total_sectors = uint32_t{c.cylinders} * c.heads * c.sectors_per_track;
    }
    // Driver-request mode does not get this far without a drive, because its lookup has already
    // failed on NO_DRIVE.
    if (s.interactive && c.drive == NO_DRIVE) {
        const uint8_t found = detect_floppy_drive();
        // IOCTL requests number the drives from A: = 1.
        if (found != NO_DRIVE) c.drive = static_cast<uint8_t>(c.mode == ACCESS_IOCTL ? found + 1 : found);
    }
}

void before_first_read() {
    const DiskContext& c = g_context;
    // BIOS transfers bypass DOS, so there is no DOS view of the drive to renew.
    if (c.mode != ACCESS_IOCTL && c.mode != ACCESS_DRIVER) return;
    if (g_tool->kind == ToolKind::WINDOWS) {
        show_message(g_tool->mount_warning);
    } else {
        dos_refresh_drive(c.drive);
    }
}

} // namespace disk
