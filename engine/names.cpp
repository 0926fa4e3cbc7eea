// The HFS name order and name matching.
#include "engine/names.h"

#include <algorithm>

namespace hfs {
namespace {

// The classic weight table (row = high hexadecimal digit), before the
// changes that make it the Macintosh's own order.
constexpr NameOrder CLASSIC_TABLE = {
    /* 00h */ 0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240,
    /* 10h */ 256, 272, 288, 304, 320, 336, 352, 368, 384, 400, 416, 432, 448, 464, 480, 496,
    /* 20h */ 512, 528, 544, 560, 576, 592, 608, 624, 640, 656, 672, 688, 704, 720, 736, 752,
    /* 30h */ 768, 784, 800, 816, 832, 848, 864, 880, 896, 912, 928, 944, 960, 976, 992, 1008,
    /* 40h */ 1024, 1040, 1056, 1072, 1088, 1104, 1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264,
    /* 50h */ 1280, 1296, 1312, 1328, 1344, 1360, 1376, 1392, 1408, 1424, 1440, 640, 0, 656, 1504, 1520,
    /* 60h */ 1046, 1040, 1056, 1072, 1088, 1104, 1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264,
    /* 70h */ 1280, 1296, 1312, 1328, 1344, 1360, 1376, 1392, 1408, 1424, 1440, 1968, 1984, 2000, 2016, 2032,
    /* 80h */ 1042, 1044, 1073, 1105, 1249, 1265, 1361, 1047, 1041, 1048, 1042, 1043, 1044, 1073, 1105, 1106,
    /* 90h */ 1107, 1108, 1169, 1170, 1171, 1172, 1249, 1269, 1270, 1271, 1265, 1266, 1362, 1363, 1364, 1361,
    /* A0h */ 2560, 2576, 2592, 2608, 2624, 2640, 2656, 2672, 2688, 2704, 2720, 2736, 2752, 2768, 1045, 1267,
    /* B0h */ 2816, 2832, 2848, 2864, 2880, 2896, 2912, 2928, 2944, 2960, 2976, 1049, 1272, 3024, 1045, 1267,
    /* C0h */ 3072, 3088, 3104, 3120, 3136, 3152, 3168, 547, 548, 3216, 3232, 1041, 1043, 1266, 1268, 1268,
    /* D0h */ 3328, 3344, 545, 546, 625, 626, 3424, 3440, 1425, 3472, 3488, 3504, 3520, 3536, 3552, 3568,
    /* E0h */ 3584, 3600, 3616, 3632, 3648, 1048, 1107, 1047, 1108, 1106, 1169, 1171, 1172, 1170, 1269, 1271,
    /* F0h */ 3840, 1270, 1362, 1364, 1363, 3920, 3936, 3952, 3968, 3984, 4000, 4016, 4032, 4048, 4064, 4080,
};

// The weights that make the classic table the Macintosh's own order.
constexpr NameOrder mac_order(NameOrder t) {
    t[0x5B] = 1456;  // '[' in code order (the classic table: 640, as '(')
    t[0x5C] = 1472;  // '\' in code order (the classic table: 0)
    t[0x5D] = 1488;  // ']' in code order (the classic table: 656, as ')')
    t[0xA7] = 1329;  // 'ß' right after 's' (S = 1328)
    t[0xCA] = 512;   // no-break space equal to the space
    for (unsigned c = 0xE5; c <= 0xEF; ++c) t[c] = static_cast<std::uint16_t>(16 * c);
    for (unsigned c = 0xF1; c <= 0xF4; ++c) t[c] = static_cast<std::uint16_t>(16 * c);
    return t;
}

constexpr NameOrder MAC_ORDER = mac_order(CLASSIC_TABLE);
static_assert(MAC_ORDER[0x41] == MAC_ORDER[0x61], "lower case folds to upper case");
static_assert(MAC_ORDER[0xD2] == 545);

constexpr bool is_space(char c) { return c == ' '; }

}  // namespace

const NameOrder NAME_ORDER = MAC_ORDER;

int compare_names(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int d = int{name_weight(a[i])} - int{name_weight(b[i])};
        if (d != 0) return d;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compare_prefix(std::string_view a, std::string_view b, std::size_t n) {
    return compare_names(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())));
}

std::string_view without_trailing_spaces(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// `pattern` against the whole of `name`: each '*' matches any run of
// characters, everything else compares through the weights.
bool glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && name_weight(pattern[p]) == name_weight(name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

NameMatch match_name(std::string_view pattern, std::string_view name) {
    pattern = without_trailing_spaces(pattern);
    // The DOS habit: "*.*" means every name, dotted or not.
    if (pattern == "*.*") pattern = "*";
    name = without_trailing_spaces(name);
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        const int order = compare_names(pattern, name);
        return {order, order == 0};
    }
    const int order = star == 0 ? 0 : compare_prefix(pattern, name, star);
    const bool matches = order == 0 && name.size() >= star && glob(pattern.substr(star), name.substr(star));
    return {order, matches};
}

int compare_catalog_keys(const CatalogKeyView& a, const CatalogKeyView& b) {
    if (a.parent != b.parent) return a.parent < b.parent ? -1 : 1;
    return compare_literal(a.name, b.name);
}

int compare_extents_keys(const ExtentsKeyView& a, const ExtentsKeyView& b) {
    if (a.file_id != b.file_id) return a.file_id < b.file_id ? -1 : 1;
    if (a.fork_type != b.fork_type) return a.fork_type < b.fork_type ? -1 : 1;
    if (a.start_block != b.start_block) return a.start_block < b.start_block ? -1 : 1;
    return 0;
}

namespace {

// Up to eight characters, then at most one dot and three more; no blank,
// no small letter, and a letter somewhere to lower.
bool all_capital_8_3(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::size_t base = dot == std::string_view::npos ? name.size() : dot;
    if (base == 0 || base > 8) return false;
    if (dot != std::string_view::npos && (name.size() - dot - 1 > 3 || name.find('.', dot + 1) != std::string_view::npos))
        return false;
    bool letter = false;
    for (char c : name) {
        if (c == ' ' || (c >= 'a' && c <= 'z')) return false;
        if (c >= 'A' && c <= 'Z') letter = true;
    }
    return letter;
}

}  // namespace

std::string mac_letter_case(std::string_view name) {
    std::string out(name);
    if (!all_capital_8_3(name)) return out;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

}  // namespace hfs
