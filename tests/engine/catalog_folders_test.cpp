// MD and CD: the records, counts, valences and log lines they make, the name
// rules of MD, and literal names (with '*' and trailing blanks) reached
// exactly through the current folder.
#include "catalog_fixtures.h"
#include "engine/macdate.h"
#include "platform/pc/clock.h"

namespace catalog_test {
namespace {

constexpr pc::CivilTime kNow{1995, 4, 6, 15, 52, 32};
constexpr uint32_t kMacNow = 2880028352u;

class Folders : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        pc::set_clock_for_tests(kNow);
    }
    void TearDown() override {
        pc::set_clock_for_tests(std::nullopt);
        CatalogTest::TearDown();
    }
};

TEST_F(Folders, MakeFolderWritesRecordThreadAndCounts) {
    new_volume();
    start_log();
    const uint32_t next = get32(mdb() + 30), folders = get32(mdb() + 88), leaves = leaf_records();
    const uint16_t root_folders = get16(mdb() + 82), root_val = root_valence();

    ASSERT_TRUE(hfs::make_folder("Docs"));
    const uint32_t docs = cnid_of(2, "Docs");
    EXPECT_EQ(docs, next);
    EXPECT_EQ(get32(mdb() + 30), next + 1);
    EXPECT_EQ(get32(mdb() + 88), folders + 1);
    EXPECT_EQ(get16(mdb() + 82), root_folders + 1);
    EXPECT_EQ(root_valence(), root_val + 1);
    EXPECT_EQ(cur().entry_count, root_val + 1);
    EXPECT_EQ(leaf_records(), leaves + 2);
    const uint8_t* rec = hfs::record_data(hfs::record_at(hfs::find_catalog_key(2, "Docs")));
    EXPECT_EQ(get32(rec + 10), kMacNow);
    EXPECT_EQ(get32(rec + 14), kMacNow);
    EXPECT_EQ(get16(rec + 22), 80);
    EXPECT_EQ(get16(rec + 28), 480);
    EXPECT_EQ(get16(rec + 36), 0x0100);

    // In a subfolder: the root's counts stay, the volume's and the folder's rise.
    ASSERT_TRUE(hfs::cd_child("Docs"));
    ASSERT_TRUE(hfs::make_folder("Sub"));
    EXPECT_EQ(get16(mdb() + 82), root_folders + 1);
    EXPECT_EQ(get32(mdb() + 88), folders + 2);
    EXPECT_EQ(valence(2, "Docs"), 1);
    EXPECT_EQ(cur().entry_count, 1);

    flush();
    const CatalogScan s = scan();
    EXPECT_EQ(s.problems(), std::vector<std::string>{});
    const CatalogRecord* thread = s.find(docs, "");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->type, 3);
    EXPECT_EQ(get32(thread->data + 10), 2u);
    EXPECT_EQ(hfsutil("hls -RN1"), "Docs\n\n:Docs:\nSub\n\n:Docs:Sub:\n");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"*md Docs\r", "*cd Docs\r", "*md Sub\r"}));
}

TEST_F(Folders, MakeFolderNameRules) {
    struct Case {
        std::string typed, stored;
    } cases[] = {
        // Only an all-capital 8.3 name (as DOS keeps names) gets small letters.
        {"REPORT", "Report"},
        {"REPORT 1995", "REPORT 1995"},
        {"Letters To Bob", "Letters To Bob"},
        {"", "New Folder"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},  // cut to 31
        {"\x83" "COLE", "\x83" "cole"},                                              // only A-Z change
        {"x*Y?", "x*Y?"},
    };
    new_volume();
    for (const Case& c : cases) {
        ASSERT_TRUE(hfs::make_folder(c.typed)) << c.typed;
        EXPECT_EQ(hfs::find_entry(c.stored), hfs::RECORD_FOLDER) << c.stored;
    }
    flush();
    std::string want;
    std::vector<std::string> stored;
    for (const Case& c : cases) stored.push_back(c.stored);
    for (const auto& n : stored) want += hfsutil("hls -dN1 " + hfs_arg({n}));
    std::string expected;
    for (const auto& n : stored) expected += ":" + n + "\n";  // hls shows the path given
    EXPECT_EQ(want, expected);
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});

    // The Windows tool names a new folder its own way.
    struct Windows : hfs::CatalogFrontEnd {
        std::string_view default_folder_name() const override { return "New folder"; }
    } win;
    hfs::set_catalog_front_end(&win);
    ASSERT_TRUE(hfs::cd_child("New Folder"));
    EXPECT_TRUE(hfs::make_folder(""));
    hfs::set_catalog_front_end(nullptr);
    EXPECT_EQ(names_in(cur().cnid), std::vector<std::string>{"New folder"});
}

TEST_F(Folders, MakeFolderRefusesATakenName) {
    new_volume();
    hfsutil("touch n && hcopy -r n :Notes && hmkdir :Docs");
    open_volume();
    const std::string long_name(31, 'L');
    ASSERT_TRUE(hfs::make_folder("L" + std::string(30, 'l')));  // "Lllll..." of 31
    const uint32_t leaves = leaf_records(), next = get32(mdb() + 30);
    // The check sees the final name: after the lower-casing and the cut to 31,
    // in the key order (letter case is the same key).
    for (const std::string& typed : std::vector<std::string>{"Notes", "docs", "DOCS", long_name + "XYZ"}) {
        fe.texts.clear();
        fe.keys_waited = 0;
        EXPECT_FALSE(hfs::make_folder(typed)) << typed;
        EXPECT_EQ(fe.texts, (std::vector<std::string>{"Directory already exists.", "Hit a key..."})) << typed;
        EXPECT_EQ(fe.keys_waited, 1);
    }
    EXPECT_EQ(leaf_records(), leaves);
    EXPECT_EQ(get32(mdb() + 30), next);
    // A trailing blank makes another name.
    EXPECT_TRUE(hfs::make_folder("Docs "));
    flush();
    EXPECT_EQ(hfsutil("hls -fN1"), "Docs\nDocs \n" + ("L" + std::string(30, 'l')) + "\nNotes\n");
}

TEST_F(Folders, ChangeFolderFormsAndTheirLogLines) {
    new_volume();
    hfsutil("hmkdir :Alpha :Alpha:Beta :Gamma && touch f && hcopy -r f :Alpha:file");
    open_volume();
    // Alpha:Beta gets 40 entries so that the listing grows.
    ASSERT_TRUE(hfs::cd_child_exact("Alpha"));
    ASSERT_TRUE(hfs::cd_child_exact("Beta"));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(hfs::create_folder(numbered("D", i, 2)), EngineStatus::OK);
    EXPECT_EQ(cur().capacity, 40);
    ASSERT_TRUE(hfs::cd_root());
    fe.texts.clear();
    start_log();

    const uint32_t alpha = cnid_of(2, "Alpha"), beta = cnid_of(alpha, "Beta");
    EXPECT_FALSE(hfs::cd_parent());  // at the root: nothing, no line
    EXPECT_FALSE(hfs::cd_child("Nothing"));
    EXPECT_TRUE(hfs::cd_child("al*"));  // a pattern, any case
    EXPECT_EQ(cur().cnid, alpha);
    EXPECT_EQ(cur().parent_cnid, 2u);
    EXPECT_EQ(cur().display_name, "Alpha ");
    EXPECT_EQ(cur().entry_count, 2);
    EXPECT_FALSE(hfs::cd_child("file"));  // a file is no folder
    EXPECT_EQ(cur().cnid, alpha);
    EXPECT_TRUE(hfs::cd_child("Beta"));
    EXPECT_EQ(cur().cnid, beta);
    EXPECT_EQ(cur().entry_count, 40);
    EXPECT_EQ(cur().capacity, 40);
    EXPECT_TRUE(hfs::cd_parent());
    EXPECT_EQ(cur().cnid, alpha);
    EXPECT_EQ(cur().capacity, 36);  // small folders shrink the listing back
    EXPECT_TRUE(hfs::cd_child("Beta"));
    EXPECT_TRUE(hfs::cd_root());
    EXPECT_EQ(cur().cnid, 2u);
    EXPECT_EQ(cur().parent_cnid, 1u);
    EXPECT_EQ(cur().display_name, "Root ");
    EXPECT_EQ(cur().entry_count, 2);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"*cd al*\r", "*cd Beta\r", "*cd..\r", "*cd Beta\r", "*cd\\\r"}));
    EXPECT_EQ(fe.texts, std::vector<std::string>{});
}

// Names are literal inside the engine: '*' is a character, trailing blanks
// count, and a folder is found through its CNID and thread.
TEST_F(Folders, LiteralNamesReachTheRightEntry) {
    new_volume();
    // "A!" sorts before "A*", so a pattern look-up of "A*" finds "A!" first.
    hfsutil("hmkdir :A! " + hfs_arg({"A*"}) + " && hmkdir " + hfs_arg({"A*", "Sub"}));
    open_volume();
    const uint32_t star = cnid_of(2, "A*"), aa = cnid_of(2, "A!");
    EXPECT_EQ(names_in(2), (std::vector<std::string>{"A!", "A*"}));

    ASSERT_TRUE(hfs::cd_child_exact("A*"));
    EXPECT_EQ(cur().cnid, star);
    ASSERT_TRUE(hfs::make_folder("New"));  // the valence of "A*" rises, not that of "A!"
    EXPECT_EQ(valence(2, "A*"), 2);
    EXPECT_EQ(valence(2, "A!"), 0);
    ASSERT_TRUE(hfs::cd_child_exact("Sub"));
    ASSERT_TRUE(hfs::cd_parent());
    EXPECT_EQ(cur().cnid, star);
    EXPECT_EQ(cur().name, "A*");
    ASSERT_TRUE(hfs::cd_parent());

    // "A" and "A " are two names; "A" sorts first.
    ASSERT_TRUE(hfs::make_folder("A "));
    ASSERT_TRUE(hfs::make_folder("A"));
    EXPECT_EQ(hfs::find_entry("A"), hfs::RECORD_FOLDER);
    EXPECT_EQ(hfs::find_entry("A "), hfs::RECORD_FOLDER);
    EXPECT_EQ(hfs::find_entry("A  "), 0);
    const uint32_t a_blank = cnid_of(2, "A ");
    EXPECT_EQ(hfs::delete_entry_exact("A "), 1);
    EXPECT_EQ(hfs::find_entry("A"), hfs::RECORD_FOLDER);
    EXPECT_EQ(hfs::find_entry("A "), 0);
    EXPECT_FALSE(hfs::find_thread(a_blank));
    EXPECT_EQ(hfs::rename_entry_exact("A*", "B*"), 1);
    EXPECT_EQ(names_in(2), (std::vector<std::string>{"A", "A!", "B*"}));
    EXPECT_EQ(cnid_of(2, "B*"), star);
    EXPECT_EQ(cnid_of(2, "A!"), aa);

    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hls -fN1"), "A\nA!\nB*\n");
    EXPECT_EQ(hfsutil("hls -fN1 " + hfs_arg({"B*"})), "New\nSub\n");
}

}  // namespace
}  // namespace catalog_test
