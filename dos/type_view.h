// TYPE: a file's data fork shown raw, 1536 bytes (three sectors) a page,
// read sector by sector through the sector layer.
#pragma once
#include <string_view>

namespace kstrldos {

// The file of that literal name in the current folder (marked items).
// Returns true when pages were shown: the screen was taken over and the
// caller draws its start screen, names and listing again. False when there
// is no such file or its data fork is empty (nothing was drawn).
// `title` is the program title written in the page's header box.
bool type_file(std::string_view mac_name, std::string_view title);

// The typed form: the first file record of the current folder that the
// pattern matches.
bool type_file_matching(std::string_view pattern, std::string_view title);

}  // namespace kstrldos
