// devchain, run as the real program: its listing of the emulated PC's chain
// and of memory dumps built here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/codepage.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "test_support.h"

// Runs the devchain program as a child process and checks its listing, its messages and its exit
// code. For the emulated PC, the same arguments also start a machine inside the test, whose driver
// chain is walked here and compared with the listing line by line. For memory dumps, the device
// headers are written into a 1 MB image and the expected lines are spelled out. The output passes
// through files in the scratch directory and is turned into code page 437, where one character is
// one byte, so that columns can be checked by index.
extern char** environ;

namespace {

using pc::FarPtr;

// code stays -1 when the shell did not exit normally. Use lines for anything that depends on
// columns and out for comparing with UTF-8 text from this source.
struct Output {
    int code = -1;
    std::vector<std::string> lines;   // standard output, code page 437
    std::string out, err;             // as the program wrote them
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Devchain : ::testing::Test {
    test_support::TempDir scratch{"devchain"};
    std::string dir = scratch.path().string();

    void SetUp() override {
        // The program must see only the configuration given here.
        std::vector<std::string> vars;
        // The names are gathered first and removed afterwards, since unsetenv changes the very
        // array that this loop walks. KESTREL_BIN_DIR is kept because run finds the program
        // through it.
        for (char** e = environ; *e; ++e) {
            std::string v(*e);
            if (v.rfind("KESTREL_", 0) == 0 && v.rfind("KESTREL_BIN_DIR=", 0) != 0)
                vars.push_back(v.substr(0, v.find('=')));
        }
        for (auto& v : vars) ::unsetenv(v.c_str());
    }

    Output run(const std::vector<std::string>& args) {
        const char* bin = std::getenv("KESTREL_BIN_DIR");
        EXPECT_NE(bin, nullptr) << "KESTREL_BIN_DIR is not set";
        // Bounded in time and output, so that a listing that never ends fails.
        std::string cmd = "timeout 30 '" + std::string(bin ? bin : ".") + "/devchain'";
        for (auto& a : args) cmd += " '" + a + "'";
        // PIPESTATUS[0] hands on the status of the program under timeout; a plain pipeline would
        // give that of head. It is a bash feature, so the command goes into a script for bash, as
        // std::system uses sh.
        cmd += " 2>" + dir + "/err </dev/null | head -c 100000 >" + dir + "/out; exit ${PIPESTATUS[0]}";
        std::ofstream(dir + "/run.sh") << cmd << "\n";
        int st = std::system(("bash " + dir + "/run.sh").c_str());
        Output r;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir + "/out");
        r.err = slurp(dir + "/err");
        std::stringstream s(r.out);
        for (std::string l; std::getline(s, l);) {
            auto cp = pc::utf8_to_cp437(l);
            EXPECT_TRUE(cp) << l;
            // A line that cannot be converted has already failed the test; it is kept as it came
            // so that the line numbers still fit.
            r.lines.push_back(cp ? *cp : l);
        }
        return r;
    }

    // A blank image of 512-byte sectors: 2880 of them make 1,474,560 bytes. The path ends up
    // between single quotes in run, so the name must hold none.
    std::string image(const std::string& name, uint32_t sectors) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << std::string(sectors * 512, '\0');
        return p;
    }
};

// 82h is the é of code page 437. The label is 25 bytes long; with a blank and one digit for the
// units it makes the 27 that parse and the tests cut out.
const char kBlock[] = "Block Dev./P\x82rif. blocs :";

struct Listed {
    std::string name;   // 8 bytes, or the block label and its count
    uint16_t seg, strat, intr;
};

// Reads the field at `col`: lower-case hex without leading zeros, then "h".
uint16_t hex_field(const std::string& line, size_t col) {
    // The blank just before the column proves that the field starts there and not earlier.
    EXPECT_EQ(line[col - 1], ' ') << line;
    std::string tok = line.substr(col, line.find(' ', col) - col);
    // Takes "0h", "c6h" and "1a2bh", but neither "00c6h" nor upper-case digits. The conversion
    // below stops at the h, so "c6h" gives C6h.
    EXPECT_TRUE(std::regex_match(tok, std::regex("(0|[1-9a-f][0-9a-f]{0,3})h"))) << tok;
    return static_cast<uint16_t>(std::stoul(tok, nullptr, 16));
}

Listed parse(const std::string& line) {
    EXPECT_EQ(line.size(), 79u) << line;
    // The size check above does not end the function, so a short line must leave here, before the
    // fields at columns 30, 40 and 50 are cut from it.
    if (line.size() < 79) return {};
    Listed l{line.substr(0, 8), hex_field(line, 30), hex_field(line, 40), hex_field(line, 50)};
    // The block label is longer than the 8 bytes of a name and runs on into the gap before column
    // 30. For a named device that gap, 22 columns from column 8, must be blank.
    if (line.compare(0, 25, kBlock) == 0) l.name = line.substr(0, 27);
    else EXPECT_EQ(line.substr(8, 22), std::string(22, ' ')) << line;
    return l;
}

// The chain of the machine that `args` configure, walked here.
std::vector<Listed> expected_chain(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"devchain"};
    argv.insert(argv.end(), args.begin(), args.end());
    pc::ProgramInfo info{"devchain", "2", "", false};
    pc::StartResult s = pc::start(argv, info, false);
    EXPECT_FALSE(s.exit_code);
    // The braces take the offset first, then the segment. The chain starts with the NUL driver's
    // header, which lies 22h bytes into the List of Lists.
    FarPtr p = FarPtr{0x0026, pc::kDosDataSeg} + 0x22;
    std::vector<Listed> out;
    // The limit of 64 ends the walk even if the chain runs in a circle.
    for (int i = 0; i < 64; ++i) {
        Listed l{std::string(reinterpret_cast<const char*>(pc::host_ptr(p + 10, 8)), 8), p.seg,
                 pc::peek16(p + 6), pc::peek16(p + 8)};
        // Bit 15 of the attribute word marks a character device. When it is clear, the first name
        // byte is a number of units instead; the sum with '0' gives a proper digit for 0 to 9
        // only.
        if (!(pc::peek16(p + 4) & 0x8000))
            l.name = std::string(kBlock) + " " + static_cast<char>('0' + pc::peek8(p + 10));
        out.push_back(l);
        // Tested after the driver is added, because the end mark stands in the last driver's own
        // header and that driver belongs in the list.
        if (pc::peek16(p) == 0xFFFF) break;
        p = pc::peek_far(p);
    }
    return out;
}

void expect_listing(const Output& r, const std::vector<Listed>& want) {
    // Four heading lines come before the drivers. A wrong count stops the function here, so the
    // index i + 4 below stays inside the lines.
    ASSERT_EQ(r.lines.size(), 4 + want.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 4) + ": " + r.lines[i + 4]);
        Listed got = parse(r.lines[i + 4]);
        EXPECT_EQ(got.name, want[i].name);
        EXPECT_EQ(got.seg, want[i].seg);
        EXPECT_EQ(got.strat, want[i].strat);
        EXPECT_EQ(got.intr, want[i].intr);
    }
}

TEST_F(Devchain, ListsTheEmulatedChain) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        size_t one_unit_drivers;
    };
    std::string a = image("a.img", 2880), d = image("d.img", 64), f = image("f.img", 64);
    for (const Case& c : {Case{"default", {}, 0},
                          Case{"image drives", {"--drive", "A=" + a, "--drive", "D=" + d, "--drive", "F=" + f}, 3}}) {
        SCOPED_TRACE(c.what);
        Output r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);   // no screen clearing into a file
        ASSERT_GE(r.lines.size(), 5u);
        EXPECT_NE(r.lines[0].find("DEVCHAIN"), std::string::npos);
        EXPECT_NE(r.lines[0].find('2'), std::string::npos);
        std::stringstream s(r.out);
        std::string l1, l2;
        std::getline(s, l1);
        // The second read into l1 is meant: the first one takes the title line, which is checked
        // above. The two lines are compared as UTF-8, like the literals here.
        std::getline(s, l1);
        std::getline(s, l2);
        EXPECT_EQ(l1, "Utilitaire d'affichage de la chaîne des pilotes de périphériques");
        EXPECT_EQ(l2, "Utility displaying the device drivers' linked list");
        EXPECT_EQ(r.lines[3], "Nom/Name                      Segment   Strat.    Interr.");

        auto want = expected_chain(c.args);
        expect_listing(r, want);
        EXPECT_EQ(r.lines[4].substr(0, 8), "NUL     ");
        for (size_t i = 0; i < c.one_unit_drivers; ++i)
            EXPECT_EQ(r.lines[5 + i].substr(0, 27), std::string(kBlock) + " 1");
        EXPECT_EQ(r.lines[5 + c.one_unit_drivers].substr(0, 8), "CON     ");
        EXPECT_EQ(r.lines.back().substr(0, 27), std::string(kBlock) + " 3");
        EXPECT_NE(r.out.find("Block Dev./Périf. blocs : 3"), std::string::npos);
    }
}

// A dump of conventional memory with device headers put where a test wants.
struct Dump {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000, 0);
    void header(FarPtr at, FarPtr next, uint16_t attr, uint16_t strat, uint16_t intr,
                const char* name8) {
        // Writes 18 bytes: next pointer, attributes, strategy, interrupt, then the name at offset
        // 10. Nothing is checked, so the whole header must lie within the 1 MB of mem.
        uint8_t* h = &mem[at.linear()];
        // Low byte first, as the PC stores words, whatever the host's own order is: 1A2Bh becomes
        // 2Bh, 1Ah.
        auto w16 = [](uint8_t* p, uint16_t v) {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        };
        w16(h, next.off);
        w16(h + 2, next.seg);
        w16(h + 4, attr);
        w16(h + 6, strat);
        w16(h + 8, intr);
        // Copies exactly 8 bytes, zeros included, so names must be padded with blanks. A block
        // device passes its unit count as the first byte.
        std::memcpy(h + 10, name8, 8);
    }
    std::string save(const std::string& path) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(mem.data()), static_cast<std::streamsize>(mem.size()));
        return path;
    }
};

constexpr FarPtr kEnd{0xFFFF, 0xFFFF};

TEST_F(Devchain, ListsTheChainOfAMemoryDump) {
    // DOS 3.0 keeps NUL at 26h in its List of Lists.
    Dump d;
    FarPtr lol{0x0026, 0x0116};
    // The address is 0116:004C, which is 11ACh in the dump. The next pointer has the offset first,
    // so it leads to segment 0C9Ah.
    d.header(lol + 0x26, {0x0000, 0x0C9A}, 0x8004, 0x1A2B, 0x1A30, "NUL     ");
    d.header({0x0000, 0x0C9A}, {0x0600, 0x0000}, 0xC000, 0x0012, 0x001D, "SCSIMGR$");
    // Bit 15 is clear in 0800h, so this is a block device, and its first name byte says two units.
    d.header({0x0600, 0x0000}, {0x0048, 0x0070}, 0x0800, 0x00C6, 0x00D1, "\x02\0\0\0\0\0\0\0");
    d.header({0x0048, 0x0070}, {0x0060, 0x0070}, 0x8013, 0x0023, 0x002E, "CON     ");
    d.header({0x0060, 0x0070}, kEnd, 0x8008, 0x0023, 0x0FFF, "CLOCK$  ");
    // Where a 6.22 walk would look: nothing that ends.
    std::string f = d.save(dir + "/dump.bin");

    Output r = run({"--memory", f, "--lol", "0116:0026", "--dos-version", "3.0"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Builds a whole expected line: each resize pads with blanks up to the next column, at 30, 40
    // and 50, and at last to the full 79.
    auto col = [](std::string name, const char* seg, const char* strat, const char* intr) {
        name.resize(30, ' ');
        name += seg;
        name.resize(40, ' ');
        name += strat;
        name.resize(50, ' ');
        name += intr;
        name.resize(79, ' ');
        return name;
    };
    ASSERT_EQ(r.lines.size(), 9u) << r.out << r.err;
    EXPECT_EQ(r.lines[4], col("NUL", "116h", "1a2bh", "1a30h"));
    EXPECT_EQ(r.lines[5], col("SCSIMGR$", "c9ah", "12h", "1dh"));
    EXPECT_EQ(r.lines[6], col(std::string(kBlock) + " 2", "0h", "c6h", "d1h"));
    EXPECT_EQ(r.lines[7], col("CON", "70h", "23h", "2eh"));
    EXPECT_EQ(r.lines[8], col("CLOCK$", "70h", "23h", "fffh"));
}

TEST_F(Devchain, StopsOnABrokenDumpChain) {
    struct Case {
        const char* what;
        FarPtr second_next;
        const char* message;
        size_t listed;
    };
    // The loop case leads from SECOND back to FIRST. FFFF:FFF8 is 10FFE8h, past the end of the
    // dump, and its offset is not FFFFh, so it cannot pass for the end of the chain. In both cases
    // the three drivers before the fault must still be listed.
    for (Case c : {Case{"loop", {0x0000, 0x0200}, "loops", 3},
                   Case{"beyond memory", {0xFFF8, 0xFFFF}, "outside memory", 3}}) {
        SCOPED_TRACE(c.what);
        Dump d;
        FarPtr lol{0x0026, 0x0116};
        d.header(lol + 0x22, {0x0000, 0x0200}, 0x8004, 1, 2, "NUL     ");
        d.header({0x0000, 0x0200}, {0x0000, 0x0300}, 0x8000, 3, 4, "FIRST   ");
        d.header({0x0000, 0x0300}, c.second_next, 0x8000, 5, 6, "SECOND  ");
        Output r = run({"--memory", d.save(dir + "/dump.bin"), "--lol", "0116:0026"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.lines.size(), 4 + c.listed) << r.out;
        EXPECT_EQ(r.lines.back().substr(0, 8), "SECOND  ");
    }
}

// On a terminal the screen is cleared first (`script` gives it one).
TEST_F(Devchain, ClearsTheScreenOnlyOnATerminal) {
    const char* bin = std::getenv("KESTREL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // script runs the program on a pseudo-terminal, and -e hands on its exit status for the check
    // below. The typescript goes to /dev/null; what the terminal showed is taken from script's own
    // output.
    std::string cmd = "timeout 30 script -qec '" + std::string(bin) + "/devchain' /dev/null </dev/null >" +
                      dir + "/tty 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string tty = slurp(dir + "/tty");
    size_t clear = tty.find("\x1b[2J"), title = tty.find("DEVCHAIN");
    EXPECT_NE(clear, std::string::npos) << tty;
    EXPECT_LT(clear, title);
}

TEST_F(Devchain, RefusesDosBeforeVersion2) {
    Output r = run({"--dos-version", "1.0"});
    EXPECT_EQ(r.code, 1);
    // The whole output is compared, so no part of the usual heading may come before the refusal.
    EXPECT_EQ(r.out,
              "Le programme doit tourner sous MS-DOS 2.x ou +.\n"
              "Requested DOS version : 2.x or higher.\n");
}

TEST_F(Devchain, HelpAndVersion) {
    Output h = run({"--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("devchain"), std::string::npos);
    Output v = run({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_NE(v.out.find("devchain 2"), std::string::npos);
}

} // namespace
