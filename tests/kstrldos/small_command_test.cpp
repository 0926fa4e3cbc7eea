// A small command on a volume with a large catalog changes only the
// catalog nodes it must: /MD on a 40 MB volume that hfsutils filled (its own
// index, 500 files in one folder) leaves the index hfsutils wrote as it is,
// as the media layer's write trace shows, and hfsutils reads the result.
#include "batch_run.h"

namespace batch_test {
namespace {

uint32_t be16_at(const std::string& b, size_t o) {
    return uint32_t{static_cast<uint8_t>(b[o])} << 8 | static_cast<uint8_t>(b[o + 1]);
}
uint32_t be32_at(const std::string& b, size_t o) { return be16_at(b, o) << 16 | be16_at(b, o + 2); }

class SmallCommand : public BatchRun {};

TEST_F(SmallCommand, MakeFolderWritesAFewCatalogSectorsAndLeavesTheIndexAlone) {
    ASSERT_EQ(sh("truncate -s 40M big.img && hformat -l Big big.img >/dev/null && mkdir many && "
                 "for i in $(seq 100 599); do echo $i > many/f$i; done && "
                 "hmount big.img >/dev/null && hmkdir :Many && hcopy -r many/* :Many: && humount")
                  .code,
              0);
    const std::string path = image_path("big.img");
    const std::string before = slurp(path);
    const size_t mdb = 1024;
    const uint32_t spb = be32_at(before, mdb + 20) / 512, first = be16_at(before, mdb + 28);
    const uint32_t cat_start = first + be16_at(before, mdb + 150) * spb;
    const uint32_t cat_end = cat_start + be16_at(before, mdb + 152) * spb;
    const size_t header = size_t{cat_start} * 512;
    ASSERT_GE(be16_at(before, header + 14), 2u) << "the catalog needs an index";

    const std::string trace = (dir / "trace").string();
    const Output r = run({path, "/MDMany:New"}, "KESTREL_TEST_WRITE_TRACE=" + shq(trace));
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    // Catalog sectors written in place, and which of them were index nodes.
    std::istringstream in(slurp(trace));
    std::string n, kind;
    uint64_t at = 0, count = 0;
    unsigned catalog = 0, index = 0;
    while (in >> n >> kind >> at >> count) {
        if (kind != "place") continue;
        for (uint64_t s = at; s < at + count; ++s) {
            if (s < cat_start || s >= cat_end) continue;
            ++catalog;
            if (before[s * 512 + 8] == 0) ++index;
        }
    }
    EXPECT_GT(catalog, 0u);
    EXPECT_LT(catalog, 20u);
    EXPECT_EQ(index, 0u);
    const std::string after = slurp(path);
    EXPECT_EQ(be32_at(after, header + 16), be32_at(before, header + 16)) << "the root moved";

    const Output listing = sh("hmount big.img >/dev/null && hls -1 :Many | wc -l && hls -d :Many:New && humount");
    EXPECT_EQ(listing.code, 0) << listing.err;
    EXPECT_EQ(listing.out.substr(0, listing.out.find('\n')), "501");
}

}  // namespace
}  // namespace batch_test
