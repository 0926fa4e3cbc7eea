// The image a copy into a large volume leaves, byte for byte: a fixed set of
// PC files (runs shorter and longer than one request, a tree of folders)
// onto an image drive, from a volume made by hformat, with the clock's dates
// pinned.
// The hash is the one the copier gave before it was made faster; any change
// of what lands where (blocks, catalog nodes, counts) changes it.
#include <utime.h>

#include <cstring>
#include <ctime>

#include "batch_run.h"

namespace batch_test {
namespace {

// Bytes that depend only on the seed.
std::string made_bytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// hformat stamps its clock into the volume: every place its two dates
// stand (both MDBs, the root folder) takes a fixed one instead.
void pin_dates(const fs::path& img) {
    std::string b = slurp(img);
    ASSERT_GT(b.size(), 1024u + 10u);
    for (const std::size_t field : {std::size_t{2}, std::size_t{6}}) {
        const std::string stamp = b.substr(1024 + field, 4);
        ASSERT_NE(stamp, std::string(4, '\0'));
        const std::string fixed{'\xB0', '\0', '\0', static_cast<char>(field == 2 ? 0 : 1)};
        for (std::size_t at = b.find(stamp); at != std::string::npos; at = b.find(stamp, at + 4))
            b.replace(at, 4, fixed);
    }
    spit(img, b);
}

std::uint32_t be32_at(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The folders the copy makes are dated by the clock: in the catalog's first
// extent, every date of the run's day takes a fixed one (the files' dates
// come from their PC files, years before).
void pin_new_folder_dates(const fs::path& img, time_t from, time_t to) {
    std::string b = slurp(img);
    const std::string mdb = b.substr(1024, 162);
    const std::uint32_t block_size = be32_at(mdb, 20);
    const std::uint64_t first_sector = static_cast<unsigned char>(mdb[28]) << 8 | static_cast<unsigned char>(mdb[29]);
    const std::uint32_t start = be32_at(mdb, 150) >> 16, count = be32_at(mdb, 150) & 0xFFFF;
    const std::uint64_t begin = first_sector * 512 + std::uint64_t{start} * block_size;
    const std::uint64_t end = begin + std::uint64_t{count} * block_size;
    ASSERT_LE(end, b.size());
    // The Mac epoch from UTC or from a zone up to a day away.
    const std::uint64_t low = static_cast<std::uint64_t>(from) + 2082844800u - 86400 * 2;
    const std::uint64_t high = static_cast<std::uint64_t>(to) + 2082844800u + 86400 * 2;
    for (std::uint64_t at = begin; at + 4 <= end; ++at) {
        const std::uint32_t v = be32_at(b, at);
        if (v >= low && v <= high) b.replace(at, 4, std::string{'\xB0', '\0', '\0', '\x02'});
    }
    spit(img, b);
}

TEST_F(BatchRun, CopyIntoALargeVolumeLeavesTheImageItAlwaysDid) {
    const Output made = sh("truncate -s 24M big.img && hformat -l Pinned big.img >/dev/null && humount");
    ASSERT_EQ(made.code, 0) << made.err;
    pin_dates(dir / "big.img");

    // Sizes around the block (512 bytes here) and the 64 KiB request.
    const std::size_t sizes[] = {0, 1, 100, 511, 512, 513, 4096, 9216, 9217, 20000, 65535, 65536, 65537, 140000};
    std::vector<std::pair<std::string, std::size_t>> files;
    for (std::size_t i = 0; i < 40; ++i)
        files.emplace_back("F" + std::to_string(100 + i) + ".DAT", sizes[i % std::size(sizes)] + i / std::size(sizes));
    files.emplace_back("README", 300);
    files.emplace_back("SUB/NOTES.TXT", 2000);
    files.emplace_back("SUB/SETUP.EXE", 70000);
    files.emplace_back("SUB/DEEP/A.TXT", 10);
    files.emplace_back("SUB/DEEP/B.TXT", 0);
    std::uint32_t seed = 1;
    for (const auto& [name, size] : files) {
        const fs::path p = pc / name;
        fs::create_directories(p.parent_path());
        spit(p, made_bytes(size, seed));
        // Whole minutes: the copy keeps the date to the minute.
        const time_t when = 1'000'000'020 + 60 * static_cast<time_t>(seed);
        const utimbuf t{when, when};
        ASSERT_EQ(::utime(p.c_str(), &t), 0) << name;
        ++seed;
    }
    const time_t before = ::time(nullptr);
    const Output r = run({image_path("big.img"), "/MC*"}, "TZ=UTC");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    pin_new_folder_dates(dir / "big.img", before, ::time(nullptr));
    EXPECT_TRUE(has(listing(image_path("big.img")), "F139.dat")) << listing(image_path("big.img"));
    EXPECT_EQ(sh("sha256sum big.img | cut -c1-64").out,
              "e5dbb45ceb9ddd08bd0bf0542a398fad077c69900be3bc0ff2b4bb4a17e54943\n");
}

}  // namespace
}  // namespace batch_test
