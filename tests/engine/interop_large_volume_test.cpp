// A 100 MB volume with 2048-byte blocks written by hfsutils (a sparse
// image): 700 files in one folder, files with both forks, and a file whose
// forks have more than three extents each. The engine lists it completely
// and in catalog order, reads every fork as hcopy does, and what it changes
// is exactly what hfsutils sees afterwards.
#include "interop_fixture.h"

namespace interop_test {
namespace {

constexpr uint64_t kVolumeBytes = 100ull << 20;
constexpr size_t kStructures = 8u << 20;  // MDB, bitmap, trees and the small files
constexpr int kManyFiles = 700;
constexpr int kKeyY = 'Y';

std::string many_name(int i) { return numbered("f", i, 3); }

class InteropLargeVolume : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        image = hformat_image(dir, "v.img", kVolumeBytes, "Big Volume");
        fs::create_directory(dir.file("many"));
        for (int i = 0; i < kManyFiles; ++i)
            write_file(dir.file("many/" + many_name(i)), pattern(static_cast<uint32_t>(i), static_cast<size_t>(i * 37 % 7000)));
        write_macbinary(dir.file("both.bin"), "Both", 5000, 3000);
        write_macbinary(dir.file("deep.bin"), "Deeper", 1, 4097);
        write_file(dir.file("piece"), pattern(1, 20000));
        std::string pieces = "true";
        for (int i = 10; i < 70; ++i) pieces += " && hcopy -r piece :Pieces:s" + std::to_string(i);
        for (int i = 10; i < 70; i += 2) pieces += " && hdel :Pieces:s" + std::to_string(i);
        hfsutil("hmkdir :Many :Docs :Docs:Sub :Docs:Sub:Deep :Pieces && hcopy -r many/* :Many:"
                " && hcopy -m both.bin :Docs:Both && hcopy -m deep.bin :Docs:Sub:Deep:Deeper && " + pieces);
        // Send hfsutils' search for free blocks back to the start, so that
        // the big file fills the holes between the pieces.
        {
            std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(1024 + 16);
            f.write("\0\0", 2);
        }
        write_macbinary(dir.file("frag.bin"), "Fragmented", 300000, 200000);
        hfsutil("hcopy -m frag.bin :Fragmented");
        open_large();
    }
    // The image is beyond the floppy geometry: an image drive through IOCTL.
    void open_large() {
        hfs::engine_exit();
        boot(image, disk::ACCESS_IOCTL, 'D');
        hfs::log_in_volume();
        fe.texts.clear();
    }
    CatalogScan scan_large() const { return scan_prefix(image, kStructures); }
    void flush_large() { ASSERT_TRUE(hfs::flush_volume()) << fe.all(); }

    // Every fork of every file of a folder, by the engine and by hcopy -r
    // (data fork) and hcopy -m (both forks); the number of files compared.
    int compare_forks(uint32_t cnid, const std::vector<std::string>& path) {
        const std::string raw = "raw" + std::to_string(cnid), mb = "mb" + std::to_string(cnid);
        fs::create_directory(dir.file(raw));
        fs::create_directory(dir.file(mb));
        std::vector<hfs::FolderEntry> files = hfs::list_folder(cnid);
        std::erase_if(files, [](const hfs::FolderEntry& e) { return e.type != hfs::RECORD_FILE; });
        std::string args;
        for (const hfs::FolderEntry& e : files) {
            std::vector<std::string> p = path;
            p.push_back(e.name);
            args += " " + hfs_arg(p);
        }
        hfsutil("hcopy -r" + args + " " + raw + "/ && hcopy -m" + args + " " + mb + "/");
        int compared = 0;
        for (const hfs::FolderEntry& e : files) {
            SCOPED_TRACE(e.name);
            const auto data = engine_fork(cnid, e.name, hfs::FORK_DATA);
            const auto rsrc = engine_fork(cnid, e.name, hfs::FORK_RESOURCE);
            EXPECT_TRUE(data && rsrc) << fe.all();
            if (!data || !rsrc) continue;
            EXPECT_TRUE(*data == read_file(dir.file(raw + "/" + e.name)));
            const Forks m = macbinary_forks(read_file(dir.file(mb + "/" + e.name + ".bin")));
            EXPECT_TRUE(*data == m.data);
            EXPECT_TRUE(*rsrc == m.rsrc);
            ++compared;
        }
        return compared;
    }
    uint32_t folder_cnid(uint32_t parent, const std::string& name) { return cnid_of(parent, name); }
};

TEST_F(InteropLargeVolume, ListedCompletelyInCatalogOrderAndEveryForkAsHcopyReadsIt) {
    // The fixture is what it must be: 2048-byte blocks, forks of more than
    // three extents, an index above the leaves.
    const CatalogScan s = scan_large();
    EXPECT_EQ(s.vol.block_size(), 2048u);
    EXPECT_EQ(hfs::engine().geometry.block_size, 2048u);
    const CatalogRecord* frag = s.find(2, "Fragmented");
    ASSERT_NE(frag, nullptr);
    EXPECT_GT(fork_runs(s.vol, *frag, 0).size(), 3u);
    EXPECT_GT(fork_runs(s.vol, *frag, 0xFF).size(), 3u);
    EXPECT_GE(s.facts.depth, 2u);
    EXPECT_EQ(s.problems(), std::vector<std::string>{});

    EXPECT_EQ(engine_listing(), hfsutil("hls -RaN1U"));
    const uint32_t many = folder_cnid(2, "Many");
    EXPECT_EQ(hfs::list_folder(many).size(), size_t{kManyFiles});

    EXPECT_EQ(compare_forks(many, {"Many"}), kManyFiles);
    EXPECT_EQ(compare_forks(2, {}), 1);
    const uint32_t docs = folder_cnid(2, "Docs");
    EXPECT_EQ(compare_forks(docs, {"Docs"}), 1);
    const uint32_t deep = folder_cnid(folder_cnid(docs, "Sub"), "Deep");
    EXPECT_EQ(compare_forks(deep, {"Docs", "Sub", "Deep"}), 1);
    EXPECT_EQ(compare_forks(folder_cnid(2, "Pieces"), {"Pieces"}), 30);
}

TEST_F(InteropLargeVolume, WhatTheEngineChangesIsExactlyWhatHfsutilsSees) {
    const Listing before = parse_listing(hfsutil("hls -RaN1U"));
    const CatalogScan s0 = scan_large();
    const uint32_t free0 = get16(s0.vol.mdb() + 34);
    uint32_t released = 0;  // blocks of the files deleted below
    for (const CatalogRecord& r : s0.records) {
        const bool in_docs = r.name == "Both" || r.name == "Deeper";  // the files of the Docs tree
        const bool in_many = r.parent == s0.find(2, "Many")->cnid() && r.name.rfind("f2", 0) == 0;
        if (r.type == 2 && (r.name == "Fragmented" || in_docs || in_many))
            released += (get32(r.data + 30) + get32(r.data + 40)) / 2048;
    }

    // Each command as the front ends run it: the command, then the flush.
    ASSERT_TRUE(hfs::cd_child_exact("Many"));
    ASSERT_TRUE(hfs::make_folder("Incoming"));
    flush_large();
    EXPECT_EQ(hfs::rename_entries("f1*", "g1*"), 100);
    flush_large();
    EXPECT_EQ(hfs::delete_entries("f2*"), 100);
    flush_large();
    ASSERT_TRUE(hfs::cd_root());
    EXPECT_EQ(hfs::delete_entries("Fragmented"), 1);
    flush_large();
    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::delete_entries("Docs"), 1);
    flush_large();
    ASSERT_TRUE(hfs::set_volume_name("Renamed Volume"));

    Listing want = before;
    auto& many = want[":Many:"];
    std::vector<std::string> changed;
    for (const std::string& n : many) {
        if (n.rfind("f1", 0) == 0) changed.push_back("g" + n.substr(1));
        else if (n.rfind("f2", 0) != 0) changed.push_back(n);
    }
    changed.push_back("Incoming");
    sort_catalog_order(changed);
    many = changed;
    want[":Many:Incoming:"] = {};
    for (auto it = want.begin(); it != want.end();)
        it = it->first.rfind(":Docs:", 0) == 0 ? want.erase(it) : std::next(it);
    auto& root = want[":"];
    std::erase(root, "Docs");
    std::erase(root, "Fragmented");

    const std::string after = hfsutil("hls -RaN1U");
    EXPECT_EQ(parse_listing(after), want);
    EXPECT_EQ(engine_listing(), after);
    const std::string vol = hfsutil("hvol");
    EXPECT_NE(vol.find("Volume name is \"Renamed Volume\""), std::string::npos) << vol;
    EXPECT_NE(vol.find("Volume has " + std::to_string(uint64_t{free0 + released} * 2048) + " bytes free"),
              std::string::npos)
        << vol << " expected " << free0 << " + " << released << " blocks";
    const CatalogScan s1 = scan_large();
    EXPECT_EQ(s1.problems(), std::vector<std::string>{});
    EXPECT_EQ(get16(s1.vol.mdb() + 34), free0 + released);
    // The extents records of the deleted file are gone with it.
    EXPECT_EQ(s1.vol.overflow(s0.find(2, "Fragmented")->cnid(), 0).size(), 0u);
    EXPECT_EQ(s1.vol.overflow(s0.find(2, "Fragmented")->cnid(), 0xFF).size(), 0u);

    // A renamed file keeps its bytes; hfsutils goes on writing where we did.
    hfsutil("hcopy -r :Many:g150 g150 && hcopy -r piece ':Many:Incoming:added'"
            " && hmkdir ':Many:Incoming:sub'");
    EXPECT_TRUE(read_file(dir.file("g150")) == pattern(150, 150 * 37 % 7000));
    open_large();
    ASSERT_TRUE(hfs::cd_child_exact("Many"));
    ASSERT_TRUE(hfs::cd_child_exact("Incoming"));
    EXPECT_EQ(names_in(cur().cnid), (std::vector<std::string>{"added", "sub"}));
    EXPECT_TRUE(engine_fork(cur().cnid, "added", hfs::FORK_DATA) == pattern(1, 20000));
    EXPECT_EQ(engine_listing(), hfsutil("hls -RaN1U"));
}

}  // namespace
}  // namespace interop_test
