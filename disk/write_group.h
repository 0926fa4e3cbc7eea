// Write groups: the writes of one flush reach the medium all together or
// not at all, even when the program is killed among them. Between begin and
// commit the media layer collects them (with a journal at the commit).
#pragma once
#include <cstdint>
#include <string>

namespace pc {
class Medium;
}

namespace disk {

// The medium behind the selected drive; nullptr for a driver unit (it does
// not name its drive) or an empty drive.
pc::Medium* selected_medium();

void begin_write_group();
// 0, or the status of a failed commit (BIOS status byte).
uint16_t commit_write_group();
// Drops what the group collected: nothing of it reaches the medium.
void abandon_write_group();

// "disk.img is in use by another program." when another program holds the
// selected medium for writing, else empty.
std::string medium_in_use_text();

}  // namespace disk
