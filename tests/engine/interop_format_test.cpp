// A floppy made by our FORMAT, used by both sides: hfsutils sees the new
// volume as FORMAT describes it and writes into it (folders, both forks, a
// fork of more than three extents in our empty extents tree); the engine
// reads all of that as hcopy does, writes files of its own there (one spread
// over the holes hfsutils left), and hfsutils reads those back.
#include "engine/format.h"
#include "interop_fixture.h"

namespace interop_test {
namespace {

class InteropOurFormat : public CatalogTest {
protected:
    void format(const std::string& name) {
        image = dir.file("v.img");
        write_file(image, Bytes(kFloppyBytes, 0));
        boot(image);
        ASSERT_EQ(hfs::format_volume(name, false), hfs::FORMAT_OK) << fe.all();
        hfs::engine_exit();
    }
    // Copies both forks of each named file with hcopy -m and compares them
    // with what the engine reads.
    void expect_forks_as_hcopy(uint32_t parent, const std::vector<std::string>& path) {
        const std::string out = dir.file("out.bin");
        hfsutil("hcopy -m " + hfs_arg(path) + " " + out);
        const Forks m = macbinary_forks(read_file(out));
        EXPECT_TRUE(engine_fork(parent, path.back(), hfs::FORK_DATA) == m.data) << path.back();
        EXPECT_TRUE(engine_fork(parent, path.back(), hfs::FORK_RESOURCE) == m.rsrc) << path.back();
        fs::remove(out);
    }
    std::string hvol() { return hfsutil("hvol"); }
    static std::string free_text(uint32_t blocks) { return "Volume has " + std::to_string(blocks * 512) + " bytes free"; }
};

TEST_F(InteropOurFormat, BothSidesReadWhatTheOtherWrote) {
    format("Kestrel Disk");
    std::string vol = hvol();
    EXPECT_NE(vol.find("Volume name is \"Kestrel Disk\""), std::string::npos) << vol;
    EXPECT_NE(vol.find(free_text(2829)), std::string::npos) << vol;
    const std::string listed = hfsutil("hls -la");
    EXPECT_NE(listed.find("fi FNDR/ERIK"), std::string::npos) << listed;  // invisible
    EXPECT_NE(listed.find("Desktop"), std::string::npos) << listed;
    EXPECT_EQ(hfsutil("hls"), "");

    // hfsutils fills our volume: folders, both forks, and after pieces with
    // every other one deleted (its search for free blocks sent back to the
    // start) a file whose forks fill the holes.
    write_macbinary(dir.file("both.bin"), "Both", 3000, 700);
    write_macbinary(dir.file("frag.bin"), "Frag", 40000, 30000);
    write_file(dir.file("piece"), pattern(7, 6000));  // 12 blocks: our allocator takes runs from 10 on
    std::string cmd = "hmkdir :A :A:B && hcopy -m both.bin :A:Both";
    for (int i = 10; i < 50; ++i) cmd += " && hcopy -r piece :A:p" + std::to_string(i);
    for (int i = 10; i < 50; i += 2) cmd += " && hdel :A:p" + std::to_string(i);
    hfsutil(cmd);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1024 + 16);
        f.write("\0\0", 2);
    }
    hfsutil("hcopy -m frag.bin :A:B:Frag");
    CatalogScan s = scan();
    ASSERT_EQ(s.problems(), std::vector<std::string>{});
    const CatalogRecord* frag = s.find(get32(s.find(s.find(2, "A")->cnid(), "B")->data + 6), "Frag");
    ASSERT_NE(frag, nullptr);
    EXPECT_GT(fork_runs(s.vol, *frag, 0).size(), 3u);
    EXPECT_GT(fork_runs(s.vol, *frag, 0xFF).size(), 3u);

    open_volume();
    EXPECT_EQ(engine_listing(), hfsutil("hls -RaN1U"));
    const uint32_t a = cnid_of(2, "A"), b = cnid_of(a, "B");
    expect_forks_as_hcopy(a, {"A", "Both"});
    expect_forks_as_hcopy(a, {"A", "p11"});
    expect_forks_as_hcopy(b, {"A", "B", "Frag"});

    // Our writes: Frag goes, a file spread over the holes it leaves takes
    // its place, and one more file with both forks.
    ASSERT_TRUE(hfs::cd_child_exact("A"));
    ASSERT_TRUE(hfs::cd_child_exact("B"));
    EXPECT_EQ(hfs::delete_entries("Frag"), 1);
    flush();
    const Bytes spread = pattern(3, 50000), made = pattern(4, 5000), made_rsrc = pattern(5, 700);
    ASSERT_EQ(engine_make_file(b, "Spread", spread, {}), EngineStatus::OK) << fe.all();
    ASSERT_EQ(engine_make_file(b, "Made here", made, made_rsrc), EngineStatus::OK) << fe.all();
    flush();
    s = scan();
    EXPECT_EQ(s.problems(), std::vector<std::string>{});
    const CatalogRecord* ours = s.find(b, "Spread");
    ASSERT_NE(ours, nullptr);
    EXPECT_GT(fork_runs(s.vol, *ours, 0).size(), 3u);
    const uint32_t free_blocks = get16(s.vol.mdb() + 34);

    EXPECT_EQ(hfsutil("hls -RaN1U"), engine_listing());
    EXPECT_NE(hvol().find(free_text(free_blocks)), std::string::npos);
    hfsutil("hcopy -r :A:B:Spread spread && hcopy -m ':A:B:Made here' made.bin");
    EXPECT_TRUE(read_file(dir.file("spread")) == spread);
    const Forks m = macbinary_forks(read_file(dir.file("made.bin")));
    EXPECT_TRUE(m.data == made);
    EXPECT_TRUE(m.rsrc == made_rsrc);
    // hfsutils deletes our spread file: every block of it comes back.
    hfsutil("hdel :A:B:Spread");
    EXPECT_NE(hvol().find(free_text(free_blocks + 50000 / 512 + 1)), std::string::npos);
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace interop_test
