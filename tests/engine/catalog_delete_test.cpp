// DEL: files with both forks and all their extents, folder trees with the
// confirmation, patterns, folders whose valence is wrong, file threads, and
// what hfsutils sees afterwards.
#include "catalog_fixtures.h"
#include "engine/check.h"

namespace catalog_test {
namespace {

constexpr int kKeyY = 0x1559;  // BIOS key codes: scan code and character
constexpr int kKeyN = 0x316E;

class Delete : public CatalogTest {
protected:
    // T: f1, U: (f2, V: (f3)), W: ()  and a neighbour Tz: (keep), all by hfsutils.
    void tree_volume() {
        new_volume();
        hfsutil("touch x && hmkdir :T :T:U :T:U:V :T:W :Tz && hcopy -r x :T:f1 && hcopy -r x :T:U:f2"
                " && hcopy -r x :T:U:V:f3 && hcopy -r x :Tz:keep");
        open_volume();
    }
    // Sets the valence of a folder in the working copy.
    void set_valence(uint32_t parent, const std::string& name, uint16_t v) {
        uint8_t* node = hfs::find_catalog_key(parent, name);
        ASSERT_NE(node, nullptr);
        set16(hfs::record_data(hfs::record_at(node)) + 4, v);
        ASSERT_TRUE(hfs::write_node(hfs::catalog_cursor().node_number, node));
    }
};

TEST_F(Delete, FileReleasesBothForksAndKeepsTheCounts) {
    new_volume();
    write_macbinary(dir.file("both.bin"), "Both", 3000, 1500);
    hfsutil("hcopy -m both.bin :Both && touch e && hcopy -r e :Empty");
    const uint16_t free_on_disk = get16(load_volume(image).mdb() + 34);
    open_volume();
    start_log();
    const uint32_t files = get32(mdb() + 84), leaves = leaf_records();
    const uint16_t root_files = get16(mdb() + 12), root_val = root_valence();
    const CatalogScan before = scan();
    const CatalogRecord* both = before.find(2, "Both");
    ASSERT_NE(both, nullptr);
    const uint32_t blocks = (get32(both->data + 30) + get32(both->data + 40)) / 512;
    EXPECT_GE(blocks, 9u);

    EXPECT_EQ(hfs::delete_entries("both"), 1);
    EXPECT_EQ(get16(mdb() + 34), free_on_disk + blocks);
    EXPECT_EQ(get32(mdb() + 84), files - 1);
    EXPECT_EQ(get16(mdb() + 12), root_files - 1);
    EXPECT_EQ(root_valence(), root_val - 1);
    EXPECT_EQ(cur().entry_count, root_val - 1);
    EXPECT_EQ(leaf_records(), leaves - 1);
    EXPECT_EQ(hfs::delete_entries("Nothing"), 0);
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    for (const auto& [start, count] : fork_runs(before.vol, *both, 0xFF))
        for (uint32_t b = start; b < start + count; ++b) EXPECT_FALSE(scan().vol.img[3 * 512 + b / 8] & (0x80 >> (b % 8)));
    EXPECT_EQ(hfsutil("hls -fN1"), "Empty\n");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"*del Both\r"});
}

// The engine notes its line through the front-end interface: any listener
// hears it, with no log of transfer/ in between.
TEST_F(Delete, TheLineReachesAListenerOfTheFrontEnd) {
    new_volume();
    hfsutil("touch e && hcopy -r e :Empty");
    open_volume();
    struct Lines : FrontEndListener {
        std::vector<std::string> noted;
        void message_shown(std::optional<std::string_view>, std::optional<std::string_view>) override {}
        void line_noted(std::string_view line) override { noted.emplace_back(line); }
    } heard;
    add_listener(&heard);
    const int deleted = hfs::delete_entries("empty");
    remove_listener(&heard);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(heard.noted, std::vector<std::string>{"*del Empty\r"});
}

// Every extent of both forks goes, with the fork's extents records: the
// bitmap and the free count end where they were before the file came.
TEST_F(Delete, FileWithMoreThanThreeExtentsPerFork) {
    fragmented_file_volume();
    const CatalogScan before = scan_image(image);
    const CatalogRecord* frag = before.find(2, "Frag");
    ASSERT_NE(frag, nullptr);
    ASSERT_GT(fork_runs(before.vol, *frag, 0).size(), 3u);
    ASSERT_GT(fork_runs(before.vol, *frag, 0xFF).size(), 3u);
    EXPECT_EQ(before.problems(), std::vector<std::string>{});
    open_volume();

    EXPECT_EQ(hfs::delete_entries("Frag"), 1);
    EXPECT_EQ(get16(mdb() + 34), free_before_frag);
    flush();
    const CatalogScan after = scan();
    EXPECT_EQ(after.problems(), std::vector<std::string>{});
    EXPECT_TRUE(after.vol.overflow(frag->cnid(), 0).empty());
    EXPECT_TRUE(after.vol.overflow(frag->cnid(), 0xFF).empty());
    const TreeFacts ext = check_tree(after.vol.tree_file(false), false);
    EXPECT_EQ(ext.problem, "");
    // hfsutils can use every block that came back.
    const std::string free_bytes = std::to_string(free_before_frag * 512u);
    hfsutil("head -c " + free_bytes + " /dev/zero > again && hcopy -r again :again");
    EXPECT_NE(hfsutil("hvol").find("Volume has 0 bytes free"), std::string::npos);
}

TEST_F(Delete, FolderTreeAfterConfirmation) {
    tree_volume();
    start_log();
    const uint32_t leaves = leaf_records(), files = get32(mdb() + 84), folders = get32(mdb() + 88);
    const uint16_t root_folders = get16(mdb() + 82);

    fe.keys = {kKeyN};
    EXPECT_EQ(hfs::delete_entries("T"), 0);
    EXPECT_EQ(fe.texts, (std::vector<std::string>{"This directory is not empty.", "Hit a key..."}));
    EXPECT_EQ(leaf_records(), leaves);

    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::delete_entries("T"), 1);
    EXPECT_EQ(cur().cnid, 2u);
    EXPECT_EQ(cur().display_name, "Root ");
    EXPECT_EQ(names_in(2), std::vector<std::string>{"Tz"});
    EXPECT_EQ(leaf_records(), leaves - 11);  // 4 folders, their 4 threads, 3 files
    EXPECT_EQ(get32(mdb() + 84), files - 3);
    EXPECT_EQ(get32(mdb() + 88), folders - 4);
    EXPECT_EQ(get16(mdb() + 82), root_folders - 1);
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hls -RN1"), "Tz\n\n:Tz:\nkeep\n");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"*rd T\r", "*del f1\r", "*rd U\r", "*del f2\r", "*rd V\r",
                                                     "*del f3\r", "*rd W\r"}));
}

TEST_F(Delete, PatternsAndSubfolders) {
    tree_volume();
    hfsutil("touch x && hcopy -r x :Tz:a.TXT && hcopy -r x :Tz:b.txt && hcopy -r x :Tz:c.doc && hmkdir :Tz:Empty");
    open_volume();
    ASSERT_TRUE(hfs::cd_child("Tz"));
    const uint16_t root_files = get16(mdb() + 12), root_folders = get16(mdb() + 82);
    EXPECT_EQ(hfs::delete_entries("*.txt"), 2);
    EXPECT_EQ(names_in(cur().cnid), (std::vector<std::string>{"c.doc", "Empty", "keep"}));
    EXPECT_EQ(hfs::delete_entries("*"), 3);  // an empty folder needs no confirmation
    EXPECT_EQ(fe.keys_waited, 0);
    EXPECT_EQ(cur().entry_count, 0);
    EXPECT_EQ(get16(mdb() + 12), root_files);
    EXPECT_EQ(get16(mdb() + 82), root_folders);
    ASSERT_TRUE(hfs::cd_parent());
    // Without '*', the first entry that matches.
    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::delete_entries("t"), 1);
    EXPECT_EQ(names_in(2), std::vector<std::string>{"Tz"});
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hls -RN1"), "Tz\n\n:Tz:\n");
}

// A folder whose valence disagrees with its entries stops DEL before
// anything of it goes, and the current folder stays.
TEST_F(Delete, WrongValenceDeletesNothing) {
    struct Case {
        const char* what;
        uint32_t parent_of;  // 0: T in the root; 1: V in T:U
        const char* name;
        uint16_t valence;
    } cases[] = {{"more than its entries", 0, "T", 5},
                 {"zero with entries", 0, "T", 0},
                 {"deep inside", 1, "V", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree_volume();
        // Checked while sound: the count goes wrong after it, in this run.
        ASSERT_TRUE(hfs::volume_writable()) << fe.all();
        const uint32_t parent = c.parent_of == 0 ? 2 : cnid_of(cnid_of(2, "T"), "U");
        set_valence(parent, c.name, c.valence);
        start_log();
        const uint32_t leaves = leaf_records();
        const std::vector<std::string> t_before = names_in(cnid_of(2, "T"));
        fe.keys = {kKeyY};
        EXPECT_EQ(hfs::delete_entries("T*"), 0);
        EXPECT_EQ(fe.texts, (std::vector<std::string>{"A folder's entry count is wrong. Nothing was deleted.", "Hit a key..."}));
        EXPECT_EQ(leaf_records(), leaves);
        EXPECT_EQ(names_in(2), (std::vector<std::string>{"T", "Tz"}));
        EXPECT_EQ(names_in(cnid_of(2, "T")), t_before);
        EXPECT_EQ(cur().cnid, 2u);
        EXPECT_EQ(log_lines(), std::vector<std::string>{});
        // The same through the record itself.
        fe.texts.clear();
        EXPECT_EQ(hfs::delete_folder_tree(hfs::find_catalog_key(2, "T")), EngineStatus::DAMAGED);
        EXPECT_EQ(leaf_records(), leaves);
        EXPECT_TRUE(fe.saw("A folder's entry count is wrong. Nothing was deleted."));
        EXPECT_FALSE(hfs::engine().damaged);
        hfs::engine_exit();
    }
}

// A Mac's file thread: renamed with its file, deleted with it; a folder
// tree's walk stays inside its folder though the next keys are that thread
// and another folder's entries.
TEST_F(Delete, FileThreadsAndNeighbouringKeys) {
    new_volume();
    // CNIDs in creation order: F, then g, then K.
    hfsutil("touch x && hmkdir :F && hcopy -r x :F:in1 && hcopy -r x :F:in2 && hcopy -r x :g && hmkdir :K"
            " && hcopy -r x :K:other");
    open_volume();
    const uint32_t g = cnid_of(2, "g"), f = cnid_of(2, "F"), gg = cnid_of(2, "K");
    ASSERT_LT(f, g);
    ASSERT_LT(g, gg);
    {
        uint8_t key[hfs::catalog_key::MAX_SIZE] = {};
        hfs::write_catalog_key(key, g, "");
        uint8_t t[hfs::thread_record::SIZE] = {};
        t[0] = hfs::RECORD_FILE_THREAD;
        set32(t + 10, 2);
        t[14] = 1;
        t[15] = 'g';
        ASSERT_EQ(hfs::insert_catalog_record(key, t, sizeof t), EngineStatus::OK);
        set32(hfs::catalog_cursor().header + 20, leaf_records() + 1);
        uint8_t* node = hfs::find_catalog_key(2, "g");
        hfs::record_data(hfs::record_at(node))[2] |= hfs::FILE_FLAG_THREAD;
        ASSERT_TRUE(hfs::write_node(hfs::catalog_cursor().node_number, node));
    }
    flush();
    ASSERT_EQ(scan().problems(), std::vector<std::string>{});

    const uint32_t leaves = leaf_records();
    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::delete_entries("F"), 1);
    EXPECT_EQ(leaf_records(), leaves - 4);
    EXPECT_EQ(names_in(gg), std::vector<std::string>{"other"});
    ASSERT_NE(hfs::find_thread(g), nullptr);

    EXPECT_EQ(hfs::rename_entries("g", "h"), 1);
    flush();
    CatalogScan s = scan();
    EXPECT_EQ(s.problems(), std::vector<std::string>{});
    const CatalogRecord* t = s.find(g, "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->data + 15), t->data[14]), "h");
    EXPECT_EQ(hfsutil("hls -RN1"), "h\nK\n\n:K:\nother\n");

    EXPECT_EQ(hfs::delete_entries("h"), 1);
    EXPECT_EQ(hfs::find_thread(g), nullptr);
    EXPECT_EQ(leaf_records(), leaves - 6);
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hls -RN1"), "K\n\n:K:\nother\n");
}

}  // namespace
}  // namespace catalog_test
