#include "platform/terminal/decode.h"

#include <optional>

#include "platform/pc/codepage.h"

namespace terminal {
namespace {

constexpr char kEsc = 0x1B;
constexpr size_t kLongestSequence = 64;   // a longer mouse report is noise
constexpr size_t kLongestUnended = 4096;  // a sequence without an end so far: noise

Decoded input_of(size_t len, Input in) { return {Decoded::Status::Input, len, in}; }
Decoded key_of(size_t len, uint16_t keystroke) { return input_of(len, key_input(keystroke)); }
Decoded dropped(size_t len) { return {Decoded::Status::Dropped, len, {}}; }
Decoded incomplete() { return {Decoded::Status::Incomplete, 0, {}}; }
// A sequence cut short: wait for the rest, or drop what came once the delay passed.
Decoded cut(std::string_view b, bool final) { return final ? dropped(b.size()) : incomplete(); }

uint16_t ext(unsigned scan) { return static_cast<uint16_t>(scan << 8); }

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
struct Mods {
    bool shift = false, alt = false, ctrl = false;
};
Mods mods_of(int param) {
    Mods m;
    if (param < 2) return m;
    const int bits = param - 1;
    m.shift = (bits & 1) != 0;
    m.alt = (bits & 2) != 0;
    m.ctrl = (bits & 4) != 0;
    return m;
}

// F1-F12 as the enhanced keyboard BIOS gives them.
uint16_t function_key(int n, Mods m) {
    if (n >= 1 && n <= 10) {
        unsigned base = SCAN_F1;
        if (m.ctrl) base = SCAN_CTRL_F1;
        else if (m.alt) base = SCAN_ALT_F1;
        else if (m.shift) base = SCAN_SHIFT_F1;
        return ext(base + static_cast<unsigned>(n - 1));
    }
    const unsigned k = static_cast<unsigned>(n - 11);   // 0 F11, 1 F12
    if (m.ctrl) return ext(0x89 + k);
    if (m.alt) return ext(0x8B + k);
    if (m.shift) return ext(0x87 + k);
    return ext(SCAN_F11 + k);
}

enum class Nav : uint8_t { Up, Down, Right, Left, Home, End, Ins, Del, PgUp, PgDn };

// Shift leaves the navigation keys as they are, as the BIOS does.
uint16_t nav_key(Nav k, Mods m) {
    struct Row { uint8_t plain, ctrl, alt; };
    static constexpr Row kRows[] = {
        {SCAN_UP, 0x8D, 0x98},   {SCAN_DOWN, 0x91, 0xA0}, {SCAN_RIGHT, 0x74, 0x9D},
        {SCAN_LEFT, 0x73, 0x9B}, {SCAN_HOME, 0x77, 0x97}, {SCAN_END, 0x75, 0x9F},
        {SCAN_INS, 0x92, 0xA2},  {SCAN_DEL, 0x93, 0xA3},  {SCAN_PGUP, 0x84, 0x99},
        {SCAN_PGDN, 0x76, 0xA1},
    };
    const Row& r = kRows[static_cast<int>(k)];
    return ext(m.ctrl ? r.ctrl : m.alt ? r.alt : r.plain);
}

std::optional<Nav> nav_of_letter(char c) {
    switch (c) {
    case 'A': return Nav::Up;
    case 'B': return Nav::Down;
    case 'C': return Nav::Right;
    case 'D': return Nav::Left;
    case 'H': return Nav::Home;
    case 'F': return Nav::End;
    default: return std::nullopt;
    }
}

// ESC and a printable character: the Alt key. Alt+1 to Alt+0 stand for F1 to
// F10, for terminals that keep the function keys for themselves.
std::optional<uint16_t> alt_key(char c) {
    if (c >= '1' && c <= '9') return ext(SCAN_F1 + static_cast<unsigned>(c - '1'));
    if (c == '0') return ext(SCAN_F1 + 9);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr unsigned kFirst[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
        const size_t at = kRows[r].find(c);
        if (at != std::string_view::npos) return ext(kFirst[r] + static_cast<unsigned>(at));
    }
    if (c == '-') return ext(0x82);
    if (c == '=') return ext(0x83);
    return std::nullopt;
}

// The parameters of a CSI sequence: numbers between semicolons; empty ones
// are 0. False for a private form ("?", "<", "=", ">") or anything else.
bool parse_params(std::string_view p, std::vector<int>& out) {
    out.clear();
    int v = 0;
    bool any = false;
    for (char c : p) {
        if (c >= '0' && c <= '9') {
            if (v < 10000) v = v * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            out.push_back(v);
            v = 0;
            any = false;
        } else {
            return false;
        }
    }
    if (any || !out.empty()) out.push_back(v);
    return true;
}

int param(const std::vector<int>& p, size_t i, int dflt) { return i < p.size() ? p[i] : dflt; }

// "ESC [ n ~" and rxvt's "ESC [ n ^" (the same with Ctrl).
std::optional<uint16_t> tilde_key(int n, Mods m) {
    switch (n) {
    case 1: case 7: return nav_key(Nav::Home, m);
    case 2: return nav_key(Nav::Ins, m);
    case 3: return nav_key(Nav::Del, m);
    case 4: case 8: return nav_key(Nav::End, m);
    case 5: return nav_key(Nav::PgUp, m);
    case 6: return nav_key(Nav::PgDn, m);
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10, m);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11, m);
    case 23: case 24: return function_key(n - 12, m);
    default: return std::nullopt;
    }
}

Decoded mouse_of(size_t len, uint16_t x1, uint16_t y1, uint8_t button, bool pressed) {
    if (x1 < 1 || y1 < 1) return dropped(len);
    Input in;
    in.kind = Input::Kind::Mouse;
    in.mouse = MouseReport{static_cast<uint16_t>(x1 - 1), static_cast<uint16_t>(y1 - 1), button, pressed};
    return input_of(len, in);
}

// "ESC [ < b ; x ; y M" (press) or "m" (release).
Decoded sgr_mouse(std::string_view b, bool final) {
    for (size_t i = 3; i < b.size() && i < kLongestSequence; ++i) {
        const char c = b[i];
        if ((c >= '0' && c <= '9') || c == ';') continue;
        if (c != 'M' && c != 'm') return dropped(i);
        std::vector<int> p;
        if (!parse_params(b.substr(3, i - 3), p) || p.size() != 3) return dropped(i + 1);
        const int cb = p[0];
        if (p[1] > 0xFFFF || p[2] > 0xFFFF) return dropped(i + 1);
        // The wheel turns without a release; motion is not a button change.
        if ((cb & (32 | 64 | 128)) == 64 && (cb & 3) < 2 && c == 'M')
            return mouse_of(i + 1, static_cast<uint16_t>(p[1]), static_cast<uint16_t>(p[2]),
                            static_cast<uint8_t>(WHEEL_UP + (cb & 3)), true);
        if ((cb & (32 | 64 | 128)) != 0 || (cb & 3) == 3) return dropped(i + 1);
        return mouse_of(i + 1, static_cast<uint16_t>(p[1]), static_cast<uint16_t>(p[2]),
                        static_cast<uint8_t>(cb & 3), c == 'M');
    }
    return b.size() >= kLongestSequence ? dropped(kLongestSequence) : cut(b, final);
}

// "ESC [ M" and three bytes, each 32 more than the value.
Decoded x10_mouse(std::string_view b, bool final) {
    if (b.size() < 6) return cut(b, final);
    const int cb = static_cast<uint8_t>(b[3]) - 32;
    const int x = static_cast<uint8_t>(b[4]) - 32, y = static_cast<uint8_t>(b[5]) - 32;
    if (cb >= 0 && (cb & (32 | 64)) == 64 && (cb & 3) < 2)
        return mouse_of(6, static_cast<uint16_t>(x < 0 ? 0 : x), static_cast<uint16_t>(y < 0 ? 0 : y),
                        static_cast<uint8_t>(WHEEL_UP + (cb & 3)), true);
    if (cb < 0 || (cb & (32 | 64)) != 0) return dropped(6);
    const bool release = (cb & 3) == 3;
    return mouse_of(6, static_cast<uint16_t>(x < 0 ? 0 : x), static_cast<uint16_t>(y < 0 ? 0 : y),
                    static_cast<uint8_t>(cb & 3), !release);
}

Decoded csi(std::string_view b, bool final) {
    if (b.size() < 3) return cut(b, final);
    if (b[2] == '<') return sgr_mouse(b, final);
    if (b[2] == 'M') return x10_mouse(b, final);
    if (b[2] == '[') {   // the Linux console's F1-F5
        if (b.size() < 4) return cut(b, final);
        if (b[3] >= 'A' && b[3] <= 'E') return key_of(4, function_key(b[3] - 'A' + 1, {}));
        return dropped(static_cast<uint8_t>(b[3]) >= 0x20 ? 4 : 3);
    }
    size_t i = 2;
    while (i < b.size() && static_cast<uint8_t>(b[i]) >= 0x30 && static_cast<uint8_t>(b[i]) <= 0x3F) ++i;
    const size_t params_end = i;
    while (i < b.size() && static_cast<uint8_t>(b[i]) >= 0x20 && static_cast<uint8_t>(b[i]) <= 0x2F) ++i;
    // A long sequence is still one sequence: none of its bytes are keys.
    if (i == b.size()) return b.size() >= kLongestUnended ? dropped(b.size()) : cut(b, final);
    const auto fin = static_cast<uint8_t>(b[i]);
    // A byte that cannot end a sequence: what came before it is noise.
    if (fin < 0x40 || fin > 0x7E) return dropped(i);
    const size_t len = i + 1;
    std::vector<int> p;
    if (params_end != i || !parse_params(b.substr(2, params_end - 2), p)) return dropped(len);
    const Mods m = mods_of(param(p, 1, 1));
    const char f = static_cast<char>(fin);
    if (auto nav = nav_of_letter(f)) return key_of(len, nav_key(*nav, m));
    if (f >= 'P' && f <= 'S') return key_of(len, function_key(f - 'P' + 1, m));
    if (f == 'Z') return key_of(len, ext(SCAN_SHIFT_TAB));
    if (f == '~' || f == '^') {
        Mods mm = m;
        if (f == '^') mm.ctrl = true;
        if (auto k = tilde_key(param(p, 0, 0), mm)) return key_of(len, *k);
    }
    return dropped(len);   // focus reports, paste marks, keys of other protocols
}

// "ESC O x", with a modifier digit in some terminals ("ESC O 5 P").
Decoded ss3(std::string_view b, bool final) {
    size_t i = 2;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && i < 4) ++i;
    if (i == b.size()) {
        if (!final) return incomplete();
        // ESC and O after the delay: the user typed Alt+O.
        if (b.size() == 2) return key_of(2, *alt_key('O'));
        return dropped(b.size());
    }
    const size_t len = i + 1;
    const char f = b[i];
    const Mods m = i > 2 ? mods_of(b[i - 1] - '0') : Mods{};
    if (auto nav = nav_of_letter(f)) return key_of(len, nav_key(*nav, m));
    if (f >= 'P' && f <= 'S') return key_of(len, function_key(f - 'P' + 1, m));
    if (f == 'M') return key_of(len, keystroke_of_char(0x0D));
    // The keypad in application mode sends its characters this way.
    static constexpr std::string_view kKeypad = "*+,-./0123456789";   // j..y
    if (f >= 'j' && f <= 'y') return key_of(len, keystroke_of_char(static_cast<uint8_t>(kKeypad[f - 'j'])));
    if (f == 'X') return key_of(len, keystroke_of_char('='));
    return dropped(static_cast<uint8_t>(f) < 0x20 ? i : len);
}

Decoded escape(std::string_view b, bool final) {
    if (b.size() == 1) return final ? key_of(1, keystroke_of_char(0x1B)) : incomplete();
    const char c = b[1];
    if (c == '[') return csi(b, final);
    if (c == 'O') return ss3(b, final);
    if (c == kEsc) {
        // ESC before a sequence: the Alt key with a special key (rxvt); the
        // key itself counts.
        if (b.size() == 2) return final ? key_of(1, keystroke_of_char(0x1B)) : incomplete();
        if (b[2] == '[' || b[2] == 'O') {
            Decoded inner = escape(b.substr(1), final);
            if (inner.status == Decoded::Status::Incomplete) return inner;
            inner.length += 1;
            return inner;
        }
        return key_of(1, keystroke_of_char(0x1B));   // ESC pressed twice
    }
    const auto u = static_cast<uint8_t>(c);
    if (u >= 0x20 && u < 0x7F) {
        if (auto k = alt_key(c)) return key_of(2, *k);
    }
    return dropped(2);
}

// One character of the host's encoding, to code page 437.
Decoded character(std::string_view b, bool utf8, bool final) {
    const auto b0 = static_cast<uint8_t>(b[0]);
    char32_t code = b0;
    size_t len = 1;
    if (utf8) {
        size_t need;
        if ((b0 & 0xE0) == 0xC0) need = 2, code = b0 & 0x1Fu;
        else if ((b0 & 0xF0) == 0xE0) need = 3, code = b0 & 0x0Fu;
        else if ((b0 & 0xF8) == 0xF0) need = 4, code = b0 & 0x07u;
        else return dropped(1);
        for (size_t k = 1; k < need; ++k) {
            if (k >= b.size()) return final ? dropped(k) : incomplete();
            const auto bk = static_cast<uint8_t>(b[k]);
            if ((bk & 0xC0) != 0x80) return dropped(k);
            code = (code << 6) | (bk & 0x3Fu);
        }
        len = need;
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMin[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return dropped(len);
    }
    const std::optional<uint8_t> cp = pc::unicode_to_cp437(code);
    // A glyph of a control code (a heart is 03h) would act as that control key.
    if (!cp || *cp < 0x20 || *cp == 0x7F) return dropped(len);
    return key_of(len, keystroke_of_char(*cp));
}

} // namespace

Decoded decode_input(std::string_view b, bool utf8, bool final) {
    if (b.empty()) return incomplete();
    const auto c = static_cast<uint8_t>(b[0]);
    switch (c) {
    case 0x1B: return escape(b, final);
    case 0x7F:
    case 0x08: return key_of(1, keystroke_of_char(0x08));
    case 0x0A:
    case 0x0D: return key_of(1, keystroke_of_char(0x0D));
    case 0x00: return dropped(1);   // Ctrl+Space: no character of the PC
    default: break;
    }
    if (c < 0x80) return key_of(1, keystroke_of_char(c));
    return character(b, utf8, final);
}

std::vector<Input> decode_all(std::string_view bytes, bool utf8, bool final, size_t& used) {
    std::vector<Input> out;
    used = 0;
    while (used < bytes.size()) {
        const Decoded d = decode_input(bytes.substr(used), utf8, final);
        if (d.status == Decoded::Status::Incomplete) break;
        if (d.status == Decoded::Status::Input) out.push_back(d.input);
        used += d.length == 0 ? 1 : d.length;
    }
    return out;
}

uint16_t keystroke_of_char(uint8_t c) {
    unsigned scan = 0;
    switch (c) {
    case 0x0D: scan = 0x1C; break;
    case 0x1B: scan = 0x01; break;
    case 0x08: scan = 0x0E; break;
    case 0x09: scan = 0x0F; break;
    case 0x03: scan = 0x2E; break;
    case ' ': scan = 0x39; break;
    default: break;
    }
    return static_cast<uint16_t>(scan << 8 | c);
}

Input key_input(uint16_t keystroke) {
    Input in;
    in.key = keystroke;
    return in;
}
Input char_input(uint8_t c) { return key_input(keystroke_of_char(c)); }
Input extended_input(uint8_t scan) { return key_input(static_cast<uint16_t>(scan << 8)); }
Input mouse_input(uint16_t column, uint16_t row, uint8_t button, bool pressed) {
    Input in;
    in.kind = Input::Kind::Mouse;
    in.mouse = MouseReport{column, row, button, pressed};
    return in;
}
std::vector<Input> text_input(std::string_view cp437) {
    std::vector<Input> v;
    for (char ch : cp437) v.push_back(char_input(static_cast<uint8_t>(ch)));
    return v;
}

} // namespace terminal
