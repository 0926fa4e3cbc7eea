// Typed lines: command words and their abbreviations, arguments, quotes,
// switches; and the command line editor.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dos/command_line.h"
#include "dos/interpreter.h"
#include "dos/screen/screen.h"
#include "dos/switches.h"

namespace {

using namespace kstrldos;

// An argument that was not given is nullopt, not an empty string, and flags_after is the whole
// flag word, so a switch that touches a bit it should not fails the case.
struct ParseCase {
    std::string line;
    int id;
    std::optional<std::string> first, second;
    std::uint16_t flags_after;   // from COPY_DATA
};

TEST(Parse, CommandsArgumentsAndSwitches) {
    using O = std::optional<std::string>;
    const O none;
    // Copy modes replace one another, so the last of /B /D /H /R wins, while /F and /Q add bits.
    // List switches run left to right: in -E/S the E sets ExtendedList and the S takes it away
    // again. /A brings ExtendedList along with ShowSignature. An abbreviation shared by several
    // commands has one fixed owner: D is DIR, not DEL. A pair of empty quotes gives no argument
    // but still holds its place, so the next word becomes the second one.
    const ParseCase cases[] = {
        {"", CMD_NONE, none, none, COPY_DATA},
        {"CD..", CMD_CD_PARENT, none, none, COPY_DATA},
        {"CD ..", CMD_CD_PARENT, none, none, COPY_DATA},
        {"cd\\", CMD_CD_ROOT, none, none, COPY_DATA},
        {"CD\\FOLDER", CMD_CD_ROOT, O("FOLDER"), none, COPY_DATA},
        {"CD Letters", CMD_CD, O("Letters"), none, COPY_DATA},
        {"COPY \"My  file \" x y", CMD_COPY, O("My  file "), O("x"), COPY_DATA},
        {"COPY \"unclosed name", CMD_COPY, O("unclosed name"), none, COPY_DATA},
        {"COPY \"\" second", CMD_COPY, none, O("second"), COPY_DATA},
        {"   dir *.txt", CMD_DIR, O("*.txt"), none, COPY_DATA},
        {"C", CMD_COPY, none, none, COPY_DATA},
        {"D", CMD_DIR, none, none, COPY_DATA},
        {"L", CMD_LOG, none, none, COPY_DATA},
        {"M", CMD_MCOPY, none, none, COPY_DATA},
        {"R", CMD_RENAME, none, none, COPY_DATA},
        {"V", CMD_VERIFY, none, none, COPY_DATA},
        {"?", CMD_HELP, none, none, COPY_DATA},
        {"HE", CMD_HELP, none, none, COPY_DATA},
        {"hel", CMD_HELP, none, none, COPY_DATA},
        {"DEL", CMD_DELETE, none, none, COPY_DATA},
        {"ERA", CMD_DELETE, none, none, COPY_DATA},
        {"X", CMD_NONE, none, none, COPY_DATA},
        {"COPYX", CMD_NONE, none, none, COPY_DATA},
        {"REN a b c", CMD_RENAME, O("a"), O("b"), COPY_DATA},
        {"DIR /E", CMD_DIR, none, none, COPY_DATA | ExtendedList},
        {"DIR /a", CMD_DIR, none, none, COPY_DATA | ExtendedList | ShowSignature},
        {"DIR -E/S", CMD_DIR, none, none, COPY_DATA},
        {"MODE /B", CMD_MODE, none, none, COPY_MACBINARY},
        {"MODE /B /D", CMD_MODE, none, none, COPY_DATA},
        {"MODE /B /h", CMD_MODE, none, none, COPY_BINHEX},
        {"MODE /H /R", CMD_MODE, none, none, COPY_RESOURCE},
        {"MODE /R /F /Q", CMD_MODE, none, none, COPY_RESOURCE | NO_SUBFOLDERS | QuickFormat},
        {"MODE /Z", CMD_MODE, none, none, COPY_DATA},
        // Host paths are arguments, not switches.
        {"MCOPY /home/me/*.txt", CMD_MCOPY, O("/home/me/*.txt"), none, COPY_DATA},
        {"MCOPY -rf.txt TEXTttxt", CMD_MCOPY, O("-rf.txt"), O("TEXTttxt"), COPY_DATA},
        {"MCOPY /tmp/a /R", CMD_MCOPY, O("/tmp/a"), none, COPY_RESOURCE},
        {"MD /", CMD_MD, O("/"), none, COPY_DATA},
        // No command word: nothing is taken, no switch applied.
        {"/E", CMD_NONE, none, none, COPY_DATA},
        {"1COPY /B", CMD_NONE, none, none, COPY_DATA},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The parser changes the flags in place, so each case starts from a fresh word; otherwise
        // /B in one line would carry over into the next.
        std::uint16_t flags = COPY_DATA;
        const ParsedLine p = parse_command_line(c.line, flags);
        EXPECT_EQ(p.id, c.id);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.second, c.second);
        EXPECT_EQ(flags, c.flags_after);
    }
}

TEST(Parse, SwitchesOnlyAddFolderAndQuickFlags) {
    std::uint16_t flags = COPY_DATA | NO_SUBFOLDERS | QuickFormat | ExtendedList;
    parse_command_line("MODE /S /D /E /S", flags);
    // /S drops ExtendedList, even after /E has set it again in the same line, but leaves the other
    // two bits standing. No switch in this line takes those away.
    EXPECT_EQ(flags, COPY_DATA | NO_SUBFOLDERS | QuickFormat);
}

TEST(CommandLineEditor, RecallInsertOverwriteAndLimits) {
    CommandLine l;
    l.max_length = 10;
    for (char c : std::string("COPY abc")) l.key(c);
    // Starting a run moves the typed line into previous and empties the text, which is what F3
    // draws on below.
    l.start_run();
    EXPECT_EQ(l.previous, "COPY abc");
    EXPECT_EQ(l.text, "");

    l.key(screen::KEY_F3);
    EXPECT_EQ(l.text, "COPY abc");
    EXPECT_EQ(l.cursor, 8);

    l.text = "DIR xyz12";
    // The cursor splits both lines at 4: "DIR " is kept, and the previous line from index 4, "
    // abc", replaces "xyz12". This explains the two blanks in the result.
    l.cursor = 4;
    l.key(screen::KEY_F3);
    EXPECT_EQ(l.text, "DIR  abc") << "the previous line from the cursor on";

    // Ten characters are exactly max_length, so an insert has no room, while an overwrite keeps
    // the length and replaces the D at index 3.
    l.text = "ABCDEFGHIJ";
    l.cursor = 3;
    EXPECT_EQ(l.key('x'), CommandLine::Edit::REFUSED) << "a full line";
    l.key(screen::KEY_INS);
    EXPECT_EQ(l.key('x'), CommandLine::Edit::CHANGED) << "overwrite fits";
    EXPECT_EQ(l.text, "ABCxEFGHIJ");
    l.key(screen::KEY_HOME);
    // Del removes the character under the cursor, here the A at the start; Backspace below removes
    // the one before it, the J at the end.
    l.key(screen::KEY_DEL);
    EXPECT_EQ(l.text, "BCxEFGHIJ");
    l.key(screen::KEY_END);
    l.key(screen::KEY_BACKSPACE);
    EXPECT_EQ(l.text, "BCxEFGHI");
    // Keys the editor has no use for report NONE and leave the text alone, so a caller can tell
    // them from an edit or a refusal.
    for (int k : {int{screen::KEY_F2}, int{screen::KEY_F4}, int{screen::KEY_F9}, 0x01})
        EXPECT_EQ(l.key(k), CommandLine::Edit::NONE) << k;
    EXPECT_EQ(l.text, "BCxEFGHI");
    l.key(screen::KEY_CLEAR_LINE);
    EXPECT_EQ(l.text, "");
    EXPECT_EQ(l.key(screen::KEY_DEL), CommandLine::Edit::NONE) << "the panel takes Del on an empty line";
}

}  // namespace
