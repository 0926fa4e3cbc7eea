// PC files and trees copied onto a volume, checked by our own reading of the
// image and by hfsutils as an independent reader.
#include <utime.h>

#include <bit>
#include <ctime>
#include <deque>

#include "engine/catalog.h"
#include "engine/file_create.h"
#include "engine/macdate.h"
#include "engine/volume_fixture.h"
#include "transfer/copy_to_volume.h"
#include "transfer/macbinary.h"
#include "transfer/names.h"
#include "transfer/pcutil/log.h"
#include "transfer/signatures.h"
#include "transfer/swap_forks.h"

namespace {

using namespace engine_test;
using namespace copy_flags;

// Stands in for the person at the keyboard. Answers are taken from the front of the queue, and
// once it is empty the reply is DUPLICATE, so a test that scripts nothing still runs through.
// Names are logged in asked even when the default reply is given.
struct ScriptedCopyIn : CopyInFrontEnd {
    std::deque<ExistingAnswer> answers;
    std::vector<std::string> asked, copied, shown;
    ExistingAnswer ask_existing(std::string_view name) override {
        asked.emplace_back(name);
        if (answers.empty()) return ExistingAnswer::DUPLICATE;
        const ExistingAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    // The views are copied into strings because the tests look at them after the call has
    // returned, when the caller's text may be gone.
    void copying(std::string_view pc, std::string_view mac) override {
        shown.emplace_back(pc);
        copied.emplace_back(mac);
    }
};

// Lets the first `allowed` polls pass and cancels from then on: with 2 the first two calls return
// false and the third true. The counter goes on falling, so later polls cancel as well.
struct CancellingFrontEnd : Recorder {
    int allowed = 0;
    bool cancel_requested() override { return allowed-- <= 0; }
};

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// Repeatable test data that differs from block to block. i * 131 alone repeats after 256 bytes, so
// the i / 251 term shifts it: with seed 1, byte 0 is 7 and byte 512 is 9. A block written in the
// wrong place therefore shows in a comparison.
std::string pattern_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// A MacBinary II file of our own making (hfsutils checks the CRC).
std::string macbinary(const std::string& name, const std::string& sig, const std::string& data,
                      const std::string& rsrc, uint32_t created, uint32_t modified) {
    // The fields left alone stay zero. The name must fit in the 63 bytes between its length byte
    // and the signature at 65, and sig must hold at least eight characters, type then creator,
    // because eight are copied whatever its length.
    std::array<uint8_t, 128> h{};
    h[1] = static_cast<uint8_t>(name.size());
    std::memcpy(h.data() + 2, name.data(), name.size());
    std::memcpy(h.data() + 65, sig.data(), 8);
    set32(h.data() + 83, static_cast<uint32_t>(data.size()));
    set32(h.data() + 87, static_cast<uint32_t>(rsrc.size()));
    set32(h.data() + 91, created);
    set32(h.data() + 95, modified);
    h[122] = 129;
    h[123] = 129;
    // The CRC covers the first 124 bytes, so it has to be worked out after the fields above are
    // set. A field changed below this line would make the header fail its check.
    set16(h.data() + 124, crc16_xmodem(std::span<const uint8_t>(h.data(), 124)));
    std::string out(h.begin(), h.end());
    out += data;
    // Pads the data fork to a multiple of 128: 300 bytes leave 44 over and get 84 zeros, which
    // makes 384. The outer remainder turns 128 into 0, so an empty fork or one of exact length
    // gets no padding.
    out.append((128 - data.size() % 128) % 128, '\0');
    out += rsrc;
    out.append((128 - rsrc.size() % 128) % 128, '\0');   // hfsutils wants whole 128-byte chunks
    return out;
}

// Each test runs the real engine on an image in its own temporary directory. The engine, the front
// ends, the log and files_copied are shared by the whole process, so SetUp and TearDown have to
// set and undo them in pairs. A typical test calls new_volume, put and copy, then
// expect_consistent, which flushes, and only then reads the image with hfsutils.
class CopyIn : public ::testing::Test {
protected:
    void SetUp() override {
        // One zone for us and hfsutils; the one the process had comes back.
        if (const char* tz = std::getenv("TZ")) saved_tz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        pcdir = dir.path() / "pc";
        logdir = dir.path() / "log";
        fs::create_directories(pcdir);
        fs::create_directories(logdir);
        set_front_end(&fe);
        set_copy_in_front_end(&cfe);
        // An exit asked for by the program becomes a C++ exception, so it fails the one test
        // instead of ending the whole test process.
        pc::set_exit_hook_for_tests([](int code) { throw ProgramExit{code}; });
        // The counter feeds the numbers of duplicate names, so each test starts it at zero and
        // hands back the value it found.
        saved_copied = files_copied;
        files_copied = 0;
    }
    void TearDown() override {
        close_log();
        hfs::engine_exit();
        // The front ends are members of this fixture and die with it, so the global pointers to
        // them must be cleared before the next test.
        set_copy_in_front_end(nullptr);
        set_front_end(nullptr);
        pc::set_exit_hook_for_tests(nullptr);
        files_copied = saved_copied;
        // The optional tells a TZ that was unset from one that was set but empty, so that either
        // state is restored as it was.
        if (saved_tz) setenv("TZ", saved_tz->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    // hformat's volume (a floppy unless told), mounted in A: (or an image
    // drive) with the PC files in D: and the log in E:.
    void new_volume(uint64_t bytes = 2880 * 512) {
        img = hformat_image(dir, "vol.img", bytes);
        login();
    }
    // Brings up the PC side first, then the engine, the disk layer and the volume. A failed ASSERT
    // here leaves only this helper: the calling test goes on, and its later failures may merely
    // follow from this one.
    void login() {
        pc::Config c;
        // The image size chooses the way in: up to 1,474,560 bytes it is the floppy in A:, and
        // anything larger, such as the 8 MiB image of one test, is drive F: through IOCTL access.
        const bool floppy = fs::file_size(img) <= 2880 * 512;
        c.drives[floppy ? 'A' : 'F'] = pc::MediumConfig{img, false};
        c.maps['D'] = pcdir.string();
        c.maps['E'] = logdir.string();
        for (const auto& w : pc::boot(c)) ADD_FAILURE() << "boot: " << w;
        hfs::engine_init();
        disk::DiskStartup s;
        s.mode = floppy ? disk::ACCESS_UNSET : disk::ACCESS_IOCTL;
        s.drive_letter = floppy ? 'A' : 'F';
        s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
        disk::disk_startup(s);
        ASSERT_EQ(hfs::mount_volume(), 2) << fe.all();
        ASSERT_EQ(hfs::try_open_catalog_copy(), hfs::EngineStatus::OK) << fe.all();
        ASSERT_TRUE(hfs::enter_folder_cnid(hfs::CNID_ROOT_FOLDER));
        init_naming(NameTool::Dos);
        ASSERT_EQ(pc::dos::set_current_drive(3), 0);
        ASSERT_EQ(pc::dos::chdir("D:\\"), 0);
    }

    // Makes missing parent directories and truncates a file that is there already, which the
    // replacement tests use to give one name new contents. Binary mode keeps \r\n and the pattern
    // bytes as they are.
    void put(const std::string& rel, const std::string& bytes) {
        const fs::path p = pcdir / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The civil time is taken as local time, which SetUp has made UTC. Access and modification
    // time get the same value, in whole seconds.
    void stamp(const std::string& rel, const pc::CivilTime& t) {
        const int64_t u = pc::unix_from_local(t);
        utimbuf b{static_cast<time_t>(u), static_cast<time_t>(u)};
        ASSERT_EQ(utime((pcdir / rel).c_str(), &b), 0);
    }

    // Passes the member flags itself, so a run can change it: the answer REPLACE_ALL leaves its
    // bit set for the next copy. The tests expect 0 for a full run, 1 for one stopped by the user,
    // and -1 when something failed or nothing matched.
    int copy(const std::string& pattern, std::string_view sig = {}) { return copy_to_volume(pattern, sig, flags); }

    // The file record of `name` in folder `parent`, copied out.
    std::optional<Bytes> record(const std::string& name, uint32_t parent = hfs::CNID_ROOT_FOLDER) {
        // Looks in the engine's catalog, not in the image file, so it sees changes before a flush.
        // The first data byte gives the record type and with it the length to copy. Because the
        // result is a copy, a test can hold one from before an operation and compare it with one
        // from after.
        uint8_t* node = hfs::find_catalog_key(parent, name);
        if (!node) return std::nullopt;
        const uint8_t* d = hfs::record_data(hfs::record_at(node));
        return Bytes(d, d + (d[0] == hfs::RECORD_FILE ? hfs::file_record::SIZE : hfs::folder_record::SIZE));
    }
    // Returns the number of entries the folder record claims to have, or 0xFFFF if the folder is
    // not found, which no test expects as a count.
    uint16_t valence(uint32_t cnid) {
        uint8_t* node = nullptr;
        if (cnid == hfs::CNID_ROOT_FOLDER) {
            node = hfs::find_catalog_record("*", hfs::KIND_FOLDER, 1);
        } else {
            // Other folders are found by number in two steps: the thread record gives the parent's
            // number at offset 10 and the name as a length byte at 14 with the text after it, and
            // those two form the key of the folder's own record.
            uint8_t* t = hfs::find_thread(cnid);
            if (!t) return 0xFFFF;
            const uint8_t* td = hfs::record_data(hfs::record_at(t));
            node = hfs::find_catalog_key(get32(td + 10), std::string(reinterpret_cast<const char*>(td + 15), td[14]));
        }
        return node ? get16(hfs::record_data(hfs::record_at(node)) + hfs::folder_record::VALENCE) : 0xFFFF;
    }
    // Gives 0 both when the name is absent and when it belongs to a file, so callers test for 0
    // before they use it as a parent.
    uint32_t folder_cnid(const std::string& name, uint32_t parent = hfs::CNID_ROOT_FOLDER) {
        const auto r = record(name, parent);
        return r && (*r)[0] == hfs::RECORD_FOLDER ? get32(r->data() + hfs::folder_record::CNID) : 0;
    }

    // hfsutils on the image, after our flush.
    RunResult hfsutil(const std::string& cmd) {
        // The status of the command is kept in s before humount runs, since humount would replace
        // it. If hmount fails, the command is skipped and s holds the status of hmount.
        return run_in(dir, "hmount '" + img + "' >/dev/null && " + cmd + "; s=$?; humount >/dev/null 2>&1; exit $s");
    }
    std::string hls(const std::string& args = "-lN") { return hfsutil("hls " + args).out; }
    // The line of an hls -l listing that ends with " name".
    static std::string hls_line(const std::string& listing, const std::string& name) {
        std::size_t at = 0;
        while (at < listing.size()) {
            std::size_t end = listing.find('\n', at);
            if (end == std::string::npos) end = listing.size();
            const std::string line = listing.substr(at, end - at);
            // The blank in front of the name keeps a shorter name from matching the end of a
            // longer one: "t.txt" does not find "Letter.txt". An empty result means no such line,
            // so a comparison with the expected text fails.
            if (line.size() > name.size() && line.ends_with(" " + name)) return line;
            at = end + 1;
        }
        return {};
    }
    // With -r the result is the bare data fork, with -m a whole MacBinary file that shows both
    // forks and the dates.
    Bytes hcopy_out(const std::string& mac, const std::string& mode = "-r") {
        const std::string out = dir.file("out.bin");
        // Output of an earlier call is removed first, so a failed hcopy cannot pass off old bytes
        // as its result.
        fs::remove(out);
        const RunResult r = hfsutil("hcopy " + mode + " '" + mac + "' '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        return read_file(out);
    }

    // After a flush: the free count equals the bitmap, both trees are sound,
    // and hfsutils reads every folder.
    void expect_consistent() {
        // Everything below reads the image file, so changes that are still in the engine's buffers
        // have to be written first. This makes the helper the usual flush before hfsutils is
        // called.
        ASSERT_TRUE(hfs::flush_volume()) << fe.all();
        const Volume v = load_volume(img);
        const uint16_t blocks = get16(v.mdb() + 18);
        const uint8_t* bits = v.img.data() + get16(v.mdb() + 14) * 512;
        unsigned clear = 0;
        // The bitmap runs from the high bit down: block 0 is 80h of byte 0, and block 10 is 20h of
        // byte 1. A clear bit is a free block.
        for (unsigned b = 0; b < blocks; ++b) clear += !(bits[b / 8] & (0x80 >> (b % 8)));
        EXPECT_EQ(get16(v.mdb() + 34), clear) << "free count against the bitmap";
        const Bytes catalog = v.tree_file(true);
        const TreeFacts facts = check_tree(catalog, true);
        EXPECT_EQ(facts.problem, "");
        EXPECT_EQ(check_tree(v.tree_file(false), false).problem, "");
        // Every folder's valence and the MDB's counts against the records.
        std::map<uint32_t, unsigned> children, valences;
        unsigned files = 0, folders = 0;
        // Recounts from the leaf nodes alone. Each file or folder record adds one to the parent
        // named in its key, while thread records are passed over, because counting them too would
        // count an entry twice.
        for (uint32_t n : facts.leaf_chain) {
            const uint8_t* p = catalog.data() + n * 512ull;
            for (unsigned i = 0; i < get16(p + 10); ++i) {
                // Record offsets are stored from the end of the node backwards: record 0 has its
                // offset at byte 510, record 1 at 508.
                const uint8_t* k = p + get16(p + 510 - 2 * i);
                // The data starts at the next even offset after the key, whose length byte does
                // not count itself. A length of 7 gives 8, and a length of 6 also gives 8, with
                // one filler byte.
                const uint8_t* d = k + ((k[0] + 2) & ~1u);
                if (d[0] == hfs::RECORD_FILE || d[0] == hfs::RECORD_FOLDER) ++children[get32(k + 2)];
                if (d[0] == hfs::RECORD_FILE) ++files;
                if (d[0] == hfs::RECORD_FOLDER) {
                    ++folders;
                    valences[get32(d + hfs::folder_record::CNID)] = get16(d + hfs::folder_record::VALENCE);
                }
            }
        }
        // Goes through the folders rather than the parents that were seen, so an empty folder is
        // checked too: children[cnid] then makes a zero entry.
        for (auto [cnid, v_count] : valences) EXPECT_EQ(v_count, children[cnid]) << "valence of folder " << cnid;
        EXPECT_EQ(get32(v.mdb() + hfs::mdb::FILE_COUNT), files);
        EXPECT_EQ(get32(v.mdb() + hfs::mdb::FOLDER_COUNT), folders - 1);   // the root is not counted
        const RunResult r = hfsutil("hls -R >/dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
    }

    // Every block from 40 on in use except the given runs; the free count follows.
    void shape_free_space(const std::vector<std::pair<uint16_t, uint16_t>>& holes) {
        // Sets up an exact free-space layout in memory: every free block from the search start on
        // is taken, then the holes are given back. Holes must lie in that searched range, and must
        // not overlap, or the sum of their lengths would be wrong. The next flush carries the
        // layout to the image.
        ASSERT_EQ(hfs::load_bitmap(), hfs::EngineStatus::OK);
        const uint32_t limit = hfs::engine().geometry.block_count;
        for (uint32_t b = hfs::FIRST_BLOCK_SEARCHED; b < limit; ++b)
            if (!hfs::block_in_use(b)) hfs::mark_extent({static_cast<uint16_t>(b), 1});
        uint32_t free = 0;
        for (auto [start, count] : holes) {
            ASSERT_EQ(hfs::free_extent({start, count}), hfs::EngineStatus::OK);
            free += count;
        }
        // Blocks below the search start keep their state but still count if free, because
        // expect_consistent compares the stored figure with the whole bitmap.
        for (uint32_t b = 0; b < hfs::FIRST_BLOCK_SEARCHED; ++b) free += !hfs::block_in_use(b);
        set16(hfs::mdb_buffer() + hfs::mdb::FREE_BLOCKS, static_cast<uint16_t>(free));
    }
    // Returns a copy, so a test can keep the state from before a run and compare it afterwards.
    std::vector<uint8_t> bitmap_now() { return hfs::engine().bitmap.bits; }

    std::string log_text() { return text(read_file((logdir / "k.log").string())); }

    TempDir dir;
    fs::path pcdir, logdir;
    std::string img;
    Recorder fe;
    ScriptedCopyIn cfe;
    // The test framework builds a new fixture for each test, so bits set by one test do not reach
    // the next. Within a test they stay until they are cleared.
    uint16_t flags = COPY_DATA;
    uint16_t saved_copied = 0;
    std::optional<std::string> saved_tz;
};

// ---------------------------------------------------------------------------
// Data and resource modes
// ---------------------------------------------------------------------------

TEST_F(CopyIn, DataModeFilesAsHfsutilsSeesThem) {
    new_volume();
    open_log("E:\\k.log");
    const std::string letter = pattern_bytes(5000, 1);   // ten blocks, the last one partial
    put("LETTER.TXT", letter);
    put("README", "read me\r\n");
    put("SETUP.EXE", "MZ");
    put("picture.pct", pattern_bytes(700, 2));
    put("empty.doc", "");
    // A month ago, so that hls shows the time of day.
    pc::CivilTime t = pc::local_from_unix(pc::unix_from_local(pc::local_now()) - 30 * 86400);
    // Odd seconds on purpose: if they were kept, the date checks below would fail. A file stamped
    // 10:15:37 must come out as created 10:15:00 and modified 10:15:01.
    t.second = 37;
    stamp("LETTER.TXT", t);

    EXPECT_EQ(copy("*.*"), 0) << fe.all();
    EXPECT_EQ(files_copied, 5);
    EXPECT_EQ(valence(2), 5);

    // Dates: the PC file's time to the minute, and one second later.
    const auto r = record("Letter.txt");
    ASSERT_TRUE(r);
    pc::CivilTime to_minute = t;
    to_minute.second = 0;
    const uint32_t minute = hfs::mac_date_from_civil(to_minute);
    EXPECT_EQ(get32(r->data() + hfs::file_record::CREATE_DATE), minute);
    EXPECT_EQ(get32(r->data() + hfs::file_record::MODIFY_DATE), minute + 1);
    // 5000 bytes fill nine blocks of 512 and part of a tenth, so the physical size is 5120 while
    // the logical size stays 5000.
    EXPECT_EQ(get32(r->data() + hfs::file_record::DATA_PHYSICAL_SIZE), 10u * 512);
    EXPECT_EQ(get32(r->data() + hfs::file_record::RSRC_LOGICAL_SIZE), 0u);
    expect_consistent();

    const std::string listing = hls("-lN");
    struct Row {
        const char* sig;
        unsigned size;
        const char* name;
    };
    for (const Row& row : {Row{"TEXT/????", 5000, "Letter.txt"}, Row{"TEXT/????", 9, "Readme"},
                           Row{"APPL/????", 2, "Setup.exe"}, Row{"PICT/????", 700, "picture.pct"},
                           Row{"WDBN/MSWD", 0, "empty.doc"}}) {
        char head[64];
        // The listing puts the resource fork size before the data fork size. Only the part up to
        // the sizes is compared here, since the date follows it and differs from run to run.
        std::snprintf(head, sizeof head, "f  %s %9u %9u ", row.sig, 0u, row.size);
        EXPECT_EQ(hls_line(listing, row.name).substr(0, std::strlen(head)), head) << listing;
    }
    char when[32];
    const std::time_t tt = static_cast<std::time_t>(pc::unix_from_local(t));
    std::strftime(when, sizeof when, "%b %e %H:%M Letter.txt", std::localtime(&tt));
    EXPECT_NE(listing.find(when), std::string::npos) << when << " in\n" << listing;
    EXPECT_EQ(text(hcopy_out(":Letter.txt")), letter);
    // hfsutils writing next to our files finds their blocks taken.
    std::ofstream(dir.file("more.bin"), std::ios::binary) << pattern_bytes(200000, 9);
    // From here the image holds a file that the engine did not make and has not read. The rest of
    // the test therefore copies nothing more onto the volume through the engine.
    ASSERT_EQ(hfsutil("hcopy -r more.bin :More").status, 0);
    EXPECT_EQ(text(hcopy_out(":Letter.txt")), letter);
    EXPECT_EQ(text(hcopy_out(":picture.pct")), pattern_bytes(700, 2));
    EXPECT_EQ(text(hcopy_out(":picture.pct")), pattern_bytes(700, 2));
    EXPECT_EQ(text(hcopy_out(":empty.doc")), "");

    EXPECT_EQ(copy("*.XYZ"), -1);
    EXPECT_NE(fe.all().find(std::string(NO_MATCH_TEXT) + " *.XYZ."), std::string::npos) << fe.all();

    const std::string log = log_text();
    EXPECT_NE(log.find("LETTER.TXT\tLetter.txt\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("README\tReadme\r\n"), std::string::npos) << log;
}

TEST_F(CopyIn, ResourceModeAndGivenSignature) {
    new_volume();
    const std::string bytes = pattern_bytes(1300, 3);
    put("ICONS.RSR", bytes);
    flags = COPY_RESOURCE;
    EXPECT_EQ(copy("ICONS.RSR", "rsrc"), 0) << fe.all();   // short: padded with blanks
    expect_consistent();
    // The first 33 characters reach from the type to the data size and leave out the date. The
    // four blanks after the slash are the padded creator.
    EXPECT_EQ(hls_line(hls(), "Icons.rsr").substr(0, 33), "f  rsrc/          1300         0 ") << hls();
    const Bytes mb = hcopy_out(":Icons.rsr", "-m");
    // The data fork is empty, so the resource fork starts straight after the 128-byte header.
    ASSERT_GE(mb.size(), 128u + 1300);
    EXPECT_EQ(get32(mb.data() + 83), 0u);
    EXPECT_EQ(get32(mb.data() + 87), 1300u);
    EXPECT_EQ(text(Bytes(mb.begin() + 128, mb.begin() + 128 + 1300)), bytes);
}

// ---------------------------------------------------------------------------
// MacBinary
// ---------------------------------------------------------------------------

TEST_F(CopyIn, MacBinaryFilesMadeByHfsutils) {
    // Two files with both forks put on another volume by hcopy -m, and taken
    // out again by it: those are the MacBinary files copied in.
    const std::string data = pattern_bytes(3000, 4), rsrc = pattern_bytes(777, 5);
    // Both dates are years back, so hls prints the year in place of the time of day, and the
    // expected lines below can be fixed text.
    const uint32_t created = hfs::mac_date_from_civil({1998, 7, 1, 12, 0, 0});
    const uint32_t modified = hfs::mac_date_from_civil({1999, 1, 2, 3, 4, 6});
    put("in/a.bin", macbinary("R\x8esum\x8e", "WDBNMSWD", data, rsrc, created, modified));
    put("in/b.bin", macbinary("Only resources", "rsrcRSED", "", rsrc, created, modified));
    const std::string other = hformat_image(dir, "other.img", 800 * 1024);
    auto in_other = [&](const std::string& cmd) {
        const RunResult r = run_in(dir, "hmount '" + other + "' >/dev/null && " + cmd);
        ASSERT_EQ(r.status, 0) << r.out;
    };
    in_other("hcopy -m pc/in/a.bin : && hcopy -m pc/in/b.bin :");
    in_other("hcopy -m ':R\x8esum\x8e' pc/RESUME.BIN && hcopy -m ':Only resources' pc/ONLY.BIN");
    // The hand-made inputs go away, so only the files written by hfsutils are left to copy.
    fs::remove_all(pcdir / "in");

    new_volume();
    flags = COPY_MACBINARY;
    EXPECT_EQ(copy("*.BIN"), 0) << fe.all();
    // 8Eh is the accented e in the Mac character set and 82h the same letter in the DOS code page.
    // ONLY.BIN comes first although RESUME.BIN was written before it.
    EXPECT_EQ(cfe.copied, (std::vector<std::string>{"Only resources", "R\x82sum\x82"}));   // shown through mac_to_pc
    expect_consistent();

    const std::string listing = hls();
    EXPECT_EQ(hls_line(listing, "R\x8esum\x8e"), "f  WDBN/MSWD       777      3000 Jan  2  1999 R\x8esum\x8e") << listing;
    EXPECT_EQ(hls_line(listing, "Only resources"), "f  rsrc/RSED       777         0 Jan  2  1999 Only resources")
        << listing;
    const Bytes mb = hcopy_out(":R\x8esum\x8e", "-m");
    // Each fork is padded to 128 bytes: 3000 becomes 3072 and 777 becomes 896. The resource fork
    // thus begins at 128 + 3072 = 3200, the offset used below.
    ASSERT_EQ(mb.size(), 128u + 3072 + 896);
    EXPECT_EQ(get32(mb.data() + 91), created);
    EXPECT_EQ(get32(mb.data() + 95), modified);
    EXPECT_EQ(text(Bytes(mb.begin() + 128, mb.begin() + 3128)), data);
    EXPECT_EQ(text(Bytes(mb.begin() + 3200, mb.begin() + 3200 + 777)), rsrc);
    EXPECT_EQ(text(hcopy_out(":Only resources", "-m")).substr(128, 777), rsrc);
}

TEST_F(CopyIn, MacBinaryHeaderNameDecidesExistenceAndBadFilesAreSkipped) {
    new_volume();
    flags = COPY_MACBINARY;
    put("A.BIN", std::string(200, 'x'));   // byte 0 is not 0
    put("B.BIN", macbinary("Notes", "TEXTttxt", "first", "", 1, 2));
    put("C.BIN", macbinary("Notes", "TEXTttxt", "second", "", 1, 2));
    // One answer is enough: B.BIN finds no Notes on the volume, and C.BIN then does, although the
    // PC names differ. The question comes from the name in the header.
    cfe.answers = {ExistingAnswer::REPLACE};
    EXPECT_EQ(copy("*.BIN"), -1);   // the bad file counts, after the others were copied
    EXPECT_TRUE(fe.saw(std::string(NOT_MACBINARY_TEXT))) << fe.all();
    EXPECT_EQ(cfe.asked, (std::vector<std::string>{"Notes"}));
    EXPECT_EQ(hfs::list_folder(2).size(), 1u);
    expect_consistent();
    EXPECT_EQ(text(hcopy_out(":Notes")), "second");
}

// A MacBinary file that ends right after its resource fork (as MacBinary I
// writers left it) gives the same file as a padded one.
TEST_F(CopyIn, MacBinaryWithoutPaddingAfterTheResourceFork) {
    new_volume();
    flags = COPY_MACBINARY;
    const std::string data = pattern_bytes(300, 12), rsrc = pattern_bytes(1000, 13);
    const std::string padded = macbinary("Unpadded", "TEXTttxt", data, rsrc, 5, 6);
    // The data fork takes 384 bytes with its padding, so the resource fork begins at 512 and the
    // cut falls at 1512. That drops just the 24 zeros that would fill up the last chunk.
    const std::string cut = padded.substr(0, resource_fork_offset(300) + 1000);
    ASSERT_EQ(cut.size(), 1512u);
    put("U.BIN", cut);
    EXPECT_EQ(copy("U.BIN"), 0) << fe.all();
    expect_consistent();
    EXPECT_EQ(text(hcopy_out(":Unpadded")), data);
    const Bytes mb = hcopy_out(":Unpadded", "-m");
    ASSERT_GE(mb.size(), 1512u);
    EXPECT_EQ(text(Bytes(mb.begin() + 512, mb.begin() + 1512)), rsrc);
}

// ---------------------------------------------------------------------------
// Existing names
// ---------------------------------------------------------------------------

TEST_F(CopyIn, ExistingNameAnswers) {
    new_volume();
    open_log("E:\\k.log");
    put("LETTER.TXT", "one");
    ASSERT_EQ(copy("LETTER.TXT"), 0);

    // Duplicates take the last three digits of files_copied, or the next
    // free number; nothing is deleted.
    files_copied = 1233;
    // Starting from 1233 this copy is number 1234, whose last three digits give (234).
    put("LETTER.TXT", "two");
    EXPECT_EQ(copy("LETTER.TXT"), 0);
    ASSERT_TRUE(record("Letter.txt (234)"));
    ASSERT_TRUE(hfs::create_folder("Letter.txt (235)") == hfs::EngineStatus::OK);
    // The same number again: (234) is now a file and (235) a folder, and both count as taken, so
    // the search moves on to (236).
    files_copied = 1233;
    put("LETTER.TXT", "three");
    EXPECT_EQ(copy("LETTER.TXT"), 0);
    EXPECT_TRUE(record("Letter.txt (236)"));
    // The four are Letter.txt, the duplicates (234) and (236), and the folder (235).
    EXPECT_EQ(valence(2), 4);

    // R replaces; U replaces and sets REPLACE_ALL, after which nobody is asked.
    put("LETTER.TXT", "four");
    cfe.answers = {ExistingAnswer::REPLACE};
    EXPECT_EQ(copy("LETTER.TXT"), 0);
    EXPECT_EQ(flags & REPLACE_ALL, 0);
    put("LETTER.TXT", "five");
    cfe.answers = {ExistingAnswer::REPLACE_ALL};
    EXPECT_EQ(copy("LETTER.TXT"), 0);
    EXPECT_NE(flags & REPLACE_ALL, 0);
    put("LETTER.TXT", "six");
    EXPECT_EQ(copy("LETTER.TXT"), 0);
    // The four questions came for "two", "three", "four" and "five". The first copy met no older
    // file, and "six" ran with REPLACE_ALL already set.
    EXPECT_EQ(cfe.asked.size(), 4u);

    // Cancel stops the run with nothing changed.
    flags = COPY_DATA;
    // The flags had to be reset first: with REPLACE_ALL still on, nobody would be asked and this
    // answer would stay in the queue.
    cfe.answers = {ExistingAnswer::CANCEL};
    EXPECT_EQ(copy("LETTER.TXT"), 1);
    EXPECT_EQ(valence(2), 4);
    expect_consistent();
    EXPECT_EQ(text(hcopy_out(":Letter.txt")), "six");
    EXPECT_EQ(text(hcopy_out(":Letter.txt (234)")), "two");
    const std::string log = log_text();
    // Counting asterisks is enough here, because no folder is made or entered through a copy, so
    // the only such entries are the deletions for "four", "five" and "six".
    EXPECT_EQ(std::count(log.begin(), log.end(), '*'), 3) << log;   // three *del
}

TEST_F(CopyIn, DuplicateNamesStayWithin31Characters) {
    new_volume();
    for (const char* taken : {"X (005)", "X (006)", "X (999)"}) ASSERT_EQ(hfs::create_folder(taken), hfs::EngineStatus::OK);
    struct Case {
        std::string name;
        unsigned count;
        std::string want;
    } cases[] = {
        {"Abcdefghijklmnopqrstuvwxyz01234", 7, "Abcdefghijklmnopqrstuvwxy (007)"},
        {"Short", 1999, "Short (999)"},
        {"X", 5, "X (007)"},     // the next free number
        {"X", 999, "X (000)"},   // and round
    };
    for (const Case& c : cases) {
        // The suffix takes six characters, so a name of 31 is cut to 25 before it is added. The
        // folders made above take the numbers that the two X cases would get first.
        const std::string got = duplicate_name(c.name, c.count);
        EXPECT_EQ(got, c.want);
        EXPECT_LE(got.size(), 31u);
    }
}

TEST_F(CopyIn, DosPromptKeys) {
    new_volume();
    set_copy_in_front_end(nullptr);
    // The base class itself is under test here, with its own prompt. Its key presses come from the
    // general front end, which is why they are scripted in fe. Escape means duplicate at this
    // prompt, not cancel.
    CopyInFrontEnd dos;
    const std::pair<int, ExistingAnswer> keys[] = {
        {'r', ExistingAnswer::REPLACE},   {'R', ExistingAnswer::REPLACE},
        {'u', ExistingAnswer::REPLACE_ALL}, {'d', ExistingAnswer::DUPLICATE},
        {0x1B, ExistingAnswer::DUPLICATE}, {0, ExistingAnswer::DUPLICATE},   // no input: D
    };
    for (auto [key, want] : keys) {
        fe.texts.clear();
        fe.keys = {key};
        EXPECT_EQ(dos.ask_existing("Letter.txt"), want) << key;
        EXPECT_TRUE(fe.saw(std::string(FILE_EXISTS_PROMPT)));
    }
}

// ---------------------------------------------------------------------------
// Space, fragmentation, failures
// ---------------------------------------------------------------------------

TEST_F(CopyIn, FragmentedFreeSpaceGivesOverflowExtents) {
    new_volume();
    // Five holes of 10 blocks: 45 blocks come in five runs.
    shape_free_space({{100, 10}, {200, 10}, {300, 10}, {400, 10}, {500, 10}});
    const std::string bytes = pattern_bytes(45 * 512 - 100, 6);
    put("BIG.DAT", bytes);
    EXPECT_EQ(copy("BIG.DAT"), 0) << fe.all();
    const auto r = record("Big.dat");
    ASSERT_TRUE(r);
    const uint32_t cnid = get32(r->data() + hfs::file_record::CNID);
    expect_consistent();
    const Volume v = load_volume(img);
    // The file record has room for three runs, here the 30 blocks at 100, 200 and 300. The other
    // 15 go to the extents tree as 10 at 400 and 5 at 500, and an empty pair fills the third
    // place.
    EXPECT_EQ(v.overflow(cnid, 0), (std::vector<std::pair<uint16_t, uint16_t>>{{400, 10}, {500, 5}, {0, 0}}));
    EXPECT_EQ(text(hcopy_out(":Big.dat")), bytes);
    // hfsutils deletes it with all five runs.
    auto free_bytes = [&] {
        const std::string out = hfsutil("hvol").out;
        const auto at = out.find("Volume has ");
        // Skips the 11 characters of "Volume has " and reads the number behind it. If the text is
        // missing the result is 0, and the sum below then fails.
        return at == std::string::npos ? 0ull : std::stoull(out.substr(at + 11));
    };
    const auto before = free_bytes();
    ASSERT_EQ(hfsutil("hdel :Big.dat").status, 0);
    EXPECT_EQ(free_bytes(), before + 45 * 512);

    // SWAP refuses a fork that goes on in the extents tree.
    EXPECT_EQ(swap_forks("Big.dat"), 3);
    // 1 means there is no such file, while 3 stands for a data fork with too many runs and 2 for
    // such a resource fork.
    EXPECT_EQ(swap_forks("Nothing"), 1);
}

// SWAP refuses a file either of whose forks goes on in the extents tree,
// the resource fork first, and changes nothing then.
TEST_F(CopyIn, SwapRefusesForksBeyondTheirRecord) {
    new_volume();
    std::vector<std::pair<uint16_t, uint16_t>> holes;
    // Ten holes of 10 blocks. Three runs hold 30 blocks at most, so a fork of 45 has to go on in
    // the extents tree wherever its first run starts.
    for (uint16_t start = 100; start < 1100; start += 100) holes.push_back({start, 10});
    shape_free_space(holes);
    put("DATA.DAT", pattern_bytes(45 * 512, 1));
    put("RSRC.DAT", pattern_bytes(45 * 512, 2));
    ASSERT_EQ(copy("DATA.DAT"), 0) << fe.all();
    flags = COPY_RESOURCE;
    ASSERT_EQ(copy("RSRC.DAT"), 0) << fe.all();
    // COPY_RESOURCE is still set, so the single byte goes into the resource fork and the swap
    // moves it to the data fork.
    put("BOTH.DAT", "x");   // one block: swapped
    ASSERT_EQ(copy("BOTH.DAT"), 0) << fe.all();
    struct Case {
        const char* name;
        int result;
    };
    for (const Case& c : {Case{"Data.dat", 3}, Case{"Rsrc.dat", 2}, Case{"Both.dat", 0}}) {
        // The whole record is compared byte for byte, so a refusal that had already changed some
        // field would be noticed.
        const auto before = record(c.name);
        ASSERT_TRUE(before) << c.name;
        EXPECT_EQ(swap_forks(c.name), c.result) << c.name;
        if (c.result != 0) EXPECT_EQ(record(c.name), before) << c.name;
        else EXPECT_NE(record(c.name), before) << c.name;
    }
    expect_consistent();
}

// 40 free blocks in one run of 10 and five of 6 (shorter than a partial
// grant): a fork of 30 blocks (after A.TXT took block 100) takes them in
// turn, its runs after the third in an extents record; one of 45 does not
// fit, is named, the run stops there, and only the file before it is on
// the volume.
TEST_F(CopyIn, ShortRunsHoldAForkOrTheRunStopsAtIt) {
    struct Case {
        uint32_t blocks;
        int result;
    };
    for (const Case& c : {Case{30, 0}, Case{45, -1}}) {
        SCOPED_TRACE(c.blocks);
        new_volume();
        shape_free_space({{100, 10}, {200, 6}, {300, 6}, {400, 6}, {500, 6}, {600, 6}});
        const std::vector<uint8_t> before = bitmap_now();
        const uint32_t free = hfs::free_block_count();
        const std::string bytes = pattern_bytes(c.blocks * 512, 7);
        put("A.TXT", "small");
        put("B.TXT", bytes);
        put("C.TXT", "after");
        EXPECT_EQ(copy("*.TXT"), c.result) << fe.all();
        EXPECT_TRUE(record("A.txt"));
        if (c.result == 0) {
            EXPECT_EQ(valence(2), 3);
            // One block each for A.TXT and C.TXT and 30 for B.TXT.
            EXPECT_EQ(hfs::free_block_count(), free - 32);
            expect_consistent();
            const auto r = record("B.txt");
            ASSERT_TRUE(r);
            // After A.TXT took block 100, the record holds 9 blocks at 101, 6 at 200 and 6 at 300,
            // which makes 21. The remaining 9 are 6 at 400 and 3 at 500.
            EXPECT_EQ(load_volume(img).overflow(get32(r->data() + hfs::file_record::CNID), 0),
                      (std::vector<std::pair<uint16_t, uint16_t>>{{400, 6}, {500, 3}, {0, 0}}));
            EXPECT_EQ(text(hcopy_out(":B.txt")), bytes);
            EXPECT_EQ(text(hcopy_out(":C.txt")), "after");
        } else {
            EXPECT_TRUE(fe.saw("Not enough space on the volume. Not copied: B.TXT")) << fe.all();
            EXPECT_FALSE(record("B.txt"));
            EXPECT_FALSE(record("C.txt"));   // the run stopped
            EXPECT_EQ(valence(2), 1);
            EXPECT_EQ(hfs::free_block_count(), free - 1);
            unsigned changed = 0;   // A.txt's block is the only change
            const std::vector<uint8_t> after = bitmap_now();
            // The exclusive or leaves one bit for each block whose state differs, in either
            // direction. A block wrongly taken and another wrongly freed would cancel out in the
            // free count but add up here.
            for (size_t i = 0; i < after.size(); ++i)
                changed += static_cast<unsigned>(std::popcount(static_cast<unsigned>(after[i] ^ before[i])));
            EXPECT_EQ(changed, 1u);
            expect_consistent();
        }
        // Ends the engine so that the next pass can format a volume and log in again.
        hfs::engine_exit();
    }
}

TEST_F(CopyIn, ReplacingOnAFullVolume) {
    new_volume();
    shape_free_space({{100, 30}, {200, 4}});
    put("REPORT.TXT", pattern_bytes(30 * 512, 8));
    ASSERT_EQ(copy("REPORT.TXT"), 0) << fe.all();
    ASSERT_EQ(hfs::free_block_count(), 4u);

    // The new version needs the old one's blocks: it goes where they were.
    flags |= REPLACE_ALL;
    put("REPORT.TXT", pattern_bytes(32 * 512, 9));
    EXPECT_EQ(copy("REPORT.TXT"), 0) << fe.all();
    // The old file's 30 blocks and the 4 free ones make 34, of which the new version takes 32. The
    // 35 blocks tried next are more than that total.
    EXPECT_EQ(hfs::free_block_count(), 2u);
    expect_consistent();
    EXPECT_EQ(text(hcopy_out(":Report.txt")), pattern_bytes(32 * 512, 9));

    // One that does not fit even then leaves the old one as it was.
    put("REPORT.TXT", pattern_bytes(35 * 512, 10));
    EXPECT_EQ(copy("REPORT.TXT"), -1);
    EXPECT_TRUE(fe.saw("Not enough space on the volume. Not copied: REPORT.TXT")) << fe.all();
    EXPECT_EQ(hfs::free_block_count(), 2u);
    expect_consistent();
    EXPECT_EQ(text(hcopy_out(":Report.txt")), pattern_bytes(32 * 512, 9));
}

// The flush marks a file's blocks used on the medium: a replacement in a
// later command that is given those blocks (the volume is full) holds its
// data back for the flush's write group, so that the image keeps the old
// file until the group commits; a floppy (BIOS mode) and an image drive.
TEST_F(CopyIn, AReplacementInBlocksTheMediumStillUsesWaitsForTheFlush) {
    for (const uint64_t bytes : {uint64_t{2880} * 512, uint64_t{8} << 20}) {
        SCOPED_TRACE(bytes);
        new_volume(bytes);
        // Sizes are counted in the volume's own allocation blocks, because the larger image need
        // not use 512 bytes. That way 30 and 32 blocks fit the holes in the same way on both.
        const uint32_t bs = hfs::engine().geometry.block_size;
        const auto middle = static_cast<uint16_t>(hfs::engine().geometry.block_count / 2);
        shape_free_space({{middle, 30}, {static_cast<uint16_t>(middle + 100), 4}});
        const std::string old_data = pattern_bytes(30 * bs, 8), new_data = pattern_bytes(32 * bs, 9);
        auto image_holds = [&](const std::string& data) { return text(read_file(img)).find(data) != std::string::npos; };
        put("REPORT.TXT", old_data);
        ASSERT_EQ(copy("REPORT.TXT"), 0) << fe.all();
        ASSERT_TRUE(hfs::flush_volume()) << fe.all();
        ASSERT_EQ(hfs::free_block_count(), 4u);

        flags |= REPLACE_ALL;
        put("REPORT.TXT", new_data);
        ASSERT_EQ(copy("REPORT.TXT"), 0) << fe.all();
        EXPECT_TRUE(image_holds(old_data));
        // The new data lies in two runs, 30 blocks where the old file was and 2 in the other hole,
        // so it is not one stretch in the image. The first 30 blocks and the rest are therefore
        // searched for separately.
        EXPECT_FALSE(image_holds(new_data.substr(0, 30 * bs)));
        // This call makes the flush. The checks before it must find the old data in the image, and
        // those after it the new.
        expect_consistent();
        EXPECT_FALSE(image_holds(old_data));
        EXPECT_TRUE(image_holds(new_data.substr(0, 30 * bs)));   // where the old file was
        EXPECT_TRUE(image_holds(new_data.substr(30 * bs)));
        flags &= static_cast<uint16_t>(~REPLACE_ALL);
        hfs::engine_exit();
    }
}

TEST_F(CopyIn, FilesOf2GiBAreRefused) {
    new_volume();
    {
        std::ofstream(pcdir / "HUGE.ISO");
    }
    // Lengthens the empty file to 2,147,483,648 bytes without writing them, one more than a signed
    // 32-bit length can hold.
    fs::resize_file(pcdir / "HUGE.ISO", uint64_t{1} << 31);
    put("SMALL.TXT", "ok");
    EXPECT_EQ(copy("*.*"), -1);
    EXPECT_NE(fe.all().find(std::string(TOO_LARGE_TEXT)), std::string::npos) << fe.all();
    EXPECT_FALSE(record("Huge.iso"));
    EXPECT_TRUE(record("Small.txt"));
}

// A PC file that cannot be opened any more (gone since the search) fails
// alone: the copies before and after it are made and reach the volume.
TEST_F(CopyIn, FileThatCannotBeOpenedFailsAlone) {
    new_volume();
    struct Vanishing : ScriptedCopyIn {
        fs::path doomed;
        // The first call, made for A.TXT, removes B.TXT after the search has found it and before
        // its turn comes. Later calls find nothing to remove, which is no error. B.TXT does not
        // show up in copied, so the opening has to come before this call.
        void copying(std::string_view pc, std::string_view mac) override {
            ScriptedCopyIn::copying(pc, mac);
            fs::remove(doomed);
        }
    } vanishing;
    vanishing.doomed = pcdir / "B.TXT";
    set_copy_in_front_end(&vanishing);
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) put(n, n);
    EXPECT_EQ(copy("*.TXT"), -1);
    EXPECT_TRUE(fe.saw(std::string(FILE_OPENING_TEXT) + " B.TXT")) << fe.all();
    EXPECT_EQ(vanishing.copied, (std::vector<std::string>{"A.txt", "C.txt"}));
    EXPECT_EQ(valence(2), 2);
    expect_consistent();
    EXPECT_EQ(text(hcopy_out(":C.txt")), "C.TXT");
}

TEST_F(CopyIn, EscapeStopsBetweenFiles) {
    new_volume();
    CancellingFrontEnd cancel;
    // Two polls pass and the third cancels, so two copied files mean one poll before each file.
    // What was copied before the stop stays on the volume.
    cancel.allowed = 2;
    set_front_end(&cancel);
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) put(n, n);
    EXPECT_EQ(copy("*.TXT"), 1);
    EXPECT_EQ(hfs::list_folder(2).size(), 2u);
    EXPECT_EQ(valence(2), 2);
}

// ---------------------------------------------------------------------------
// Trees and names
// ---------------------------------------------------------------------------

TEST_F(CopyIn, DirectoryTrees) {
    new_volume();
    put("SUB/ONE.TXT", "1");
    put("SUB/TWO.TXT", "2");
    put("SUB/DEEP/THREE.TXT", "3");
    put("SUB/.git/config", "x");
    put("BLOCKED/FOUR.TXT", "4");
    // A link to the parent would lead the walk round without end if it were followed, and the next
    // one would lead it out of the PC directory.
    fs::create_symlink("..", pcdir / "SUB" / "LOOP");
    fs::create_symlink(dir.path(), pcdir / "OUTSIDE");
    std::ofstream(logdir / "Blocked") << "a file of the folder's name";
    // Puts a Mac file named Blocked in the root, so that the PC directory BLOCKED finds its name
    // taken by something it cannot enter. The log is opened only afterwards, so this copy is not
    // in it.
    ASSERT_EQ(copy("E:\\Blocked"), 0);
    open_log("E:\\k.log");

    EXPECT_EQ(copy("*.*"), -1) << fe.all();   // BLOCKED skipped, the rest copied
    EXPECT_NE(fe.all().find(std::string(FOLDER_BLOCKED_TEXT)), std::string::npos) << fe.all();
    EXPECT_NE(fe.all().find(std::string(LINK_SKIPPED_TEXT)), std::string::npos) << fe.all();
    // The walk enters folders on both sides, so both places must be back where they began, even
    // after a skipped folder. An empty path means the root of the drive.
    EXPECT_EQ(hfs::current_folder().cnid, hfs::CNID_ROOT_FOLDER);
    std::string cwd;
    pc::dos::get_cwd(0, cwd);
    EXPECT_EQ(cwd, "");

    const uint32_t sub = folder_cnid("Sub");
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(valence(sub), 3);   // two files and Deep
    const uint32_t deep = folder_cnid("Deep", sub);
    ASSERT_NE(deep, 0u);
    EXPECT_EQ(valence(deep), 1);
    EXPECT_EQ(valence(2), 2);   // Blocked (the file) and Sub
    expect_consistent();
    EXPECT_EQ(hls("-R1"), "Blocked\nSub\n\n:Sub:\nDeep\nOne.txt\nTwo.txt\n\n:Sub:Deep:\nThree.txt\n");
    EXPECT_EQ(text(hcopy_out(":Sub:Deep:Three.txt")), "3");
    const std::string log = log_text();
    // The entries must stand in the order of the walk: a folder is made, entered and left again
    // with cd.., and the PC name is logged with its path from the starting directory.
    EXPECT_NE(log.find("*md Sub\r\n*cd Sub\r\n*md Deep\r\n*cd Deep\r\nSUB\\DEEP\\THREE.TXT\tThree.txt\r\n*cd..\r\n"),
              std::string::npos)
        << log;

    // Again: the folders are there and are entered; NO_SUBFOLDERS leaves them.
    fe.texts.clear();
    flags |= REPLACE_ALL;
    EXPECT_EQ(copy("SUB"), 0);
    EXPECT_TRUE(fe.saw(std::string(FOLDER_EXISTS_TEXT)));
    // REPLACE_ALL keeps the count at three: the files already there are replaced, not added again
    // as duplicates.
    EXPECT_EQ(valence(sub), 3);
    flags |= NO_SUBFOLDERS;
    const uint16_t copied = files_copied;
    // A directory left out on request is no failure, so the result is 0 although nothing was
    // copied.
    EXPECT_EQ(copy("SUB"), 0);
    EXPECT_EQ(files_copied, copied);
}

TEST_F(CopyIn, NamesThatConvertToNothing) {
    new_volume();
    put("\u2591\u2592.txt", "shade");   // code page 437 B0h B1h: no Mac characters
    put("\u2591/x.txt", "in a folder");
    // The Mac name is cut to 31 characters, which drops the extension: a capital L and 30 small
    // ones. The copy line shows the PC name as 23 characters and three dots.
    put(std::string(40, 'L') + ".TXT", "long");
    EXPECT_EQ(copy("*.*"), 0) << fe.all();
    EXPECT_TRUE(record("Untitled"));
    const uint32_t folder = folder_cnid("New Folder");
    ASSERT_NE(folder, 0u);
    EXPECT_TRUE(record("X.txt", folder));
    EXPECT_TRUE(record("L" + std::string(30, 'l')));
    // A long PC name is cut on the copy line.
    EXPECT_NE(std::find(cfe.shown.begin(), cfe.shown.end(), std::string(23, 'L') + "..."), cfe.shown.end());
    expect_consistent();
}

TEST_F(CopyIn, SwapExchangesTheForks) {
    new_volume();
    put("A.BIN", macbinary("Both", "TEXTttxt", "data bytes", pattern_bytes(600, 11), 1, 2));
    flags = COPY_MACBINARY;
    ASSERT_EQ(copy("A.BIN"), 0);
    // There is no flush before hfsutils reads the image below, so the test needs swap_forks to
    // have brought its change to the medium by the time it returns.
    EXPECT_EQ(swap_forks("Both"), 0);
    const Bytes mb = hcopy_out(":Both", "-m");
    EXPECT_EQ(get32(mb.data() + 83), 600u);
    EXPECT_EQ(get32(mb.data() + 87), 10u);
    EXPECT_EQ(text(Bytes(mb.begin() + 128, mb.begin() + 728)), pattern_bytes(600, 11));
    // The 600 bytes now in the data fork are padded to 640, so the resource fork starts at 128 +
    // 640 = 768.
    EXPECT_EQ(text(Bytes(mb.begin() + 768, mb.begin() + 778)), "data bytes");
}

}  // namespace
