// The attribute editor of the full screen (ATTRIB): a file's name, type and
// creator, its dates and extents, in a box over the listing; and the
// wildcard form that gives many files one type and creator.
//
// Files are found by their exact key in the current folder (the name as
// stored, Mac OS Roman), never by text read back from the screen. Whatever
// is changed is written back to the volume (flush_volume) before returning.
#pragma once
#include <string_view>

namespace kstrldos {

struct AttribResult {
    bool found = false;    // a file record of that name was edited
    bool changed = false;  // the volume was changed (and written back)
    bool renamed = false;  // the file's name changed: the listing must be read again
};

// The editor on the file of that literal name in the current folder. F2
// applies the edits, ESC or Ctrl+C drops them. A new name is cut to 31,
// an empty one becomes "Untitled", one held by another entry is refused
// with a message (the type and creator are still applied).
AttribResult attribute_editor(std::string_view mac_name);

// The typed form without '*': the editor on the first file record of the
// current folder that the pattern matches.
AttribResult attribute_editor_matching(std::string_view pattern);

// ATTRIB with '*': every file of the current folder that the pattern
// matches gets the first four characters of `signature` as its type and
// the next four as its creator (blank-padded). An empty signature changes
// nothing. Returns the number of files changed; they are written back.
int set_signatures(std::string_view pattern, std::string_view signature);

}  // namespace kstrldos
