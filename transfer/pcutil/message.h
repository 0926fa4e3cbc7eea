// The message line, the fatal path and the progress bar, drawn by whichever
// front end the program installed (line mode by default: standard output).
// Texts are code-page-437 bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// What each tool draws in its own way. The default front end is line mode.
struct FrontEnd {
    virtual ~FrontEnd() = default;
    // Clears the message line and shows `text` from column 2 and `second`
    // ending at column 78; either may be absent.
    virtual void show_message(std::optional<std::string_view> text,
                              std::optional<std::string_view> second) = 0;
    // Waits for one key and returns its BIOS key code (0 when there is no input).
    virtual int wait_key() = 0;
    // Draws `done` (0-78) cells of the progress bar.
    virtual void progress(unsigned done) = 0;
    virtual void beep() = 0;
    // True when the user asked to stop a long operation (ESC).
    virtual bool cancel_requested() { return false; }
    virtual bool full_screen() const { return false; }
};

FrontEnd& front_end();
// Installs a front end (not owned); nullptr restores line mode.
void set_front_end(FrontEnd* fe);

void show_message(std::optional<std::string_view> text,
                  std::optional<std::string_view> second = std::nullopt);
// Shows the text with "Hit a key...", waits for a key and ends the program
// with exit code 1 (the exit handlers run).
[[noreturn]] void fatal_error(std::string_view text);
void progress_bar(uint32_t remaining, uint32_t total);
void beep();
