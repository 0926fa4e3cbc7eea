// The full-screen mode of kstrldos: the panel and its typed commands.
#pragma once

#include "dos/switches.h"

namespace kstrldos {

// Runs the full-screen mode; returns the exit code.
int run_interactive(const Settings& s);

}  // namespace kstrldos
