/*
 * Pins down what a user of the line-mode front end sees: messages, the progress bar, yes/no
 * questions, fatal errors and the log. The fixture's front end appends to `screen` and takes keys
 * from `keys`, so a test scripts its keys first, makes the calls and then compares the text. A
 * call that would end the program throws ProgramEnded from the exit hook, and exit_code_of turns
 * that into a number. The log is read back after it has been closed, because the closing stamp
 * belongs to the expected text.
 */
#include <algorithm>

#include "fixture.h"
#include "transfer/pcutil/alloc.h"

namespace {

TEST(ProgressCells, Figures) {
    struct Case { uint32_t remaining, total; unsigned done; };
    // The bar has 78 cells. For 90 units, 90 / 78 rounds down to one unit a cell, so 45 units done
    // give 45 cells, and all 90 have to be capped at 78. The last rows keep the subtraction from
    // wrapping when more remains than the total, and the division from meeting a zero total.
    const Case cases[] = {
        {0, 90, 78},      // one cell per unit, capped
        {45, 90, 45},
        {390, 780, 39},   // ten units a cell
        {90, 90, 0},
        {0, 10, 10},      // fewer units than cells
        {20, 10, 0},      // more remaining than total
        {0, 0, 0},
        {0, 0xFFFFFFFFu, 78},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_cells(c.remaining, c.total), c.done) << c.remaining << "/" << c.total;
}

TEST(MessageLine, Layout) {
    // The cases hold string views into this text, so it has to outlive them.
    static const std::string long_text(100, 'x');
    struct Case { std::optional<std::string_view> text, second; std::string_view expect_start, expect_end; };
    const Case cases[] = {
        {"Copying", std::nullopt, " Copying ", "  "},
        {std::nullopt, "Hit a key...", "  ", " Hit a key..."},
        {"Text", "Second", " Text ", " Second"},
        {long_text, std::nullopt, " xxxx", "xxx"},
    };
    for (const Case& c : cases) {
        // The first text starts after one blank at the left and the second ends at the right edge.
        // A text of 100 characters is cut so that the line keeps its width.
        const auto line = compose_message_line(c.text, c.second);
        const std::string s(line.begin(), line.end());
        // An ASSERT, because the substr calls below rely on the size: a start position beyond the
        // end of the string would throw.
        ASSERT_EQ(s.size(), 78u);
        EXPECT_EQ(s.substr(0, c.expect_start.size()), c.expect_start) << s;
        EXPECT_EQ(s.substr(78 - c.expect_end.size()), c.expect_end) << s;
    }
}

using LineMode = PcUtilTest;

TEST_F(LineMode, MessageIsAnEmptyLineThenEachText) {
    show_message("Copying", "A.TXT");
    show_message("Done");
    show_message(std::nullopt, "Only second");
    show_message(std::nullopt);   // a clear prints nothing
    EXPECT_EQ(screen, "\nCopying\nA.TXT\n\nDone\n\nOnly second\n");
}

TEST_F(LineMode, AdvancingBarPrintsEachDotOnce) {
    // 780 units make ten units a cell, and steps of 13 don't fall on cell borders: the first steps
    // stand at 0, 1, 2, 3 and then 5 cells, so a call may have to print two dots. The loop ends
    // with 13 remaining, which is 76 cells; the next call adds the last two and ends the line.
    for (uint32_t remaining = 780; remaining > 0; remaining -= 13) progress_bar(remaining, 780);
    progress_bar(0, 780);
    progress_bar(0, 780);   // a repeat adds nothing
    EXPECT_EQ(screen, std::string(78, '.') + "\n");
}

TEST_F(LineMode, NewBarAndMessagesStartNewLines) {
    // A bar that isn't full leaves its line open. The next call has fewer cells done than are
    // printed already, which marks a new bar and ends the old line. The message likewise ends the
    // line of the ten dots before printing its own empty line.
    progress_bar(45, 90);   // 45 dots
    progress_bar(90, 90);   // a new bar: nothing yet, but on a new line
    progress_bar(80, 90);
    show_message("Next");
    EXPECT_EQ(screen, std::string(45, '.') + "\n" + std::string(10, '.') + "\n\nNext\n");
}

TEST_F(LineMode, YesNoQuestion) {
    // 'x' is no answer and is passed over; the question goes on reading until 'y'.
    keys = {'x', 'y'};
    EXPECT_TRUE(ask_yes_no("Replace?"));
    keys = {'N'};
    EXPECT_FALSE(ask_yes_no("Replace?"));
    keys = {0x1B};
    EXPECT_FALSE(ask_yes_no("Replace?"));
    // With no keys left the reader returns -1. That has to count as an answer, or the question
    // would read for ever.
    keys.clear();   // no input: no
    EXPECT_FALSE(ask_yes_no("Replace?"));
}

TEST_F(LineMode, DefaultFrontEndWritesToStandardOutput) {
    // Without a front end of its own the program writes to the process's standard output, so the
    // text is captured there and not in `screen`. The code page byte 82h comes out as the two
    // UTF-8 bytes C3 A9.
    set_front_end(nullptr);
    testing::internal::CaptureStdout();
    show_message("Caf\x82");   // code page 437 e-acute
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nCaf\xC3\xA9\n");
}

using Fatal = PcUtilTest;

TEST_F(Fatal, ShowsWaitsForOneKeyRunsExitHandlersAndExitsOne) {
    const fs::path log = root / "run.log";
    open_log(":" + dos(log));
    // A file that an exit handler deletes, as the program's handlers do.
    const fs::path work_host = root / "KSTRLDOS.CAT";
    spit(work_host, "engine data");
    pc::at_exit([work_host] { fs::remove(work_host); });
    ASSERT_TRUE(fs::exists(work_host));

    keys = {0x1B, 'z'};   // ESC counts as the key; the second stays unread
    EXPECT_EQ(exit_code_of([] { fatal_error("Disk full"); }), 1);
    EXPECT_EQ(screen, "\nDisk full\nHit a key...\n");
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_FALSE(fs::exists(work_host));
    EXPECT_FALSE(log_open());
    const std::string text = slurp(log);
    // The log joins the two texts without a separator. The '<' right after them begins the closing
    // stamp, so the log was closed after the message was written.
    EXPECT_NE(text.find("#Disk fullHit a key...\n<"), std::string::npos) << text;
}

TEST_F(Fatal, WithoutInputGoesOn) {
    EXPECT_EQ(exit_code_of([] { fatal_error("No volume"); }), 1);
    // The count includes the read that found no key: one try, and the program ends all the same.
    EXPECT_EQ(keys_read, 1);
}

TEST_F(Fatal, Messages) {
    struct Case { const char* what; std::function<void()> f; std::string text; };
    // A zero in either factor is reported as such, before any question of memory. The overflow row
    // has a product too large for size_t, and the last DOS row asks for 2 * 80000h bytes, a whole
    // megabyte, which conventional memory can't hold.
    const Case cases[] = {
        {"zero", [] { alloc_or_die(0, 16); }, "Trying to allocate zero byte. Aborting..."},
        {"zero size", [] { alloc_or_die(4, 0); }, "Trying to allocate zero byte. Aborting..."},
        {"refused", [] { alloc_or_die(1, static_cast<size_t>(-1) / 2); }, "Not enough memory. Quitting."},
        {"overflow", [] { alloc_or_die(static_cast<size_t>(-1) / 2, 4); }, "Not enough memory. Quitting."},
        {"dos zero", [] { dos_alloc_or_die(0, 512); }, "Trying to allocate zero byte. Aborting..."},
        {"dos refused", [] { dos_alloc_or_die(2, 0x80000); }, "Not enough memory. Quitting."},
        {"open", [] { open_pc_read("C:\\NO\\SUCH\\FILE.TXT"); }, "File opening error. C:\\NO\\SUCH\\FILE.TXT"},
    };
    for (const Case& c : cases) {
        // Output is appended, so the text of the case before must go first.
        screen.clear();
        EXPECT_EQ(exit_code_of(c.f), 1) << c.what;
        EXPECT_EQ(screen, "\n" + c.text + "\nHit a key...\n") << c.what;
    }
}

TEST_F(Fatal, ConventionalBlocksAreZeroFilledAndReusable) {
    const uint32_t before = pc::dos_free_bytes();
    {
        DosBlock b(4, 512);
        ASSERT_EQ(b.size(), 2048u);
        const auto bytes = b.bytes();
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == 0; }));
        // Leaves a pattern behind, so that a block which gets the same memory again shows whether
        // it was cleared.
        std::fill(bytes.begin(), bytes.end(), uint8_t{0xAA});
    }
    // The destructor at the end of the scope has given the block back.
    EXPECT_EQ(pc::dos_free_bytes(), before);
    DosBlock again(4, 512);
    const auto bytes = again.bytes();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == 0; }));
}

using Log = PcUtilTest;

TEST_F(Log, StampsAndMessageLines) {
    pc::set_clock_for_tests(pc::CivilTime{2024, 3, 5, 7, 8, 9});
    const fs::path log = root / "k.log";
    open_log("=" + dos(log));
    show_message("Copying ", "A.TXT");
    show_message(std::nullopt);   // a clear is not logged
    log_line("copy line");
    // The clock is moved so that the closing stamp shows the time of closing. In the stamps the
    // month and day are not padded, the hour is padded with a blank and the minutes and seconds
    // with zeros.
    pc::set_clock_for_tests(pc::CivilTime{2024, 12, 25, 23, 59, 0});
    close_log();
    EXPECT_EQ(slurp(log),
              ">2024/3/5 -  7:08:09\n"
              "#Copying A.TXT\n"
              "copy line\n"
              "<2024/12/25 - 23:59:00\n");
}

TEST_F(Log, NamesFromTheSwitch) {
    fs::create_directories(root / "cwd");
    // The fixture noted the original directory at its first boot and keeps that value over the
    // boot below, so TearDown returns there and not to this directory.
    fs::current_path(root / "cwd");
    boot_with({});   // C: starts in the host's current directory
    struct Case { std::string value, default_name, file; };
    // One leading ':' or '=' is dropped, and if nothing is left the default name is used. A name
    // may begin with a digit, and one longer than the twelve characters of an 8.3 name isn't cut.
    const Case cases[] = {
        {"", "kstrldos.log", "kstrldos.log"},
        {":", "kstrldos.log", "kstrldos.log"},
        {"", "kestrel.log", "kestrel.log"},
        {":mine.log", "kstrldos.log", "mine.log"},
        {"=other.log", "kstrldos.log", "other.log"},
        {"plain.log", "kstrldos.log", "plain.log"},
        {"1st.log", "kstrldos.log", "1st.log"},
        {":a-much-longer-name-than-twelve.log", "kstrldos.log", "a-much-longer-name-than-twelve.log"},
    };
    for (const Case& c : cases) {
        open_log(c.value, c.default_name);
        close_log();
        EXPECT_TRUE(fs::exists(root / "cwd" / c.file)) << c.value;
        // Several cases use the same file name; a file left over would let the next one pass
        // without being created.
        fs::remove(root / "cwd" / c.file);
    }
    // An absolute path keeps its leading backslash.
    open_log(dos(root / "abs.log"), "kstrldos.log");
    close_log();
    EXPECT_TRUE(fs::exists(root / "abs.log"));
}

TEST_F(Log, ExistingLogIsAppendedTo) {
    pc::set_clock_for_tests(pc::CivilTime{2001, 2, 3, 14, 5, 6});
    const fs::path log = root / "old.log";
    spit(log, "earlier run\n");
    open_log(dos(log));
    close_log();
    EXPECT_EQ(slurp(log), "earlier run\n>2001/2/3 - 14:05:06\n<2001/2/3 - 14:05:06\n");
}

} // namespace
