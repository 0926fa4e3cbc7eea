// DOS's tables of the emulated PC: the List of Lists and the device driver
// chain with its C++ drivers.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

constexpr uint32_t kConventionalTop = 0x100000;   // a memory dump covers this much
constexpr FarPtr kLol{0x0026, kDosDataSeg};        // List of Lists
// Must lie in kLol's segment, since make_device takes only an offset and uses the header's
// segment. It also sits past the 0x60 bytes that build_chain clears at kLol.
constexpr FarPtr kNulCode{0x0100, kDosDataSeg};    // NUL's strategy and interrupt
// The twelve IO.SYS headers are laid out from offset 0 of the same segment and must end below this
// offset.
constexpr uint16_t kIoSysCode = 0x0100;           // IO.SYS routines, 4 bytes per device
constexpr FarPtr kChainEnd{0xFFFF, 0xFFFF};
// Far return. It is the whole guest-side body of a strategy or interrupt routine; the work is done
// by the C++ function registered at that address.
constexpr uint8_t kRetf = 0xCB;

// One device: where its header is, the request its strategy routine was
// given, and the C++ driver its interrupt routine runs. Routines hold the
// device by shared pointer, so an entry point kept from an older chain still
// answers instead of dangling.
struct Device {
    FarPtr header;
    // Set by the strategy routine from ES:BX and used by the next interrupt call, so a second
    // strategy call before it replaces the first request.
    FarPtr pending;
    BlockDriverFn serve;
};
using DevicePtr = std::shared_ptr<Device>;

struct InstalledDriver {
    DevicePtr dev;
    // Kept because link_chain works out the whole order again at each install.
    DriverPlace place;
};

struct State {
    // When set, no chain of our own exists: iosys_block stays null, and the install, rebuild and
    // per-drive lookups give up early.
    bool from_dump = false;
    FarPtr dump_lol;
    uint8_t major = 6, minor = 22;
    std::set<char> mapped;        // letters mapped to host directories
    // Starting at C means that no separate letter drivers are built unless a drive or map goes
    // beyond it.
    char highest_letter = 'C';    // highest letter with a unit
    FarPtr nul, con, clock;
    std::vector<DevicePtr> iosys_chars;   // CON .. LPT3, in chain order
    // Null until build_chain has run, which the public functions use as the test for a chain being
    // there.
    DevicePtr iosys_block;                // A:, B:, C:
    std::vector<DevicePtr> letter_drivers;  // D: upwards, in load order
    std::vector<InstalledDriver> installed; // in install order
    // Covers the letter drivers and the installed ones alike; build_chain frees them all.
    std::vector<FarPtr> blocks;             // dos_alloc'ed headers
};

State& st() {
    static State s;
    return s;
}

// Compares by subtraction, so a large length cannot wrap a sum past the limit. A zero length
// exactly at the end of memory is accepted.
bool in_memory(FarPtr p, uint32_t len) {
    uint32_t lin = p.linear();
    return lin <= kMemorySize && len <= kMemorySize - lin;
}

// The done bit is set in both cases; `code` is ignored unless `error` is true.
void set_status(FarPtr req, bool error, uint8_t code) {
    poke16(req + 3, static_cast<uint16_t>(kStatusDone | (error ? (kStatusError | code) : 0)));
}

// Clears the count at offset 18 too, so the caller sees that nothing was transferred, even if a
// medium stopped partway.
void fail_request(FarPtr req, uint8_t code) {
    set_status(req, true, code);
    poke16(req + 18, 0);
}

} // namespace

// A BIOS status byte from a Medium, as a block driver reports it.
uint8_t detail::driver_error_from_bios(uint8_t status, bool writing) {
    switch (status) {
    case 0x03: return DRV_WRITE_PROTECT;
    case 0x80: return DRV_NOT_READY;
    case 0x02:
    case 0x04: return DRV_SECTOR_NOT_FOUND;
    // The same BIOS code reads differently by direction: 0x10 is a CRC error on a read but a write
    // fault on a write.
    case 0x10: return writing ? DRV_WRITE_FAULT : DRV_CRC;
    case 0x40: return DRV_SEEK;
    case 0x20: return DRV_GENERAL_FAILURE;
    default: return writing ? DRV_WRITE_FAULT : DRV_READ_FAULT;
    }
}

namespace {

// Commands 4, 8 and 9 of a block unit on its medium.
void serve_medium(Medium* m, FarPtr req) {
    DriverRequest r = read_driver_request(req);
    bool writing = r.command != kCmdInput;
    if (r.command != kCmdInput && r.command != kCmdOutput && r.command != kCmdOutputVerify) {
        set_status(req, true, DRV_UNKNOWN_COMMAND);
        return;
    }
    if (m == nullptr) {
        fail_request(req, DRV_NOT_READY);
        return;
    }
    // Cannot overflow: the largest count, 65535, gives 33,553,920 bytes.
    uint32_t bytes = static_cast<uint32_t>(r.count) * 512u;
    if (!in_memory(r.transfer, bytes)) {
        fail_request(req, DRV_GENERAL_FAILURE);
        return;
    }
    // Answered without calling the medium, but only after the medium and address checks, so an
    // empty request can still fail on those.
    if (r.count == 0) {
        set_status(req, false, 0);
        return;
    }
    uint32_t start = request_start_sector(r);
    uint8_t* buf = host_ptr(r.transfer, bytes);
    uint8_t status = 0;
    if (!writing) {
        status = m->read(start, r.count, buf);
    } else {
        status = m->write(start, r.count, buf);
        // Write, flush and verify each run only if the step before returned 0, and the first
        // non-zero status is the one reported.
        if (status == 0 && r.command == kCmdOutputVerify) {
            status = m->flush();
            if (status == 0) status = m->verify(start, r.count);
        }
    }
    if (status != 0) {
        fail_request(req, detail::driver_error_from_bios(status, writing));
        return;
    }
    // The count field is left as the caller set it, which reports all sectors as moved.
    set_status(req, false, 0);
}

// The unit serving a drive letter (A:-C: in IO.SYS's driver, D: up in their own).
void serve_letter(char letter, FarPtr req) {
    uint8_t cmd = peek8(req + 2);
    // C: is the host file system whether or not it is mapped.
    bool no_sectors = letter == 'C' || st().mapped.count(letter) != 0;
    // For letters without sectors the change line is not consulted at all; they report "not
    // changed" every time.
    if (cmd == kCmdMediaCheck) {
        // 1 = not changed, FFh = changed (or no medium).
        poke8(req + 14, no_sectors || !take_change_line(letter) ? 0x01 : 0xFF);
        set_status(req, false, 0);
        return;
    }
    // Tested before the sector check, so a host-backed letter answers an unsupported command as
    // unknown and keeps the general failure for reads and writes.
    if (cmd != kCmdInput && cmd != kCmdOutput && cmd != kCmdOutputVerify) {
        set_status(req, true, DRV_UNKNOWN_COMMAND);
        return;
    }
    // The host file system and mapped directories have no sectors to give.
    if (no_sectors) {
        fail_request(req, DRV_GENERAL_FAILURE);
        return;
    }
    // The medium may be null for an empty drive; serve_medium answers that as not ready.
    serve_medium(drive_medium(letter), req);
}

// Character devices: commands without work for them are answered done.
bool char_noop(uint8_t cmd) {
    // In DOS's numbering: init, input status, input flush, output status, output flush, open and
    // close.
    return cmd == 0 || cmd == 6 || cmd == 7 || cmd == 10 || cmd == 11 || cmd == 13 || cmd == 14;
}

void serve_nul(FarPtr req) {
    uint8_t cmd = peek8(req + 2);
    // A read returns zero bytes, which is end of file. A write keeps its count, so everything
    // counts as written.
    if (cmd == kCmdInput) poke16(req + 18, 0);
    set_status(req, false, 0);
}

void serve_con(FarPtr req) {
    DriverRequest r = read_driver_request(req);
    // Comes before the address check, because these commands carry no transfer buffer and the
    // bytes at that place mean nothing.
    if (char_noop(r.command)) return set_status(req, false, 0);
    if (!in_memory(r.transfer, r.count)) return fail_request(req, DRV_GENERAL_FAILURE);
    uint8_t* buf = host_ptr(r.transfer, r.count);
    if (r.command == kCmdOutput || r.command == kCmdOutputVerify) {
        dos::console_write(std::string_view(reinterpret_cast<const char*>(buf), r.count));
        return set_status(req, false, 0);
    }
    if (r.command == kCmdInput) {
        uint16_t n = 0;
        while (n < r.count) {
            int k = dos::console_read_key();
            // Running out of keys ends the read early but still succeeds: if 10 bytes are asked
            // for and the fourth call returns a negative value, the count becomes 3.
            if (k < 0) break;
            buf[n++] = static_cast<uint8_t>(k);
        }
        poke16(req + 18, n);
        return set_status(req, false, 0);
    }
    set_status(req, true, DRV_UNKNOWN_COMMAND);
}

void serve_port(const std::string& name, FarPtr req) {
    DriverRequest r = read_driver_request(req);
    if (char_noop(r.command)) return set_status(req, false, 0);
    bool out = r.command == kCmdOutput || r.command == kCmdOutputVerify;
    if (!out && r.command != kCmdInput) return set_status(req, true, DRV_UNKNOWN_COMMAND);
    if (!in_memory(r.transfer, r.count)) return fail_request(req, DRV_GENERAL_FAILURE);
    uint16_t h = 0;
    // The port is opened and closed within each request, so no handle lives on between calls.
    if (dos::open_port(name, h) != dos::OK) return fail_request(req, DRV_NOT_READY);
    uint32_t done = 0;
    uint8_t* buf = host_ptr(r.transfer, r.count);
    uint16_t err = out ? dos::write(h, buf, r.count, done) : dos::read(h, buf, r.count, done);
    // Closed before the result is looked at, so the error return does not leak the handle.
    dos::close(h);
    if (err != dos::OK) return fail_request(req, out ? DRV_WRITE_FAULT : DRV_READ_FAULT);
    poke16(req + 18, static_cast<uint16_t>(done));
    set_status(req, false, 0);
}

// CLOCK$ reads as days since 1980, minutes, hours, hundredths, seconds.
void serve_clock(FarPtr req) {
    DriverRequest r = read_driver_request(req);
    if (char_noop(r.command)) return set_status(req, false, 0);
    if (r.command != kCmdInput) {
        // Setting the clock would set the host's: refused.
        return set_status(req, true, r.command == kCmdOutput || r.command == kCmdOutputVerify
                                         ? DRV_GENERAL_FAILURE
                                         : DRV_UNKNOWN_COMMAND);
    }
    using namespace std::chrono;
    CivilTime now = local_now();
    sys_days today{year{now.year} / month{static_cast<unsigned>(now.month)} /
                   day{static_cast<unsigned>(now.day)}};
    sys_days epoch{year{1980} / January / 1};
    uint8_t rec[6];
    // Stored low byte first: 1 January 1981 is day 366 (0x16E), as 1980 was a leap year, giving
    // the bytes 6E 01.
    auto days = static_cast<uint16_t>((today - epoch).count());
    rec[0] = static_cast<uint8_t>(days);
    rec[1] = static_cast<uint8_t>(days >> 8);
    rec[2] = static_cast<uint8_t>(now.minute);
    rec[3] = static_cast<uint8_t>(now.hour);
    // Hundredths are reported as zero.
    rec[4] = 0;
    rec[5] = static_cast<uint8_t>(now.second);
    // A shorter request gets only the leading bytes (4 gives days, minute and hour), and a longer
    // one is cut to 6. Only the bytes really copied are checked against memory.
    uint16_t n = std::min<uint16_t>(r.count, 6);
    if (!in_memory(r.transfer, n)) return fail_request(req, DRV_GENERAL_FAILURE);
    std::memcpy(host_ptr(r.transfer, n), rec, n);
    poke16(req + 18, n);
    set_status(req, false, 0);
}

// Writes a header at `at` with its two routines at `code` and `code` + 2 (in
// the header's segment), and registers them.
DevicePtr make_device(FarPtr at, uint16_t attr, const uint8_t name[8], uint16_t code_off,
                      BlockDriverFn serve) {
    auto dev = std::make_shared<Device>();
    dev->header = at;
    dev->serve = std::move(serve);
    // Provisional: link_chain writes the real link once the device has its place in the chain.
    poke_far(at + kDevNext, kChainEnd);
    poke16(at + kDevAttr, attr);
    poke16(at + kDevStrategy, code_off);
    poke16(at + kDevInterrupt, static_cast<uint16_t>(code_off + 2));
    std::memcpy(host_ptr(at + kDevName, 8), name, 8);
    // A header stores its routines as bare offsets, so they have to be in the header's own
    // segment.
    FarPtr strategy{code_off, at.seg};
    FarPtr interrupt{static_cast<uint16_t>(code_off + 2), at.seg};
    poke8(strategy, kRetf);
    poke8(interrupt, kRetf);
    // Both routines capture the shared pointer, which keeps the device alive even where the caller
    // drops the returned one, as build_chain does for NUL.
    register_routine_at(strategy, [dev](Regs& r) { dev->pending = r.es_bx(); });
    register_routine_at(interrupt, [dev](Regs&) {
        // 30 bytes reach the end of the 32-bit start sector, the last field read_driver_request
        // looks at, so the drivers read the header fields without checks of their own. A request
        // that does not fit is ignored and its status stays untouched.
        if (in_memory(dev->pending, 30)) dev->serve(dev->pending);
    });
    return dev;
}

DevicePtr make_char_device(FarPtr at, uint16_t attr, std::string_view name, uint16_t code_off,
                           BlockDriverFn serve) {
    uint8_t n[8];
    // Names are padded with spaces to eight characters and cut there, with no terminator: CLOCK$
    // gets two spaces.
    std::memset(n, ' ', 8);
    std::memcpy(n, name.data(), std::min<size_t>(name.size(), 8));
    return make_device(at, static_cast<uint16_t>(kAttrCharacter | attr), n, code_off,
                       std::move(serve));
}

// Block drivers: 32-bit sectors (bit 1), generic IOCTL (bit 6), removable
// media calls (bit 11).
constexpr uint16_t kBlockAttr = 0x0842;

DevicePtr make_block_device(FarPtr at, uint8_t units, uint16_t code_off, BlockDriverFn serve) {
    // In a block device the first byte of the name field holds the number of units; units_of reads
    // it back from there.
    uint8_t n[8] = {units, 0, 0, 0, 0, 0, 0, 0};
    return make_device(at, kBlockAttr, n, code_off, std::move(serve));
}

// A block driver in its own DOS memory block, as one loaded from CONFIG.SYS.
DevicePtr make_loaded_block_device(uint8_t units, BlockDriverFn serve) {
    // The 4 extra bytes hold the two routines, at +0 and +2 behind the header. Their offset is
    // given as kDevHeaderSize, which relies on the block starting at offset 0 of its segment.
    // Returns null when DOS memory runs out.
    FarPtr at = dos_alloc(kDevHeaderSize + 4);
    if (at.is_null()) return nullptr;
    st().blocks.push_back(at);
    return make_block_device(at, units, kDevHeaderSize, std::move(serve));
}

uint8_t units_of(const DevicePtr& d) { return peek8(d->header + kDevName); }

// Links the headers in chain order and fills the List of Lists' fields.
void link_chain() {
    // The order is NUL, drivers placed after NUL (newest first), letter drivers (highest first),
    // the character devices, IO.SYS's block driver, then the end-of-chain drivers in install
    // order. With F: as highest letter and one driver X after NUL: NUL, X, F:, E:, D:, CON to
    // LPT3, A:-C:. Every link is rewritten, so this can be run again after each install.
    State& s = st();
    std::vector<FarPtr> chain{s.nul};
    for (auto it = s.installed.rbegin(); it != s.installed.rend(); ++it)
        if (it->place == DriverPlace::AfterNul) chain.push_back(it->dev->header);
    for (auto it = s.letter_drivers.rbegin(); it != s.letter_drivers.rend(); ++it)
        chain.push_back((*it)->header);
    for (auto& d : s.iosys_chars) chain.push_back(d->header);
    chain.push_back(s.iosys_block->header);
    for (auto& d : s.installed)
        if (d.place == DriverPlace::EndOfChain) chain.push_back(d.dev->header);
    for (size_t i = 0; i < chain.size(); ++i)
        poke_far(chain[i] + kDevNext, i + 1 < chain.size() ? chain[i + 1] : kChainEnd);

    // With F: as highest letter this gives 3 for A:-C: plus 3 for D:-F:, so 6, before installed
    // drivers add theirs.
    unsigned units = units_of(s.iosys_block) + static_cast<unsigned>(s.letter_drivers.size());
    for (auto& d : s.installed) units += units_of(d.dev);
    // Never below 5: C: alone would give 3 and yields 5, while F: gives 6. Units of installed
    // drivers do not raise it.
    uint8_t lastdrive = static_cast<uint8_t>(std::max(5, s.highest_letter - 'A' + 1));

    // Fields around the NUL header, where each version keeps them.
    poke_far(kLol + 0x08, s.clock);
    poke_far(kLol + 0x0C, s.con);
    // The NUL header moves with the version, so these fields must stay below nul_offset: in the
    // later layout the last byte written is 0x21 and the header begins at 0x22.
    if (s.major < 3 || (s.major == 3 && s.minor == 0)) {
        poke8(kLol + 0x10, static_cast<uint8_t>(units));
        poke16(kLol + 0x11, 512);
    } else {
        poke16(kLol + 0x10, 512);
        poke8(kLol + 0x20, static_cast<uint8_t>(units));
        poke8(kLol + 0x21, lastdrive);
    }
}

void build_chain() {
    State& s = st();
    // Must come before the list is cleared. Installed drivers go as well, and whoever installed
    // them has to do so again after a rebuild.
    for (FarPtr b : s.blocks) dos_free(b);
    s.blocks.clear();
    s.installed.clear();
    s.letter_drivers.clear();
    s.iosys_chars.clear();
    // Has to precede NUL's make_device, as its header lies within this area.
    std::memset(host_ptr(kLol, 0x60), 0, 0x60);

    static const uint8_t nul_name[8] = {'N', 'U', 'L', ' ', ' ', ' ', ' ', ' '};
    s.nul = kLol + nul_offset(s.major, s.minor);
    make_device(s.nul, kAttrCharacter | 0x0004, nul_name, kNulCode.off, serve_nul);

    struct CharDev {
        const char* name;
        uint16_t attr;
        BlockDriverFn serve;
    };
    // Slot i fixes both the header and the code address of a device. CON must stay at index 0 and
    // CLOCK$ at index 3, since both are picked by number below. AUX and PRN are second names for
    // COM1 and LPT1.
    const CharDev chars[] = {
        {"CON", 0x0013, serve_con},
        {"AUX", 0, [](FarPtr q) { serve_port("COM1", q); }},
        {"PRN", 0, [](FarPtr q) { serve_port("LPT1", q); }},
        {"CLOCK$", 0x0008, serve_clock},
        {"COM1", 0, [](FarPtr q) { serve_port("COM1", q); }},
        {"COM2", 0, [](FarPtr q) { serve_port("COM2", q); }},
        {"COM3", 0, [](FarPtr q) { serve_port("COM3", q); }},
        {"COM4", 0, [](FarPtr q) { serve_port("COM4", q); }},
        {"LPT1", 0, [](FarPtr q) { serve_port("LPT1", q); }},
        {"LPT2", 0, [](FarPtr q) { serve_port("LPT2", q); }},
        {"LPT3", 0, [](FarPtr q) { serve_port("LPT3", q); }},
    };
    uint16_t i = 0;
    for (const CharDev& c : chars) {
        FarPtr at{static_cast<uint16_t>(i * kDevHeaderSize), kDosSeg};
        s.iosys_chars.push_back(
            make_char_device(at, c.attr, c.name, static_cast<uint16_t>(kIoSysCode + 4 * i), c.serve));
        ++i;
    }
    s.con = s.iosys_chars[0]->header;
    s.clock = s.iosys_chars[3]->header;
    // `i` is now 11, the slot after LPT3, which puts the block driver's strategy routine at 0x0100
    // + 44 = 0x012C.
    FarPtr block_at{static_cast<uint16_t>(i * kDevHeaderSize), kDosSeg};
    s.iosys_block = make_block_device(block_at, 3, static_cast<uint16_t>(kIoSysCode + 4 * i),
                                      [](FarPtr q) {
                                          uint8_t unit = peek8(q + 1);
                                          if (unit > 2) return fail_request(q, DRV_UNKNOWN_UNIT);
                                          serve_letter(static_cast<char>('A' + unit), q);
                                      });

    // Letters in a gap get a driver too, so that position k in the list stands for 'D' + k. One
    // unit each, hence only unit 0 is valid.
    for (char letter = 'D'; letter <= s.highest_letter; ++letter) {
        DevicePtr d = make_loaded_block_device(1, [letter](FarPtr q) {
            if (peek8(q + 1) != 0) return fail_request(q, DRV_UNKNOWN_UNIT);
            serve_letter(letter, q);
        });
        if (d) s.letter_drivers.push_back(d);
    }
    link_chain();
}

} // namespace

// Drives count from 0 for A:, so 3 is D: and takes entry 0 of the letter drivers. Null when the
// tables come from a dump, before the chain is built, or past the last letter; units of installed
// drivers are not looked up here.
FarPtr detail::driver_header_of_drive(uint8_t drive) {
    State& s = st();
    if (s.from_dump || !s.iosys_block) return {};
    if (drive < 3) return s.iosys_block->header;
    size_t k = drive - 3u;
    return k < s.letter_drivers.size() ? s.letter_drivers[k]->header : FarPtr{};
}

namespace {

// On false the caller builds its own chain instead. The emulated memory is not changed before the
// last failure check has passed.
bool load_dump(const Config& c, std::vector<std::string>& warnings) {
    if (!c.lol) {
        warnings.push_back("--memory " + c.memory_dump + " needs --lol SEG:OFF");
        return false;
    }
    std::FILE* f = std::fopen(c.memory_dump.c_str(), "rb");
    if (f == nullptr) {
        warnings.push_back("cannot open memory dump " + c.memory_dump + ": " + std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> data(kConventionalTop);
    size_t n = std::fread(data.data(), 1, data.size(), f);
    // One more byte is tried to tell a file of exactly 1 MiB, which gives no warning, from a
    // larger one.
    bool more = std::fgetc(f) != EOF;
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        warnings.push_back("cannot read memory dump " + c.memory_dump);
        return false;
    }
    if (more) warnings.push_back("memory dump " + c.memory_dump + " is larger than 1 MiB: only its first 1 MiB is used");
    // The machine keeps its own interrupt vectors and BIOS data, so that its
    // services still answer; the rest is the dump's.
    constexpr uint32_t kKeep = 0x500;
    std::vector<uint8_t> low(kKeep);
    std::memcpy(low.data(), host_ptr(FarPtr{}, kKeep), kKeep);
    uint8_t* mem = host_ptr(FarPtr{}, kConventionalTop);
    // A dump shorter than 1 MiB leaves zeros behind it, not remains of the booted machine. The
    // saved low area goes back last, over the dump's copy.
    std::memset(mem, 0, kConventionalTop);
    std::memcpy(mem, data.data(), n);
    std::memcpy(mem, low.data(), kKeep);
    return true;
}

} // namespace

// ---- public ---------------------------------------------------------------

DriverRequest read_driver_request(FarPtr at) {
    // Reads all fields whatever the command or length, so the later ones may hold unrelated bytes;
    // request_start_sector checks the length before using start32. The caller must know that 30
    // bytes can be read at `at`.
    DriverRequest r;
    r.length = peek8(at);
    r.unit = peek8(at + 1);
    r.command = peek8(at + 2);
    r.status = peek16(at + 3);
    r.media = peek8(at + 13);
    r.transfer = peek_far(at + 14);
    r.count = peek16(at + 18);
    r.start16 = peek16(at + 20);
    r.start32 = static_cast<uint32_t>(peek16(at + 26)) | (static_cast<uint32_t>(peek16(at + 28)) << 16);
    return r;
}

uint32_t request_start_sector(const DriverRequest& r) {
    // A 16-bit start of 0xFFFF marks a 32-bit one, used only if the request is long enough to hold
    // it and it is not zero. So 0xFFFF with length 30 and start32 0x12345 gives 0x12345, while
    // with length 24 it means sector 65535.
    if (r.start16 != 0xFFFF || r.length < 30 || r.start32 == 0) return r.start16;
    return r.start32;
}

uint16_t nul_offset(uint8_t dos_major, uint8_t dos_minor) {
    if (dos_major == 2) return 0x17;
    if (dos_major == 3 && dos_minor == 0) return 0x26;
    return 0x22;
}

FarPtr list_of_lists() { return st().from_dump ? st().dump_lol : kLol; }

// The offset follows the configured DOS version even when the table is a dump's, so that version
// has to match the dumped system.
FarPtr first_device_header() { return list_of_lists() + nul_offset(st().major, st().minor); }

// Returns the new header, or null with a dump, before boot, or when DOS memory runs out. `fn` gets
// every request as it comes and must check the unit number and set the status itself.
FarPtr install_block_driver(uint8_t units, BlockDriverFn fn, DriverPlace place) {
    if (st().from_dump || !st().iosys_block) return {};
    DevicePtr d = make_loaded_block_device(units, std::move(fn));
    if (!d) return {};
    st().installed.push_back({d, place});
    link_chain();
    return d->header;
}

void rebuild_driver_chain() {
    if (st().from_dump || !st().iosys_block) return;
    build_chain();
}

namespace detail {

void boot_dos_tables(const Config& c, std::vector<std::string>& warnings) {
    // Boot cleared memory: the old chain's blocks are no longer ours to free.
    State& s = st();
    // Resetting the whole state forgets the old blocks, so build_chain finds none to free.
    s = State{};
    s.major = c.dos_major;
    s.minor = c.dos_minor;
    auto upper = [](char l) { return l >= 'a' && l <= 'z' ? static_cast<char>(l - 'a' + 'A') : l; };
    for (auto& [letter, dir] : c.maps)
        if (upper(letter) >= 'D' && upper(letter) <= 'Z') s.mapped.insert(upper(letter));
    for (auto& [letter, m] : c.drives)
        if (upper(letter) >= 'D' && upper(letter) <= 'Z')
            s.highest_letter = std::max(s.highest_letter, upper(letter));
    // A map alone raises the highest letter too: with only F: mapped, D: and E: get drivers as
    // well.
    for (char letter : s.mapped) s.highest_letter = std::max(s.highest_letter, letter);

    // load_dump fails when no List of Lists address was given, so reading it inside this branch is
    // valid.
    if (!c.memory_dump.empty() && load_dump(c, warnings)) {
        s.from_dump = true;
        s.dump_lol = *c.lol;
    } else {
        build_chain();
    }
    // Runs after the memory is settled: loading a dump replaces everything from 0x500 up to 1 MiB,
    // including anything placed there earlier.
    install_dos_services();
    install_break_and_critical_errors();
}

// Gives 6.22 until boot_dos_tables has stored the configured version.
void dos_version(uint8_t& major, uint8_t& minor) {
    major = st().major;
    minor = st().minor;
}

} // namespace detail
} // namespace pc
