// The sector layer: one call that moves 512-byte sectors between the medium
// of the selected drive and conventional memory, through the BIOS (int 13h),
// the DOS generic IOCTL (int 21h 440Dh) or requests handed straight to a DOS
// block driver, plus the small probes the front ends and the mount run
// around it.
//
// Every status is passed up as the platform gives it (BIOS status byte, DOS
// error code, driver error code); 0 is success. Callers act on 2 (no
// readable sectors on a BIOS medium) and 3 (write-protected).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/cpu.h"
#include "platform/pc/memory.h"

namespace disk {

enum AccessMode : uint8_t {
    ACCESS_BIOS = 0,
    ACCESS_IOCTL = 2,
    ACCESS_DRIVER = 5,
    ACCESS_UNSET = 255,
};

constexpr uint16_t OP_READ = 2;
constexpr uint16_t OP_WRITE = 3;
constexpr uint8_t NO_DRIVE = 255;

// BIOS status bytes the layer acts on.
constexpr uint8_t BIOS_WRITE_PROTECTED = 0x03;
constexpr uint8_t BIOS_DMA_BOUNDARY = 0x09;
constexpr uint8_t BIOS_TIMEOUT = 0x80;
constexpr uint8_t BIOS_MEDIA_CHANGED = 0x06;

struct SectorRequest {
    uint16_t op = OP_READ;    // 2 read, 3 write (the int 13h function in BIOS mode)
    uint16_t adapter = 0;     // SCSI host adapter, for the ASPI back end only
    uint16_t drive = 0;       // BIOS drive, DOS drive (1 = A:) or driver unit, by mode
    uint32_t sector = 0;      // absolute sector from the start of the medium
    uint16_t count = 1;       // sectors of 512 bytes
    pc::FarPtr buffer{};      // count x 512 bytes of conventional memory
};

using SectorIo = uint16_t (*)(const SectorRequest&);

struct DiskContext {
    AccessMode mode = ACCESS_UNSET;
    uint8_t drive = NO_DRIVE;
    uint16_t bytes_per_sector = 512;
    uint16_t sectors_per_track = 18;
    uint16_t heads = 2;
    uint16_t cylinders = 80;
    uint32_t total_sectors = 0;
    // The tracks the IOCTL back end addresses: the floppy's unless the DOS
    // drive reports others (a medium beyond 16-bit floppy cylinders).
    uint16_t ioctl_heads = 2;
    uint16_t ioctl_sectors_per_track = 18;
    SectorIo sector_io = nullptr;
    pc::FarPtr work_buffer{};      // 512 bytes of scratch for the probes and recovery
    pc::FarPtr strategy_entry{};   // driver-request mode: the chosen driver
    pc::FarPtr interrupt_entry{};
};

// The program-wide disk state.
DiskContext& disk_context();
// The context's work buffer; our own 512 bytes when the engine gave none.
pc::FarPtr work_buffer();

// What differs between the DOS tool and the Windows tool.
enum class ToolKind : uint8_t { DOS, WINDOWS };
struct DiskTool {
    ToolKind kind;
    std::string_view old_dos_text;       // fatal when DOS is older than 2.0
    std::string_view mount_warning;      // Windows: shown instead of the DOS refresh
    void (*beep)();                      // sounded on every error a driver reports
};
extern const DiskTool DOS_TOOL;
extern const DiskTool WINDOWS_TOOL;
const DiskTool& disk_tool();

// --- transfers -------------------------------------------------------------

uint16_t sector_io(const SectorRequest& request);
uint16_t bios_sector_io(const SectorRequest& request);
uint16_t ioctl_sector_io(const SectorRequest& request);
uint16_t driver_sector_io(const SectorRequest& request);

// One int 13h call; 0 when the carry comes back clear, else the status in AH.
uint16_t bios_disk_call(uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                        uint8_t sector, uint8_t count, pc::FarPtr buffer);

// Cylinder, head and sector-in-track (from 0) of an absolute sector in the
// context's geometry; head and cylinder keep the low 16 bits of their
// quotients.
struct Chs {
    uint16_t cylinder = 0;
    uint16_t head = 0;
    uint16_t sector = 0;
};
Chs map_sector(uint32_t sector);

// IOCTL addressing ends where the cylinder no longer fits in 16 bits: with
// the floppy geometry at 2,359,296 sectors.
constexpr uint32_t IOCTL_SECTOR_LIMIT = 65536u * 2u * 18u;
// Status of a request beyond that limit (DOS "sector not found").
constexpr uint16_t IOCTL_OUT_OF_RANGE = 27;
// Status of a driver request that came back without the done bit.
constexpr uint16_t DRIVER_NOT_DONE = 0x0C;
// Status of a driver write-protect violation (driver code 0).
constexpr uint16_t DRIVER_WRITE_PROTECT = 3;

// --- the block-driver chain -------------------------------------------------

struct DriverUnit {
    uint8_t unit = 0;
    uint16_t header_segment = 0;
    uint16_t strategy_offset = 0;
    uint16_t interrupt_offset = 0;
};
constexpr int MAX_DRIVER_UNITS = 28;
// No DOS links this many device headers; a longer walk is a loop.
constexpr int MAX_CHAIN_HEADERS = 1024;

enum class UnitError : uint8_t {
    NONE,
    BAD_DRIVE,       // drive number 0, or beyond any table (255: none chosen)
    NOT_SERVED,      // no block unit for that letter
    TOO_MANY_UNITS,  // more block units than DOS has letters for
    CHAIN_LOOP,      // the chain does not end
};
struct UnitLookup {
    uint8_t unit = 0;
    UnitError error = UnitError::NONE;
    bool ok() const { return error == UnitError::NONE; }
};
// Finds the block driver serving DOS drive `dos_drive` (1 = A:), stores its
// entry points in the context and returns the unit requests must carry.
UnitLookup driver_find_unit(uint8_t dos_drive);
// The text the front end shows for a failed lookup.
std::string unit_error_text(UnitError error, uint8_t dos_drive);

// --- probes ------------------------------------------------------------------

uint8_t detect_floppy_drive();          // BIOS drive of a 3.5" drive, 255: the user chooses
uint8_t floppy_drive_kind(uint8_t bios_drive);   // 3, 5 or 0
int floppy_drive_count();               // from the equipment word, -1 when none
uint16_t reset_drive(uint8_t bios_drive);
uint16_t media_changed(uint8_t drive);  // 0 unchanged or cannot tell, else int 13h 16h status
uint16_t write_protect_probe(uint8_t drive);   // 3 protected, else 0
int identify_dos_medium();              // 0, -2 or minus the media descriptor
uint16_t dos_refresh_drive(uint8_t drive);
int logical_drive_count();
bool dma_safe(pc::FarPtr buffer, uint32_t length);

// --- start-up ------------------------------------------------------------------

struct DiskStartup {
    AccessMode mode = ACCESS_UNSET;   // set by /IO or /IR, else unset
    char drive_letter = 0;            // 0: none named
    bool letter_before_switch = false;
    const DiskTool* tool = &DOS_TOOL;
    bool interactive = false;         // pick a floppy drive when none was named
    pc::FarPtr work_buffer{};         // the engine's first 512 bytes; null: our own
};
// Sets up the context as the program starts. A lookup failure in
// driver-request mode goes through the fatal path (exit code 1).
void disk_startup(const DiskStartup& s);

// Before the first read of a volume in IOCTL and driver-request modes: the
// DOS tool makes DOS look at the drive again, the Windows tool warns.
void before_first_read();

} // namespace disk
