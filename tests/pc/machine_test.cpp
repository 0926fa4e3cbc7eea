/*
 * Starts the emulated PC through pc::start, or boots it directly with pc::boot, and checks the
 * configuration, mounted media, remaining arguments and messages that result. The run helper of
 * the fixture feeds a command line to pc::start and keeps the captured output in out and err for
 * the test body to inspect. The machine's state is global: pc::config, bios_medium, drive_medium
 * and program_name describe the latest start, so a test has to look at them before its next run.
 * Environment variables, the working directory and the exit hook also belong to the process, and
 * the tests that change them put them back at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "bios_fixture.h"
#include "container_fixture.h"

namespace {

using namespace pc_test;
using Args = std::vector<std::string>;

// The last field decides how positional arguments are treated: true lets an image path stand for a
// drive, while false, as in kConverter below, passes file names through unchanged.
const pc::ProgramInfo kTool{"kstrldos", "1.2", "Usage: kstrldos [/B] [/C] drive\n", true};
const pc::ProgramInfo kConverter{"textconv.exe", "0.9", "Usage: textconv in out", false};

// Each test gets its own temporary directory. The strings out and err hold the output of the
// latest run only, since each run overwrites them.
struct MachineTest : ::testing::Test {
    TempDir dir;
    std::string out, err;

    // Returns what pc::start decided: exit_code is set when the program should end at once, as
    // after --help or a bad option, and empty when the machine has started. The environment is
    // left out unless a test asks for it, so KESTREL_ variables of the caller cannot disturb the
    // other tests.
    pc::StartResult run(Args args, const pc::ProgramInfo& info = kTool, bool env = false) {
        // The program path in front is the same for each ProgramInfo, so a name such as TEXTCONV
        // in a later check can only have come from info.
        args.insert(args.begin(), "/usr/bin/kstrldos");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        pc::StartResult r = pc::start(args, info, env);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return r;
    }
};

// Gives the options in both spellings, with the value as the next argument and after an equals
// sign, and mixes the program's own arguments in between.
TEST_F(MachineTest, PlatformOptionsFillTheConfiguration) {
    std::string a = make_image(dir, "a.img", 2880);
    std::string d = make_image(dir, "d.img", 8);
    fs::create_directory(dir.file("share"));
    // 2048 sectors of 512 bytes make 1 MiB. The dump has to be given here because --lol is refused
    // without --memory.
    std::string mem = make_image(dir, "mem.bin", 2048);
    auto r = run({"/B", "--drive", "A=" + a + ",ro", "--drive=D=" + d, "--map", "e=" + dir.file("share"),
                  "--port=lpt2=" + dir.file("printer"), "--no-long-names", "B",
                  "--scsi", "0:3=" + d + ",type=5,block=2048", "--dos-version", "3.1",
                  "--memory=" + mem, "--lol", "0070:0026", "--drive", "80=" + d + ",geometry=2x2x2"});
    ASSERT_FALSE(r.exit_code) << err;
    // Only the platform's options are taken out; what remains keeps its order.
    EXPECT_EQ(r.args, (Args{"/B", "B"}));
    const pc::Config& c = pc::config();
    ASSERT_EQ(c.drives.count('A'), 1u);
    EXPECT_EQ(c.drives.at('A').path, a);
    EXPECT_TRUE(c.drives.at('A').read_only);
    EXPECT_FALSE(c.drives.at('D').read_only);
    // The letter was given as a lower-case e, and the key is upper case. The same goes for lpt2
    // below.
    EXPECT_EQ(c.maps.at('E'), dir.file("share"));
    EXPECT_EQ(c.ports.at("LPT2"), dir.file("printer"));
    EXPECT_FALSE(c.long_names);
    EXPECT_EQ(c.scsi, (Args{"0:3=" + d + ",type=5,block=2048"}));
    EXPECT_EQ(c.dos_major, 3);
    // The minor version is read as a decimal fraction, so 3.1 means 3.10 and gives 10, not 1.
    EXPECT_EQ(c.dos_minor, 10);
    EXPECT_EQ(c.memory_dump, mem);
    ASSERT_TRUE(c.lol);
    // FarPtr takes the offset first, the reverse of the written SEGMENT:OFFSET, so 0070:0026
    // becomes {0x0026, 0x0070}.
    EXPECT_EQ(*c.lol, (pc::FarPtr{0x0026, 0x0070}));
    // Two digits before the equals sign are a hexadecimal BIOS unit, so 80 goes to hard_disks
    // under 0x80 and not to drives. Its geometry of 2x2x2 gives 8 sectors, the size of d.img.
    ASSERT_EQ(c.hard_disks.count(0x80), 1u);
    EXPECT_EQ(c.hard_disks.at(0x80).heads, 2);
    // The machine was booted with it.
    ASSERT_NE(pc::bios_medium(0), nullptr);
    // Drive A is BIOS unit 0, and the ,ro suffix must have reached the opened medium, not just the
    // configuration.
    EXPECT_TRUE(pc::bios_medium(0)->read_only());
    EXPECT_NE(pc::drive_medium('D'), nullptr);
    EXPECT_EQ(pc::program_name(), "KSTRLDOS");
}

// The text after a comma is split off only when it is an option such as ro. Here y.img is none, so
// the whole of x,y.img must remain the path.
TEST_F(MachineTest, CommasStayInPathsUnlessTheyAreOptions) {
    std::string odd = make_image(dir, "x,y.img", 4);
    auto r = run({"--drive", "A=" + odd});
    ASSERT_FALSE(r.exit_code) << err;
    EXPECT_EQ(pc::config().drives.at('A').path, odd);
    EXPECT_NE(pc::bios_medium(0), nullptr);
}

// Each entry is a command line that must stop the start, with a piece of the message that tells
// the user why. The value 70:26 is well formed and fails only because no memory dump goes with it,
// whereas 12345:0 fails on its segment of five digits.
TEST_F(MachineTest, BadOptionsEndWithExitCode1) {
    std::string img = make_image(dir, "a.img", 8);
    struct Case {
        Args args;
        // A substring of the expected message, so the wording around it may change without
        // breaking the test.
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--drive"}, "needs a value"},
        {{"--drive", "C=" + img}, "host file system"},
        {{"--drive", "A="}, "no path"},
        {{"--drive", "A"}, "expected"},
        {{"--drive", "12=" + img}, "not a drive letter"},
        {{"--drive", "80=" + img + ",geometry=2x2"}, "geometry"},
        {{"--drive", "D=" + img + ",part=0"}, "the number of its map entry"},
        {{"--drive", "D=" + img + ",part=two"}, "the number of its map entry"},
        {{"--partitions", img}, "a.img has no Apple partition map"},
        {{"--map", "A=" + dir.file("")}, "D-Z"},
        {{"--drive", "D=" + img, "--map", "D=/tmp"}, "both as an image and as a directory"},
        {{"--port", "LPT9=/dev/null"}, "LPT1-LPT3"},
        {{"--scsi", "9:0=" + img}, "0-7"},
        {{"--scsi", "0:0=" + img + ",block=100"}, "block length"},
        {{"--scsi", "0:0=" + img, "--scsi", "0:0=" + img}, "twice"},
        {{"--dos-version", "6"}, "DOS version"},
        {{"--dos-version", "6.x"}, "DOS version"},
        {{"--memory", dir.file("none.bin")}, "memory dump"},
        {{"--lol", "12345:0"}, "SEGMENT:OFFSET"},
        {{"--lol", "70:26"}, "--lol needs --memory"},
        {{"--no-long-names=1"}, "takes no value"},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        // This has to be an ASSERT, because the next line dereferences exit_code, which is empty
        // if the start succeeded.
        ASSERT_TRUE(r.exit_code) << c.args[0];
        EXPECT_EQ(*r.exit_code, 1) << c.args[0];
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args[0] << ": " << err;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the program's name.
        EXPECT_EQ(err.rfind("kstrldos: ", 0), 0u) << err;
    }
}

TEST_F(MachineTest, HelpAndVersion) {
    // The unknown option after --help must not turn the result into an error: help wins and the
    // exit code is 0.
    auto r = run({"/C", "--help", "--bogus"});
    ASSERT_TRUE(r.exit_code);
    EXPECT_EQ(*r.exit_code, 0);
    EXPECT_EQ(out.rfind("Usage: kstrldos", 0), 0u) << out;
    // The platform's own options and variables are listed after the program's usage text, so that
    // each program's help shows them.
    for (const char* opt : {"--drive A=PATH[,ro]", "--map D=DIR", "--no-long-names", "--port LPT1=PATH",
                            "--scsi H:T=PATH", "--help", "--version", "KESTREL_DRIVE_A"})
        EXPECT_NE(out.find(opt), std::string::npos) << opt;

    r = run({"--version"}, kConverter);
    ASSERT_TRUE(r.exit_code);
    EXPECT_EQ(*r.exit_code, 0);
    // The version line prints the name as given, extension included, while program_name drops the
    // extension and converts to upper case.
    EXPECT_EQ(out, "textconv.exe 0.9\n");
    EXPECT_EQ(pc::program_name(), "TEXTCONV");
}

// An image named as a plain argument is mounted and replaced by its drive letter. Up to 2880
// sectors it becomes floppy A; anything larger becomes a drive from D on, with /IO put in front of
// the letter.
TEST_F(MachineTest, PositionalImagesStandForDrives) {
    std::string floppy = make_image(dir, "disk.img", 2880);
    // One sector more than the 2880 of disk.img above, so the two files lie on either side of the
    // limit.
    std::string cart = make_image(dir, "cart.img", 2881, {0});
    std::string cart2 = make_image(dir, "cart2.img", 90000, {0});
    fs::create_directory(dir.file("folder"));
    { std::ofstream(dir.file("odd.img"), std::ios::binary) << "abc"; }
    fs::create_directory(dir.file("B"));  // a file named like a drive letter stays a letter
    // Containers go by the size of the medium they show.
    using container_fixture::Part;
    const std::string dc = dir.file("disk.image");
    // 1474560 bytes are 2880 sectors of 512, so this container must go to A.
    std::ofstream(dc, std::ios::binary) << container_fixture::diskcopy(std::string(1474560, '\0'), "");
    const std::string small_part = dir.file("small.hda"), big_part = dir.file("big.hda");
    // Both partitioned images are built with the same 3000 blocks and differ in their HFS
    // partition: 2880 blocks here and 2881 in big.hda. Only the partition's size can therefore
    // send one to A and the other to D.
    std::ofstream(small_part, std::ios::binary) << container_fixture::partitioned(
        512, 512, 3000, {{"Apple", "Apple_partition_map", 1, 63}, {"HD", "Apple_HFS", 64, 2880}});
    std::ofstream(big_part, std::ios::binary)
        << container_fixture::partitioned(512, 512, 3000, {{"Apple", "Apple_partition_map", 1, 63},
                                                           {"Free", "Apple_Free", 64, 16},
                                                           {"HD", "Apple_HFS", 80, 2881}});

    // The cases name files such as disk.img without a directory, so they must run from inside the
    // temporary directory.
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    struct Case {
        Args args;
        Args expect;
        // Zero means that no image was mounted and the check of the medium is skipped.
        char letter;  // where the first image went
        std::string path;
    } cases[] = {
        {{"disk.img"}, {"A"}, 'A', floppy},
        {{"disk.img", "/C"}, {"A", "/C"}, 'A', floppy},
        {{floppy}, {"A"}, 'A', floppy},  // an absolute path, beginning with /
        {{"/KB", "cart.img"}, {"/KB", "/IO", "D"}, 'D', cart},
        {{"disk.image", "/C"}, {"A", "/C"}, 'A', dc},
        {{"small.hda"}, {"A"}, 'A', small_part},
        {{"big.hda"}, {"/IO", "D"}, 'D', big_part},
        {{"--map", "D=" + dir.file("folder"), "cart.img", "cart2.img"}, {"/IO", "E", "/IO", "F"}, 'E', cart},
        {{"B", "b:", "/S", "/no/such/switch"}, {"B", "b:", "/S", "/no/such/switch"}, 0, ""},
        {{"--", "disk.img", "--drive"}, {"disk.img", "--drive"}, 0, ""},
        // Switches with host paths and patterns stay switches.
        {{"/C*", "/MDDocs:Old", "/MC/home/nobody-here/*.txt", "/MC" + dir.file("*.img")},
         {"/C*", "/MDDocs:Old", "/MC/home/nobody-here/*.txt", "/MC" + dir.file("*.img")}, 0, ""},
    };
    // With D already mapped to a directory, cart.img and cart2.img take the next free letters, E
    // and F. After a double dash nothing is interpreted, so even an existing disk.img stays as it
    // is.
    for (const Case& c : cases) {
        auto r = run(c.args);
        ASSERT_FALSE(r.exit_code) << c.args[0] << ": " << err;
        EXPECT_EQ(r.args, c.expect) << c.args[0];
        if (c.letter) {
            ASSERT_NE(pc::drive_medium(c.letter), nullptr) << c.args[0];
            EXPECT_EQ(pc::drive_medium(c.letter)->path(), c.path);
        }
    }

    // A plain argument that looks like a path but cannot be mounted must stop the start, rather
    // than reach the program as a drive or a switch. Two floppy images are refused because both
    // would need A.
    struct Bad {
        Args args;
        std::string says;
    } bad[] = {
        {{"folder"}, "is a directory"},
        {{dir.file("folder")}, "is a directory"},
        {{"odd.img"}, "not a multiple of 512"},
        {{"missing.img"}, "No such file: missing.img"},
        {{"sub/missing"}, "No such file: sub/missing"},
        // Beginning with '/', a missing image is no switch: not /F, not /I.
        {{"/floppy/disk.img"}, "No such file: /floppy/disk.img"},
        {{"/Images/Old.DSK"}, "No such file: /Images/Old.DSK"},
        {{dir.file("gone")}, "No such file: " + dir.file("gone")},
        {{"disk.img", "disk.img"}, "only one floppy image"},
    };
    for (const Bad& b : bad) {
        auto r = run(b.args);
        ASSERT_TRUE(r.exit_code) << b.args[0];
        EXPECT_EQ(*r.exit_code, 1);
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
    }

    // A program that takes no drive gets its file names as they are.
    auto r = run({"disk.img", "folder"}, kConverter);
    EXPECT_FALSE(r.exit_code) << err;
    EXPECT_EQ(r.args, (Args{"disk.img", "folder"}));
    // The working directory is shared by the whole process, so later tests depend on its being put
    // back.
    fs::current_path(old);
}

// A program whose arguments ask for it gets every medium read-only: the
// positional image, --drive images and hard disks alike.
TEST_F(MachineTest, ArgumentsCanAskForEveryMediumReadOnly) {
    const std::string a = make_image(dir, "a.img", 2880), d = make_image(dir, "d.img", 8);
    // Static storage lets the lambda below write to it without a capture.
    static Args asked;
    pc::ProgramInfo info = kTool;
    // The start calls this once the platform's options are gone and images have become letters, so
    // it decides on the same list that the program will receive.
    info.media_read_only = [](const Args& args) {
        asked = args;
        return std::find(args.begin(), args.end(), "/V") != args.end();
    };
    // The false round shows that the media are writable by default; without it, a start that made
    // everything read-only would pass too.
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        Args args{a, "--drive", "D=" + d, "--drive", "80=" + d};
        if (wanted) args.push_back("/V");
        const auto r = run(args, info);
        ASSERT_FALSE(r.exit_code) << err;
        EXPECT_EQ(asked, r.args) << "it sees the program's arguments, the image as its drive";
        EXPECT_EQ(asked.front(), "A");
        ASSERT_NE(pc::bios_medium(0), nullptr);
        ASSERT_NE(pc::drive_medium('D'), nullptr);
        ASSERT_NE(pc::bios_medium(0x80), nullptr);
        // The three checks cover the three ways in: a positional image as unit 0, a --drive
        // letter, and a hard disk as unit 0x80.
        EXPECT_EQ(pc::bios_medium(0)->read_only(), wanted);
        EXPECT_EQ(pc::drive_medium('D')->read_only(), wanted);
        EXPECT_EQ(pc::bios_medium(0x80)->read_only(), wanted);
    }
}

// The part of a variable's name after KESTREL_DRIVE_, KESTREL_MAP_ or KESTREL_PORT_ is what stands
// before the equals sign in the matching option. DRIVE_81 is thus hard disk 0x81, which may exist
// without an 0x80.
TEST_F(MachineTest, EnvironmentGivesTheSameSettingsButTheCommandLineWins) {
    std::string a = make_image(dir, "a.img", 2880);
    std::string b = make_image(dir, "b.img", 2880);
    fs::create_directory(dir.file("share"));
    struct Var {
        const char* name;
        std::string value;
    } vars[] = {
        {"KESTREL_DRIVE_A", a + ",ro"},
        {"KESTREL_DRIVE_81", b},
        {"KESTREL_MAP_D", dir.file("share")},
        {"KESTREL_MAP_G", dir.file("share")},
        {"KESTREL_PORT_COM1", dir.file("serial")},
        {"KESTREL_NO_LONG_NAMES", "1"},
    };
    for (const Var& v : vars) ::setenv(v.name, v.value.c_str(), 1);

    auto r = run({}, kTool, true);
    ASSERT_FALSE(r.exit_code) << err;
    const pc::Config& c = pc::config();
    EXPECT_EQ(c.drives.at('A').path, a);
    EXPECT_TRUE(c.drives.at('A').read_only);
    EXPECT_EQ(c.hard_disks.at(0x81).path, b);
    EXPECT_EQ(c.maps.at('D'), dir.file("share"));
    EXPECT_EQ(c.ports.at("COM1"), dir.file("serial"));
    EXPECT_FALSE(c.long_names);

    // The command line replaces a whole setting. The new A does not inherit ,ro from the variable,
    // and an image for D removes the environment's directory map for D instead of clashing with
    // it, as two such options on the command line would. G is not mentioned and stays.
    r = run({"--drive", "A=" + b, "--drive", "D=" + a}, kTool, true);
    ASSERT_FALSE(r.exit_code) << err;
    EXPECT_EQ(pc::config().drives.at('A').path, b);
    EXPECT_FALSE(pc::config().drives.at('A').read_only);
    EXPECT_EQ(pc::config().drives.at('D').path, a);
    EXPECT_EQ(pc::config().maps.count('D'), 0u);
    EXPECT_EQ(pc::config().maps.count('G'), 1u);

    r = run({}, kTool, false);  // the environment unread
    EXPECT_TRUE(pc::config().long_names);
    EXPECT_TRUE(pc::config().drives.empty());

    ::setenv("KESTREL_DRIVE_C", a.c_str(), 1);
    // C is refused here as it is on the command line, and the message must name the variable,
    // since the user typed no option to look for.
    r = run({}, kTool, true);
    ASSERT_TRUE(r.exit_code);
    EXPECT_EQ(*r.exit_code, 1);
    EXPECT_NE(err.find("KESTREL_DRIVE_C"), std::string::npos) << err;
    ::unsetenv("KESTREL_DRIVE_C");
    // Variables outlive the test, so they are removed for any later code that reads the
    // environment.
    for (const Var& v : vars) ::unsetenv(v.name);
}

// Exit handlers run last in, first out, and each is taken off the list before it runs, so a
// terminate from inside a handler goes on with the rest and repeats none.
TEST_F(MachineTest, TerminateRunsExitHandlersInReverseOnce) {
    std::string img = make_image(dir, "a.img", 2880);
    pc::Config cfg;
    cfg.drives['A'] = pc::MediumConfig{img, false};
    pc::boot(cfg);
    std::vector<int> ran;
    std::vector<int> codes;
    // Throwing from the hook is how control gets back to the test, since terminate would otherwise
    // end the process.
    pc::set_exit_hook_for_tests([&](int code) {
        codes.push_back(code);
        throw ExitCalled{code};
    });
    pc::at_exit([&] { ran.push_back(1); });
    pc::at_exit([&] {
        ran.push_back(2);
        pc::terminate(7);  // the fatal path inside an exit handler
    });
    pc::at_exit([&] { ran.push_back(3); });
    try {
        // Handler 3 runs, then handler 2, whose terminate(7) runs handler 1 and calls the hook
        // with 7. The exception leaves through both calls, so the outer code 3 never reaches the
        // hook.
        pc::terminate(3);
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.code, 7);
    }
    EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(codes, (std::vector<int>{7}));

    // Nothing is left to run the next time.
    try {
        pc::terminate(0);
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(ran.size(), 3u);
    // The hook refers to the local vector codes and must be gone before that vector is.
    pc::set_exit_hook_for_tests(nullptr);
}

// Boots with an empty configuration: the interrupt table must be filled even when no drive exists.
TEST_F(MachineTest, BootSetsEveryVectorAndRunsTheBios) {
    pc::boot(pc::Config{});
    for (int n = 0; n < 256; ++n) {
        if (n == 0x1E) continue;  // a table, not code
        EXPECT_FALSE(pc::get_vector(static_cast<uint8_t>(n)).is_null()) << n;
    }
    pc::Regs r;
    pc::int86(0x11, r);
    // Interrupt 11h returns the equipment word, whose bit 0 reports a floppy drive. It must be set
    // although none was configured.
    EXPECT_EQ(r.ax & 1, 1);
    EXPECT_TRUE(pc::config().drives.empty());

    // Directory and extension are cut from a DOS path with backslashes as well.
    pc::set_program_name("C:\\KESTREL\\kestrel.exe");
    EXPECT_EQ(pc::program_name(), "KESTREL");
}

} // namespace
