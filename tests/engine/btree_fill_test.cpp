// How full the catalog's nodes are: the same empty files created by the
// engine and by hfsutils (one hcopy of all of them, in the same order) on
// two 100 MB volumes made by hformat; the engine's catalog uses at most 5%
// more nodes (the header's total less its free count) than hfsutils', and
// hfsutils lists the same files on both.
#include "volume_fixture.h"

#include "engine/file_create.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

// Names F00000.txt, F00001.txt, ... in name order, or shuffled (a
// Fisher-Yates shuffle driven by a fixed linear congruential generator).
std::vector<std::string> file_names(int n, bool shuffled) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(numbered("F", i) + ".txt");
    uint32_t x = 2026;
    if (shuffled)
        for (int i = n - 1; i > 0; --i) {
            x = x * 1103515245u + 12345u;
            std::swap(names[static_cast<size_t>(i)], names[(x >> 8) % static_cast<uint32_t>(i + 1)]);
        }
    return names;
}

uint32_t used_nodes(const std::string& image) {
    const TreeFacts t = check_tree(load_volume(image).tree_file(true), true);
    EXPECT_EQ(t.problem, "") << image;
    return t.total - t.free;
}

class Fill : public EngineTest {};

TEST_F(Fill, CatalogNodesAsFullAsHfsutilsMakesThem) {
    struct Case {
        int files;
        bool shuffled;
    };
    for (const Case& c : {Case{2000, false}, Case{2000, true}, Case{10000, false}, Case{10000, true}}) {
        SCOPED_TRACE(std::to_string(c.files) + (c.shuffled ? " shuffled" : " in name order"));
        const std::vector<std::string> names = file_names(c.files, c.shuffled);

        // hfsutils: the PC files named as the Mac ones, copied by one hcopy.
        const fs::path src = dir.path() / "src";
        fs::remove_all(src);
        fs::create_directory(src);
        std::string args;
        for (const std::string& n : names) {
            std::ofstream(src / n);
            args += " " + n;
        }
        const std::string theirs = hformat_image(dir, "theirs.img", 100ull << 20);
        const RunResult h = run_in(dir, "hmount theirs.img >/dev/null && cd src && hcopy -r" + args + " : && humount");
        ASSERT_EQ(h.status, 0) << h.out;

        // The engine: each file as a copy makes it (room for its record,
        // then the record of a file with empty forks).
        const std::string ours = hformat_image(dir, "ours.img", 100ull << 20);
        boot(ours, disk::ACCESS_IOCTL, 'D');
        login();
        for (const std::string& n : names) {
            ASSERT_EQ(hfs::reserve_catalog_room(hfs::CNID_ROOT_FOLDER, n, hfs::file_record::SIZE), EngineStatus::OK);
            hfs::NewFile f;
            f.name = n;
            uint32_t cnid = 0;
            ASSERT_EQ(hfs::insert_new_file(f, cnid), EngineStatus::OK) << n;
        }
        ASSERT_TRUE(hfs::flush_volume()) << fe.all();
        hfs::engine_exit();

        const uint32_t engine_nodes = used_nodes(ours), hfsutils_nodes = used_nodes(theirs);
        EXPECT_LE(engine_nodes * 100, hfsutils_nodes * 105) << engine_nodes << " nodes, hfsutils " << hfsutils_nodes;
        auto listing = [&](const std::string& image) {
            const RunResult r = run_in(dir, "hmount " + image + " >/dev/null && hls -1a && humount");
            EXPECT_EQ(r.status, 0) << r.out;
            return r.out;
        };
        const std::string listed = listing("ours.img");
        EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), c.files);
        EXPECT_TRUE(listed == listing("theirs.img"));
        std::printf("%d files%s: %u catalog nodes, hfsutils %u\n", c.files, c.shuffled ? " shuffled" : "",
                    engine_nodes, hfsutils_nodes);
    }
}

}  // namespace
}  // namespace engine_test
