// PC names for Macintosh files and folders and back, on drive D: (a scratch
// host directory).
#include "fixture.h"

#include <cctype>
#include <functional>
#include <set>

#include "transfer/chartables.h"
#include "transfer/pcutil/pcfile.h"

namespace {

using Names = TransferTest;

struct NameCase {
    std::string mac;
    std::string sig;
    std::string pc;
};

void expect_names(const std::vector<NameCase>& cases, const char* what) {
    for (const NameCase& c : cases)
        EXPECT_EQ(pc_name_for_file(c.mac, std::vector<std::uint8_t>(c.sig.begin(), c.sig.end())), c.pc)
            << what << ": " << c.mac;
}

TEST_F(Names, ShortFormWithoutLongNames) {
    boot(false);
    expect_names({
        {"R\x8Esum\x8E 96.doc", "WDBNMSWD", "RESUME96.doc"},
        {"ab.txt", "TEXTttxt", "AB.txt"},
        {"r1.2.txt", "TEXTttxt", "R12.txt"},
        {"Read Me", "TEXTttxt", "README.TXT"},
        {"ABCDEFGHIJK", "TEXTttxt", "ABCDEFGH.TXT"},
        {"Budget: Q1/Q2", "XLS5XCEL", "BUDGETQ1.XLS"},
        {"photo.jpeg", "JPEGogle", "PHOTOJPE.TXT"},   // four characters: no extension
        {"[draft] 2", "TEXTttxt", "(DRAFT)2.TXT"},
        {"\x81ngstr\x9Am", "TEXTttxt", "\x8FNGSTR\x99M.TXT"},
        {"  :: ", "TEXTttxt", ".TXT"},                // nothing survives
        {"  notes . d ", "TEXTttxt", "NOTES.d"},      // extension without its blanks
        {"a.b/c", "TEXTttxt", "A.bc"},                // the raw extension is no path
        {"x.\\:", "TEXTttxt", "X."},
    }, "short");
    // The short form is also what NAMING_SHORT gives with long names, with
    // extensions in small letters.
    boot(true);
    naming_mode = NAMING_SHORT;
    expect_names({
        {"Read Me", "TEXTttxt", "README.txt"},
        {"R\x8Esum\x8E 96.DOC", "WDBNMSWD", "RESUME96.doc"},
    }, "short with long names");
}

TEST_F(Names, LongForm) {
    expect_names({
        {"Budget: Q1/Q2", "XLS5XCEL", "Budget Q1Q2.xls"},
        {"Notes.", "TEXTttxt", "Notes.txt"},
        {"R\x8Esum\x8E 96.doc", "WDBNMSWD", "R\x82sum\x82 96.doc"},
        {"report.TXT", "TEXTttxt", "report.TXT"},   // the name's own extension as it stands
        // Every Mac character stays: what code page 437 lacks, a control
        // character and the backslash as the long-name escape.
        {"a<b>c|d*e\"f", "TEXTttxt", "a<b>c|d*e\"f.txt"},
        {"Trade\xAA Mark", "TEXTttxt", "Trade\x1B" "2122 Mark.txt"},
        {"photo.jpeg", "TEXTttxt", "photo.jpeg.txt"},
        {"  two  words .doc  ", "WDBNMSWD", "two  words .doc"},
        {"\x01" "ctl", "APPLxxxx", "\x1B" "0001ctl.com"},
        {"C:\\x", "TEXTttxt", "C\x1B" "005Cx.txt"},
        {std::string("n\0ul", 4), "TEXTttxt", "n_ul.txt"},
        {"../../etc/passwd", "TEXTttxt", "....etcpasswd.txt"},
        {"\xAF" "re", "TEXTttxt", "\x1B" "00D8re.txt"},
    }, "long");
    // NAMING_ASK and the ports name files the long way too.
    naming_mode = NAMING_ASK;
    expect_names({{"Notes.", "TEXTttxt", "Notes.txt"}}, "ask");
    // The Windows tool's long names carry the same characters.
    name_tool = NameTool::Windows;
    expect_names({{"\xAF" "re", "TEXTttxt", "\x1B" "00D8re.txt"}, {"Caf\x8E", "TEXTttxt", "Caf\x82.txt"}}, "windows");
}

TEST_F(Names, DotNamesAndPathsNeverLeaveTheDirectory) {
    // A row whose extension was emptied in the table editor gives no extension.
    std::memcpy(signature_table[22], "\0\0\0\0NOEXNOEX", 13);
    const std::vector<NameCase> long_cases = {
        {"..", "TEXTttxt", "..txt"},
        {".", "TEXTttxt", ".txt"},
        {"..", "NOEXNOEX", "__"},
        {".", "NOEXNOEX", "_"},
        {"...", "NOEXNOEX", "___"},
        {"..:", "TEXTttxt", "__"},       // the colon goes, leaving ".."
        {"..:/", "TEXTttxt", "__"},
        {"a", "NOEXNOEX", "a."},
    };
    expect_names(long_cases, "long");
    boot(false);
    std::memcpy(signature_table[22], "\0\0\0\0NOEXNOEX", 13);
    expect_names({
        {"..", "TEXTttxt", ".TXT"},
        {"..", "NOEXNOEX", "_"},
        {"..:", "TEXTttxt", "_"},
        {"../x", "TEXTttxt", ".x"},
    }, "short");
    // A table extension that looks like a path is no path either.
    std::memcpy(signature_table[22], "/..\0PATHPATH", 13);
    expect_names({{"a", "PATHPATH", "A..."}, {"..", "PATHPATH", "___"}}, "path extension");
}

TEST_F(Names, SetExtension) {
    struct Case {
        bool long_names;
        std::string name, ext, out;
    };
    const Case cases[] = {
        {false, "README", "TXT", "README.TXT"},
        {false, "README.", "TXT", "README.TXT"},
        {false, "A.B.C", "TXT", "A.B.TXT"},
        {false, "notes.text", "TXT", "notes.TXT"},
        {false, "x.y", "doc", "x.doc"},
        {true, "notes.text", "TXT", "notes.text.txt"},
        {true, "notes.doc", "TXT", "notes.txt"},
        {true, "a.b", "X\x8E" "Z", "a.x\x8Ez"},
        {true, "", "TXT", ".txt"},
    };
    for (const Case& c : cases) {
        long_names_available = c.long_names;
        std::string s = c.name;
        set_extension(s, c.ext);
        EXPECT_EQ(s, c.out) << c.name << " " << c.long_names;
    }
}

TEST_F(Names, UniqueSuffixIsBase32OfTheCount) {
    struct Case {
        std::uint16_t count;
        std::string ext;
    };
    const Case cases[] = {{0, "000"},      {37, "015"},  {42, "01A"},   {1023, "0VV"},
                          {1024, "100"},   {32767, "VVV"}, {32768, "000"}, {65535, "VVV"}};
    for (const Case& c : cases) {
        long_names_available = false;
        std::string s = "REPORT.TXT";
        unique_suffix(s, c.count);
        EXPECT_EQ(s, "REPORT." + c.ext) << c.count;
        long_names_available = true;
        s = "report.txt";
        unique_suffix(s, c.count);
        std::string lower = c.ext;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(s, "report." + lower) << c.count;
    }
}

// The name made, or "<error N>"; the file holds the name.
std::string made_for(std::string_view mac, std::string_view sig) {
    std::string name = pc_name_for_file(mac, std::vector<std::uint8_t>(sig.begin(), sig.end()));
    PcFile f;
    if (const std::uint16_t e = create_free_pc_file(name, files_copied, f)) return "<error " + std::to_string(e) + ">";
    f.write_all(name);
    return name;
}

TEST_F(Names, CollisionSuffixNeverReplacesAFile) {
    for (const char* f : {"REPORT.TXT", "REPORT.015", "report.016", "NOTES.VVV"}) spit(root / f, f);
    files_copied = 37;
    // Long names keep their extension: a number goes before it.
    EXPECT_EQ(made_for("REPORT.TXT", "TEXTttxt"), "REPORT (2).TXT");
    EXPECT_EQ(made_for("report.txt", "TEXTttxt"), "report (3).txt");   // DOS names ignore case
    EXPECT_EQ(made_for("Other.txt", "TEXTttxt"), "Other.txt");
    EXPECT_EQ(made_for("NOTES", "TEXTttxt"), "NOTES.txt");
    EXPECT_EQ(made_for("NOTES", "TEXTttxt"), "NOTES (2).txt");
    spit(root / "Read Me.txt", "1");
    spit(root / "Read Me (2).txt", "2");
    EXPECT_EQ(made_for("Read Me.txt", "TEXTttxt"), "Read Me (3).txt");
    spit(root / "v1.2.3", "v");
    EXPECT_EQ(made_for("v1.2.3", "TEXTttxt"), "v1.2 (2).3");

    // Short names take the count's suffix.
    naming_mode = NAMING_SHORT;
    EXPECT_EQ(made_for("REPORT.TXT", "TEXTttxt"), "REPORT.017");
    files_copied = 65535;   // the count wraps to the next free suffix
    EXPECT_EQ(made_for("NOTES", "TEXTttxt"), "NOTES.000");
    naming_mode = NAMING_LONG;
    for (const char* f : {"REPORT.TXT", "REPORT.015", "report.016", "NOTES.VVV", "Read Me.txt"})
        EXPECT_EQ(slurp(root / f), f == std::string("Read Me.txt") ? "1" : f);

    boot(false);
    files_copied = 37;
    EXPECT_EQ(made_for("Report.txt", "TEXTttxt"), "REPORT.018");
}

// What the search does not show is taken all the same: hidden names without
// long names, links to nothing, links to files elsewhere, directories. None
// is replaced or written through.
TEST_F(Names, EveryEntryOfTheNameIsTaken) {
    const fs::path elsewhere = root.string() + "-elsewhere";
    fs::create_directories(elsewhere);
    spit(elsewhere / "theirs", "theirs");
    struct Case {
        const char* what;
        std::function<void()> make;   // puts the entry named "NAME.TXT" (any case) in root
        bool long_names;
    };
    const Case cases[] = {
        {"hidden file", [&] { spit(root / ".abc", "mine"); }, false},
        {"link to nothing", [&] { fs::create_symlink(elsewhere / "none", root / "NAME.TXT"); }, true},
        {"link to a file elsewhere", [&] { fs::create_symlink(elsewhere / "theirs", root / "name.txt"); }, true},
        {"link to a file elsewhere, short names", [&] { fs::create_symlink(elsewhere / "theirs", root / "name.txt"); },
         false},
        {"directory, short names", [&] { fs::create_directory(root / "NAME.TXT"); }, false},
        {"read-only file", [&] { spit(root / "NAME.TXT", "mine"); fs::permissions(root / "NAME.TXT", fs::perms::owner_read); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
        c.make();
        boot(c.long_names);
        files_copied = 1;
        const std::string mac = std::string_view(c.what) == "hidden file" ? ".abc" : "Name.txt";
        const std::string made = made_for(mac, "TEXTttxt");
        // Long names number the copy before its extension, short ones take a suffix.
        EXPECT_EQ(made, c.long_names ? "Name (2).txt" : mac == ".abc" ? ".001" : "NAME.001");
        EXPECT_EQ(slurp(elsewhere / "theirs"), "theirs");
        EXPECT_FALSE(fs::exists(elsewhere / "none"));
        if (fs::is_regular_file(root / ".abc")) {
            EXPECT_EQ(slurp(root / ".abc"), "mine");
        }
    }
    // Mac names that leave nothing of themselves all become ".TXT" without
    // long names: three files, three PC files.
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    boot(false);
    files_copied = 1;
    std::set<std::string> made;
    for (const char* mac : {".", "..", "   "}) made.insert(made_for(mac, "TEXTttxt"));
    EXPECT_EQ(made, (std::set<std::string>{".TXT", ".001", ".002"}));
    fs::remove_all(elsewhere);
}

TEST_F(Names, ResumeArrivesOnTheHostAsResume) {
    const std::string pc_name = pc_name_for_file("R\x8Esum\x8E", fi("TEXTttxt"));
    EXPECT_EQ(pc_name, "R\x82sum\x82.txt");
    create_pc_file(pc_name).write_all("cv");
    EXPECT_EQ(slurp(root / "Résumé.txt"), "cv");

    // And back: the directory search gives the name that becomes the Mac name.
    pc::dos::FindData fd;
    PcSearch s;
    ASSERT_EQ(find_first("D:\\R*.*", 0, fd, s), 0);
    find_close(s);
    EXPECT_EQ(mac_name_for_pc_file(fd.name), "R\x8Esum\x8E.txt");
}

TEST_F(Names, FolderDirectoriesWithLongNames) {
    struct Case {
        std::string mac, pc, host;
    };
    const Case cases[] = {
        {"My Folder", "My Folder", "My Folder"},
        {"R\x8Esum\x8E", "R\x82sum\x82", "Résumé"},
        {"..", "__", "__"},
        {".", "_", "_"},
        {"a/b", "a_b", "a_b"},
        {"C:stuff", "C_stuff", "C_stuff"},
        {"..\\a", "..\x1B" "005Ca", "..\\a"},   // one name on the host, listed under an alias
        {"\xA9 1995", "\x1B" "00A9 1995", "© 1995"},
        {"", "UNTITLED", "UNTITLED"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pc::dos::chdir("D:\\"), 0);
        const PcDir d = pc_dir_for_folder(c.mac);
        EXPECT_EQ(d.name, c.pc) << c.mac;
        EXPECT_TRUE(d.entered) << c.mac;
        EXPECT_TRUE(fs::is_directory(root / c.host)) << c.mac;
        if (c.pc.find('\x1B') == std::string::npos) {
            EXPECT_EQ(cwd(), c.pc) << c.mac;
        }
    }
}

TEST_F(Names, FolderDirectoriesWithShortNames) {
    boot(false);
    struct Case {
        std::string mac, pc;
    };
    const Case cases[] = {
        {"My Folder 1997", "MYFOLDER"},
        {"\x83t\x8E 96", "ETE96"},
        {"x\xF5y", "XIY"},          // a small i from the table, folded
        {"..", "UNTITLED"},
        {"***", "UNTITLED"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pc::dos::chdir("D:\\"), 0);
        const PcDir d = pc_dir_for_folder(c.mac);
        EXPECT_EQ(d.name, c.pc) << c.mac;
        EXPECT_TRUE(d.entered) << c.mac;
        EXPECT_TRUE(fs::is_directory(root / c.pc)) << c.mac;
        EXPECT_EQ(cwd(), c.pc) << c.mac;
    }
}

// A directory of its own is joined; anything else of the name (a file, a
// link to a directory or to nothing) is passed over for the next suffix and
// left as it was.
TEST_F(Names, FolderJoinsAnExistingDirectoryAndNothingElse) {
    const fs::path elsewhere = root.string() + "-elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory(root / "MYDOCS");
    spit(root / "MYDOCS" / "OLD.TXT", "old");
    spit(root / "TAKEN", "file");
    fs::create_symlink(elsewhere, root / "Linked");
    fs::create_symlink(elsewhere / "none", root / "DANGLING");
    struct Case {
        const char* mac;
        bool long_names;
        const char* pc;
        const char* host;
    };
    const Case cases[] = {
        {"My docs", false, "MYDOCS", "MYDOCS"},
        {"Taken", false, "TAKEN.000", "TAKEN.000"},
        {"Linked", true, "Linked.000", "Linked.000"},
        {"linked", false, "LINKED.000", "Linked.000"},   // the directory of its own the last case made
        {"Dangling", false, "DANGLING.000", "DANGLING.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        boot(c.long_names);
        const PcDir d = pc_dir_for_folder(c.mac);
        EXPECT_EQ(d.name, c.pc);
        EXPECT_TRUE(d.entered);
        EXPECT_EQ(cwd(), c.pc);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / c.host)));
    }
    EXPECT_EQ(slurp(root / "MYDOCS" / "OLD.TXT"), "old");
    EXPECT_EQ(slurp(root / "TAKEN"), "file");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(root / "Linked"));
    EXPECT_TRUE(fs::is_symlink(root / "DANGLING"));
    fs::remove_all(elsewhere);
}

TEST_F(Names, MacNamesForPcFiles) {
    struct Case {
        std::string pc, mac;
    };
    const Case cases[] = {
        {"LETTER.TXT", "Letter.txt"},
        {"MYDOCS", "Mydocs"},
        {"x:y", "x"},
        {"R\x82SUM\x82.TXT", "R\x8Esum\x8E.txt"},
        {"NAME   ", "Name"},
        // Only an all-capital 8.3 name is a DOS name to put in small letters.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {"Kestrel Note.txt", "Kestrel Note.txt"},
        {"JOHN1.DOC 2.doc", "JOHN1.DOC 2.doc"},
        {"JOHN1.DOC", "John1.doc"},
        {"README.TEXT", "README.TEXT"},
        {"ReadMe.TXT", "ReadMe.TXT"},
        {"2024.01", "2024.01"},
        {"a\x01" "b", "a"},
        {":abc", "Untitled"},
        {"\xB0" "abc", "Untitled"},
        {"   ", "Untitled"},
        // Long names: each character as the same Mac character.
        {"Trade\x1B" "2122 Mark.txt", "Trade\xAA Mark.txt"},
        {"\x1B" "0001x\x1B" "005Cy", "\x01x\\y"},
        {"\xEC\xFA\x14", "\xB0\xE1\xA6"},     // ∞ · ¶: code page 437 codes of Mac characters
        {"\x1B" "20AC\x1B" "00A4", "\xDB\xDB"},  // euro sign, and the currency sign of the older table
        {"A\x1B" "00C0.TXT", "A\xCB.txt"},
        {"a\x1B" "2713b", "a"},                    // ✓: no Mac character
        {"\x1B" "003Ab", "Untitled"},
        {"x\x1B" "0020", "x "},                    // an escaped blank is a character
        {[] { std::string s; for (int i = 0; i < 40; ++i) s += "\x1B" "2122"; return s; }(), std::string(31, '\xAA')},
    };
    for (const Case& c : cases) {
        const std::string m = mac_name_for_pc_file(c.pc);
        EXPECT_EQ(m, c.mac) << c.pc;
        EXPECT_LE(m.size(), 31u);
    }
}

TEST_F(Names, DisplayAndStartUp) {
    EXPECT_EQ(display_mac_name("Caf\x8E\x01"), "Caf\x82_");
    name_tool = NameTool::Windows;
    EXPECT_EQ(display_mac_name("Caf\x8E\x01"), "Caf\xE9_");

    EXPECT_TRUE(long_names_available);
    EXPECT_EQ(naming_mode, NAMING_LONG);
    boot(false);
    EXPECT_FALSE(long_names_available);
    EXPECT_EQ(naming_mode, NAMING_SHORT);

    EXPECT_EQ(naming_for_port(1), 0x100);
    EXPECT_EQ(naming_for_port(7), 0x700);
    EXPECT_EQ(NAMING_PORTS[naming_port(naming_for_port(4)) - 1], "COM1");
    EXPECT_EQ(naming_port(NAMING_SHORT), 0u);
}

} // namespace
