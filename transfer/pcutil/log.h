// The log file: one per run, "#" copies of the messages, stamp lines and the
// lines that the copies and the catalog changes note (log_line of the front
// end). It listens to the front-end interface while it is open.
#pragma once
#include <string>
#include <string_view>

// `value` is what followed the /L switch: a first character that is not a
// letter (":" or "=") is skipped, and an empty name means `default_name`.
// An existing file is appended to, else it is created; an opening stamp is
// written. The log is closed with its closing stamp at the end of the program
// (an exit handler), or by close_log. A failure to open is fatal.
void open_log(std::string_view value, std::string_view default_name = "kstrldos.log");
bool log_open();
// '>' at the start, '<' at the end: the mark, then "Y/M/D - hh:mm:ss".
void log_stamp(char mark);
// Writes the closing stamp and closes the log.
void close_log();
// The name the log was opened under (empty when none is open).
const std::string& log_name();
