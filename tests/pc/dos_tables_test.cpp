// DOS's tables: List of Lists, driver chain and its block drivers, the int 21h
// register services, int 23h and int 24h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/drivers.h"
#include "platform/pc/internal.h"
#include "platform/pc/machine.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"
#include "test_support.h"

namespace {

using pc::FarPtr;

// Thrown by the exit hook that SetUp installs. Ending the emulated program thus unwinds to the
// test's catch block with the exit code instead of ending the test process.
struct ProgramExit {
    int code;
};

// Exit handlers may outlive a test's locals: they count into a global.
int exit_handler_runs = 0;

// Scratch blocks in conventional memory, allocated after each boot.
FarPtr req_at, req_buf, param_block;

// Sector n of a fixture image starts with its tag and number.
void mark(std::vector<uint8_t>& s, char tag, uint32_t n) {
    // The vector is reset to 512 zero bytes first, so make_image can reuse one vector for every
    // sector.
    s.assign(512, 0);
    s[0] = static_cast<uint8_t>(tag);
    // The number is copied in host byte order. On a little-endian host byte 1 is its low byte,
    // which the chain test compares with 3 after reading sector 3.
    std::memcpy(&s[1], &n, 4);
    // The filler varies with both sector and position, so a shifted or swapped transfer shows:
    // sector 3 has 3 * 7 + 5 = 26 at byte 5. Numbers 256 apart share the filler and differ only in
    // bytes 1 to 4.
    for (int i = 5; i < 512; ++i) s[i] = static_cast<uint8_t>(n * 7 + i);
}

// An image of `sectors` sectors; every sector is marked in small images, only
// `marked` ones in large (sparse) ones.
std::string make_image(const std::string& path, uint32_t sectors, char tag,
                       std::vector<uint32_t> marked = {}) {
    // The file is emptied and then grown to its full size, so sectors that are not marked read
    // back as zeros. The sector count is widened to off_t before it is multiplied by 512.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(sectors) * 512), 0);
    if (marked.empty())
        for (uint32_t i = 0; i < sectors; ++i) marked.push_back(i);
    std::vector<uint8_t> s;
    for (uint32_t n : marked) {
        mark(s, tag, n);
        EXPECT_EQ(::pwrite(fd, s.data(), 512, static_cast<off_t>(n) * 512), 512);
    }
    ::close(fd);
    return path;
}

// Reads the image straight from the host file, past the emulated machine, so a test can check what
// a driver call really left there.
std::vector<uint8_t> file_sector(const std::string& path, uint32_t n) {
    std::vector<uint8_t> s(512);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, s.data(), 512, static_cast<off_t>(n) * 512), 512);
    ::close(fd);
    return s;
}

// Copies the bytes out, so the result stays valid when a later request overwrites the same
// emulated memory.
std::vector<uint8_t> mem(FarPtr p, uint32_t n) {
    auto s = pc::host_span(p, n);
    return {s.begin(), s.end()};
}

pc::MediumConfig medium(const std::string& path, bool read_only) {
    pc::MediumConfig m;
    m.path = path;
    m.read_only = read_only;
    return m;
}

// The register set is taken by value: the caller's copy keeps its contents, its AX is ignored, and
// results and the carry flag come back in the returned set. AH selects the function, so 0x3000 is
// function 30h with AL = 0.
pc::Regs int21(uint16_t ax, pc::Regs r = {}) {
    r.ax = ax;
    pc::int86(0x21, r);
    return r;
}

// One device header as found in emulated memory. The attribute decides which of the last two
// fields is filled: the name is eight characters padded with spaces, the unit count stays 0 for a
// character device.
struct Header {
    FarPtr at;
    bool character;
    std::string name;   // character devices
    uint8_t units;      // block devices
};

// The chain as a program finds it: from function 52h and the version's offset.
std::vector<Header> walk_chain(uint16_t nul_offset) {
    // The NUL header lies inside the List of Lists itself, so the offset is added to ES:BX
    // directly and no pointer is followed. FarPtr takes the offset first, then the segment.
    pc::Regs r = int21(0x5200);
    FarPtr p = FarPtr{r.bx, r.es} + nul_offset;
    std::vector<Header> out;
    // The bound of 64 headers turns a chain that loops back on itself into a test failure rather
    // than an endless walk.
    for (int i = 0; i < 64; ++i) {
        // Bit 15 of the attribute word at offset 4 marks a character device. Offset 10 then holds
        // its name, or the unit count of a block driver.
        Header h{p, (pc::peek16(p + 4) & 0x8000) != 0, "", 0};
        if (h.character)
            h.name.assign(reinterpret_cast<const char*>(pc::host_ptr(p + 10, 8)), 8);
        else
            h.units = pc::peek8(p + 10);
        out.push_back(h);
        FarPtr next = pc::peek_far(p);
        // An offset of FFFFh alone ends the chain, whatever the segment. The header was stored
        // before this check, so the last driver is part of the result.
        if (next.off == 0xFFFF) return out;
        p = next;
    }
    ADD_FAILURE() << "chain does not end";
    return out;
}

// The units in chain order, each unit's driver walked from its last unit
// down: entry (size - n) serves DOS drive n (1 = A:).
struct Unit {
    FarPtr header;
    uint8_t unit;
};
// With three one-unit drivers ahead of the three-unit floppy driver the table has six entries: the
// last is A: (unit 0), the fourth is C: (unit 2) and the first is F:. Drivers early in the chain
// therefore get the high letters.
std::vector<Unit> unit_table(const std::vector<Header>& chain) {
    std::vector<Unit> t;
    for (auto& h : chain)
        if (!h.character)
            for (int u = h.units - 1; u >= 0; --u) t.push_back({h.at, static_cast<uint8_t>(u)});
    return t;
}

// The chain is walked again on each call, so drivers added since the last one count. The offset
// 0x22 fits the default DOS version, not those that put the NUL header elsewhere.
Unit unit_of_letter(char letter) {
    auto t = unit_table(walk_chain(0x22));
    size_t n = static_cast<size_t>(letter - 'A' + 1);
    EXPECT_LE(n, t.size());
    return t[t.size() - n];
}

struct Request {
    FarPtr at;
    FarPtr buf;
};

// A request header and a buffer in conventional memory.
Request make_request(uint8_t unit, uint8_t command, uint16_t count, uint16_t start16,
                     uint32_t start32 = 0, uint8_t length = 30) {
    // Every request uses the same two blocks, which boot() allocates. A new request overwrites the
    // previous one, so status and data must be read before the next is made.
    FarPtr at = req_at, buf = req_buf;
    // Clearing the header sets the status word at offset 3 to 0, so a status that the driver never
    // wrote reads as 0. The data buffer is not cleared.
    std::memset(pc::host_ptr(at, 30), 0, 30);
    // The length tells the driver which fields exist: 30 covers the 32-bit sector at offsets 26 to
    // 29, while 22 ends right after the 16-bit one.
    pc::poke8(at, length);
    pc::poke8(at + 1, unit);
    pc::poke8(at + 2, command);
    pc::poke_far(at + 14, buf);
    pc::poke16(at + 18, count);
    pc::poke16(at + 20, start16);
    // The low word comes first: sector 70000 is 11170h, stored as 1170h and then 1.
    pc::poke16(at + 26, static_cast<uint16_t>(start32));
    pc::poke16(at + 28, static_cast<uint16_t>(start32 >> 16));
    return {at, buf};
}

// A driver is called in two steps. The strategy routine, whose offset is at header + 6, gets the
// request address in ES:BX; the interrupt routine at header + 8 then gets blank registers and must
// use the address kept from the first call. Both offsets belong to the header's own segment.
uint16_t call_driver(FarPtr header, const Request& q) {
    pc::Regs r;
    r.es = q.at.seg;
    r.bx = q.at.off;
    pc::far_call(FarPtr{pc::peek16(header + 6), header.seg}, r);
    pc::Regs r2;
    pc::far_call(FarPtr{pc::peek16(header + 8), header.seg}, r2);
    // In the status word bit 8 means done and bit 15 means error, with the error code in the low
    // byte: 0x810C is done, failed, code 0Ch.
    return pc::peek16(q.at + 3);
}

// The emulated machine is shared by the whole process. A test fills cfg, calls boot() to apply it,
// and only then uses drives or memory; TearDown brings the defaults back for the next test.
struct DosTables : ::testing::Test {
    test_support::TempDir scratch{"dostables"};
    std::string dir = scratch.path().string();
    pc::Config cfg;

    void SetUp() override {
        pc::set_exit_hook_for_tests([](int code) { throw ProgramExit{code}; });
    }
    void TearDown() override {
        pc::set_clock_for_tests(std::nullopt);
        pc::set_exit_hook_for_tests(nullptr);
        // This boot replaces handlers that still refer to the finished test's locals. It also runs
        // before the scratch directory goes, since that member is destroyed after TearDown.
        pc::boot(pc::Config{});
    }
    std::string path(const std::string& name) { return dir + "/" + name; }
    // The blocks are allocated anew after each boot. They hold a 30-byte request header, a full
    // track of 18 sectors and the 13-byte IOCTL parameter block.
    void boot() {
        auto warnings = pc::boot(cfg);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        req_at = pc::dos_alloc(32);
        req_buf = pc::dos_alloc(18 * 512);
        param_block = pc::dos_alloc(16);
    }
};

TEST_F(DosTables, NulHeaderSitsWhereTheVersionPutsIt) {
    struct Case {
        uint8_t major, minor;
        uint16_t offset;
    };
    // The cases cover both sides of each change of offset: all of 2.x uses 17h, 3.0 alone uses
    // 26h, and the later versions tried use 22h.
    for (Case c : {Case{2, 0, 0x17}, Case{2, 11, 0x17}, Case{3, 0, 0x26}, Case{3, 30, 0x22},
                   Case{6, 22, 0x22}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        cfg.dos_major = c.major;
        cfg.dos_minor = c.minor;
        boot();
        pc::Regs v = int21(0x3000);
        EXPECT_EQ(v.al(), c.major);
        EXPECT_EQ(v.ah(), c.minor);
        auto chain = walk_chain(c.offset);
        ASSERT_FALSE(chain.empty());
        EXPECT_TRUE(chain[0].character);
        // The name check is what proves the offset: a walk begun at the wrong place would find
        // other bytes here.
        EXPECT_EQ(chain[0].name, "NUL     ");
        EXPECT_EQ(chain[0].at, pc::first_device_header());
        EXPECT_EQ(chain[0].at.seg, pc::kDosDataSeg);
        EXPECT_EQ(chain.back().units, 3);
    }
}

TEST_F(DosTables, ChainRunsNulImageDrivesCharacterDevicesThenFloppies) {
    struct Case {
        std::vector<char> images;
        std::vector<char> maps;
        // Each digit stands for one driver, so "111" means three drivers of one unit each.
        std::string blocks_after_nul;   // unit counts of the drivers before CON
    };
    const std::vector<std::string> chars = {"CON     ", "AUX     ", "PRN     ", "CLOCK$  ",
                                            "COM1    ", "COM2    ", "COM3    ", "COM4    ",
                                            "LPT1    ", "LPT2    ", "LPT3    "};
    // In the third case nothing is configured for E:, yet three drivers are expected. Letters
    // follow from position in the chain, so the gap needs a unit of its own or F: would become E:.
    for (const Case& c : {Case{{}, {}, ""}, Case{{'D'}, {}, "1"},
                          Case{{'D', 'F'}, {}, "111"}, Case{{'D', 'F'}, {'E'}, "111"}}) {
        SCOPED_TRACE(c.blocks_after_nul + " images " + std::string(c.images.begin(), c.images.end()));
        // Starting from a fresh configuration keeps the drives and maps of the previous case out
        // of this one.
        cfg = pc::Config{};
        cfg.drives['A'] = medium(make_image(path("a.img"), 2880, 'A'), false);
        for (char l : c.images) cfg.drives[l] = medium(make_image(path(std::string(1, l) + ".img"), 64, l), false);
        for (char l : c.maps) {
            std::filesystem::create_directory(path("map"));
            cfg.maps[l] = path("map");
        }
        boot();
        auto chain = walk_chain(0x22);
        // NUL, the added block drivers, eleven character devices and the floppy driver: for "111"
        // that is 1 + 3 + 11 + 1 = 16.
        ASSERT_EQ(chain.size(), 1 + c.blocks_after_nul.size() + chars.size() + 1);
        EXPECT_EQ(chain[0].name, "NUL     ");
        size_t i = 1;
        for (char n : c.blocks_after_nul) {
            EXPECT_FALSE(chain[i].character);
            EXPECT_EQ(chain[i].units, n - '0');
            EXPECT_NE(chain[i].at.seg, pc::kDosSeg);   // loaded into a memory block
            ++i;
        }
        for (const auto& name : chars) {
            EXPECT_EQ(chain[i].name, name);
            EXPECT_EQ(chain[i].at.seg, pc::kDosSeg);
            ++i;
        }
        EXPECT_FALSE(chain[i].character);
        EXPECT_EQ(chain[i].units, 3);
        EXPECT_EQ(chain[i].at.seg, pc::kDosSeg);

        // Each letter's unit reads its own image.
        auto table = unit_table(chain);
        EXPECT_EQ(table.size(), 3 + c.blocks_after_nul.size());
        std::vector<char> letters{'A'};
        letters.insert(letters.end(), c.images.begin(), c.images.end());
        for (char l : letters) {
            Unit u = unit_of_letter(l);
            // Command 4 reads one sector, number 3. Its first byte is the image's own letter, so a
            // unit tied to the wrong image is noticed.
            Request q = make_request(u.unit, 4, 1, 3);
            EXPECT_EQ(call_driver(u.header, q), 0x0100) << l;
            EXPECT_EQ(pc::peek8(q.buf), l);
            EXPECT_EQ(pc::peek8(q.buf + 1), 3);
        }
        // A mapped directory has a unit, which keeps its letter in place, but no sectors to read,
        // so the driver answers with general failure.
        for (char l : c.maps) {
            Unit u = unit_of_letter(l);
            EXPECT_EQ(call_driver(u.header, make_request(u.unit, 4, 1, 0)), 0x810C) << l;
        }
    }
}

TEST_F(DosTables, BlockDriverTakesLargeSectorsFromOffset26) {
    // One sector more than 70000 makes 70000 the last. The other marked sectors are those a driver
    // would return if it stopped at the 16-bit field or took the wrong one.
    std::string img = make_image(path("big.img"), 70001, 'D', {0, 65535, 70000});
    cfg.drives['D'] = medium(img, false);
    boot();
    Unit u = unit_of_letter('D');
    struct Case {
        const char* what;
        uint16_t start16;
        uint32_t start32;
        uint8_t length;
        uint32_t expect;
    };
    // FFFFh in the 16-bit field sends the driver to offset 26, but only if the request is long
    // enough and the value there is not 0. The first case leaves 0 there and still means 65535;
    // the last has 0 in the 16-bit field, so the 70000 is ignored.
    for (Case c : {Case{"65535 in 16 bits", 65535, 0, 30, 65535},
                   Case{"65535 in 32 bits", 0xFFFF, 65535, 30, 65535},
                   Case{"70000", 0xFFFF, 70000, 30, 70000},
                   Case{"short request has no offset 26", 0xFFFF, 70000, 22, 65535},
                   Case{"0", 0, 70000, 30, 0}}) {
        SCOPED_TRACE(c.what);
        Request q = make_request(u.unit, 4, 1, c.start16, c.start32, c.length);
        ASSERT_EQ(call_driver(u.header, q), 0x0100);
        EXPECT_EQ(mem(q.buf, 512), file_sector(img, c.expect));
    }
}

TEST_F(DosTables, BlockDriverWritesAndReportsErrors) {
    std::string a = make_image(path("a.img"), 2880, 'A');
    std::string d = make_image(path("d.img"), 64, 'D');
    std::filesystem::create_directory(path("map"));
    cfg.floppy_drives = 2;
    cfg.drives['A'] = medium(a, false);
    cfg.drives['D'] = medium(d, true);
    cfg.maps['E'] = path("map");
    boot();

    // Output and output with verify reach the image.
    for (uint8_t cmd : {uint8_t{8}, uint8_t{9}}) {
        // Unit 0 is A:, the first unit of the last block driver. Two sectors are written from 7 on
        // and sector 8 is checked, which shows that the count is obeyed.
        Request q = make_request(0, cmd, 2, 7);
        // The fill byte is 48h for command 8 and 49h for command 9, so the second pass cannot
        // succeed on data left by the first.
        std::memset(pc::host_ptr(q.buf, 1024), 0x40 + cmd, 1024);
        ASSERT_EQ(call_driver(unit_of_letter('A').header, q), 0x0100);
        EXPECT_EQ(file_sector(a, 8), std::vector<uint8_t>(512, static_cast<uint8_t>(0x40 + cmd)));
    }

    // The fault covers reads of sector 5 only. It is attached to the medium of the running
    // machine, hence after boot().
    pc::Fault crc;
    crc.first = crc.last = 5;
    crc.ops = static_cast<uint8_t>(pc::MediumOp::Read);
    crc.status = 0x10;
    pc::drive_medium('A')->faults.push_back(crc);
    struct Case {
        char letter;
        uint8_t unit_delta;   // added to the letter's unit (a unit the driver lacks)
        uint8_t command;
        uint16_t sector;
        uint16_t status;
    };
    // The edges are tried from both sides: 2880 is the first sector past A:'s last, 2879, while 63
    // is the last of D:'s 64 and must still be readable on a read-only image. C: is unit 2, so a
    // delta of 1 asks for unit 3, one too many.
    for (Case c : {Case{'D', 0, 8, 1, 0x8100},    // read-only image: write protect
                   Case{'B', 0, 4, 0, 0x8102},    // no medium: not ready
                   Case{'C', 0, 4, 0, 0x810C},    // host file system: no sectors
                   Case{'E', 0, 4, 0, 0x810C},    // mapped directory
                   Case{'C', 1, 4, 0, 0x8101},    // IO.SYS's driver has 3 units
                   Case{'A', 0, 3, 0, 0x8103},    // IOCTL input: unknown command
                   Case{'A', 0, 4, 5, 0x8104},    // injected read error: CRC
                   Case{'A', 0, 4, 2880, 0x8108}, // beyond the medium
                   Case{'D', 0, 4, 63, 0x0100}}) {
        SCOPED_TRACE(std::string(1, c.letter) + " command " + std::to_string(c.command) +
                     " sector " + std::to_string(c.sector));
        Unit u = unit_of_letter(c.letter);
        Request q = make_request(static_cast<uint8_t>(u.unit + c.unit_delta), c.command, 1, c.sector);
        EXPECT_EQ(call_driver(u.header, q), c.status);
    }
    EXPECT_EQ(file_sector(d, 1)[0], 'D');   // the refused write changed nothing
}

TEST_F(DosTables, InstalledBlockDriversJoinTheChain) {
    boot();
    int calls = 0;
    // The default place is right behind NUL, which gives this driver the highest letters. Its
    // callback leaves the status word untouched so that the test can see the 0 from make_request
    // come back.
    FarPtr mine = pc::install_block_driver(2, [&calls](FarPtr) { ++calls; });   // no done bit
    FarPtr first = pc::install_block_driver(1, [](FarPtr q) { pc::poke16(q + 3, 0x0100); },
                                            pc::DriverPlace::EndOfChain);
    ASSERT_FALSE(mine.is_null());
    auto chain = walk_chain(0x22);
    EXPECT_EQ(chain[1].at, mine);
    EXPECT_EQ(chain.back().at, first);
    // Two units and one unit from the installed drivers plus the three floppy units.
    EXPECT_EQ(pc::peek8(pc::list_of_lists() + 0x20), 6);   // block units in the LoL

    auto table = unit_table(chain);
    // The entries are this driver's units 1 and 0 (F: and E:), the floppy driver's 2, 1, 0 (D:,
    // C:, B:) and the driver at the end of the chain as A:.
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table.back().header, first);              // it is A: now
    Request q = make_request(table[0].unit, 4, 1, 0);
    EXPECT_EQ(call_driver(table[0].header, q), 0);    // the test's driver left it as it was
    EXPECT_EQ(calls, 1);

    // Rebuilding drops both installed drivers: NUL, eleven character devices and the floppy driver
    // remain, 13 in all.
    pc::rebuild_driver_chain();
    chain = walk_chain(0x22);
    EXPECT_EQ(chain.size(), 13u);
    EXPECT_EQ(chain.back().units, 3);
}

// IOCTL read/write track: AX=440Dh, BX = drive (1 = A:), CX = 0861h/0841h.
struct Track {
    // Each field counts from 0 except count; that includes the sector, which is 0 to 17 on an
    // 18-sector track.
    uint16_t head, cylinder, first, count;
};
pc::Regs ioctl(uint8_t drive, bool write, Track t, FarPtr buf) {
    FarPtr pb = param_block;
    // The block is packed: one byte, then four words at odd offsets, then the far pointer to the
    // data at offset 9. All calls share param_block, so boot() must come first.
    pc::poke8(pb, 0);
    pc::poke16(pb + 1, t.head);
    pc::poke16(pb + 3, t.cylinder);
    pc::poke16(pb + 5, t.first);
    pc::poke16(pb + 7, t.count);
    pc::poke_far(pb + 9, buf);
    pc::Regs r;
    r.bx = drive;
    r.cx = write ? 0x0841 : 0x0861;
    r.ds = pb.seg;
    r.dx = pb.off;
    return int21(0x440D, r);
}

TEST_F(DosTables, IoctlTrackAddressesTheFloppyGeometryWithoutWrapping) {
    std::string a = make_image(path("a.img"), 2880, 'A');
    // 65536 cylinders of 2 heads × 18 sectors: the last sector IOCTL reaches.
    std::string d = make_image(path("d.img"), 2359296, 'D', {0, 2359295});
    cfg.drives['A'] = medium(a, false);
    cfg.drives['D'] = medium(d, true);
    std::filesystem::create_directory(path("map"));
    cfg.maps['E'] = path("map");
    boot();
    FarPtr buf = pc::dos_alloc(18 * 512);

    // Cylinder 0, head 1, sector 2 is (0 * 2 + 1) * 18 + 2 = 20.
    pc::Regs r = ioctl(1, false, {1, 0, 2, 1}, buf);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(mem(buf, 512), file_sector(a, 20));

    // (65535 * 2 + 1) * 18 + 17 = 2359295. Arithmetic cut to 16 bits would land on another sector,
    // which holds zeros unless it is sector 0.
    r = ioctl(4, false, {1, 65535, 17, 1}, buf);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(mem(buf, 512), file_sector(d, 2359295));

    std::memset(pc::host_ptr(buf, 512), 0x5A, 1024);
    r = ioctl(1, true, {1, 3, 4, 2}, buf);
    EXPECT_FALSE(r.carry);
    // The write starts at 3 * 36 + 18 + 4 = 130; the check looks at 131, the second of the two
    // sectors.
    EXPECT_EQ(file_sector(a, 3 * 36 + 18 + 5), std::vector<uint8_t>(512, 0x5A));

    struct Case {
        const char* what;
        uint8_t drive;
        bool write;
        Track t;
        uint16_t ax;
    };
    // Cylinder 80 starts at sector 2880, just past the end. The second case starts on 2879, which
    // exists, and must still be refused as a whole. Head 2 would compute to sector 36, inside the
    // image, so it is the head number that is rejected.
    for (Case c : {Case{"cylinder 80 of a 1.44 MB image", 1, false, {0, 80, 0, 1}, 0x1B},
                   Case{"last sector and one beyond", 1, false, {1, 79, 17, 2}, 0x1B},
                   Case{"head 2", 1, false, {2, 0, 0, 1}, 0x1B},
                   Case{"write to a read-only image", 4, true, {0, 0, 0, 1}, 0x13},
                   Case{"host file system", 3, false, {0, 0, 0, 1}, 0x01},
                   Case{"mapped directory", 5, false, {0, 0, 0, 1}, 0x01},
                   Case{"no such drive", 20, false, {0, 0, 0, 1}, 0x0F}}) {
        SCOPED_TRACE(c.what);
        // The EEh pattern reveals a partial read, such as the valid first sector of the two-sector
        // case.
        std::memset(pc::host_ptr(buf, 512), 0xEE, 512);
        r = ioctl(c.drive, c.write, c.t, buf);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, c.ax);
        if (!c.write) {
            EXPECT_EQ(mem(buf, 512), std::vector<uint8_t>(512, 0xEE));   // nothing read
        }
    }
}

// Get device parameters (440Dh, 0860h): the geometry a drive is addressed
// by. A medium beyond what floppy tracks reach with 16-bit cylinders reports
// 255 heads of 63 sectors and is read and written through them to its end.
TEST_F(DosTables, IoctlDeviceParametersGiveTheTracksThatReachTheWholeMedium) {
    constexpr uint32_t kBig = 4194304;   // 2 GB
    std::string a = make_image(path("a.img"), 2880, 'A');
    std::string d = make_image(path("d.img"), kBig, 'D', {kBig - 1});
    cfg.drives['A'] = medium(a, false);
    cfg.drives['D'] = medium(d, false);
    boot();
    FarPtr pb = pc::dos_alloc(40);
    FarPtr buf = pc::dos_alloc(512);
    struct Case {
        uint8_t drive;
        uint16_t sectors_per_track, heads;
        uint32_t total;
    } const cases[] = {{1, 18, 2, 2880}, {4, 63, 255, kBig}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.drive});
        pc::Regs r;
        r.bx = c.drive;
        r.cx = 0x0860;
        r.ds = pb.seg;
        r.dx = pb.off;
        r = int21(0x440D, r);
        ASSERT_FALSE(r.carry);
        EXPECT_EQ(pc::peek16(pb + 7), 512);
        EXPECT_EQ(pc::peek16(pb + 20), c.sectors_per_track);
        EXPECT_EQ(pc::peek16(pb + 22), c.heads);
        // The 16-bit total at offset 15 holds 2880, but 4194304 does not fit; it is then 0 and the
        // 32-bit total at offset 28, low word first, counts.
        const uint32_t total = pc::peek16(pb + 15) ? pc::peek16(pb + 15)
                                                   : (uint32_t{pc::peek16(pb + 30)} << 16 | pc::peek16(pb + 28));
        EXPECT_EQ(total, c.total);
    }
    // The last sector: cylinder 261, head 27, sector 43 of 63 x 255.
    constexpr uint32_t kLast = kBig - 1;
    // 4194303 / 63 is track 66576 with 15 sectors over; 66576 is 261 cylinders of 255 heads plus
    // 21. The transfer thus names cylinder 261, head 21, sector 15, and each part fits in 16 bits.
    const Track last{static_cast<uint16_t>(kLast / 63 % 255), static_cast<uint16_t>(kLast / (63 * 255)),
                     static_cast<uint16_t>(kLast % 63), 1};
    pc::Regs r = ioctl(4, false, last, buf);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(mem(buf, 512), file_sector(d, kLast));
    std::memset(pc::host_ptr(buf, 512), 0x5A, 512);
    // Cylinder 200, head 0, sector 62 is (200 * 255) * 63 + 62 = 3213062, the last sector of its
    // track.
    EXPECT_FALSE(ioctl(4, true, {0, 200, 62, 1}, buf).carry);
    EXPECT_EQ(file_sector(d, (200 * 255) * 63 + 62), std::vector<uint8_t>(512, 0x5A));
    EXPECT_TRUE(ioctl(4, false, {255, 0, 0, 1}, buf).carry);   // no head 255
    EXPECT_TRUE(ioctl(1, false, {0, 0, 18, 1}, buf).carry);    // the floppy keeps its 18
}

// A program's int 24h handler: answers from a script and records what it saw.
struct Int24 {
    // Used in order, one for each time the handler is asked: 0 ignore, 1 retry, 2 abort, 3 fail.
    std::vector<uint8_t> answers;
    std::vector<pc::Regs> seen;
    std::function<void()> before_answer;
};
// The handler keeps a reference to h, so h must live as long as the interrupt can be raised. It
// stays hooked until another is installed or the machine is booted again.
void install_int24(Int24& h) {
    pc::hook_interrupt(0x24, [&h](pc::Regs& r) {
        // The registers are copied before AL is overwritten, so seen holds them as the handler was
        // entered. Storing first also makes size - 1 the index of the matching answer; being asked
        // more often than scripted makes at() throw.
        h.seen.push_back(r);
        if (h.before_answer) h.before_answer();
        r.set_al(h.answers.at(h.seen.size() - 1));
    });
}

TEST_F(DosTables, DriveWithoutMediumAsksTheCriticalErrorHandler) {
    std::string b = make_image(path("b.img"), 2880, 'B');
    cfg.floppy_drives = 2;
    boot();
    FarPtr buf = pc::dos_alloc(512);

    {   // retry, then fail: asked twice, then not ready
        Int24 h{{1, 3}, {}, nullptr};
        install_int24(h);
        pc::Regs r = ioctl(2, true, {0, 0, 0, 1}, buf);
        EXPECT_TRUE(r.carry);
        // The error is 13h plus the handler's code: 2, not ready, gives 15h, as write protect (0)
        // gives 13h elsewhere.
        EXPECT_EQ(r.ax, 0x15);
        ASSERT_EQ(h.seen.size(), 2u);
        // The handler gets the drive counted from 0, while the IOCTL call counts from 1: drive 2
        // arrives as 1.
        EXPECT_EQ(h.seen[0].al(), 1);                  // B:
        EXPECT_EQ(h.seen[0].di & 0xFF, 2);             // not ready
        EXPECT_EQ(h.seen[0].ah() & 0x01, 1);           // writing
        // Bit 3 allows fail, bit 4 retry and bit 5 ignore, so 18h has the first two set and the
        // third clear.
        EXPECT_EQ(h.seen[0].ah() & 0x38, 0x18);        // fail and retry allowed, not ignore
        EXPECT_EQ((FarPtr{h.seen[0].si, h.seen[0].bp}), unit_of_letter('B').header);
    }
    {   // ignore is not allowed: it fails
        // There is a single answer because ignore must be turned into fail at once, without asking
        // again.
        Int24 h{{0}, {}, nullptr};
        install_int24(h);
        pc::Regs r = ioctl(2, false, {0, 0, 0, 1}, buf);
        EXPECT_EQ(r.ax, 0x15);
        EXPECT_EQ(h.seen.size(), 1u);
        EXPECT_EQ(h.seen[0].ah() & 0x01, 0);
    }
    {   // the user inserts a floppy and answers retry
        Int24 h{{1}, {}, nullptr};
        // This runs inside the handler, after the failed attempt and before the answer, so the
        // retry finds the floppy and the same IOCTL call succeeds.
        h.before_answer = [&b] {
            std::string err;
            ASSERT_TRUE(pc::insert_medium('B', b, false, err)) << err;
        };
        install_int24(h);
        pc::Regs r = ioctl(2, false, {0, 0, 3, 1}, buf);
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(mem(buf, 512), file_sector(b, 3));
    }
}

TEST_F(DosTables, AbortEndsTheProgramThroughItsExitHandlers) {
    boot();
    // The counter is global and keeps its value between tests, so it is reset before use.
    exit_handler_runs = 0;
    pc::at_exit([] { ++exit_handler_runs; });
    Int24 h{{2}, {}, nullptr};
    install_int24(h);
    try {
        pc::detail::critical_error(0, 2, false);
        ADD_FAILURE() << "abort returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, pc::kCriticalAbortExitCode);
    }
    EXPECT_EQ(exit_handler_runs, 1);

    // Without a program's handler, DOS's own fails quietly.
    boot();
    // The reboot removed the scripted handler. The call now returns 3, fail, where the abort above
    // never returned.
    EXPECT_EQ(pc::detail::critical_error(0, 2, false), 3);
}

TEST_F(DosTables, CtrlBreakWaitsForTheProgramToAsk) {
    boot();
    int handled = 0;
    // A routine gets a far address that emulated code can call, so it can be set as the int 23h
    // vector through DS:DX of function 25h.
    FarPtr mine = pc::register_routine([&handled](pc::Regs&) { ++handled; });
    pc::Regs set;
    set.ds = mine.seg;
    set.dx = mine.off;
    int21(0x2523, set);
    EXPECT_EQ(pc::get_vector(0x23), mine);

    EXPECT_FALSE(pc::break_pending());
    // raise() returns only after the signal handler has run, so the next check shows that the
    // handler merely noted the break.
    std::raise(SIGINT);
    EXPECT_EQ(handled, 0);   // never inside the signal
    EXPECT_TRUE(pc::break_pending());
    pc::service_break();
    // The second call finds nothing pending: one signal runs the program's handler once.
    pc::service_break();
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(pc::break_pending());

    boot();   // DOS's own handler ends the program
    std::raise(SIGINT);
    try {
        pc::service_break();
        ADD_FAILURE() << "break returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 1);
    }
}

TEST_F(DosTables, RegisterServices) {
    boot();
    // 35h gives back what 25h set.
    pc::Regs set;
    // The address is only stored and read back; interrupt 60h is not raised here, so it need not
    // point at code.
    set.ds = 0x1234;
    set.dx = 0x5678;
    int21(0x2560, set);
    pc::Regs got = int21(0x3560);
    EXPECT_EQ(got.es, 0x1234);
    EXPECT_EQ(got.bx, 0x5678);

    // 0Eh answers the drive count, 19h the drive selected.
    pc::Regs sel;
    // Function 0Eh counts drives from 0 in DL, so 2 is C:. Function 36h below counts from 1, where
    // C: is 3.
    sel.dx = 0;   // A:
    EXPECT_EQ(int21(0x0E00, sel).al(), pc::dos::logical_drive_count());
    EXPECT_EQ(int21(0x1900).al(), 0);
    sel.dx = 2;
    int21(0x0E00, sel);
    EXPECT_EQ(int21(0x1900).al(), 2);

    // 36h in registers, FFFFh for a drive that does not exist.
    pc::dos::DiskFree f;
    ASSERT_EQ(pc::dos::disk_free(3, f), 0);
    pc::Regs q;
    q.dx = 3;
    pc::Regs r = int21(0x3600, q);
    // Other tests write to the same host disk meanwhile: the free count taken
    // through int 21h lies between the readings before and after it.
    pc::dos::DiskFree after;
    ASSERT_EQ(pc::dos::disk_free(3, after), 0);
    EXPECT_EQ(r.ax, f.sectors_per_cluster);
    EXPECT_GE(r.bx, std::min(f.free_clusters, after.free_clusters));
    EXPECT_LE(r.bx, std::max(f.free_clusters, after.free_clusters));
    EXPECT_EQ(r.cx, f.bytes_per_sector);
    EXPECT_EQ(r.dx, f.total_clusters);
    EXPECT_NE(r.ax, 0xFFFF);
    q.dx = 26;   // Z:
    EXPECT_EQ(int21(0x3600, q).ax, 0xFFFF);

    // Date and time from the PC's clock; 29 February 2024 was a Thursday.
    pc::set_clock_for_tests(pc::CivilTime{2024, 2, 29, 13, 45, 30});
    r = int21(0x2A00);
    EXPECT_EQ(r.cx, 2024);
    EXPECT_EQ(r.dh(), 2);
    EXPECT_EQ(r.dl(), 29);
    // Weekdays count from Sunday = 0, so Thursday is 4.
    EXPECT_EQ(r.al(), 4);
    r = int21(0x2C00);
    EXPECT_EQ(r.ch(), 13);
    EXPECT_EQ(r.cl(), 45);
    EXPECT_EQ(r.dh(), 30);

    // Exit.
    try {
        int21(0x4C07);
        ADD_FAILURE() << "4Ch returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 7);
    }
}

// Device information of handle 1 with the host's standard output put on a
// terminal, then on a file.
TEST_F(DosTables, StandardOutputIsTheConsoleOnlyOnATerminal) {
    boot();
    // O_NOCTTY keeps the test process from taking the new terminal as its controlling terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    int file = ::open(path("out").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(tty, 0);
    // Output still buffered would otherwise be written to the terminal or file that takes over
    // descriptor 1.
    std::fflush(stdout);
    int saved = ::dup(1);
    uint16_t dx[2];
    // Results are only collected while descriptor 1 is redirected and are checked once it is
    // restored, so failure messages reach the real output.
    int i = 0;
    for (int fd : {tty, file}) {
        ::dup2(fd, 1);
        pc::Regs q;
        q.bx = 1;
        pc::Regs r = int21(0x4400, q);
        dx[i++] = r.carry ? 0xFFFF : r.dx;
    }
    ::dup2(saved, 1);
    for (int fd : {saved, tty, file, master}) ::close(fd);
    // Bit 7 marks a device and bit 1 the console output, together 82h.
    EXPECT_EQ(dx[0] & 0x82, 0x82);   // a device, the console's output
    EXPECT_EQ(dx[1] & 0x80, 0);      // a file
}

TEST_F(DosTables, LongNameVolumeInformationFollowsTheSetting) {
    for (bool on : {true, false}) {
        cfg.long_names = on;
        boot();
        FarPtr buf = pc::dos_alloc(32);
        pc::Regs q;
        q.es = buf.seg;
        q.di = buf.off;
        q.cx = 32;
        pc::Regs r = int21(0x71A0, q);
        EXPECT_EQ(r.carry, !on);
        if (on) {
            EXPECT_EQ(r.cx, 255);
            EXPECT_STREQ(reinterpret_cast<const char*>(pc::host_ptr(buf, 4)), "FAT");
        } else {
            // With long names off the call fails with carry set and AX = 7100h, the reply of a DOS
            // that lacks the 71h functions.
            EXPECT_EQ(r.ax, 0x7100);
        }
    }
}

TEST_F(DosTables, MemoryDumpReplacesTheChainAndKeepsTheServices) {
    std::vector<uint8_t> dump(0x100000, 0);
    dump[0x12345] = 0xA5;
    // The vector of interrupt 21h is at 21h * 4 = 84h.
    dump[0x84] = 0x11;   // the dump's own int 21h vector must not be used
    std::string f = path("mem.bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before boot() reads it.
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(dump.data()),
                                             static_cast<std::streamsize>(dump.size()));
    cfg.memory_dump = f;
    cfg.lol = FarPtr{0x0026, 0x0116};
    boot();
    pc::Regs r = int21(0x5200);
    EXPECT_EQ((FarPtr{r.bx, r.es}), *cfg.lol);
    // The NUL header is 22h past the List of Lists: 26h + 22h = 48h in the same segment.
    EXPECT_EQ(pc::first_device_header(), (FarPtr{0x0048, 0x0116}));
    EXPECT_EQ(pc::peek8(pc::far_from_linear(0x12345)), 0xA5);
    EXPECT_EQ(int21(0x3000).al(), 6);

    cfg.memory_dump = path("missing.bin");
    // This calls pc::boot directly because the fixture's boot() treats a warning as a failure, and
    // here one is expected.
    EXPECT_FALSE(pc::boot(cfg).empty());
}

} // namespace
