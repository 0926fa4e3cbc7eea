// The three access modes end to end: log in, change the catalog, flush, and
// what the flush wrote is on the medium (pushed with fsync) and readable by
// hfsutils.
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/catalog.h"
#include "volume_fixture.h"

namespace {
int g_fsyncs = 0;
}  // namespace

// Counts the pushes to the medium; the platform's media call fsync.
extern "C" int fsync(int fd) {
    ++g_fsyncs;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace engine_test {
namespace {

using hfs::EngineStatus;

struct ModeCase {
    const char* what;
    disk::AccessMode mode;
    char letter;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }

class Modes : public EngineTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, FlushReachesTheMedium) {
    const ModeCase& c = GetParam();
    const std::string path = hformat_image(dir, "m.img", 2880 * 512, "Modes");
    boot(path, c.mode, c.letter);
    EXPECT_FALSE(exit_code_of([] { hfs::log_in_volume(); })) << fe.all();
    ASSERT_EQ(hfs::create_folder("Written"), EngineStatus::OK);
    const int before = g_fsyncs;
    ASSERT_TRUE(hfs::flush_volume()) << fe.all();
    EXPECT_GT(g_fsyncs, before);
    const Bytes img = read_file(path);
    EXPECT_EQ(std::memcmp(img.data() + 1024, hfs::mdb_buffer(), 512), 0);
    EXPECT_EQ(std::memcmp(img.data() + 2878 * 512, hfs::mdb_buffer(), 512), 0);
    EXPECT_EQ(check_tree(load_volume(path).tree_file(true), true).problem, "");
    const RunResult r = run_in(dir, "hmount '" + path + "' >/dev/null && hls -1 && humount");
    EXPECT_EQ(r.out, "Written\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Modes,
                         ::testing::Values(ModeCase{"bios", disk::ACCESS_UNSET, 'A'},
                                           ModeCase{"ioctl", disk::ACCESS_IOCTL, 'D'},
                                           ModeCase{"driver", disk::ACCESS_DRIVER, 'A'}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace engine_test
