// The front-end interface: the message line, the fatal path, prompts, key
// waits, the progress bar, the cancel check and the beep, drawn by whichever
// front end the program installed (line mode by default: standard output).
// Listeners (the log) hear the messages shown and the lines noted for the
// record. Texts are code-page-437 bytes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Where the full-screen front end draws the message line (1-based columns).
inline constexpr int MESSAGE_ROW = 23;
inline constexpr int MESSAGE_FIRST_COLUMN = 1;
inline constexpr int MESSAGE_LAST_COLUMN = 78;
inline constexpr int MESSAGE_TEXT_COLUMN = 2;
inline constexpr unsigned PROGRESS_CELLS = 78;
inline constexpr uint8_t PROGRESS_CHAR = 0xB2;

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

// Line mode: messages are lines on standard output, keys come from standard
// input when it is a terminal. The console calls are replaceable for tests.
class LineModeFrontEnd : public FrontEnd {
public:
    using Writer = std::function<void(std::string_view)>;
    using KeyReader = std::function<int()>;   // -1 = no input
    LineModeFrontEnd();                        // the PC's console
    LineModeFrontEnd(Writer out, KeyReader in);

    void show_message(std::optional<std::string_view> text,
                      std::optional<std::string_view> second) override;
    int wait_key() override;
    void progress(unsigned done) override;
    // Between steps of long work: a Ctrl+Break from outside (SIGINT) is
    // served here, where stopping leaves nothing half-written.
    bool cancel_requested() override;
    void beep() override {}   // the console has no speaker; a BEL would print a glyph

private:
    void end_bar_line();
    Writer out_;
    KeyReader in_;
    unsigned dots_ = 0;       // full stops of the current bar already printed
    bool bar_line_open_ = false;
};

FrontEnd& front_end();
// Installs a front end (not owned); nullptr restores line mode.
void set_front_end(FrontEnd* fe);

// Hears what is shown and noted, whichever front end draws it.
struct FrontEndListener {
    virtual ~FrontEndListener() = default;
    // A message shown with at least one of its texts.
    virtual void message_shown(std::optional<std::string_view> text,
                               std::optional<std::string_view> second) = 0;
    // A line for the record (a copy, a catalog change), without its line feed.
    virtual void line_noted(std::string_view line) = 0;
};
// Listeners are not owned; each hears in the order it was added.
void add_listener(FrontEndListener* l);
void remove_listener(FrontEndListener* l);

void show_message(std::optional<std::string_view> text,
                  std::optional<std::string_view> second = std::nullopt);
// A line for the record: every listener hears it (with a log open, one line
// of the log; without a listener nothing happens).
void log_line(std::string_view line);
// Shows the text with "Hit a key...", waits for any key (ESC included) and
// ends the program with exit code 1 through pc::terminate, so the exit
// handlers run (the log's closing stamp among them).
// Tests catch the end with pc::set_exit_hook_for_tests and a hook that throws:
// a hook that returned would still end the process.
[[noreturn]] void fatal_error(std::string_view text);
void progress_bar(uint32_t remaining, uint32_t total);
void beep();
// One key from the front end (0 when there is no input).
int wait_key();
// Shows the question and waits for Y or N; N, ESC, Ctrl+C and the lack of
// input answer no. Other keys beep.
bool ask_yes_no(std::string_view text, std::optional<std::string_view> second = std::nullopt);

// Cells of the progress bar for `remaining` of `total` (0-78).
unsigned progress_cells(uint32_t remaining, uint32_t total);
// Columns 1-78 of the message line: blanks, `text` from column 2 and `second`
// ending at column 78 (the second text wins where they meet).
std::array<char, PROGRESS_CELLS> compose_message_line(std::optional<std::string_view> text,
                                                      std::optional<std::string_view> second);
