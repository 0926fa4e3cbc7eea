// Damaged volumes under the real kstrldos: every switch that writes is
// refused with one message naming the damage, exit 1, and the image keeps
// its sha256; a copy to the PC of a volume whose damage only bars writing
// still gets every file.
#include <map>

#include "batch_run.h"
#include "engine/damaged_volumes.h"

namespace batch_test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The message of each damage of damaged_volumes.h on its base volume (made
// by hfsutils: Letter at block 44, Docs numbered 17 and holding f00..f63
// and Inner).
const std::map<std::string, std::string>& messages() {
    static const std::map<std::string, std::string> m = {
        {"bitmap-bit-cleared", "The volume is damaged: the allocation bitmap marks block 44 free but \"Letter\" uses it."},
        {"bitmap-zeroed", "The volume is damaged: the allocation bitmap marks blocks 0-21 free but the extents file uses them."},
        {"leaf-link-cut", "The volume is damaged: catalog node 1 links forward to node 0 where its level goes on at node 2."},
        {"leaf-loop", "The volume is damaged: catalog node 1 in the leaf chain."},
        {"node-kind-wrong", "The volume is damaged: catalog node 15 is not the index node of height 3 that the index needs."},
        {"key-order-broken", "The volume is damaged: catalog node 2: keys out of order, (17, \"f00\") after (17, \"f01\")."},
        {"extent-past-the-end", "The volume is damaged: \"Letter\" has blocks 2873-2878, past the last allocation block 2873."},
        {"two-files-share-a-block", "The volume is damaged: block 50 belongs to both \"f00\" and \"f01\"."},
        {"valence-wrong", "The volume is damaged: folder \"Docs\" counts 64 entries but holds 65."},
        {"folder-in-itself", "The volume is damaged: folder \"Inner\" is inside itself."},
        {"thread-missing", "The volume is damaged: folder \"Docs\" has no thread record."},
        {"next-file-number-0", "The volume is damaged: the next file number 0 is a reserved one."},
        {"next-file-number-20-in-use", "The volume is damaged: the next file number 20 is in use."},
        {"next-file-number-ffffffff", "The volume is damaged: the next file number is FFFFFFFFh: no number is left after it."},
        {"mdb-file-count-wrong", "The volume is damaged: the MDB counts 66 files but there are 65."},
    };
    return m;
}

class DamagedVolume : public BatchRun {
protected:
    damaged::Bytes base() {
        if (base_.empty()) {
            const std::string img = blank("base.img");
            const Output r = sh(damaged::base_volume_script(img));
            EXPECT_EQ(r.code, 0) << r.err;
            const std::string bytes = slurp(img);
            base_.assign(bytes.begin(), bytes.end());
        }
        return base_;
    }
    std::string sha256(const std::string& img) { return sh("sha256sum " + shq(img) + " | cut -c1-64").out; }
    std::string with(const damaged::Damage& d) {
        damaged::Bytes b = base();
        EXPECT_TRUE(d.build(b)) << d.name;
        const std::string img = image_path("damaged.img");
        spit(img, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        return img;
    }
    damaged::Bytes base_;
};

TEST_F(DamagedVolume, EveryWritingSwitchIsRefusedAndTheImageKeepsItsHash) {
    spit(pc / "NEW.TXT", "a new file");
    const std::vector<std::string> switches = {"/MDNew", "/MDDocs:Inner:Deeper", "/DLetter", "/DDocs:f*",
                                               "/MCNEW.TXT", "/MLRenamed"};
    ASSERT_EQ(messages().size(), damaged::damages().size());
    for (const damaged::Damage& d : damaged::damages()) {
        const std::string& says = messages().at(d.name);
        for (const std::string& sw : switches) {
            SCOPED_TRACE(std::string(d.name) + " " + sw);
            const std::string img = with(d);
            const std::string before = sha256(img);
            ASSERT_EQ(before.size(), 65u);
            const Output r = run({img, sw});
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_EQ(count_of(r.out, says), 1u) << r.out;
            EXPECT_EQ(count_of(r.out, "The volume is damaged"), 1u) << r.out;
            EXPECT_FALSE(has(r.out, "Updating disk managing structures")) << r.out;
            EXPECT_EQ(sha256(img), before);
        }
    }
}

// What bars only writing leaves reading whole: every file comes out, exit 0,
// and nothing is written.
TEST_F(DamagedVolume, ReadingStillCopiesEveryFile) {
    for (const char* name : {"bitmap-bit-cleared", "bitmap-zeroed", "node-kind-wrong", "valence-wrong",
                             "next-file-number-0", "next-file-number-20-in-use", "next-file-number-ffffffff",
                             "mdb-file-count-wrong"}) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        const auto d = std::find_if(damaged::damages().begin(), damaged::damages().end(),
                                    [&](const damaged::Damage& x) { return std::string(x.name) == name; });
        ASSERT_NE(d, damaged::damages().end());
        const std::string img = with(*d);
        const std::string before = sha256(img);
        const Output r = run({img, "/S", "/C*"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "damaged")) << r.out;
        std::size_t files = 0, letters = 0;
        for (const auto& e : fs::recursive_directory_iterator(pc))
            if (e.is_regular_file()) {
                ++files;
                if (slurp(e.path()) == std::string(3000, 'L')) ++letters;
            }
        EXPECT_EQ(files, 65u);
        EXPECT_EQ(letters, 1u);
        EXPECT_EQ(sha256(img), before);
    }
}

// A thread shorter than 46 bytes (as some HFS writers make them) is no
// damage: the writes go on and hfsutils reads the result.
TEST_F(DamagedVolume, AShortThreadIsNoDamage) {
    damaged::Bytes b = base();
    ASSERT_TRUE(damaged::short_docs_thread(b));
    const std::string img = image_path("short.img");
    spit(img, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    Output r = run({img, "/MDDocs:Inner:Deeper"});
    EXPECT_EQ(r.code, 0) << r.out;
    r = run({img, "/DDocs:f0*"});
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string l = listing(img);
    EXPECT_TRUE(has(l, "Deeper")) << l;
    EXPECT_FALSE(has(l, "f05")) << l;
    EXPECT_TRUE(has(l, "f63")) << l;
}

}  // namespace
}  // namespace batch_test
