// The message line, key waits and progress bar of the ui/ interface drawn on the
// full screen: row 23, columns 1-78, in the highlight attribute.
#pragma once
#include "ui/front_end.h"

namespace screen {

class ScreenFrontEnd : public FrontEnd {
public:
    void show_message(std::optional<std::string_view> text,
                      std::optional<std::string_view> second) override;
    // read_key: any key, ESC included.
    int wait_key() override;
    void progress(unsigned done) override;
    void beep() override;
    // Serves a Ctrl+Break from outside, then takes a waiting key: ESC or
    // Ctrl+C asks to stop; other keys are dropped.
    bool cancel_requested() override;
    bool full_screen() const override { return true; }
};

} // namespace screen
