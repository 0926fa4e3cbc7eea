// The flush writes back only the tree nodes that changed and rebuilds the
// index only when the leaves it stands on changed, yet leaves the medium as
// a whole write-back of the working copy would: a 20 MB volume written by
// hfsutils (an index above the leaves, free catalog nodes filled with a
// pattern that must survive), a series of small commands, every sector the
// engine writes counted at the sector layer.
#include <set>

#include "interop_fixture.h"

namespace interop_test {
namespace {

constexpr uint64_t kVolumeBytes = 20ull << 20;
constexpr int kFiles = 300;
constexpr uint8_t kFreeNodeFill = 0xA5;

// Every request of the sector layer, in order.
struct Request {
    uint16_t op;
    uint32_t sector;
    uint16_t count;
};
std::vector<Request> g_requests;
disk::SectorIo g_real_io = nullptr;
uint16_t counting_io(const disk::SectorRequest& r) {
    g_requests.push_back({r.op, r.sector, r.count});
    return g_real_io(r);
}

class FlushChangedNodes : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        image = hformat_image(dir, "v.img", kVolumeBytes, "Changed");
        fs::create_directory(dir.file("many"));
        for (int i = 0; i < kFiles; ++i)
            write_file(dir.file("many/" + numbered("f", i, 3)), pattern(static_cast<uint32_t>(i), 100));
        hfsutil("hmkdir :A :B && hcopy -r many/* :A:");
        fill_free_catalog_nodes();
        hfs::engine_exit();
        boot(image, disk::ACCESS_IOCTL, 'D');
        g_real_io = disk::disk_context().sector_io;
        disk::disk_context().sector_io = counting_io;
        hfs::log_in_volume();
        fe.texts.clear();
    }
    void TearDown() override {
        disk::disk_context().sector_io = g_real_io;
        g_requests.clear();
        CatalogTest::TearDown();
    }

    // Absolute sector of each catalog node, from the MDB's extents.
    std::vector<uint32_t> node_sectors(const uint8_t* m) const {
        const uint32_t spb = get32(m + 20) / 512, first = get16(m + 28);
        std::vector<uint32_t> out;
        for (int i = 0; i < 3; ++i)
            for (uint32_t s = 0; s < get16(m + 152 + 4 * i) * spb; ++s)
                out.push_back(first + get16(m + 150 + 4 * i) * spb + s);
        return out;
    }
    Bytes catalog_on_medium() {
        const Bytes img = read_prefix(image, 8u << 20);
        Bytes out;
        for (uint32_t s : node_sectors(img.data() + 1024))
            out.insert(out.end(), img.begin() + s * 512, img.begin() + (s + 1) * 512);
        return out;
    }
    // Stands for whatever another system left in nodes it does not use.
    void fill_free_catalog_nodes() {
        Bytes img = read_file(image);
        const std::vector<uint32_t> at = node_sectors(img.data() + 1024);
        const uint8_t* header = img.data() + at[0] * 512;
        const uint32_t total = get32(header + hfs::btree_header::TOTAL_NODES);
        ASSERT_LE(total, hfs::btree_header::MAP_NODES) << "the fixture's map is the header's alone";
        for (uint32_t n = 1; n < total; ++n)
            if (!(header[hfs::btree_header::MAP_RECORD + n / 8] & (0x80 >> n % 8))) std::memset(img.data() + at[n] * 512, kFreeNodeFill, 512);
        write_file(image, img);
    }
    // The catalog nodes read or written since the last call, each as often
    // as it was.
    std::multiset<uint32_t> nodes_moved(uint16_t op) {
        const std::vector<uint32_t> at = node_sectors(hfs::mdb_buffer());
        std::multiset<uint32_t> out;
        for (const Request& r : g_requests)
            if (r.op == op)
                for (uint32_t n = 0; n < at.size(); ++n)
                    if (at[n] >= r.sector && at[n] < r.sector + r.count) out.insert(n);
        g_requests.clear();
        return out;
    }
    static std::vector<std::pair<uint32_t, std::string>> leaf_table() {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const hfs::LeafEntry& e : hfs::catalog_cursor().state.leaves)
            out.emplace_back(e.node, std::to_string(e.id) + ":" + std::string(e.name, e.name_length));
        return out;
    }
};

TEST_F(FlushChangedNodes, OnlyChangedNodesAreWrittenAndTheIndexOnlyWhenItsLeavesChange) {
    {
        const Bytes cat = catalog_on_medium();
        ASSERT_GE(get16(cat.data() + hfs::btree_header::DEPTH), 2) << "the fixture needs an index";
        ASSERT_GT(std::count(cat.begin(), cat.end(), kFreeNodeFill), 100 * 512);
        // The log-in read the nodes in use once each, in a few large
        // requests, and not the free ones after them.
        const hfs::WorkingCopy& copy = hfs::catalog_cursor().work_file;
        uint32_t in_use = 0, requests = 0;
        for (uint32_t n = 0; n < copy.node_count(); ++n) in_use += hfs::tree_node_in_use(hfs::catalog_cursor(), n);
        for (const Request& r : g_requests) requests += r.op == disk::OP_READ && r.count > 1;
        const std::multiset<uint32_t> read = nodes_moved(disk::OP_READ);
        EXPECT_EQ(std::set<uint32_t>(read.begin(), read.end()).size(), read.size()) << "a node read twice";
        EXPECT_GE(read.size(), in_use);
        EXPECT_LT(read.size(), copy.node_count() / 2);
        EXPECT_LE(requests, 2 + (read.size() + 127) / 128 * 2);
    }
    const uint32_t a = cnid_of(2, "A");
    struct Case {
        const char* what;
        std::function<void()> run;
        bool leaves_change;
    };
    const std::vector<Case> cases = {
        {"a folder in the root", [] { ASSERT_TRUE(hfs::make_folder("New")); }, false},
        {"a file renamed in place", [] {
             ASSERT_TRUE(hfs::cd_child_exact("A"));
             EXPECT_EQ(hfs::rename_entries("f150", "f150x"), 1);
             ASSERT_TRUE(hfs::cd_root());
         }, false},
        {"forty folders: leaves split", [] {
             ASSERT_TRUE(hfs::cd_child_exact("B"));
             for (int i = 0; i < 40; ++i) ASSERT_TRUE(hfs::make_folder(numbered("Sub", i, 2)));
             ASSERT_TRUE(hfs::cd_root());
         }, true},
        {"a hundred files deleted: leaves emptied", [] {
             ASSERT_TRUE(hfs::cd_child_exact("A"));
             EXPECT_EQ(hfs::delete_entries("f1*"), 100);
             ASSERT_TRUE(hfs::cd_root());
         }, true},
        {"a leaf's first record renamed in place: its index key changes", [&] {
             std::string first;
             for (const hfs::LeafEntry& e : hfs::catalog_cursor().state.leaves)
                 if (e.id == a && e.name_length == 4) first.assign(e.name, e.name_length);
             ASSERT_FALSE(first.empty());
             ASSERT_TRUE(hfs::cd_child_exact("A"));
             EXPECT_EQ(hfs::rename_entries(first, first + "x"), 1);
             ASSERT_TRUE(hfs::cd_root());
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = catalog_on_medium();
        const auto table_before = leaf_table();
        g_requests.clear();
        c.run();
        flush();
        const Bytes after = catalog_on_medium();
        const hfs::WorkingCopy& copy = hfs::catalog_cursor().work_file;
        ASSERT_EQ(after.size(), copy.bytes.size());

        std::set<uint32_t> changed;
        std::set<uint32_t> index_written;
        for (uint32_t n = 0; n < copy.node_count(); ++n) {
            const size_t o = size_t{n} * 512;
            // What a write-back of the whole copy leaves, and what was never
            // read stays as it was.
            const uint8_t* want = copy.loaded[n] ? copy.bytes.data() + o : before.data() + o;
            EXPECT_EQ(std::memcmp(after.data() + o, want, 512), 0) << "node " << n;
            if (std::memcmp(after.data() + o, before.data() + o, 512) != 0) changed.insert(n);
        }
        const std::multiset<uint32_t> moved = nodes_moved(disk::OP_WRITE);
        const std::set<uint32_t> written(moved.begin(), moved.end());
        EXPECT_EQ(written.size(), moved.size()) << "a node written twice";
        EXPECT_EQ(written, changed);
        for (uint32_t n : written)
            if (before[size_t{n} * 512 + 8] == 0 || after[size_t{n} * 512 + 8] == 0) index_written.insert(n);
        EXPECT_EQ(leaf_table() != table_before, c.leaves_change);
        EXPECT_EQ(!index_written.empty(), c.leaves_change) << index_written.size() << " index nodes written";
        if (!c.leaves_change) {
            EXPECT_LT(written.size(), 20u);
        }
    }
    EXPECT_EQ(names_in(a).size(), size_t{kFiles - 100});

    // Another reader agrees with the result, and so does a fresh log-in.
    const std::string listing = hfsutil("hls -RaN1U");
    EXPECT_EQ(engine_listing(), listing);
    const CatalogScan s = scan_prefix(image, 8u << 20);
    EXPECT_EQ(s.problems(), std::vector<std::string>{});
    hfs::engine_exit();
    boot(image, disk::ACCESS_IOCTL, 'D');
    hfs::log_in_volume();
    EXPECT_TRUE(hfs::volume_writable()) << fe.all();
    EXPECT_EQ(engine_listing(), listing);
}

}  // namespace
}  // namespace interop_test
