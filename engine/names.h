// The HFS name order, name matching and key order.
//
// Names are counted byte strings in Mac OS Roman, passed as std::string_view
// (the bytes are read as unsigned character codes). Nothing here modifies a
// caller's buffer.
//
// Which comparison to use:
// - compare_literal (a, b): the engine's internal look-ups and every key order
//   (insertion, exact search). Trailing blanks count ("A" sorts before "A "),
//   '*' is an ordinary character (HFS names may contain it).
// - match_name (pattern, name): user patterns (searches, DIR masks, DEL, REN).
//   Trailing spaces of both are ignored; '*' is a wildcard. It returns both the
//   order of the pattern against the name (for descents and early stops) and
//   whether the name matches.
// - compare_catalog_keys / compare_extents_keys: whole keys in the B*-tree order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/hfs.h"

namespace hfs {

// NameOrder: 256 unsigned 16-bit weights indexed by the unsigned character
// code. It is the classic table with the changed weights that make it the
// Macintosh's own order: '[' 1456, '\' 1472, ']' 1488 (code order); 'ß' (A7h)
// 1329, right after 's'; no-break space (CAh) 512, equal to the space; E5h-EFh
// and F1h-F4h 16 × their code. Lower case folds to upper case; accented letters
// sort next to their base letter, each at its own weight.
using NameOrder = std::array<std::uint16_t, 256>;
extern const NameOrder NAME_ORDER;

inline std::uint16_t name_weight(char c) { return NAME_ORDER[static_cast<unsigned char>(c)]; }

// Character by character through the weights: the first differing weight
// decides (returns weight(a) − weight(b)); when one name is a prefix of the
// other, the shorter comes first (−1 when a ended first, +1 when b did, 0
// when both ended together). Trailing blanks count; no wildcard.
int compare_names(std::string_view a, std::string_view b);

// The comparison for the engine's internal look-ups and key order; it is
// compare_names, under the name that says so at the call site.
inline int compare_literal(std::string_view a, std::string_view b) { return compare_names(a, b); }

// The first n characters of a and b through their weights: the first non-zero
// difference, else 0. When a name has fewer than n characters, its end sorts
// before any character (−1 when a runs out first, +1 when b does), 0 when
// both run out at the same place.
int compare_prefix(std::string_view a, std::string_view b, std::size_t n);

// s without its trailing spaces (20h only); a view into s.
std::string_view without_trailing_spaces(std::string_view s);

// Result of match_name.
//   order:   < 0 the pattern sorts before the name, 0 equal (or, for a pattern
//            with '*', the name is inside the pattern's range), > 0 after it.
//            This is the classic ordering answer; searches use it to descend
//            and to stop early.
//   matches: the name is matched by the pattern. Implies order == 0.
struct NameMatch {
    int order;
    bool matches;
};

// Trailing spaces are removed (on views) from the pattern and the name, then:
// 1. no '*' in the pattern: order = compare_names (pattern, name);
//    matches = (order == 0);
// 2. pattern "P*S" (P the characters before the first '*', possibly empty;
//    S those after it, possibly empty): order = compare_prefix (P, name, |P|)
//    (0 when P is empty); matches = order == 0 and the rest of the name
//    after its first |P| characters is matched by "*S", where each '*'
//    matches any run and the other characters compare through the weights.
//    "*.*" is taken as "*" (the DOS habit for every name).
// So "*" matches every name, the empty name of a thread key too; "AB*" matches
// AB, ABC and ABXYZ; "*.BAK" orders as "*" but matches only names ending in
// ".BAK" (or ".bak").
// Callers that must show or store the pattern as matched use
// without_trailing_spaces (pattern) themselves.
NameMatch match_name(std::string_view pattern, std::string_view name);
inline NameMatch match_name(std::string_view pattern, const CatalogKeyView& key) {
    return match_name(pattern, key.name);
}

// Catalog key order: parent CNID (unsigned) first, then compare_literal on the
// names. Negative, 0 or positive as a sorts before, with or after b.
int compare_catalog_keys(const CatalogKeyView& a, const CatalogKeyView& b);

// Extents key order, as Mac OS orders the extents tree: file CNID first
// (unsigned), then fork type (00h data before FFh resource), then the first
// allocation block within the fork. Negative, 0 or positive.
int compare_extents_keys(const ExtentsKeyView& a, const ExtentsKeyView& b);

// The letter case a PC or typed name takes on the volume: an all-capital
// 8.3 name (as DOS keeps every name: "JOHN1.DOC") gets small letters after
// its first; any other name keeps its own ("Kestrel Note.txt").
std::string mac_letter_case(std::string_view name);

}  // namespace hfs
