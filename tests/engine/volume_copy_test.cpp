// Working copies, the block copier and the flush: catalogs with overflow
// extents, the request pattern of each back end, the progress bar, failing
// reads and writes, the alternate MDB, and hfsutils reading the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/pc/cpu.h"
#include "platform/pc/media.h"
#include "dos_memory.h"
#include "volume_fixture.h"

namespace engine_test {
namespace {

using hfs::EngineStatus;

constexpr uint32_t kFloppy = 2880 * 512;

class Copies : public EngineTest {};

TEST_F(Copies, WorkingCopyIsTheTreeFileInForkOrderHeaderFirst) {
    for (const bool fragmented : {false, true}) {
        SCOPED_TRACE(fragmented ? "overflow extents" : "one extent");
        const std::string path = fragmented ? fragmented_catalog(dir) : hformat_image(dir, "one.img", kFloppy);
        // The fixture is a volume that another reader accepts.
        ASSERT_EQ(run_in(dir, "hmount '" + path + "' >/dev/null && hls -a && humount").status, 0);
        boot(path);
        login(false);
        const Volume v = load_volume(path);
        const Bytes want = v.tree_file(true);
        const Bytes copy = working_copy(hfs::catalog_cursor());
        ASSERT_EQ(copy.size(), 22u * 512);
        EXPECT_TRUE(copy == want);
        EXPECT_EQ(std::memcmp(hfs::catalog_cursor().header, want.data(), 512), 0);
        EXPECT_EQ(hfs::extents_cursor().work_file.open, fragmented);
        hfs::engine_exit();
    }
}

TEST_F(Copies, FlushWritesACatalogWithOverflowExtentsBackAlongThem) {
    const std::string path = fragmented_catalog(dir);
    boot(path);
    login();
    for (int i = 0; i < 30; ++i) ASSERT_EQ(add_file(2, numbered("Note ", i, 2)), EngineStatus::OK);
    set_root_valence(30);
    ASSERT_TRUE(hfs::flush_volume()) << fe.all();
    const Volume v = load_volume(path);
    EXPECT_TRUE(v.tree_file(true) == working_copy(hfs::catalog_cursor()));
    const TreeFacts t = check_tree(v.tree_file(true), true);
    EXPECT_EQ(t.problem, "");
    const RunResult r = run_in(dir, "hmount '" + path + "' >/dev/null && hls -1 && humount");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Note 00\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note 29\n"), std::string::npos) << r.out;
}

// After a flush the MDB and its copy on the medium's second-to-last sector
// are the same bytes, for the floppy (BIOS) and a 100 MB image (IOCTL),
// whose last allocation block ends two sectors earlier.
TEST_F(Copies, AlternateMdbOnTheSecondToLastSectorOfTheMedium) {
    struct Case {
        uint64_t bytes;
        disk::AccessMode mode;
        char letter;
    };
    for (const Case c : {Case{kFloppy, disk::ACCESS_UNSET, 'A'}, Case{100ull << 20, disk::ACCESS_IOCTL, 'D'}}) {
        SCOPED_TRACE(c.bytes);
        const std::string path = hformat_image(dir, "alt.img", c.bytes);
        {   // Mark the sectors around the end so that a stray write shows.
            Bytes img = read_file(path);
            const uint64_t n = c.bytes / 512;
            for (uint64_t s : {n - 4, n - 3, n - 1}) std::memset(img.data() + s * 512, 0xA5, 512);
            std::memset(img.data() + (n - 2) * 512, 0, 512);
            write_file(path, img);
        }
        boot(path, c.mode, c.letter);
        login();
        ASSERT_EQ(add_file(2, "After flush"), EngineStatus::OK);
        ASSERT_TRUE(hfs::flush_volume()) << fe.all();
        const Bytes img = read_file(path);
        const uint64_t n = c.bytes / 512;
        EXPECT_EQ(std::memcmp(img.data() + 1024, img.data() + (n - 2) * 512, 512), 0);
        EXPECT_EQ(std::memcmp(img.data() + 1024, hfs::mdb_buffer(), 512), 0);
        for (uint64_t s : {n - 4, n - 3, n - 1})
            EXPECT_EQ(img[s * 512 + 7], 0xA5) << "sector " << s;
        EXPECT_EQ(check_tree(load_volume(path).tree_file(true), true).problem, "");
        hfs::engine_exit();
        fs::remove(path);
    }
}

// --- the block copier --------------------------------------------------------

struct Request {
    uint16_t count;
    uint32_t linear;  // of the buffer
};

class Copier : public EngineTest {
protected:
    // Records the transfers that reach int 13h (BIOS) or int 21h 440Dh.
    void record() {
        const pc::FarPtr old13 = pc::get_vector(0x13);
        pc::hook_interrupt(0x13, [this, old13](pc::Regs& r) {
            if (r.ah() == 0x02 || r.ah() == 0x03) requests.push_back({r.al(), r.es_bx().linear()});
            pc::far_call(old13, r);
        });
        const pc::FarPtr old21 = pc::get_vector(0x21);
        pc::hook_interrupt(0x21, [this, old21](pc::Regs& r) {
            if (r.ax == 0x440D) {
                const pc::FarPtr block = r.ds_dx();
                requests.push_back({pc::peek16(block + 7), pc::peek_far(block + 9).linear()});
            }
            pc::far_call(old21, r);
        });
    }
    std::vector<uint16_t> counts() const {
        std::vector<uint16_t> v;
        for (const auto& q : requests) v.push_back(q.count);
        return v;
    }
    std::vector<Request> requests;
};

TEST_F(Copier, RequestsFollowTheTracksInBiosModeAndTakeWholeRunsOtherwise) {
    struct Case {
        disk::AccessMode mode;
        char letter;
        uint32_t blocks;
        std::vector<uint16_t> counts;
    };
    // Blocks 10-49 of the floppy are sectors 14-53: the rest of track 0,
    // then whole tracks in BIOS mode; the run in one request otherwise, in
    // requests of 64 KiB when it is longer.
    for (const Case& c : {Case{disk::ACCESS_UNSET, 'A', 40, {4, 18, 18}}, Case{disk::ACCESS_IOCTL, 'D', 40, {40}},
                          Case{disk::ACCESS_IOCTL, 'D', 300, {128, 128, 44}}}) {
        SCOPED_TRACE(c.blocks);
        const std::string path = hformat_image(dir, "t.img", kFloppy);
        boot(path, c.mode, c.letter);
        ASSERT_EQ(hfs::mount_volume(), 2);
        record();
        requests.clear();
        hfs::MemorySink sink;
        ASSERT_EQ(hfs::read_blocks_to_file(sink, 10, c.blocks), 0);
        EXPECT_EQ(counts(), c.counts);
        const Bytes img = read_file(path);
        EXPECT_TRUE(sink.bytes == Bytes(img.begin() + 14 * 512, img.begin() + (14 + c.blocks) * 512));

        requests.clear();
        hfs::MemorySource src(sink.bytes);
        ASSERT_EQ(hfs::write_blocks_from_file(src, 10, c.blocks), 0);
        EXPECT_EQ(counts(), c.counts);
        hfs::engine_exit();
    }
}

// The copier's many writes leave the drive's change line down in both
// modes; another writer's change right after them raises it.
TEST_F(Copier, ItsWritesLeaveTheChangeLineDownAnotherWriterRaisesIt) {
    for (const auto& [mode, letter] : {std::pair{disk::ACCESS_UNSET, 'A'}, std::pair{disk::ACCESS_IOCTL, 'D'}}) {
        SCOPED_TRACE(letter);
        const std::string path = hformat_image(dir, "t.img", kFloppy);
        boot(path, mode, letter);
        ASSERT_EQ(hfs::mount_volume(), 2);
        // An old time, seen once: the copier's writes must move it.
        struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        EXPECT_TRUE(pc::take_change_line(letter));
        auto copy_runs = [](uint8_t fill) {
            for (uint32_t run = 0; run < 3; ++run) {
                const Bytes fork(40 * 512, static_cast<uint8_t>(fill + run));
                hfs::MemorySource src(fork);
                ASSERT_EQ(hfs::write_blocks_from_file(src, 10 + 40 * run, 40), 0);
            }
        };
        copy_runs(0x31);
        EXPECT_FALSE(pc::take_change_line(letter));
        EXPECT_EQ(read_file(path)[14 * 512], 0x31);

        copy_runs(0x41);
        {
            Bytes img = read_file(path);
            img[14 * 512] = 0x99;
            write_file(path, img);
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct timespec later[2] = {{0, UTIME_OMIT}, {now.tv_sec + 10, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
        EXPECT_TRUE(pc::take_change_line(letter));
        EXPECT_FALSE(pc::take_change_line(letter));
        hfs::engine_exit();
        fs::remove(path);
    }
}

TEST_F(Copier, ABufferAcrossADmaPageFallsBackToSingleSectors) {
    const std::string path = hformat_image(dir, "t.img", kFloppy);
    boot(path);
    ASSERT_EQ(hfs::mount_volume(), 2);
    const pc::FarPtr buf = pc::dos_alloc_across_page(18 * 512);
    record();
    hfs::MemorySink sink;
    ASSERT_EQ(hfs::read_blocks_to_file(sink, 0, 54, buf), 0);
    const Bytes img = read_file(path);
    EXPECT_TRUE(sink.bytes == Bytes(img.begin() + 4 * 512, img.begin() + 58 * 512));
    bool single = false;
    for (const Request& q : requests) {
        EXPECT_LE(q.linear % 0x10000 + q.count * 512u, 0x10000u) << "a request crosses a DMA page";
        single |= q.count == 1;
    }
    EXPECT_TRUE(single);
}

// No DOS memory for the track buffer: a status of the copy, and the program
// goes on; with memory back the same copy works.
TEST_F(Copier, NoDosMemoryForItsBufferIsAStatusOfTheCopy) {
    boot(hformat_image(dir, "t.img", kFloppy));
    ASSERT_EQ(hfs::mount_volume(), 2);
    {
        const test_support::DosMemoryTaken taken;
        hfs::MemorySink sink;
        EXPECT_EQ(hfs::read_blocks_to_file(sink, 0, 54), hfs::NO_BUFFER);
        EXPECT_TRUE(sink.bytes.empty());
    }
    hfs::MemorySink sink;
    EXPECT_EQ(hfs::read_blocks_to_file(sink, 0, 54), 0);
    EXPECT_EQ(sink.bytes.size(), 54u * 512);
}

TEST_F(Copier, ProgressBarAbove90Sectors) {
    boot(hformat_image(dir, "t.img", kFloppy));
    ASSERT_EQ(hfs::mount_volume(), 2);
    for (const auto& [blocks, bar] : {std::pair{90u, false}, std::pair{91u, true}}) {
        fe.progress_calls = 0;
        hfs::MemorySink sink;
        ASSERT_EQ(hfs::read_blocks_to_file(sink, 100, blocks), 0);
        EXPECT_EQ(fe.progress_calls > 0, bar) << blocks << " sectors";
    }
}

TEST_F(Copier, AFailedReadEndsTheForkCopyWithoutThePartialChunk) {
    const std::string path = hformat_image(dir, "t.img", kFloppy);
    boot(path);
    login();
    // Block 30 of the catalog's run (22-43) is sector 34, in the second chunk (18-35).
    medium()->faults.push_back(pc::Fault{34, 34, static_cast<uint8_t>(pc::MediumOp::Read), 0x10, -1, false});
    fe.texts.clear();
    hfs::MemorySink sink;
    const hfs::ExtentRecord cat = hfs::read_extent_record(hfs::mdb_buffer() + hfs::mdb::CATALOG_FILE_EXTENTS);
    EXPECT_EQ(hfs::copy_fork_to_file(cat, sink, 4, 22 * 512, hfs::FORK_DATA), EngineStatus::READ_ERROR);
    EXPECT_TRUE(fe.saw("Error reading data.")) << fe.all();
    const Bytes img = read_file(path);
    // The blocks are sectors 26-47, read as 26-35 (the rest of track 1) and
    // 36-47: the first chunk fails, and the sink has nothing of it.
    EXPECT_EQ(sink.bytes.size(), 0u);

    // A failure later in the fork: what was copied before is the fork's start.
    medium()->faults.clear();
    medium()->faults.push_back(pc::Fault{40, 40, static_cast<uint8_t>(pc::MediumOp::Read), 0x10, -1, false});
    hfs::MemorySink later;
    EXPECT_EQ(hfs::copy_fork_to_file(cat, later, 4, 22 * 512, hfs::FORK_DATA), EngineStatus::READ_ERROR);
    ASSERT_EQ(later.bytes.size(), 10u * 512);
    EXPECT_TRUE(later.bytes == Bytes(img.begin() + 26 * 512, img.begin() + 36 * 512));
}

// A fork continued in the extents tree, whose file cannot be read: one
// message, and the extents copy is tried again next time.
TEST_F(Copier, AFailedReadOfTheExtentsFileEndsTheForkCopyOnce) {
    boot(hformat_image(dir, "t.img", kFloppy));
    login(false);
    ASSERT_FALSE(hfs::extents_cursor().work_file.open);
    const hfs::ExtentDescriptor ext = hfs::read_extent(hfs::mdb_buffer() + hfs::mdb::EXTENTS_FILE_EXTENTS);
    const uint32_t first = 4 + ext.start;
    medium()->faults.push_back(pc::Fault{first, first + ext.count - 1u, static_cast<uint8_t>(pc::MediumOp::Read), 0x10, -1, false});
    fe.texts.clear();
    hfs::MemorySink sink;
    const hfs::ExtentRecord fork{{{100, 1}, {0, 0}, {0, 0}}};
    EXPECT_EQ(hfs::copy_fork_to_file(fork, sink, 20, 2 * 512, hfs::FORK_DATA), EngineStatus::READ_ERROR);
    EXPECT_EQ(std::count(fe.texts.begin(), fe.texts.end(), "Error reading data."), 1) << fe.all();
    EXPECT_FALSE(hfs::extents_cursor().work_file.open);
    EXPECT_FALSE(hfs::engine().damaged);
}

TEST_F(Copier, AFailedReadOfTheCatalogEndsTheLogIn) {
    const std::string path = hformat_image(dir, "t.img", kFloppy);
    boot(path);
    // The catalog's header node: free nodes are not read at all.
    const Bytes img = read_file(path);
    const uint8_t* m = img.data() + 1024;
    const uint32_t header = get16(m + 28) + get16(m + 150) * (get32(m + 20) / 512);
    medium()->faults.push_back(pc::Fault{header, header, static_cast<uint8_t>(pc::MediumOp::Read), 0x10, -1, false});
    EXPECT_EQ(exit_code_of([] { hfs::log_in_volume(); }), 1);
    EXPECT_TRUE(fe.saw("Error reading data. Restart the program.")) << fe.all();
}

TEST_F(Copies, AFailedWriteIsReportedAfterEveryOtherWrite) {
    const std::string path = hformat_image(dir, "t.img", kFloppy);
    boot(path);
    login();
    ASSERT_EQ(add_file(2, "Written anyway"), EngineStatus::OK);
    ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
    ASSERT_EQ(hfs::mark_extent({200, 3}), EngineStatus::OK);
    medium()->faults.push_back(pc::Fault{2, 2, static_cast<uint8_t>(pc::MediumOp::Write), 0x03, -1, false});
    fe.texts.clear();
    EXPECT_FALSE(hfs::flush_volume());
    EXPECT_TRUE(fe.saw("Error writing data.")) << fe.all();
    const Bytes img = read_file(path);
    EXPECT_EQ(std::memcmp(img.data() + 2878 * 512, hfs::mdb_buffer(), 512), 0);  // the alternate
    EXPECT_EQ(img[3 * 512 + 25] & 0xE0, 0xE0);                                  // the bitmap
    EXPECT_TRUE(load_volume(path).tree_file(true) == working_copy(hfs::catalog_cursor()));
    // Once the medium takes writes again, the next flush writes the MDB.
    medium()->faults.clear();
    EXPECT_TRUE(hfs::flush_volume());
    EXPECT_EQ(std::memcmp(read_file(path).data() + 1024, hfs::mdb_buffer(), 512), 0);
}

TEST_F(Copies, ALogInDropsTheCopiesAndTheBitmapUnwritten) {
    const std::string path = hformat_image(dir, "t.img", kFloppy);
    boot(path);
    login();
    const Bytes before = read_file(path);
    ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
    ASSERT_EQ(hfs::mark_extent({300, 5}), EngineStatus::OK);
    ASSERT_EQ(hfs::open_extents_copy(), EngineStatus::OK);
    ASSERT_EQ(add_file(2, "Forgotten"), EngineStatus::OK);
    login(false);
    EXPECT_FALSE(hfs::engine().bitmap.loaded);
    EXPECT_FALSE(hfs::extents_cursor().work_file.open);
    EXPECT_EQ(hfs::find_catalog_key(2, "Forgotten"), nullptr);
    EXPECT_FALSE(hfs::block_in_use(300));  // read again from the medium
    EXPECT_TRUE(read_file(path) == before);
}

// A mount alone (the interactive log-in mounts first) already forgets the
// first volume's copies: nothing of volume A can be flushed onto volume B.
TEST_F(Copies, AMountOfAnotherVolumeLeavesNothingToFlush) {
    const std::string a = hformat_image(dir, "a.img", kFloppy, "A");
    const std::string b = hformat_image(dir, "b.img", kFloppy, "B");
    boot(a);
    login();
    ASSERT_EQ(hfs::load_bitmap(), EngineStatus::OK);
    ASSERT_EQ(hfs::mark_extent({300, 5}), EngineStatus::OK);
    ASSERT_EQ(add_file(2, "From A"), EngineStatus::OK);
    std::string error;
    ASSERT_TRUE(pc::insert_medium('A', b, false, error)) << error;
    const Bytes before = read_file(b);
    ASSERT_EQ(hfs::mount_volume(), 2);
    EXPECT_FALSE(hfs::engine().bitmap.loaded);
    EXPECT_FALSE(hfs::catalog_cursor().work_file.open);
    EXPECT_FALSE(hfs::flush_volume());
    EXPECT_TRUE(read_file(b) == before);
}

}  // namespace
}  // namespace engine_test
