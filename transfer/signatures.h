// The extension-to-signature table: 40 rows of a PC extension and a Macintosh
// type and creator. The table editor finds the rows inside the executables by
// their first row, so they stay one plain 520-byte array in the program's
// data, in this exact form:
//   bytes 0-3   extension: three characters and a zero byte
//   bytes 4-12  signature: four characters of type, four of creator, a zero
// Lookups take the first row that matches, so the row order matters.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t SIGNATURE_ROWS = 40;
inline constexpr std::size_t SIGNATURE_ROW_SIZE = 13;
inline constexpr std::size_t ROW_EXT = 0;        // 4 bytes
inline constexpr std::size_t ROW_SIGNATURE = 4;  // 9 bytes

using SignatureTable = unsigned char[SIGNATURE_ROWS][SIGNATURE_ROW_SIZE];
extern SignatureTable signature_table;

// Type then creator.
using Signature = std::array<std::uint8_t, 8>;

// The extension (up to three characters) for a Macintosh file: the first row
// whose whole signature equals the first eight bytes of `finder_info`, else
// whose type does, else whose first two characters do; TXT when none does.
std::string extension_for_signature(std::span<const std::uint8_t> finder_info);
// The signature for a PC file: the first row whose extension equals the
// name's (after its last dot, in capitals); row 0's, TEXT????, when none does.
Signature signature_for_extension(std::string_view pc_name);
// The first row whose extension equals `ext` exactly or is empty; -1 if none.
int find_extension_row(std::string_view ext);
// A signature typed or read as text (MCOPY's second argument, ATTRIB): its
// first eight characters, a shorter one padded with blanks.
Signature padded_signature(std::string_view text);

// The table file. Lines starting with '#' are comments; blank lines are passed
// over; any other line is: optional white space, the three characters of an
// extension, optional white space, the eight characters of a signature (or
// the eight between double quotes, for blanks at its start; a shorter one
// is padded with blanks, and a CR LF line end is no part of it). Lines count up
// to 79 characters. The first row with that extension (same letter case) or
// an empty one gets the line's extension and signature; an extension that no
// row holds is passed over with a beep. A line of any other form makes the
// whole file count as damaged: a message names the line and no row changes.
inline constexpr std::string_view SIGNATURE_FILE_NAME = "KSCREAT.DAT";

enum class SignatureFileStatus : std::uint8_t { Absent, Applied, Damaged };
struct SignatureFileResult {
    SignatureFileStatus status = SignatureFileStatus::Absent;
    int rows_changed = 0;    // lines applied
    int lines_ignored = 0;   // extensions no row holds
    int bad_line = 0;        // first damaged line (1-based)
};
// Reads the table file (a name or path on the PC; a file that cannot be opened
// for reading changes nothing) and sets signature_file_loaded.
SignatureFileResult load_signature_file(std::string_view file_name = SIGNATURE_FILE_NAME);
// Once per run, before the first lookup.
extern bool signature_file_loaded;
void load_signature_file_once(std::string_view file_name = SIGNATURE_FILE_NAME);
