// Mount and line-mode log-in: what sector 2 holds and how the drive
// answers, the reports and exit codes, and damaged volumes refused with a
// message and nothing written.
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

Bytes floppy_of_zeros() { return Bytes(2880 * 512, 0); }

// One row of the table: an image, how the drive is reached, an optional fault, and the results
// expected of mount_volume and then of log_in_volume.
struct MountCase {
    const char* what;
    // A function, not a path, because the row is built before the test's temporary directory
    // exists; the test calls it with its own `dir`.
    std::function<std::string(const TempDir&)> image;
    disk::AccessMode mode;
    char letter;
    std::optional<pc::Fault> fault;
    int mount_result;
    std::vector<std::string> texts;  // shown by log_in_volume, in order
    // nullopt means that log_in_volume returns instead of ending the program.
    std::optional<int> exit_code;    // of log_in_volume
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.what; }

// Writes the file anew on each call, so a test may ask for it again in the same directory.
std::string zeros(const TempDir& d) {
    write_file(d.file("zero.img"), floppy_of_zeros());
    return d.file("zero.img");
}

class Mount : public EngineTest, public ::testing::WithParamInterface<MountCase> {};

// The mount runs twice, first alone for its return value, then as part of the log-in for its texts
// and exit code. One row thus ties a result such as -240 to what the user sees and to the exit
// code 2.
TEST_P(Mount, ResultReportAndExit) {
    const MountCase& c = GetParam();
    boot(c.image(dir), c.mode, c.letter);
    // The fault is added only after boot, so the startup itself meets a working drive.
    if (c.fault) medium(c.letter)->faults.push_back(*c.fault);
    EXPECT_EQ(hfs::mount_volume(), c.mount_result) << fe.all();
    // Drops what the first mount showed; `texts` lists the log-in's messages alone.
    fe.texts.clear();
    // The exit hook set in SetUp throws ProgramExit, which exit_code_of turns into a code, so a
    // log-in that ends the program does not end the test run.
    const auto code = exit_code_of([] { hfs::log_in_volume(); });
    EXPECT_EQ(code, c.exit_code) << fe.all();
    // A text ending in '*' stands for every text it begins.
    ASSERT_EQ(fe.texts.size(), c.texts.size()) << fe.all();
    // The size assertion above keeps fe.texts[i] within bounds.
    for (size_t i = 0; i < c.texts.size(); ++i) {
        const std::string& want = c.texts[i];
        // back() on an empty string is undefined, hence the empty() test first. For a wanted text
        // ending in '*' the star is cut off, and rfind from position 0 can match only at the
        // start.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(fe.texts[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << fe.texts[i];
        else
            EXPECT_EQ(fe.texts[i], want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mount,
    ::testing::Values(
        MountCase{"hformat floppy", [](const TempDir& d) { return hformat_image(d, "f.img", 2880 * 512); },
                  disk::ACCESS_UNSET, 'A', std::nullopt, 2, {"Copying catalog..."}, std::nullopt},
        MountCase{"BD and nothing else",
                  [](const TempDir& d) {
                      Bytes b = floppy_of_zeros();
                      // The signature at byte 1024, the start of sector 2, is enough for
                      // mount_volume to return 2. The filler then makes the block size field
                      // (bytes 20 to 23) E4 09 2E 53, which is no multiple of 512, so the log-in
                      // stops there.
                      b[1024] = 'B';
                      b[1025] = 'D';
                      for (int i = 2; i < 512; ++i) b[1024 + i] = static_cast<uint8_t>(i * 37);
                      write_file(d.file("bd.img"), b);
                      return d.file("bd.img");
                  },
                  disk::ACCESS_UNSET, 'A', std::nullopt, 2,
                  {"The volume is damaged: allocation block size*", "Hit a key..."}, 1},
        MountCase{"MS-DOS 1.44 MB floppy",
                  [](const TempDir& d) {
                      // The size is in blocks of 1024 bytes: 1440 * 1024 = 2880 * 512. run_in
                      // changes to the test's directory, so the relative name ends up where d.file
                      // looks for it.
                      run_in(d, "/usr/sbin/mkfs.fat -C dos.img 1440 >/dev/null");
                      return d.file("dos.img");
                  },
                  disk::ACCESS_UNSET, 'A', std::nullopt, -240,
                  {"This is a MS-DOS floppy disk (Typ 1.44 MB)."}, 2},
        MountCase{"blank floppy of zeros", zeros, disk::ACCESS_UNSET, 'A', std::nullopt, 0,
                  {"This is not a 1.44 MB Mac HD volume.", "Quitting..."}, 1},
        MountCase{"unformatted floppy: no address marks", zeros, disk::ACCESS_UNSET, 'A',
                  pc::Fault{0, 2879, 0xFF, 0x02, -1, false}, 0,
                  {"This is not a 1.44 MB Mac HD volume.", "Quitting..."}, 1},
        MountCase{"drive not ready", zeros, disk::ACCESS_UNSET, 'A', pc::Fault{0, 2879, 0xFF, 0x80, -1, false},
                  -1, {"Drive not ready or no floppy disk.", "Hit a key..."}, 2},
        MountCase{"IOCTL read failing", zeros, disk::ACCESS_IOCTL, 'D', pc::Fault{2, 2, 0xFF, 0x10, -1, false},
                  -1, {"Drive not ready or no floppy disk.", "Hit a key..."}, 2},
        MountCase{"driver read failing", zeros, disk::ACCESS_DRIVER, 'A', pc::Fault{2, 2, 0xFF, 0x10, -1, false},
                  -1, {"Drive not ready or no floppy disk.", "Hit a key..."}, 2},
        MountCase{"catalog without a first extent",
                  [](const TempDir& d) {
                      const std::string path = hformat_image(d, "f.img", 2880 * 512);
                      Bytes b = read_file(path);
                      // Byte 152 of the MDB is the block count of the catalog's first extent. The
                      // mount does not notice the zero; the log-in fails once it has announced the
                      // copying.
                      set16(b.data() + 1024 + 152, 0);
                      write_file(path, b);
                      return path;
                  },
                  disk::ACCESS_UNSET, 'A', std::nullopt, 2,
                  {"Copying catalog...", "Error reading data. Restart the program.", "Hit a key..."}, 1}),
    [](const auto& param_info) {
        // googletest accepts only letters, digits and underscores here, and the names must stay
        // distinct after the replacement: "MS-DOS 1.44 MB floppy" becomes "MS_DOS_1_44_MB_floppy".
        std::string s = param_info.param.what;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// The Windows tool shows its texts in message boxes, and in BIOS mode a
// drive that does not answer is no Macintosh volume.
TEST_F(Mount, WindowsToolTexts) {
    struct Case {
        disk::AccessMode mode;
        char letter;
        int mount_result;
    };
    // The same fault gives 0 in BIOS mode and -1 through IOCTL, while the DOS tool's "drive not
    // ready" row expects -1 in BIOS mode too.
    for (const Case& c : {Case{disk::ACCESS_UNSET, 'A', 0}, Case{disk::ACCESS_IOCTL, 'D', -1}}) {
        SCOPED_TRACE(int{c.mode});
        boot(zeros(dir), c.mode, c.letter, &disk::WINDOWS_TOOL);
        medium(c.letter)->faults.push_back(pc::Fault{0, 2879, 0xFF, 0x80, -1, false});
        fe.texts.clear();
        EXPECT_EQ(hfs::mount_volume(), c.mount_result);
        std::vector<std::string> want{"Analyzing the volume...", "Drive not ready or no floppy disk."};
        // The warning goes in front because it is expected before the analysis starts.
        if (c.mode == disk::ACCESS_IOCTL) want.insert(want.begin(), "Make sure there is a disk in the drive.\nOtherwise, you could cause a system error.");
        EXPECT_EQ(fe.texts, want);
        // Ends this round's engine before the next boot; TearDown calls it once more after the
        // last round.
        hfs::engine_exit();
    }
}

// TEST_F runs this once without a row of the table, so GetParam must not be used here.
TEST_F(Mount, GeometryFromTheMdbAndTheRootEntered) {
    boot(hformat_image(dir, "f.img", 2880 * 512));
    EXPECT_FALSE(exit_code_of([] { hfs::log_in_volume(); }));
    const hfs::VolumeGeometry& g = hfs::engine().geometry;
    EXPECT_EQ(g.block_size, 512u);
    EXPECT_EQ(g.sectors_per_block, 1u);
    EXPECT_EQ(g.first_block_sector, 4u);
    // One bit per block: 2874 bits take 360 bytes and fit in one sector.
    EXPECT_EQ(g.bitmap_sectors, 1);
    // Blocks 0 to 2873 fill sectors 4 to 2877, right up to the alternate MDB in sector 2878.
    EXPECT_EQ(g.block_count, 2874);
    EXPECT_EQ(g.alternate_mdb_sector, 2878u);
    EXPECT_EQ(hfs::engine().current_folder.cnid, 2u);
    EXPECT_EQ(hfs::engine().current_folder.display_name, "Root ");
    EXPECT_EQ(hfs::engine().current_folder.capacity, 36);
}

// Damage found at the log-in: a clear message, the log-in ends, and the
// medium is left as it was.
struct DamageCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    // Changes the image in place.
    std::function<void(Bytes&)> mutate;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class Damaged : public EngineTest, public ::testing::WithParamInterface<DamageCase> {};

// Four sectors precede block 0, so this is byte 13312. It holds only for blocks of 512 bytes.
constexpr uint32_t kCatalog = 4 * 512 + 22 * 512;  // hformat floppy: catalog at block 22

TEST_P(Damaged, RefusedWithAMessageAndNothingWritten) {
    const std::string path = hformat_image(dir, "f.img", 2880 * 512);
    // Some records, so that the catalog has several leaves and an index.
    boot(path);
    // add_file works on the catalog copy and the MDB buffer, which the log-in has to load first.
    login();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(add_file(2, numbered("File", i)), EngineStatus::OK);
    ASSERT_TRUE(hfs::flush_volume());
    // The second boot must start from the damaged file, not from the trees still in memory.
    hfs::engine_exit();

    // Read only after the flush, so it holds the new records. Once mutated, `img` also serves as
    // the expected content of the file at the end.
    Bytes img = read_file(path);
    GetParam().mutate(img);
    write_file(path, img);
    boot(path);
    // None of the damages stops the mount; they are found when the catalog copy is opened.
    ASSERT_EQ(hfs::mount_volume(), 2);
    fe.texts.clear();
    EXPECT_EQ(hfs::try_open_catalog_copy(), EngineStatus::DAMAGED);
    ASSERT_FALSE(fe.texts.empty());
    EXPECT_EQ(fe.texts.back().rfind("The volume is damaged: ", 0), 0u) << fe.all();
    // After a refused log-in a flush must fail as well, and the file must still equal the damaged
    // image byte for byte.
    EXPECT_FALSE(hfs::flush_volume());
    EXPECT_EQ(read_file(path), img);
    // The fatal form of the log-in ends the program with exit code 1.
    EXPECT_EQ(exit_code_of([] { hfs::open_catalog_copy(); }), 1);
}

// Field 24 of the header node is the number of the first leaf, and nodes are 512 bytes: leaf 1
// would be at kCatalog + 512. The pointer is valid only while `img` is not resized.
uint8_t* first_leaf(Bytes& img) { return img.data() + kCatalog + get32(img.data() + kCatalog + 24) * 512; }

// Offsets from 1024 are MDB fields, those from kCatalog are fields of the catalog's header node. A
// block count of 9000 needs 1125 bytes of bitmap, but only sector 3 lies before the first block; a
// catalog starting at 2870 with 22 blocks would run past block 2873. The last row links the header
// to a leaf where a map node is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    ::testing::Values(
        DamageCase{"block_size_not_a_multiple_of_512", [](Bytes& b) { set32(b.data() + 1024 + 20, 1000); }},
        DamageCase{"block_size_32768_past_the_medium", [](Bytes& b) { set32(b.data() + 1024 + 20, 32768); }},
        DamageCase{"block_size_zero", [](Bytes& b) { set32(b.data() + 1024 + 20, 0); }},
        DamageCase{"bitmap_too_small", [](Bytes& b) { set16(b.data() + 1024 + 18, 9000); }},
        DamageCase{"catalog_extent_outside_the_volume", [](Bytes& b) { set16(b.data() + 1024 + 150, 2870); }},
        DamageCase{"node_count_beyond_the_file", [](Bytes& b) { set32(b.data() + kCatalog + 36, 500); }},
        DamageCase{"record_offsets_decreasing",
                   [](Bytes& b) {
                       // Offsets are stored backwards from the node's end: 510 holds the first
                       // record's, 14, and 508 the second's. With 12 the second record would begin
                       // before the first.
                       uint8_t* leaf = first_leaf(b);
                       set16(leaf + 508, 12);
                   }},
        DamageCase{"record_count_too_large", [](Bytes& b) { set16(first_leaf(b) + 10, 300); }},
        DamageCase{"key_length_38",
                   [](Bytes& b) {
                       // The first byte of a record is its key length, at most 37 in a catalog:
                       // one reserved byte, four of parent, one of name length and 31 of name.
                       uint8_t* leaf = first_leaf(b);
                       leaf[get16(leaf + 510)] = 38;
                   }},
        DamageCase{"name_length_32",
                   [](Bytes& b) {
                       // Byte 6 of the key is the name's length; HFS allows 31 characters, so 32
                       // is the smallest bad value.
                       uint8_t* leaf = first_leaf(b);
                       leaf[get16(leaf + 510) + 6] = 32;
                   }},
        DamageCase{"map_node_chain_to_a_leaf",
                   [](Bytes& b) { set32(b.data() + kCatalog, get32(b.data() + kCatalog + 24)); }}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace engine_test
