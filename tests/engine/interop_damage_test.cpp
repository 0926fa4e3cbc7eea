// Volumes that hfsutils wrote, with one catalog key changed: keys that go
// back to a smaller parent CNID are damage (the log-in stops, nothing is
// written); names that merely sort another way are still read.
#include "interop_fixture.h"

namespace interop_test {
namespace {

class InteropDamage : public CatalogTest {};

TEST_F(InteropDamage, CatalogKeysOutOfOrder) {
    struct Case {
        const char* what;
        bool parent_back;  // else: two names swapped
        bool damaged;
    };
    for (const Case c : {Case{"a key of parent 0 after the root's entries", true, true},
                         Case{"two names of the root swapped", false, false}}) {
        SCOPED_TRACE(c.what);
        image = hformat_image(dir, "v.img", kFloppyBytes);
        hfsutil("hmkdir :Aa :Bb :Cc");
        Bytes img = read_file(image);
        {
            const CatalogScan s = scan();
            // The catalog file starts at the block of its first extent.
            const uint8_t* m = s.vol.mdb();
            uint8_t* catalog = img.data() + (get16(m + 28) + get16(m + 150)) * 512u;
            for (const uint32_t leaf : s.facts.leaf_chain) {
                uint8_t* node = catalog + leaf * 512u;
                for (unsigned i = 0; i < get16(node + 10); ++i) {
                    uint8_t* k = node + get16(node + 510 - 2 * i);
                    const std::string name(reinterpret_cast<const char*>(k + 7), k[6]);
                    if (c.parent_back && name == "Bb") set32(k + 2, 0);
                    if (!c.parent_back && (name == "Aa" || name == "Cc")) k[7] = name == "Aa" ? 'C' : 'A';
                }
            }
        }
        write_file(image, img);
        boot(image);
        ASSERT_EQ(hfs::mount_volume(), 2);
        EXPECT_EQ(hfs::try_open_catalog_copy() == EngineStatus::DAMAGED, c.damaged) << fe.all();
        EXPECT_EQ(fe.all().find("(keys out of order).") != std::string::npos, c.damaged) << fe.all();
        if (!c.damaged) {
            EXPECT_EQ(names_in(2), (std::vector<std::string>{"Ca", "Bb", "Ac"}));
            continue;
        }
        EXPECT_FALSE(hfs::flush_volume());
        EXPECT_TRUE(read_file(image) == img);
        hfs::engine_exit();
        fe.texts.clear();
    }
}

}  // namespace
}  // namespace interop_test
