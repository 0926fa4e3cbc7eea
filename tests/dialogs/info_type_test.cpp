/*
 * Checks the volume information box and the paged file display against the disk image itself. Each
 * test builds a floppy with hfsutils, boots the PC and logs the engine in. A hook on the DOS key
 * read copies the screen while it waits, because the box is gone again once the call returns. The
 * copies are then compared with figures decoded straight from the image or with the bytes of the
 * uploaded file. Files go onto the image before the boot, and keys are queued before the call that
 * reads them.
 */
#include "fixture.h"

#include <fstream>
#include <iterator>

#include "dos/info.h"
#include "dos/type_view.h"
#include "engine/btree.h"

namespace {

using namespace dialogs_test;

std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
// Big-endian, as HFS stores its numbers: the bytes 0B 40 give 0x0B40 = 2880.
std::uint32_t get16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) << 16 | get16(p + 2); }

TEST_F(DialogTest, InfoShowsTheFiguresOfTheVolume) {
    make_floppy();
    put_file(":One", std::string(3000, 'x'));
    put_file(":Two", "2");
    sh("hmkdir :Folder");
    boot();
    login();
    // Gives the box something to cover, so that the comparison after the call can tell a restored
    // screen from a blank one.
    screen::write_text(25, 10, screen::marked_attr(), "listing under the box");
    const std::string before = dump();

    std::string shot;
    at_dos_key_read([&shot] { shot = DialogTest::dump(); });
    keys({'x'});
    kstrldos::show_volume_info();
    // Compares rows 0 to 22; row 23 is left out because the key prompt was written there.
    EXPECT_EQ(dump(0, 22), before.substr(0, 23 * 81)) << "the box is gone";

    // A dumped row is 80 characters and a newline, so row 5 starts at byte 405.
    auto row = [&shot](int n) { return shot.substr(static_cast<std::size_t>(n) * 81, 80); };
    EXPECT_EQ(row(5).substr(20, 2), "\xC9\xCD");
    EXPECT_EQ(row(5).substr(22, 39), "Informations about the Macintosh volume");
    EXPECT_NE(row(23).find("Hit a key..."), std::string::npos);

    // The figures as another reader of the image finds them.
    const std::vector<std::uint8_t> img = read_all(image);
    // The master directory block lies 1024 bytes into the volume, which is sector 2 and thus the
    // MDB Offset expected below.
    const std::uint8_t* m = img.data() + 1024;
    const std::uint32_t bs = get32(m + 20), blocks = get16(m + 18), first = get16(m + 28);
    const std::uint32_t spb = bs / 512;
    struct Line {
        const char* label;
        std::uint64_t value;
    };
    // In screen order. The two offsets are sectors: the start block of the file's first extent
    // times the sectors per block, plus the sector where block 0 lies.
    const Line lines[] = {
        {"Volume Size:", std::uint64_t{blocks} * bs},
        {"Free space:", std::uint64_t{get16(m + 34)} * bs},
        {"Number of files:", 2},
        {"Number of folders:", 1},
        {"Next File ID:", 19},  // hformat starts at 16; two files and a folder
        {"MDB Offset:", 2},
        {"Partitions:", 1},
        {"Cluster Size:", bs},
        {"Number of Sectors:", std::uint64_t{blocks} * spb},
        {"Extensions Offset:", first + get16(m + 134) * spb},
        {"Extensions Size (sectors):", get32(m + 130) / 512},
        {"Catalog Offset:", first + get16(m + 150) * spb},
        {"Catalog Size (sectors):", get32(m + 146) / 512},
    };
    // With 512-byte blocks the 3000 bytes fill six, and the second file needs one more, so the
    // free count must be below the total less six.
    EXPECT_LT(get16(m + 34), blocks - 6) << "3000 bytes take blocks";
    int r = 6;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.label);
        const std::string label = l.label;
        // Labels are right-aligned: the 16 characters of "Number of files:" take columns 34 to 49,
        // column 50 is blank and the value starts at 51.
        EXPECT_EQ(row(r).substr(50 - label.size(), label.size() + 1), label + " ") << "ends at column 49";
        EXPECT_EQ(trimmed(row(r).substr(51, 14)), std::to_string(l.value));
        ++r;
    }
}

class TypeTest : public DialogTest {
protected:
    // Each page as shown when TYPE waits for its key, and the key read.
    std::vector<std::string> pages;
    // Call it after boot(), since it hooks the booted PC's interrupt 21h. The hook stays, so a
    // test that shows several files clears the pages in between.
    void watch_pages() {
        at_dos_key_read([this] { pages.push_back(DialogTest::dump()); });
    }
    // A page holds three sectors: 19 full rows of 80 make 1520 bytes, and 16 more in row 22 make
    // 1536.
    static std::string page_bytes(const std::string& shot) {
        std::string b;
        for (int r = 3; r <= 21; ++r) b += shot.substr(static_cast<std::size_t>(r) * 81, 80);
        return b + shot.substr(22 * 81, 16);
    }
    // Allocation blocks of the file's first data extent, from the catalog.
    std::uint32_t data_sectors(const std::string& name) {
        std::uint8_t* node = hfs::find_catalog_key(hfs::current_folder().cnid, name);
        EXPECT_NE(node, nullptr);
        if (!node) return 0;
        const std::uint8_t* d = hfs::record_data(hfs::record_at(node));
        std::uint32_t n = 0;
        // An extent is two words, start block and block count; the +2 picks the count. All three
        // are added, and unused ones count 0.
        for (int k = 0; k < 3; ++k) n += get16(d + hfs::file_record::DATA_EXTENTS + 4 * k + 2);
        return n * hfs::engine().geometry.sectors_per_block;
    }
};

TEST_F(TypeTest, PagesShowTheSectorsRaw) {
    // CR line ends and Mac characters reach the screen as the bytes they are.
    std::string text;
    // Exactly four sectors of text, so one full page and one sector on the next.
    for (int i = 0; text.size() < 2048; ++i) text += "Line " + std::to_string(i) + " caf\x8E\r";
    text.resize(2048);
    make_floppy();
    put_file(":Letter", text);
    boot();
    login();
    const std::uint32_t sectors = data_sectors("Letter");
    ASSERT_GE(sectors, 4u);
    watch_pages();
    keys({'x', 'x', 'x', 'x'});
    EXPECT_TRUE(kstrldos::type_file("Letter", "Kestrel"));
    // Rounded up to whole pages: 4 sectors give 2.
    ASSERT_EQ(pages.size(), (sectors + 2) / 3);

    const std::string first = pages[0];
    EXPECT_EQ(first.substr(0, 80)[0], '\xC9');
    EXPECT_EQ(first.substr(81 + 2, 7), "Kestrel");
    EXPECT_EQ(first.substr(24 * 81, 27), "To display the next page...");
    EXPECT_EQ(first.substr(24 * 81 + 60, 12), "Hit a key...");
    EXPECT_EQ(page_bytes(first), text.substr(0, 1536));
    EXPECT_EQ(page_bytes(first)[11], '\r') << "the CR shows as its glyph";
    EXPECT_EQ(page_bytes(first).substr(7, 4), "caf\x8E");

    const std::string second = page_bytes(pages[1]);
    EXPECT_EQ(second.substr(0, 512), text.substr(1536, 512));
    // With larger allocation blocks the file's slack would follow here instead of blanks.
    if (sectors == 4) {
        EXPECT_EQ(second.substr(512), std::string(1024, ' ')) << "the rest of the page is blank";
    }
}

TEST_F(TypeTest, CancelEndsAtTheFirstPage) {
    make_floppy();
    put_file(":Long", std::string(20000, 'L'));
    put_file(":Empty", "");
    put_file(":Short", "abc");
    boot();
    login();
    watch_pages();
    // Uncancelled, the 40 sectors of this file would take 14 pages; Esc on the first still counts
    // as shown.
    keys({screen::KEY_ESC, 'x', 'x'});
    EXPECT_TRUE(kstrldos::type_file_matching("Lo*", "Kestrel"));
    EXPECT_EQ(pages.size(), 1u);

    pages.clear();
    screen::clear_screen();
    EXPECT_FALSE(kstrldos::type_file("Empty", "Kestrel")) << "an empty data fork shows no page";
    EXPECT_FALSE(kstrldos::type_file("Sho", "Kestrel")) << "marked items are exact names";
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(trimmed(row_text(1)), "");

    EXPECT_TRUE(kstrldos::type_file("Short", "Kestrel"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(page_bytes(pages[0]).substr(0, 3), "abc");
    EXPECT_EQ(page_bytes(pages[0])[3], '\0') << "the block's slack is shown as it lies on the disk";
}

TEST_F(TypeTest, AnExtentOutsideTheVolumeStopsTheDisplay) {
    make_floppy();
    put_file(":Bad", "abc");
    boot();
    login();
    std::uint8_t* node = hfs::find_catalog_key(hfs::CNID_ROOT_FOLDER, "Bad");
    ASSERT_NE(node, nullptr);
    std::uint8_t* d = hfs::record_data(hfs::record_at(node));
    // Moves the first extent's start to block 60000, far past a volume of 2880 sectors. The node
    // is written back under the cursor's number, so no other catalog lookup may come in between.
    hfs::put_be16(d + hfs::file_record::DATA_EXTENTS, 60000);
    ASSERT_TRUE(hfs::write_node(hfs::catalog_cursor().node_number, node));
    screen::clear_screen();
    keys({'x'});
    EXPECT_FALSE(kstrldos::type_file("Bad", "Kestrel"));
    EXPECT_TRUE(hfs::engine().damaged) << "nothing is written from now on";
    EXPECT_NE(cells(0, 23, 80).find("The volume is damaged"), std::string::npos) << cells(0, 23, 80);
    EXPECT_EQ(trimmed(cells(0, 1, 80)), "") << "no page was drawn";
}

}  // namespace
