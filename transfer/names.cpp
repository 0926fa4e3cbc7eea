// PC names for Macintosh files and folders, Macintosh names for PC files.
#include "transfer/names.h"

#include <array>
#include <optional>
#include <vector>

#include "engine/hfs.h"
#include "engine/names.h"
#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "transfer/chartables.h"
#include "transfer/pcutil/pcfile.h"
#include "transfer/signatures.h"

NamingMode naming_mode = NAMING_LONG;
bool long_names_available = true;
std::uint16_t files_copied = 0;
NameTool name_tool = NameTool::Dos;

void init_naming(NameTool tool) {
    name_tool = tool;
    long_names_available = pc::dos::long_names();
    naming_mode = long_names_available ? NAMING_LONG : NAMING_SHORT;
}

namespace {

constexpr std::uint16_t SUFFIX_COUNTS = 32768;   // three base-32 digits
constexpr std::string_view SUFFIX_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view PATH_CHARS = "/\\:";

// A Mac character as it goes into a long PC name: the same character, in
// code page 437 where it has it and else as the long-name escape.
std::string long_pc_char(char c) { return pc::long_name_code(mac_to_unicode[code_of(c)]); }

// The number of characters of a long PC name (an escape is one).
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) pc::next_long_name_char(s, i);
    return n;
}

bool only_dots(std::string_view s) { return !s.empty() && s.find_first_not_of('.') == std::string_view::npos; }

// "." and ".." name directories, and some DOS versions take "..." for two
// levels up: a name of dots only would put a copy somewhere else.
void no_dot_names(std::string& name) {
    if (only_dots(name)) name.assign(name.size(), '_');
}

// The extension text of a Mac name whose blanks at both ends are gone: what
// follows its last dot when that is one to three characters. `dot` is its
// position, npos when the name has no extension.
std::string_view extension_of(std::string_view name, std::size_t& dot) {
    dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot - 1 < 1 || name.size() - dot - 1 > 3) {
        dot = std::string_view::npos;
        return {};
    }
    std::string_view ext = name.substr(dot + 1);
    const auto first = ext.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    ext.remove_prefix(first);
    return ext.substr(0, ext.find_last_not_of(' ') + 1);
}

bool short_char(std::uint8_t s) { return s != 0 && (s >= 0x80 || in_set(legal_short_chars, static_cast<char>(s))); }

std::string short_form(std::string_view name, std::size_t ext_dot) {
    std::string out;
    bool dot = false;
    for (std::size_t i = 0; i < name.size() && out.size() < 12; ++i) {
        const std::uint8_t s = mac_to_short[code_of(name[i])];
        if (short_char(s)) {
            out += static_cast<char>(s);
        } else if (i == ext_dot && !dot) {
            out += '.';
            break;
        }
        if (out.size() == 8 && !dot) {
            out += '.';
            dot = true;
            if (ext_dot != std::string_view::npos) break;
        }
    }
    return out;
}

// Every character but the separator and the colon, which are left out; NUL
// stands as '_'.
std::string long_form(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '/' || c == ':') continue;
        out += c == 0 ? std::string(1, '_') : long_pc_char(c);
    }
    return out;
}

std::string without_path_chars(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != 0 && !in_set(PATH_CHARS, c)) out += c;
    return out;
}

bool long_form_wanted() { return long_names_available && (naming_mode & 0xFF) != NAMING_SHORT; }

} // namespace

std::string pc_name_for_file(std::string_view mac_name, std::span<const std::uint8_t> finder_info) {
    std::string name(mac_name);
    trim_leading_spaces(name);
    trim_trailing_spaces(name);
    std::size_t dot = 0;
    const std::string_view ext = extension_of(name, dot);
    const bool has_ext = dot != std::string_view::npos;

    std::string pc;
    if (long_form_wanted()) {
        pc = long_form(name);
        if (!has_ext) set_extension(pc, extension_for_signature(finder_info));
    } else {
        // The name's own extension is taken as it stands.
        pc = short_form(name, dot);
        set_extension(pc, has_ext ? std::string(ext) : extension_for_signature(finder_info));
    }
    // The raw or table extension may hold a separator or a colon: no paths.
    pc = without_path_chars(pc);
    no_dot_names(pc);
    return pc;
}

void set_extension(std::string& pc_name, std::string_view extension) {
    const auto dot = pc_name.rfind('.');
    const bool counts =
        dot != std::string::npos && (!long_names_available || char_count(std::string_view(pc_name).substr(dot + 1)) <= 3);
    if (counts) pc_name.erase(dot + 1);
    else pc_name += '.';
    for (char c : extension) {
        if (long_names_available && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        pc_name += c;
    }
}

void unique_suffix(std::string& pc_name, std::uint16_t count) {
    const char digits[] = {SUFFIX_DIGITS[(count >> 10) & 31], SUFFIX_DIGITS[(count >> 5) & 31],
                           SUFFIX_DIGITS[count & 31]};
    set_extension(pc_name, std::string_view(digits, 3));
}

std::uint16_t create_free_pc_file(std::string& pc_name, std::uint16_t count, PcFile& file) {
    // The create itself is the test: a test first and a create after it
    // would miss names the search does not show (hidden ones without long
    // names, dangling links) and race with anyone else.
    std::uint16_t e = create_new_pc_file(pc_name, file);
    if (e != pc::dos::E_FILE_EXISTS) return e;
    // A long name keeps its extension and takes " (2)", " (3)"... before it;
    // a short one takes the count's suffix.
    const bool numbered = long_form_wanted();
    const auto dot = pc_name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0 && char_count(std::string_view(pc_name).substr(dot + 1)) <= 3;
    const std::string base = has_ext ? pc_name.substr(0, dot) : pc_name;
    const std::string ext = has_ext ? pc_name.substr(dot) : std::string();
    for (std::uint16_t n = 0; n < SUFFIX_COUNTS; ++n) {
        std::string candidate = pc_name;
        if (numbered) candidate = base + " (" + std::to_string(n + 2) + ")" + ext;
        else unique_suffix(candidate, static_cast<std::uint16_t>(count + n));
        e = create_new_pc_file(candidate, file);
        if (e == pc::dos::E_FILE_EXISTS) continue;
        if (e == pc::dos::OK) pc_name = std::move(candidate);
        return e;
    }
    return pc::dos::E_FILE_EXISTS;
}

PcDir pc_dir_for_folder(std::string_view mac_name) {
    PcDir dir;
    if (long_names_available) {
        // Every character stays, so a separator, colon or NUL stands as '_'.
        for (char c : mac_name)
            dir.name += c == 0 || c == '/' || c == ':' ? std::string(1, '_') : long_pc_char(c);
        no_dot_names(dir.name);
    } else {
        for (char c : mac_name) {
            if (dir.name.size() == 8) break;
            std::uint8_t s = mac_to_short[code_of(c)];
            if (s >= 'a' && s <= 'z') s = static_cast<std::uint8_t>(s - 'a' + 'A');
            if ((s >= 'A' && s <= 'Z') || (s >= '0' && s <= '9')) dir.name += static_cast<char>(s);
        }
    }
    // Nothing made and nothing entered would leave the copy in the parent,
    // and its step back out would leave the target directory.
    if (dir.name.empty()) dir.name = "UNTITLED";
    const std::string base = dir.name;
    for (std::uint32_t n = 0; n <= SUFFIX_COUNTS; ++n) {
        if (n > 0) {
            dir.name = base;
            unique_suffix(dir.name, static_cast<std::uint16_t>(n - 1));
        }
        if (make_pc_dir(dir.name) != pc::dos::OK) {
            // Entering a link would put the copies wherever it points.
            const pc::dos::EntryKind kind = pc_entry_kind(dir.name);
            if (kind == pc::dos::EntryKind::None) return dir;   // cannot be made
            if (kind != pc::dos::EntryKind::Directory) continue;
        }
        dir.entered = enter_pc_dir(dir.name) == pc::dos::OK;
        return dir;
    }
    return dir;
}

namespace {

// A long name found on the PC: each character as the same Mac character
// when Mac OS Roman has it, else through pc_to_mac when it came as a code
// page 437 code; a colon or a character without a Mac form ends the name,
// as translate_name's 00h does.
std::string mac_name_of_long(std::string_view pc_name) {
    struct Char {
        char32_t ch;
        std::optional<std::uint8_t> code;
    };
    std::vector<Char> chars;
    for (std::size_t i = 0; i < pc_name.size() && chars.size() < hfs::catalog_key::MAX_NAME_LENGTH;) {
        Char c;
        c.ch = pc::next_long_name_char(pc_name, i, &c.code);
        chars.push_back(c);
    }
    while (!chars.empty() && chars.back().code == ' ') chars.pop_back();
    // The letter case rule looks at the codes; an escaped character is none
    // of its letters, blanks or dots.
    std::string probe;
    for (const Char& c : chars) probe += c.code ? static_cast<char>(*c.code) : pc::WIDE_ESCAPE;
    const std::string cased = hfs::mac_letter_case(probe);
    std::string name;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        char32_t ch = chars[k].ch;
        if (cased[k] != probe[k]) ch = static_cast<unsigned char>(cased[k]);
        std::uint8_t m = ch == ':' ? 0 : mac_of_unicode(ch);
        if (m == 0 && chars[k].code) m = pc_to_mac[*chars[k].code];
        if (m == 0) break;
        name += static_cast<char>(m);
    }
    return name;
}

} // namespace

std::string mac_name_for_pc_file(std::string_view pc_name, std::string_view untitled) {
    std::string name;
    if (long_names_available) {
        name = mac_name_of_long(pc_name);
    } else {
        name = pc_name.substr(0, hfs::catalog_key::MAX_NAME_LENGTH);
        trim_trailing_spaces(name);
        name = hfs::mac_letter_case(name);
        name = translate_name(name, pc_to_mac);
    }
    // An empty name is no HFS name: as a key it would equal the folder's thread.
    if (name.empty()) name = untitled;
    return name;
}

std::string display_pc_name(std::string_view pc_name) { return pc::shown_long_name(pc_name); }

std::string display_mac_name(std::string_view mac_name) {
    return translate_name(mac_name, name_tool == NameTool::Windows ? mac_to_ansi : mac_to_pc);
}
