/*
 * Feeds scripted keys and mouse presses to the headless display and checks what the readers, the
 * line editor and the Ctrl+Break question make of them. Input is queued before the call that reads
 * it, in the order in which it will be taken. The readers differ in their treatment of ESC and
 * Ctrl+C: plain code, cancel, or end of the program. A break is raised as SIGINT and answered at
 * the next wait for a key, out of the same queue, so the answer has to stand before the program's
 * own keys.
 */
#include <csignal>

#include "fixture.h"
#include "transfer/chartables.h"

namespace {

using namespace screen;

TEST_F(ScreenTest, ReadKeyGivesCharactersAndExtendedCodes) {
    struct Case { terminal::Input in; int code; };
    // Characters keep their code, also from 80h up. Other keys give 0F00h plus the scan code, so
    // F1 with 3Bh becomes 0F3Bh and can't be taken for a character.
    const Case cases[] = {
        {terminal::char_input('a'), 'a'},
        {terminal::char_input(0x82), 0x82},   // é of code page 437
        {terminal::char_input(0x0D), KEY_RETURN},
        {terminal::char_input(0x08), KEY_BACKSPACE},
        {terminal::extended_input(0x3B), 0x0F3B},   // F1
        {terminal::extended_input(0x3D), 0x0F3D},   // F3
        {terminal::extended_input(0x44), 0x0F44},   // F10
        {terminal::extended_input(0x0F), 0x0F0F},   // Shift+Tab
        {terminal::extended_input(0x47), KEY_HOME},
        {terminal::extended_input(0x51), KEY_PGDN},
        {terminal::extended_input(0x53), KEY_DEL},
    };
    for (const Case& c : cases) display->input.push_back(c.in);
    for (const Case& c : cases) EXPECT_EQ(read_key(), c.code);
}

TEST_F(ScreenTest, PeekAndWaitingLeaveTheKey) {
    EXPECT_FALSE(key_waiting());
    // Zero stands for no key; peeking doesn't wait.
    EXPECT_EQ(peek_key(), 0);
    keys({KEY_F2, 'x'});
    EXPECT_TRUE(key_waiting());
    // Peeking twice gives the same key, and the read after that still gets it.
    EXPECT_EQ(peek_key(), KEY_F2);
    EXPECT_EQ(peek_key(), KEY_F2);
    EXPECT_EQ(read_key(), KEY_F2);
    EXPECT_EQ(peek_key(), 'x');
    EXPECT_EQ(read_key(), 'x');
}

TEST_F(ScreenTest, CancelReaderAnswersCancelForEscAndCtrlC) {
    keys({'q', KEY_ESC, KEY_CTRL_C, KEY_F1});
    EXPECT_EQ(read_key_or_cancel(), 'q');
    EXPECT_EQ(read_key_or_cancel(), KEY_CANCEL);
    EXPECT_EQ(read_key_or_cancel(), KEY_CANCEL);
    EXPECT_EQ(read_key_or_cancel(), KEY_F1);
}

TEST_F(ScreenTest, QuitReaderEndsTheProgramThroughItsExitHandlers) {
    // The codes are made plain ints, as the list needs one type for both.
    for (int quit_key : {int{KEY_ESC}, int{KEY_CTRL_C}}) {
        // The program ends in each round, so the next needs a freshly booted PC and display.
        start();
        bool handler_ran = false;
        pc::at_exit([&] { handler_ran = true; });
        keys({'k', quit_key});
        EXPECT_EQ(read_key_or_quit(), 'k');
        try {
            read_key_or_quit();
            // Reached only if the reader returns instead of ending the program.
            ADD_FAILURE() << "the program went on";
        } catch (const ProgramEnded& e) {
            EXPECT_EQ(e.code, 1);
        }
        EXPECT_TRUE(handler_ran);
    }
}

TEST_F(ScreenTest, WaitInputTakesKeysAndPressesInOrder) {
    // Keys and presses share one queue; the press must come out between the two keys, not before
    // or after both.
    keys({'a'});
    click(3, 4);
    keys({KEY_F3});
    InputEvent e = wait_input();
    EXPECT_FALSE(e.is_mouse);
    EXPECT_EQ(e.key, 'a');
    e = wait_input();
    ASSERT_TRUE(e.is_mouse);
    EXPECT_EQ(e.mouse.column(), 3);
    EXPECT_EQ(e.mouse.row(), 4);
    EXPECT_EQ(wait_input().key, KEY_F3);
}

// ---- the line editor ----------------------------------------------------------

struct EditCase {
    // Names the case in failure output, and the name of the test is made from it.
    const char* what;
    std::string initial;
    std::vector<int> keys;
    // The most characters that may be typed, not counting a default that is longer already.
    int width;
    // Chooses legal_short_chars, where false means mac_name_chars.
    bool second_set;
    std::string result;
    // 1 when the line ended with Return, 0 when it was given up.
    int answer;
    int beeps;
    // Comes last with a default, so that a case leaves it out unless the cursor starts elsewhere.
    size_t cursor_at = 0;
    // Found by GoogleTest through the argument's type; without it a failing case would be printed
    // as raw bytes.
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }
};

class LineInput : public ScreenTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineInput, EditsByTheRules) {
    const EditCase& c = GetParam();
    for (int k : c.keys) display->input.push_back(key(k));
    // Far enough to the left that the widest field here, 20 cells, fits in the row.
    set_cursor(10, 23);
    std::string t = c.initial;
    const int before = display->beeps;
    // The text is edited in place: `t` goes in as the default and comes back as the result.
    const int answer = line_input(std::nullopt, t, c.width, c.second_set ? legal_short_chars : mac_name_chars, 0, c.cursor_at);
    EXPECT_EQ(t, c.result);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(display->beeps - before, c.beeps);
}

// Sixteen letters for a field of fifteen: the 'p' is refused with a beep.
const std::vector<int> kSixteen = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', KEY_RETURN};

// A character outside the set is dropped silently; a beep means a full field. In overwrite mode at
// the end there is nothing to replace, so a full field refuses there too. With "abcd", two Rights
// put the cursor after 'b', Backspace takes 'b' and Del takes 'c', leaving "ad". The default of
// eight in a field of five sets the limit at eight: 'x' beeps, Backspace makes room and 'y' goes
// in.
INSTANTIATE_TEST_SUITE_P(
    Rules, LineInput,
    ::testing::Values(
        EditCase{"typing starts before the default", "ABC", {'x', KEY_RETURN}, 20, false, "xABC", 1, 0},
        EditCase{"End goes after the last", "ABC", {KEY_END, 'x', KEY_RETURN}, 20, false, "ABCx", 1, 0},
        EditCase{"Up and Down do not end a one-line field", "ABC", {KEY_UP, KEY_DOWN, 'x', KEY_RETURN}, 20, false, "xABC", 1, 0},
        EditCase{"typing goes in at the cursor given", "K*.*", {'e', KEY_RETURN}, 15, true, "Ke*.*", 1, 0, 1},
        EditCase{"a cursor beyond the text stops at its end", "ab", {'c', KEY_RETURN}, 15, false, "abc", 1, 0, 9},
        EditCase{"ESC empties", "ABC", {'x', KEY_ESC}, 20, false, "", 0, 0},
        EditCase{"Ctrl+C empties", "ABC", {KEY_CTRL_C}, 20, false, "", 0, 0},
        EditCase{"character 127 clears", "ABC", {KEY_END, KEY_CLEAR_LINE, 'q', KEY_RETURN}, 20, false, "q", 1, 0},
        EditCase{"the sixteenth beeps", "", kSixteen, 15, false, "abcdefghijklmno", 1, 1},
        EditCase{"full field refuses in overwrite mode at the end", "abc", {KEY_END, KEY_INS, 'd', KEY_RETURN}, 3, false, "abc", 1, 1},
        EditCase{"second set: one dot, wildcards", "", {'a', '.', 'b', '.', '*', '?', KEY_RETURN}, 15, true, "a.b*?", 1, 0},
        EditCase{"second set: no blank, comma or slash", "", {'a', ' ', ',', '/', ';', '"', 'b', KEY_RETURN}, 15, true, "ab", 1, 0},
        EditCase{"first set: blanks and commas", "", {'a', ' ', ',', 'b', KEY_RETURN}, 15, false, "a ,b", 1, 0},
        EditCase{"one colon", "", {'A', ':', ':', '\\', KEY_RETURN}, 15, true, "A:\\", 1, 0},
        EditCase{"a dot already there", "x.y", {KEY_END, '.', 'z', KEY_RETURN}, 15, true, "x.yz", 1, 0},
        EditCase{"codes 80h and up", "", {0x82, 0xE1, KEY_RETURN}, 15, true, "\x82\xE1", 1, 0},
        EditCase{"controls are ignored", "", {0x01, 'a', 0x1A, KEY_TAB, KEY_RETURN}, 15, false, "a", 1, 0},
        EditCase{"unbound function keys type nothing", "", {KEY_F2, 'a', KEY_F4, KEY_F9, KEY_F10, KEY_PGUP, 0x0F10, KEY_RETURN}, 15, false, "a", 1, 0},
        EditCase{"Left, Backspace and Del", "abcd", {KEY_RIGHT, KEY_RIGHT, KEY_BACKSPACE, KEY_DEL, KEY_RETURN}, 15, false, "ad", 1, 0},
        EditCase{"Backspace at the start does nothing", "ab", {KEY_BACKSPACE, KEY_LEFT, 'x', KEY_RETURN}, 15, false, "xab", 1, 0},
        EditCase{"Right stops at the end", "ab", {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 'c', KEY_RETURN}, 15, false, "abc", 1, 0},
        EditCase{"Ins toggles overwrite", "abc", {KEY_INS, 'X', 'Y', KEY_INS, 'z', KEY_RETURN}, 15, false, "XYzc", 1, 0},
        EditCase{"Home after End", "abc", {KEY_END, KEY_HOME, 'q', KEY_RETURN}, 15, false, "qabc", 1, 0},
        EditCase{"a longer default is kept whole", "abcdefgh", {KEY_END, 'x', KEY_BACKSPACE, 'y', KEY_RETURN}, 5, false, "abcdefgy", 1, 1}),
    [](const ::testing::TestParamInfo<EditCase>& i) {
        std::string n;
        // Test names may hold letters, digits and underscores, so the rest is replaced. Labels
        // that differ only in such characters would give the same name twice. The cast keeps
        // isalnum within its permitted range.
        for (const char* p = i.param.what; *p; ++p) n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return n;
    });

TEST_F(ScreenTest, LineInputDrawsPromptFieldAndCursor) {
    clear_screen();
    set_cursor(2, 23);
    keys({KEY_RETURN});
    std::string t = "Disk";
    EXPECT_EQ(line_input("New name:", t, 30, mac_name_chars), 1);
    EXPECT_EQ(read_chars(2, 23, 13), "New name:Disk");
    EXPECT_EQ(attrs_of(2, 23, 9), std::string(9, static_cast<char>(normal_attr())));
    // The default is highlighted from column 11, that is 2 plus the nine characters of the prompt.
    EXPECT_EQ(attrs_of(11, 23, 4), std::string(4, static_cast<char>(highlight_attr())));
    EXPECT_EQ(cell_attr(15, 23), normal_attr()) << "the rest of the field is blank";
    EXPECT_EQ(cursor_column(), 11) << "the cursor starts on the first character";
    const pc::Regs shape = [] {
        pc::Regs r;
        r.ax = 0x0300;
        pc::int86(0x10, r);
        return r;
    }();
    EXPECT_EQ(shape.ch(), 6) << "the normal cursor is back";

    // The prompt's length comes off the width.
    set_cursor(2, 23);
    // The prompt takes three of the six cells, so three digits fit and '4' and '5' each beep.
    keys({'1', '2', '3', '4', '5', KEY_RETURN});
    t.clear();
    const int before = display->beeps;
    line_input("ab:", t, 6, legal_short_chars);
    EXPECT_EQ(t, "123");
    EXPECT_EQ(display->beeps - before, 2);

    set_cursor(2, 23);
    keys({KEY_END, KEY_RETURN});
    t = "Disk";
    line_input(std::nullopt, t, 30, mac_name_chars);
    // Column 2 plus four characters.
    EXPECT_EQ(cursor_column(), 6) << "End moves after the last character";

    set_cursor(2, 23);
    keys({KEY_END, KEY_RETURN});
    t = "Full";
    // As wide as its text. The cursor may stand one cell beyond the field, so the text needn't
    // scroll to make room for it.
    line_input(std::nullopt, t, 4, mac_name_chars);
    EXPECT_EQ(read_chars(2, 23, 4), "Full") << "a full field is shown whole";
    EXPECT_EQ(cursor_column(), 6);
}

TEST_F(ScreenTest, LongFieldScrollsInsteadOfRunningIntoTheNextRow) {
    clear_screen();
    // From column 70 the row has ten cells, while the field may hold forty characters.
    set_cursor(70, 10);
    for (int i = 0; i < 20; ++i) keys({'a' + i});
    keys({KEY_RETURN});
    std::string t;
    EXPECT_EQ(line_input(std::nullopt, t, 40, mac_name_chars), 1);
    EXPECT_EQ(t, "abcdefghijklmnopqrst") << "nothing typed is lost";
    EXPECT_EQ(row_text(11), std::string(80, ' '));
    // Nine letters and a blank for the cursor: of the twenty typed, 'l' to 't' are in view.
    EXPECT_EQ(read_chars(70, 10, 10), "lmnopqrst ") << "the end of the text is shown";
    EXPECT_EQ(cursor_column(), 79);

    set_cursor(70, 10);
    // Home brings the start of the text back into view.
    keys({KEY_HOME, KEY_RETURN});
    line_input(std::nullopt, t, 40, mac_name_chars);
    EXPECT_EQ(read_chars(70, 10, 10), "abcdefghij");
    EXPECT_EQ(cursor_column(), 70);
}

// ---- Ctrl+Break ----------------------------------------------------------------

TEST_F(ScreenTest, CtrlBreakAsksAtTheNextKeyWaitAndGoesOnWithoutY) {
    clear_screen();
    write_text(20, 23, marked_attr(), "under the box");
    std::string seen;
    // Runs while the question waits for its answer, the moment when the box is on the screen;
    // afterwards it is gone again.
    at_bios_key_read([&] { seen = row_text(23) + "|" + row_text(22); });
    // 'n' answers the question and 'a' is what the program reads.
    keys({'n', 'a'});
    std::raise(SIGINT);
    // Taken after the signal was raised, so the one beep counted below comes from the key wait and
    // not from the signal itself.
    const int before = display->beeps;
    EXPECT_EQ(read_key(), 'a') << "the answer is not a key of the program";
    EXPECT_EQ(display->beeps - before, 1);
    // The string holds row 23, a bar character and then row 22. The box spans columns 15 to 70,
    // which is 56 cells: two edges, 35 characters of text and 19 blanks.
    EXPECT_EQ(seen.substr(15, 56),
              "\xBA Do you really want to quit (Y/N) ?" + std::string(19, ' ') + "\xBA");
    // Row 22 starts at index 81, so this is its column 15, the top left corner of the box.
    EXPECT_EQ(seen.substr(81 + 15, 1), "\xC9");
    EXPECT_EQ(read_chars(20, 23, 13), "under the box") << "the screen is restored";
    EXPECT_EQ(cell_attr(20, 23), marked_attr());
}

TEST_F(ScreenTest, CtrlBreakYesEndsThroughTheExitHandlers) {
    for (int answer : {'Y', 'y'}) {
        start();
        bool handler_ran = false;
        pc::at_exit([&] { handler_ran = true; });
        keys({answer, 'a'});
        std::raise(SIGINT);
        try {
            // Asking whether a key waits is enough to bring up the question; no key has to be
            // read.
            key_waiting();
            ADD_FAILURE() << "the program went on";
        } catch (const ProgramEnded& e) {
            EXPECT_EQ(e.code, 1);
        }
        EXPECT_TRUE(handler_ran);
    }
}

TEST_F(ScreenTest, CtrlBreakIsNotAskedInsideAPrompt) {
    // The prompt reads its answer through the BIOS: a break that comes
    // meanwhile waits for the program's next key wait.
    keys({'n', 'n', 'k'});
    bool raised = false;
    at_bios_key_read([&] {
        // Raised at the first read only. Later reads pass through this hook too, and a break at
        // each would bring up one question after another.
        if (!raised) std::raise(SIGINT);
        raised = true;
    });
    const int before = display->beeps;
    ctrl_break_prompt();
    // The break came while this prompt was waiting, yet there has been one beep: no second box was
    // opened over the first.
    EXPECT_EQ(display->beeps - before, 1);
    EXPECT_EQ(read_key(), 'k');
    EXPECT_EQ(display->beeps - before, 2) << "asked once more, at the key wait";
}

} // namespace
