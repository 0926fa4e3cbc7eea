// The typed command line of the panel: a text with its cursor, insert and
// overwrite mode, and the previous line for recall with F3. The line keeps
// to its row: it never holds more characters than fit before column 79.
#pragma once
#include <string>

namespace kstrldos {

struct CommandLine {
    std::string text;
    std::string previous;     // the line of the previous panel run
    int cursor = 0;
    bool insert = true;
    int max_length = 62;      // cells between the text column and column 78

    // What a key did to the line.
    enum class Edit { NONE, CHANGED, REFUSED };
    // The editing keys: characters, Backspace, Del, character 127, Home,
    // End, Left, Right, Ins and F3. NONE for the others (and for Del, Left
    // and Right on an empty line, which the panel takes for itself).
    Edit key(int code);
    // F3: the previous line from the cursor position on.
    void recall();
    // A new panel run: the line becomes the previous one and is emptied.
    void start_run();
};

}  // namespace kstrldos
