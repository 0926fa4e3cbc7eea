// A booted PC with the headless display, the screen library started on it,
// and the program's end caught.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos/screen/screen.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/terminal/terminal.h"

struct ProgramEnded {
    int code;
};

// A key as the script plays it: a character, or EXTENDED_KEY plus a scan code.
inline terminal::Input key(int k) {
    if (k >= screen::EXTENDED_KEY) return terminal::extended_input(static_cast<uint8_t>(k & 0xFF));
    return terminal::char_input(static_cast<uint8_t>(k));
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { pc::set_exit_hook_for_tests(nullptr); }

    void start(uint8_t video_mode = 3, bool mouse = true, bool black_and_white = false, pc::Config config = {}) {
        pc::boot(config);
        pc::set_exit_hook_for_tests([](int code) { throw ProgramEnded{code}; });
        terminal::Script s;
        s.video_mode = video_mode;
        s.mouse = mouse;
        display = &terminal::start_headless(s);
        screen::screen_init(black_and_white);
    }

    void keys(std::initializer_list<int> ks) {
        for (int k : ks) display->input.push_back(key(k));
    }
    void text(std::string_view s) {
        for (char c : s) display->input.push_back(terminal::char_input(static_cast<uint8_t>(c)));
    }
    void click(int column, int row, uint8_t button = 0, bool pressed = true) {
        display->input.push_back(terminal::mouse_input(static_cast<uint16_t>(column), static_cast<uint16_t>(row), button, pressed));
    }

    static std::string row_text(int row) { return screen::read_chars(0, row, 80); }
    static std::string attrs_of(int column, int row, int count) {
        std::string a;
        for (int c = column; c < column + count; ++c) a.push_back(static_cast<char>(screen::cell_attr(c, row)));
        return a;
    }

    // Calls `look` at every BIOS key read, before the key is taken: the
    // prompts read their answer that way, so the screen can be seen while
    // they wait.
    void at_bios_key_read(std::function<void()> look) {
        const pc::FarPtr old = pc::get_vector(0x16);
        pc::hook_interrupt(0x16, [old, look](pc::Regs& r) {
            if (r.ah() == 0x00) look();
            pc::far_call(old, r);
        });
    }

    terminal::Headless* display = nullptr;
};
