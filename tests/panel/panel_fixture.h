// The full screen on the headless display over a volume in drive A: the
// booted PC, the screen library, the engine logged in, and the program's
// end caught.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "disk/sector.h"
#include "dos/interpreter.h"
#include "dos/panel.h"
#include "dos/screen/front_end.h"
#include "dos/screen/screen.h"
#include "engine/catalog.h"
#include "engine/volume.h"
#include "engine/volume_fixture.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/terminal/terminal.h"
#include "ui/front_end.h"

namespace panel_test {

using engine_test::RunResult;
using engine_test::TempDir;
using engine_test::hformat_image;
using engine_test::run_in;

struct ProgramEnded {
    int code;
};

inline terminal::Input key_event(int k) {
    if (k >= screen::EXTENDED_KEY) return terminal::extended_input(static_cast<uint8_t>(k & 0xFF));
    return terminal::char_input(static_cast<uint8_t>(k));
}

class PanelTest : public ::testing::Test {
protected:
    void TearDown() override {
        set_front_end(nullptr);
        pc::set_exit_hook_for_tests(nullptr);
    }

    // An empty floppy image; `fill` runs hfsutils commands on it (mounted).
    std::string image(const std::string& fill = "", const std::string& name = "a.img") {
        const std::string path = hformat_image(dir, name, 2880 * 512, "Disk");
        if (!fill.empty()) {
            const RunResult r = hfs_run("hmount '" + path + "' >/dev/null && " + fill + " ; humount >/dev/null");
            EXPECT_EQ(r.status, 0) << r.out;
        }
        return path;
    }
    RunResult hfs_run(const std::string& cmd) { return run_in(dir, cmd); }
    std::string hls(const std::string& path, const std::string& args = "-a1") {
        return hfs_run("hmount '" + path + "' >/dev/null && hls " + args + " ; humount >/dev/null").out;
    }

    void boot(const std::string& path, bool mouse = true, bool read_only = false) {
        pc::Config c;
        c.drives['A'] = pc::MediumConfig{path, read_only};
        c.maps = maps;
        c.ports = ports;
        for (const auto& w : pc::boot(c)) ADD_FAILURE() << "boot: " << w;
        pc::set_exit_hook_for_tests([](int code) { throw ProgramEnded{code}; });
        terminal::Script s;
        s.mouse = mouse;
        display = &terminal::start_headless(s);
        screen::screen_init(false);
        set_front_end(&front_end_);
        hfs::engine_init();
        disk::DiskStartup d;
        d.drive_letter = 'A';
        d.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
        disk::disk_startup(d);
        kstrldos::session() = kstrldos::Session{};
        kstrldos::session().prompt = "** KSTRLDOS **>";
        kstrldos::panel() = kstrldos::Panel{};
    }

    // Boots and logs in, the root folder shown.
    void open(const std::string& path, bool mouse = true, bool read_only = false) {
        boot(path, mouse, read_only);
        kstrldos::draw_start_screen();
        kstrldos::log_in();
    }

    void keys(std::initializer_list<int> ks) {
        for (int k : ks) display->input.push_back(key_event(k));
    }
    void type(std::string_view s) {
        for (char c : s) display->input.push_back(terminal::char_input(static_cast<uint8_t>(c)));
    }
    void click(int column, int row) {
        display->input.push_back(terminal::mouse_input(static_cast<uint16_t>(column), static_cast<uint16_t>(row), 0, true));
        display->input.push_back(terminal::mouse_input(static_cast<uint16_t>(column), static_cast<uint16_t>(row), 0, false));
    }

    // Runs the panel with the keys queued; the command chosen.
    int panel_run() {
        try {
            return kstrldos::run_panel();
        } catch (const ProgramEnded& e) {
            ADD_FAILURE() << "the program ended with " << e.code;
            return -99;
        }
    }
    // A typed line run as the loop runs it: parsed, then the command.
    int command(const std::string& line) {
        const kstrldos::ParsedLine p = kstrldos::parse_command_line(line, kstrldos::session().mode_flags);
        return kstrldos::run_command(p.id, p.first, p.second);
    }

    // Calls `look` at every key read (DOS 07h), before the key is taken.
    void at_each_key(std::function<void()> look) {
        const pc::FarPtr old = pc::get_vector(0x21);
        pc::hook_interrupt(0x21, [old, look](pc::Regs& r) {
            if (r.ah() == 0x07) look();
            pc::far_call(old, r);
        });
    }

    static std::string row_text(int row) { return screen::read_chars(0, row, 80); }
    static std::string screen_text() {
        std::string all;
        for (int row = 0; row < 25; ++row) all += row_text(row) + "\n";
        return all;
    }
    static std::string cells(int column, int row, int count) { return screen::read_chars(column, row, count); }
    static bool painted(int column, int row, uint8_t attr) { return screen::cell_attr(column, row) == attr; }

    TempDir dir;
    std::map<char, std::string> maps;   // drive letters mapped at boot
    std::map<std::string, std::string> ports;   // ports given host paths at boot
    terminal::Headless* display = nullptr;
    screen::ScreenFrontEnd front_end_;
};

}  // namespace panel_test
