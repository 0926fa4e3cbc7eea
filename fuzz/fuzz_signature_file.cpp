// A mutated KSCREAT.DAT loaded over the built-in extension table. Nothing
// may crash or read out of bounds; a damaged file leaves the table as it was;
// afterwards every row still holds a zero-ended extension and signature, and
// every lookup answers from a row of the table.
//
//   fuzz_signature_file [libFuzzer options] CORPUS...
//   fuzz_signature_file --seeds DIR     writes a few table files as seeds
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_volume.h"
#include "platform/pc/dos.h"
#include "transfer/signatures.h"

namespace {

SignatureTable built_in;

// Drive D: of this process, removed at its end.
const std::string& pc_dir() {
    static const std::string& dir = fuzz::scratch_dir("kestrel-fuzz-sig-");
    return dir;
}

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    fuzz::set_up_once();
    std::memcpy(built_in, signature_table, sizeof built_in);
    pc::Config c;
    c.maps['D'] = pc_dir();
    pc::boot(c);
}

std::string_view ext_of(int row) {
    const char* s = reinterpret_cast<const char*>(signature_table[row] + ROW_EXT);
    return {s, strnlen(s, 3)};
}

void check_rows() {
    for (std::size_t i = 0; i < SIGNATURE_ROWS; ++i)
        if (signature_table[i][ROW_SIGNATURE - 1] != 0 || signature_table[i][SIGNATURE_ROW_SIZE - 1] != 0)
            std::abort();
}

void check_lookups(const std::uint8_t* data, std::size_t size) {
    for (int i = 0; i < static_cast<int>(SIGNATURE_ROWS); ++i) {
        const std::string ext(ext_of(i));
        // The first row of an extension (or an empty row before it).
        const int row = find_extension_row(ext);
        if (row < 0 || row > i || (signature_table[row][ROW_EXT] != 0 && ext_of(row) != ext)) std::abort();
        const Signature s = signature_for_extension("D:\\DIR\\NAME." + ext);
        bool from_table = false;
        for (const auto& r : signature_table) from_table |= std::memcmp(r + ROW_SIGNATURE, s.data(), 8) == 0;
        if (!from_table) std::abort();
        // A row's own signature finds a row with that signature.
        const std::string found = extension_for_signature(std::span(signature_table[i] + ROW_SIGNATURE, 8));
        if (found.size() > 3) std::abort();
    }
    // Signatures taken from the input, of every length a caller passes
    // (never an empty one).
    for (std::size_t n = 1; n <= 8 && n <= size; ++n) {
        const std::vector<std::uint8_t> fi(data, data + n);
        if (extension_for_signature(fi).size() > 3) std::abort();
        padded_signature(std::string_view(reinterpret_cast<const char*>(data), n));
        find_extension_row(std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(n, 3)));
        signature_for_extension(std::string_view(reinterpret_cast<const char*>(data), n));
    }
}

bool write_seeds(const std::string& dir) {
    const std::pair<const char*, const char*> seeds[] = {
        {"sig-plain", "# extension table\r\nTXT TEXTttxt\r\nDOC WDBNMSWD\r\n   \r\nPCT PICT8BIM\r\n"},
        {"sig-quoted", "HQX \"  TEXT  \"\nRAG R#\nEXE APPLMINE\n\x1A" "after the end\n"},
        {"sig-unknown", "ZIP ZIP ????\n  XLS\tXLS8XCEL\n#\nCOMAPPL????\n"},
        {"sig-long", "TIF TIFF8BIM and a comment that makes this line longer than seventy-nine characters\n"},
        {"sig-bad", "TXT TEXTttxt\nDO\n"},
    };
    for (const auto& [file, text] : seeds) {
        std::ofstream f(dir + "/" + file, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (*argc == 3 && std::string((*argv)[1]) == "--seeds") std::exit(write_seeds((*argv)[2]) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up();
    std::memcpy(signature_table, built_in, sizeof built_in);
    {
        std::ofstream f(pc_dir() + "/KSCREAT.DAT", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SignatureFileResult r;
    try {
        r = load_signature_file("D:\\KSCREAT.DAT");
    } catch (const fuzz::ProgramEnd&) {
        std::abort();
    }
    if (r.status == SignatureFileStatus::Absent) std::abort();
    if (r.status == SignatureFileStatus::Damaged &&
        (r.bad_line < 1 || std::memcmp(signature_table, built_in, sizeof built_in) != 0))
        std::abort();
    if (r.status == SignatureFileStatus::Applied && (r.rows_changed < 0 || r.lines_ignored < 0)) std::abort();
    check_rows();
    check_lookups(data, size);
    return 0;
}
