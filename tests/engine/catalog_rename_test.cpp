// REN and LABEL: wildcard templates, every match renamed once, names that
// are taken, threads that follow, the volume name in its three places.
#include "catalog_fixtures.h"

namespace catalog_test {
namespace {

constexpr int kKeyY = 0x1559;

class Rename : public CatalogTest {
protected:
    // A folder `name` in the root holding folders of the given names.
    uint32_t folder_of(const std::string& name, const std::vector<std::string>& entries) {
        EXPECT_TRUE(hfs::cd_root());
        EXPECT_EQ(hfs::create_folder(name), EngineStatus::OK);
        EXPECT_TRUE(hfs::cd_child_exact(name));
        for (const auto& e : entries) EXPECT_EQ(hfs::create_folder(e), EngineStatus::OK) << e;
        return cur().cnid;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
            return hfs::compare_literal(a, b) < 0;
        });
        return v;
    }
};

TEST_F(Rename, WildcardTemplates) {
    struct Case {
        const char* old_pattern;
        const char* new_name;
        std::vector<std::string> before, after;
    } cases[] = {
        {"AB*", "XY*", {"ABC", "ABDE", "AC"}, {"AC", "XYC", "XYDE"}},
        {"*.BAK", "*.OLD", {"FOO.BAK", "BAR.TXT", "x.bak"}, {"BAR.TXT", "FOO.OLD", "x.OLD"}},
        {"*.*", "*.OLD", {"R.TXT", "README"}, {"R.OLD", "README.OLD"}},
        // New names that match the pattern again are not renamed again.
        {"A*", "*A", {"A1", "A2", "B"}, {"A1A", "A2A", "B"}},
        {"*", "*X", {"P", "Q"}, {"PX", "QX"}},
        // As on DOS: a '*' of the new name takes the old name from its own
        // position to the extension, a '?' one character.
        {"*1*", "*_*", {"a1b", "11", "c"}, {"11_", "a1b_", "c"}},
        {"g0*.txt", "*.doc", {"g01.txt", "g02.txt", "h03.txt"}, {"g01.doc", "g02.doc", "h03.txt"}},
        {"*.txt", "??x*.md", {"abcd.txt", "v1.2.txt"}, {"abxd.md", "v1x2.md"}},
        {"Top*", "Old*", {"Top01", "Top2"}, {"Old01", "Old2"}},
        // The name after the expansion is cut to 31.
        {"LONG*", "*_WITH_A_SUFFIX_THAT_IS_TOO_LONG", {"LONGNAME"}, {"LONGNAME_WITH_A_SUFFIX_THAT_IS_"}},
    };
    new_volume();
    start_log();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old_pattern);
        const std::string folder = "case" + std::to_string(n++);
        const uint32_t cnid = folder_of(folder, c.before);
        const int changed = static_cast<int>(c.before.size()) -
                            static_cast<int>(std::count_if(c.before.begin(), c.before.end(), [&](const std::string& b) {
                                return std::find(c.after.begin(), c.after.end(), b) != c.after.end();
                            }));
        EXPECT_EQ(hfs::rename_entries(c.old_pattern, c.new_name), changed);
        EXPECT_EQ(names_in(cnid), sorted(c.after));
        EXPECT_EQ(fe.keys_waited, 0);
    }
    flush();
    const CatalogScan s = scan();
    EXPECT_EQ(s.problems(), std::vector<std::string>{});  // the threads carry the new names
    n = 0;
    for (const Case& c : cases) {
        const std::string listing = hfsutil("hls -fN1 :case" + std::to_string(n++));
        std::string want;
        for (const auto& a : sorted(c.after)) want += a + "\n";
        EXPECT_EQ(listing, want) << c.old_pattern;
    }
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "*ren AB*\tXYC\r"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "*ren *.BAK\tFOO.OLD\r"), lines.end());
}

TEST_F(Rename, OneSidedWildcardAsksFirst) {
    new_volume();
    const uint32_t cnid = folder_of("f", {"A1", "A2"});
    EXPECT_EQ(hfs::rename_entries("A*", "B"), 0);  // no key: no
    EXPECT_EQ(fe.texts, (std::vector<std::string>{"Renaming with a wildcard on one side only? [Y/N]", "Hit a key..."}));
    EXPECT_EQ(names_in(cnid), (std::vector<std::string>{"A1", "A2"}));
    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::rename_entries("A*", "B"), 1);  // without '*' in the new name: the first
    EXPECT_EQ(names_in(cnid), (std::vector<std::string>{"A2", "B"}));
    fe.keys = {'y'};
    EXPECT_EQ(hfs::rename_entries("A2", "C*"), 1);   // '*' takes the name from its position
    EXPECT_EQ(names_in(cnid), (std::vector<std::string>{"B", "C2"}));
}

// No two entries of a folder may have equal keys.
TEST_F(Rename, TakenNamesAreRefused) {
    new_volume();
    const std::string long31(31, 'Q');
    const uint32_t cnid = folder_of("f", {"Alpha", "Beta", "X1", "Y1", "X2", long31});
    start_log();
    const uint32_t leaves = leaf_records();
    struct Case {
        const char* old_pattern;
        std::string new_name;
        int renamed;
    } cases[] = {
        {"Alpha", "beta", 0},           // another entry's name in other letters
        {"Beta", long31 + "more", 0},   // equal once cut to 31
        {"X*", "Y*", 1},                // X1 -> Y1 is taken, X2 -> Y2 goes
    };
    for (const Case& c : cases) {
        fe.texts.clear();
        EXPECT_EQ(hfs::rename_entries(c.old_pattern, c.new_name), c.renamed) << c.old_pattern;
        EXPECT_EQ(fe.texts, (std::vector<std::string>{"A file or folder with that name already exists.", "Hit a key..."}));
    }
    EXPECT_EQ(names_in(cnid), sorted({"Alpha", "Beta", "X1", "Y1", "Y2", long31}));
    // A change of letter case of the same entry, and an empty name.
    fe.texts.clear();
    EXPECT_EQ(hfs::rename_entries("alpha", "ALPHA"), 1);
    EXPECT_EQ(hfs::rename_entry_exact("Beta", ""), 1);
    EXPECT_EQ(fe.texts, std::vector<std::string>{});
    EXPECT_EQ(names_in(cnid), sorted({"ALPHA", "Untitled", "X1", "Y1", "Y2", long31}));
    EXPECT_EQ(leaf_records(), leaves);
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"*ren X*\tY2\r", "*ren alpha\tALPHA\r", "*ren Beta\tUntitled\r"}));
}

TEST_F(Rename, FolderThreadFollows) {
    new_volume();
    hfsutil("hmkdir :Old :Old:Inner");
    open_volume();
    const uint32_t old = cnid_of(2, "Old");
    EXPECT_EQ(hfs::rename_entries("Old", "Zed"), 1);
    ASSERT_TRUE(hfs::cd_child("Zed"));
    ASSERT_TRUE(hfs::cd_child("Inner"));
    ASSERT_TRUE(hfs::cd_parent());
    EXPECT_EQ(cur().cnid, old);
    EXPECT_EQ(cur().name, "Zed");
    EXPECT_EQ(cur().display_name, "Zed ");
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hcd :Zed:Inner && hcd :: && hpwd"), "Test:Zed:\n");
}

TEST_F(Rename, LabelNamesTheVolumeInItsThreePlaces) {
    new_volume("Old name");
    hfsutil("hmkdir :Sub");
    open_volume();
    ASSERT_TRUE(hfs::cd_child("Sub"));
    const uint32_t sub = cur().cnid;
    start_log();
    const std::string thirty = "Volume name of thirty letters";  // 29 + 1
    ASSERT_EQ((thirty + "!").size(), 30u);
    // Line mode: the volume is logged in again, the current folder stays,
    // and the result is on the medium without a flush by the caller.
    EXPECT_TRUE(hfs::set_volume_name(thirty + "!"));
    const std::string stored = (thirty + "!").substr(0, 27);
    EXPECT_EQ(cur().cnid, sub);
    const CatalogScan s = scan();
    EXPECT_EQ(s.problems(), std::vector<std::string>{});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.vol.mdb() + 37), s.vol.mdb()[36]), stored);
    EXPECT_NE(s.find(1, stored), nullptr);
    const CatalogRecord* thread = s.find(2, "");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(thread->data + 15), thread->data[14]), stored);
    EXPECT_NE(hfsutil("hvol").find("Volume name is \"" + stored + "\""), std::string::npos);
    // The alternate MDB says the same.
    EXPECT_EQ(std::memcmp(s.vol.img.data() + 1024, s.vol.img.data() + 2878 * 512, 512), 0);

    // An empty name is refused and the old one kept.
    fe.texts.clear();
    EXPECT_FALSE(hfs::set_volume_name(""));
    EXPECT_EQ(fe.texts, (std::vector<std::string>{"The volume name cannot be empty.", "Hit a key..."}));
    EXPECT_EQ(root_name(), stored);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"*label " + stored + "\r"});

    // Full screen: no new log-in, so what the command before it did goes too.
    FullScreenRecorder screen;
    set_front_end(&screen);
    ASSERT_TRUE(hfs::make_folder("Made"));
    EXPECT_TRUE(hfs::set_volume_name("short"));
    set_front_end(&fe);
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hls -RN1"), "Sub\n\n:Sub:\nMade\n\n:Sub:Made:\n");
    EXPECT_NE(hfsutil("hvol").find("Volume name is \"short\""), std::string::npos);
}

}  // namespace
}  // namespace catalog_test
