// DOS drives, paths, file services, directory search and free space over the
// host file system. Each test maps D: to a temporary directory of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "platform/pc/dos_names.h"
#include "platform/pc/machine.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;
using test_support::TempDir;

// The services here number drives in two ways. current_drive, set_current_drive and drive_kind
// take 0 for A:, so they get D itself; get_cwd and disk_free keep 0 for the current drive and take
// 1 for A:, so they get D + 1.
constexpr uint8_t D = 3;  // drive number of D: (0 = A:)

// Makes missing parent directories first, so a test can name a nested file at once. The stream is
// a temporary that is flushed and closed at the end of the statement, so the content is on the
// host before the next DOS call.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Reads by host path, past the DOS layer, so a test sees what really reached the disk. A missing
// file reads as an empty string, the same as an empty one.
std::string host_read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Googletest builds a new fixture for each test, and with it a new directory. Nothing is booted on
// construction: a test first puts its files and changes cfg, then calls boot(), since the drive
// maps and the long_names setting are handed over there.
class DosFiles : public ::testing::Test {
protected:
    // Must stay declared before root, which is initialised from it: members are constructed in the
    // order of their declaration.
    TempDir tmp;
    pc::Config cfg;
    // The host directory behind D:, read at each boot(). A test may point it elsewhere and boot
    // again.
    fs::path root = tmp.path();

    // May be called more than once in a test: cfg keeps its earlier entries, and D: is mapped to
    // whatever root is at that moment.
    void boot() {
        cfg.maps['D'] = root.string();
        auto warnings = pc::boot(cfg);
        (void)warnings;
    }

    // The content of a DOS file, or "<error N>".
    std::string slurp(const std::string& path) {
        uint16_t h;
        // The error comes back as text so that one comparison covers content and failure alike: a
        // missing file gives "<error 2>", a missing directory on the way "<error 3>".
        if (auto e = dos::open(path, dos::Access::Read, h)) return "<error " + std::to_string(e) + ">";
        std::string out;
        // A file longer than the buffer takes several turns of the loop below. A read that
        // succeeds with n == 0 is the end of the file; a read that fails also ends the loop.
        char buf[256];
        uint32_t n;
        while (dos::read(h, buf, sizeof buf, n) == 0 && n > 0) out.append(buf, n);
        dos::close(h);
        return out;
    }

    // The names a search lists, in order.
    std::vector<std::string> list(const std::string& pattern, uint8_t attrs = 0) {
        std::vector<std::string> out;
        dos::FindData f;
        int s;
        // Any error ends the loop, so a mask that matches nothing gives an empty list, which the
        // tests compare with {}. With the default attributes of 0 only files that are not hidden
        // are listed.
        for (auto e = dos::find_first(pattern, attrs, f, s); e == 0; e = dos::find_next(s, f))
            out.push_back(f.name);
        return out;
    }

    // SUB holding an entry of every kind: files (hidden, read-only, enough
    // of them for a search from the open directory), directories, links to
    // each, a dangling link and a FIFO.
    void every_kind_in_sub() {
        put(root / "sub" / "plain", "12345");
        put(root / "sub" / ".hidden", "");
        put(root / "sub" / "ro", "r");
        // Without write permission the file should carry the read-only attribute, but root may
        // write it all the same. The tests that use this helper therefore compare two searches
        // with each other and do not name the attribute.
        fs::permissions(root / "sub" / "ro", fs::perms::owner_read);
        fs::create_directories(root / "sub" / "dir");
        fs::create_directories(root / "sub" / ".hdir");
        // Link targets are relative and resolved from the directory that holds the link, so "dir"
        // here means sub/dir.
        fs::create_directory_symlink("dir", root / "sub" / "ldir");
        fs::create_symlink("plain", root / "sub" / "lfile");
        fs::create_symlink("nowhere", root / "sub" / "dangling");
        // A failed ASSERT leaves only this helper, not the test that called it; callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(::mkfifo((root / "sub" / "fifo").c_str(), 0600), 0);
        // The pad files are 0 to 7 bytes long, so a size taken from the wrong entry would show in
        // the comparisons.
        for (int i = 0; i < 8; ++i) put(root / "sub" / ("pad" + std::to_string(i)), std::string(size_t(i), 'x'));
    }

    // Takes the first match and closes the search, so none is left half run. The default 0x16 is
    // hidden (02h), system (04h) and directory (10h) together, so that an entry of any such kind
    // can be found by its name.
    dos::FindData find_one(const std::string& pattern, uint8_t attrs = 0x16) {
        dos::FindData f;
        int s;
        EXPECT_EQ(dos::find_first(pattern, attrs, f, s), 0) << pattern;
        dos::find_close(s);
        return f;
    }
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- paths

TEST_F(DosFiles, PathsTranslateRelativeToEachDrivesDirectory) {
    // The host spelling is mixed on purpose: the paths below are typed in other cases, and the
    // results must come back as the host spells them.
    fs::create_directories(root / "Alpha" / "Beta");
    put(root / "f.txt", "f");
    boot();
    // 2 is C:, the current drive after a boot.
    ASSERT_EQ(dos::current_drive(), 2);
    ASSERT_EQ(dos::chdir("D:\\ALPHA"), 0);
    EXPECT_EQ(dos::current_drive(), 2);  // chdir does not change the drive
    std::string cwd;
    ASSERT_EQ(dos::get_cwd(D + 1, cwd), 0);
    // The current directory comes without drive letter or leading backslash, and in the host's
    // spelling although chdir was given ALPHA.
    EXPECT_EQ(cwd, "Alpha");

    struct Case {
        const char* path;
        uint16_t error;
        // Null where an error is expected; the host path is then not looked at.
        const char* host;  // below the temporary directory
    };
    // The paths without a leading backslash start from ALPHA, set above: "D:BETA" is Alpha/Beta,
    // and "d:..\F.TXT" climbs to the root and finds f.txt. A last part that does not exist is
    // accepted and kept as typed (NEW.TXT), while a missing part before it, or a file used as a
    // directory, is a path error.
    const Case cases[] = {
        {"D:\\ALPHA\\BETA", 0, "Alpha/Beta"},
        {"D:/alpha/beta", 0, "Alpha/Beta"},
        {"D:BETA", 0, "Alpha/Beta"},
        {"d:..\\F.TXT", 0, "f.txt"},
        {"D:\\..\\F.TXT", 0, "f.txt"},  // ".." at the root stays there
        {"D:\\..\\..\\..\\F.TXT", 0, "f.txt"},
        {"D:..\\..\\..\\ALPHA\\.\\BETA\\", 0, "Alpha/Beta"},
        {"D:\\NOPE\\..\\F.TXT", 0, "f.txt"},  // taken from the path, not the disk
        {"D:\\", 0, ""},
        {"D:\\NEW.TXT", 0, "NEW.TXT"},
        {"D:\\NOPE\\X", dos::E_PATH_NOT_FOUND, nullptr},
        {"D:\\F.TXT\\X", dos::E_PATH_NOT_FOUND, nullptr},
        {"Q:\\X", dos::E_INVALID_DRIVE, nullptr},
        {"1:\\X", dos::E_INVALID_DRIVE, nullptr},
    };
    for (const auto& c : cases) {
        std::string host;
        EXPECT_EQ(dos::host_path(c.path, host), c.error) << c.path;
        if (c.host) {
            // The result is compared with the canonical root, as the temporary directory may
            // itself be reached through a link. An empty c.host stands for the root and adds no
            // slash; "f.txt" adds "/f.txt".
            EXPECT_EQ(host, fs::canonical(root).string() + (*c.host ? "/" : "") + c.host) << c.path;
        }
    }
    // A NUL inside a name is an error, not the end of the path.
    uint16_t h;
    // The NUL is added to a std::string because a literal alone would end there. A path cut at the
    // NUL would open f.txt and return 0.
    EXPECT_EQ(dos::open(std::string("D:\\F.TXT") + '\0' + "\\..", dos::Access::Read, h), dos::E_PATH_NOT_FOUND);

    // From here a path without a drive letter is taken from D: and from its directory Alpha.
    ASSERT_EQ(dos::set_current_drive(D), 0);
    EXPECT_EQ(slurp("..\\f.txt"), "f");
    std::string full;
    ASSERT_EQ(dos::full_path("beta\\new.txt", full), 0);
    // Parts that exist take the host's spelling; new.txt does not exist and stays as typed.
    EXPECT_EQ(full, "D:\\Alpha\\Beta\\new.txt");
    // Counted from 0 for A:, 16 is Q:, a letter with no drive. The failed call must leave D:
    // current, as the next line checks.
    EXPECT_EQ(dos::set_current_drive(16), dos::E_INVALID_DRIVE);
    EXPECT_EQ(dos::current_drive(), D);
}

TEST_F(DosFiles, DriveCIsTheHostFileSystemAtItsCurrentDirectory) {
    put(root / "here.txt", "here");
    const fs::path saved = fs::current_path();
    // The process is in root only while boot() runs, as that is when C: takes over its current
    // directory. It is put back before the checks, so they can succeed only if DOS remembers the
    // directory itself.
    fs::current_path(root);
    boot();
    fs::current_path(saved);  // DOS keeps its own idea of it

    std::string cwd;
    ASSERT_EQ(dos::get_cwd(0, cwd), 0);
    // Builds the expected DOS form: the leading slash is dropped and the others turned round, so
    // "/tmp/x" becomes "tmp\x".
    std::string expect = fs::canonical(root).string().substr(1);
    for (char& c : expect)
        if (c == '/') c = '\\';
    EXPECT_EQ(cwd, expect);
    EXPECT_EQ(slurp("HERE.TXT"), "here");
    std::string host;
    ASSERT_EQ(dos::host_path("C:\\", host), 0);
    EXPECT_EQ(host, "/");
    // The numbers start at 0 for A:. Nothing was configured for A: or C:, yet they exist as floppy
    // and host root; B: does not.
    EXPECT_EQ(dos::drive_kind(2), dos::DriveKind::HostRoot);
    EXPECT_EQ(dos::drive_kind(0), dos::DriveKind::Floppy);
    EXPECT_EQ(dos::drive_kind(1), dos::DriveKind::None);
    EXPECT_EQ(dos::drive_kind(D), dos::DriveKind::Mapped);
}

TEST_F(DosFiles, LogicalDriveCount) {
    boot();
    // The highest letter in use is D:, the fourth, yet the count is 5. Once H:, the eighth letter,
    // is mapped it is 8, with the unused letters between counted in.
    EXPECT_EQ(dos::logical_drive_count(), 5);
    cfg.maps['H'] = root.string();
    boot();
    EXPECT_EQ(dos::logical_drive_count(), 8);
}

// ---------------------------------------------------------------- names

TEST_F(DosFiles, ExactCaseFirstThenAnyCase) {
    // abc and ABC must be two files, so this test needs a host file system that tells case apart.
    put(root / "abc", "lower");
    put(root / "ABC", "upper");
    put(root / "Mixed.Txt", "mixed");
    boot();
    EXPECT_EQ(slurp("D:\\abc"), "lower");
    EXPECT_EQ(slurp("D:\\ABC"), "upper");
    // No file is spelled aBc, so the any-case rule chooses: "ABC" comes before "abc" because 'A'
    // is 41h and 'a' is 61h.
    EXPECT_EQ(slurp("D:\\aBc"), "upper");  // first in byte order
    EXPECT_EQ(slurp("D:\\MIXED.TXT"), "mixed");
    EXPECT_EQ(list("D:\\*"), (Names{"ABC", "abc", "Mixed.Txt"}));
    // A search differs from an open here: even without wildcards it lists each case variant, where
    // an open settles on one file.
    EXPECT_EQ(list("D:\\abc"), (Names{"ABC", "abc"}));

    uint16_t h;
    // The name is resolved to Mixed.Txt in any case before anything is made, so no second file
    // appears beside it.
    ASSERT_EQ(dos::create("D:\\mixed.txt", h), 0);  // the existing file, emptied
    dos::close(h);
    EXPECT_EQ(host_read(root / "Mixed.Txt"), "");
    EXPECT_FALSE(fs::exists(root / "mixed.txt"));
}

TEST_F(DosFiles, CodePage437NamesAreUtf8OnTheHost) {
    boot();
    uint16_t h;
    // 82h is é in code page 437. The host name must hold it as UTF-8, which is why the checks
    // below spell the names in UTF-8.
    ASSERT_EQ(dos::create("D:\\R\x82sum\x82", h), 0);
    uint32_t n;
    dos::write(h, "cv", 2, n);
    dos::close(h);
    ASSERT_EQ(dos::mkdir("D:\\Caf\x82"), 0);
    EXPECT_EQ(host_read(root / "Résumé"), "cv");
    EXPECT_TRUE(fs::is_directory(root / "Café"));
    EXPECT_EQ(list("D:\\*.*", 0x10), (Names{"Caf\x82", "R\x82sum\x82"}));
    // 90h is É, so this finds the file only if case is folded beyond the ASCII letters.
    EXPECT_EQ(slurp("D:\\r\x90SUM\x90"), "cv");  // é and É are a case pair
}

TEST_F(DosFiles, NamesWithoutCodePage437FormGetStableAliases) {
    put(root / "日本語.txt", "jp");
    // A colon fits code page 437 but cannot stand in a DOS name, so this file needs an alias for
    // another reason than its neighbours.
    put(root / "a:b", "colon");
    fs::create_directories(root / "€uro");
    put(root / "plain.txt", "p");
    boot();
    Names names = list("D:\\*.*", 0x10);
    ASSERT_EQ(names.size(), 4u);
    std::string jp, colon, euro;
    for (const auto& n : names) {
        if (n == "plain.txt") continue;
        ASSERT_NE(n.find('~'), std::string::npos) << n;
        // Twelve characters are the longest 8.3 name: eight, the dot and three.
        ASSERT_LE(n.size(), 12u) << n;
        auto f = find_one("D:\\" + n);
        // The test does not foresee the aliases themselves, so it tells them apart by kind and
        // extension: the only directory is €uro, the alias that kept .TXT belongs to 日本語.txt, and
        // the one left over is a:b.
        if (f.attr & dos::ATTR_DIRECTORY) euro = n;
        else if (n.size() > 4 && n.substr(n.size() - 4) == ".TXT") jp = n;
        else colon = n;
    }
    ASSERT_FALSE(jp.empty());
    ASSERT_FALSE(colon.empty());
    ASSERT_FALSE(euro.empty());
    EXPECT_EQ(slurp("D:\\" + jp), "jp");
    EXPECT_EQ(slurp("D:\\" + colon), "colon");
    std::string lower = jp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(slurp("D:\\" + lower), "jp");
    ASSERT_EQ(dos::chdir("D:\\" + euro), 0);
    std::string cwd, full;
    dos::get_cwd(D + 1, cwd);
    // DOS shows the directory by its alias; the create that follows must still lead to €uro on the
    // host.
    EXPECT_EQ(cwd, euro);
    uint16_t h;
    ASSERT_EQ(dos::create("D:NEW.TXT", h), 0);
    dos::close(h);
    EXPECT_TRUE(fs::exists(root / "€uro" / "NEW.TXT"));

    // Stable: the same after a new boot and with other files around.
    put(root / "日本語.md", "md");
    // Two more files that need aliases. If an alias depended on the neighbours or on the order of
    // the listing, jp or euro could now change.
    put(root / "xyz€.txt", "x");
    boot();
    EXPECT_EQ(slurp("D:\\" + jp), "jp");
    EXPECT_EQ(find_one("D:\\" + euro).name, euro);
}

// The long names carry what code page 437 lacks as ESC escapes: made,
// listed (beside the alias), matched, opened, and never a path.
TEST_F(DosFiles, LongNamesCarryCharactersBeyondCodePage437) {
    put(root / "Trade™ Mark.txt", "tm");
    put(root / "tab\there", "tab");
    put(root / "dir.", "dot");
    put(root / "Résumé.txt", "r");
    boot();
    struct Case {
        // name_is_alias is only tested for being empty: any text means that the short name must
        // contain a '~'.
        std::string host, name_is_alias, long_name;
    };
    // An escape is ESC and four hex digits of the Unicode character: 2122 is ™. The literals are
    // split after \x1B because a C++ hex escape takes in all hex digits that follow, so "\x1B2122"
    // would not be ESC and four digits.
    const Case cases[] = {
        {"Trade™ Mark.txt", "yes", "Trade\x1B" "2122 Mark.txt"},
        {"tab\there", "", "tab\x1B" "0009here"},  // listed with the tab as 09h
        {"dir.", "yes", "dir\x1B" "002E"},      // a final dot is part of the name
        {"Résumé.txt", "", "R\x82sum\x82.txt"},  // code page 437 holds it: one name
    };
    for (const Case& c : cases) {
        const dos::FindData f = find_one("D:\\" + c.long_name);
        EXPECT_EQ(f.long_name, c.long_name) << c.host;
        EXPECT_EQ(f.name.find('~') != std::string::npos, !c.name_is_alias.empty()) << f.name;
        // The long name and the short one must open the same file.
        EXPECT_EQ(slurp("D:\\" + f.long_name), slurp("D:\\" + f.name)) << c.host;
    }
    EXPECT_EQ(slurp("D:\\trade\x1B" "2122 MARK.TXT"), "tm");   // without regard to case
    EXPECT_EQ(list("D:\\Trade?Mark.*").size(), 0u);
    // Between Trade and Mark stand ™ and a space: one '?' is too few, two fit. The five characters
    // of an escape thus count as one for a wildcard. \? is a plain question mark in C++.
    EXPECT_EQ(find_one("D:\\Trade?\?Mark.*").long_name, "Trade\x1B" "2122 Mark.txt");
    EXPECT_EQ(find_one("D:\\*\x1B" "2122*").long_name, "Trade\x1B" "2122 Mark.txt");

    // Made by its long name, as the host spells it; created exclusively.
    uint16_t h;
    // 00A9 is © and 005C a backslash. Written as an escape the backslash becomes part of the host
    // name; written plainly it would separate directories.
    ASSERT_EQ(dos::create_new("D:\\\x1B" "00A9 1995\x1B" "005C.txt", h), 0);
    dos::close(h);
    EXPECT_TRUE(fs::exists(root / "© 1995\\.txt"));
    EXPECT_EQ(dos::create_new("D:\\\x1B" "00A9 1995\x1B" "005C.TXT", h), dos::E_FILE_EXISTS);
    ASSERT_EQ(dos::mkdir("D:\\\x1B" "2022 d"), 0);
    ASSERT_EQ(dos::chdir("D:\\\x1B" "2022 d"), 0);
    EXPECT_TRUE(fs::is_directory(root / "• d"));

    // An escape never makes a separator, a NUL or a dot name.
    for (const char* bad : {"D:\\a\x1B" "002Fb", "D:\\\x1B" "002E\x1B" "002E", "D:\\\x1B" "002E"}) {
        // Decoded, these three would be "a/b", ".." and ".". They must be refused both as files
        // and as directories.
        EXPECT_EQ(dos::create(bad, h), dos::E_PATH_NOT_FOUND) << bad;
        EXPECT_EQ(dos::mkdir(bad), dos::E_PATH_NOT_FOUND) << bad;
    }
    EXPECT_FALSE(fs::exists(root / "a"));

    // The screen and the log show what code page 437 lacks as '?'.
    EXPECT_EQ(pc::shown_long_name("Trade\x1B" "2122 \x1B" "00E9\x1B" "005C\x1B" "0009"), "Trade? \x82\\?");
    // An escape takes exactly four digits: after 20AC the 'b' is left as a letter although it is a
    // hex digit too. "2X" is not four digits, so that ESC is shown as an arrow and the text stays.
    EXPECT_EQ(pc::long_name_to_utf8("a\x1B" "20ACb\x1B" "2X"), "a€b←2X");   // half an escape is ESC's glyph
}

TEST_F(DosFiles, ShortNamesWhenLongNamesAreOff) {
    put(root / "LongFileName.text", "long");
    put(root / "readme.txt", "lower");
    put(root / "README.TXT", "upper");
    put(root / "NOEXT", "n");
    put(root / "x.c", "c");
    cfg.long_names = false;
    boot();
    EXPECT_FALSE(dos::long_names());
    const Names all = list("D:\\*.*");
    ASSERT_EQ(all.size(), 5u);
    std::string alias_long, alias_lower;
    for (const auto& n : all) {
        EXPECT_LE(n.size(), 12u);
        // NOEXT, README.TXT and X.C fit 8.3 as they are. Of the two names with a '~', the one in
        // .TEX, cut from .text, is LongFileName.text; the other is readme.txt, whose upper-case
        // form README.TXT already belongs to another file.
        if (n.find('~') == std::string::npos) continue;
        (n.substr(n.size() - 4) == ".TEX" ? alias_long : alias_lower) = n;
    }
    ASSERT_FALSE(alias_long.empty());
    ASSERT_FALSE(alias_lower.empty());
    EXPECT_EQ(slurp("D:\\" + alias_long), "long");
    EXPECT_EQ(slurp("D:\\" + alias_lower), "lower");  // README.TXT keeps its name
    EXPECT_EQ(slurp("D:\\README.TXT"), "upper");

    struct Case {
        // Not owned: the last case points into alias_lower, which must not change while the cases
        // are in use.
        const char* mask;
        Names expect;
    };
    // With long names off, a mask works on the short names in their eight and three places.
    // "NOEXT.*" therefore takes a name without extension, and "*" alone leaves the extension
    // blank.
    const Case cases[] = {
        {"*", {"NOEXT"}},  // "*" is "*." : no extension
        {"*.", {"NOEXT"}},
        {"*.TXT", {alias_lower, "README.TXT"}},
        {"?.*", {"X.C"}},
        {"x.c", {"X.C"}},
        {"NOEXT.*", {"NOEXT"}},
        {"LONGFILENAME.TEXT", {}},  // the FCB form is LONGFILE.TEX: no such short name
        {"readme.txt", {"README.TXT"}},  // the name, not the file of that name
        {alias_lower.c_str(), {alias_lower}},
    };
    for (const auto& c : cases) {
        Names got = list(std::string("D:\\") + c.mask);
        Names want = c.expect;
        // Both sides are sorted because the test does not fix where an alias stands in the
        // listing.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.mask;
    }
    std::string full;
    // The host's long name is recognised in a path even now, and is given back as its alias.
    ASSERT_EQ(dos::full_path("D:\\longfilename.text", full), 0);
    EXPECT_EQ(full, "D:\\" + alias_long);
}

// Whatever the names on the host, each listed name leads back to its own
// entry: the listing is a one-to-one map of the host files.
TEST_F(DosFiles, EveryListedNameLeadsBackToItsFile) {
    // Each file will hold its own host name as content, so reading it tells which file a listed
    // name led to. The list mixes case pairs, names beyond code page 437, names too long for 8.3,
    // and one that already looks like an alias.
    const std::vector<std::string> hosts = {
        "abc", "ABC", "Mixed.Txt", "Résumé.txt", "RÉSUMÉ.TXT", "日本語.txt", "日本語.md", "a:b",
        "LongFileName.text", "LongFileName.texture", "readme.txt", "README.TXT", ".hidden",
        "x.y.z", "name.", "tab\tname", "♪note", "back\\slash", "a b.txt", "UPPER~1.TXT"};
    for (const auto& h : hosts) put(root / h, h);
    fs::create_directories(root / "€uro");
    for (bool lfn : {true, false}) {
        cfg.long_names = lfn;
        boot();
        const Names listed = list("D:\\*.*", 0x16);
        // A multiset, not a set: a file reached by two listed names would show up as a duplicate,
        // and one reached by none as a gap.
        std::multiset<std::string> reached;
        for (const auto& n : listed) {
            // Names of more than 8.3 length may be listed only while long names are on.
            if (n.size() > 12) {
                EXPECT_TRUE(lfn) << n;
            }
            // A search for the name itself finds it, and only its case variants.
            Names same = list("D:\\" + n, 0x16);
            EXPECT_NE(std::find(same.begin(), same.end(), n), same.end()) << n;
            for (const auto& s : same) EXPECT_TRUE(dos::names::same_folded(s, n)) << n << " / " << s;
            dos::FindData f = find_one("D:\\" + n);
            if (f.attr & dos::ATTR_DIRECTORY) {
                // A directory cannot be read like a file, so entering it is the proof. It is not
                // added to reached, because hosts names only files; the return to the root keeps
                // the next turn's state the same.
                EXPECT_EQ(dos::chdir("D:\\" + n), 0) << n;
                dos::chdir("D:\\");
                continue;
            }
            reached.insert(slurp("D:\\" + n));
        }
        EXPECT_EQ(reached, std::multiset<std::string>(hosts.begin(), hosts.end())) << "long names " << lfn;
    }
}

TEST_F(DosFiles, AliasCollisionsAreBumpedInAStableOrder) {
    struct Case {
        bool long_names;
        const char* host;       // needs an alias
        bool lower_squatter;    // the other file holds the alias in lower case
    };
    const Case cases[] = {
        {false, "LongFileName.text", false},
        {false, "LongFileName.text", true},
        {true, "日本語.txt", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        root = dir.path();
        // alias(host, n) gives the nth candidate for a name. Another file is put on the first one,
        // so the aliased file has to move on to the second.
        const std::string first = dos::names::alias(c.host, 1), second = dos::names::alias(c.host, 2);
        std::string squatter = first;
        if (c.lower_squatter)
            for (char& ch : squatter) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        put(root / c.host, "aliased");
        put(root / squatter, "own");
        cfg.long_names = c.long_names;
        boot();
        // With long names on, the other file is listed as the host spells it, in lower case; with
        // them off it is listed in upper case, which is the same text as the first alias.
        Names want = {c.long_names ? squatter : first, second};
        std::sort(want.begin(), want.end());
        Names got = list("D:\\*.*");
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << c.host;
        // A file's own name wins over an alias, whatever its case, so the first candidate opens
        // the other file.
        EXPECT_EQ(slurp("D:\\" + first), "own") << c.host;
        EXPECT_EQ(slurp("D:\\" + second), "aliased") << c.host;
    }
}

TEST_F(DosFiles, LongNameWildcards) {
    for (const char* n : {"notes", "notes.txt", "report.final.doc", "a.b"}) put(root / n, "");
    boot();
    struct Case {
        const char* mask;
        Names expect;
    };
    // The rules for long names differ from the 8.3 ones: "*" and "*.*" both take every name, dots
    // or not; "*." takes only names without a dot, and a final dot in "notes." is dropped.
    // "NOTES.*" also takes notes, which has no extension.
    const Case cases[] = {
        {"*.*", {"a.b", "notes", "notes.txt", "report.final.doc"}},
        {"*", {"a.b", "notes", "notes.txt", "report.final.doc"}},
        {"NOTES.*", {"notes", "notes.txt"}},
        {"*.DOC", {"report.final.doc"}},
        {"*.final.*", {"report.final.doc"}},
        {"?.?", {"a.b"}},
        {"note?", {"notes"}},
        {"*.", {"notes"}},
        {"n*s", {"notes"}},
        {"notes.", {"notes"}},
        {"NOTES.TXT", {"notes.txt"}},
        {"x*", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(list(std::string("D:\\") + c.mask), c.expect) << c.mask;
}

TEST_F(DosFiles, DosDeviceNamesAreOrdinaryFiles) {
    boot();
    // Writing goes to a file in the directory and not to a device: the first three characters of
    // each name must be found on the host afterwards.
    for (const char* name : {"NUL", "CON.TXT", "lpt1"}) {
        uint16_t h;
        ASSERT_EQ(dos::create(std::string("D:\\") + name, h), 0) << name;
        uint32_t n;
        dos::write(h, name, 3, n);
        dos::close(h);
        EXPECT_EQ(host_read(root / name), std::string(name, 3));
    }
}

// ---------------------------------------------------------------- search

TEST_F(DosFiles, SearchAttributes) {
    put(root / "sub" / "plain", "12345");
    put(root / "sub" / ".hidden", "");
    fs::create_directories(root / "sub" / "dir");
    fs::create_directories(root / "sub" / ".hdir");
    fs::create_symlink("nowhere", root / "sub" / "dangling");
    mkfifo((root / "sub" / "fifo").c_str(), 0600);
    boot();
    struct Case {
        uint8_t attrs;
        Names expect;
    };
    // The attributes add kinds to the plain files: 02h the hidden ones, 10h the directories with
    // "." and "..". An entry that is both, like .hdir, needs both bits and so is absent at 10h.
    // The dangling link and the FIFO are expected in no row.
    const Case cases[] = {
        {0x00, {"plain"}},
        {0x10, {".", "..", "dir", "plain"}},
        {0x02, {".hidden", "plain"}},
        {0x12, {".", "..", ".hdir", ".hidden", "dir", "plain"}},
        {0x08, {}},  // no volume labels
    };
    for (const auto& c : cases) EXPECT_EQ(list("D:\\SUB\\*.*", c.attrs), c.expect) << int(c.attrs);
    EXPECT_EQ(list("D:\\*.*", 0x10), Names{"sub"});  // no "." and ".." at the root

    auto f = find_one("D:\\SUB\\PLAIN");
    EXPECT_EQ(f.attr, dos::ATTR_ARCHIVE);
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(find_one("D:\\SUB\\.HDIR").attr, dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN);
    uint8_t a;
    ASSERT_EQ(dos::get_attributes("D:\\SUB\\.hidden", a), 0);
    EXPECT_EQ(a, dos::ATTR_ARCHIVE | dos::ATTR_HIDDEN);
    ASSERT_EQ(dos::get_attributes("D:\\SUB", a), 0);
    EXPECT_EQ(a, dos::ATTR_DIRECTORY);
}

// A search over many entries looks at them from the open directory, one for
// a single name by its path: both give the same facts for every kind.
TEST_F(DosFiles, ManyEntriesAreListedAsASingleNameIs) {
    ASSERT_NO_FATAL_FAILURE(every_kind_in_sub());
    boot();
    for (const uint8_t attrs : {uint8_t{0x00}, uint8_t{0x12}, uint8_t{0x16}}) {
        SCOPED_TRACE(int(attrs));
        std::vector<dos::FindData> all;
        dos::FindData f;
        int s;
        // Written out instead of calling list(), which keeps only the names; here the whole
        // FindData of each entry is compared.
        for (auto e = dos::find_first("D:\\SUB\\*.*", attrs, f, s); e == 0; e = dos::find_next(s, f))
            all.push_back(f);
        std::set<std::string> names;
        for (const auto& item : all) {
            names.insert(item.name);
            if (item.name == "." || item.name == "..") continue;
            // The same attributes are passed on, so that a hidden entry or a directory is found by
            // its name as well.
            const dos::FindData one = find_one("D:\\SUB\\" + item.name, attrs);
            EXPECT_EQ(one.name, item.name);
            EXPECT_EQ(one.attr, item.attr) << item.name;
            EXPECT_EQ(one.size, item.size) << item.name;
            EXPECT_EQ(one.date, item.date) << item.name;
            EXPECT_EQ(one.time, item.time) << item.name;
            EXPECT_EQ(one.link, item.link) << item.name;
            // The link flag marks links to directories only: lfile is a link too, but is reported
            // without it.
            EXPECT_EQ(item.link, item.name == "ldir") << item.name;
        }
        EXPECT_EQ(names.count("plain") + names.count("lfile") + names.count("ro") + names.count("pad7"), 4u);
        EXPECT_EQ(names.count("dangling") + names.count("fifo"), 0u);
        EXPECT_EQ(names.count("ldir"), attrs & dos::ATTR_DIRECTORY ? 1u : 0u);
        EXPECT_EQ(names.count(".hidden"), attrs & dos::ATTR_HIDDEN ? 1u : 0u);
    }
}

// The walk's search lists what the full one lists, in its order, without
// the stat: no size, date or read-only bit, except for entries the listing
// cannot tell (links); opened_file gives a file's length and date instead.
TEST_F(DosFiles, TheKindsSearchListsTheSameEntriesWithoutTheirStat) {
    ASSERT_NO_FATAL_FAILURE(every_kind_in_sub());
    boot();
    for (const uint8_t attrs : {uint8_t{0x00}, uint8_t{0x16}}) {
        SCOPED_TRACE(int(attrs));
        auto search = [&](bool details) {
            std::vector<dos::FindData> all;
            dos::FindData f;
            int s;
            // The kind of search is chosen by the first call alone; both go on with the same
            // find_next.
            for (auto e = details ? dos::find_first("D:\\SUB\\*.*", attrs, f, s)
                                  : dos::find_first_kinds("D:\\SUB\\*.*", attrs, f, s);
                 e == 0; e = dos::find_next(s, f))
                all.push_back(f);
            return all;
        };
        const std::vector<dos::FindData> full = search(true), kinds = search(false);
        // An ASSERT, because the loop below indexes kinds by the positions of full.
        ASSERT_EQ(kinds.size(), full.size());
        for (size_t i = 0; i < full.size(); ++i) {
            const dos::FindData &a = full[i], &b = kinds[i];
            SCOPED_TRACE(a.name);
            EXPECT_EQ(b.name, a.name);
            EXPECT_EQ(b.long_name, a.long_name);
            EXPECT_EQ(b.link, a.link);
            std::string up = a.name;
            for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // These are the entries that must carry full details even in the kinds search: the two
            // dot entries and the two links.
            const bool looked_at = up == "." || up == ".." || up == "LFILE" || up == "LDIR";
            EXPECT_EQ(b.details, looked_at);
            // Without the details the read-only bit is missing, so it is taken out of the expected
            // value; the other attribute bits must agree.
            EXPECT_EQ(b.attr, looked_at ? a.attr : uint8_t(a.attr & ~dos::ATTR_READ_ONLY));
            // Entries with details need no open, and a directory cannot be opened as a file, so
            // neither goes on to the handle check.
            if (looked_at || (a.attr & dos::ATTR_DIRECTORY)) continue;
            EXPECT_EQ(b.size, 0u);
            // What the walk takes from the open instead.
            uint16_t h = 0;
            ASSERT_EQ(dos::open("D:\\SUB\\" + a.name, dos::Access::Read, h), 0);
            dos::OpenedFile o;
            ASSERT_EQ(dos::opened_file(h, o), 0);
            EXPECT_EQ(o.size, a.size);
            EXPECT_EQ(o.date, a.date);
            EXPECT_EQ(o.time, a.time);
            dos::close(h);
        }
    }
    // Only what open() opened has them.
    dos::OpenedFile o;
    // Handle 1 is standard output, open but never opened through open(). The handle from create()
    // further down is refused in the same way.
    EXPECT_EQ(dos::opened_file(1, o), dos::E_INVALID_HANDLE);
    uint16_t h = 0;
    ASSERT_EQ(dos::create("D:\\NEW.TXT", h), 0);
    EXPECT_EQ(dos::opened_file(h, o), dos::E_INVALID_HANDLE);
    dos::close(h);
}

TEST_F(DosFiles, ReadOnlyFromPermissions) {
    put(root / "ro.txt", "r");
    put(root / "rw.txt", "w");
    fs::permissions(root / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root / "rw.txt", fs::perms::all);
    // The host lets a file be deleted when its directory is writable, whatever the file's own
    // mode. With the directory open to all, the refused delete below can come only from the DOS
    // read-only rule.
    fs::permissions(root, fs::perms::all);
    boot();
    // Root may write anything: look as an ordinary user.
    auto check = [&]() -> int {
        uint8_t ro = 0, rw = 0;
        if (dos::get_attributes("D:\\RO.TXT", ro) || dos::get_attributes("D:\\RW.TXT", rw)) return 10;
        if (ro != (dos::ATTR_ARCHIVE | dos::ATTR_READ_ONLY)) return 11;
        if (rw != dos::ATTR_ARCHIVE) return 12;
        dos::FindData f;
        int s;
        if (dos::find_first("D:\\RO.*", 0, f, s) || f.attr != ro) return 13;
        if (dos::unlink("D:\\RO.TXT") != dos::E_ACCESS_DENIED) return 14;  // as on DOS
        uint16_t h;
        if (dos::open("D:\\RO.TXT", dos::Access::Write, h) != dos::E_ACCESS_DENIED) return 15;
        return 0;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first: once setuid has given up root, setgid would be refused.
        // _exit ends the child at once, without running the parent's cleanup or writing its
        // buffered output a second time.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(root / "ro.txt"));
}

TEST_F(DosFiles, SearchIsASortedSnapshot) {
    for (const char* n : {"b.txt", "A.TXT", "c", "C0"}) put(root / n, "");
    boot();
    dos::FindData f;
    int s;
    ASSERT_EQ(dos::find_first("D:\\*.*", 0, f, s), 0);
    EXPECT_EQ(f.name, "A.TXT");
    // Both changes come after find_first, so the running search must not notice them: a0 stays out
    // and c is still listed.
    put(root / "a0", "");
    fs::remove(root / "c");
    Names rest;
    while (dos::find_next(s, f) == 0) rest.push_back(f.name);
    EXPECT_EQ(rest, (Names{"b.txt", "c", "C0"}));
    EXPECT_EQ(dos::find_next(s, f), dos::E_NO_MORE_FILES);
    // A new search sees both changes. A.TXT comes before a0 because, with case set aside, the
    // second characters decide: '.' is 2Eh and '0' is 30h.
    EXPECT_EQ(list("D:\\*.*"), (Names{"A.TXT", "a0", "b.txt", "C0"}));
    // An existing directory without a match and a missing directory give different errors.
    EXPECT_EQ(dos::find_first("D:\\*.XYZ", 0, f, s), dos::E_NO_MORE_FILES);
    EXPECT_EQ(dos::find_first("D:\\NODIR\\*.*", 0, f, s), dos::E_PATH_NOT_FOUND);

    // A search abandoned half-way does not disturb the next ones.
    int a, b;
    // Two searches run side by side, each with its own handle: b must not move a, whose next entry
    // is still a0.
    ASSERT_EQ(dos::find_first("D:\\*.*", 0, f, a), 0);
    ASSERT_EQ(dos::find_first("D:\\B*", 0, f, b), 0);
    EXPECT_EQ(f.name, "b.txt");
    ASSERT_EQ(dos::find_next(a, f), 0);
    EXPECT_EQ(f.name, "a0");
    dos::find_close(a);
    // A closed search answers like one that has come to its end.
    EXPECT_EQ(dos::find_next(a, f), dos::E_NO_MORE_FILES);
}

// ---------------------------------------------------------------- files

TEST_F(DosFiles, ReadWriteSeekAndZeroLengthWrite) {
    boot();
    uint16_t h;
    ASSERT_EQ(dos::create("D:\\DATA.BIN", h), 0);
    // Handles 0 to 4 belong to the DOS standard devices, so files start at 5.
    EXPECT_GE(h, 5);
    uint32_t n;
    ASSERT_EQ(dos::write(h, "0123456789", 10, n), 0);
    EXPECT_EQ(n, 10u);
    uint64_t pos;
    ASSERT_EQ(dos::seek(h, 4, 0, pos), 0);
    // A write of no bytes cuts the file at the current position, here 4, and leaves "0123".
    ASSERT_EQ(dos::write(h, "", 0, n), 0);  // sets the length here
    EXPECT_EQ(fs::file_size(root / "DATA.BIN"), 4u);
    // Two back from the end of a file of 4 bytes is position 2. The read of 8 that follows gets
    // only the two bytes left, "23", and no error.
    ASSERT_EQ(dos::seek(h, -2, 2, pos), 0);
    EXPECT_EQ(pos, 2u);
    char buf[8] = {};
    ASSERT_EQ(dos::read(h, buf, 8, n), 0);
    EXPECT_EQ(std::string(buf, n), "23");
    // The origins are 0 for the start, 1 for the current position and 2 for the end; 3 is none of
    // them.
    EXPECT_EQ(dos::seek(h, 0, 3, pos), dos::E_INVALID_FUNCTION);
    ASSERT_EQ(dos::commit(h), 0);
    ASSERT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::close(h), dos::E_INVALID_HANDLE);

    ASSERT_EQ(dos::open("D:\\DATA.BIN", dos::Access::Read, h), 0);
    EXPECT_EQ(dos::write(h, "x", 1, n), dos::E_ACCESS_DENIED);
    dos::close(h);
    EXPECT_EQ(dos::read(3, buf, 1, n), dos::E_INVALID_HANDLE);  // AUX and PRN are not open
}

TEST_F(DosFiles, FileTimesRoundTripInFatForm) {
    boot();
    uint16_t h;
    ASSERT_EQ(dos::create("D:\\T.TXT", h), 0);
    // The odd second is chosen on purpose: the FAT form counts seconds in twos, so 7 is stored as
    // 3 and comes back as 6.
    const pc::CivilTime when{2001, 2, 3, 4, 5, 7};
    const uint16_t date = pc::fat_date(when), time = pc::fat_time(when);
    ASSERT_EQ(dos::set_ftime(h, date, time), 0);
    uint16_t d2 = 0, t2 = 0;
    ASSERT_EQ(dos::get_ftime(h, d2, t2), 0);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    dos::close(h);
    // Looked up again after the close, which must not stamp the file with the present time.
    auto f = find_one("D:\\T.TXT");
    EXPECT_EQ(f.date, date);
    EXPECT_EQ(f.time, time);
    struct stat sb;
    ASSERT_EQ(stat((root / "T.TXT").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mtime, pc::unix_from_local({2001, 2, 3, 4, 5, 6}));  // two-second steps
}

TEST_F(DosFiles, DirectoriesRenameAndDelete) {
    put(root / "abc", "a");
    put(root / "other", "o");
    boot();
    ASSERT_EQ(dos::mkdir("D:\\NEW"), 0);
    // Looked up in any case, the new name finds the old file itself; that must not count as a
    // target that already exists.
    ASSERT_EQ(dos::rename("D:\\abc", "D:\\ABC"), 0);  // a change of case only
    EXPECT_TRUE(fs::exists(root / "ABC"));
    EXPECT_FALSE(fs::exists(root / "abc"));
    ASSERT_EQ(dos::rename("D:\\ABC", "D:\\NEW\\moved"), 0);
    EXPECT_EQ(host_read(root / "NEW" / "moved"), "a");
    // OTHER finds the host's other in any case, so the target exists and the rename is refused.
    EXPECT_EQ(dos::rename("D:\\NEW\\MOVED", "D:\\OTHER"), dos::E_ACCESS_DENIED);
    EXPECT_EQ(host_read(root / "other"), "o");  // never replaced
    ASSERT_EQ(dos::unlink("D:\\NEW\\MOVED"), 0);
    ASSERT_EQ(dos::chdir("D:\\NEW"), 0);
    // The directory is D:'s current one although C: is the current drive. It can be removed only
    // after chdir has left it.
    EXPECT_EQ(dos::rmdir("D:\\NEW"), dos::E_CURRENT_DIRECTORY);
    ASSERT_EQ(dos::chdir("D:\\"), 0);
    ASSERT_EQ(dos::rmdir("D:\\new"), 0);
    EXPECT_FALSE(fs::exists(root / "NEW"));
}

TEST_F(DosFiles, CreateDoesNotFollowADanglingLink) {
    fs::create_directories(root / "outside");
    // The target is missing but its directory exists, so a create that followed the link would
    // succeed and make a file there.
    fs::create_symlink(root / "outside" / "target", root / "link");
    put(root / "real", "data");
    fs::create_symlink(root / "real", root / "tolink");
    boot();
    uint16_t h;
    EXPECT_EQ(dos::create("D:\\LINK", h), dos::E_ACCESS_DENIED);
    // For an exclusive create the link itself takes the name, hence another error than above.
    EXPECT_EQ(dos::create_new("D:\\LINK", h), dos::E_FILE_EXISTS);
    EXPECT_FALSE(fs::exists(root / "outside" / "target"));
    ASSERT_EQ(dos::create("D:\\TOLINK", h), 0);  // an existing file through a link
    dos::close(h);
    EXPECT_EQ(fs::file_size(root / "real"), 0u);
}

TEST_F(DosFiles, Errors) {
    put(root / "f.txt", "f");
    put(root / "full" / "x", "");
    fs::create_directories(root / "dir");
    fs::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // E: is a known drive whose directory is missing: its paths fail with 3, while a letter
    // without a drive, such as Q:, gives 15.
    cfg.maps['E'] = (root / "gone").string();
    boot();
    uint16_t h;
    uint8_t a;
    struct Case {
        const char* what;
        // Wrapped in a function so that the call is made in the loop at the end, after boot(); h
        // and a are shared by the cases and only take results.
        std::function<uint16_t()> call;
        uint16_t error;
    };
    // The numbers are the DOS error codes: 2 file not found, 3 path not found, 5 access denied, 15
    // invalid drive, 17 not the same device, 80 file exists.
    const Case cases[] = {
        {"open missing file", [&] { return dos::open("D:\\MISSING.TXT", dos::Access::Read, h); }, 2},
        {"open in missing dir", [&] { return dos::open("D:\\NODIR\\X.TXT", dos::Access::Read, h); }, 3},
        {"open on unused letter", [&] { return dos::open("Q:\\X", dos::Access::Read, h); }, 15},
        {"open on mapped missing dir", [&] { return dos::open("E:\\X", dos::Access::Read, h); }, 3},
        {"open a directory", [&] { return dos::open("D:\\DIR", dos::Access::Read, h); }, 5},
        {"open a directory for writing", [&] { return dos::open("D:\\dir", dos::Access::Write, h); }, 5},
        {"open the root", [&] { return dos::open("D:\\", dos::Access::Read, h); }, 5},
        {"open below a file", [&] { return dos::open("D:\\f.txt\\X", dos::Access::Read, h); }, 3},
        {"open a file named as a directory", [&] { return dos::open("D:\\f.txt\\", dos::Access::Read, h); }, 3},
        {"open a dangling link", [&] { return dos::open("D:\\dangling", dos::Access::Read, h); }, 2},
        {"open a FIFO (without waiting)", [&] { return dos::open("D:\\fifo", dos::Access::Read, h); }, 5},
        {"create in missing dir", [&] { return dos::create("D:\\NODIR\\X", h); }, 3},
        {"create_new existing", [&] { return dos::create_new("D:\\F.TXT", h); }, 80},
        {"create over a directory", [&] { return dos::create("D:\\DIR", h); }, 5},
        {"chdir missing", [] { return dos::chdir("D:\\MISSING"); }, 3},
        {"chdir to a file", [] { return dos::chdir("D:\\F.TXT"); }, 3},
        {"chdir on mapped missing dir", [] { return dos::chdir("E:\\"); }, 3},
        {"mkdir existing", [] { return dos::mkdir("D:\\DIR"); }, 5},
        {"mkdir in missing dir", [] { return dos::mkdir("D:\\NODIR\\X"); }, 3},
        {"rmdir not empty", [] { return dos::rmdir("D:\\FULL"); }, 5},
        {"rmdir missing", [] { return dos::rmdir("D:\\MISSING"); }, 3},
        {"unlink a directory", [] { return dos::unlink("D:\\DIR"); }, 5},
        {"unlink missing", [] { return dos::unlink("D:\\MISSING"); }, 2},
        {"rename missing", [] { return dos::rename("D:\\MISSING", "D:\\X"); }, 2},
        {"rename across drives", [&] { return dos::rename("D:\\F.TXT", "C:\\F.TXT"); }, 17},
        {"attributes of missing", [&] { return dos::get_attributes("D:\\MISSING", a); }, 2},
        {"free space on unused letter", [] {
             dos::DiskFree f;
             // Counted from 1 for A:, 17 is Q:.
             return dos::disk_free(17, f);
         }, 15},
        {"free space on mapped missing dir", [] {
             dos::DiskFree f;
             // Counted from 1 for A:, 5 is E:, mapped to the missing directory.
             return dos::disk_free(5, f);
         }, 3},
        {"cwd of unused letter", [] {
             std::string s;
             return dos::get_cwd(17, s);
         }, 15},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.error) << c.what;
}

// ---------------------------------------------------------------- names kept between calls

// Moves a directory's times on, as another process's change does when it
// comes a clock tick after ours (within one tick coarse times may stay put).
void times_move_on(const fs::path& dir) {
    struct stat sb;
    ASSERT_EQ(stat(dir.c_str(), &sb), 0);
    // The first entry is the access time, which UTIME_OMIT leaves alone; only the modification
    // time is moved, by a whole second.
    struct timespec ts[2] = {{0, UTIME_OMIT}, sb.st_mtim};
    ts[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), ts, 0), 0);
}

TEST_F(DosFiles, ChangesBehindOurBackAreSeen) {
    struct Case {
        // The fields run in their order: files are put, DOS is booted, ours makes the DOS layer
        // learn or change the directory's names, theirs changes it directly on the host, and then
        // expect and listed must show the new state.
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;   // on the host at first
        std::function<void()> ours;                               // reads or changes the directory
        std::function<void(const fs::path&)> theirs;              // then another process
        std::vector<std::pair<const char*, const char*>> expect;  // DOS path -> content or error
        Names listed;
    };
    auto make_mine = [] {
        uint16_t h;
        ASSERT_EQ(dos::create("D:\\mine.txt", h), 0);
        dos::close(h);
    };
    const Case cases[] = {
        {"created after a read", {{"keep.txt", "k"}},
         [&] { EXPECT_EQ(slurp("D:\\KEEP.TXT"), "k"); },
         [](const fs::path& d) { put(d / "new.txt", "n"); },
         {{"D:\\NEW.TXT", "n"}, {"D:\\KEEP.TXT", "k"}}, {"keep.txt", "new.txt"}},
        {"deleted after a read", {{"gone.txt", "g"}, {"keep.txt", "k"}},
         [&] { EXPECT_EQ(slurp("D:\\GONE.TXT"), "g"); },
         [](const fs::path& d) { fs::remove(d / "gone.txt"); },
         {{"D:\\GONE.TXT", "<error 2>"}}, {"keep.txt"}},
        {"renamed after a read", {{"old.txt", "o"}},
         [&] { EXPECT_EQ(slurp("D:\\OLD.TXT"), "o"); },
         [](const fs::path& d) { fs::rename(d / "old.txt", d / "New.txt"); },
         {{"D:\\OLD.TXT", "<error 2>"}, {"D:\\NEW.TXT", "o"}}, {"New.txt"}},
        {"replaced by another case", {{"case.txt", "lower"}},
         [&] { EXPECT_EQ(slurp("D:\\CASE.TXT"), "lower"); },
         [](const fs::path& d) {
             // The DOS path stays the same while the host name changes, so a remembered "case.txt"
             // would lead nowhere.
             fs::remove(d / "case.txt");
             put(d / "Case.txt", "mixed");
         },
         {{"D:\\CASE.TXT", "mixed"}}, {"Case.txt"}},
        {"created after our own create", {}, make_mine,
         [](const fs::path& d) {
             put(d / "theirs.txt", "t");
             // Our own create changed the directory a moment ago; without this step the second
             // change could carry the same time and go unnoticed.
             times_move_on(d);
         },
         {{"D:\\THEIRS.TXT", "t"}, {"D:\\MINE.TXT", ""}}, {"mine.txt", "theirs.txt"}},
        {"deleted after our own create", {}, make_mine,
         [](const fs::path& d) { fs::remove(d / "mine.txt"); },
         {{"D:\\MINE.TXT", "<error 2>"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty directory and a new boot, so that no names are left from
        // the case before.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [name, content] : c.files) put(root / name, content);
        boot();
        c.ours();
        c.theirs(root);
        for (const auto& [path, content] : c.expect) EXPECT_EQ(slurp(path), content) << path;
        EXPECT_EQ(list("D:\\*.*"), c.listed);
    }
}

TEST_F(DosFiles, OurOwnChangesKeepTheNamesInStep) {
    put(root / "dir1" / "f.txt", "f");
    boot();
    uint16_t h;
    ASSERT_EQ(dos::create("D:\\Alpha.txt", h), 0);
    dos::close(h);
    EXPECT_EQ(slurp("D:\\ALPHA.TXT"), "");
    // The file made just now must be known in any case, not only as it was spelled.
    EXPECT_EQ(dos::create_new("D:\\alpha.TXT", h), dos::E_FILE_EXISTS);
    ASSERT_EQ(dos::rename("D:\\ALPHA.TXT", "D:\\beta.txt"), 0);
    EXPECT_EQ(slurp("D:\\ALPHA.TXT"), "<error 2>");
    EXPECT_EQ(slurp("D:\\BETA.TXT"), "");
    ASSERT_EQ(dos::rename("D:\\BETA.TXT", "D:\\DIR1\\Beta.txt"), 0);  // into another directory
    EXPECT_EQ(list("D:\\*.*", 0x10), (Names{"dir1"}));
    EXPECT_EQ(list("D:\\DIR1\\*.*"), (Names{"Beta.txt", "f.txt"}));
    ASSERT_EQ(dos::unlink("D:\\DIR1\\BETA.TXT"), 0);
    EXPECT_EQ(slurp("D:\\DIR1\\BETA.TXT"), "<error 2>");

    // A directory renamed takes its names along; a new one of the old name
    // has its own.
    ASSERT_EQ(dos::rename("D:\\DIR1", "D:\\Dir2"), 0);
    EXPECT_EQ(slurp("D:\\DIR2\\F.TXT"), "f");
    // Error 3, as the directory itself is gone. After the mkdir below the same path gives 2: the
    // directory is there again, but the old one's f.txt must not show in it.
    EXPECT_EQ(slurp("D:\\DIR1\\F.TXT"), "<error 3>");
    ASSERT_EQ(dos::mkdir("D:\\dir1"), 0);
    EXPECT_EQ(slurp("D:\\DIR1\\F.TXT"), "<error 2>");
    ASSERT_EQ(dos::create("D:\\DIR1\\g.txt", h), 0);
    dos::close(h);
    EXPECT_EQ(slurp("D:\\DIR1\\G.TXT"), "");
    EXPECT_EQ(list("D:\\*.*", 0x10), (Names{"dir1", "Dir2"}));
    ASSERT_EQ(dos::unlink("D:\\DIR1\\G.TXT"), 0);
    ASSERT_EQ(dos::rmdir("D:\\DIR1"), 0);
    EXPECT_EQ(dos::chdir("D:\\DIR1"), dos::E_PATH_NOT_FOUND);
    EXPECT_EQ(list("D:\\*.*", 0x10), (Names{"Dir2"}));
}

TEST_F(DosFiles, AliasesFollowOurOwnChanges) {
    put(root / "Long File One.txt", "one");
    put(root / "Long File Two.txt", "two");
    cfg.long_names = false;
    boot();
    // Both names are too long for 8.3 and begin alike, so their aliases compete for the same form.
    const Names before = list("D:\\*.*");
    ASSERT_EQ(before.size(), 2u);
    uint16_t h;
    ASSERT_EQ(dos::create("D:\\SHORT.TXT", h), 0);
    dos::close(h);
    Names after = list("D:\\*.*");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(std::count(after.begin(), after.end(), "SHORT.TXT"), 1);
    // A new short name beside them must not change the aliases already given out.
    for (const auto& n : before) EXPECT_EQ(std::count(after.begin(), after.end(), n), 1) << n;
    // Which file got which alias is not taken for granted but read from the content. The check of
    // "onetwo" below then confirms that each alias leads to a different file.
    const bool one_first = slurp("D:\\" + before[0]) == "one";
    const std::string one = before[one_first ? 0 : 1], two = before[one_first ? 1 : 0];
    EXPECT_EQ(slurp("D:\\" + one) + slurp("D:\\" + two), "onetwo");
    ASSERT_EQ(dos::rename("D:\\" + one, "D:\\ONE.TXT"), 0);
    EXPECT_EQ(slurp("D:\\ONE.TXT"), "one");
    EXPECT_EQ(slurp("D:\\" + one), "<error 2>");
    // With the other file renamed, this alias must not move up into the free place.
    EXPECT_EQ(slurp("D:\\" + two), "two");
    after = list("D:\\*.*");
    std::sort(after.begin(), after.end());
    Names want{two, "ONE.TXT", "SHORT.TXT"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after, want);
}

TEST_F(DosFiles, ARunOfCreatesInOneDirectory) {
    // As a copy does: is the name free, then create it; far more files than
    // it takes before the directory is read again.
    put(root / "Theirs.Dat", "t");
    boot();
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        const std::string path = std::string("D:\\") + name;
        dos::FindData f;
        int s;
        // The search must find nothing, and the create right after it must put the name in step,
        // or the read in lower case further down would fail.
        ASSERT_EQ(dos::find_first(path, 0x16, f, s), dos::E_NO_MORE_FILES) << name;
        uint16_t h;
        ASSERT_EQ(dos::create(path, h), 0) << name;
        uint32_t n;
        // A name such as F000.DAT has eight characters, so the whole name becomes the content.
        dos::write(h, name, 8, n);
        dos::close(h);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(slurp("D:\\" + lower), std::string(name, 8)) << name;
        // Half-way another process deletes one file and adds another. The run goes on after that,
        // so our own later creates must not hide the change.
        if (i == 150) {
            fs::remove(root / "Theirs.Dat");
            put(root / "late.dat", "l");
            times_move_on(root);
        }
    }
    EXPECT_EQ(slurp("D:\\THEIRS.DAT"), "<error 2>");
    EXPECT_EQ(slurp("D:\\LATE.DAT"), "l");
    const Names all = list("D:\\*.*");
    // The 300 files made here and late.dat; Theirs.Dat is gone.
    ASSERT_EQ(all.size(), 301u);
    EXPECT_EQ(all.front(), "F000.DAT");
    EXPECT_EQ(all.back(), "late.dat");
}

// As a copy to the PC does: exclusive creates one after the other, far more
// than it takes before the directory is read again. Another case of a name,
// a directory or a link, there at first or made by someone else during the
// run, takes the name as the name itself does.
TEST_F(DosFiles, ARunOfExclusiveCreates) {
    put(root / "f010.dat", "theirs");
    fs::create_directory(root / "F020.dat");
    fs::create_symlink("nowhere", root / "f030.DAT");
    boot();
    // 10, 20 and 30 are taken from the start, 150 from turn 100, and 220, 230 and 290 from turn
    // 200, each before the run gets to that number.
    const std::set<int> taken = {10, 20, 30, 150, 220, 230, 290};
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        if (i == 100) {
            put(root / "f150.dat", "late");
            times_move_on(root);
        }
        if (i == 200) {
            fs::create_directory(root / "f220.Dat");
            fs::create_symlink("nowhere", root / "F230.dat");
            put(root / "F290.DAT", "late");
            times_move_on(root);
        }
        uint16_t h = 0;
        const uint16_t e = dos::create_new(std::string("D:\\") + name, h);
        if (taken.count(i)) {
            EXPECT_EQ(e, dos::E_FILE_EXISTS) << name;
            continue;
        }
        ASSERT_EQ(e, 0) << name;
        uint32_t n;
        dos::write(h, name, 8, n);
        dos::close(h);
    }
    EXPECT_EQ(slurp("D:\\F010.DAT"), "theirs");
    EXPECT_EQ(slurp("D:\\F150.DAT"), "late");
    EXPECT_EQ(slurp("D:\\F290.DAT"), "late");
    EXPECT_EQ(slurp("D:\\F151.DAT"), "F151.DAT");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
    // One entry for each number: 293 made here and 7 by others. A create that had slipped past a
    // name in another case would make it more.
    EXPECT_EQ(entries, 300u);
}

// ---------------------------------------------------------------- floppies

TEST_F(DosFiles, FloppyAndImageDrivesAskTheCriticalErrorHandler) {
    const fs::path img = root / "disk.img";
    // The size of a 1.44 MB floppy, 2880 sectors of 512 bytes, filled with zeros: a medium is
    // present but holds no file system.
    put(img, std::string(2880 * 512, '\0'));
    cfg.drives['F'] = pc::MediumConfig{img.string(), false};
    boot();
    struct Ask {
        uint8_t drive;
        uint16_t code;
    };
    std::vector<Ask> asked;
    std::vector<uint8_t> answers;
    // Stands in for the critical error handler, INT 24h: the drive arrives in AL, counted from 0,
    // and the error code in DI; the answer goes back in AL, 1 for retry and 3 for fail. With no
    // answers left it says fail, so that a retry cannot go on for ever.
    pc::hook_interrupt(0x24, [&](pc::Regs& r) {
        asked.push_back({r.al(), r.di});
        uint8_t answer = answers.empty() ? 3 : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        r.set_al(answer);
    });
    dos::FindData f;
    int s;
    answers = {1, 3};  // retry, then fail
    EXPECT_EQ(dos::find_first("A:\\*.*", 0, f, s), dos::E_NOT_READY);
    // The retry caused a second question for the same drive; the fail then ended the call.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].drive, 0);
    EXPECT_EQ(asked[0].code, 0x02);  // drive not ready

    asked.clear();
    dos::DiskFree df;
    // disk_free counts from 1, so F: is 6 here, while the handler below is told 5.
    EXPECT_EQ(dos::disk_free(6, df), dos::E_GENERAL_FAILURE);  // F: has a medium but no FAT
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].drive, 5);
    EXPECT_EQ(asked[0].code, 0x0C);

    asked.clear();
    std::string cwd;
    EXPECT_EQ(dos::get_cwd(1, cwd), 0);  // the current directory needs no disk
    EXPECT_EQ(cwd, "");
    EXPECT_EQ(dos::drive_kind(5), dos::DriveKind::Image);
    EXPECT_EQ(dos::disk_free(D + 1, df), 0);  // a mapped drive is always ready
    EXPECT_TRUE(asked.empty());
}

// ---------------------------------------------------------------- free space

TEST_F(DosFiles, FreeSpaceIn64BitsAndClippedWords) {
    boot();
    dos::DiskFree f;
    ASSERT_EQ(dos::disk_free(D + 1, f), 0);
    struct statvfs v;
    ASSERT_EQ(statvfs(root.c_str(), &v), 0);
    // Widened to 64 bits before the product, which might not fit a narrower type.
    EXPECT_EQ(f.total_bytes, uint64_t{v.f_blocks} * v.f_frsize);
    // Other processes may write to the same disk between the two calls, so the free space may
    // differ by up to 64 MiB. f_bavail is what an ordinary user may still use.
    EXPECT_NEAR(static_cast<double>(f.free_bytes), static_cast<double>(uint64_t{v.f_bavail} * v.f_frsize),
                64.0 * 1024 * 1024);
    EXPECT_EQ(f.bytes_per_sector, 512);
    // The cluster counts may be rounded down or clipped, but must not promise more than the bytes
    // that are free.
    EXPECT_LE(uint64_t{f.free_clusters} * f.sectors_per_cluster * 512, f.free_bytes);

    struct Case {
        uint64_t total, free;
        uint16_t spc, total_clusters, free_clusters;
    };
    const uint64_t MiB = 1 << 20, TiB = MiB * MiB;
    // The cluster grows until the total fits 16 bits: 65535 sectors fit at one sector each, 65536
    // need two and make 32768 clusters. The largest is 32768 sectors, 16 MiB, so 1 TiB would be
    // 65536 clusters and is clipped to 0xFFFF, while its free half is still exact at 32768. Free
    // space is rounded down: 1000 bytes are one cluster of 512.
    const Case cases[] = {
        {10 * MiB, 5 * MiB, 1, 20480, 10240},
        {65535ull * 512, 1000, 1, 65535, 1},
        {65536ull * 512, 65536ull * 512, 2, 32768, 32768},
        {TiB, TiB / 2, 32768, 0xFFFF, 32768},
        {4 * TiB, 3 * TiB, 32768, 0xFFFF, 0xFFFF},
        {0, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        dos::DiskFree d;
        d.total_bytes = c.total;
        d.free_bytes = c.free;
        dos::clip_free_space(d);
        EXPECT_EQ(d.bytes_per_sector, 512);
        EXPECT_EQ(d.sectors_per_cluster, c.spc) << c.total;
        EXPECT_EQ(d.total_clusters, c.total_clusters) << c.total;
        EXPECT_EQ(d.free_clusters, c.free_clusters) << c.total;
    }
}

} // namespace
