// The console (standard streams) and the ports of the emulated DOS.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;
using test_support::TempDir;

std::string host_read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Points a standard descriptor at another file for the life of the object.
class Redirect {
public:
    Redirect(int fd, int to) : fd_(fd), saved_(::dup(fd)) {
        std::fflush(nullptr);
        ::dup2(to, fd);
    }
    ~Redirect() {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }

private:
    int fd_, saved_;
};

TEST(DosConsole, WritesCodePage437AsUtf8) {
    TempDir tmp;
    pc::boot(pc::Config{});
    const fs::path out = tmp.path() / "out", err = tmp.path() / "err";
    {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Redirect r1(1, o), r2(2, e);
        ::close(o);
        ::close(e);
        dos::console_write("\x01\xC4\x82\tA\r\n");
        uint32_t n;
        EXPECT_EQ(dos::write(1, "\xB0\xDB", 2, n), 0);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(dos::write(2, "\x9C", 1, n), 0);
    }
    EXPECT_EQ(host_read(out), "☺─é\tA\r\n░█");
    EXPECT_EQ(host_read(err), "£");
}

// Output to a file may wait in a buffer, but never comes after what went to
// standard error since, nor after a key is asked for.
TEST(DosConsole, BufferedOutputKeepsItsOrder) {
    TempDir tmp;
    pc::boot(pc::Config{});
    const fs::path both = tmp.path() / "both";
    int f = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Redirect r1(1, f), r2(2, f);
    ::close(f);
    dos::console_write("zero ");   // written at once; what follows soon after waits
    dos::console_write("one ");
    uint32_t n;
    EXPECT_EQ(dos::write(2, "two ", 4, n), 0);
    dos::console_write("three");
    dos::console_read_key();   // not a terminal: no key, but the text is out
    EXPECT_EQ(host_read(both), "zero one two three");
}

// Waits (without sleeping) until the terminal's line mode is `canonical`.
bool wait_for_mode(int fd, bool canonical) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    termios t;
    while (std::chrono::steady_clock::now() < until) {
        if (::tcgetattr(fd, &t) == 0 && ((t.c_lflag & ICANON) != 0) == canonical) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(DosConsole, KeysFromATerminal) {
    int master, slave;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    termios before;
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);  // a terminal in line mode

    // What is typed during each read, and the key it gives.
    struct Case {
        std::string typed;
        std::vector<int> keys;
    };
    const std::vector<Case> cases = {
        {"a", {'a'}},
        {"\x7f", {0x08}},                 // the terminal's Backspace
        {"\r", {0x0D}},
        {"\x03", {0x03}},                 // Ctrl+C is a key here, not a signal
        {"é", {0x82}},
        {"€b", {'b'}},                    // not in the code page: dropped
        {"\x1b[1;5A\x1bOPc", {'c'}},      // special keys' sequences are dropped
        {"\x1b", {0x1B}},                 // ESC alone is a key
    };
    std::vector<int> keys, want;
    bool restored = true;
    {
        Redirect in(0, slave);
        ASSERT_TRUE(dos::console_is_terminal());
        std::atomic<size_t> reads{0};
        std::atomic<bool> gave_up{false};
        std::thread typist([&] {
            size_t before_case = 0;
            for (const auto& c : cases) {
                // Type once the earlier keys are read and the next read waits.
                while (reads.load() < before_case) std::this_thread::yield();
                if (!wait_for_mode(slave, false)) {
                    gave_up = true;
                    ::close(master);  // the read ends instead of waiting for ever
                    return;
                }
                (void)!::write(master, c.typed.data(), c.typed.size());
                before_case += c.keys.size();
            }
        });
        for (const auto& c : cases)
            for (int k : c.keys) {
                want.push_back(k);
                keys.push_back(dos::console_read_key());
                termios now;
                ::tcgetattr(0, &now);
                restored = restored && now.c_lflag == before.c_lflag;
                ++reads;
            }
        typist.join();
        EXPECT_FALSE(gave_up);
        if (!gave_up) ::close(master);
    }
    EXPECT_EQ(keys, want);
    EXPECT_TRUE(restored);  // the terminal's own mode is back after each read
    ::close(slave);

    int null = ::open("/dev/null", O_RDONLY);
    Redirect in(0, null);
    ::close(null);
    EXPECT_FALSE(dos::console_is_terminal());
    EXPECT_EQ(dos::console_read_key(), -1);
}

TEST(DosPorts, APortMappedToAFileGetsEveryByteUnchanged) {
    TempDir tmp;
    pc::Config cfg;
    cfg.ports["LPT1"] = (tmp.path() / "printer.out").string();
    cfg.ports["com2"] = (tmp.path() / "serial.out").string();
    pc::boot(cfg);
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
    for (const char* port : {"LPT1", "lpt1:", "COM2"}) {
        uint16_t h;
        ASSERT_EQ(dos::open_port(port, h), 0) << port;
        uint32_t n;
        EXPECT_EQ(dos::write(h, bytes.data(), 256, n), 0);
        EXPECT_EQ(n, 256u);
        EXPECT_EQ(dos::close(h), 0);
    }
    EXPECT_EQ(host_read(tmp.path() / "printer.out"), bytes + bytes);  // a second job follows the first
    EXPECT_EQ(host_read(tmp.path() / "serial.out"), bytes);

    uint16_t h;
    if (fs::exists("/dev/full")) {
        // A full device: fewer bytes written (none), not an error, as DOS does.
        cfg.ports["LPT2"] = "/dev/full";
        pc::boot(cfg);
        ASSERT_EQ(dos::open_port("LPT2", h), 0);
        uint32_t n = 99;
        EXPECT_EQ(dos::write(h, bytes.data(), 256, n), 0);
        EXPECT_EQ(n, 0u);
        dos::close(h);
    }
    EXPECT_EQ(dos::open_port("LPT9", h), dos::E_FILE_NOT_FOUND);
    EXPECT_EQ(dos::open_port("PRN", h), dos::E_FILE_NOT_FOUND);
    if (!fs::exists("/dev/lp2")) {
        EXPECT_EQ(dos::open_port("LPT3", h), dos::E_FILE_NOT_FOUND);
        EXPECT_FALSE(fs::exists("/dev/lp2"));  // no file made in place of a device
        if (fs::is_regular_file("/dev/lp2")) fs::remove("/dev/lp2");  // what a fault made
    }
}

TEST(DosPorts, ASerialPortIsRaw) {
    int master, slave;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
    char name[64];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    pc::Config cfg;
    cfg.ports["COM1"] = name;
    pc::boot(cfg);
    uint16_t h;
    ASSERT_EQ(dos::open_port("COM1", h), 0);
    termios t;
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    const std::string bytes = "A\nB\r\x03\x7f\xff";
    uint32_t n;
    ASSERT_EQ(dos::write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), n), 0);
    EXPECT_EQ(n, bytes.size());
    std::string got(64, '\0');
    ssize_t r = ::read(master, got.data(), got.size());
    ASSERT_GT(r, 0);
    got.resize(static_cast<size_t>(r));
    EXPECT_EQ(got, bytes);  // no "\r\n" for "\n"
    dos::close(h);
    ::close(master);
    ::close(slave);
}

} // namespace
