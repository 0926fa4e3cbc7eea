/*
 * Checks the full-screen prompts drawn on row 23: the critical-error question, the message line,
 * the progress bar and the fatal error. Keys are scripted before each call because the prompt
 * reads them while it runs. Paths that end the program surface as a ProgramEnded exception, so the
 * tests can look at the screen, the files and the exit code afterwards.
 */
#include <filesystem>
#include <fstream>

#include "dos/screen/front_end.h"
#include "fixture.h"
#include "platform/pc/dos.h"
#include "test_support.h"

namespace {

using namespace screen;

uint8_t ask_critical() {
    pc::Regs r;
    r.ax = 0x1A00;   // writing on drive A:
    r.di = 0x02;     // not ready
    pc::int86(0x24, r);
    return r.al();
}

TEST_F(ScreenTest, CriticalErrorPromptAnswersByKey) {
    struct Case { int key; uint8_t action; };
    // 1 retry, 2 fail and back to the program, 0 and anything else abort.
    const Case cases[] = {{'1', 1}, {'2', 3}, {'0', 2}, {'x', 2}, {KEY_ESC, 2}};
    clear_screen();
    write_text(0, 23, marked_attr(), "marked line");
    set_cursor(7, 9);
    std::string seen;
    // The prompt puts the old row back before returning, so its text has to be captured while it
    // waits for the key.
    at_bios_key_read([&] { seen = row_text(23); });
    for (const Case& c : cases) {
        keys({c.key});
        EXPECT_EQ(ask_critical(), c.action) << c.key;
    }
    // One frame character, 62 of text, 16 blanks and one frame character fill the 80 columns. The
    // literal is split after \xBA because D is a hex digit and would join the escape.
    EXPECT_EQ(seen, "\xBA" "Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?" + std::string(16, ' ') + "\xBA");
    EXPECT_EQ(read_chars(0, 23, 11), "marked line");
    EXPECT_EQ(cell_attr(0, 23), marked_attr());
    EXPECT_EQ(cursor_column(), 7);
    EXPECT_EQ(cursor_row(), 9);
}

// A DOS call on a floppy drive without a medium meets the prompt.
class CriticalErrorOnDos : public ScreenTest {
protected:
    void SetUp() override {
        pc::Config c;
        c.drives['A'] = pc::MediumConfig{"/nonexistent/kestrel-no-such-image.img", false};
        start(3, true, false, c);
    }
};

TEST_F(CriticalErrorOnDos, FailReturnsTheErrorToTheProgram) {
    // Retry repeats the failed access, which meets the same missing image and asks again; the
    // second key then gives up.
    keys({'1', '2'});
    uint16_t h = 0;
    const uint16_t err = pc::dos::open("A:\\FILE.TXT", pc::dos::Access::Read, h);
    EXPECT_NE(err, pc::dos::OK);
    EXPECT_TRUE(display->input.empty()) << "asked twice: retry, then fail";
}

TEST_F(CriticalErrorOnDos, AbortRunsTheExitHandlers) {
    const test_support::TempDir work("screen-abort");
    const auto working_file = work.path() / "KSTRLDOS.CAT";
    { std::ofstream(working_file) << "x"; }
    pc::at_exit([&] { std::filesystem::remove(working_file); });
    insert_cursor();
    keys({'0'});
    uint16_t h = 0;
    try {
        pc::dos::open("A:\\FILE.TXT", pc::dos::Access::Read, h);
        ADD_FAILURE() << "the program went on";
    } catch (const ProgramEnded& e) {
        EXPECT_NE(e.code, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(working_file));
    pc::Regs r;
    r.ax = 0x0300;
    pc::int86(0x10, r);
    EXPECT_EQ(r.ch(), video_state().cursor_start) << "the screen's exit handler ran";
}

TEST_F(ScreenTest, FrontEndDrawsTheMessageLineAndBar) {
    ScreenFrontEnd fe;
    // fe is a local, so the pointer is cleared again before the test returns.
    set_front_end(&fe);
    clear_screen();
    show_message("Copying", "A.TXT");
    const std::string row = row_text(23);
    EXPECT_EQ(row.substr(0, 10), "  Copying ");
    EXPECT_EQ(row.substr(73), " A.TXT ");   // ends at column 78
    EXPECT_EQ(attrs_of(1, 23, 78), std::string(78, static_cast<char>(highlight_attr())));
    EXPECT_EQ(cell_attr(0, 23), normal_attr());
    EXPECT_EQ(cell_attr(79, 23), normal_attr());
    show_message(std::nullopt);
    EXPECT_EQ(row_text(23), std::string(80, ' '));

    progress_bar(45, 90);
    // 45 of 90 fills 45 cells, columns 1 to 45, not half of the line.
    EXPECT_EQ(read_chars(1, 23, 46), std::string(45, '\xB2') + " ");
    EXPECT_TRUE(fe.full_screen());

    // Each call takes one key: 'a' gives false, ESC true, and the empty queue false.
    keys({'a', KEY_ESC});
    EXPECT_FALSE(fe.cancel_requested()) << "another key is dropped";
    EXPECT_TRUE(fe.cancel_requested());
    EXPECT_FALSE(fe.cancel_requested());

    keys({KEY_ESC});
    try {
        fatal_error("Disk full.");
        ADD_FAILURE();
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(read_chars(2, 23, 10), "Disk full.");
    EXPECT_EQ(read_chars(67, 23, 12), "Hit a key...");
    EXPECT_TRUE(display->input.empty()) << "the key was waited for";
    set_front_end(nullptr);
}

} // namespace
