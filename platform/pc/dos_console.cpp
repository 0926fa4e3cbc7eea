// The console (standard input and output of the host) and the ports.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>

#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "platform/pc/dos_internal.h"

namespace pc::dos {
using namespace internal;

namespace {

std::map<std::string, std::string>& configured_ports() {
    static std::map<std::string, std::string> p;
    return p;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// One byte of standard input, waiting at most `timeout_ms` (-1: no limit).
// 1 = a byte, 0 = nothing in time, -1 = end of input or error.
int next_byte(uint8_t& b, int timeout_ms) {
    for (;;) {
        if (timeout_ms >= 0) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            int r = ::poll(&p, 1, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return r == 0 ? 0 : -1;
        }
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? 1 : -1;
    }
}

// Bytes that follow at once after ESC belong to a special key's sequence.
constexpr int kEscapeDelayMs = 25;

// How long console output to a file or pipe may wait in the buffer.
constexpr int64_t kOutputDelayNs = 100'000'000;

void drop_sequence() {
    uint8_t b;
    if (next_byte(b, kEscapeDelayMs) != 1) return;
    if (b == '[') {  // CSI: parameters and intermediates, then a final byte
        while (next_byte(b, kEscapeDelayMs) == 1)
            if (b >= 0x40 && b <= 0x7E) return;
    } else if (b == 'O') {  // SS3: one more byte
        next_byte(b, kEscapeDelayMs);
    }
}

int read_key() {
    for (;;) {
        uint8_t b;
        if (next_byte(b, -1) != 1) return -1;
        if (b == 0x7F) return 0x08;
        if (b == '\n' || b == '\r') return 0x0D;
        if (b == 0x1B) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, kEscapeDelayMs) > 0) {
                drop_sequence();
                continue;
            }
            return 0x1B;
        }
        if (b < 0x80) return b;
        int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0) continue;  // a stray continuation byte
        std::string seq(1, static_cast<char>(b));
        for (int i = 1; i < len; ++i) {
            if (next_byte(b, kEscapeDelayMs) != 1) break;
            seq.push_back(static_cast<char>(b));
        }
        if (auto cp = utf8_to_cp437(seq); cp && cp->size() == 1) return static_cast<uint8_t>((*cp)[0]);
        // Not in code page 437: dropped.
    }
}

} // namespace

namespace internal {

void console_write_to(int fd, std::string_view cp437) {
    FILE* f = fd == 2 ? stderr : stdout;
    // Long names carry their characters beyond code page 437 to the terminal.
    const std::string text = long_name_to_utf8(cp437);
    if (f == stderr) std::fflush(stdout);   // both streams may go to one place
    std::fwrite(text.data(), 1, text.size(), f);
    // A terminal shows each text at once. A file or pipe gets them in larger
    // writes, at the latest a moment later, and all before a key is read or
    // the program ends.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    static timespec flushed{};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t since_ns = (int64_t{now.tv_sec} - flushed.tv_sec) * 1'000'000'000 + (now.tv_nsec - flushed.tv_nsec);
    if (f == stderr || terminal || since_ns >= kOutputDelayNs) {
        std::fflush(f);
        if (f == stdout) flushed = now;
    }
}

void set_ports(const std::map<std::string, std::string>& ports) {
    auto& p = configured_ports();
    p.clear();
    for (const auto& [name, path] : ports) p[upper(name)] = path;
}

} // namespace internal

void console_write(std::string_view cp437) { console_write_to(1, cp437); }

bool console_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

int console_read_key() {
    std::fflush(stdout);
    if (!console_is_terminal()) return -1;
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    termios raw = saved;
    // Ctrl+C is the key 03h that the key readers expect, as on the full screen.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const int key = read_key();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

bool port_connected(std::string_view name) {
    std::string n = upper(name);
    if (!n.empty() && n.back() == ':') n.pop_back();
    return configured_ports().count(n) != 0;
}

uint16_t open_port(std::string_view name, uint16_t& handle) {
    static const std::map<std::string, std::string> kDefaults = {
        {"LPT1", "/dev/lp0"},   {"LPT2", "/dev/lp1"},   {"LPT3", "/dev/lp2"},
        {"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}, {"COM3", "/dev/ttyS2"},
        {"COM4", "/dev/ttyS3"},
    };
    std::string n = upper(name);
    if (!n.empty() && n.back() == ':') n.pop_back();
    auto def = kDefaults.find(n);
    if (def == kDefaults.end()) return E_FILE_NOT_FOUND;
    auto conf = configured_ports().find(n);
    const bool configured = conf != configured_ports().end();
    const std::string& path = configured ? conf->second : def->second;
    const bool serial = n.compare(0, 3, "COM") == 0;

    struct stat sb;
    const bool exists = ::stat(path.c_str(), &sb) == 0;
    if (exists && S_ISDIR(sb.st_mode)) return E_ACCESS_DENIED;
    if (!exists && !configured) return E_FILE_NOT_FOUND;  // no such device here
    int fd;
    Access access = Access::Write;
    if (!exists || S_ISREG(sb.st_mode)) {
        // A port sent to a file: what comes is added after what was there.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return from_errno(errno, E_PATH_NOT_FOUND);
    } else {
        // Non-blocking, so that opening does not wait for a carrier.
        fd = ::open(path.c_str(), (serial ? O_RDWR : O_WRONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return from_errno(errno);
        if (serial) access = Access::ReadWrite;
        if (::isatty(fd)) {
            termios t;
            if (::tcgetattr(fd, &t) == 0) {
                ::cfmakeraw(&t);
                t.c_cflag |= CLOCAL | CREAD;  // no modem lines needed to send
                ::tcsetattr(fd, TCSANOW, &t);
            }
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return add_handle(fd, HandleKind::Port, access, handle);
}

} // namespace pc::dos
