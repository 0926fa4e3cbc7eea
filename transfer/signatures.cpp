// The extension-to-signature table and the table file that changes it.
#include "transfer/signatures.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/pc/dos.h"
#include "transfer/pcutil/pcfile.h"
#include "ui/front_end.h"

// One array in the program's data, never built at run time: the table editor
// rewrites these bytes inside the executable. "\000" ends each extension
// (three octal digits, so a digit after it could not join the escape).
constinit SignatureTable signature_table = {
    "TXT\000TEXT????",  // 0
    "DOC\000WDBNMSWD",
    "TIF\000TIFF????",
    "WP4\000WP42SSIW",
    "WP5\000WP50SSIW",
    "MW4\000WORDMACA",  // 5
    "MW2\000MW2DMWII",
    "XLS\000XLS5XCEL",
    "MCW\000WDBNMSWD",
    "FH3\000FHD3FHA3",
    "PM5\000ALB5ALD5",  // 10
    "EPS\000EPSF????",
    "QXD\000XDOCXPR3",
    "XLS\000XLS4XCEL",
    "CWK\000WORDBOBO",
    "PPT\000SLD3PPT3",  // 15
    "EPS\000EPSPXPR3",
    "DOC\000W6BNMSWD",
    "CWK\000CWWPBOBO",
    "PCT\000PICT????",
    "HQX\000TEXTBNHQ",  // 20
    "DIR\000KV93KS93",
    // 22-36: the user rows, blanks (not empty, so the table file cannot take them)
    "   \000        ", "   \000        ", "   \000        ", "   \000        ",
    "   \000        ", "   \000        ", "   \000        ", "   \000        ",
    "   \000        ", "   \000        ", "   \000        ", "   \000        ",
    "   \000        ", "   \000        ", "   \000        ",
    "RAG\000R#      ",  // 37
    "COM\000APPL????",
    "EXE\000APPL????",
};
static_assert(sizeof(signature_table) == 520);

bool signature_file_loaded = false;

namespace {

using Row = unsigned char[SIGNATURE_ROW_SIZE];

// A zero-ended field of a row as text.
std::string_view field(const unsigned char* p, std::size_t max) {
    const char* s = reinterpret_cast<const char*>(p);
    return {s, strnlen(s, max)};
}
std::string_view row_ext(const Row& r) { return field(r + ROW_EXT, 3); }

// As strncmp on the zero-ended forms: the first n characters, or up to the
// end of both.
bool same_start(const unsigned char* a, const unsigned char* b, std::size_t n) {
    return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), n) == 0;
}

int find_row(const SignatureTable& t, std::string_view ext) {
    for (std::size_t i = 0; i < SIGNATURE_ROWS; ++i)
        if (t[i][ROW_EXT] == 0 || row_ext(t[i]) == ext) return static_cast<int>(i);
    return -1;
}

} // namespace

std::string extension_for_signature(std::span<const std::uint8_t> finder_info) {
    unsigned char key[9] = {};
    std::copy_n(finder_info.begin(), std::min<std::size_t>(finder_info.size(), 8), key);
    for (const std::size_t n : {8u, 4u, 2u})
        for (const Row& r : signature_table)
            if (same_start(r + ROW_SIGNATURE, key, n)) return std::string(row_ext(r));
    return std::string(row_ext(signature_table[0]));
}

Signature signature_for_extension(std::string_view pc_name) {
    const auto start = pc_name.find_last_of("\\/:");
    if (start != std::string_view::npos) pc_name.remove_prefix(start + 1);
    const Row* found = &signature_table[0];
    const auto dot = pc_name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < pc_name.size()) {
        std::string ext(pc_name.substr(dot + 1));
        for (char& c : ext)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (const Row& r : signature_table)
            if (row_ext(r) == ext) {
                found = &r;
                break;
            }
    }
    Signature s{};
    std::memcpy(s.data(), *found + ROW_SIGNATURE, s.size());
    return s;
}

int find_extension_row(std::string_view ext) { return find_row(signature_table, ext); }

Signature padded_signature(std::string_view text) {
    Signature s;
    s.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), s.size()), s.begin());
    return s;
}

// The table file.
namespace {

constexpr std::size_t LINE_MAX = 79;
constexpr char END_OF_TEXT = 0x1A;   // Ctrl+Z ends a DOS text file

struct Entry {
    std::string_view ext, signature;
};
enum class LineKind : std::uint8_t { Skip, Entry, Bad };

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool control(char c) { return static_cast<unsigned char>(c) < 0x20; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
}

// `cut`: the line was longer than LINE_MAX; a signature it cuts short is damage.
LineKind parse_line(std::string_view line, Entry& e, bool cut) {
    if (!line.empty() && line.front() == '#') return LineKind::Skip;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);   // a CR LF line end
    std::size_t i = skip_blanks(line, 0);
    if (i == line.size()) return LineKind::Skip;
    if (line.size() - i < 3) return LineKind::Bad;
    e.ext = line.substr(i, 3);
    i = skip_blanks(line, i + 3);
    if (line.size() - i >= 10 && line[i] == '"' && line[i + 9] == '"')
        e.signature = line.substr(i + 1, 8);
    else if (line.size() - i >= 8)
        e.signature = line.substr(i, 8);
    else if (line.size() > i && !cut)
        e.signature = line.substr(i);   // short: padded with blanks
    else
        return LineKind::Bad;   // no signature at all
    for (std::string_view part : {e.ext, e.signature})
        for (char c : part)
            if (control(c)) return LineKind::Bad;
    return LineKind::Entry;
}

// Splits the file into lines of at most 79 characters (the rest of a longer
// line is left out), without the line end; stops at Ctrl+Z.
class LineReader {
public:
    explicit LineReader(PcFile& f) : file_(f) {}
    bool cut() const { return cut_; }
    // 1 a line, 0 the end, -1 a read error.
    int next(std::string& line) {
        line.clear();
        cut_ = false;
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                if (ended_) return any ? 1 : 0;
                uint32_t got = 0;
                if (file_.read(buf_, sizeof buf_, got) != 0) return -1;
                pos_ = 0;
                len_ = got;
                if (got == 0) {
                    ended_ = true;
                    continue;
                }
            }
            const char c = buf_[pos_++];
            if (c == END_OF_TEXT) {
                ended_ = true;
                len_ = pos_;
                continue;
            }
            any = true;
            if (c == '\n') break;
            if (line.size() < LINE_MAX) line += c;
            else if (c != '\r') cut_ = true;
        }
        return 1;
    }

private:
    PcFile& file_;
    char buf_[512];
    uint32_t pos_ = 0, len_ = 0;
    bool ended_ = false;
    bool cut_ = false;   // the current line lost characters past LINE_MAX
};

} // namespace

SignatureFileResult load_signature_file(std::string_view file_name) {
    signature_file_loaded = true;
    SignatureFileResult result;
    uint16_t handle = 0;
    if (pc::dos::open(file_name, pc::dos::Access::Read, handle) != pc::dos::OK) return result;
    PcFile file(handle);

    // Everything is checked on a copy first, so a damaged file changes nothing.
    SignatureTable table;
    std::memcpy(table, signature_table, sizeof table);
    LineReader reader(file);
    std::string line;
    int number = 0;
    for (;;) {
        const int r = reader.next(line);
        if (r == 0) break;
        ++number;
        Entry e;
        const LineKind kind = r < 0 ? LineKind::Bad : parse_line(line, e, reader.cut());
        if (kind == LineKind::Skip) continue;
        if (kind == LineKind::Bad) {
            result.status = SignatureFileStatus::Damaged;
            result.bad_line = number;
            show_message(std::string(file_name) + (r < 0 ? ": read error at line " : ": bad line ") +
                             std::to_string(number) + ", the extension table is unchanged.");
            beep();
            return result;
        }
        const int row = find_row(table, e.ext);
        if (row < 0) {
            ++result.lines_ignored;
            continue;
        }
        unsigned char* p = table[row];
        std::memset(p, 0, SIGNATURE_ROW_SIZE);
        std::memcpy(p + ROW_EXT, e.ext.data(), 3);
        std::memset(p + ROW_SIGNATURE, ' ', 8);
        std::memcpy(p + ROW_SIGNATURE, e.signature.data(), e.signature.size());
        ++result.rows_changed;
    }
    std::memcpy(signature_table, table, sizeof table);
    for (int i = 0; i < result.lines_ignored; ++i) beep();
    result.status = SignatureFileStatus::Applied;
    return result;
}

void load_signature_file_once(std::string_view file_name) {
    if (!signature_file_loaded) load_signature_file(file_name);
}
