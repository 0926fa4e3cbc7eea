// Shared between the files of the sector layer only.
#pragma once

namespace disk {
// Drops the silent critical-error routine's address (conventional memory
// may have been cleared since it was taken).
void forget_fail_handler();
} // namespace disk
