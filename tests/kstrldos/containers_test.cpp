// kstrldos on DiskCopy 4.2 images and partitioned images, built here byte
// by byte around volumes of hfsutils and of our own /F; hfsutils reads the
// raw volumes and the partitions (hmount IMAGE N) as the reference.
#include "batch_run.h"
#include "tests/pc/container_fixture.h"

namespace batch_test {
namespace {

using namespace container_fixture;

std::string part_of(const std::string& s, size_t at, size_t n) { return s.substr(at, n); }

class ContainerTest : public BatchRun {
protected:
    // A volume in its own raw image, with a few files and folders.
    std::string volume(const std::string& name, unsigned sectors, const std::string& label) {
        const std::string img = blank(name, sectors);
        spit(dir / "one.txt", "first file of " + label + "\n");
        std::string big;
        for (int i = 0; i < 5000; ++i) big += static_cast<char>('A' + i % 23);
        spit(dir / "big.txt", big);
        const Output r = sh("hformat -l " + shq(label) + " " + shq(img) + " >/dev/null && hmkdir :Docs && "
                            "hcopy -r one.txt :Docs:One && hcopy -r big.txt :Big && hattrib -t TEXT -c ttxt :Big && "
                            "humount");
        EXPECT_EQ(r.code, 0) << r.err;
        return img;
    }

    // What kstrldos copies out of an image (/C*, every folder), then clears.
    std::map<std::string, std::string> copied(const std::vector<std::string>& args) {
        for (const auto& e : fs::directory_iterator(pc)) fs::remove_all(e.path());
        std::vector<std::string> a = args;
        a.push_back("/C*");
        const Output r = run(a);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        auto files = pc_files(*this);
        for (const auto& e : fs::directory_iterator(pc)) fs::remove_all(e.path());
        return files;
    }

    // hfsutils' view of a volume (IMAGE, or IMAGE N for a partition): the
    // recursive listing and the data fork of each file named.
    std::string hfs_view(const std::string& mount_args, const std::vector<std::string>& files) {
        std::string cmd = "hmount " + mount_args + " >/dev/null || echo UNMOUNTABLE; hls -alR :";
        for (const std::string& f : files) cmd += "; hcopy -r " + shq(f) + " - 2>&1";
        return sh(cmd + "; humount >/dev/null").out;
    }

    // The three writing commands every container must take.
    void write_all(const std::vector<std::string>& target) {
        spit(pc / "NEW.TXT", "a new file\n");
        for (const std::vector<std::string>& cmd :
             std::vector<std::vector<std::string>>{{"/MCNEW.TXT"}, {"/MDMade:Here"}, {"/DDocs:One"}}) {
            std::vector<std::string> a = target;
            a.insert(a.end(), cmd.begin(), cmd.end());
            const Output r = run(a);
            EXPECT_EQ(r.code, 0) << cmd[0] << "\n" << r.out << r.err;
        }
        fs::remove(pc / "NEW.TXT");
    }

    // sha256sum of some bytes.
    std::string sha256(std::string_view bytes) {
        spit(dir / "piece.bin", bytes);
        return sh("sha256sum piece.bin").out;
    }
};

// Around our own /F floppy and hfsutils' 800K and 1.44 MB volumes, with
// and without tag bytes: the same copies as the raw image; after /MC, /MD
// and /D the checksum fits (by the computation here), header and tags are
// as they were, and the data is the volume the same commands make raw.
TEST_F(ContainerTest, DiskCopyImagesAreTheirRawVolumes) {
    struct Case {
        const char* what;
        unsigned sectors;
        bool ours, tags;
    } cases[] = {
        {"our /F floppy", 2880, true, false},
        {"hformat 800K", 1600, false, false},
        {"hformat 800K with tags", 1600, false, true},
        {"hformat 1.44 MB with tags", 2880, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string raw;
        if (c.ours) {
            raw = blank("raw.img", c.sectors);
            ASSERT_EQ(run({raw, "/FOurs"}).code, 0);
            spit(pc / "ONE.TXT", "ours\n");
            ASSERT_EQ(run({raw, "/MDDocs"}).code, 0);
            ASSERT_EQ(sh("hmount raw.img >/dev/null && hcopy -r pc/ONE.TXT :Docs:One && humount").code, 0);
            fs::remove(pc / "ONE.TXT");
        } else {
            raw = volume("raw.img", c.sectors, "Floppy");
        }
        const std::string data = slurp(raw);
        const std::string tags = c.tags ? tag_bytes(c.sectors) : "";
        const std::string image = image_path("disk.image");
        spit(image, diskcopy(data, tags, "Archive Disk"));
        const std::string header = slurp(image).substr(0, 0x48);

        EXPECT_EQ(copied({image}), copied({raw}));
        write_all({raw});
        write_all({image});
        const std::string after = slurp(image);
        ASSERT_EQ(after.size(), 0x54 + data.size() + tags.size());
        const std::string now = after.substr(0x54, data.size());
        EXPECT_EQ(get_be32(after, 0x48), diskcopy_sum(now));
        EXPECT_EQ(after.substr(0, 0x48), header);
        EXPECT_EQ(after.substr(0x4C, 8), diskcopy(data, tags).substr(0x4C, 8));
        EXPECT_TRUE(after.substr(0x54 + data.size()) == tags);
        spit(dir / "data.img", now);
        EXPECT_EQ(hfs_view("data.img", {":New.txt"}), hfs_view("raw.img", {":New.txt"}));
        EXPECT_TRUE(has(hfs_view("data.img", {":New.txt"}), "a new file")) << hfs_view("data.img", {});
    }

    // A full format of the image itself (tracks, then the volume).
    const std::string image = image_path("blank.image");
    spit(image, diskcopy(std::string(1474560, '\0'), tag_bytes(2880)));
    const Output f = run({image, "/FFresh"});
    ASSERT_EQ(f.code, 0) << f.out << f.err;
    const std::string after = slurp(image);
    EXPECT_EQ(get_be32(after, 0x48), diskcopy_sum(after.substr(0x54, 1474560)));
    EXPECT_TRUE(after.substr(0x54 + 1474560) == tag_bytes(2880));
    spit(dir / "data.img", after.substr(0x54, 1474560));
    EXPECT_EQ(volume_name(image_path("data.img")), "Fresh\n");
}

// A stored checksum that disagrees: said, read, never written.
TEST_F(ContainerTest, DiskCopyWithAWrongChecksumOpensReadOnly) {
    const std::string raw = volume("raw.img", 1600, "Floppy");
    std::string bad = diskcopy(slurp(raw), "");
    bad[0x49] = static_cast<char>(bad[0x49] ^ 0x40);
    const std::string image = image_path("disk.image");
    spit(image, bad);
    spit(pc / "NEW.TXT", "a new file\n");
    const Output r = run({image, "/MCNEW.TXT"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "disk.image: checksum does not match; opened read-only.")) << r.err;
    EXPECT_TRUE(slurp(image) == bad);
    fs::remove(pc / "NEW.TXT");
    EXPECT_EQ(copied({image}), copied({raw}));
}

// A hard-disk image as emulators make it: the map's own entry, a driver,
// two HFS volumes made by hformat, free space at the end.
class PartitionTest : public ContainerTest {
protected:
    std::string disk, first, second;
    static constexpr uint32_t kFirst = 96, kFirstSize = 4096, kSecond = 4192, kSecondSize = 6000;
    static constexpr uint32_t kBlocks = kSecond + kSecondSize + 100;

    void SetUp() override {
        ContainerTest::SetUp();
        first = volume("first.img", kFirstSize, "One");
        second = volume("second.img", kSecondSize, "Two");
        std::string img = partitioned(512, 512, kBlocks,
                                      {{"Apple", "Apple_partition_map", 1, 63},
                                       {"Macintosh", "Apple_Driver43", 64, 32},
                                       {"One", "Apple_HFS", kFirst, kFirstSize},
                                       {"Two", "Apple_HFS", kSecond, kSecondSize},
                                       {"Extra", "Apple_Free", kSecond + kSecondSize, 100}});
        img.replace(64 * 512, 32 * 512, std::string(32 * 512, '\xD7'));  // the driver's code
        img.replace(size_t{kFirst} * 512, size_t{kFirstSize} * 512, slurp(first));
        img.replace(size_t{kSecond} * 512, size_t{kSecondSize} * 512, slurp(second));
        disk = image_path("disk.hda");
        spit(disk, img);
    }
};

// Read: the first HFS partition by default (saying which, and how to pick
// another), entry 4 with part=4; as hfsutils reads partitions 1 and 2.
TEST_F(PartitionTest, PartitionsReadAsHfsutilsReadsThem) {
    EXPECT_EQ(hfs_view(shq(disk) + " 1", {":Big"}), hfs_view(shq(first), {":Big"}));
    EXPECT_EQ(hfs_view(shq(disk) + " 2", {":Big"}), hfs_view(shq(second), {":Big"}));

    const Output r = run({disk, "/CNOSUCH"});
    EXPECT_TRUE(has(r.err, "disk.hda: opened partition 3 \"One\", the first of 2 Apple_HFS partitions; for another "
                           "give --drive D=disk.hda,part=N (--partitions disk.hda lists them)."))
        << r.err;
    EXPECT_EQ(copied({disk}), copied({first}));
    EXPECT_EQ(copied({"--drive", "D=" + disk + ",part=4", "/IO", "D"}), copied({second}));

    const Output list = run({"--partitions", disk});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(has(list.out, "  4  Two                               Apple_HFS                      4192       6000  2.9 MB"))
        << list.out;
    const Output none = run({"--partitions", first});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(has(none.err, "first.img has no Apple partition map")) << none.err;
    const Output driver = run({"--drive", "D=" + disk + ",part=2", "/IO", "D", "/C*"});
    EXPECT_NE(driver.code, 0);
    EXPECT_TRUE(has(driver.err, "entry 2 of its partition map is Apple_Driver43, not an Apple_HFS partition"))
        << driver.err;
}

// Written: hfsutils sees the changes in that partition, and not one byte
// outside it changed.
TEST_F(PartitionTest, WritesStayInsideThePartition) {
    const std::string before = slurp(disk);
    write_all({"--drive", "D=" + disk + ",part=4", "/IO", "D"});
    write_all({second});
    const std::string after = slurp(disk);
    ASSERT_EQ(after.size(), before.size());
    const size_t from = size_t{kSecond} * 512, to = from + size_t{kSecondSize} * 512;
    EXPECT_EQ(sha256(part_of(after, 0, from)), sha256(part_of(before, 0, from)));
    EXPECT_EQ(sha256(after.substr(to)), sha256(before.substr(to)));
    EXPECT_NE(sha256(part_of(after, from, to - from)), sha256(part_of(before, from, to - from)));
    const std::string view = hfs_view(shq(disk) + " 2", {":New.txt", ":Big"});
    EXPECT_EQ(view, hfs_view(shq(second), {":New.txt", ":Big"}));
    EXPECT_TRUE(has(view, "a new file") && has(view, "Made") && !has(view, "One")) << view;
}

// A cut among the in-place writes of partition 4: the next start, on
// partition 3, finishes that write where it belongs.
TEST_F(PartitionTest, AnInterruptedWriteIsFinishedInItsOwnPartition) {
    const std::string before = slurp(disk);
    spit(pc / "NEW.TXT", "a new file\n");
    const std::vector<std::string> target{"--drive", "D=" + disk + ",part=4", "/IO", "D", "/MCNEW.TXT"};
    const std::string trace = (dir / "trace").string();
    run(target, "KESTREL_TEST_WRITE_TRACE=" + shq(trace));
    std::vector<std::string> kinds;
    {
        std::istringstream in(slurp(trace));
        std::string n, kind, a, b;
        while (in >> n >> kind >> a >> b) kinds.push_back(kind);
    }
    const size_t place = static_cast<size_t>(std::find(kinds.begin(), kinds.end(), "place") - kinds.begin()) + 1;
    ASSERT_LE(place, kinds.size());
    spit(disk, before);
    const Output cut = run(target, "KESTREL_TEST_EXIT_AFTER_WRITES=" + std::to_string(place));
    ASSERT_EQ(cut.code, 137) << cut.err;
    ASSERT_TRUE(fs::exists(disk + ".kestrel-journal"));
    const Output next = run({disk, "/CNOSUCH"});
    EXPECT_TRUE(has(next.err, "finished an interrupted write")) << next.err;
    EXPECT_FALSE(fs::exists(disk + ".kestrel-journal"));
    EXPECT_TRUE(has(hfs_view(shq(disk) + " 2", {":New.txt"}), "a new file"));
    EXPECT_EQ(hfs_view(shq(disk) + " 1", {":Big"}), hfs_view(shq(first), {":Big"}));
}

// A CD image's map in 2048-byte blocks: its HFS partition read and written
// as the raw volume.
TEST_F(ContainerTest, CdMapsOf2048ByteBlocks) {
    const std::string vol = volume("vol.img", 8000, "CD");
    std::string img = partitioned(2048, 2048, 2100,
                                  {{"Apple", "Apple_partition_map", 1, 2}, {"CD", "Apple_HFS", 16, 2000},
                                   {"Extra", "Apple_Free", 2016, 84}});
    img.replace(16 * 2048, 8000 * 512, slurp(vol));
    const std::string cd = image_path("cd.iso");
    spit(cd, img);
    EXPECT_EQ(copied({cd}), copied({vol}));
    write_all({cd});
    write_all({vol});
    const std::string after = slurp(cd);
    EXPECT_EQ(sha256(after.substr(0, 16 * 2048)), sha256(img.substr(0, 16 * 2048)));
    EXPECT_EQ(sha256(after.substr(2016 * 2048)), sha256(img.substr(2016 * 2048)));
    spit(dir / "part.img", after.substr(16 * 2048, 8000 * 512));
    EXPECT_EQ(hfs_view("part.img", {":New.txt"}), hfs_view("vol.img", {":New.txt"}));
}

// A DiskCopy image cut at every write step of a copy-in: the next start
// leaves the volume old or new, and the checksum always fits.
TEST_F(ContainerTest, DiskCopyCutAtEveryStep) {
    const std::string raw = volume("raw.img", 2880, "Floppy");
    const std::string before = diskcopy(slurp(raw), tag_bytes(2880));
    const std::string image = image_path("disk.image");
    spit(pc / "NEW.TXT", std::string(20000, 'n'));
    spit(image, before);
    const std::string trace = (dir / "trace").string();
    ASSERT_EQ(run({image, "/MCNEW.TXT"}, "KESTREL_TEST_WRITE_TRACE=" + shq(trace)).code, 0);
    const std::string new_image = slurp(image);
    const std::string trace_text = slurp(trace);
    const auto steps = static_cast<size_t>(std::count(trace_text.begin(), trace_text.end(), '\n'));
    // The volume as hfsutils names its files and gives the new one.
    auto state_of = [&](const std::string& img) {
        spit(dir / "data.img", img.substr(0x54, 1474560));
        return sh("hmount data.img >/dev/null && hls -aR : && hcopy -r :New.txt - 2>&1; humount >/dev/null").out;
    };
    const std::string old_state = state_of(before), new_state = state_of(new_image);
    ASSERT_NE(old_state, new_state);
    ASSERT_GT(steps, 3u);
    int olds = 0, news = 0;
    for (size_t n = 1; n <= steps; ++n) {
        SCOPED_TRACE("cut after step " + std::to_string(n));
        spit(image, before);
        EXPECT_EQ(run({image, "/MCNEW.TXT"}, "KESTREL_TEST_EXIT_AFTER_WRITES=" + std::to_string(n)).code, 137);
        const Output next = run({image, "/CNOSUCH"});
        EXPECT_FALSE(has(next.err, "checksum")) << next.err;
        const std::string now = slurp(image);
        EXPECT_EQ(get_be32(now, 0x48), diskcopy_sum(now.substr(0x54, 1474560)));
        EXPECT_TRUE(now.substr(0x54 + 1474560) == tag_bytes(2880));
        const std::string state = state_of(now);
        if (state == old_state) ++olds;
        else if (state == new_state) ++news;
        else ADD_FAILURE() << "neither the old nor the new volume:\n" << state;
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

}  // namespace
}  // namespace batch_test
