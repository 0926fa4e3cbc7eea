// Write groups and their journal: what a medium holds after a commit, an
// abandoned group and an interrupted one, and which journals are replayed.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "bios_fixture.h"
#include "platform/pc/journal.h"

namespace {

using namespace pc_test;
using pc::Medium;
namespace journal = pc::journal;

std::vector<uint8_t> filled(uint8_t byte) { return std::vector<uint8_t>(512, byte); }

// The journal an interrupted group on `image` would leave: sectors 3 and 4
// get 0xA3 and 0xA4, sector 9 gets 0xA9.
journal::Contents group_for(const std::string& image, uint64_t sectors) {
    journal::Contents c;
    c.medium_sectors = sectors;
    c.identity = image;
    for (uint64_t n : {3u, 4u, 9u}) {
        c.sectors[n] = filled(static_cast<uint8_t>(0xA0 + n));
        c.old_crc[n] = journal::crc32(file_bytes(image, n * 512, 512));
    }
    return c;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::string sector_text(Medium& m, uint64_t n) {
    uint8_t buf[512];
    if (m.read(n, 1, buf) != 0) return "unreadable";
    return stamp_of(buf) == n ? "old" : buf[0] == 0xA0 + n && buf[511] == 0xA0 + n ? "new" : "mixed";
}

std::string notes_of(const Medium& m) {
    std::string all;
    for (const std::string& n : m.notes) all += n + "\n";
    return all;
}

struct JournalTest : ::testing::Test {
    TempDir dir;
    std::string image = make_image(dir, "disk.img", 16);
    std::string journal_path = image + ".kestrel-journal";

    std::unique_ptr<Medium> open(bool ro = false) {
        std::string error;
        auto m = Medium::open(image, ro, error);
        EXPECT_TRUE(m) << error;
        return m;
    }
    // Every sector of the image on the host, as old or new.
    std::string on_host() {
        std::string s;
        for (uint64_t n = 0; n < 16; ++n) {
            const auto b = file_bytes(image, n * 512, 512);
            s += stamp_of(b.data()) == n ? 'o' : b == filled(static_cast<uint8_t>(0xA0 + n)) ? 'N' : '?';
        }
        return s;
    }
};

TEST_F(JournalTest, AGroupReachesTheMediumOnlyAtItsCommit) {
    auto m = open();
    m->begin_group();
    for (uint64_t n : {9u, 3u, 4u}) ASSERT_EQ(m->write(n, 1, filled(static_cast<uint8_t>(0xA0 + n)).data()), 0);
    EXPECT_EQ(sector_text(*m, 4), "new");   // the group reads as written
    EXPECT_EQ(on_host(), "oooooooooooooooo");
    EXPECT_EQ(m->commit_group(), 0);
    EXPECT_EQ(on_host(), "oooNNooooNoooooo");
    EXPECT_FALSE(fs::exists(journal_path));

    m->begin_group();
    ASSERT_EQ(m->write(0, 1, filled(0xA0).data()), 0);
    m->abandon_group();
    EXPECT_EQ(sector_text(*m, 0), "old");
    EXPECT_EQ(m->commit_group(), 0);
    EXPECT_EQ(on_host(), "oooNNooooNoooooo");
}

// A journal cut anywhere (by a kill while it was written) is never
// replayed; one whose sectors or size are not this medium's neither.
TEST_F(JournalTest, TornJournalsAndThoseOfAnotherMediumAreSetAside) {
    const std::vector<uint8_t> whole = journal::encode(group_for(image, 16));
    journal::Contents other = group_for(image, 16);
    other.old_crc[9] ^= 1;   // sector 9 was something else before that group
    journal::Contents bigger = group_for(image, 16);
    bigger.medium_sectors = 2880;
    std::vector<uint8_t> flipped = whole;
    flipped[40] ^= 0x10;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "incomplete"},
        {"magic only", {whole.begin(), whole.begin() + 8}, "incomplete"},
        {"cut in the sectors", {whole.begin(), whole.begin() + 700}, "incomplete"},
        {"trailer missing", {whole.begin(), whole.end() - journal::kTrailer}, "incomplete"},
        {"one byte short", {whole.begin(), whole.end() - 1}, "incomplete"},
        {"a bit flipped", flipped, "incomplete"},
        {"other contents before", journal::encode(other), "belongs to another medium"},
        {"other size", journal::encode(bigger), "belongs to another medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(journal_path, c.bytes);
        {
            auto ro = open(true);
            EXPECT_EQ(sector_text(*ro, 3), "old");
            EXPECT_NE(notes_of(*ro).find(c.says), std::string::npos) << notes_of(*ro);
        }
        EXPECT_TRUE(fs::exists(journal_path));   // a reader leaves it where it is
        auto m = open();
        EXPECT_EQ(on_host(), "oooooooooooooooo");
        EXPECT_EQ(sector_text(*m, 9), "old");
        EXPECT_NE(notes_of(*m).find(c.says), std::string::npos) << notes_of(*m);
        EXPECT_NE(notes_of(*m).find("set aside"), std::string::npos) << notes_of(*m);
        EXPECT_FALSE(fs::exists(journal_path));
        // The next group of this medium journals as usual.
        m->begin_group();
        ASSERT_EQ(m->write(0, 1, filled(0xA0).data()), 0);
        EXPECT_EQ(m->commit_group(), 0);
        make_image(dir, "disk.img", 16);
    }
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        aside += e.path().filename().string().rfind("disk.img.kestrel-journal.set-aside", 0) == 0;
    EXPECT_EQ(aside, 8);
}

// Whether the group's writes were cut before, among or after the in-place
// writes, a writer finishes them and a reader reads them as they end.
TEST_F(JournalTest, AnInterruptedGroupIsFinishedByTheNextWriter) {
    const journal::Contents c = group_for(image, 16);
    for (const char* place : {"none", "first", "all"}) {
        SCOPED_TRACE(place);
        make_image(dir, "disk.img", 16);
        write_file(journal_path, journal::encode(c));
        for (const auto& [n, bytes] : c.sectors) {
            if (std::string(place) == "none" || (std::string(place) == "first" && n != 3)) break;
            std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(static_cast<std::streamoff>(n * 512));
            f.write(reinterpret_cast<const char*>(bytes.data()), 512);
        }
        {
            auto ro = open(true);
            EXPECT_EQ(sector_text(*ro, 3) + sector_text(*ro, 4) + sector_text(*ro, 9), "newnewnew");
            EXPECT_EQ(ro->write(5, 1, filled(0).data()), 0x03);
            EXPECT_NE(notes_of(*ro).find("read as the journal leaves it"), std::string::npos) << notes_of(*ro);
        }
        EXPECT_TRUE(fs::exists(journal_path));
        auto m = open();
        EXPECT_EQ(notes_of(*m), "disk.img: finished an interrupted write (3 sectors).\n");
        EXPECT_EQ(on_host(), "oooNNooooNoooooo");
        EXPECT_FALSE(fs::exists(journal_path));
        EXPECT_FALSE(m->read_only());
    }
}

// Another program (here: another open file description) holds the lock.
TEST_F(JournalTest, OneWriterAtATime) {
    const int other = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    {
        auto second = open();
        EXPECT_TRUE(second->in_use_elsewhere());
        EXPECT_TRUE(second->read_only());
        EXPECT_EQ(second->display_name(), "disk.img");
        EXPECT_EQ(sector_text(*second, 7), "old");   // reading goes on
        EXPECT_EQ(second->write(7, 1, filled(0xA7).data()), 0x03);
    }
    ::close(other);
    auto first = open();
    EXPECT_FALSE(first->in_use_elsewhere());
    // Our own second opening of the same image shares the lock.
    auto again = open();
    EXPECT_FALSE(again->in_use_elsewhere());
    EXPECT_FALSE(again->read_only());
    const int probe = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    first.reset();
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);   // still held for `again`
    again.reset();
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

TEST_F(JournalTest, AnImageWithoutWriteBitsIsReadOnlyEvenForRoot) {
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto m = open();
    EXPECT_TRUE(m->read_only());
    EXPECT_EQ(m->write(1, 1, filled(0xA1).data()), 0x03);
    EXPECT_EQ(on_host(), "oooooooooooooooo");
}

// A device's journal lives under $XDG_STATE_HOME/kestrel/, named after it.
TEST_F(JournalTest, ADevicesJournalIsKeptInTheStateDirectory) {
    std::string out = dir.file("losetup.out");
    if (std::system(("losetup -f --show " + image + " >" + out + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no loop device here";
    std::string dev;
    std::ifstream(out) >> dev;
    struct Detach {
        std::string dev;
        ~Detach() { std::system(("losetup -d " + dev).c_str()); }
    } detach{dev};
    const std::string saved = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    ::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    std::string error;
    auto m = Medium::open(dev, false, error);
    ASSERT_TRUE(m) << error;
    m->begin_group();
    ASSERT_EQ(m->write(3, 1, filled(0xA3).data()), 0);
    EXPECT_EQ(m->commit_group(), 0);
    const journal::Contents c = group_for(image, 16);
    const std::string where = journal::state_path("dev-7-" + dev.substr(std::string("/dev/loop").size()));
    EXPECT_EQ(where.rfind(dir.file("state/kestrel/"), 0), 0u) << where;
    m.reset();
    // By its device numbers (a loop device has no /dev/disk/by-id name).
    write_file(where, journal::encode(c));
    m = Medium::open(dev, false, error);
    ASSERT_TRUE(m) << error;
    EXPECT_NE(notes_of(*m).find("finished an interrupted write (3 sectors)"), std::string::npos) << notes_of(*m);
    EXPECT_FALSE(fs::exists(where));
    EXPECT_EQ(sector_text(*m, 9), "new");
    if (saved.empty()) ::unsetenv("XDG_STATE_HOME");
    else ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace

namespace {

// A group's sectors that hold what the medium already has are neither
// journaled nor written: a format's zeros over a sparse image leave it
// sparse, and a group of nothing but such sectors touches nothing.
TEST_F(JournalTest, SectorsAGroupLeavesAsTheyAreAreNotWritten) {
    const std::string sparse = dir.file("sparse.img");
    { std::ofstream create(sparse, std::ios::binary); }
    fs::resize_file(sparse, 32ull << 20);
    struct stat before {};
    ASSERT_EQ(::stat(sparse.c_str(), &before), 0);
    std::string error;
    auto m = Medium::open(sparse, false, error);
    ASSERT_TRUE(m) << error;
    const std::vector<uint8_t> zeros(64 * 512, 0);
    m->begin_group();
    for (uint64_t at = 0; at < 65536; at += 64) ASSERT_EQ(m->write(at, 64, zeros.data()), 0);
    ASSERT_EQ(m->write(7, 1, filled(0xA7).data()), 0);
    EXPECT_EQ(m->commit_group(), 0);
    EXPECT_EQ(file_bytes(sparse, 7 * 512, 512), filled(0xA7));
    struct stat after {};
    ASSERT_EQ(::stat(sparse.c_str(), &after), 0);
    EXPECT_LT(uint64_t(after.st_blocks) * 512, 1u << 20);

    m->begin_group();
    ASSERT_EQ(m->write(7, 1, filled(0xA7).data()), 0);
    ASSERT_EQ(m->write(8, 1, zeros.data()), 0);
    EXPECT_EQ(m->commit_group(), 0);
    struct stat again {};
    ASSERT_EQ(::stat(sparse.c_str(), &again), 0);
    EXPECT_EQ(again.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(again.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

}  // namespace
