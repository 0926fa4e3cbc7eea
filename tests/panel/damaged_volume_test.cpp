// Typed writing commands of the full screen on damaged volumes: each is
// refused with the damage named on the status line and a key to take, the
// image stays byte for byte what it was, and reading goes on.
#include "panel_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/damaged_volumes.h"

namespace panel_test {
namespace {

using namespace kstrldos;
using engine_test::read_file;
using engine_test::write_file;

TEST_F(PanelTest, DamagedVolumesRefuseEveryTypedWrite) {
    const std::string base_path = dir.file("base.img");
    write_file(base_path, engine_test::Bytes(2880 * 512, 0));
    const RunResult made = hfs_run(damaged::base_volume_script(base_path));
    ASSERT_EQ(made.status, 0) << made.out;
    const engine_test::Bytes base = read_file(base_path);
    { std::ofstream(dir.file("new.txt")) << "a new file"; }

    struct Case {
        bool (*build)(damaged::Bytes&);
        std::string says;
    };
    const Case cases[] = {
        {damaged::bitmap_bit_cleared,
         "The volume is damaged: the allocation bitmap marks block 44 free but \"Letter\" uses it."},
        {damaged::two_files_share_a_block, "The volume is damaged: block 50 belongs to both \"f00\" and \"f01\"."},
        {damaged::thread_missing, "The volume is damaged: folder \"Docs\" has no thread record."},
        {damaged::next_number_ffffffff,
         "The volume is damaged: the next file number is FFFFFFFFh: no number is left after it."},
    };
    const std::vector<std::string> writes = {"MD New",         "REN Letter Other", "DEL Letter",
                                             "LABEL Renamed",  "SWAP Letter",      "ATTRIB Letter",
                                             "MCOPY " + dir.file("new.txt")};
    // At each key: the message line, and the whole text in the list area.
    std::string status, shown;
    const auto look = [&] {
        status = row_text(23);
        shown.clear();
        for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) {
            std::string t = row_text(row);
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            if (!t.empty()) shown += (shown.empty() ? "" : " ") + t;
        }
    };
    for (const Case& c : cases) {
        damaged::Bytes img = base;
        ASSERT_TRUE(c.build(img));
        const std::string path = dir.file("d.img");
        write_file(path, img);
        open(path, false);
        at_each_key(look);  // the boot took the last one away
        for (const std::string& line : writes) {
            SCOPED_TRACE(c.says + " / " + line);
            keys({'x'});
            EXPECT_EQ(command(line), 1);
            EXPECT_EQ(shown, c.says);
            EXPECT_NE(status.find("The volume is damaged: "), std::string::npos) << status;
            EXPECT_NE(status.find("Hit a key..."), std::string::npos) << status;
            EXPECT_EQ(display->input.size(), 0u) << "one key taken";
            EXPECT_TRUE(read_file(path) == img) << "the image changed";
        }
        // Reading goes on: the root is listed again.
        panel().entries.clear();
        EXPECT_EQ(command("DIR"), 1);
        ASSERT_EQ(static_cast<int>(panel().entries.size()), 2);
        EXPECT_EQ(panel().entries[1].name(), "Letter");
        EXPECT_TRUE(read_file(path) == img);
    }
}

}  // namespace
}  // namespace panel_test
