/*
 * Opens disk images through pc::Medium and checks transfers, status codes, injected faults and the
 * detection of changes made by others. The tests rely on images from make_image, whose sectors
 * carry their own number as a stamp, so reading sector 39 must give 39 and a misplaced transfer
 * shows at once. Results are BIOS disk status bytes, with 0 for success. Writes are checked by
 * reading the file itself, not through the medium that made them. Changes are detected by
 * comparing the file at the path with what the medium last saw, so several tests set modification
 * times by hand instead of relying on the clock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bios_fixture.h"

namespace {

using namespace pc_test;
using pc::Fault;
using pc::Medium;
using pc::MediumOp;

struct MediaTest : ::testing::Test {
    TempDir dir;
    // Reports a failed open with its message and then returns null. An ASSERT cannot be used here
    // because the function returns a value.
    std::unique_ptr<Medium> open(const std::string& path, bool ro = false) {
        std::string error;
        auto m = Medium::open(path, ro, error);
        EXPECT_TRUE(m) << error;
        return m;
    }
};

TEST_F(MediaTest, OnlyBlockDevicesAndWholeSectorFilesAreImages) {
    fs::create_directory(dir.file("folder"));
    { std::ofstream(dir.file("odd"), std::ios::binary) << std::string(1000, 'x'); }
    { std::ofstream(dir.file("empty"), std::ios::binary); }
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {dir.file("missing.img"), "No such file"},
        {dir.file("folder"), "is a directory"},
        {dir.file("odd"), "not a multiple of 512"},
        {dir.file("empty"), "empty"},
        {"/dev/null", "neither a disk image file nor a block device"},
    };
    // Opening and probing must refuse the same paths for the same reason.
    for (const Case& c : cases) {
        std::string error;
        uint64_t sectors = 0;
        EXPECT_EQ(Medium::open(c.path, false, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
        // Cleared so that the text left by open cannot satisfy the check on probe_image.
        error.clear();
        EXPECT_FALSE(pc::probe_image(c.path, sectors, error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
    uint64_t sectors = 0;
    std::string error;
    // A good image reports its size in sectors of 512 bytes, here 3.
    EXPECT_TRUE(pc::probe_image(make_image(dir, "ok.img", 3), sectors, error)) << error;
    EXPECT_EQ(sectors, 3u);
}

// The image has sectors 0 to 39. Status 0x04, sector not found, must come back for a run that
// starts past the end as well as for one that only ends there, such as sectors 39 and 40.
TEST_F(MediaTest, TransfersAndTheirStatusCodes) {
    auto m = open(make_image(dir, "a.img", 40));
    EXPECT_EQ(m->sector_count(), 40u);
    uint8_t buf[2 * 512];
    EXPECT_EQ(m->read(39, 1, buf), 0);
    EXPECT_EQ(stamp_of(buf), 39u);
    EXPECT_EQ(m->read(40, 1, buf), 0x04);
    EXPECT_EQ(m->read(39, 2, buf), 0x04);  // runs past the end
    EXPECT_EQ(m->verify(38, 2), 0);
    EXPECT_EQ(m->verify(40, 1), 0x04);

    std::memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(m->write(10, 2, buf), 0);
    EXPECT_EQ(m->flush(), 0);
    // Sectors 10 and 11 start at byte 5120 of the file and must hold the pattern there.
    EXPECT_EQ(file_bytes(m->path(), 10 * 512, 1024), std::vector<uint8_t>(1024, 0xA5));
    EXPECT_EQ(m->write(40, 1, buf), 0x04);

    // Formatting fills sectors 20 to 22 with 0xF6, the usual filler byte of a formatted disk.
    EXPECT_EQ(m->format(20, 3), 0);
    EXPECT_EQ(file_bytes(m->path(), 20 * 512, 3 * 512), std::vector<uint8_t>(3 * 512, 0xF6));
    EXPECT_EQ(m->read(23, 1, buf), 0);
    EXPECT_EQ(stamp_of(buf), 23u);  // the next sector is untouched
}

TEST_F(MediaTest, ReadOnlyMediumRefusesWritesAndFormats) {
    std::string path = make_image(dir, "ro.img", 8);
    auto m = open(path, true);
    EXPECT_TRUE(m->read_only());
    uint8_t buf[512] = {};
    // Status 0x03 is the BIOS code for a write-protected disk. Reading must go on working.
    EXPECT_EQ(m->write(0, 1, buf), 0x03);
    EXPECT_EQ(m->format(0, 1), 0x03);
    EXPECT_EQ(m->read(0, 1, buf), 0);
    EXPECT_EQ(file_bytes(path, 0, 4), std::vector<uint8_t>(4, 0));  // sector 0 keeps its stamp 0
}

// Sets or clears the immutable flag, which refuses writes even to root.
bool set_immutable(const std::string& path, bool on) {
    // A read-only descriptor is enough for the flag calls. The present flags are read first so
    // that the others survive the change, and if that fails nothing is set. False means that the
    // file system or the user's rights do not allow it.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST_F(MediaTest, ImageWithoutWritePermissionOpensReadOnly) {
    std::string path = make_image(dir, "ro.img", 8);
    ::chmod(path.c_str(), 0444);
    bool immutable = false;
    if (::access(path.c_str(), W_OK) == 0) {
        // Root writes despite the permissions; the immutable flag stops it.
        immutable = set_immutable(path, true);
        if (!immutable) GTEST_SKIP() << "root, and no immutable flag on this file system";
    }
    // Write access is asked for, but the open falls back to read-only instead of failing.
    auto n = open(path, false);
    uint8_t buf[512] = {};
    EXPECT_TRUE(n->read_only());
    EXPECT_EQ(n->write(1, 1, buf), 0x03);
    // An immutable file cannot be deleted, so the flag has to go before the directory is cleaned
    // up.
    if (immutable) set_immutable(path, false);
}

TEST_F(MediaTest, InjectedFaults) {
    const auto R = static_cast<uint8_t>(MediumOp::Read);
    const auto W = static_cast<uint8_t>(MediumOp::Write);
    // A fault names its first and last sector, the operations it applies to, the status to return,
    // how many times to do so (-1 for no limit) and whether it is silent. It strikes when the
    // transfer touches the range at all: reading sectors 3 and 4 meets a fault on 4 to 6 through
    // sector 4, while reading 6 to 8 misses one on 5.
    struct Case {
        const char* what;
        Fault fault;
        uint64_t sector;
        uint32_t count;
        bool write;
        std::vector<uint8_t> statuses;  // of successive calls
    } cases[] = {
        {"once", Fault{5, 5, R, 0x10, 1, false}, 5, 1, false, {0x10, 0, 0}},
        {"always", Fault{5, 5, R, 0x10, -1, false}, 5, 1, false, {0x10, 0x10, 0x10}},
        {"twice over a range", Fault{4, 6, R, 0x02, 2, false}, 3, 2, false, {0x02, 0x02, 0}},
        {"outside the range", Fault{5, 5, R, 0x10, -1, false}, 6, 3, false, {0, 0}},
        {"another op", Fault{5, 5, W, 0x03, -1, false}, 5, 1, false, {0, 0}},
        {"write fault", Fault{5, 5, W, 0x04, 1, false}, 5, 1, true, {0x04, 0}},
    };
    for (const Case& c : cases) {
        // A fresh medium for each case, so no fault is left over from the one before.
        auto m = open(make_image(dir, "f.img", 16));
        m->faults.push_back(c.fault);
        uint8_t buf[3 * 512] = {};
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            uint8_t st = c.write ? m->write(c.sector, c.count, buf) : m->read(c.sector, c.count, buf);
            EXPECT_EQ(st, c.statuses[i]) << c.what << ", call " << i;
        }
    }
}

TEST_F(MediaTest, SilentFaultSucceedsWithoutTransfer) {
    std::string path = make_image(dir, "s.img", 16);
    auto m = open(path);
    // The operations are bits of a mask. MediumOp is a scoped enum, so its values have to be
    // converted before they can be combined.
    const auto RW = static_cast<uint8_t>(static_cast<uint8_t>(MediumOp::Read) | static_cast<uint8_t>(MediumOp::Write));
    m->faults.push_back(Fault{7, 7, RW, 0, -1, true});
    uint8_t buf[512];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(m->read(7, 1, buf), 0);
    // The read claims success but must leave the buffer as it was; the write below must likewise
    // leave stamp 7 in the file.
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(m->write(7, 1, buf), 0);
    EXPECT_EQ(stamp_of(file_bytes(path, 7 * 512, 4).data()), 7u);
}

TEST_F(MediaTest, ChangesBehindOurBackButNotOurOwnWrites) {
    std::string path = make_image(dir, "c.img", 16);
    auto m = open(path);
    uint8_t buf[512] = {};
    EXPECT_FALSE(m->changed_behind_our_back());
    // Our own write also moves the file's modification time, and must not count as a foreign
    // change.
    EXPECT_EQ(m->write(3, 1, buf), 0);
    EXPECT_FALSE(m->changed_behind_our_back());

    // Someone else writes the same file (a later modification time).
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0);
        f.write("\x09\0\0\0", 4);
    }
    // The access time is left alone and the modification time is set far ahead, so the change
    // shows even if both writes fall within one tick of the file system's clock.
    struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_TRUE(m->changed_behind_our_back());
    EXPECT_FALSE(m->changed_behind_our_back());  // reported once

    // Another file put in its place: it is the one read from then on.
    std::string other = make_image(dir, "other.img", 32, {1});
    {
        std::fstream f(other, std::ios::binary | std::ios::in | std::ios::out);
        write_stamp(f, 0);
        f.seekp(0);
        f.write("\x77\0\0\0", 4);
    }
    // The rename puts a different file under the same path, while a descriptor opened earlier
    // still refers to the old one. The medium has to open the path again to see 32 sectors and the
    // 0x77.
    fs::rename(other, path);
    EXPECT_TRUE(m->changed_behind_our_back());
    EXPECT_EQ(m->sector_count(), 32u);
    EXPECT_EQ(m->read(0, 1, buf), 0);
    EXPECT_EQ(stamp_of(buf), 0x77u);

    // Gone: not ready until an image is back.
    fs::remove(path);
    EXPECT_TRUE(m->changed_behind_our_back());
    EXPECT_FALSE(m->changed_behind_our_back());
    // Status 0x80 is the BIOS code for a drive that does not answer. The loss of the file is
    // itself reported once, and so is its return.
    EXPECT_EQ(m->read(0, 1, buf), 0x80);
    make_image(dir, "c.img", 16);
    EXPECT_TRUE(m->changed_behind_our_back());
    EXPECT_EQ(m->read(5, 1, buf), 0);
    EXPECT_EQ(stamp_of(buf), 5u);
}

// Runs of our own writes and formats, looked at once or after each, never
// raise the change line; someone else's change is still seen after them,
// also one made before them that they would hide.
TEST_F(MediaTest, RunsOfOwnWritesAndChangesAroundThem) {
    // What another program does to the file, and whether it comes before or after our own run of
    // writes.
    enum class Other { None, WritesAfter, GrowsBefore, ReplacedBefore };
    struct Case {
        const char* what;
        int writes;
        bool look_each;
        Other other;
        bool changed;
        uint64_t sectors;
    };
    const Case cases[] = {
        {"one write", 1, false, Other::None, false, 16},
        {"many writes, one look", 40, false, Other::None, false, 16},
        {"a look after each write", 40, true, Other::None, false, 16},
        {"written in place by another after ours", 40, false, Other::WritesAfter, true, 16},
        {"grown by another before ours", 5, false, Other::GrowsBefore, true, 17},
        {"replaced before ours", 5, false, Other::ReplacedBefore, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = make_image(dir, "run.img", 16);
        auto m = open(path);
        uint8_t buf[512] = {};
        ASSERT_EQ(m->write(0, 1, buf), 0);
        // An old time put on the file, and seen: our writes must move it.
        struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        // This look uses up the change of time just made, so that the cases start with nothing
        // pending.
        ASSERT_TRUE(m->changed_behind_our_back());

        if (c.other == Other::GrowsBefore) {
            // Appending one sector takes the file from 16 to 17. Our writes then move the
            // modification time themselves, so the foreign change must not be lost among them.
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f.write(reinterpret_cast<const char*>(buf), 512);
        } else if (c.other == Other::ReplacedBefore) {
            fs::rename(make_image(dir, "new.img", 32), path);
        }
        for (int i = 0; i < c.writes; ++i) {
            // Cycles through sectors 1 to 15 and leaves sector 0 alone: write 14 goes to sector 15
            // and write 15 to sector 1 again.
            const auto sector = static_cast<uint64_t>(1 + i % 15);
            // Each fifth operation is a format, so that both ways of changing the file are
            // covered.
            ASSERT_EQ(i % 5 == 4 ? m->format(sector, 1) : m->write(sector, 1, buf), 0);
            if (c.look_each) {
                ASSERT_FALSE(m->changed_behind_our_back()) << "after write " << i;
            }
        }
        if (c.other == Other::WritesAfter) {
            {
                // Opening for input and output keeps the old contents; output alone would truncate
                // the file and change its size too.
                std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
                f.write("\x09\0\0\0", 4);
            }
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            // Our writes have just set the time to about now, so the foreign one is placed ten
            // seconds later to be sure that it differs.
            struct timespec later[2] = {{0, UTIME_OMIT}, {now.tv_sec + 10, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
        }
        EXPECT_EQ(m->changed_behind_our_back(), c.changed);
        EXPECT_FALSE(m->changed_behind_our_back());
        EXPECT_EQ(m->sector_count(), c.sectors);
        // The medium is closed before its file is deleted, as the next case uses the same name
        // again.
        m.reset();
        fs::remove(path);
    }
}

TEST_F(MediaTest, RelativePathSurvivesAChangeOfDirectory) {
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    make_image(dir, "rel.img", 4);
    auto m = open("rel.img");
    fs::current_path(old);
    // The path must have been made absolute on opening. Kept as rel.img, it would now be looked up
    // in the old directory and the image would seem to be gone.
    EXPECT_FALSE(m->changed_behind_our_back());
    EXPECT_EQ(m->path(), dir.file("rel.img"));
}

// A loop device stands for a real block device (needs root and loop support).
TEST_F(MediaTest, BlockDeviceIsOpenedExclusively) {
    std::string img = make_image(dir, "loop.img", 64);
    std::string out = dir.file("losetup.out");
    // Attaches the image to the first free loop device and writes the device's name to a file. Any
    // failure, such as missing rights, skips the test.
    if (std::system(("losetup -f --show " + img + " >" + out + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no loop device here";
    // Detaches the device however the test ends, also after a failed ASSERT. It is declared
    // outside the block below, so both media are closed before it runs.
    struct Detach {
        std::string dev;
        ~Detach() {
            if (!dev.empty()) std::system(("losetup -d " + dev).c_str());
        }
    } loop;
    // Reading with the stream operator drops the newline after the name.
    std::ifstream(out) >> loop.dev;
    const std::string& dev = loop.dev;
    ASSERT_FALSE(dev.empty());
    {
        std::string error;
        auto first = Medium::open(dev, false, error);
        ASSERT_TRUE(first) << error;
        EXPECT_TRUE(first->is_block_device());
        EXPECT_FALSE(first->read_only());
        EXPECT_EQ(first->sector_count(), 64u);
        EXPECT_FALSE(first->can_format());  // not a floppy drive
        // A block device that is not a floppy drive refuses to format with status 0x0C, although
        // it is writable.
        EXPECT_EQ(first->format(0, 1), 0x0C);
        // Held by us: a second opener may only read.
        auto second = Medium::open(dev, false, error);
        ASSERT_TRUE(second) << error;
        EXPECT_TRUE(second->read_only());
        uint8_t buf[512];
        EXPECT_EQ(second->read(9, 1, buf), 0);
        EXPECT_EQ(stamp_of(buf), 9u);
        EXPECT_EQ(second->write(9, 1, buf), 0x03);
        uint64_t sectors = 0;
        // Probing must work while the device is held, since it only asks for the size.
        EXPECT_TRUE(pc::probe_image(dev, sectors, error)) << error;
        EXPECT_EQ(sectors, 64u);
    }
}

} // namespace
