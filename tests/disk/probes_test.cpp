// The probes around sector_io, and the start-up of the disk state.
#include <cstring>

#include "fixtures.h"
#include "tool_check.h"
#include "platform/pc/dos.h"

namespace disk_test {
namespace {

using disk::disk_context;

// Exercises the questions asked about a drive or medium around the actual transfers: what a floppy
// holds, whether it is protected or was changed, which drives exist, and what start-up makes of
// mode, letter and tool. Each test builds a machine configuration, boots it, usually runs
// disk_startup, and then checks results against the shared disk context and the calls recorded at
// int 13h or int 21h. Booting comes before recording, and several tests boot repeatedly on one
// fixture, so recorded calls and texts are cleared where a count or first entry matters.
class ProbeTest : public DiskFixture {};

// --- identify_dos_medium -----------------------------------------------------------

// dosfstools installs into sbin, which a user's PATH may lack.
std::string mkfs_fat_program() {
    // The fixed paths are tried first, then the shell's search path; an empty string means that
    // the program was not found.
    for (const char* p : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat", "/usr/bin/mkfs.fat"})
        if (fs::exists(p)) return p;
    return std::system("command -v mkfs.fat >/dev/null 2>&1") == 0 ? "mkfs.fat" : "";
}

std::string mkfs_fat(const TempDir& d, const std::string& name, int kib) {
    const std::string path = d.file(name);
    // With -C the program creates the image itself, taking its size in KiB, and refuses a file
    // that already exists, so each call in a test needs its own name.
    const std::string cmd = mkfs_fat_program() + " -C '" + path + "' " + std::to_string(kib) +
                            " >/dev/null 2>&1";
    // An empty path reports the failure; the caller asserts on it before booting.
    if (std::system(cmd.c_str()) != 0) return {};
    return path;
}

TEST_F(ProbeTest, MsDosFloppiesAreRecognisedByTheirMediaByte) {
    REQUIRE_TOOL("mkfs.fat");
    struct Case {
        int kib;
        // The result is the negated media byte: F9h (249) for 720 KB and F0h (240) for 1440 KB.
        int expected;
    } const cases[] = {{720, -249}, {1440, -240}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kib);
        const std::string img = mkfs_fat(dir, "dos" + std::to_string(k.kib) + ".img", k.kib);
        ASSERT_FALSE(img.empty());
        boot(floppy_a(img), disk::DiskStartup{.drive_letter = 'A'});
        EXPECT_EQ(disk::identify_dos_medium(), k.expected);
    }
}

TEST_F(ProbeTest, BootSectorSignatureAndJump) {
    struct Case {
        const char* name;
        uint8_t byte0, b510, b511;
        // 0 means no DOS boot sector, as when 55h AAh is missing or reversed. The media byte is
        // F8h in every row, yet only the short jump EBh yields -248; the near jump E9h yields -2.
        int expected;
    } const cases[] = {
        {"HFS floppy", 0x4C, 0x00, 0x00, 0},
        {"signature, near jump", 0xE9, 0x55, 0xAA, -2},
        {"signature reversed", 0xEB, 0xAA, 0x55, 0},
        {"short jump, media F8", 0xEB, 0x55, 0xAA, -248},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Writing b.img anew wipes the bytes patched in for the row before.
        const std::string img = make_image(dir, "b.img", 2880);
        {
            // Opening for both input and output keeps the rest of the image, where output alone
            // would truncate it. The inner block closes the stream, so the patch is on disk before
            // the boot.
            std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
            const char b0 = static_cast<char>(k.byte0), media = static_cast<char>(0xF8);
            const char sig[2] = {static_cast<char>(k.b510), static_cast<char>(k.b511)};
            f.seekp(0);
            f.write(&b0, 1);
            f.seekp(21);
            f.write(&media, 1);
            f.seekp(510);
            f.write(sig, 2);
        }
        boot(floppy_a(img), disk::DiskStartup{.drive_letter = 'A'});
        EXPECT_EQ(disk::identify_dos_medium(), k.expected);
    }
}

// --- write_protect_probe ---------------------------------------------------------------

TEST_F(ProbeTest, WriteProtectProbe) {
    const std::string ro = make_image(dir, "ro.img", 2880);
    boot(floppy_a(ro, true), disk::DiskStartup{.drive_letter = 'A'});
    // 3 is the BIOS status for a write-protected disk.
    EXPECT_EQ(disk::write_protect_probe(0), 3);

    const std::string rw = make_image(dir, "rw.img", 2880);
    const auto before = file_bytes(rw);
    boot(floppy_a(rw), disk::DiskStartup{.drive_letter = 'A'});
    record(0x13);
    EXPECT_EQ(disk::write_protect_probe(0), 0);
    EXPECT_EQ(count_ah(0x03), 1);   // the probe really wrote
    // The probe has to write back what it read: the sectors carry stamps, so other data would show
    // here.
    EXPECT_EQ(file_bytes(rw), before);

    // A medium that cannot be read is not called protected, and not written.
    pc::bios_medium(0)->faults.push_back(
        pc::Fault{0, 0, static_cast<uint8_t>(pc::MediumOp::Read), 0x10, -1, false});
    // Drops the write recorded above. The hook stays in place, as there was no new boot.
    calls.clear();
    EXPECT_EQ(disk::write_protect_probe(0), 0);
    EXPECT_EQ(count_ah(0x03), 0);
}

// --- media_changed ------------------------------------------------------------------------

TEST_F(ProbeTest, MediaChangeIsSeenAfterAnotherFloppyGoesIn) {
    const std::string one = make_image(dir, "one.img", 2880);
    const std::string two = make_image(dir, "two.img", 2880);
    boot(floppy_a(one), disk::DiskStartup{.drive_letter = 'A'});
    // The transfer needs a segment:offset address, so the buffer comes from DOS memory.
    pc::FarPtr buffer = pc::dos_alloc(512);
    ASSERT_EQ(read(0, buffer), 0);
    EXPECT_EQ(disk::media_changed(0), 0);

    std::string error;
    ASSERT_TRUE(pc::insert_medium('A', two, false, error)) << error;
    EXPECT_EQ(disk::media_changed(0), disk::BIOS_MEDIA_CHANGED);
    // Our own writes never raise the change line.
    ASSERT_EQ(read(0, buffer), 0);
    // Writes sector 0 back from the buffer that the read above filled.
    disk::SectorRequest w{disk::OP_WRITE, 0, 0, 0, 1, buffer};
    ASSERT_EQ(disk::sector_io(w), 0);
    EXPECT_EQ(disk::media_changed(0), 0);
}

TEST_F(ProbeTest, MediaChangeIsNotAskedInTheDosModes) {
    pc::Config c = floppy_a(make_image(dir, "one.img", 2880));
    const std::string two = make_image(dir, "two.img", 2880);
    for (disk::AccessMode mode : {disk::ACCESS_IOCTL, disk::ACCESS_DRIVER}) {
        SCOPED_TRACE(int(mode));
        boot(c, disk::DiskStartup{.mode = mode, .drive_letter = 'A'});
        std::string error;
        ASSERT_TRUE(pc::insert_medium('A', two, false, error)) << error;
        calls.clear();
        record(0x13);
        // The drive number depends on the mode: A: is 1 for IOCTL and 0 for the driver. Despite
        // the swapped floppy the answer is 0, without a single int 13h call.
        EXPECT_EQ(disk::media_changed(disk_context().drive), 0);
        EXPECT_EQ(calls.size(), 0u);
    }
}

// --- floppy drives ---------------------------------------------------------------------------

TEST_F(ProbeTest, FloppyDriveDetection) {
    struct Case {
        const char* name;
        int drives;
        uint8_t type_a, type_b;
        // A lone drive is chosen whatever its type. With two, the choice falls on the one of type
        // 3 or 4; 255 means none or both qualify. Type 6 does not count, so B wins over a 2.88 MB
        // A.
        uint8_t expected;
    } const cases[] = {
        {"one drive", 1, 4, 0, 0},
        {"one 5.25 drive", 1, 2, 0, 0},
        {"two 3.5 drives", 2, 4, 3, 255},
        {"only B is 3.5", 2, 2, 4, 1},
        {"only A is 3.5", 2, 3, 1, 0},
        {"A is 2.88 MB, B is 3.5", 2, 6, 4, 1},
        {"neither is 3.5", 2, 2, 1, 255},
        {"no drive", 0, 0, 0, 255},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pc::Config c;
        c.floppy_drives = k.drives;
        c.floppy_type[0] = k.type_a;
        c.floppy_type[1] = k.type_b;
        boot(c);
        // No drives is reported as -1, not 0.
        EXPECT_EQ(disk::floppy_drive_count(), k.drives == 0 ? -1 : k.drives);
        EXPECT_EQ(disk::detect_floppy_drive(), k.expected);
    }
}

// --- DOS -------------------------------------------------------------------------------------

TEST_F(ProbeTest, RefreshAnswersCriticalErrorsSilentlyAndRestoresTheVector) {
    pc::Config c;
    c.floppy_drives = 2;   // B: is empty
    boot(c, disk::DiskStartup{.mode = disk::ACCESS_IOCTL, .drive_letter = 'B',
                              .letter_before_switch = true});
    // The IOCTL mode counts drives from 1, as DOS function 36h does, so 2 is B: in both calls
    // below.
    ASSERT_EQ(disk_context().drive, 2);

    int prompts = 0;
    // Stands in for the critical-error handler and counts its calls; AL = 3 tells DOS to fail the
    // call.
    const pc::FarPtr prompt = pc::register_routine([&](pc::Regs& r) {
        ++prompts;
        r.set_al(3);
    });
    pc::set_vector(0x24, prompt);

    // Without the refresh the empty drive does reach the handler.
    pc::dos::DiskFree df;
    EXPECT_NE(pc::dos::disk_free(2, df), 0);
    // Without this the later check for 0 prompts would prove nothing.
    ASSERT_GT(prompts, 0);
    prompts = 0;

    pc::FarPtr during{};
    // Looks at vector 24h at the moment the free-space call arrives, the one time the refresh's
    // own handler can be seen from outside.
    record(0x21, [&](pc::Regs& r) {
        if (r.ah() == 0x36) during = pc::get_vector(0x24);
        return false;
    });
    // Gives 0 even though the drive is empty and the DOS call fails.
    EXPECT_EQ(disk::dos_refresh_drive(disk_context().drive), 0);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(pc::get_vector(0x24), prompt);
    ASSERT_EQ(count_ah(0x36), 1);
    EXPECT_EQ(calls_ah(0x36)[0].in.dl(), 2);
    ASSERT_FALSE(during.is_null());
    EXPECT_NE(during, prompt);
    pc::Regs r;
    // AL starts at 0, so the 3 checked below must come from the handler.
    r.ax = 0x1A00;
    pc::far_call(during, r);
    EXPECT_EQ(r.al(), 3);
}

TEST_F(ProbeTest, LogicalDriveCountLeavesTheCurrentDrive) {
    pc::Config c;
    // Mapping G: makes at least 7 logical drives, A to G.
    c.maps['G'] = dir.file("");
    boot(c);
    // DOS hands out the drive count as the result of selecting a drive, so the current one could
    // change on the way.
    const uint8_t current = pc::dos::current_drive();
    EXPECT_GE(disk::logical_drive_count(), 7);
    EXPECT_EQ(disk::logical_drive_count(), pc::dos::logical_drive_count());
    EXPECT_EQ(pc::dos::current_drive(), current);
}

// --- start-up ---------------------------------------------------------------------------------

TEST_F(ProbeTest, StartupSetsModeDriveAndGeometry) {
    struct Case {
        const char* name;
        const disk::DiskTool* tool;
        disk::AccessMode mode;
        char letter;
        bool before;
        bool interactive;
        disk::AccessMode mode_out;
        // BIOS and driver modes count from 0, IOCTL from 1: B is 1, 1 and 2. 255 means no usable
        // drive. A letter given before /IO is held to stricter limits: "C /IO" gives 255 where
        // "/IO C" gives 3. Without a letter, an interactive start takes the first floppy and
        // others get 255.
        uint8_t drive;
        disk::SectorIo io;
    } const cases[] = {
        {"B", &disk::DOS_TOOL, disk::ACCESS_UNSET, 'B', false, false, disk::ACCESS_BIOS, 1,
         disk::bios_sector_io},
        {"c", &disk::DOS_TOOL, disk::ACCESS_UNSET, 'c', false, false, disk::ACCESS_BIOS, 255,
         disk::bios_sector_io},
        {"/IO C", &disk::DOS_TOOL, disk::ACCESS_IOCTL, 'C', false, false, disk::ACCESS_IOCTL, 3,
         disk::ioctl_sector_io},
        {"C /IO", &disk::DOS_TOOL, disk::ACCESS_IOCTL, 'C', true, false, disk::ACCESS_IOCTL, 255,
         disk::ioctl_sector_io},
        {"A /IO", &disk::DOS_TOOL, disk::ACCESS_IOCTL, 'A', true, false, disk::ACCESS_IOCTL, 1,
         disk::ioctl_sector_io},
        {"/IO Z", &disk::DOS_TOOL, disk::ACCESS_IOCTL, 'Z', false, false, disk::ACCESS_IOCTL, 255,
         disk::ioctl_sector_io},
        {"/IR A", &disk::DOS_TOOL, disk::ACCESS_DRIVER, 'A', false, false, disk::ACCESS_DRIVER, 0,
         disk::driver_sector_io},
        {"B /IR", &disk::DOS_TOOL, disk::ACCESS_DRIVER, 'B', true, false, disk::ACCESS_DRIVER, 1,
         disk::driver_sector_io},
        {"kestrel /IO B", &disk::WINDOWS_TOOL, disk::ACCESS_IOCTL, 'B', false, false,
         disk::ACCESS_IOCTL, 2, disk::ioctl_sector_io},
        {"kestrel D", &disk::WINDOWS_TOOL, disk::ACCESS_UNSET, 'D', false, false,
         disk::ACCESS_BIOS, 255, disk::bios_sector_io},
        {"no letter, interactive", &disk::DOS_TOOL, disk::ACCESS_UNSET, 0, false, true,
         disk::ACCESS_BIOS, 0, disk::bios_sector_io},
        {"/IO, interactive", &disk::DOS_TOOL, disk::ACCESS_IOCTL, 0, false, true,
         disk::ACCESS_IOCTL, 1, disk::ioctl_sector_io},
        {"no letter", &disk::DOS_TOOL, disk::ACCESS_UNSET, 0, false, false, disk::ACCESS_BIOS,
         255, disk::bios_sector_io},
    };
    pc::Config c;
    // With one floppy drive, B is still accepted as drive 1, so the letter is not checked against
    // the number of drives.
    c.floppy_drives = 1;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pc::boot(c);
        // "/IO Z" expects 255, which holds only while Z: does not exist.
        ASSERT_LT(pc::dos::logical_drive_count(), 26);
        disk::disk_startup(disk::DiskStartup{k.mode, k.letter, k.before, k.tool, k.interactive,
                                             {}});
        const disk::DiskContext& d = disk_context();
        EXPECT_EQ(d.mode, k.mode_out);
        EXPECT_EQ(d.drive, k.drive);
        EXPECT_EQ(d.sector_io, k.io);
        EXPECT_EQ(d.bytes_per_sector, 512);
        // The geometry is set even where the drive came out as 255: 80 * 2 * 18 = 2880 sectors.
        EXPECT_EQ(d.sectors_per_track, 18);
        EXPECT_EQ(d.heads, 2);
        EXPECT_EQ(d.cylinders, 80);
        EXPECT_EQ(d.total_sectors, 2880u);
        EXPECT_FALSE(d.work_buffer.is_null());
        if (k.mode == disk::ACCESS_DRIVER) {
            EXPECT_FALSE(d.strategy_entry.is_null());
        }
    }
}

TEST_F(ProbeTest, OldDosStopsTheDriverLookupWithTheToolsText) {
    pc::Config c;
    c.dos_major = 1;
    c.dos_minor = 25;
    struct Case {
        const disk::DiskTool* tool;
        const char* text;
    };
    for (const auto& [tool, text] : {Case{&disk::DOS_TOOL, "Needs MS-DOS release 3 or higher."},
                                     Case{&disk::WINDOWS_TOOL, "Requires MS-DOS 3.x or higher."}}) {
        fe.texts.clear();
        pc::boot(c);
        // Stays -1 if disk_startup returns normally, which fails the check for exit code 1.
        int code = -1;
        try {
            // The exit hook throws, so control leaves the start-up here with the message already
            // shown.
            disk::disk_startup(disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A',
                                                 .tool = tool});
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 1);
        ASSERT_FALSE(fe.texts.empty());
        EXPECT_EQ(fe.texts[0], text);
    }
}

TEST_F(ProbeTest, DriverLookupFindsNulByDosVersion) {
    struct Case {
        // The versions are chosen because DOS keeps the NUL device header, the head of the driver
        // chain, at a different place in 2.x, 3.0 and later releases.
        uint8_t major, minor;
    } const cases[] = {{2, 11}, {3, 0}, {3, 30}, {6, 22}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.major) * 100 + k.minor);
        pc::Config c;
        c.dos_major = k.major;
        c.dos_minor = k.minor;
        c.drives['A'] = pc::MediumConfig{make_image(dir, "a.img", 2880), false};
        boot(c, disk::DiskStartup{.mode = disk::ACCESS_DRIVER, .drive_letter = 'A'});
        EXPECT_EQ(disk_context().drive, 0);
        pc::FarPtr buffer = pc::dos_alloc(512);
        ASSERT_EQ(read(100, buffer), 0);
        // The stamp is the sector's own number, so 100 proves that the driver found serves this
        // floppy and reads the right sector.
        EXPECT_EQ(stamp_of(pc::host_ptr(buffer, 512)), 100u);
    }
}

TEST_F(ProbeTest, BeforeTheFirstReadEachToolDoesItsOwnThing) {
    pc::Config c;
    c.drives['A'] = pc::MediumConfig{make_image(dir, "a.img", 2880), false};
    boot(c, disk::DiskStartup{.mode = disk::ACCESS_IOCTL, .drive_letter = 'A'});
    record(0x21);
    disk::before_first_read();
    // The tool used by default refreshes the drive through DOS function 36h and shows nothing.
    EXPECT_EQ(count_ah(0x36), 1);
    EXPECT_TRUE(fe.texts.empty());

    boot(c, disk::DiskStartup{.mode = disk::ACCESS_IOCTL, .drive_letter = 'A',
                              .tool = &disk::WINDOWS_TOOL});
    // Removes the function 36h call of the first part, which would spoil the count of 0 below.
    calls.clear();
    record(0x21);
    disk::before_first_read();
    EXPECT_EQ(count_ah(0x36), 0);
    // The other tool does the reverse: one warning and no refresh.
    ASSERT_EQ(fe.texts.size(), 1u);
    EXPECT_EQ(fe.texts[0],
              "Make sure there is a disk in the drive.\nOtherwise, you could cause a system error.");

    boot(c, disk::DiskStartup{.drive_letter = 'A'});
    calls.clear();
    record(0x21);
    disk::before_first_read();
    // With no DOS mode asked for, nothing goes through int 21h. Texts are not checked, since `fe`
    // still holds the warning from the part above.
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace disk_test
