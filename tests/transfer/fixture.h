// A booted PC whose drive D: is a scratch host directory (the current PC
// directory at the start of each test), a front end that records messages
// and beeps, and the naming settings and signature table put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "test_support.h"
#include "transfer/names.h"
#include "transfer/signatures.h"
#include "ui/front_end.h"

namespace fs = std::filesystem;

struct ProgramEnded {
    int code;
};

struct RecordingFrontEnd : FrontEnd {
    std::vector<std::string> messages;
    int beeps = 0;
    void show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) override {
        messages.push_back(std::string(text.value_or("")) + "|" + std::string(second.value_or("")));
    }
    int wait_key() override { return 0; }
    void progress(unsigned) override {}
    void beep() override { ++beeps; }
};

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(saved_table, signature_table, sizeof saved_table);
        boot(true);
    }

    // Boots with or without the long-file-name interface; D: is `root`.
    void boot(bool long_names) {
        pc::Config c;
        c.maps['D'] = root.string();
        c.long_names = long_names;
        pc::boot(c);
        pc::set_exit_hook_for_tests([](int code) { throw ProgramEnded{code}; });
        set_front_end(&fe);
        ASSERT_EQ(pc::dos::set_current_drive(3), 0);
        ASSERT_EQ(pc::dos::chdir("D:\\"), 0);
        init_naming(NameTool::Dos);
        files_copied = 0;
    }

    void TearDown() override {
        std::memcpy(signature_table, saved_table, sizeof saved_table);
        signature_file_loaded = false;
        init_naming(NameTool::Dos);
        files_copied = 0;
        set_front_end(nullptr);
        pc::set_exit_hook_for_tests(nullptr);
    }

    static void spit(const fs::path& p, std::string_view s) {
        std::ofstream out(p, std::ios::binary);
        out << s;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The current directory of the current drive, as DOS gives it.
    static std::string cwd() {
        std::string out;
        EXPECT_EQ(pc::dos::get_cwd(0, out), 0);
        return out;
    }
    // Type and creator as Finder information bytes.
    static std::vector<std::uint8_t> fi(std::string_view sig) { return {sig.begin(), sig.end()}; }

    test_support::TempDir scratch{"transfer"};
    fs::path root = scratch.path();
    RecordingFrontEnd fe;
    SignatureTable saved_table;
};
