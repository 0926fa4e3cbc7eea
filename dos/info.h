// INFO: the figures of the logged-in volume's master directory block in a
// box over the listing, until a key is pressed.
#pragma once

namespace kstrldos {

void show_volume_info();

}  // namespace kstrldos
