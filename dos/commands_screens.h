// The commands that open screens of their own (the attribute editor, the
// volume information, the file display, the PC file selector): the one
// place where the command loop calls them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/panel.h"

namespace kstrldos {

// The attribute editor on one file (a literal name), or on the first file
// the pattern matches. True when the file's name changed (the listing must
// be read again). The editor writes its changes back itself.
bool edit_attributes(std::string_view mac_name);
bool edit_attributes_matching(std::string_view mac_pattern);
// Type and creator for every file the pattern matches; the number changed.
int set_signatures_matching(std::string_view mac_pattern, std::string_view signature);

// TYPE: the first file of the current folder matching the pattern (Mac
// characters), else the first marked entry; the panel is drawn again
// afterwards. Answers 1.
int show_file(const std::optional<std::string>& mac_pattern);

// INFO.
void show_info();

// VERIFY: the volume check's findings in the list area, a page at a time,
// then its summary; the listing is shown again after the key.
void show_volume_check();
// A text cut at blanks into rows of at most `width` characters.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// MCOPY without arguments: the PC file selector, each chosen name copied
// onto the volume until one fails.
void choose_and_copy_pc_files();

}  // namespace kstrldos
