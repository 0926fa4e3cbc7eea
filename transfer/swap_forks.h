// SWAP: exchanges the two forks of a file already on the mounted volume.
#pragma once

#include <string_view>

// SWAP: exchanges the forks of the file `name` (a literal name) of the
// current folder and flushes the volume. 0 done, 1 no such file, 2 the
// resource fork and 3 the data fork does not fit its record's three extents
// (nothing changed then).
int swap_forks(std::string_view name);
