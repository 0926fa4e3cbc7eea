// The front-end interface's listeners: what they hear of the messages and
// the noted lines, and in which order against the front end's own drawing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/front_end.h"

namespace {

using Events = std::vector<std::string>;

// An absent text turns into "-", so the expected events can tell std::nullopt from an empty
// string.
std::string joined(std::optional<std::string_view> text, std::optional<std::string_view> second) {
    return std::string(text.value_or("-")) + "|" + std::string(second.value_or("-"));
}

// Writes its drawing into the same list the listeners use, so a single comparison shows who came
// first.
struct Drawn : FrontEnd {
    Events* events;
    explicit Drawn(Events* e) : events(e) {}
    void show_message(std::optional<std::string_view> text, std::optional<std::string_view> second) override {
        events->push_back("drawn " + joined(text, second));
    }
    int wait_key() override { return 0; }
    void progress(unsigned) override {}
    void beep() override {}
};

// The name in front of each event tells two listeners apart in the shared list.
struct Heard : FrontEndListener {
    Events* events;
    std::string name;
    Heard(Events* e, std::string n) : events(e), name(std::move(n)) {}
    void message_shown(std::optional<std::string_view> text, std::optional<std::string_view> second) override {
        events->push_back(name + " shown " + joined(text, second));
    }
    void line_noted(std::string_view line) override { events->push_back(name + " noted " + std::string(line)); }
};

class Listeners : public ::testing::Test {
protected:
    void SetUp() override { set_front_end(&drawn); }
    // The front end and listeners are members of the fixture and die with it, so the registrations
    // must end here, also when a test stopped early.
    void TearDown() override {
        remove_listener(&first);
        remove_listener(&second);
        set_front_end(nullptr);
    }
    Events events;
    Drawn drawn{&events};
    Heard first{&events, "first"};
    Heard second{&events, "second"};
};

TEST_F(Listeners, HearMessagesAfterTheFrontEndDrewThemButNotAClearedLine) {
    add_listener(&first);
    show_message("Copying...");
    show_message(std::nullopt, "Hit a key...");
    show_message("Error reading data.", "Hit a key...");
    // With both texts absent the front end still draws, but the listener gets no call: four
    // messages give four drawn events and three shown ones.
    show_message(std::nullopt, std::nullopt);
    EXPECT_EQ(events, (Events{"drawn Copying...|-", "first shown Copying...|-", "drawn -|Hit a key...",
                              "first shown -|Hit a key...", "drawn Error reading data.|Hit a key...",
                              "first shown Error reading data.|Hit a key...", "drawn -|-"}));
}

TEST_F(Listeners, EachHearsOnceInTheOrderAddedUntilRemoved) {
    log_line("*cd nowhere\r");   // no listener: nothing happens
    add_listener(&first);
    add_listener(&second);
    // A second add must neither double the calls nor move "first" behind "second", and the single
    // removal below must be enough to silence it.
    add_listener(&first);
    log_line("*del A\r");
    remove_listener(&first);
    log_line("*rd B\r");
    remove_listener(&second);
    log_line("*md C\r");
    // No event begins with "drawn", so a noted line must not reach show_message.
    EXPECT_EQ(events, (Events{"first noted *del A\r", "second noted *del A\r", "second noted *rd B\r"}));
}

} // namespace
