// The BIOS of the emulated PC: equipment word, memory size, the diskette
// parameter tables and the disk service over the media of the drives.
#include <algorithm>
#include <cctype>
#include <map>

#include "platform/pc/cpu.h"
#include "platform/pc/internal.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"

namespace pc {
namespace {

using namespace disk_status;

constexpr uint32_t kSector = 512;

// BIOS data area.
constexpr FarPtr kEquipmentWord{0x0010, kBiosDataSeg};
constexpr FarPtr kMemoryKb{0x0013, kBiosDataSeg};
constexpr FarPtr kFloppyStatus{0x0041, kBiosDataSeg};
constexpr FarPtr kDiskStatus{0x0074, kBiosDataSeg};
constexpr FarPtr kDiskCount{0x0075, kBiosDataSeg};
// The diskette parameter table in use (vector 1Eh), in RAM where DOS keeps
// its copy, so that programs may change it.
constexpr FarPtr kActiveDpt{0x0522, 0x0000};
// The ROM's tables, one per medium format (answers of functions 08h and 18h).
constexpr FarPtr kRomDpt{0xEFC7, kRomSeg};

// Floppy formats: the last cylinder and sectors per track that function 18h
// takes, and the gaps of their parameter table.
struct FloppyFormat {
    uint8_t max_cylinder, sectors, gap, format_gap;
};
constexpr FloppyFormat kFormats[] = {
    {39, 9, 0x2A, 0x50},   // 360 KB
    {79, 15, 0x1B, 0x54},  // 1.2 MB
    {79, 9, 0x2A, 0x50},   // 720 KB
    {79, 18, 0x1B, 0x6C},  // 1.44 MB
    {79, 36, 0x1B, 0x53},  // 2.88 MB
};
constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// Per CMOS drive type (1-6): the formats it reads and formats, its own
// (largest) format first.
struct DriveType {
    int own;
    int formats[3];
    int n;
};
constexpr DriveType kDriveTypes[] = {
    {0, {0}, 1},        // 1: 5.25" 360 KB
    {1, {1, 0}, 2},     // 2: 5.25" 1.2 MB
    {2, {2}, 1},        // 3: 3.5" 720 KB
    {3, {3, 2}, 2},     // 4: 3.5" 1.44 MB
    {4, {4, 3, 2}, 3},  // 5: 3.5" 2.88 MB
    {4, {4, 3, 2}, 3},  // 6: the same, as some BIOSes number it
};
const DriveType* drive_type(uint8_t type) {
    if (type < 1 || type > 6) return nullptr;
    return &kDriveTypes[type - 1];
}

FarPtr rom_dpt(int format) { return kRomDpt + static_cast<uint32_t>(format * 16); }

void write_dpt(FarPtr at, const FloppyFormat& f) {
    const uint8_t table[11] = {
        0xDF,          // step rate, head unload
        0x02,          // head load, DMA mode
        0x25,          // motor off delay (ticks)
        0x02,          // 512-byte sectors
        f.sectors,     // sectors per track
        f.gap,         // gap length
        0xFF,          // data length
        f.format_gap,  // gap length of a format
        0xF6,          // fill byte of a format
        0x0F,          // head settle time (ms)
        0x08,          // motor start time (1/8 s)
    };
    for (uint32_t i = 0; i < sizeof table; ++i) poke8(at + i, table[i]);
}

struct Drive {
    std::unique_ptr<Medium> medium;
    bool change_line = false;
    DiskGeometry geometry;   // how CHS addresses the medium now
    MediumConfig config;
};

struct Bios {
    std::map<char, Drive> letters;   // 'A', 'B' and the image drives 'D'..'Z'
    std::map<uint8_t, Drive> disks;  // 80h..
    int floppy_count = 1;
    uint8_t floppy_type[2] = {4, 4};
};

Bios& bios() {
    static Bios b;
    return b;
}

DiskGeometry floppy_geometry(uint64_t sectors) {
    switch (sectors) {
        case 720: return {40, 2, 9};
        case 1440: return {80, 2, 9};
        case 2400: return {80, 2, 15};
        case 5760: return {80, 2, 36};
        default: return {80, 2, 18};  // 1.44 MB; of a larger medium only what it addresses
    }
}

DiskGeometry disk_geometry(uint64_t sectors, const MediumConfig& c) {
    if (c.cylinders && c.heads && c.sectors) return {c.cylinders, c.heads, c.sectors};
    // The SyQuest cartridges of the SyDos adapters.
    if (sectors == 638u * 8 * 17) return {638, 8, 17};
    if (sectors == 1005u * 3 * 57) return {1005, 3, 57};
    if (sectors < 63) return {1, 1, static_cast<uint32_t>(sectors)};
    if (sectors < 16u * 63) return {1, static_cast<uint32_t>(sectors / 63), 63};
    for (uint32_t heads : {16u, 32u, 64u, 128u, 255u}) {
        uint64_t cyl = sectors / (heads * 63u);
        if (cyl <= 1024) return {static_cast<uint32_t>(cyl), heads, 63};
    }
    return {1024, 255, 63};
}

bool is_floppy_letter(char l) { return l == 'A' || l == 'B'; }
bool is_image_letter(char l) { return l >= 'D' && l <= 'Z'; }

// An installed floppy drive (0 = A:, 1 = B:), or nullptr.
Drive* floppy(uint8_t n) {
    Bios& b = bios();
    if (n >= 2 || n >= b.floppy_count || !drive_type(b.floppy_type[n])) return nullptr;
    return &b.letters[static_cast<char>('A' + n)];
}

Drive* disk(uint8_t n) {
    auto it = bios().disks.find(n);
    return it == bios().disks.end() ? nullptr : &it->second;
}

void set_geometry(Drive& d, bool hard) {
    if (!d.medium) {
        d.geometry = {};
        return;
    }
    uint64_t n = d.medium->sector_count();
    d.geometry = hard ? disk_geometry(n, d.config) : floppy_geometry(n);
}

// The path may name another file by now: that raises the change line.
void refresh(Drive& d, bool hard) {
    if (d.medium && d.medium->changed_behind_our_back()) {
        d.change_line = true;
        set_geometry(d, hard);
    }
}

uint32_t peek32(FarPtr p) { return peek16(p) | (static_cast<uint32_t>(peek16(p + 2)) << 16); }
void poke32(FarPtr p, uint32_t v) {
    poke16(p, static_cast<uint16_t>(v));
    poke16(p + 2, static_cast<uint16_t>(v >> 16));
}

void finish(Regs& r, bool hard, uint8_t status) {
    r.set_ah(status);
    r.carry = status != kOk;
    poke8(hard ? kDiskStatus : kFloppyStatus, status);
}

// Functions 02h, 03h, 04h.
uint8_t chs_transfer(Regs& r, bool hard, Drive* d) {
    uint8_t fn = r.ah();
    if (!d) return hard ? kBadCommand : kNotReady;
    refresh(*d, hard);
    if (!d->medium) return kNotReady;
    uint32_t count = r.al();
    if (count == 0) return kBadCommand;
    uint32_t len = count * kSector;
    FarPtr buf = r.es_bx();
    if (fn != 0x04) {
        // The floppy controller's DMA cannot cross a 64 KiB physical page.
        uint32_t lin = buf.linear();
        if (!hard && (lin % kPageSize) + len > kPageSize) return kDmaBoundary;
        if (lin + len > kMemorySize) return kBadCommand;
    }
    uint32_t cylinder = r.ch() | ((r.cl() & 0xC0u) << 2);
    uint32_t sector = r.cl() & 0x3Fu;
    uint32_t head = r.dh();
    const DiskGeometry& g = d->geometry;
    if (sector == 0 || sector > g.sectors || head >= g.heads || cylinder >= g.cylinders)
        return kSectorNotFound;
    uint64_t lba = (uint64_t{cylinder} * g.heads + head) * g.sectors + sector - 1;
    if (lba + count > g.total()) return kSectorNotFound;
    uint8_t st = kOk;
    if (fn == 0x02)
        st = d->medium->read(lba, count, host_ptr(buf, len));
    else if (fn == 0x03)
        st = d->medium->write(lba, count, host_ptr(buf, len));
    else
        st = d->medium->verify(lba, count);
    r.set_al(st == kOk ? static_cast<uint8_t>(count) : 0);
    return st;
}

// Function 05h on a floppy: ES:BX holds AL address fields (C, H, R, N); the
// sectors R of the track at CH/DH are formatted.
uint8_t format_track(Regs& r, Drive* d) {
    if (!d) return kNotReady;
    refresh(*d, false);
    if (!d->medium) return kNotReady;
    uint32_t count = r.al();
    if (count == 0) return kBadCommand;
    FarPtr table = r.es_bx();
    if (table.linear() + count * 4 > kMemorySize) return kBadCommand;
    if (d->medium->read_only()) return 0x03;
    const DiskGeometry& g = d->geometry;
    uint32_t cylinder = r.ch(), head = r.dh();
    if (cylinder >= g.cylinders || head >= g.heads) return kSectorNotFound;
    uint64_t track = (uint64_t{cylinder} * g.heads + head) * g.sectors;
    // Consecutive sector numbers are formatted in one run (a whole track
    // for the usual table), so a real floppy formats each track once.
    uint32_t i = 0;
    while (i < count) {
        uint8_t first = peek8(table + (i * 4 + 2));
        uint32_t run = 0;
        for (uint32_t j = i; j < count; ++j) {
            uint8_t rr = peek8(table + (j * 4 + 2)), nn = peek8(table + (j * 4 + 3));
            if (nn != 2 || rr == 0 || rr > g.sectors) return kBadCommand;
            if (rr != first + run) break;
            ++run;
        }
        uint8_t st = d->medium->format(track + first - 1, run);
        if (st != kOk) return st;
        i += run;
    }
    return kOk;
}

void drive_parameters(Regs& r, bool hard, Drive* d) {
    if (hard) {
        if (!d) {
            finish(r, true, kBadCommand);
            return;
        }
        const DiskGeometry& g = d->geometry;
        uint32_t max_cyl = std::min<uint32_t>(g.cylinders, 1024) - 1;
        r.set_ch(static_cast<uint8_t>(max_cyl));
        r.set_cl(static_cast<uint8_t>((g.sectors & 0x3F) | ((max_cyl >> 8) << 6)));
        r.set_dh(static_cast<uint8_t>(g.heads - 1));
        r.set_dl(static_cast<uint8_t>(bios().disks.size()));
        r.set_al(0);
        finish(r, true, kOk);
        return;
    }
    uint8_t n = r.dl();
    const DriveType* t = d ? drive_type(bios().floppy_type[n]) : nullptr;
    uint8_t drives = static_cast<uint8_t>(bios().floppy_count);
    if (!t) {
        r.bx = 0;
        r.cx = 0;
        r.set_dh(0);
        r.set_dl(drives);
        finish(r, false, kBadCommand);
        return;
    }
    const FloppyFormat& f = kFormats[t->own];
    r.set_bl(bios().floppy_type[n]);
    r.set_bh(0);
    r.set_ch(f.max_cylinder);
    r.set_cl(f.sectors);
    r.set_dh(1);
    r.set_dl(drives);
    FarPtr dpt = rom_dpt(t->own);
    r.es = dpt.seg;
    r.di = dpt.off;
    r.set_al(0);
    finish(r, false, kOk);
}

// Function 18h: CH last cylinder, CL sectors per track.
void set_media_type(Regs& r, Drive* d) {
    uint8_t n = r.dl();
    if (!d) {
        finish(r, false, kBadCommand);
        return;
    }
    refresh(*d, false);
    if (!d->medium) {
        finish(r, false, kNotReady);
        return;
    }
    const DriveType* t = drive_type(bios().floppy_type[n]);
    uint8_t max_cyl = r.ch(), spt = static_cast<uint8_t>(r.cl() & 0x3F);
    int found = -1;
    for (int i = 0; i < t->n; ++i) {
        const FloppyFormat& f = kFormats[t->formats[i]];
        if (f.max_cylinder == max_cyl && f.sectors == spt) found = t->formats[i];
    }
    DiskGeometry g{uint32_t{max_cyl} + 1, 2, spt};
    // A medium too small for the format cannot take it, nor can a block
    // device that has no format request.
    if (found < 0 || d->medium->sector_count() < g.total() || !d->medium->can_format()) {
        finish(r, false, kMediaTypeNotFound);
        return;
    }
    d->geometry = g;
    FarPtr dpt = rom_dpt(found);
    r.es = dpt.seg;
    r.di = dpt.off;
    finish(r, false, kOk);
}

void disk_type(Regs& r, bool hard, Drive* d) {
    r.carry = false;
    if (!d) {
        r.set_ah(0x00);
        return;
    }
    if (hard) {
        uint64_t total = d->geometry.total();
        r.cx = static_cast<uint16_t>(total >> 16);
        r.dx = static_cast<uint16_t>(total);
        r.set_ah(0x03);
        return;
    }
    // A 360 KB drive has no change line.
    r.set_ah(bios().floppy_type[r.dl()] == 1 ? 0x01 : 0x02);
}

// Function 16h: the change line, reported once. An empty drive keeps it
// raised, as the hardware does until a medium is in.
void media_change(Regs& r, Drive* d) {
    if (!d) {
        finish(r, false, kNotReady);
        return;
    }
    refresh(*d, false);
    if (!d->medium || d->change_line) {
        d->change_line = false;
        finish(r, false, kMediaChanged);
        return;
    }
    finish(r, false, kOk);
}

// Functions 42h (read) and 43h (write) with the disk address packet at DS:SI.
uint8_t extended_transfer(Regs& r, Drive* d) {
    if (!d) return kBadCommand;
    refresh(*d, true);
    if (!d->medium) return kNotReady;
    FarPtr dap{r.si, r.ds};
    if (peek8(dap) < 16) return kBadCommand;
    uint32_t count = peek16(dap + 2);
    FarPtr buf = peek_far(dap + 4);
    uint64_t lba = peek32(dap + 8) | (uint64_t{peek32(dap + 12)} << 32);
    if (count > 127) return kBadCommand;
    uint32_t len = count * kSector;
    if (buf.linear() + len > kMemorySize) return kBadCommand;
    uint8_t st = r.ah() == 0x42 ? d->medium->read(lba, count, host_ptr(buf, len))
                                : d->medium->write(lba, count, host_ptr(buf, len));
    if (st != kOk) poke16(dap + 2, 0);
    return st;
}

void extended_parameters(Regs& r, Drive* d) {
    FarPtr out{r.si, r.ds};
    if (!d || !d->medium || peek16(out) < 26) {
        finish(r, true, kBadCommand);
        return;
    }
    const DiskGeometry& g = d->geometry;
    uint64_t total = d->medium->sector_count();
    poke16(out, 26);
    poke16(out + 2, 0x0002);  // the CHS geometry is valid
    poke32(out + 4, g.cylinders);
    poke32(out + 8, g.heads);
    poke32(out + 12, g.sectors);
    poke32(out + 16, static_cast<uint32_t>(total));
    poke32(out + 20, static_cast<uint32_t>(total >> 32));
    poke16(out + 24, kSector);
    finish(r, true, kOk);
}

void int13(Regs& r) {
    bool hard = (r.dl() & 0x80) != 0;
    Drive* d = hard ? disk(r.dl()) : floppy(r.dl());
    switch (r.ah()) {
        case 0x00:  // reset
            finish(r, hard, hard && !d ? kBadCommand : kOk);
            return;
        case 0x01: {  // status of the last operation
            uint8_t last = peek8(hard ? kDiskStatus : kFloppyStatus);
            r.set_ah(last);
            r.carry = last != kOk;
            return;
        }
        case 0x02:
        case 0x03:
        case 0x04:
            finish(r, hard, chs_transfer(r, hard, d));
            return;
        case 0x05:
            finish(r, hard, hard ? kBadCommand : format_track(r, d));
            return;
        case 0x08:
            drive_parameters(r, hard, d);
            return;
        case 0x15:
            disk_type(r, hard, d);
            return;
        case 0x16:
            if (hard)
                finish(r, true, kBadCommand);
            else
                media_change(r, d);
            return;
        case 0x18:
            if (hard)
                finish(r, true, kBadCommand);
            else
                set_media_type(r, d);
            return;
        case 0x41:
            if (hard && d && r.bx == 0x55AA) {
                r.bx = 0xAA55;
                r.cx = 0x0001;  // the extended transfers are there
                r.set_ah(0x01);
                r.carry = false;
            } else {
                finish(r, hard, kBadCommand);
            }
            return;
        case 0x42:
        case 0x43:
            finish(r, hard, hard ? extended_transfer(r, d) : kBadCommand);
            return;
        case 0x48:
            if (hard)
                extended_parameters(r, d);
            else
                finish(r, false, kBadCommand);
            return;
        default:
            finish(r, hard, kBadCommand);
            return;
    }
}

Drive* letter_drive(char letter) {
    char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    auto it = bios().letters.find(l);
    return it == bios().letters.end() ? nullptr : &it->second;
}

} // namespace

Medium* bios_medium(uint8_t bios_drive) {
    Drive* d = bios_drive & 0x80 ? disk(bios_drive) : floppy(bios_drive);
    return d ? d->medium.get() : nullptr;
}

Medium* drive_medium(char letter) {
    Drive* d = letter_drive(letter);
    return d ? d->medium.get() : nullptr;
}

bool bios_geometry(uint8_t bios_drive, DiskGeometry& g) {
    bool hard = (bios_drive & 0x80) != 0;
    Drive* d = hard ? disk(bios_drive) : floppy(bios_drive);
    if (!d) return false;
    refresh(*d, hard);
    if (!d->medium) return false;
    g = d->geometry;
    return true;
}

bool insert_medium(char letter, const std::string& path, bool read_only, std::string& error,
                   uint32_t partition) {
    char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    Drive* d = nullptr;
    if (is_floppy_letter(l)) {
        d = floppy(static_cast<uint8_t>(l - 'A'));
        if (!d) {
            error = std::string("there is no floppy drive ") + l + ":";
            return false;
        }
    } else if (is_image_letter(l)) {
        if (config().maps.count(l)) {
            error = std::string("drive ") + l + ": is mapped to a directory";
            return false;
        }
        d = &bios().letters[l];
    } else {
        error = std::string("drive ") + letter + ": cannot hold a medium";
        return false;
    }
    auto m = Medium::open(path, read_only, error, partition);
    if (!m) return false;
    if (d->medium) d->medium->flush();
    d->medium = std::move(m);
    d->config.path = path;
    d->config.read_only = read_only;
    d->config.partition = partition;
    d->change_line = true;
    set_geometry(*d, false);
    return true;
}

void eject_medium(char letter) {
    Drive* d = letter_drive(letter);
    if (!d) return;
    if (d->medium) d->medium->flush();
    d->medium.reset();
    d->change_line = true;
    d->geometry = {};
}

bool take_change_line(char letter) {
    Drive* d = letter_drive(letter);
    if (!d) return false;
    refresh(*d, false);
    bool raised = d->change_line || !d->medium;
    d->change_line = false;
    return raised;
}

bool flush_media() {
    bool ok = true;
    for (auto& [l, d] : bios().letters)
        if (d.medium && d.medium->flush() != 0) ok = false;
    for (auto& [n, d] : bios().disks)
        if (d.medium && d.medium->flush() != 0) ok = false;
    return ok;
}

namespace detail {
namespace {

// What opening did about a journal is said once, with the start-up warnings.
void take_notes(Medium& m, std::vector<std::string>& warnings) {
    warnings.insert(warnings.end(), m.notes.begin(), m.notes.end());
    m.notes.clear();
}

}  // namespace

void boot_bios(const Config& c, std::vector<std::string>& warnings) {
    Bios& b = bios();
    flush_media();
    b.letters.clear();
    b.disks.clear();

    b.floppy_count = std::clamp(c.floppy_drives, 0, 4);
    b.floppy_type[0] = c.floppy_type[0];
    b.floppy_type[1] = c.floppy_type[1];
    // A medium given for a floppy drive makes that drive exist.
    for (auto& [letter, mc] : c.drives) {
        char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (!is_floppy_letter(l)) continue;
        int n = l - 'A';
        b.floppy_count = std::max(b.floppy_count, n + 1);
        if (!drive_type(b.floppy_type[n])) b.floppy_type[n] = 4;
    }

    for (auto& [letter, mc] : c.drives) {
        char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (!is_floppy_letter(l) && !is_image_letter(l)) {
            warnings.push_back(std::string("drive ") + letter + ": cannot hold a medium; " +
                               mc.path + " is not used");
            continue;
        }
        Drive& d = b.letters[l];
        d.config = mc;
        std::string error;
        d.medium = Medium::open(mc.path, mc.read_only, error, mc.partition);
        if (!d.medium) warnings.push_back(std::string("drive ") + l + ": " + error);
        else take_notes(*d.medium, warnings);
        set_geometry(d, false);
    }
    for (auto& [n, mc] : c.hard_disks) {
        std::string error;
        auto m = Medium::open(mc.path, mc.read_only, error, mc.partition);
        if (!m) {
            warnings.push_back("hard disk " + std::to_string(n - 0x80) + ": " + error);
            continue;
        }
        take_notes(*m, warnings);
        Drive& d = b.disks[n];
        d.config = mc;
        d.medium = std::move(m);
        set_geometry(d, true);
    }

    uint16_t equipment = 0x0020;  // 80 x 25 colour display
    if (b.floppy_count > 0)
        equipment = static_cast<uint16_t>(equipment | 0x0001 | ((b.floppy_count - 1) << 6));
    poke16(kEquipmentWord, equipment);
    poke16(kMemoryKb, 640);
    poke8(kDiskCount, static_cast<uint8_t>(b.disks.size()));
    poke8(kFloppyStatus, 0);
    poke8(kDiskStatus, 0);

    for (int i = 0; i < kFormatCount; ++i) write_dpt(rom_dpt(i), kFormats[i]);
    const DriveType* a = drive_type(b.floppy_type[0]);
    write_dpt(kActiveDpt, kFormats[a ? a->own : 3]);
    set_vector(0x1E, kActiveDpt);

    hook_interrupt(0x11, [](Regs& r) { r.ax = peek16(kEquipmentWord); });
    hook_interrupt(0x12, [](Regs& r) { r.ax = peek16(kMemoryKb); });
    hook_interrupt(0x13, int13);
}

} // namespace detail
} // namespace pc
