// The command line of kstrldos: the switch table, the drive-letter rules
// (through the disk layer's start-up on a booted PC) and Mac paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/sector.h"
#include "dos/batch.h"
#include "dos/switches.h"
#include "platform/pc/machine.h"

namespace {

using namespace kstrldos;

// One row of the table: the arguments, then the Settings values that read_switches() must give for
// them. Rows are filled by position, so a new field has to go in the same place in every row.
struct SwitchCase {
    std::vector<std::string> args;
    std::uint16_t mode_flags;
    NamingMode naming;
    BatchOp batch;
    std::string batch_text;
    bool macbinary;
};

TEST(Switches, TableOfArguments) {
    // The start naming is SHORT so that the /Pxyz row, which expects LONG, shows a change made by
    // the switch and not the value passed in. A bare /P keeps the start value.
    const NamingMode start = NAMING_SHORT;
    // Of several /K switches the last decides, and it also takes back the MacBinary flag: /KB sets
    // it, /KB /KD leaves it false. Unknown or malformed switches (/KX, /Sx, /Z) change nothing. An
    // empty text is accepted for /C but not for /D, which then gives no operation.
    const SwitchCase cases[] = {
        {{}, COPY_DATA, start, BatchOp::NONE, "", false},
        {{"/KB"}, COPY_MACBINARY, start, BatchOp::NONE, "", true},
        {{"/KB", "/KD"}, COPY_DATA, start, BatchOp::NONE, "", false},
        {{"-kr"}, COPY_RESOURCE, start, BatchOp::NONE, "", false},
        {{"/KB", "/kh"}, COPY_BINHEX, start, BatchOp::NONE, "", false},
        {{"/KH", "/KR"}, COPY_RESOURCE, start, BatchOp::NONE, "", false},
        {{"/KX"}, COPY_DATA, start, BatchOp::NONE, "", false},
        {{"/Q", "/S"}, COPY_DATA | QuickFormat | NO_SUBFOLDERS, start, BatchOp::NONE, "", false},
        {{"/Sx"}, COPY_DATA, start, BatchOp::NONE, "", false},
        {{"/Pcom3"}, COPY_DATA, naming_for_port(6), BatchOp::NONE, "", false},
        {{"/PCOM3"}, COPY_DATA, naming_for_port(6), BatchOp::NONE, "", false},
        {{"/Plpt1:"}, COPY_DATA, naming_for_port(1), BatchOp::NONE, "", false},
        {{"/Pxyz"}, COPY_DATA, NAMING_LONG, BatchOp::NONE, "", false},
        {{"/P"}, COPY_DATA, start, BatchOp::NONE, "", false},
        {{"/C*.txt"}, COPY_DATA, start, BatchOp::COPY_OUT, "*.txt", false},
        {{"/c"}, COPY_DATA, start, BatchOp::COPY_OUT, "", false},
        {{"/DA:B:C"}, COPY_DATA, start, BatchOp::DELETE, "A:B:C", false},
        {{"/D"}, COPY_DATA, start, BatchOp::NONE, "", false},
        {{"/EDocs:Letter"}, COPY_DATA, start, BatchOp::EXTRACT, "Docs:Letter", false},
        {{"/FMy Disk"}, COPY_DATA, start, BatchOp::FORMAT, "My Disk", false},
        {{"/mc*.TXT"}, COPY_DATA, start, BatchOp::COPY_IN, "*.TXT", false},
        {{"/MDA:B"}, COPY_DATA, start, BatchOp::MAKE_FOLDER, "A:B", false},
        {{"/MLNew name"}, COPY_DATA, start, BatchOp::LABEL, "New name", false},
        {{"/MX"}, COPY_DATA, start, BatchOp::NONE, "", false},
        // The last batch switch is the operation.
        {{"/C*", "/MDx"}, COPY_DATA, start, BatchOp::MAKE_FOLDER, "x", false},
        {{"/Z", "/"}, COPY_DATA, start, BatchOp::NONE, "", false},
    };
    for (const SwitchCase& c : cases) {
        // The first row has no arguments, and front() on an empty vector is undefined, hence the
        // test for empty.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        const Settings s = read_switches(c.args, start);
        EXPECT_EQ(s.mode_flags, c.mode_flags);
        EXPECT_EQ(s.naming, c.naming);
        EXPECT_EQ(s.batch, c.batch);
        EXPECT_EQ(s.batch_text, c.batch_text);
        EXPECT_EQ(s.batch_macbinary, c.macbinary);
    }
}

TEST(Switches, LogAndTableFile) {
    // A bare /L turns the log on with no value, and the table file keeps its default name.
    Settings s = read_switches(std::vector<std::string>{"/L"}, NAMING_LONG);
    EXPECT_TRUE(s.log);
    EXPECT_EQ(s.log_value, "");
    EXPECT_EQ(s.table_file, "KSCREAT.DAT");
    // The value is all that follows the switch letter, with its case and its own slashes kept:
    // /L/var/log/copies.log gives /var/log/copies.log. In the same way the C: after /T is part of
    // the path and not a drive letter.
    s = read_switches(std::vector<std::string>{"/L/var/log/copies.log", "/TC:\\TABLES\\MY.DAT", "/B"}, NAMING_LONG);
    EXPECT_EQ(s.log_value, "/var/log/copies.log");
    EXPECT_EQ(s.table_file, "C:\\TABLES\\MY.DAT");
    EXPECT_TRUE(s.black_and_white);
}


// The drive and mode the disk layer ends with for an argument list.
struct DriveCase {
    std::vector<std::string> args;
    // The drive number depends on the mode: A is 0 under ACCESS_BIOS but 1 under ACCESS_IOCTL.
    disk::AccessMode mode;
    std::uint8_t drive;
};

TEST(Switches, DriveLetterRules) {
    pc::Config config;
    // Two 3.5" drives: without a usable letter nothing picks one.
    config.floppy_drives = 2;
    ASSERT_TRUE(pc::boot(config).empty());
    const int logical = disk::logical_drive_count();
    // Five logical drives make the last letter at least E, so the rows for C (number 3) and for
    // the last letter test different drives.
    ASSERT_GE(logical, 5);
    // With 5 logical drives this is F, number 6, the first one out of range, and the letter below
    // is E, number 5.
    const std::string beyond(1, static_cast<char>('A' + logical));   // number logical + 1
    const std::string last(1, static_cast<char>('A' + logical - 1));
    // A letter is judged in the mode that holds when it is read: C before /IO stays refused,
    // though /IO before C gives 3. An accepted A is renumbered from 0 to 1 by a later /IO. /IO
    // counts only in capitals, and only the first character of a word like "bravo" is used.
    const DriveCase cases[] = {
        {{"B"}, disk::ACCESS_BIOS, 1},
        {{"a:"}, disk::ACCESS_BIOS, 0},
        {{"C"}, disk::ACCESS_BIOS, disk::NO_DRIVE},
        {{"/IO", "C"}, disk::ACCESS_IOCTL, 3},
        {{"/IO", last}, disk::ACCESS_IOCTL, static_cast<std::uint8_t>(logical)},
        {{"/IO", beyond}, disk::ACCESS_IOCTL, disk::NO_DRIVE},
        {{"C", "/IO"}, disk::ACCESS_IOCTL, disk::NO_DRIVE},
        {{"A", "/IO"}, disk::ACCESS_IOCTL, 1},
        {{"/IO", "A"}, disk::ACCESS_IOCTL, 1},
        {{"/io", "A"}, disk::ACCESS_BIOS, 0},
        // A later letter overrides, even one that is refused.
        {{"A", "C"}, disk::ACCESS_BIOS, disk::NO_DRIVE},
        {{"C", "B"}, disk::ACCESS_BIOS, 1},
        {{"bravo"}, disk::ACCESS_BIOS, 1},
    };
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Settings s = read_switches(c.args, NAMING_LONG);
        // The PC is booted once and the start-up runs again for each row, so nothing of the row
        // before may remain: C must end as NO_DRIVE right after a row that chose A.
        disk::disk_startup(disk_startup_for(s, {}));
        EXPECT_EQ(disk::disk_context().mode, c.mode);
        EXPECT_EQ(disk::disk_context().drive, c.drive);
    }
}

TEST(Switches, NoLetterTakesTheOnlyFloppyDrive) {
    ASSERT_TRUE(pc::boot(pc::Config{}).empty());
    // /C is the batch copy and not the letter C, so this command line names no drive at all.
    disk::disk_startup(disk_startup_for(read_switches(std::vector<std::string>{"/C"}, NAMING_LONG), {}));
    EXPECT_EQ(disk::disk_context().drive, 0);
    EXPECT_EQ(disk::disk_context().total_sectors, 2880u);
}

TEST(Switches, BatchKeepsARefusedLetterRefused) {
    ASSERT_TRUE(pc::boot(pc::Config{}).empty());
    disk::disk_startup(disk_startup_for(read_switches(std::vector<std::string>{"C"}, NAMING_LONG), {}));
    EXPECT_EQ(disk::disk_context().drive, 0);   // the full screen takes the drive present
    // The same refused letter, now with a batch switch: no other drive is taken in place of the
    // one named.
    disk::disk_startup(disk_startup_for(read_switches(std::vector<std::string>{"C", "/C"}, NAMING_LONG), {}));
    EXPECT_EQ(disk::disk_context().drive, disk::NO_DRIVE);
}

// Each colon ends a folder name and what follows the last one is the item, so "A:" has an empty
// item. Spaces are kept and a wildcard is passed on as it stands.
TEST(MacPaths, SplitAtColons) {
    struct Case {
        std::string text;
        std::vector<std::string> folders;
        std::string item;
    };
    const Case cases[] = {
        {"C", {}, "C"},
        {"A:B:C", {"A", "B"}, "C"},
        {"Temp:*", {"Temp"}, "*"},
        {"A:", {"A"}, ""},
        {"My Docs :Old:Letter ", {"My Docs ", "Old"}, "Letter "},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        const MacPath p = split_mac_path(c.text);
        EXPECT_EQ(p.folders, c.folders) << c.text;
        EXPECT_EQ(p.item, c.item) << c.text;
    }
}

}  // namespace
