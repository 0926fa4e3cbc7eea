// Catalog updates: the fit test, leaf splits, the rebuilt index over 11 and
// 12 leaves, deleting the last record of a leaf, renaming, and hfsutils
// reading what the engine wrote.
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

constexpr uint32_t kFloppy = 2880 * 512;

class Updates : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        path = hformat_image(dir, "f.img", kFloppy);
        boot(path);
        login();
    }
    const std::vector<hfs::LeafEntry>& leaves() { return hfs::catalog_cursor().state.leaves; }
    uint8_t* stored(uint32_t n) { return hfs::catalog_cursor().work_file.bytes.data() + n * 512; }
    TreeFacts flushed_catalog() {
        EXPECT_TRUE(hfs::flush_volume()) << fe.all();
        return check_tree(load_volume(path).tree_file(true), true);
    }
    std::string hls(const std::string& args = "-1") {
        const RunResult r = run_in(dir, "hmount '" + path + "' >/dev/null && hls " + args + " && humount");
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
    std::string path;
};

// The new volume's only leaf holds the root folder record and its thread
// (free space at 150, 2 records). Two files named "a" and "b" (110 bytes
// each) leave room for a third whose name has 18 characters: the fit sum
// free + key length + 102 + 2 x count + 8 is then exactly 512.
TEST_F(Updates, FitTestAtExactly512DoesNotSplitOneByteMoreDoes) {
    for (const auto& [name_length, split] : {std::pair{18, false}, std::pair{19, true}}) {
        SCOPED_TRACE(name_length);
        login();
        ASSERT_EQ(leaves().size(), 1u);
        ASSERT_EQ(add_file(2, "a"), EngineStatus::OK);
        ASSERT_EQ(add_file(2, "b"), EngineStatus::OK);
        ASSERT_EQ(add_file(2, std::string(static_cast<size_t>(name_length), 'c')), EngineStatus::OK);
        EXPECT_EQ(leaves().size(), split ? 2u : 1u);
        if (!split) {
            EXPECT_EQ(get16(stored(leaves()[0].node) + 10), 5);
        }
        EXPECT_EQ(list_folder(2).size(), 3u);
    }
}

TEST_F(Updates, AFiveRecordLeafSplitsThreeTwoAndTheNewLeafFollows) {
    for (const char* n : {"a", "b", "c"}) ASSERT_EQ(add_file(2, n), EngineStatus::OK);
    const uint32_t old_leaf = leaves()[0].node;
    ASSERT_EQ(get16(stored(old_leaf) + 10), 5);
    ASSERT_NE(hfs::read_node(old_leaf), nullptr);
    ASSERT_EQ(hfs::split_leaf(), EngineStatus::OK);
    ASSERT_EQ(leaves().size(), 2u);
    const uint32_t fresh = leaves()[1].node;
    EXPECT_EQ(leaves()[0].node, old_leaf);
    EXPECT_EQ(get16(stored(old_leaf) + 10), 3);
    EXPECT_EQ(get16(stored(fresh) + 10), 2);
    EXPECT_EQ(get32(stored(old_leaf)), fresh);
    EXPECT_EQ(get32(stored(fresh) + 4), old_leaf);
    EXPECT_EQ(get32(hfs::catalog_cursor().header + 24), old_leaf);  // the first leaf stays
    EXPECT_EQ(get32(hfs::catalog_cursor().header + 28), fresh);
    EXPECT_EQ(std::string(leaves()[1].name, leaves()[1].name_length), "b");
    const TreeFacts t = flushed_catalog();
    EXPECT_EQ(t.problem, "");
    EXPECT_EQ(t.depth, 2u);
    EXPECT_EQ(hls(), "a\nb\nc\n");
}

// 11 leaves: one index node of 11 records, depth 2; 12 leaves: two index
// nodes under a root, depth 3.
TEST_F(Updates, ElevenAndTwelveLeaves) {
    int i = 0;
    for (const auto& [leaf_count, depth, counts] :
         {std::tuple{11u, 2u, std::vector<uint32_t>{11}}, std::tuple{12u, 3u, std::vector<uint32_t>{2, 11, 1}}}) {
        while (leaves().size() < leaf_count) ASSERT_EQ(add_file(2, numbered("File ", i++)), EngineStatus::OK);
        set_root_valence(static_cast<uint16_t>(i));
        const TreeFacts t = flushed_catalog();
        EXPECT_EQ(t.problem, "");
        EXPECT_EQ(t.leaves, leaf_count);
        EXPECT_EQ(t.depth, depth);
        EXPECT_EQ(t.index_counts, counts);
        const std::string out = hls();
        EXPECT_NE(out.find(numbered("File ", i - 1) + "\n"), std::string::npos);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), i);
    }
}

TEST_F(Updates, DeletingTheOnlyRecordOfALeafUnlinksZeroesAndFreesIt) {
    for (int i = 0; i < 12; ++i) ASSERT_EQ(add_file(2, numbered("F", i, 2)), EngineStatus::OK);
    ASSERT_GE(leaves().size(), 4u);
    const hfs::LeafEntry middle = leaves()[2];
    const uint32_t before = leaves()[1].node, after = leaves()[3].node;
    // Empty the third leaf one record at a time.
    while (get16(stored(middle.node) + 10) > 1) {
        uint8_t* n = hfs::read_node(middle.node);
        hfs::catalog_cursor().record_index = 1;
        const uint8_t* k = hfs::record_at(n);
        ASSERT_EQ(remove_file(2, std::string(reinterpret_cast<const char*>(k + 7), k[6])), EngineStatus::OK);
    }
    const uint32_t free_before = get32(hfs::catalog_cursor().header + 40);
    ASSERT_EQ(remove_file(2, std::string(middle.name, middle.name_length)), EngineStatus::OK);
    EXPECT_EQ(get32(hfs::catalog_cursor().header + 40), free_before + 1);
    EXPECT_TRUE(std::all_of(stored(middle.node), stored(middle.node) + 512, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(hfs::tree_node_in_use(hfs::catalog_cursor(), middle.node));
    EXPECT_EQ(get32(stored(before)), after);
    EXPECT_EQ(get32(stored(after) + 4), before);
    set_root_valence(static_cast<uint16_t>(list_folder(2).size()));
    const TreeFacts t = flushed_catalog();
    EXPECT_EQ(t.problem, "");
    const std::string out = hls();
    EXPECT_EQ(out.find(std::string(middle.name, middle.name_length) + "\n"), std::string::npos);
    EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), list_folder(2).size());
}

TEST_F(Updates, RenamingMovesTheRecordAndKeepsItsData) {
    for (const char* n : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"}) ASSERT_EQ(add_file(2, n), EngineStatus::OK);
    uint8_t* node = hfs::find_catalog_key(2, "Beta");
    ASSERT_NE(node, nullptr);
    const Bytes data(hfs::record_data(hfs::record_at(node)), hfs::record_data(hfs::record_at(node)) + 102);
    ASSERT_EQ(hfs::replace_key(node, "Omega"), EngineStatus::OK);
    EXPECT_EQ(hfs::find_catalog_key(2, "Beta"), nullptr);
    node = hfs::find_catalog_key(2, "Omega");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(Bytes(hfs::record_data(hfs::record_at(node)), hfs::record_data(hfs::record_at(node)) + 102) == data);
    EXPECT_EQ(list_folder(2), (std::vector<std::string>{"Alpha", "Delta", "Epsilon", "Gamma", "Omega", "Zeta"}));
    // A name another record has: nothing changes.
    node = hfs::find_catalog_key(2, "Omega");
    EXPECT_EQ(hfs::replace_key(node, "zeta"), EngineStatus::EXISTS);
    EXPECT_NE(hfs::find_catalog_key(2, "Omega"), nullptr);
    set_root_valence(6);
    EXPECT_EQ(flushed_catalog().problem, "");
    EXPECT_EQ(hls(), "Alpha\nDelta\nEpsilon\nGamma\nOmega\nZeta\n");
}

// A node map with no clear bit under a free count that says otherwise is
// damage: the insertion stops, and the flush writes nothing.
TEST_F(Updates, AFullNodeMapWithFreeNodesCountedIsDamage) {
    uint8_t* h = hfs::catalog_cursor().header;
    for (uint32_t n = 0; n < 22; ++n) h[248 + n / 8] = static_cast<uint8_t>(h[248 + n / 8] | (0x80 >> (n % 8)));
    const Bytes before = read_file(path);
    EngineStatus st = EngineStatus::OK;
    for (int i = 0; i < 10 && st == EngineStatus::OK; ++i) st = add_file(2, numbered("F", i, 2));
    EXPECT_EQ(st, EngineStatus::DAMAGED);
    EXPECT_TRUE(fe.saw("The volume is damaged: the node map of the catalog file has no free node.")) << fe.all();
    EXPECT_FALSE(hfs::flush_volume());
    EXPECT_TRUE(read_file(path) == before);
}

// A leaf written back with another first key (a caller editing a key in
// place) is taken into account by the next search.
TEST_F(Updates, AFirstKeyChangedThroughWriteNodeIsSeen) {
    for (int i = 0; i < 12; ++i) ASSERT_EQ(add_file(2, numbered("F", i * 10, 3)), EngineStatus::OK);
    const hfs::LeafEntry third = leaves()[2];
    const std::string old_name(third.name, third.name_length);
    uint8_t* node = hfs::find_catalog_key(2, old_name);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(hfs::catalog_cursor().record_index, 0);
    // Five less, so that the key is below the leaf's old first key but still
    // after the last key of the leaf before.
    const std::string new_name = numbered("F", std::stoi(old_name.substr(1)) - 5, 3);
    uint8_t* key = hfs::record_at(node);
    std::memcpy(key + 7, new_name.data(), new_name.size());
    ASSERT_TRUE(hfs::write_node(hfs::catalog_cursor().node_number, node));
    ASSERT_NE(hfs::find_catalog_key(2, new_name), nullptr);
    EXPECT_EQ(hfs::find_catalog_key(2, old_name), nullptr);
}

// Many insertions and deletions in mixed order keep a valid tree that
// hfsutils reads entry for entry.
TEST_F(Updates, MixedInsertionsAndDeletionsAsHfsutilsSeesThem) {
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) names.push_back(numbered("Doc ", (i * 37) % 150, 3));
    for (const auto& n : names) ASSERT_EQ(add_file(2, n), EngineStatus::OK);
    std::set<std::string> kept(names.begin(), names.end());
    for (int i = 0; i < 150; i += 3) {
        ASSERT_EQ(remove_file(2, numbered("Doc ", i, 3)), EngineStatus::OK);
        kept.erase(numbered("Doc ", i, 3));
    }
    set_root_valence(static_cast<uint16_t>(kept.size()));
    const TreeFacts t = flushed_catalog();
    EXPECT_EQ(t.problem, "");
    std::string want;
    for (const auto& n : kept) want += n + "\n";
    EXPECT_EQ(hls(), want);
    // hfsutils looks single files up through the index.
    auto found = [&](const std::string& name) {
        return run_in(dir, "hmount '" + path + "' >/dev/null && hcopy -r ':" + name + "' /dev/null").status == 0;
    };
    EXPECT_TRUE(found("Doc 149"));
    EXPECT_TRUE(found("Doc 001"));
    EXPECT_FALSE(found("Doc 000"));
}

}  // namespace
}  // namespace engine_test
