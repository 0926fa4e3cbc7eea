// Catalog searches: patterns across leaf boundaries under an index, literal
// names holding '*' and trailing blanks, threads, empty folders and
// insertion points.
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

class Search : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        path = hformat_image(dir, "f.img", 2880 * 512);
        boot(path);
        login();
    }
    // The first name of a leaf, from the working copy.
    static std::string first_name(uint32_t leaf) {
        const uint8_t* p = hfs::catalog_cursor().work_file.bytes.data() + leaf * 512;
        const uint8_t* k = p + get16(p + 510);
        return std::string(reinterpret_cast<const char*>(k + 7), k[6]);
    }
    static std::string name_at(uint8_t* node) {
        const uint8_t* k = node ? hfs::record_at(node) : nullptr;
        if (!k) return "<none>";
        return std::string(reinterpret_cast<const char*>(k + 7), k[6]);
    }
    // A folder record (parent, name, cnid) with its thread.
    void add_folder(uint32_t parent, const std::string& name, uint32_t cnid) {
        uint8_t key[hfs::catalog_key::MAX_SIZE] = {};
        hfs::write_catalog_key(key, parent, name);
        uint8_t rec[hfs::folder_record::SIZE] = {};
        rec[0] = hfs::RECORD_FOLDER;
        set32(rec + hfs::folder_record::CNID, cnid);
        ASSERT_EQ(hfs::insert_catalog_record(key, rec, hfs::folder_record::SIZE), EngineStatus::OK);
        uint8_t tkey[hfs::catalog_key::MAX_SIZE] = {};
        hfs::write_catalog_key(tkey, cnid, "");
        uint8_t thread[hfs::thread_record::SIZE] = {};
        thread[0] = hfs::RECORD_FOLDER_THREAD;
        set32(thread + hfs::thread_record::PARENT, parent);
        thread[hfs::thread_record::NAME] = static_cast<uint8_t>(name.size());
        std::memcpy(thread + hfs::thread_record::NAME + 1, name.data(), name.size());
        ASSERT_EQ(hfs::insert_thread_record(tkey, thread), EngineStatus::OK);
        uint8_t* h = hfs::catalog_cursor().header;
        set32(h + 20, get32(h + 20) + 2);
    }
    std::string path;
};

// CHAPTER names spread over several leaves under a depth-2 index: a prefix
// pattern finds the first of them, not the first of the leaf whose index key
// it matches, and the walk from there meets all of them.
TEST_F(Search, PrefixPatternFindsNamesBeforeTheFirstMatchingIndexKey) {
    std::vector<std::string> chapters;
    for (int i = 1; i <= 8; ++i) chapters.push_back(numbered("CHAPTER ", i, 2));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(add_file(2, numbered("BOOK ", i, 2)), EngineStatus::OK);
    for (const auto& c : chapters) ASSERT_EQ(add_file(2, c), EngineStatus::OK);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(add_file(2, numbered("ZED ", i, 2)), EngineStatus::OK);
    set_root_valence(16);
    ASSERT_TRUE(hfs::flush_volume());
    const TreeFacts t = check_tree(load_volume(path).tree_file(true), true);
    ASSERT_EQ(t.problem, "");
    ASSERT_EQ(t.depth, 2u);
    // Some leaf after the first chapter's begins with a chapter: the straddle.
    const auto& leaves = hfs::catalog_cursor().state.leaves;
    int leaves_starting_with_a_chapter = 0;
    for (const auto& l : leaves)
        leaves_starting_with_a_chapter += std::string(l.name, l.name_length).rfind("CHAPTER", 0) == 0;
    ASSERT_GE(leaves_starting_with_a_chapter, 1);
    ASSERT_NE(std::string(leaves[0].name, leaves[0].name_length).rfind("CHAPTER", 0), 0u);

    for (const char* pattern : {"CHAPTER*", "chapter*", "CHAP*", "CHAPTER 0*"}) {
        SCOPED_TRACE(pattern);
        uint8_t* node = hfs::find_catalog_record(pattern, hfs::KIND_ANY, 2);
        ASSERT_NE(node, nullptr);
        std::vector<std::string> seen;
        for (; node; node = hfs::next_folder_entry(2)) {
            const std::string n = name_at(node);
            if (!hfs::match_name(pattern, n).matches) break;
            seen.push_back(n);
        }
        EXPECT_EQ(seen, chapters);
        // The real index, rebuilt by the flush, leads to the leaf that holds
        // the first chapter, or to the one before when that leaf begins with it.
        uint8_t* root = hfs::read_node(get32(hfs::catalog_cursor().header + 16));
        uint8_t* leaf = hfs::descend_index(root, pattern, 2);
        ASSERT_NE(leaf, nullptr);
        std::vector<std::string> in_leaf;
        for (unsigned i = 0; i < get16(leaf + 10); ++i) {
            hfs::catalog_cursor().record_index = static_cast<uint16_t>(i);
            in_leaf.push_back(name_at(leaf));
        }
        const bool holds_first = std::count(in_leaf.begin(), in_leaf.end(), chapters.front()) == 1;
        const uint32_t next = get32(leaf);
        if (!holds_first) {
            EXPECT_EQ(first_name(next), chapters.front());
            for (const auto& n : in_leaf) EXPECT_FALSE(hfs::match_name(pattern, n).matches) << n;
        }
    }
    // Exact names keep finding themselves, and stop early when absent.
    EXPECT_EQ(name_at(hfs::find_catalog_record("CHAPTER 05", hfs::KIND_FILE, 2)), "CHAPTER 05");
    EXPECT_EQ(name_at(hfs::find_catalog_record("chapter 05   ", hfs::KIND_ANY, 2)), "CHAPTER 05");
    EXPECT_EQ(hfs::find_catalog_record("CHAPTER 09", hfs::KIND_ANY, 2), nullptr);
    EXPECT_EQ(hfs::find_catalog_record("AARDVARK", hfs::KIND_ANY, 2), nullptr);
    EXPECT_EQ(hfs::find_catalog_record("CHAPTER 05", hfs::KIND_FOLDER, 2), nullptr);
}

// HFS names may hold '*' and end in blanks: the engine's own look-ups and
// the insertion order take them literally ("A" before "A ").
TEST_F(Search, LiteralNamesWithStarsAndTrailingBlanks) {
    for (const char* n : {"AXB", "A*B", "A ", "A", "B*"}) ASSERT_EQ(add_file(2, n), EngineStatus::OK);
    EXPECT_EQ(list_folder(2), (std::vector<std::string>{"A", "A ", "A*B", "AXB", "B*"}));
    EXPECT_EQ(name_at(hfs::find_catalog_key(2, "A*B")), "A*B");
    EXPECT_EQ(name_at(hfs::find_catalog_key(2, "A ")), "A ");
    EXPECT_EQ(name_at(hfs::find_catalog_key(2, "a")), "A");
    EXPECT_EQ(hfs::find_catalog_key(2, "A  "), nullptr);
    EXPECT_EQ(hfs::find_catalog_key(2, "B"), nullptr);
    EXPECT_EQ(add_file(2, "a"), EngineStatus::EXISTS);
    EXPECT_EQ(add_file(2, "A*B"), EngineStatus::EXISTS);
    // A user pattern "B*" is a wildcard: it finds the name "B*" as a match.
    EXPECT_EQ(name_at(hfs::find_catalog_record("B*", hfs::KIND_ANY, 2)), "B*");
    // Insertion points, literal.
    uint8_t* node = hfs::find_insert_position("A  ", 2);
    ASSERT_NE(node, nullptr);
    if (hfs::catalog_cursor().record_index == hfs::RECORD_INDEX_END) {
        hfs::catalog_cursor().record_index = static_cast<uint16_t>(get16(node + 10) - 1);
        EXPECT_EQ(name_at(node), "A ");
    } else {
        EXPECT_EQ(name_at(node), "A*B");
    }
    set_root_valence(5);
    ASSERT_TRUE(hfs::flush_volume());
    const RunResult r = run_in(dir, "hmount '" + path + "' >/dev/null && hls -1 && humount");
    EXPECT_EQ(r.out, "A\nA \nA*B\nAXB\nB*\n");
}

TEST_F(Search, ThreadsEmptyFoldersAndTheEndOfAFolder) {
    add_folder(2, "Empty", 100);
    ASSERT_EQ(add_file(2, "Zfile", 101), EngineStatus::OK);
    EXPECT_EQ(hfs::find_catalog_record("*", hfs::KIND_ANY, 100), nullptr);
    uint8_t* t = hfs::find_catalog_record("*", hfs::KIND_FOLDER_THREAD, 100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hfs::record_type(hfs::record_at(t)), hfs::RECORD_FOLDER_THREAD);
    EXPECT_NE(hfs::find_thread(100), nullptr);
    EXPECT_EQ(hfs::find_catalog_record("*", hfs::KIND_FOLDER_THREAD, 101), nullptr);
    EXPECT_EQ(hfs::find_thread(101), nullptr);
    EXPECT_EQ(name_at(hfs::find_catalog_record("EMPTY", hfs::KIND_FOLDER, 2)), "Empty");
    EXPECT_EQ(hfs::find_catalog_record("EMPTY", hfs::KIND_FILE, 2), nullptr);

    // The name that sorts last goes after the folder's last entry; a folder
    // with a larger CNID than any goes to the end of the last leaf.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(add_file(100, numbered("In ", i, 2), 200 + static_cast<uint32_t>(i)), EngineStatus::OK);
    uint8_t* node = hfs::find_insert_position("ZZZ", 100);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(hfs::catalog_cursor().record_index, hfs::RECORD_INDEX_END);
    hfs::catalog_cursor().record_index = static_cast<uint16_t>(get16(node + 10) - 1);
    EXPECT_EQ(name_at(node), "In 19");
    node = hfs::find_insert_position("In 10x", 100);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(name_at(node), "In 11");
    node = hfs::find_insert_position("", 5000);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(hfs::catalog_cursor().record_index, hfs::RECORD_INDEX_END);
    EXPECT_EQ(hfs::catalog_cursor().node_number, get32(hfs::catalog_cursor().header + 28));
    EXPECT_EQ(list_folder(100).size(), 20u);
}

}  // namespace
}  // namespace engine_test
