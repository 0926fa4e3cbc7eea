// Batch runs of the real kstrldos over images: one row per switch and
// outcome, with the exit code, the lines on standard output, whether the
// image stayed byte for byte the same, and what hfsutils or the PC directory
// show afterwards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "batch_run.h"
#include "transfer/macbinary.h"

namespace batch_test {
namespace {

// A table of rows drives the first test: each row gets a new scratch directory and disk image, the
// program is run once on it, and exit code, output and image are compared before the row's own
// check looks at the result with hfsutils. The other tests share the same fixture for what does
// not fit a row, such as logs, read-only drives, full disks and an edited program file. The steps
// have a fixed order: build the medium, run the setup, take the byte copy, run the program,
// compare. The enum picks what image a row starts with.
enum class Medium { NONE, BLANK, DOS720, DOS1440, MAC, LARGE_MAC };

using Check = void (*)(BatchRun& t, const std::string& img);

// The hooks are plain function pointers, so the lambdas in the table cannot capture anything; all
// they know comes through the fixture and the image path. Trailing members may be left out of a
// row and then take their defaults.
struct Row {
    const char* name;
    // With NONE the image path stays empty, so no image argument is given and the hooks receive an
    // empty string.
    Medium medium;
    // After the image; "{dir}" is the scratch directory, and "{img}" the
    // image, which is then not given first.
    std::vector<std::string> args;
    // In the rows below 0 is a finished command and 1 a refused or failed one. 2 comes up at
    // log-in, for an MS-DOS floppy or an empty drive; a blank image gives 1 there.
    int code;
    // Each text is searched for after the end of the one before it, and other output may stand
    // between them. An empty list asks nothing of the output.
    std::vector<std::string> says;   // in this order on standard output
    // False means that the image is not compared; it does not demand a change. Rows that do change
    // the image prove it in their check.
    bool unchanged = false;          // the image is byte for byte what it was
    // Runs before the byte copy of the image is taken, so it may also add files to the volume
    // without upsetting a row marked unchanged.
    Check setup = nullptr;           // before the run (PC files)
    Check check = nullptr;           // after it
};

// Must give the same bytes as the loop in mac_floppy that fills A:Big, since the copy-out rows
// compare against it. The alphabet repeats 115 times (2990 letters) and ten more follow, so the
// text ends in 'j'.
std::string big_text() {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += static_cast<char>('a' + i % 26);
    return big;
}


// The Mac rows all start from the same tree: A, A:B, A:B:C, A:Big and Top. A new row can rely on
// these names, and a change to mac_floppy touches the file counts and listings expected here.
const Row ROWS[] = {
    // Log-in outcomes.
    {"blank image", Medium::BLANK, {"/C*"}, 1, {"This is not a 1.44 MB Mac HD volume.", "Quitting..."}, true},
    {"720 KB MS-DOS floppy", Medium::DOS720, {"/C"}, 2, {"This is a MS-DOS floppy disk (Typ 720 KB)."}, true},
    {"1.44 MB MS-DOS floppy", Medium::DOS1440, {"/MDx"}, 2, {"This is a MS-DOS floppy disk (Typ 1.44 MB)."}, true},
    {"no medium in the drive", Medium::NONE, {"/DTop"}, 2, {"Drive not ready or no floppy disk."}},
    // /F
    {"format", Medium::BLANK, {"/F"}, 0, {"Formatting...", "Creating Catalog..."}, false, nullptr,
     [](BatchRun& t, const std::string& img) {
         // The newline belongs to the expected text because sed ends the line it prints. A volume
         // that does not mount gives an empty string, so this also proves that the new volume
         // mounts, which the empty listing below could not.
         EXPECT_EQ(t.volume_name(img), "Untitled\n");
         EXPECT_EQ(t.listing(img), "");   // the Desktop file is invisible
     }},
    {"quick format of an MS-DOS floppy", Medium::DOS1440, {"/Q", "/FMy Disk"}, 0, {"Creating Catalog..."}, false,
     nullptr,
     [](BatchRun& t, const std::string& img) { EXPECT_EQ(t.volume_name(img), "My Disk\n"); }},
    // /MD
    {"make folders on the way", Medium::MAC, {"/MDA:B:New:deeper"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) {
         // In the recursive listing a folder's contents come under a line with its path and a
         // final colon, while a file or folder name ends its own line. The space in " C\n" keeps
         // the match to a whole name and not the tail of a longer one.
         const std::string l = t.listing(img);
         EXPECT_TRUE(has(l, ":A:B:New:\n")) << l;
         EXPECT_TRUE(has(l, "deeper")) << l;
         EXPECT_TRUE(has(l, " C\n")) << l;
     }},
    {"make a folder with accents", Medium::MAC, {"/MDA:R\u00e9sum\u00e9"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) {
         const std::string l = t.listing(img);
         // The argument goes in as UTF-8, two bytes for each accented letter, and must be stored
         // as the single byte 8E.
         EXPECT_TRUE(has(l, "R\x8Esum\x8E\n")) << l;   // Mac OS Roman on the volume
     }},
    {"make folders on a volume larger than a floppy", Medium::LARGE_MAC, {"/MDA:B"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) { EXPECT_TRUE(has(t.listing(img), ":A:B:\n")); }},
    {"make a folder through DOS IOCTL", Medium::MAC, {"--drive", "A={img}", "/IO", "a", "/MDNew"}, 0, {}, false,
     nullptr, [](BatchRun& t, const std::string& img) { EXPECT_TRUE(has(t.listing(img), " New\n")); }},
    {"make a folder through the block driver", Medium::MAC, {"--drive", "A={img}", "A", "/IR", "/MDNew"}, 0, {},
     false, nullptr, [](BatchRun& t, const std::string& img) { EXPECT_TRUE(has(t.listing(img), " New\n")); }},
    {"block driver with a letter it does not serve", Medium::MAC, {"--drive", "A={img}", "/IR", "B", "/MDNew"}, 1,
     {"/IR"}, true},
    {"a drive letter that cannot be used", Medium::MAC, {"--drive", "A={img}", "C", "/MDNew"}, 1,
     {"Drive C: cannot be used here"}, true},
    {"make a folder through a file", Medium::MAC, {"/MDTop:Sub"}, 1, {"Folder not found: Top", "Quitting..."}, true},
    {"make a folder that exists", Medium::MAC, {"/MDa"}, 1, {"Directory already exists."}, true},
    // /D
    {"delete in a nested folder", Medium::MAC, {"/DA:B:C"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) {
         // Beside the missing file, the emptied folder B and the unrelated file Top are looked
         // for, so that deleting too much fails as well.
         const std::string l = t.listing(img);
         EXPECT_FALSE(has(l, " C\n")) << l;
         EXPECT_TRUE(has(l, ":A:B:\n")) << l;
         EXPECT_TRUE(has(l, " Top\n")) << l;
     }},
    {"delete in the root", Medium::MAC, {"/DTop"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) {
         const std::string l = t.listing(img);
         EXPECT_FALSE(has(l, " Top\n")) << l;
         EXPECT_TRUE(has(l, " C\n")) << l;
     }},
    {"delete in a folder that is not there", Medium::MAC, {"/DTemp:*"}, 1, {"Folder not found: Temp"}, true},
    {"delete what is not there", Medium::MAC, {"/DNothing"}, 1, {"File or folder not found: Nothing"}, true},
    {"delete a full folder, no one to say yes", Medium::MAC, {"/DA"}, 1,
     {"This directory is not empty.", "Nothing was deleted."}, true},
    // /ML
    {"rename the volume", Medium::MAC, {"/MLNew name"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) { EXPECT_EQ(t.volume_name(img), "New name\n"); }},
    {"rename the volume to a long name", Medium::MAC, {"/MLA name of thirty-one characters"}, 0, {}, false, nullptr,
     [](BatchRun& t, const std::string& img) { EXPECT_EQ(t.volume_name(img), "A name of thirty-one charac\n"); }},
    {"rename the volume to nothing", Medium::MAC, {"/ML"}, 1, {"The volume name cannot be empty."}, true},
    {"a volume name that looks like a path", Medium::MAC, {"/MLfloppy/disk"}, 1,
     {"'floppy/disk' looks like a path, not a volume name."}, true},
    {"a format name that looks like a path", Medium::MAC, {"/Floppy/disk"}, 1,
     {"'loppy/disk' looks like a path, not a volume name."}, true},
    // /C
    {"copy every file out", Medium::MAC, {"/C*"}, 0, {"Copying files:"}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         // Contents are compared without regard to the PC names the program picks. A multiset
         // keeps count, so a file copied twice would show up as an extra entry.
         std::multiset<std::string> bytes;
         for (const auto& [name, b] : pc_files(t)) {
             EXPECT_EQ(name.find('/'), std::string::npos) << name;   // side by side
             bytes.insert(b);
         }
         EXPECT_EQ(bytes, (std::multiset<std::string>{"deep file\n", "top data", big_text()}));
     }},
    {"copy out by pattern", Medium::MAC, {"/CB*"}, 0, {"Copying files:"}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         const auto files = pc_files(t);
         ASSERT_EQ(files.size(), 1u);
         EXPECT_EQ(files.begin()->second, big_text());
     }},
    {"copy out MacBinary files", Medium::MAC, {"/KB", "/C*"}, 0, {"Copying files:"}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         const auto files = pc_files(t);
         ASSERT_EQ(files.size(), 3u);
         // back.img is blanked on each pass, so a file taken back earlier cannot satisfy the check
         // for the next one.
         for (const auto& [name, b] : files) {
             // hfsutils takes each back onto a volume of its own.
             const std::string img = t.blank("back.img");
             const Output r = t.sh("hformat " + shq(img) + " >/dev/null && hcopy -m " +
                                   shq((t.pc / name).string()) + " : && hls -l; humount");
             EXPECT_EQ(r.code, 0) << name << ": " << r.err;
             // A MacBinary header starts with a zero byte, the name length and the name, so 0, 1,
             // 'C' picks out the file named C. The length 3 is given to the string because the
             // first byte would otherwise end it. That file alone had its type and creator set by
             // hattrib.
             if (b.compare(0, 3, std::string("\0\1C", 3)) == 0) {
                 EXPECT_TRUE(has(r.out, "TEXT/ttxt")) << r.out;
             }
         }
     }},
    {"copy out MacBinary files with resource forks", Medium::MAC, {"/KB", "/CN*"}, 0, {}, true,
     [](BatchRun& t, const std::string& img) {
         // hfsutils puts this file on the volume, as the files of mac_floppy go in raw and bring
         // no resource fork. Both forks have lengths that are not multiples of 128 (5 and 300), so
         // the padding after each is exercised too.
         spit(t.dir / "note.bin", macbinary("Note", "text\r", std::string(300, 'R')));
         EXPECT_EQ(t.sh("hmount " + shq(img) + " >/dev/null && hcopy -m note.bin : && humount").code, 0);
     },
     [](BatchRun& t, const std::string&) {
         const auto files = pc_files(t);
         ASSERT_EQ(files.size(), 1u);
         // What hcopy -m reads back and writes out again is the same file.
         const std::string img = t.blank("back.img");
         const Output r = t.sh("hformat " + shq(img) + " >/dev/null && hcopy -m " +
                               shq((t.pc / files.begin()->first).string()) + " : && hcopy -m :Note again.bin; humount");
         EXPECT_EQ(r.code, 0) << r.err;
         // The first 128 bytes are the header and are left out of the comparison; what remains is
         // the two forks with their padding.
         EXPECT_EQ(slurp(t.dir / "again.bin").substr(128), files.begin()->second.substr(128));
     }},
    {"copy out keeping the root's folders", Medium::MAC, {"/S", "/CA"}, 0, {}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         const auto files = pc_files(t);
         // The two files are A:B:C and A:Big. Top lies in the root and does not match the pattern
         // A.
         ASSERT_EQ(files.size(), 2u);
         for (const auto& [name, b] : files) EXPECT_EQ(name.rfind("A/", 0), 0u) << name;
         EXPECT_TRUE(fs::is_directory(t.pc / "A" / "B"));
     }},
    {"copy out a pattern that matches nothing", Medium::MAC, {"/CZ*"}, 1, {"File or folder not found: Z*"}, true},
    // /E
    {"copy one file by its path", Medium::MAC, {"/EA:B:C"}, 0, {}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         const auto files = pc_files(t);
         ASSERT_EQ(files.size(), 1u);
         EXPECT_EQ(files.begin()->second, "deep file\n");
     }},
    {"copy a folder by its path", Medium::MAC, {"/EA"}, 0, {}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         const auto files = pc_files(t);
         EXPECT_EQ(files.size(), 2u);
         EXPECT_TRUE(fs::is_directory(t.pc / "A" / "B"));
     }},
    {"copy by a path that is not there", Medium::MAC, {"/EA:Nope:C"}, 1, {"Folder not found: Nope"}, true,
     nullptr, [](BatchRun& t, const std::string&) { EXPECT_TRUE(pc_files(t).empty()); }},
    {"copy to a port", Medium::MAC, {"--port", "LPT1={dir}/lpt1.out", "/PLPT1", "/EA:B:C"}, 0, {}, true, nullptr,
     [](BatchRun& t, const std::string&) {
         // The port's file lies in the scratch directory beside the PC directory, so an empty PC
         // directory shows that the copy went to the port alone.
         EXPECT_EQ(slurp(t.dir / "lpt1.out"), "deep file\n");
         EXPECT_TRUE(pc_files(t).empty());
     }},
    {"copy out with a table file", Medium::MAC, {"/TMY.DAT", "/EA:B:C"}, 0, {}, true,
     [](BatchRun& t, const std::string&) { spit(t.pc / "MY.DAT", "DOC TEXTttxt\r\n"); },
     [](BatchRun& t, const std::string&) { EXPECT_EQ(pc_files(t).count("C.doc"), 1u); }},
    // /MC (its types come from the built-in table, whatever KSCREAT.DAT says)
    {"copy PC files in", Medium::MAC, {"/MC*.TXT"}, 0, {}, false,
     [](BatchRun& t, const std::string&) {
         spit(t.pc / "KSCREAT.DAT", "TXT ABCDabcd\n");
         spit(t.pc / "LETTER.TXT", "Dear Mac,\r\n");
         spit(t.pc / "notes.txt", "n");
         spit(t.pc / "SETUP.EXE", "MZ");
     },
     [](BatchRun& t, const std::string& img) {
         const std::string l = t.listing(img);
         // The two numbers are the resource and data fork lengths. "Dear Mac," is nine bytes and
         // CR LF two more, so 11 also shows that the line end was not converted.
         EXPECT_TRUE(has(l, "TEXT/????         0        11")) << l;
         // An all-capitals PC name becomes Letter.txt, while notes.txt, already in small letters,
         // keeps its form. That it was copied at all shows that *.TXT matches without regard to
         // case.
         EXPECT_TRUE(has(l, " Letter.txt\n")) << l;
         EXPECT_TRUE(has(l, " notes.txt\n")) << l;
         EXPECT_FALSE(has(l, "etup")) << l;
         EXPECT_EQ(t.hcopy_out(img, "-r", ":Letter.txt"), "Dear Mac,\r\n");
     }},
    {"copy PC files in as resource forks", Medium::MAC, {"/KR", "/MCICONS.RSR"}, 0, {}, false,
     [](BatchRun& t, const std::string&) { spit(t.pc / "ICONS.RSR", std::string(1300, 'i')); },
     [](BatchRun& t, const std::string& img) {
         const std::string l = t.listing(img);
         EXPECT_TRUE(has(l, "TEXT/????      1300         0")) << l;
         // The data fork is empty and takes no room in the MacBinary file, so the resource fork
         // starts right after the 128-byte header. The length 1300 cuts off the padding.
         EXPECT_EQ(t.hcopy_out(img, "-m", ":Icons.rsr").substr(128, 1300), std::string(1300, 'i'));
     }},
    {"copy in over a name that exists, no one to answer", Medium::MAC, {"/MCTOP"}, 0,
     {"File exists. R=Replace, D=Duplicate, U=Update all."}, false,
     [](BatchRun& t, const std::string&) { spit(t.pc / "TOP", "new top"); },
     [](BatchRun& t, const std::string& img) {
         // Without a terminal the answer is D: the old file stays.
         EXPECT_EQ(t.hcopy_out(img, "-r", ":Top"), "top data");
         // The duplicate gets a number in brackets after the name, and the new bytes must be found
         // under it.
         EXPECT_EQ(t.hcopy_out(img, "-r", ":Top (001)"), "new top");
     }},
    {"copy a MacBinary file in", Medium::MAC, {"/KB", "/MCNOTE.BIN"}, 0, {}, false,
     [](BatchRun& t, const std::string&) {
         // The name inside the header differs from the PC file name on purpose: the volume must
         // show Kestrel Note, and the listing must show 300 resource and 5 data bytes.
         spit(t.pc / "NOTE.BIN", macbinary("Kestrel Note", "text\r", std::string(300, 'R')));
     },
     [](BatchRun& t, const std::string& img) {
         const std::string l = t.listing(img);
         EXPECT_TRUE(has(l, "TEXT/ttxt       300         5")) << l;
         EXPECT_TRUE(has(l, " Kestrel Note\n")) << l;
     }},
    {"copy an empty PC directory in", Medium::MAC, {"/MCEMPTY"}, 0, {}, false,
     [](BatchRun& t, const std::string&) { fs::create_directory(t.pc / "EMPTY"); },
     [](BatchRun& t, const std::string& img) {
         // A run that made only a folder still writes it back.
         EXPECT_TRUE(has(t.listing(img), " Empty\n")) << t.listing(img);
     }},
    {"copy in with nothing named", Medium::MAC, {"/MC"}, 1, {"/MC"}, true},
    {"copy in what is not there", Medium::MAC, {"/MC*.XYZ"}, 1, {}, true},
};

// The failures in the loop itself are EXPECTs, so one bad row does not keep the later ones from
// running. An ASSERT inside a row's check leaves only that lambda.
TEST_F(BatchRun, EveryBatchSwitch) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        // A fresh scratch directory per row.
        TearDown();
        // The framework has already called SetUp once before the test body, so the pair is called
        // by hand to drop that directory and make another. The framework's own TearDown removes
        // the last one.
        SetUp();
        std::string img;
        switch (row.medium) {
        case Medium::NONE: break;
        case Medium::BLANK: img = blank("disk.img"); break;
        case Medium::DOS720: img = dos_floppy("disk.img", 720); break;
        case Medium::DOS1440: img = dos_floppy("disk.img", 1440); break;
        case Medium::MAC: img = mac_floppy("disk.img"); break;
        case Medium::LARGE_MAC:
            // 16384 sectors of 512 bytes make 8 MB, well past the 2880 sectors of a floppy.
            img = blank("large.img", 8 * 2048);
            EXPECT_EQ(sh("hformat -l Large " + shq(img) + " >/dev/null && humount").code, 0);
            break;
        }
        if (row.setup) row.setup(*this, img);
        // Taken after the setup hook, which may have written to the image, and before the run, so
        // a difference can only come from the program.
        const std::string before = img.empty() ? "" : slurp(img);
        std::vector<std::string> args;
        // Rows that name the image themselves, as in "A={img}", must not get it a second time as
        // the first argument.
        const bool placed = std::any_of(row.args.begin(), row.args.end(),
                                        [](const std::string& a) { return has(a, "{img}"); });
        if (!img.empty() && !placed) args.push_back(img);
        // The argument is copied because the table is const and the path differs for each row. One
        // occurrence of each placeholder is replaced; both are five characters long, hence the 5.
        for (std::string a : row.args) {
            if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.string());
            if (const auto at = a.find("{img}"); at != std::string::npos) a.replace(at, 5, img);
            args.push_back(a);
        }
        const Output r = run(args);
        EXPECT_EQ(r.code, row.code) << r.out << r.err;
        // Moves past each text found, which is what enforces the order. After a miss it stays
        // where it was, so the later texts are still looked for and reported.
        std::size_t from = 0;
        for (const std::string& line : row.says) {
            const std::size_t at = r.out.find(line, from);
            EXPECT_NE(at, std::string::npos) << "\"" << line << "\" not in:\n" << r.out;
            if (at != std::string::npos) from = at + line.size();
        }
        if (row.unchanged) {
            // Compared inside EXPECT_TRUE so that a failure prints the short message and not two
            // whole disk images.
            EXPECT_TRUE(slurp(img) == before) << "the image changed";
        }
        if (row.check) row.check(*this, img);
    }
}

// A missing image named on the command line is reported as such, never
// read as a switch (/F of the drive's image) or as a drive letter.
TEST_F(BatchRun, AnImagePathIsNeverASwitch) {
    const std::string img = mac_floppy("disk.img");
    const std::string before = slurp(img);
    // Drive A holds a good volume, so a path such as /floppy/disk.img taken for /F would have
    // something to format, and the comparison at the end would catch it. The assignment goes into
    // the run script before the command, after SetUp has cleared such variables from the test's
    // own environment.
    const std::string drive = "KESTREL_DRIVE_A=" + shq(img);
    struct Case {
        std::string arg, says;
    } cases[] = {
        {"/floppy/disk.img", "No such file: /floppy/disk.img"},
        {(dir / "gone").string(), "No such file: " + (dir / "gone").string()},
        {"nosuch.img", "No such file: nosuch.img"},
    };
    for (const Case& c : cases) {
        const Output r = run({c.arg}, drive);
        EXPECT_EQ(r.code, 1) << c.arg;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_FALSE(has(r.out, "Drive not ready")) << r.out;
    }
    EXPECT_TRUE(slurp(img) == before) << "the image changed";
}

TEST_F(BatchRun, LogHoldsStampsAndMessages) {
    const std::string img = blank("disk.img");
    // Text already in the log must survive, which shows that a run appends to the file.
    spit(pc / "kstrldos.log", "earlier run\n");
    Output r = run({img, "/L", "/C*"});
    EXPECT_EQ(r.code, 1);
    // The second run names its own log, so the default log read below holds only the old line and
    // the first run.
    r = run({img, "/L:" + (dir / "other.log").string(), "/F"});
    EXPECT_EQ(r.code, 0) << r.out;

    const std::string log = slurp(pc / "kstrldos.log");
    // A search backwards from position 0 can match only at the start, so this means "begins with".
    // The '>' opens a run's entry and the '<' looked for below closes it.
    EXPECT_EQ(log.rfind("earlier run\n>", 0), 0u) << log;
    // Messages of one run follow each other on a single '#' line with nothing between them.
    EXPECT_TRUE(has(log, "\n#This is not a 1.44 MB Mac HD volume.Quitting...\n")) << log;
    EXPECT_TRUE(has(log, "\n<")) << log;
    // An absolute host path right after /L keeps its leading '/'.
    EXPECT_EQ(run({img, "/L" + (dir / "abs.log").string(), "/F"}).code, 0);
    EXPECT_TRUE(has(slurp(dir / "abs.log"), "#Creating Catalog..."));
    const std::string other = slurp(dir / "other.log");
    EXPECT_EQ(other.rfind(">", 0), 0u) << other;
    EXPECT_TRUE(has(other, "#Creating Catalog...Please wait\n")) << other;

    // The copies and catalog commands add their own lines.
    const std::string mac = mac_floppy("mac.img");
    // The copy has to come before the delete, because the expected log lines name the file C that
    // the next run removes.
    EXPECT_EQ(run({mac, "/L", "/EA:B"}).code, 0);
    EXPECT_EQ(run({mac, "/L", "/DA:B:C"}).code, 0);
    const std::string copies = slurp(pc / "kstrldos.log");
    // These lines end in CR LF, unlike the message lines above, and a tab parts the Mac name from
    // the PC name.
    EXPECT_TRUE(has(copies, "Copying directory \"B\" to \"B\"\r\nC\tC.txt\r\n")) << copies;
    // The path A:B:C is logged as one step into each folder, then the deletion by bare name.
    EXPECT_TRUE(has(copies, "*cd A\r\n*cd B\r\n*del C\r\n")) << copies;
}

TEST_F(BatchRun, WriteFailuresExitNonZero) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"/F"}, "Formatting error."},
        {{"/MDNew"}, "Error writing data."},
        {{"/DTop"}, "Error writing data."},
        {{"/MCNEW.TXT"}, "Error writing data."},
    };
    // Gives /MCNEW.TXT something to copy; without it the run would fail for want of a source file
    // and not at the write.
    spit(pc / "NEW.TXT", "new file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const std::string img = mac_floppy("ro.img");
        const std::string before = slurp(img);
        // The ",ro" after the path makes the drive read-only, so each command gets as far as
        // writing and fails there.
        std::vector<std::string> args{"--drive", "A=" + img + ",ro"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Output r = run(args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        EXPECT_TRUE(slurp(img) == before);
    }
}

TEST_F(BatchRun, LogThatCannotBeOpenedLeavesTheRunWithoutOne) {
    const std::string img = mac_floppy("disk.img");
    const Output r = run({img, "/L" + (dir / "no" / "such" / "dir.log").string(), "/MDNew"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "going on without a log")) << r.err;
    EXPECT_TRUE(has(listing(img), " New\n"));
}

TEST_F(BatchRun, CopyFailureExitsNonZero) {
    // A port whose path cannot be opened ends the copy through the fatal path.
    const std::string img = mac_floppy("disk.img");
    // The folder "missing" is not created, so the port's file cannot be opened.
    const Output r = run({img, "--port", "LPT2=" + (dir / "missing" / "lpt2").string(), "/PLPT2", "/C*"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "File opening error.")) << r.out;

    // A PC disk that takes no more than 2 KB per file: the 3000-byte file
    // fails and leaves nothing, the others are copied, the run exits 1.
    const Output full = run({img, "/C*"}, "trap '' XFSZ; ulimit -f 2;");
    EXPECT_EQ(full.code, 1) << full.out;
    EXPECT_TRUE(has(full.out, "Error writing file.")) << full.out;
    std::multiset<std::string> got;
    for (const auto& [name, b] : pc_files(*this)) got.insert(b);
    EXPECT_EQ(got, (std::multiset<std::string>{"deep file\n", "top data"}));
}

// 2,000 files of 700 bytes (two blocks each) onto an empty floppy: the run
// stops at the first that does not fit, names it, exits 1, and keeps every
// file before it, whole; at least as many as hfsutils' hcopy puts on the
// same floppy, and too little left for one more.
TEST_F(BatchRun, AFloppyTooSmallForTheRunKeepsWhatFits) {
    // At two 512-byte blocks each, 2000 files need 4000 blocks, and the floppy has 2880 sectors in
    // all, so the run cannot fit.
    constexpr int kFiles = 2000;
    // The number is padded to four digits, 7 giving F0007, so that alphabetical order is also
    // numeric order. The checks below count on this, and on numbers of no more than four digits.
    auto name = [](int i) {
        std::string n = std::to_string(i);
        return "F" + std::string(4 - n.size(), '0') + n;
    };
    // Repeats the file's own name and cuts at 700 bytes: 117 pieces of six characters make 702.
    // Contents thus differ from file to file, and a mix-up of blocks between files would show.
    auto bytes = [&](int i) {
        std::string b;
        while (b.size() < 700) b += name(i) + " ";
        return b.substr(0, 700);
    };
    const fs::path src = dir / "src";
    fs::create_directories(src);
    for (int i = 0; i < kFiles; ++i) spit(pc / (name(i) + ".TXT"), bytes(i));
    for (int i = 0; i < kFiles; ++i) spit(src / (name(i) + ".TXT"), bytes(i));

    const std::string theirs = blank("theirs.img");
    // hcopy is expected to fail when the floppy fills up, so a semicolon follows it and the status
    // comes from the cd and humount after it.
    ASSERT_EQ(sh("hformat -l Test theirs.img >/dev/null && cd src && hcopy -r *.TXT : ; cd .. && humount").code, 0);
    // hls -1 prints one name per line, so the newlines give the number of files.
    auto count = [&](const std::string& img) {
        const std::string out = sh("hmount " + shq(img) + " >/dev/null && hls -1 ; humount >/dev/null").out;
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    };
    const int hfsutils_kept = count(theirs);

    const std::string img = blank("disk.img");
    ASSERT_EQ(sh("hformat -l Test disk.img >/dev/null && humount").code, 0);
    const Output r = run({img, "/MC*.TXT"});
    EXPECT_EQ(r.code, 1) << r.out;
    const int kept = count(img);
    EXPECT_GE(kept, hfsutils_kept);
    // The lines below use kept - 1 and kept as file numbers, so both bounds are asserted before
    // going on.
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kFiles);
    // Numbering starts at 0, so the count of kept files is also the number of the first one left
    // out: with 1300 kept, F0000 to F1299 are there and F1300 is named.
    EXPECT_TRUE(has(r.out, "Not enough space on the volume. Not copied: " + name(kept) + ".TXT")) << r.out;
    const std::string listed = listing(img);
    EXPECT_TRUE(has(listed, " " + name(kept - 1) + ".txt\n"));
    EXPECT_FALSE(has(listed, " " + name(kept) + ".txt\n"));
    for (int i : {0, kept / 2, kept - 1}) EXPECT_EQ(hcopy_out(img, "-r", ":" + name(i) + ".txt"), bytes(i)) << i;
    const std::string vol = sh("hmount disk.img | sed -n 's/^Volume has \\([0-9]*\\) bytes free$/\\1/p'; humount >/dev/null").out;
    // An empty result, from a failed mount or a line that sed did not match, would make stoul
    // throw.
    ASSERT_FALSE(vol.empty());
    // One more file needs two blocks, 1024 bytes, so less than that must be free.
    EXPECT_LT(std::stoul(vol), 1024u);
    std::printf("%d of %d files kept, hfsutils %d\n", kept, kFiles, hfsutils_kept);
}

TEST_F(BatchRun, HelpVersionAndNoTerminal) {
    Output r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "/MCspec")) << r.out;
    EXPECT_TRUE(has(r.out, "--drive")) << r.out;
    r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("kstrldos ", 0), 0u) << r.out;
    // Without a batch switch the full screen starts, and without a terminal
    // it ends at once with a message.
    r = run({mac_floppy("disk.img")});
    EXPECT_EQ(r.code, 1);
    // Either stream may carry the message, so both are joined before the search.
    EXPECT_TRUE(has(r.out + r.err, "terminal")) << r.out << r.err;
}

// Files that hfsutils put on a volume (MacBinary files with both forks,
// accented names, nested folders) come out of /C, /E and /KB /C with the
// bytes hfsutils gives, under UTF-8 names on the host; hcopy -m takes every
// MacBinary file back as the same file.
TEST_F(BatchRun, HfsutilsFilesComeOutAsHfsutilsGivesThem) {
    struct Source {
        std::string folder, mac_name, pc_name, signature;
        std::string data, rsrc;
        std::uint32_t created, modified;
    };
    // The i / 253 term shifts the pattern slowly, so it does not repeat every 256 bytes. With seed
    // 1, byte 0 is 1 and byte 256 is 2; swapped or repeated blocks would therefore be noticed.
    auto bytes = [](std::size_t n, int seed) {
        std::string b(n, '\0');
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 13 + i / 253);
        return b;
    };
    // The three lie in the root, one folder down and two folders down, and no two share a
    // signature, fork length or date, so a field taken from the wrong file is caught. The
    // extension in the PC name is the one expected for the signature.
    const Source sources[] = {
        {":", "R\x8Esum\x8E", "R\u00e9sum\u00e9.doc", "WDBNMSWD", bytes(3000, 1), bytes(700, 2), 3000000000u,
         3100000000u},
        {":Work", "Notes", "Notes.txt", "TEXTttxt", bytes(10, 3), bytes(300, 4), 3000000100u, 3000000200u},
        {":Work:Deep", "Caf\x8E", "Caf\u00e9.com", "APPLMACS", bytes(5000, 5), bytes(2000, 6), 2900000000u,
         3200000000u},
    };
    const std::string img = blank("disk.img");
    std::string cmd = "hformat -l Source " + shq(img) + " >/dev/null && hmkdir :Work && hmkdir :Work:Deep";
    int n = 0;
    for (const Source& f : sources) {
        const std::string bin = "in" + std::to_string(n++) + ".bin";
        spit(dir / bin, macbinary(f.mac_name, f.data, f.rsrc, f.signature, f.created, f.modified));
        cmd += " && hcopy -m " + bin + " " + shq(f.folder);
    }
    ASSERT_EQ(sh(cmd + " && humount").code, 0);
    // What hfsutils gives for each: the data fork raw and the MacBinary file.
    std::vector<std::string> raw, theirs;
    for (const Source& f : sources) {
        // The root is written ":" already, and adding another colon would give "::", which means
        // the parent folder in a Mac path. ":Work" and Notes give ":Work:Notes".
        const std::string path = f.folder == ":" ? ":" + f.mac_name : f.folder + ":" + f.mac_name;
        raw.push_back(hcopy_out(img, "-r", path));
        theirs.push_back(hcopy_out(img, "-m", path));
        // Checks the reference itself: if hfsutils did not return the data put in, the comparisons
        // below would mean nothing.
        ASSERT_EQ(raw.back(), f.data);
    }
    // Taken after the last use of hfsutils on this image; from here on only the program under test
    // opens it.
    const std::string before = slurp(img);
    // The comparisons below are on the whole PC directory, so files of an earlier run must go. The
    // directory itself is made again because each run changes into it.
    auto fresh_pc = [&] {
        fs::remove_all(pc);
        fs::create_directories(pc);
    };

    // /C: the data forks side by side.
    Output r = run({img, "/C*"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::map<std::string, std::string> want;
    for (std::size_t i = 0; i < std::size(sources); ++i) want[sources[i].pc_name] = raw[i];
    EXPECT_EQ(pc_files(*this), want);

    // /E of a nested file, by a path with an accent; of a folder, as a tree.
    fresh_pc();
    r = run({img, "/EWork:Deep:Caf\u00e9"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(pc_files(*this), (std::map<std::string, std::string>{{"Caf\u00e9.com", raw[2]}}));
    fresh_pc();
    r = run({img, "/EWork"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(pc_files(*this), (std::map<std::string, std::string>{{"Work/Notes.txt", raw[1]},
                                                                    {"Work/Deep/Caf\u00e9.com", raw[2]}}));

    // /KB /C: MacBinary files whose fields and forks are hcopy -m's.
    fresh_pc();
    r = run({img, "/KB", "/C*"});
    ASSERT_EQ(r.code, 0) << r.out;
    const auto ours = pc_files(*this);
    ASSERT_EQ(ours.size(), std::size(sources));
    // Name, type and creator; fork lengths and dates; then the forks.
    auto same_file = [](const std::string& a, const std::string& b) {
        return a.size() >= 128 && b.size() >= 128 && a.substr(1, 72) == b.substr(1, 72) &&
               a.substr(83, 16) == b.substr(83, 16) && a.substr(128) == b.substr(128);
    };
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(sources[i].pc_name);
        ASSERT_EQ(ours.count(sources[i].pc_name), 1u);
        const std::string& mine = ours.at(sources[i].pc_name);
        EXPECT_TRUE(same_file(mine, theirs[i]));
        // hcopy -m takes it onto a fresh volume as the same file.
        const std::string back = blank("back.img");
        // The status is saved before humount and given back by exit; otherwise the result would be
        // that of humount and a failed hcopy would pass.
        const Output h = sh("hformat " + shq(back) + " >/dev/null && hcopy -m " +
                            shq((pc / sources[i].pc_name).string()) + " : && hls -l && hcopy -m " +
                            shq(":" + sources[i].mac_name) + " again.bin; s=$?; humount; exit $s");
        ASSERT_EQ(h.code, 0) << h.err;
        const std::string sig = sources[i].signature;
        // hls joins type and creator with a slash, so WDBNMSWD is looked for as "WDBN/MSWD ".
        EXPECT_TRUE(has(h.out, sig.substr(0, 4) + "/" + sig.substr(4) + " ")) << h.out;
        EXPECT_TRUE(has(h.out, " " + sources[i].mac_name + "\n")) << h.out;
        EXPECT_TRUE(same_file(slurp(dir / "again.bin"), mine));
    }
    EXPECT_TRUE(slurp(img) == before) << "the copies out changed the volume";
}

// The extension table is one block of 40 rows of 13 bytes in the program
// file, found by its first row; rows changed there are what the program
// uses at its next start.
TEST_F(BatchRun, SignatureTableIsEditableInTheProgramFile) {
    const char* bin = std::getenv("KESTREL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::string exe = slurp(fs::path(bin) / "kstrldos");
    // The rows contain zero bytes, so the length is given: three letters, a zero, eight characters
    // and a zero make 13.
    const std::string first("TXT\0TEXT????\0", 13);
    const std::size_t at = exe.find(first);
    ASSERT_NE(at, std::string::npos);
    // A second match would leave it open which copy the program reads, and the edit below changes
    // just the first.
    EXPECT_EQ(exe.find(first, at + 1), std::string::npos);
    EXPECT_EQ(exe.substr(at + 13, 13), std::string("DOC\0WDBNMSWD\0", 13));
    // Row 22, at offset 286, is filled with spaces and still has its zero bytes in place, so
    // unused rows keep the 13-byte spacing.
    EXPECT_EQ(exe.substr(at + 22 * 13, 13), std::string("   \0        \0", 13));
    EXPECT_EQ(exe.substr(at + 39 * 13, 13), std::string("EXE\0APPL????\0", 13));

    // Skips the three letters and their zero byte. Eight characters replace eight, so nothing
    // after them moves in the program file.
    exe.replace(at + 4, 8, "ABCDabcd");
    const fs::path edited = dir / "edited";
    fs::create_directories(edited);
    spit(edited / "kstrldos", exe);
    // A file written through a stream has no execute permission, and the run script could not
    // start it.
    fs::permissions(edited / "kstrldos", fs::perms::owner_all);
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is set anew.
    const std::string saved = bin;
    ::setenv("KESTREL_BIN_DIR", edited.c_str(), 1);
    // run looks the variable up at each call, so the edited program is used between the two
    // settings, while the floppy is made by hfsutils and does not depend on it.
    const std::string img = mac_floppy("disk.img");
    spit(pc / "LETTER.TXT", "Dear Mac,\r\n");
    const Output r = run({img, "/MCLETTER.TXT"});
    ::setenv("KESTREL_BIN_DIR", saved.c_str(), 1);
    // Asserted only after the variable is back, since a failed ASSERT leaves the test at once and
    // later tests in this process would run the edited path.
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(listing(img), "ABCD/abcd ")) << listing(img);
}

}  // namespace
}  // namespace batch_test
