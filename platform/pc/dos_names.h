// How host names appear to DOS programs: the code-page-437 form of a host
// name, the 8.3 rule, stable short aliases, case folding and the two kinds of
// wildcard matching. Inside pc/ only (dos_*.cpp and their tests).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos::names {

// DOS upper case: ASCII letters and the letter pairs of code page 437.
uint8_t fold(uint8_t c);
std::string fold(std::string_view s);
bool same_folded(std::string_view a, std::string_view b);

// The code-page-437 form of a host name, when it converts and back unchanged.
std::optional<std::string> cp437_form(std::string_view host);
// The long name of a host name with every character (codepage.h's escapes
// for those beyond code page 437, and for a final dot or blank); nullopt for
// a name that is not UTF-8 or holds a character beyond the basic plane.
std::optional<std::string> long_form(std::string_view host);
// A typed long name with each character in the form long_form gives it, so
// that it can be compared with long forms.
std::string canonical_long(std::string_view typed);
// True when the host name converts and equals `cp437` without regard to
// case; no allocation, for scanning large directories.
bool host_matches(std::string_view host, std::string_view cp437);
// A name that can be typed as a DOS path component and shown as a long name
// (no colon or backslash, no trailing dot or space, converts to code page 437).
bool long_ok(std::string_view host);
// True for a valid 8.3 name (in any case).
bool is_short(std::string_view cp437);

// The stable alias of a host name with collision number n (1, 2...), e.g.
// "RE4F1A~1.TXT".
std::string alias(std::string_view host, int n);

// The DOS names of a directory's entries. `sorted_hosts` are its host names
// in byte order ("." and ".." excluded); the result gives each its name in
// the same order: the long name when `long_names` and it converts, the upper
// case 8.3 name when short names are asked and it is one, else an alias that
// no other entry's name takes.
std::vector<std::string> dos_names(const std::vector<std::string>& sorted_hosts, bool long_names);

// Wildcards. Long names: `*` any run, `?` one character, "*.*" and "X.*"
// also match names without a dot, "X." only names without one. Short names:
// FCB matching of the 11-character forms.
bool match_long(std::string_view mask, std::string_view name);
bool match_short(std::string_view mask, std::string_view name);
// The 8.3 name a short-name mask without wildcards stands for ("longname.text"
// gives "LONGNAME.TEX").
std::string short_of_mask(std::string_view mask);

} // namespace pc::dos::names
