// Copies from the volume to the PC, over floppies that hfsutils made and
// filled; hfsutils' own copies are the reference for the bytes.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <deque>
#include <set>

#include "copy_fixture.h"
#include "transfer/copy_to_pc.h"
#include "transfer/copy_to_volume.h"

using namespace copy_test;

namespace {

const std::string RESUME = "R\x8esum\x8e";              // Mac OS Roman
const std::string RESUME_UTF8 = "R\xc3\xa9sum\xc3\xa9";  // as Linux shows it

MacFile file(std::string folder, std::string name, Bytes data, Bytes rsrc = {}) {
    MacFile f;
    f.folder = std::move(folder);
    f.name = std::move(name);
    f.data = std::move(data);
    f.rsrc = std::move(rsrc);
    return f;
}

struct ScriptedCopyFrontEnd : CopyOutFrontEnd {
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> started;
    void copy_started(std::string_view shown, std::string_view pc) override {
        started.push_back(std::string(shown) + ">" + std::string(pc));
    }
    std::optional<std::string> ask_pc_name(std::string_view) override {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

struct StoppingFrontEnd : RecordingFrontEnd {
    int allowed = 0;   // answers "go on" this many times, then "stop"
    bool cancel_requested() override { return allowed-- <= 0; }
};

}  // namespace

// One file in each form: the data fork as hcopy -r gives it, the resource
// fork, and a MacBinary file whose forks and fields match hcopy -m's.
TEST_F(CopyOutTest, EachFormOfOneFileMatchesHfsutils) {
    const MacFile f = file(":", RESUME, pattern_bytes(5000, 1), pattern_bytes(777, 2));
    put(f);
    ASSERT_TRUE(hfs_ok("hcopy -r " + hpath(":", RESUME) + " ref.raw && hcopy -m " + hpath(":", RESUME) +
                       " ref.bin"));
    const Bytes ref_raw = read_bytes(tmp.path() / "ref.raw");
    const Bytes ref_bin = read_bytes(tmp.path() / "ref.bin");
    ASSERT_EQ(ref_raw, f.data);

    struct Case {
        std::uint16_t flags;
        Bytes expected;   // empty: MacBinary, checked below
    };
    const Case cases[] = {{0x0001, f.data}, {0x0002, f.rsrc}, {0x0004, {}}};
    login();
    open_log("=D:\\copy.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        fs::remove(out / (RESUME_UTF8 + ".txt"));
        ASSERT_EQ(copy_to_pc(RESUME, copy_settings_from_flags(c.flags)), 0);
        ASSERT_EQ(names_in(out), (std::vector<std::string>{RESUME_UTF8 + ".txt", "copy.log"}));
        const Bytes got = read_bytes(out / (RESUME_UTF8 + ".txt"));
        if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected);
            continue;
        }
        ASSERT_EQ(got.size(), macbinary_file_length(5000, 777));
        for (std::size_t i : {1u, 65u, 69u, 83u, 87u, 91u, 95u})
            EXPECT_EQ(hfs::be32(&got[i]), hfs::be32(&ref_bin[i])) << "offset " << i;
        EXPECT_EQ(Bytes(got.begin() + 128, got.end()), Bytes(ref_bin.begin() + 128, ref_bin.end()));
    }
    EXPECT_EQ(copy_out_counts.written, 3u);
    EXPECT_EQ(files_copied, 3);
    close_log();
    // Display name and PC name in code page 437 (82h is é there).
    const std::string log = slurp(out / "copy.log");
    EXPECT_NE(log.find("R\x82sum\x82\tR\x82sum\x82.txt\r\n"), std::string::npos) << log;
}

// A folder becomes a directory tree; both sides step back out; the log
// names each directory.
TEST_F(CopyOutTest, FolderTreeComesOutNested) {
    mkdir(":Work");
    mkdir(":Work:Sub");
    put(file(":Work", "a", bytes_of("alpha")));
    put(file(":Work:Sub", "deep", bytes_of("deep down")));
    put(file(":", "Workbook", bytes_of("not in the folder")));
    login();
    open_log("=D:\\copy.log");

    ASSERT_EQ(copy_to_pc("work", copy_settings_from_flags(0x0001)), 0);   // no '*': the first match only
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Work", "copy.log"}));
    EXPECT_EQ(text_of(read_bytes(out / "Work" / "a.txt")), "alpha");
    EXPECT_EQ(text_of(read_bytes(out / "Work" / "Sub" / "deep.txt")), "deep down");
    EXPECT_EQ(cwd(), "");
    EXPECT_EQ(hfs::current_folder().cnid, hfs::CNID_ROOT_FOLDER);
    close_log();
    const std::string log = slurp(out / "copy.log");
    EXPECT_NE(log.find("Copying directory \"Work\" to \"Work\"\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Copying directory \"Sub\" to \"Sub\"\r\n"), std::string::npos) << log;

    // Again, into the existing tree: nothing is replaced.
    files_copied = 0;
    ASSERT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(out / "Work").size(), 3u);
    EXPECT_EQ(text_of(read_bytes(out / "Work" / "a.txt")), "alpha");

    // A PC file in the directory's place stays; the folder takes the next
    // free name.
    fs::remove_all(out / "Work");
    spit(out / "Work", "a file");
    fe.messages.clear();
    ASSERT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Work", "Work.000", "copy.log"}));
    EXPECT_EQ(slurp(out / "Work"), "a file");
    EXPECT_EQ(text_of(read_bytes(out / "Work.000" / "Sub" / "deep.txt")), "deep down");
    EXPECT_TRUE(fe.messages.empty()) << messages();
    EXPECT_EQ(cwd(), "");

    // A directory that cannot be made skips the folder.
    fs::remove_all(out / "Work.000");
    fs::remove(out / "Work");
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    const bool root_user = ::geteuid() == 0;   // root writes anyway
    fe.messages.clear();
    copy_out_counts = {};
    ASSERT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0001)), 0);
    fs::permissions(out, fs::perms::owner_all);
    if (!root_user) {
        EXPECT_EQ(fe.messages, (std::vector<std::string>{"Cannot make or enter the directory.|Work"}));
        EXPECT_EQ(copy_out_counts.failed, 1u);
    }
    EXPECT_EQ(cwd(), "");
    fs::remove_all(out / "Work");

    // With /S matching folders are passed over; no match at all is -1.
    fs::remove_all(out / "Work");
    EXPECT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0101)), 0);
    EXPECT_FALSE(fs::exists(out / "Work"));
    EXPECT_EQ(copy_to_pc("Nothing*", copy_settings_from_flags(0x0001)), -1);
}

// Without long names the folder is WORK, and a second copy gives the files
// collision suffixes.
TEST_F(CopyOutTest, ShortNamesAndCollisionSuffixes) {
    mkdir(":Work");
    put(file(":Work", "Report", bytes_of("new")));
    login(false);
    ASSERT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0001)), 0);
    ASSERT_TRUE(fs::exists(out / "WORK" / "REPORT.TXT"));
    // The suffix of the next count is taken too: it is never overwritten.
    spit(out / "WORK" / "REPORT.002", "keep me");
    ASSERT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(out / "WORK"), (std::vector<std::string>{"REPORT.002", "REPORT.003", "REPORT.TXT"}));
    EXPECT_EQ(slurp(out / "WORK" / "REPORT.002"), "keep me");
    EXPECT_EQ(slurp(out / "WORK" / "REPORT.003"), "new");
}

// Mac names that are PC path syntax never make a copy leave the target.
TEST_F(CopyOutTest, DotAndPathNamesStayInsideTheTarget) {
    put(file(":", "...", bytes_of("dots")));
    put(file(":", "../up", bytes_of("up")));
    put(file(":", "a\\b", bytes_of("backslash")));
    login();
    ASSERT_EQ(hfs::create_folder(".."), hfs::EngineStatus::OK);
    ASSERT_EQ(hfs::create_folder("."), hfs::EngineStatus::OK);
    const auto before = names_in(tmp.path());

    ASSERT_EQ(copy_to_pc("*", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(tmp.path()), before);
    EXPECT_EQ(cwd(), "");
    std::vector<std::string> contents;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        contents.push_back(fs::relative(e.path(), out).string());
        files += e.is_regular_file();
    }
    EXPECT_EQ(files, 3u) << ::testing::PrintToString(contents);
    EXPECT_EQ(contents.size(), 5u) << ::testing::PrintToString(contents);
    for (const auto& c : contents) {
        const std::string leaf = fs::path(c).filename().string();
        EXPECT_TRUE(leaf != "." && leaf != ".." && fs::path(c).parent_path().empty()) << c;
    }
}

// The messages for a missing fork, the key waits of the first ten files,
// and MacBinary taking such a file all the same.
TEST_F(CopyOutTest, MissingForkMessages) {
    put(file(":", "Rsrc only", {}, bytes_of("resources")));
    put(file(":", "Data only", bytes_of("data")));
    login();
    ASSERT_EQ(copy_to_pc("Rsrc only", copy_settings_from_flags(0x0001)), 0);
    ASSERT_EQ(copy_to_pc("Data only", copy_settings_from_flags(0x0002)), 0);
    EXPECT_EQ(fe.messages, (std::vector<std::string>{"Rsrc only has no data fork.|Hit a key...",
                                                     "Data only has no resources fork.|Hit a key..."}));
    EXPECT_EQ(fe.beeps, 2);
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_EQ(copy_out_counts.skipped, 2u);

    files_copied = 10;   // the eleventh file: no beep, no wait
    ASSERT_EQ(copy_to_pc("Rsrc only", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(fe.beeps, 2);

    ASSERT_EQ(copy_to_pc("Rsrc only", copy_settings_from_flags(0x0004)), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Rsrc only.txt"}));
    EXPECT_EQ(fs::file_size(out / "Rsrc only.txt"), macbinary_file_length(0, 9));
}

// The free space must exceed D + R, counted in 64 bits.
TEST_F(CopyOutTest, FreeSpaceTest) {
    put(file(":", "File", pattern_bytes(300, 1), pattern_bytes(100, 2)));
    login();
    struct Case {
        std::uint64_t free;
        bool copied;
    };
    const Case cases[] = {
        {400, false},                 // exactly D + R
        {401, true},
        {0x100000000ull + 5, true},   // 5 in 32 bits
        {0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        fe.messages.clear();
        copy_out_counts = {};
        fs::remove(out / "File.txt");
        set_free_bytes_for_tests([&](std::uint8_t) { return c.free; });
        const Found f = find_file(hfs::CNID_ROOT_FOLDER, "File");
        const int result = copy_file_to_pc(f.key(hfs::CNID_ROOT_FOLDER), f.record, copy_settings_from_flags(1));
        EXPECT_EQ(result, c.copied ? 0 : -1);
        EXPECT_EQ(fs::exists(out / "File.txt"), c.copied);
        EXPECT_EQ(copy_out_counts.failed, c.copied ? 0u : 1u);
        if (!c.copied) {
            EXPECT_EQ(fe.messages, (std::vector<std::string>{"Not enough space on the volume.|Hit a key..."}));
        }
    }
    // Fork lengths whose sum does not fit 32 bits.
    Found huge = find_file(hfs::CNID_ROOT_FOLDER, "File");
    hfs::put_be32(&huge.record[hfs::file_record::DATA_LOGICAL_SIZE], 0xFFFFFFF0u);
    hfs::put_be32(&huge.record[hfs::file_record::RSRC_LOGICAL_SIZE], 0x20u);
    set_free_bytes_for_tests([](std::uint8_t) { return 1000; });
    fe.messages.clear();
    EXPECT_EQ(copy_file_to_pc(huge.key(hfs::CNID_ROOT_FOLDER), huge.record, copy_settings_from_flags(1)), -1);
    EXPECT_EQ(fe.messages, (std::vector<std::string>{"Not enough space on the volume.|Hit a key..."}));

    // The copy of the whole volume (/C) makes the same test, in both forms.
    set_free_bytes_for_tests([](std::uint8_t) { return 400; });
    for (const bool macbinary : {false, true}) {
        SCOPED_TRACE(macbinary);
        fe.messages.clear();
        copy_out_counts = {};
        EXPECT_EQ(copy_volume_to_pc("*", macbinary), 0);
        EXPECT_TRUE(names_in(out).empty());
        EXPECT_EQ(copy_out_counts.failed, 1u);
        EXPECT_EQ(fe.messages, (std::vector<std::string>{"Not enough space on the volume.|Hit a key..."}));
    }
}

// One run asks for the free space once while its count of what it wrote
// leaves room, and asks again before it refuses: on a drive that fills up
// as the copies land, the file that no longer fits is refused, in a folder
// copy and in the copy of the volume alike.
TEST_F(CopyOutTest, FreeSpaceCountedThroughARun) {
    mkdir(":Work");
    for (const char* name : {"a", "b", "c"}) put(file(":Work", name, pattern_bytes(300, 1)));
    login();
    struct Case {
        const char* what;
        std::uint64_t free;   // before the run
        unsigned written;
    };
    const Case cases[] = {
        {"room for all", std::uint64_t{1} << 40, 3},
        {"room for two", 700, 2},
        {"room for none", 300, 0},
    };
    for (const bool whole_volume : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (whole_volume ? ", /C" : ", folder"));
            for (const auto& n : names_in(out)) fs::remove_all(out / n);
            fe.messages.clear();
            copy_out_counts = {};
            unsigned asked = 0;
            // What the copies took so far is gone from the drive.
            set_free_bytes_for_tests([&](std::uint8_t) {
                ++asked;
                std::uint64_t used = 0;
                for (const auto& e : fs::recursive_directory_iterator(out))
                    if (e.is_regular_file()) used += e.file_size();
                return c.free > used ? c.free - used : 0;
            });
            if (whole_volume) EXPECT_EQ(copy_volume_to_pc("*", false), 0);
            else EXPECT_EQ(copy_to_pc("Work", copy_settings_from_flags(0x0001)), 0);
            EXPECT_EQ(copy_out_counts.written, c.written);
            EXPECT_EQ(copy_out_counts.failed, 3 - c.written);
            if (c.written == 3) {
                EXPECT_EQ(asked, 1u);
            }
            const std::vector<std::string> refused(3 - c.written, "Not enough space on the volume.|Hit a key...");
            EXPECT_EQ(fe.messages, refused);
        }
    }
    set_free_bytes_for_tests(nullptr);
}

// A port gets the fork's logical bytes only, and the MacBinary form with
// its resource fork where the format puts it; no PC file, no free-space test.
TEST_F(CopyOutTest, PortsGetExactlyTheLogicalBytes) {
    const MacFile f = file(":", "Print me", pattern_bytes(1001, 3), pattern_bytes(77, 4));
    put(f);
    const fs::path port = tmp.path() / "lpt3.out";
    login(true, {{"LPT3", port.string()}});
    naming_mode = naming_for_port(3);
    set_free_bytes_for_tests([](std::uint8_t) { return 0; });

    ASSERT_EQ(copy_to_pc("Print me", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(read_bytes(port), f.data);
    fs::remove(port);
    ASSERT_EQ(copy_to_pc("Print me", copy_settings_from_flags(0x0004)), 0);
    const Bytes got = read_bytes(port);
    ASSERT_EQ(got.size(), macbinary_file_length(1001, 77));
    EXPECT_EQ(Bytes(got.begin() + 128, got.begin() + 1129), f.data);
    EXPECT_EQ(Bytes(got.begin() + 1152, got.begin() + 1229), f.rsrc);
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_EQ(copy_out_counts.written, 2u);
}

// A write that fails on the PC side removes what was written, says so,
// counts as failed, and the copy goes on with the next entry.
TEST_F(CopyOutTest, PcWriteErrorsLeaveNoPartialFile) {
    put(file(":", "Big", pattern_bytes(60000, 5)));
    put(file(":", "Small", bytes_of("small")));

    // A file system that refuses to grow a file past 8 KiB.
    login();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = copy_to_pc("*", copy_settings_from_flags(0x0001));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Small.txt"}));
    EXPECT_TRUE(saw("Error writing file.|Big.txt")) << messages();
    EXPECT_EQ(copy_out_counts.failed, 1u);
    EXPECT_EQ(copy_out_counts.written, 1u);

    // A port that takes nothing, in both forms.
    hfs::engine_exit();
    login(true, {{"LPT1", "/dev/full"}});
    naming_mode = naming_for_port(1);
    for (int flags : {0x0001, 0x0004}) {
        fe.messages.clear();
        ASSERT_EQ(copy_to_pc("Small", copy_settings_from_flags(static_cast<std::uint16_t>(flags))), 0);
        EXPECT_TRUE(saw("Error writing file.|LPT1")) << messages();
    }
    EXPECT_EQ(copy_out_counts.failed, 2u);
}

// ESC between entries stops the command after the file being written.
TEST_F(CopyOutTest, EscStopsBetweenEntries) {
    for (const char* n : {"One", "Two", "Three"}) put(file(":", n, bytes_of(n)));
    login();
    StoppingFrontEnd stop;
    stop.allowed = 1;
    set_front_end(&stop);
    EXPECT_EQ(copy_to_pc("*", copy_settings_from_flags(0x0001)), 1);
    set_front_end(&fe);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"One.txt"}));
}

// Marked items are copied by their exact name: '*' is a character there.
TEST_F(CopyOutTest, ExactNameOfAMarkedItem) {
    put(file(":", "a*b", bytes_of("star")));
    put(file(":", "axb", bytes_of("x")));
    login();
    EXPECT_EQ(copy_entry_to_pc("a*b", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"a*b.txt"}));
    EXPECT_EQ(slurp(out / "a*b.txt"), "star");
    EXPECT_EQ(copy_entry_to_pc("a*", copy_settings_from_flags(0x0001)), -1);
}

// /C without /S: every matching file of the volume side by side; only the
// Finder's own desktop files are passed over; in data form a file without
// a data fork is passed over without a word.
TEST_F(CopyOutTest, WholeVolumeSideBySide) {
    mkdir(":Work");
    mkdir(":Work:Sub");
    put(file(":", "top", bytes_of("1")));
    put(file(":Work", "middle", bytes_of("2")));
    put(file(":Work:Sub", "bottom", bytes_of("3")));
    put(file(":Work", "Rsrc only", {}, bytes_of("r")));
    MacFile desk = file(":", "Desktop", bytes_of("finder"));
    desk.flags = hfs::file_record::FINDER_INVISIBLE;
    put(desk);
    desk.name = "Desktop DB";
    put(desk);
    put(file(":", "Desktop notes", bytes_of("mine")));
    login();

    ASSERT_EQ(copy_volume_to_pc("*", false), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Desktop notes.txt", "bottom.txt", "middle.txt", "top.txt"}));
    EXPECT_TRUE(fe.messages.empty()) << messages();
    EXPECT_EQ(slurp(out / "bottom.txt"), "3");

    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(copy_volume_to_pc("*o*", true), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Desktop notes.txt", "Rsrc only.txt", "bottom.txt", "top.txt"}));
    EXPECT_EQ(fs::file_size(out / "top.txt"), 256u);   // MacBinary
    EXPECT_EQ(copy_volume_to_pc("nothing", false), -1);
}

// The PC file's time is the Mac modification date as local wall-clock
// time; the FAT form starts in 1980.
TEST_F(CopyOutTest, DatesOnThePc) {
    MacFile recent = file(":", "Recent", bytes_of("r"));
    recent.modify_date = 3100000001u;   // odd seconds round down
    MacFile old = file(":", "Old", bytes_of("o"));
    old.modify_date = 2000000000u;      // 1967
    put(recent);
    put(old);
    const char* saved_tz = getenv("TZ");
    const std::string saved = saved_tz ? saved_tz : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    login();
    ASSERT_EQ(copy_to_pc("*", copy_settings_from_flags(0x0001)), 0);

    auto local_of = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(stat((out / name).c_str(), &st), 0);
        struct tm t {};
        localtime_r(&st.st_mtime, &t);
        return t;
    };
    // 3100000000 s after 1904-01-01 is 2002-03-26 15:06:40.
    const struct tm r = local_of("Recent.txt");
    EXPECT_EQ((std::array{r.tm_year + 1900, r.tm_mon + 1, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec}),
              (std::array{2002, 3, 26, 15, 6, 40}));
    const struct tm o = local_of("Old.txt");
    EXPECT_EQ((std::array{o.tm_year + 1900, o.tm_mon + 1, o.tm_mday, o.tm_hour, o.tm_min, o.tm_sec}),
              (std::array{1980, 1, 1, 0, 0, 0}));
    if (saved_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// On-the-fly renaming: the typed name filtered, refused when it exists,
// never a path or a dot name; ESC skips.
TEST_F(CopyOutTest, RenamingOnTheFly) {
    put(file(":", "Some file", bytes_of("content")));
    login();
    ScriptedCopyFrontEnd ask;
    set_copy_out_front_end(&ask);
    naming_mode = NAMING_ASK;
    ask.answers = {"my new,name.txt", "mynewname.txt", std::nullopt, "..", "..\\..\\up.txt"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(copy_to_pc("Some file", copy_settings_from_flags(0x0001)), 0);

    EXPECT_EQ(names_in(out), (std::vector<std::string>{"....up.txt", "__", "mynewname.txt"}));
    EXPECT_EQ(slurp(out / "mynewname.txt"), "content");
    EXPECT_TRUE(saw("mynewname.txt|exists. Aborting the copy function.")) << messages();
    EXPECT_EQ(fe.beeps, 1);
    EXPECT_EQ(copy_out_counts.written, 3u);
    EXPECT_EQ(copy_out_counts.skipped, 2u);
    EXPECT_EQ(ask.started.front(), "Some file>mynewname.txt");
}

TEST_F(CopyOutTest, RenamingOnTheFlyWithoutLongNamesCutsTo83) {
    put(file(":", "Some file", bytes_of("content")));
    login(false);
    ScriptedCopyFrontEnd ask;
    set_copy_out_front_end(&ask);
    naming_mode = NAMING_ASK;
    ask.answers = {"verylongname.text"};
    ASSERT_EQ(copy_to_pc("Some file", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"verylong.tex"}));
}

// A volume read error half way through a file: no partial file, the copy
// counted as failed, the next file still copied.
TEST_F(CopyOutTest, VolumeReadErrorLeavesNoPartialFile) {
    put(file(":", "Broken", pattern_bytes(20000, 7)));
    put(file(":", "Fine", bytes_of("fine")));
    login();
    const Found f = find_file(hfs::CNID_ROOT_FOLDER, "Broken");
    const hfs::VolumeGeometry& g = hfs::engine().geometry;
    const std::uint32_t first =
        g.first_block_sector + hfs::be16(&f.record[hfs::file_record::DATA_EXTENTS]) * g.sectors_per_block;
    pc::drive_medium('A')->faults.push_back(pc::Fault{first + 30, first + 30, 0xFF, 0x10, -1, false});

    ASSERT_EQ(copy_to_pc("*", copy_settings_from_flags(0x0001)), 0);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"Fine.txt"}));
    EXPECT_TRUE(saw("Error reading data.|")) << messages();
    EXPECT_EQ(copy_out_counts.failed, 1u);
    EXPECT_EQ(copy_out_counts.written, 1u);
}

TEST(FinderDesktopFiles, OnlyTheInvisibleOnesOfThoseNames) {
    struct Case {
        const char* name;
        bool invisible;
        bool skipped;
    };
    const Case cases[] = {
        {"Desktop", true, true},     {"Desktop DB", true, true},  {"Desktop DF", true, true},
        {"desktop db", true, true},  {"Desktop", false, false},   {"Desktop notes", true, false},
        {"Desktop D", true, false},  {"My Desktop", true, false},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, hfs::file_record::SIZE> rec{};
        if (c.invisible) hfs::put_be16(&rec[hfs::file_record::FINDER_FLAGS], hfs::file_record::FINDER_INVISIBLE);
        EXPECT_EQ(is_finder_desktop_file(c.name, rec), c.skipped) << c.name << " " << c.invisible;
    }
}

namespace {

// What iconv's MACINTOSH table makes of one byte (UTF-8), "" when it fails.
std::string iconv_macintosh(std::uint8_t b, TempDir& tmp) {
    engine_test::write_file(tmp.file("iconv.in"), Bytes{b});
    const RunResult r = run_in(tmp, "iconv -f MACINTOSH -t UTF-8 iconv.in");
    return r.status == 0 ? r.out : std::string();
}

// "41A.txt" for 41h: the code in front keeps HFS, which ignores case, from
// taking two of the names for one.
std::string code_name(int c, std::string_view ch) {
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string{hex[(c >> 4) & 15], hex[c & 15]} + std::string(ch) + ".txt";
}

// What only one of two sets holds, one line each ("+" the first, "-" the second).
std::string differences(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& x : a)
        if (!b.count(x)) out += "+" + ::testing::PrintToString(x) + "\n";
    for (const auto& x : b)
        if (!a.count(x)) out += "-" + ::testing::PrintToString(x) + "\n";
    return out;
}

}  // namespace

// Every Mac character but ':' (and '/', which no Linux name holds and is
// left out as always) reaches Linux as itself in UTF-8, as iconv's table has
// it, and comes back onto the volume as the same byte, as hfsutils lists it.
// Apple's table is followed: iconv differs at C6h (Greek delta for the
// increment sign) and F0h (another private code for the Apple logo).
TEST_F(CopyOutTest, EveryMacCharacterReachesLinuxAndComesBack) {
    std::string script;
    for (int c = 1; c < 256; ++c)
        if (c != ':') {
            // hcopy takes its target as it stands: no glob escapes.
            std::string target = "':" + code_name(c, std::string(1, static_cast<char>(c))) + "'";
            if (c == '\'') target = "\":" + code_name(c, "'") + "\"";
            script += "hcopy -r x.raw " + target + " || exit 1\n";
        }
    spit(tmp.path() / "x.raw", "x");
    spit(tmp.path() / "put.sh", script);
    ASSERT_TRUE(hfs_ok("sh put.sh"));
    login();
    ASSERT_EQ(copy_to_pc("*", copy_settings_from_flags(0x0001)), 0) << messages();

    std::set<std::string> expected;
    for (int c = 1; c < 256; ++c) {
        if (c == ':') continue;
        std::string ch = iconv_macintosh(static_cast<std::uint8_t>(c), tmp);
        ASSERT_FALSE(ch.empty()) << std::hex << c;
        if (c == 0xC6) {
            EXPECT_EQ(ch, "\u0394");
            ch = "\u2206";
        } else if (c == 0xF0) {
            EXPECT_EQ(ch, "\uE01E");
            ch = "\uF8FF";
        } else if (c == '/') {
            ch.clear();
        }
        expected.insert(code_name(c, ch));
    }
    const std::vector<std::string> got = names_in(out);
    EXPECT_EQ(differences(std::set<std::string>(got.begin(), got.end()), expected), "");
    EXPECT_EQ(got.size(), 254u);
    EXPECT_EQ(slurp(out / "AA\u2122.txt"), "x");
    EXPECT_EQ(slurp(out / "DB\u20AC.txt"), "x");

    // Back onto the volume, into a folder of its own.
    ASSERT_EQ(hfs::create_folder("back"), hfs::EngineStatus::OK);
    ASSERT_TRUE(hfs::cd_child_exact("back"));
    std::uint16_t flags = 0x0001;
    ASSERT_EQ(copy_to_volume("*.*", {}, flags), 0) << messages();
    ASSERT_TRUE(hfs::flush_volume());
    hfs::engine_exit();
    ASSERT_TRUE(hfs_ok("hmount '" + image + "'"));
    const RunResult r = hfs_run("hls -1N :back");
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> listed;
    for (std::size_t from = 0, end; (end = r.out.find(".txt\n", from)) != std::string::npos; from = end + 5)
        listed.insert(r.out.substr(from, end - from) + ".txt");
    std::set<std::string> original;
    for (int c = 1; c < 256; ++c)
        if (c != ':') original.insert(code_name(c, c == '/' ? "" : std::string(1, static_cast<char>(c))));
    EXPECT_EQ(differences(listed, original), "");
}
