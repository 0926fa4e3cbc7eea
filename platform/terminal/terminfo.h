#pragma once
#include <string>

namespace terminal::detail {

// The terminal named by TERM is described and can place the cursor.
bool terminal_known(std::string& why);
// A string capability of the current terminal (empty when it has none).
std::string capability(const char* name);

} // namespace terminal::detail
