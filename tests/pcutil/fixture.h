// A booted PC, a scratch directory on the host, the line-mode front end
// writing into a string with scripted keys, and the program's end caught.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "test_support.h"
#include "transfer/pcutil/log.h"
#include "transfer/pcutil/pcfile.h"
#include "ui/front_end.h"

namespace fs = std::filesystem;

// Thrown by the exit hook: the program would have ended here.
struct ProgramEnded {
    int code;
};

class PcUtilTest : public ::testing::Test {
protected:
    void SetUp() override { boot_with({}); }

    void boot_with(pc::Config config) {
        if (old_cwd.empty()) old_cwd = fs::current_path();
        pc::boot(config);
        pc::set_program_name("KSTRLDOS");
        pc::set_exit_hook_for_tests([](int code) { throw ProgramEnded{code}; });
        set_front_end(&line);
    }

    void TearDown() override {
        close_log();
        set_front_end(nullptr);
        set_free_bytes_for_tests(nullptr);
        pc::set_clock_for_tests(std::nullopt);
        pc::set_exit_hook_for_tests(nullptr);
        fs::current_path(old_cwd);
    }

    // The DOS name of a host path (C: is the host root).
    static std::string dos(const fs::path& p) {
        std::string s = "C:" + p.string();
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    }
    static std::string host(std::string_view dos_path) {
        std::string out;
        EXPECT_EQ(pc::dos::host_path(dos_path, out), 0) << dos_path;
        return out;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void spit(const fs::path& p, std::string_view s) {
        std::ofstream out(p, std::ios::binary);
        out << s;
    }
    // Runs `f`, which must end the program; returns the exit code.
    template <class F>
    static std::optional<int> exit_code_of(F f) {
        try {
            f();
        } catch (const ProgramEnded& e) {
            return e.code;
        }
        return std::nullopt;
    }

    test_support::TempDir scratch{"pcutil"};
    fs::path root = scratch.path();
    fs::path old_cwd;
    std::string screen;          // what line mode printed
    std::deque<int> keys;        // keys still to be typed
    int keys_read = 0;
    LineModeFrontEnd line{[this](std::string_view s) { screen.append(s); },
                          [this] {
                              ++keys_read;
                              if (keys.empty()) return -1;
                              const int k = keys.front();
                              keys.pop_front();
                              return k;
                          }};
};
