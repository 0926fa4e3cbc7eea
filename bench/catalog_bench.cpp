// Catalog cost on a 100 MB volume (2048-byte blocks, made by hformat): N
// file entries created in one folder in a shuffled order, the flush, and a
// look-up of each of them by name. Each benchmark reports the time for N
// and fits the cost against N (the fit and its RMS show how it grows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/check.h"
#include "engine/file_create.h"
#include "engine/volume.h"
#include "platform/pc/machine.h"
#include "tests/test_support.h"
#include "ui/front_end.h"

namespace {

namespace fs = std::filesystem;

struct ProgramEnd {
    int code;
};

struct QuietFrontEnd : FrontEnd {
    void show_message(std::optional<std::string_view>, std::optional<std::string_view>) override {}
    int wait_key() override { return 0x0D; }
    void progress(unsigned) override {}
    void beep() override {}
};

class Volume {
public:
    ~Volume() { hfs::engine_exit(); }
    // A new 100 MB sparse volume in image drive D: (IOCTL), logged in, with
    // an empty folder "Bench" current.
    void fresh() {
        hfs::engine_exit();
        fs::remove(image_);
        { std::FILE* f = std::fopen(image_.c_str(), "wb"); if (f) std::fclose(f); }
        fs::resize_file(image_, 100ull << 20);
        const std::string cmd = "HOME='" + dir_.string() + "' hformat -l Bench '" + image_ + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("hformat failed (is hfsutils installed?)");
        pc::Config c;
        c.drives['D'] = pc::MediumConfig{image_, false};
        pc::boot(c);
        hfs::engine_init();
        disk::DiskStartup s;
        s.mode = disk::ACCESS_IOCTL;
        s.drive_letter = 'D';
        s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
        disk::disk_startup(s);
        hfs::log_in_volume();
        if (hfs::create_folder("Bench") != hfs::EngineStatus::OK || !hfs::cd_child_exact("Bench"))
            throw std::runtime_error("no folder");
    }

private:
    test_support::TempDir tmp_{"catalog-bench"};
    fs::path dir_ = tmp_.path();
    std::string image_ = tmp_.file("v.img");
};

std::vector<std::string> shuffled_names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        char b[32];
        std::snprintf(b, sizeof b, "Document %05d.txt", i);
        names.emplace_back(b);
    }
    std::mt19937 rng(12345);
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

void create_all(const std::vector<std::string>& names) {
    const std::uint32_t folder = hfs::current_folder().cnid;
    for (const std::string& name : names) {
        hfs::NewFile f;
        f.parent = folder;
        f.name = name;
        std::uint32_t cnid = 0;
        if (hfs::insert_new_file(f, cnid) != hfs::EngineStatus::OK) throw std::runtime_error("insert failed: " + name);
    }
}

void set_up_once() {
    static QuietFrontEnd fe;
    set_front_end(&fe);
    pc::set_exit_hook_for_tests([](int code) { throw ProgramEnd{code}; });
}

// Creating N entries in the working copy (the catalog grows as needed).
void BM_CreateEntries(benchmark::State& state) {
    set_up_once();
    Volume v;
    const auto names = shuffled_names(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        v.fresh();
        state.ResumeTiming();
        create_all(names);
    }
    state.SetComplexityN(state.range(0));
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// The flush after N entries were created: the index rebuilt from the
// leaves, the catalog file written back (and pushed to the medium).
void BM_FlushAfter(benchmark::State& state) {
    set_up_once();
    Volume v;
    const auto names = shuffled_names(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        v.fresh();
        create_all(names);
        state.ResumeTiming();
        if (!hfs::flush_volume()) state.SkipWithError("flush failed");
    }
    state.SetComplexityN(state.range(0));
    state.counters["catalog KB"] =
        benchmark::Counter(static_cast<double>(hfs::catalog_cursor().work_file.bytes.size()) / 1024);
}

// Looking up each of N entries by name (the literal look-up of copies and
// marked items, then the user's pattern search).
void BM_LookUpEach(benchmark::State& state) {
    set_up_once();
    Volume v;
    const auto names = shuffled_names(static_cast<int>(state.range(0)));
    v.fresh();
    create_all(names);
    if (!hfs::flush_volume()) state.SkipWithError("flush failed");
    const std::uint32_t folder = hfs::current_folder().cnid;
    for (auto _ : state) {
        for (const std::string& name : names) {
            if (hfs::find_entry(name) != hfs::RECORD_FILE) state.SkipWithError("entry not found");
            benchmark::DoNotOptimize(hfs::find_catalog_record(name, hfs::KIND_FILE, folder));
        }
    }
    state.SetComplexityN(state.range(0));
    state.counters["look-ups/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// The volume check before the first write, over N entries (both trees,
// every extent against the bitmap of the 100 MB volume).
void BM_CheckVolume(benchmark::State& state) {
    set_up_once();
    Volume v;
    v.fresh();
    create_all(shuffled_names(static_cast<int>(state.range(0))));
    if (!hfs::flush_volume()) state.SkipWithError("flush failed");
    for (auto _ : state) {
        const hfs::CheckReport r = hfs::check_volume();
        if (!r.sound()) state.SkipWithError("the volume is not sound");
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_CreateEntries)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->Complexity();
BENCHMARK(BM_FlushAfter)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->Complexity();
BENCHMARK(BM_LookUpEach)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_CheckVolume)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
