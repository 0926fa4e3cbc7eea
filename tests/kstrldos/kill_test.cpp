// A killed run and two writers on one image. kstrldos is ended at chosen
// write steps of its media layer (the test hook) and by real SIGKILLs; the
// next start must show the volume exactly as before the command or exactly
// as after it, as hfsutils lists it and copies its forks out.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "batch_run.h"

namespace batch_test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An image copied with its holes kept (the large volume is mostly empty).
void sparse_copy(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    std::vector<char> chunk(1 << 16);
    off_t at = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        if (std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), [](char c) { return c; })) {
            ASSERT_EQ(::pwrite(out, chunk.data(), n, at), static_cast<ssize_t>(n));
        }
        at += static_cast<off_t>(n);
    }
    ASSERT_EQ(::ftruncate(out, at), 0);
    ::close(out);
}

// The kinds of the write steps of a run, from its trace (index 0 is step 1).
std::vector<std::string> steps_of(const fs::path& trace) {
    std::vector<std::string> kinds;
    std::istringstream in(slurp(trace));
    std::string n, kind, first, count;
    while (in >> n >> kind >> first >> count) kinds.push_back(kind);
    return kinds;
}

size_t first_of(const std::vector<std::string>& kinds, const std::string& kind) {
    return static_cast<size_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin()) + 1;
}
size_t last_of(const std::vector<std::string>& kinds, const std::string& kind) {
    return static_cast<size_t>(kinds.rend() - std::find(kinds.rbegin(), kinds.rend(), kind));
}

class KillTest : public BatchRun {
protected:
    std::string before, work, old_state, new_state;
    std::vector<std::string> kinds;
    std::vector<std::string> command;
    double run_seconds = 0;
    int olds = 0, news = 0;

    // What hfsutils sees of the volume: the master block's name, dates and
    // free space, hls -alR, and the MacBinary bytes (both forks and the
    // Finder data) of every file.
    std::string snapshot(const std::string& img) {
        return sh("hmount " + shq(img) + " || echo UNMOUNTABLE; hls -alR :; rm -rf forks; mkdir forks; "
                  "hcopy -m ':*' forks/ 2>/dev/null; (cd forks && sha256sum -- * 2>/dev/null); humount >/dev/null")
            .out;
    }

    // The "before" image, then one uninterrupted run for the "after" state
    // and the steps of its writes.
    void prepare(const std::string& image) {
        before = image;
        work = image_path("work.img");
        old_state = snapshot(before);
        sparse_copy(before, work);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> args{work};
        args.insert(args.end(), command.begin(), command.end());
        const Output r = run(args, "KESTREL_TEST_WRITE_TRACE=" + shq((dir / "trace").string()));
        run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        new_state = snapshot(work);
        ASSERT_NE(old_state, new_state);
        kinds = steps_of(dir / "trace");
        ASSERT_FALSE(kinds.empty());
        ASSERT_EQ(kinds.back(), "journal-removed");
    }

    // The next start (a read that replays a journal first); it must read
    // the volume, and leave no journal behind.
    Output next_start() {
        const Output r = run({work, "/CNOSUCH"});
        EXPECT_TRUE(has(r.out, "File or folder not found: NOSUCH")) << r.out << r.err;
        EXPECT_FALSE(fs::exists(work + ".kestrel-journal"));
        return r;
    }

    // After the next start: exactly old or exactly new. Returns which.
    bool is_new() {
        const std::string now = snapshot(work);
        const bool fresh = now == new_state;
        EXPECT_TRUE(fresh || now == old_state) << "neither the old nor the new volume:\n" << now.substr(0, 2000);
        (fresh ? news : olds) += 1;
        return fresh;
    }

    std::vector<std::string> killing_run(const std::string& env) {
        std::vector<std::string> args{work};
        args.insert(args.end(), command.begin(), command.end());
        const Output r = run(args, env);
        EXPECT_EQ(r.code, 137) << env << "\n" << r.out << r.err;
        return args;
    }

    // Ends the run right after write step n; what the next start must say.
    void cut_at(size_t n) {
        SCOPED_TRACE("cut after step " + std::to_string(n) + " (" + kinds[n - 1] + ")");
        sparse_copy(before, work);
        killing_run("KESTREL_TEST_EXIT_AFTER_WRITES=" + std::to_string(n));
        const size_t journal_from = first_of(kinds, "journal"), journal_whole = last_of(kinds, "journal");
        const size_t removed = first_of(kinds, "journal-removed");
        const Output r = next_start();
        const bool replayed = has(r.err, "finished an interrupted write");
        const bool set_aside = has(r.err, "set aside");
        if (n < journal_from) {
            EXPECT_FALSE(is_new());
            EXPECT_FALSE(replayed || set_aside) << r.err;
        } else if (n < journal_whole) {
            // Cut inside the journal: torn, refused, the old volume stays.
            EXPECT_FALSE(is_new());
            EXPECT_TRUE(set_aside) << r.err;
        } else {
            EXPECT_TRUE(is_new());
            EXPECT_EQ(replayed, n < removed) << r.err;
        }
    }

    // Cut among the in-place writes, then again during the replay: the
    // start after that still finishes the group.
    void cut_twice() {
        sparse_copy(before, work);
        killing_run("KESTREL_TEST_EXIT_AFTER_WRITES=" + std::to_string(first_of(kinds, "place")));
        const Output r = run({work, "/CNOSUCH"}, "KESTREL_TEST_EXIT_AFTER_WRITES=1");
        EXPECT_EQ(r.code, 137) << r.out << r.err;
        EXPECT_TRUE(has(next_start().err, "finished an interrupted write"));
        EXPECT_TRUE(is_new());
    }

    // Real SIGKILLs at moments spread over the length of a whole run.
    void kill_at_random(int times, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> moment(0, run_seconds * 1.2);
        const char* bin = std::getenv("KESTREL_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        const std::string program = std::string(bin) + "/kstrldos";
        for (int i = 0; i < times; ++i) {
            const double at = moment(random);
            SCOPED_TRACE("SIGKILL after " + std::to_string(at) + " s");
            sparse_copy(before, work);
            std::vector<std::string> args{program, work};
            args.insert(args.end(), command.begin(), command.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (::chdir(pc.c_str()) != 0) ::_exit(126);
                ::setenv("HOME", dir.c_str(), 1);
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execv(program.c_str(), argv.data());
                ::_exit(127);
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(at));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            next_start();
            is_new();
        }
    }
};

// 2,000 small files into a 100 MB volume made by hformat: every step of the
// flush (journal, its sync, in place, the sync, the removal) and a spread
// of the file data written before it.
TEST_F(KillTest, CopyOfTwoThousandFilesIntoALargeVolume) {
    const std::string img = image_path("before.img");
    spit(dir / "before.img", "");
    fs::resize_file(dir / "before.img", 100u << 20);
    const Output f = sh("hformat -l Big " + shq(img) + " >/dev/null && humount");
    ASSERT_EQ(f.code, 0) << f.err;
    for (int i = 1; i <= 2000; ++i) spit(pc / ("F" + std::to_string(i) + ".TXT"), "file " + std::to_string(i) + "\n");
    // Fixed dates, so that every run makes the same catalog.
    ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' " + shq(pc.string()) + "/*").code, 0);
    command = {"/MC*"};
    prepare(img);
    if (HasFatalFailure()) return;

    const size_t flush_from = first_of(kinds, "journal");
    std::set<size_t> cuts{1, flush_from / 3, flush_from / 2, flush_from - 1};
    for (size_t n = flush_from; n <= kinds.size(); ++n) cuts.insert(n);
    for (size_t n : cuts) cut_at(n);
    cut_twice();
    kill_at_random(6, 8);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

// A floppy filled to its last block: every write step in turn.
TEST_F(KillTest, FloppyFilledToTheEnd) {
    const std::string img = blank("before.img");
    const Output f = sh("hformat -l Floppy " + shq(img) + " >/dev/null && humount");
    ASSERT_EQ(f.code, 0) << f.err;
    // 36 files of random bytes; the last takes the 27,648 bytes left.
    std::mt19937 random(1440);
    for (int i = 1; i <= 36; ++i) {
        std::string bytes(i < 36 ? 39000 + 13 * i : 39936 + 27648, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        spit(pc / ("D" + std::to_string(i) + ".BIN"), bytes);
    }
    ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' " + shq(pc.string()) + "/*").code, 0);
    command = {"/MC*"};
    prepare(img);
    if (HasFatalFailure()) return;
    const Output full = sh("hmount " + shq(work) + " | grep free; humount");
    EXPECT_TRUE(has(full.out, "Volume has 0 bytes free")) << full.out;

    // Every step of the flush, and every third of the file data before it.
    const size_t flush_from = first_of(kinds, "journal");
    for (size_t n = 1; n <= kinds.size(); ++n)
        if (n >= flush_from - 1 || n % 3 == 1) cut_at(n);
    cut_twice();
    kill_at_random(6, 2880);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

// The first writer is held at its first write (its trace goes into a FIFO
// that nobody reads yet) while a second wants to write and a third reads.
TEST_F(KillTest, TwoProgramsWritingOneImage) {
    const std::string img = mac_floppy("disk.img");
    for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE.TXT"}) spit(pc / name, name);
    const fs::path fifo = dir / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const char* bin = std::getenv("KESTREL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string program = std::string(bin) + "/kstrldos";
    const fs::path first_out = dir / "first.out";
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        if (::chdir(pc.c_str()) != 0) ::_exit(126);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("KESTREL_TEST_WRITE_TRACE", fifo.c_str(), 1);
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(first_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), img.c_str(), "/MC*.TXT", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until the first holds its lock.
    const int probe = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (!held) {
            ::flock(probe, LOCK_UN);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ::close(probe);
    EXPECT_TRUE(held);

    const Output second = run({img, "/MDNEW"});
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(has(second.out, "disk.img is in use by another program.")) << second.out << second.err;
    const Output reader = run({img, "/EA:B:C"});
    EXPECT_EQ(reader.code, 0) << reader.out << reader.err;
    bool copied = false;
    for (const auto& e : fs::directory_iterator(pc)) copied = copied || slurp(e.path()) == "deep file\n";
    EXPECT_TRUE(copied);

    // Let the first go on: a reader that never closes the FIFO.
    const int drain = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(drain, 0);
    int status = 0;
    ::waitpid(first, &status, 0);
    ::close(drain);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(first_out);
    const std::string l = listing(img);
    for (const char* name : {" One.txt", " Two.txt", " Three.txt"}) EXPECT_TRUE(has(l, name)) << l;
    EXPECT_FALSE(has(l, "NEW")) << l;
}

// Root may write any file; an image without write permission bits is still
// not written, whatever the command.
TEST_F(KillTest, AnImageWithoutWriteBitsIsNeverWritten) {
    const std::string img = mac_floppy("disk.img");
    spit(pc / "NEW.TXT", "new");
    ::chmod(img.c_str(), 0444);
    const std::string bytes = slurp(img);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{img, "/MCNEW.TXT"}, {img, "/MDFolder"}, {img, "/DTop"}, {img, "/FBlank"}}) {
        SCOPED_TRACE(args[1]);
        const Output r = run(args);
        EXPECT_NE(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(slurp(img) == bytes);
    }
}

}  // namespace
}  // namespace batch_test
