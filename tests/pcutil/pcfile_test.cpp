/*
 * Checks the file layer against real files in the scratch directory: changing a length, stream
 * modes, existence, printer ports and free space. Files are prepared and read back on the host
 * side, while the calls under test get the DOS name of the same file. Failing opens end the
 * program and are seen as exit code 1.
 */
#include "fixture.h"

namespace {

using PcFiles = PcUtilTest;

TEST_F(PcFiles, SetFileLengthReturnsOrRewinds) {
    struct Case { uint64_t pos, length, pos_after; };
    const Case cases[] = {
        {50, 20, 0},     // old position beyond the new end: the start
        {10, 20, 10},
        {20, 20, 20},    // at the end is not beyond it
        {50, 200, 50},   // growing
        {0, 0, 0},
    };
    const fs::path f = root / "len.bin";
    for (const Case& c : cases) {
        // Each round starts again from 100 bytes, since the one before changed the length.
        spit(f, std::string(100, 'x'));
        PcFile h = open_pc_readwrite(dos(f));
        uint64_t pos = 0;
        ASSERT_EQ(h.seek(static_cast<int64_t>(c.pos), 0, pos), 0);
        EXPECT_EQ(set_file_length(h, c.length), 0);
        EXPECT_EQ(h.position(), c.pos_after) << c.pos << " " << c.length;
        // Closed before the host reads the file, so that the contents compared are final.
        h.close();
        const std::string data = slurp(f);
        ASSERT_EQ(data.size(), c.length);
        // Cutting to 20 keeps 20 bytes; growing to 200 keeps all 100, and the 100 added must read
        // as zeros.
        const size_t kept = std::min<size_t>(100, c.length);
        EXPECT_EQ(data.substr(0, kept), std::string(kept, 'x'));
        EXPECT_EQ(data.substr(kept), std::string(c.length - kept, '\0'));
    }
}

TEST_F(PcFiles, AppendStreamKeepsWritesAtEndOrCreates) {
    const fs::path f = root / "app.log";
    spit(f, "first\n");
    {
        PcStream s = open_pc_stream(dos(f), "a+b");
        uint64_t pos = 0;
        s.seek(0, 0, pos);
        // The position was just set to the start, yet the bytes must land after "first\n": in
        // append mode the position matters to reads, not to writes.
        EXPECT_EQ(s.write("second\n"), 0);
        char buf[5] = {};
        uint32_t got = 0;
        s.seek(0, 0, pos);
        EXPECT_EQ(s.read(buf, 5, got), 0);   // reading is allowed too
        EXPECT_EQ(std::string(buf, got), "first");
    }
    EXPECT_EQ(slurp(f), "first\nsecond\n");

    const fs::path absent = root / "new.log";
    // The stream is a temporary and is gone at the end of the statement, so the file is complete
    // when it is read below.
    open_pc_stream(dos(absent), "a+b").write("x");
    EXPECT_EQ(slurp(absent), "x");

    open_pc_stream(dos(f), "w+b").write("y");
    EXPECT_EQ(slurp(f), "y");

    // A mode that isn't supported is fatal, and the file keeps its contents.
    EXPECT_EQ(exit_code_of([&] { open_pc_stream(dos(f), "rt"); }), 1);
    EXPECT_EQ(slurp(f), "y");
}

TEST_F(PcFiles, ExistsLooksAtDirectoriesOnlyWithLongNames) {
    spit(root / "DATA.TXT", "d");
    fs::create_directory(root / "SUB");
    spit(root / ".HIDDEN", "h");
    struct Case { bool long_names; const char* name; int exists; };
    const Case cases[] = {
        {true, "DATA.TXT", 1}, {true, "SUB", 1}, {true, ".HIDDEN", 1}, {true, "NONE.TXT", 0},
        {false, "DATA.TXT", 1}, {false, "SUB", 0}, {false, "NONE.TXT", 0},
    };
    for (const Case& c : cases) {
        pc::Config config;
        config.long_names = c.long_names;
        // Boots again over the same files, as long names are a setting of the boot. Without them a
        // directory counts as absent.
        boot_with(config);
        EXPECT_EQ(pc_file_exists(dos(root / c.name)), c.exists) << c.name << " " << c.long_names;
    }
}

TEST_F(PcFiles, PortsOnlyWhenAskedFor) {
    pc::Config config;
    config.ports["LPT1"] = (root / "printer.out").string();
    spit(root / "printer.out", "");
    boot_with(config);
    spit(root / "LPT1", "");   // a file that happens to bear a device's name

    // The same name reaches two places: the ordinary open takes the file in the directory, the
    // port open takes the output configured for LPT1, whatever the case of the name.
    open_pc_readwrite(dos(root / "LPT1")).write_all("to the file");
    open_pc_port("lpt1").write_all("to the port");
    EXPECT_EQ(slurp(root / "LPT1"), "to the file");
    EXPECT_EQ(slurp(root / "printer.out"), "to the port");

    // Numbers out of range, other devices and a port name with an extension are all refused.
    for (const char* name : {"LPT4", "COM0", "CON", "NUL", "LPT1.TXT"}) {
        screen.clear();
        EXPECT_FALSE(is_port_name(name)) << name;
        EXPECT_EQ(exit_code_of([&] { open_pc_port(name); }), 1) << name;
        EXPECT_EQ(screen, std::string("\nFile opening error. ") + name + "\nHit a key...\n");
    }
}

TEST_F(PcFiles, FreeSpace) {
    EXPECT_EQ(free_bytes(26), 0u);   // Z: is no drive
    EXPECT_GT(free_bytes(3), 0u);
    // Five gigabytes don't fit in 32 bits, so a count cut short would show. Room means strictly
    // more than is asked for: exactly that much free is not enough.
    set_free_bytes_for_tests([](uint8_t) { return uint64_t{5} << 30; });
    EXPECT_FALSE(has_room(3, uint64_t{5} << 30));
    EXPECT_TRUE(has_room(3, (uint64_t{5} << 30) - 1));
}

} // namespace
