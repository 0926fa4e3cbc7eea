// Batch mode: the one operation of a batch switch, run in line mode on the
// volume of the chosen drive. Messages are lines on standard output (and "#"
// lines of the log); the result is the program's exit code.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dos/switches.h"

namespace kstrldos {

// Exit codes of a batch run.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;      // no Macintosh volume, or the operation failed
inline constexpr int EXIT_DOS_DISK = 2;    // an MS-DOS disk, or a disk that cannot be read

// A Macintosh path as typed (PC character set): folder components separated
// by colons, then the item after the last colon.
struct MacPath {
    std::vector<std::string> folders;
    std::string item;
};
MacPath split_mac_path(std::string_view text);

// From the root, enters each folder of the path (trailing blanks removed,
// converted to the Macintosh character set). With `create`, a component that
// is missing is made first. False, after a message, when a component cannot
// be entered (missing, or a file).
bool enter_mac_path(const std::vector<std::string>& folders, bool create);

// Runs the batch operation of the settings; returns the exit code (the
// log-in may end the program itself with 1 or 2).
int run_batch(const Settings& s);

}  // namespace kstrldos
