// Volumes that hfsutils wrote, damaged by hand where the fuzz target found
// the engine going wrong: catalog keys that go back to a smaller parent CNID
// (names that merely sort another way are still read), and a catalog header
// that counts fewer nodes than the file holds. Each stops with the damage
// message and nothing written.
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

namespace interop_test {
namespace {

// A catalog header that counts fewer nodes than the catalog file holds: the
// growth would number its new nodes over ones in the file, so it stops as
// damage with nothing written.
TEST_F(InteropDamage, CatalogHeaderCountingFewerNodesThanTheFile) {
    image = hformat_image(dir, "v.img", kFloppyBytes);
    Bytes img = read_file(image);
    const uint8_t* m = img.data() + 1024;
    uint8_t* header = img.data() + (get16(m + 28) + get16(m + 150)) * 512u;
    ASSERT_EQ(get32(header + 36), 22u);
    unsigned used = 0;
    for (unsigned n = 0; n < 8; ++n) used += (header[248 + n / 8] >> (7 - n % 8)) & 1;
    set32(header + 36, 8);
    set32(header + 40, 8 - used);
    write_file(image, img);
    open_volume();
    const std::optional<int> code = exit_code_of([&] {
        for (int i = 0; i < 40; ++i) ASSERT_EQ(hfs::create_folder(numbered("Folder ", i, 2)), EngineStatus::OK);
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(fe.saw("The volume is damaged: the catalog header's node count disagrees with the catalog file."))
        << fe.all();
    EXPECT_TRUE(fe.saw("Error trying to extend catalog.")) << fe.all();
    EXPECT_FALSE(hfs::flush_volume());
    EXPECT_TRUE(read_file(image) == img);
}

}  // namespace
}  // namespace interop_test
