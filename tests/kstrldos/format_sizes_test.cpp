// /Q /F on images of every size, and volumes of large blocks made by
// hformat, through the real kstrldos: what we format hfsutils reads (hvol,
// hls -a, hcopy of a file we copied in), with the block size and tree sizes
// hformat chooses for the same size; 2 GB and 4 GB hformat volumes (32 KB and
// 64 KB blocks) read and written by us. Images are sparse.
#include <sys/stat.h>

#include "batch_run.h"

namespace batch_test {
namespace {

std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}
std::uint32_t be16(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at]) << 8 | static_cast<std::uint8_t>(s[at + 1]));
}

// The MDB fields compared between our volume and hformat's.
struct Mdb {
    std::uint32_t block_size = 0, blocks = 0, free_blocks = 0, extents_size = 0, catalog_size = 0, clump = 0;
};
Mdb mdb_of(const fs::path& img) {
    std::ifstream f(img, std::ios::binary);
    std::string m(512, '\0');
    f.seekg(1024);
    f.read(m.data(), 512);
    return {be32(m, 20), be16(m, 18), be16(m, 34), be32(m, 130), be32(m, 146), be32(m, 24)};
}

class FormatSizes : public BatchRun {
protected:
    std::string sparse(const std::string& name, std::uint64_t bytes) {
        { std::ofstream f(dir / name, std::ios::binary); }
        fs::resize_file(dir / name, bytes);
        return image_path(name);
    }
    // hfsutils on the image: the volume's name and free bytes (hvol), the
    // root (hls -a), and `file` copied out equal to what went in.
    void expect_hfsutils_reads(const std::string& img, const std::string& name, const std::string& file,
                               const std::string& content, bool ours = true) {
        const Output r = sh("hmount " + shq(img) + " >/dev/null && hvol && hls -a && hcopy -r :" + file +
                            " out.txt; humount >/dev/null");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Volume name is \"" + name + "\"")) << r.out;
        const Mdb m = mdb_of(img);
        EXPECT_TRUE(has(r.out, "Volume has " + std::to_string(std::uint64_t{m.free_blocks} * m.block_size) +
                                   " bytes free"))
            << r.out;
        EXPECT_EQ(has(r.out, "Desktop"), ours) << r.out;
        EXPECT_TRUE(has(r.out, file)) << r.out;
        EXPECT_EQ(slurp(dir / "out.txt"), content);
    }
};

TEST_F(FormatSizes, OurVolumesOfEverySizeAreReadByHfsutilsWithHformatsSizes) {
    struct Case {
        const char* what;
        std::uint64_t bytes;
        std::uint32_t block_size;
    } const cases[] = {
        {"400K", 400ull << 10, 512},   {"800K", 800ull << 10, 512},     {"20 MB", 20ull << 20, 512},
        {"100 MB", 100ull << 20, 2048}, {"1 GB", 1ull << 30, 16384},     {"2 GB", 2ull << 30, 32768},
    };
    spit(pc / "NOTE.TXT", "a file copied in\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = sparse("ours.img", c.bytes);
        const std::string name = std::string("Our ") + c.what;
        const Output f = run({img, "/Q", "/F" + name});
        ASSERT_EQ(f.code, 0) << f.out << f.err;
        const Output mc = run({img, "/MCNOTE.TXT"});
        ASSERT_EQ(mc.code, 0) << mc.out << mc.err;
        const Mdb ours = mdb_of(img);
        EXPECT_EQ(ours.block_size, c.block_size);
        // The alternate MDB in the second-to-last sector, as hfsutils looks for it.
        {
            std::ifstream i(img, std::ios::binary);
            std::string a(512, '\0'), b(512, '\0');
            i.seekg(1024);
            i.read(a.data(), 512);
            i.seekg(static_cast<std::streamoff>(c.bytes - 1024));
            i.read(b.data(), 512);
            EXPECT_TRUE(a == b);
        }

        if (c.bytes >= (800ull << 10)) {
            const std::string theirs = sparse("theirs.img", c.bytes);
            ASSERT_EQ(sh("hformat -l T " + shq(theirs) + " >/dev/null && humount").code, 0);
            const Mdb h = mdb_of(theirs);
            EXPECT_EQ(ours.block_size, h.block_size);
            EXPECT_EQ(ours.blocks, h.blocks);
            EXPECT_EQ(ours.extents_size, h.extents_size);
            EXPECT_EQ(ours.catalog_size, h.catalog_size);
            EXPECT_EQ(ours.clump, h.clump);
            // Ours holds one block more before the copy: the Desktop file;
            // the note takes one more.
            EXPECT_EQ(ours.free_blocks + 2, h.free_blocks);
            fs::remove(theirs);
            expect_hfsutils_reads(img, name, "Note.txt", "a file copied in\n");
        } else {
            // hfsutils takes no medium below 800K: the same volume on a
            // larger file is read by it (the volume says where it ends).
            EXPECT_EQ(ours.blocks, 794u);
            EXPECT_EQ(ours.catalog_size, 6u * 512);
            fs::resize_file(img, 800ull << 10);
            expect_hfsutils_reads(img, name, "Note.txt", "a file copied in\n");
        }
        struct stat st {};
        ASSERT_EQ(::stat(img.c_str(), &st), 0);
        EXPECT_LT(std::uint64_t(st.st_blocks) * 512, 2u << 20) << "the data area was written";
        fs::remove(img);
    }
}

TEST_F(FormatSizes, HformatVolumesOfThirtyTwoAndSixtyFourKilobyteBlocksAreReadAndWritten) {
    spit(dir / "pre.txt", "made by hfsutils\n");
    spit(dir / "ours.txt", "made by us\n");
    for (const std::uint64_t gb : {2, 4}) {
        SCOPED_TRACE(gb);
        const std::string img = sparse("h.img", gb << 30);
        ASSERT_EQ(sh("hformat -l Big " + shq(img) + " >/dev/null && hcopy -r pre.txt :Pre && humount").code, 0);
        EXPECT_EQ(mdb_of(img).block_size, gb == 2 ? 32768u : 65536u);
        const Output mc = run({img, "/MC" + (dir / "ours.txt").string()});
        ASSERT_EQ(mc.code, 0) << mc.out << mc.err;
        const Output c = run({img, "/C*"});
        ASSERT_EQ(c.code, 0) << c.out << c.err;
        EXPECT_EQ(slurp(pc / "Pre.txt"), "made by hfsutils\n");
        EXPECT_EQ(slurp(pc / "ours.txt"), "made by us\n");
        expect_hfsutils_reads(img, "Big", "ours.txt", "made by us\n", false);
        fs::remove(pc / "Pre.txt");
        fs::remove(pc / "ours.txt");
        fs::remove(img);
    }
}

}  // namespace
}  // namespace batch_test
