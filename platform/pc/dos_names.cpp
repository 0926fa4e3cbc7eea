#include "platform/pc/dos_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "platform/pc/codepage.h"

namespace pc::dos::names {
namespace {

constexpr std::array<std::pair<uint8_t, uint8_t>, 10> kPairs = {{
    {0x87, 0x80},  // ç Ç
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x84, 0x8E},  // ä Ä
    {0x86, 0x8F},  // å Å
    {0x91, 0x92},  // æ Æ
    {0x94, 0x99},  // ö Ö
    {0xA4, 0xA5},  // ñ Ñ
    {0xE5, 0xE4},  // σ Σ
    {0xED, 0xE8},  // φ Φ
}};

// Characters a DOS 8.3 name may not hold (besides controls and the dot).
bool short_forbidden(uint8_t c) {
    static constexpr std::string_view bad = " \"*+,/:;<=>?[\\]|";
    return c < 0x20 || c == 0x7F || bad.find(static_cast<char>(c)) != std::string_view::npos;
}

// Characters kept in an alias: upper-case letters, digits and a few marks.
char alias_char(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
        return static_cast<char>(c);
    return 0;
}

// Decodes one UTF-8 character at s[i] and advances; nullopt when malformed.
std::optional<char32_t> decode(std::string_view s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t c = b0 & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3Fu);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += len;
    return c;
}

// The code of one host character when it converts back to the same one.
// ESC introduces the escapes of long names: its glyph is never a code.
std::optional<uint8_t> round_trip_code(char32_t c) {
    auto code = unicode_to_cp437(c);
    if (!code || *code == static_cast<uint8_t>(WIDE_ESCAPE)) return std::nullopt;
    const bool control = *code == '\t' || *code == '\n' || *code == '\r';
    if ((control ? char32_t{*code} : cp437_glyph(*code)) != c) return std::nullopt;
    return code;
}

// The length of the character at n[i] of a long name: an escape is one.
size_t char_length(std::string_view n, size_t i) {
    size_t j = i;
    next_long_name_char(n, j);
    return j - i;
}

uint16_t hash16(std::string_view s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (char ch : s) {
        h ^= static_cast<uint8_t>(ch);
        h *= 16777619u;
    }
    return static_cast<uint16_t>(h ^ (h >> 16));
}

// Splits a name into base and extension at its last dot (a leading dot does
// not start an extension).
void split_ext(std::string_view name, std::string_view& base, std::string_view& ext) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        base = name, ext = {};
    } else {
        base = name.substr(0, dot), ext = name.substr(dot + 1);
    }
}

bool glob(std::string_view m, std::string_view n) {
    // Iterative matcher with one back-track point for the last star.
    size_t mi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (mi < m.size() && m[mi] == '*') {
            star = mi++;
            mark = ni;
        } else if (mi < m.size() && m[mi] == '?') {
            ++mi;
            ni += char_length(n, ni);
        } else if (mi < m.size() && fold(static_cast<uint8_t>(m[mi])) == fold(static_cast<uint8_t>(n[ni]))) {
            ++mi, ++ni;
        } else if (star != std::string_view::npos) {
            mi = star + 1;
            mark += char_length(n, mark);
            ni = mark;
        } else {
            return false;
        }
    }
    while (mi < m.size() && m[mi] == '*') ++mi;
    return mi == m.size();
}

// The 11-character FCB form of a mask or name, as function 29h parses it.
std::array<char, 11> fcb(std::string_view s) {
    std::array<char, 11> out;
    out.fill(' ');
    if (s == "." || s == "..") {
        for (size_t i = 0; i < s.size(); ++i) out[i] = '.';
        return out;
    }
    size_t i = 0;
    for (size_t pos = 0; i < s.size() && s[i] != '.'; ++i) {
        if (s[i] == '*') {
            while (pos < 8) out[pos++] = '?';
        } else if (pos < 8) {
            out[pos++] = static_cast<char>(fold(static_cast<uint8_t>(s[i])));
        }
    }
    if (i < s.size()) ++i;  // the dot
    for (size_t pos = 8; i < s.size() && s[i] != '.'; ++i) {
        if (s[i] == '*') {
            while (pos < 11) out[pos++] = '?';
        } else if (pos < 11) {
            out[pos++] = static_cast<char>(fold(static_cast<uint8_t>(s[i])));
        }
    }
    return out;
}

} // namespace

uint8_t fold(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    if (c >= 0x80)
        for (auto [lower, upper] : kPairs)
            if (c == lower) return upper;
    return c;
}

std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(fold(static_cast<uint8_t>(c)));
    return out;
}

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<uint8_t>(a[i])) != fold(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

std::optional<std::string> cp437_form(std::string_view host) {
    std::string out;
    out.reserve(host.size());
    for (size_t i = 0; i < host.size();) {
        auto c = decode(host, i);
        if (!c) return std::nullopt;
        auto code = round_trip_code(*c);
        if (!code) return std::nullopt;
        out.push_back(static_cast<char>(*code));
    }
    return out;
}

std::optional<std::string> long_form(std::string_view host) {
    std::string out;
    out.reserve(host.size());
    size_t last = 0;  // where the last character's code starts
    for (size_t i = 0; i < host.size();) {
        auto c = decode(host, i);
        if (!c) return std::nullopt;
        std::string code = long_name_code(*c);
        if (code.empty()) return std::nullopt;
        last = out.size();
        out += code;
    }
    // A final dot or blank would not be part of the name DOS reads.
    if (out.size() == last + 1 && (out.back() == '.' || out.back() == ' '))
        out.replace(last, 1, out.back() == '.' ? "\x1B" "002E" : "\x1B" "0020");
    return out;
}

std::string canonical_long(std::string_view typed) {
    return long_form(long_name_to_utf8(typed)).value_or(std::string(typed));
}

bool host_matches(std::string_view host, std::string_view cp) {
    size_t i = 0, k = 0;
    for (; i < host.size() && k < cp.size(); ++k) {
        const auto want = fold(static_cast<uint8_t>(cp[k]));
        const auto b = static_cast<uint8_t>(host[i]);
        if (b < 0x80 && b >= 0x20 && b != 0x7F) {  // the common case, no table look-up
            if (fold(b) != want) return false;
            ++i;
            continue;
        }
        auto c = decode(host, i);
        if (!c) return false;
        auto code = round_trip_code(*c);
        if (!code || fold(*code) != want) return false;
    }
    return i == host.size() && k == cp.size();
}

bool long_ok(std::string_view host) {
    // A colon would read as a drive, a backslash as a separator.
    if (host.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    // A trailing dot or space is not part of a long name (a search for
    // "NAME." means NAME without an extension).
    if (host.empty() || host.back() == '.' || host.back() == ' ') return false;
    return cp437_form(host).has_value();
}

bool is_short(std::string_view cp) {
    if (cp.empty() || cp.front() == '.') return false;
    size_t dot = cp.find('.');
    std::string_view base = cp.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : cp.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;  // "NAME." is another name
    for (std::string_view part : {base, ext})
        for (char c : part)
            if (c == '.' || short_forbidden(static_cast<uint8_t>(c))) return false;
    return true;
}

std::string alias(std::string_view host, int n) {
    std::string_view trimmed = host;
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    std::string_view base, ext;
    split_ext(trimmed, base, ext);

    static constexpr char hex[] = "0123456789ABCDEF";
    std::string num(1, '~');
    num += std::to_string(n);
    // The prefix shrinks as the collision number grows, to stay within 8.
    const size_t room = num.size() + 4 < 8 ? 8 - num.size() - 4 : 0;
    std::string out;
    for (char c : base) {
        if (out.size() >= std::min<size_t>(room, 2)) break;
        if (char a = alias_char(static_cast<uint8_t>(c))) out.push_back(a);
    }
    const uint16_t h = hash16(host);
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(h >> shift) & 15]);
    out += num;
    std::string e;
    for (char c : ext) {
        if (e.size() >= 3) break;
        if (char a = alias_char(static_cast<uint8_t>(c))) e.push_back(a);
    }
    if (!e.empty()) out.append(1, '.').append(e);
    return out;
}

std::vector<std::string> dos_names(const std::vector<std::string>& hosts, bool long_names) {
    std::vector<std::string> out(hosts.size());
    std::set<std::string> taken;  // folded names already given
    // Class 0 keeps its own name, class 1 its upper case form (when still
    // free), class 2 gets an alias; within a class, host order decides.
    std::vector<int> cls(hosts.size(), 2);
    std::vector<std::string> own(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (long_names) {
            if (long_ok(hosts[i])) cls[i] = 0, own[i] = *cp437_form(hosts[i]);
        } else if (auto cp = cp437_form(hosts[i]); cp && is_short(*cp)) {
            own[i] = fold(*cp);
            cls[i] = own[i] == *cp ? 0 : 1;
        }
    }
    for (int c = 0; c <= 1; ++c)
        for (size_t i = 0; i < hosts.size(); ++i) {
            if (cls[i] != c) continue;
            if (long_names) {
                out[i] = own[i];  // distinct host names: distinct long names
                taken.insert(fold(own[i]));
            } else if (taken.insert(own[i]).second) {
                out[i] = own[i];
            } else {
                cls[i] = 2;
            }
        }
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (cls[i] != 2) continue;
        for (int n = 1;; ++n) {
            std::string a = alias(hosts[i], n);
            if (taken.insert(fold(a)).second) {
                out[i] = std::move(a);
                break;
            }
        }
    }
    return out;
}

bool match_long(std::string_view mask, std::string_view name) {
    if (mask == "*.*" || mask == "*") return true;
    const bool dotted = name.find('.') != std::string_view::npos;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        glob(mask.substr(0, mask.size() - 2), name))
        return true;
    if (mask.size() >= 2 && mask.back() == '.' && mask.find_first_not_of('.') != std::string_view::npos)
        return !dotted && glob(mask.substr(0, mask.size() - 1), name);
    return glob(mask, name);
}

bool match_short(std::string_view mask, std::string_view name) {
    const auto m = fcb(mask), n = fcb(name);
    for (size_t i = 0; i < 11; ++i)
        if (m[i] != '?' && m[i] != n[i]) return false;
    return true;
}

std::string short_of_mask(std::string_view mask) {
    const auto f = fcb(mask);
    std::string base(f.data(), 8), ext(f.data() + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

} // namespace pc::dos::names
