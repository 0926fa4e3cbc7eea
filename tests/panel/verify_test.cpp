// VERIFY on the full screen: the findings in the list area, a page at a
// time, the summary on the message line, the listing back after the key,
// and the image as it was.
#include "panel_fixture.h"

#include "engine/damaged_volumes.h"

namespace panel_test {
namespace {

using engine_test::read_file;
using engine_test::write_file;

// VERIFY redraws the listing once its last key is taken, so these helpers copy the screen while it
// waits; the checks then run on the copies.
class VerifyCommand : public PanelTest {
protected:
    // What the screen shows at each key VERIFY waits for.
    std::vector<std::string> screens_at_keys(const std::string& line) {
        std::vector<std::string> seen;
        at_each_key([&] { seen.push_back(screen_text()); });
        // The command result is 1 whether or not the volume has faults, so a fault is seen in the
        // screen text, not in this value.
        EXPECT_EQ(command(line), 1);
        return seen;
    }
    // A row takes 81 characters of the screen text, 80 columns and one more that is left out here:
    // row 5 starts at 405.
    static std::string row_of(const std::string& screen, int row) {
        return screen.substr(static_cast<std::size_t>(row) * 81, 80);
    }
    // Only spaces go; a blank row becomes an empty string, which is how the tests recognise an
    // empty line.
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        return s;
    }
};

TEST_F(VerifyCommand, ASoundVolumeSaysSoAndTheListingComesBack) {
    const std::string path = image("hmkdir Kept");
    open(path, false);
    // One key answers the single wait after the summary.
    keys({'x'});
    const std::vector<std::string> seen = screens_at_keys("V");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(trimmed(row_of(seen[0], 5)), "No faults: the volume may be written.");
    // The summary stands twice, in the list area and from column 2 of the message line, so both
    // rows are checked.
    EXPECT_EQ(row_of(seen[0], 23).find("No faults: the volume may be written."), 2u);
    EXPECT_NE(row_of(seen[0], 23).find("Hit a key..."), std::string::npos);
    // This reads the screen as it is after the command, not the copy in seen.
    EXPECT_NE(screen_text().find("Kept"), std::string::npos) << "the listing is shown again";
}

TEST_F(VerifyCommand, TheHelpPageListsIt) {
    open(image(), false);
    kstrldos::show_help(false);
    EXPECT_EQ(row_text(18).substr(0, 38), "V[ERIFY] : Check the volume for faults");
}

TEST_F(VerifyCommand, FaultsAreListedAndNothingIsWritten) {
    const std::string path = image("hmkdir Docs");
    // The damage is done on the bytes in memory and written back before the volume is opened; b is
    // then kept to show that VERIFY left the file alone.
    engine_test::Bytes b = read_file(path);
    ASSERT_TRUE(damaged::mdb_file_count_wrong(b));
    ASSERT_TRUE(damaged::next_number_0(b));
    write_file(path, b);
    open(path, false);
    keys({'x'});
    const std::vector<std::string> seen = screens_at_keys("VERIFY");
    ASSERT_EQ(seen.size(), 1u);
    // The volume holds one folder and no file, so a count of 1 is wrong.
    EXPECT_EQ(trimmed(row_of(seen[0], 5)), "The MDB counts 1 file but there are 0.");
    EXPECT_EQ(trimmed(row_of(seen[0], 6)), "The next file number 0 is a reserved one.");
    // Two findings fill rows 5 and 6; a blank row parts them from the summary in row 8.
    EXPECT_EQ(trimmed(row_of(seen[0], 7)), "");
    EXPECT_EQ(trimmed(row_of(seen[0], 8)), "2 faults: the volume should not be written.");
    EXPECT_EQ(row_of(seen[0], 23).find("2 faults: the volume should not be written."), 2u);
    EXPECT_TRUE(read_file(path) == b);
    EXPECT_NE(screen_text().find("Docs"), std::string::npos);
}

TEST_F(VerifyCommand, ManyFindingsComeAPageAtATime) {
    // Sixty files, then every other block's bit turned over: hundreds of findings.
    const std::string path = image("for i in $(seq 10 69); do echo $i > f$i; hcopy -r f$i :F$i; done");
    engine_test::Bytes b = read_file(path);
    damaged::Image im{b};
    // 55h turns over bits 0, 2, 4 and 6, four blocks in eight. The byte count is rounded up so
    // that a last partial byte is covered: 10 blocks take 2 bytes.
    for (uint32_t byte = 0; byte < (im.block_count() + 7) / 8; ++byte) im.bitmap()[byte] ^= 0x55;
    write_file(path, b);
    open(path, false);

    // Two pages, then ESC: the summary still comes.
    keys({'x', 'x', screen::KEY_ESC, 'x'});
    const std::vector<std::string> seen = screens_at_keys("VERIFY");
    ASSERT_EQ(seen.size(), 4u);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_NE(row_of(seen[page], 23).find("To display the next page..."), std::string::npos);
        EXPECT_NE(trimmed(row_of(seen[page], 21)), "") << "the page is full";
    }
    EXPECT_NE(row_of(seen[0], 5), row_of(seen[1], 5)) << "the next page";
    // The row is not trimmed here, so the two leading spaces are checked too.
    EXPECT_EQ(row_of(seen[0], 5).substr(0, 30), "  The allocation bitmap marks ");
    EXPECT_NE(row_of(seen[3], 23).find("faults: the volume should not be written."), std::string::npos);
    EXPECT_TRUE(read_file(path) == b);
}

}  // namespace
}  // namespace panel_test
