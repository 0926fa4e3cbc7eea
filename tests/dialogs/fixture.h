// The screens over a logged-in volume: the booted PC with an HFS image made
// by hfsutils in drive A:, host directories mapped to drive letters, the
// headless display with the screen library and its message line, and the
// engine logged in at the root.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "dos/screen/front_end.h"
#include "engine/catalog.h"
#include "engine/volume.h"
#include "screen/fixture.h"
#include "test_support.h"
#include "transfer/names.h"
#include "ui/front_end.h"

namespace dialogs_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class DialogTest : public ScreenTest {
protected:
    void SetUp() override {}
    void TearDown() override {
        hfs::engine_exit();
        set_front_end(nullptr);
        ScreenTest::TearDown();
    }

    // A shell command of hfsutils in the scratch directory, HOME there too
    // (hfsutils keeps its current volume in ~/.hcwd); output and status.
    std::string sh(const std::string& cmd, int* status = nullptr) {
        const std::string full = "cd '" + scratch.path().string() + "' && export HOME='" + scratch.path().string() +
                                 "' && (" + cmd + ") 2>&1";
        std::string out;
        FILE* p = ::popen(full.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int st = ::pclose(p);
        if (status) *status = st;
        return out;
    }

    // A 1.44 MB HFS floppy named "Test", mounted for the hfsutils commands.
    std::string make_floppy() {
        image = scratch.file("floppy.img");
        { std::ofstream(image, std::ios::binary); }
        fs::resize_file(image, 2880 * 512);
        int st = -1;
        const std::string out = sh("hformat -l Test floppy.img && hmount floppy.img", &st);
        EXPECT_EQ(st, 0) << out;
        return image;
    }
    // A host file copied raw onto the volume (data fork only).
    void put_file(const std::string& mac_path, std::string_view bytes, const std::string& type = "TEXT",
                  const std::string& creator = "ttxt") {
        const std::string host = scratch.file("upload.bin");
        write_bytes(host, bytes);
        int st = -1;
        const std::string out = sh("hcopy -r upload.bin '" + mac_path + "' && hattrib -t '" + type + "' -c '" +
                                   creator + "' '" + mac_path + "'", &st);
        EXPECT_EQ(st, 0) << out;
    }

    // Boots the PC (drive A: the image when there is one; `maps`: letters
    // mapped to host directories), starts the screen and the engine.
    void boot(std::map<char, std::string> maps = {}, bool long_names = true, bool mouse = true) {
        pc::Config c;
        if (!image.empty()) c.drives['A'] = pc::MediumConfig{image, false};
        c.maps = std::move(maps);
        c.long_names = long_names;
        start(3, mouse, false, c);
        set_front_end(&front);
        init_naming(NameTool::Dos);
        hfs::engine_init();
        disk::DiskStartup s;
        s.drive_letter = 'A';
        s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
        disk::disk_startup(s);
    }
    void login() {
        ASSERT_EQ(hfs::mount_volume(), 2);
        ASSERT_EQ(hfs::try_open_catalog_copy(), hfs::EngineStatus::OK);
        ASSERT_TRUE(hfs::enter_folder(1, "*"));
    }

    // Calls `look` whenever a key is read through DOS (int 21h 07h), before
    // it is taken: the screens read their keys that way.
    void at_dos_key_read(std::function<void()> look) {
        const pc::FarPtr old = pc::get_vector(0x21);
        pc::hook_interrupt(0x21, [old, look](pc::Regs& r) {
            if (r.ah() == 0x07) look();
            pc::far_call(old, r);
        });
    }

    // The screen as text, one line per row (code page 437 bytes).
    static std::string dump(int from = 0, int to = screen::ROWS - 1) {
        std::string s;
        for (int r = from; r <= to; ++r) s += row_text(r) + "\n";
        return s;
    }
    static std::string cells(int column, int row, int count) { return screen::read_chars(column, row, count); }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    TempDir scratch;
    std::string image;
    screen::ScreenFrontEnd front;
};

}  // namespace dialogs_test
