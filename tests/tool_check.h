// Tests that drive an outside tool (tmux, hfsutils, mkfs.fat) fail, naming
// it, when it is missing: scripts/setup.sh installs every one of them, so a
// missing tool is a broken set-up, not a reason to skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline bool tool_installed(const std::string& name) {
    const std::string cmd = "command -v " + name + " >/dev/null 2>&1 || test -x /sbin/" + name +
                            " || test -x /usr/sbin/" + name;
    return std::system(cmd.c_str()) == 0;
}

#define REQUIRE_TOOL(name)                                                                  \
    do {                                                                                    \
        if (!tool_installed(name)) FAIL() << (name) << " is not installed (scripts/setup.sh installs it)"; \
    } while (0)

// Every test of a program fails at once, naming the tool, when it is missing.
class RequiredTool : public ::testing::Environment {
public:
    explicit RequiredTool(std::string name) : name_(std::move(name)) {}
    void SetUp() override { REQUIRE_TOOL(name_); }

private:
    std::string name_;
};
