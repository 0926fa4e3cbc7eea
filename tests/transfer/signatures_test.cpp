// The extension-to-signature table: its bytes, the three lookup passes and
// the table file.
#include "fixture.h"

#include <algorithm>

namespace {

using Signatures = TransferTest;

// The rows as extension and signature texts, rows 22-36 blank.
std::vector<std::pair<std::string, std::string>> builtin_rows() {
    // The order is part of the data: a pair's position is its row number in signature_table, and
    // lookups take the first row that fits. DOC, XLS, EPS and CWK each appear twice, and WDBNMSWD
    // stands in both row 1 (DOC) and row 8 (MCW), so moving a row changes results in the tests
    // below.
    std::vector<std::pair<std::string, std::string>> r = {
        {"TXT", "TEXT????"}, {"DOC", "WDBNMSWD"}, {"TIF", "TIFF????"}, {"WP4", "WP42SSIW"},
        {"WP5", "WP50SSIW"}, {"MW4", "WORDMACA"}, {"MW2", "MW2DMWII"}, {"XLS", "XLS5XCEL"},
        {"MCW", "WDBNMSWD"}, {"FH3", "FHD3FHA3"}, {"PM5", "ALB5ALD5"}, {"EPS", "EPSF????"},
        {"QXD", "XDOCXPR3"}, {"XLS", "XLS4XCEL"}, {"CWK", "WORDBOBO"}, {"PPT", "SLD3PPT3"},
        {"EPS", "EPSPXPR3"}, {"DOC", "W6BNMSWD"}, {"CWK", "CWWPBOBO"}, {"PCT", "PICT????"},
        {"HQX", "TEXTBNHQ"}, {"DIR", "KV93KS93"},
    };
    // These rows hold blanks, not zero bytes, which matters to find_extension_row: a blank row is
    // occupied, a zeroed one is free. Fifteen of them bring the 22 rows above to 37, so RAG, COM
    // and EXE land in rows 37 to 39.
    for (int i = 22; i <= 36; ++i) r.push_back({"   ", "        "});
    r.push_back({"RAG", "R#      "});
    r.push_back({"COM", "APPL????"});
    r.push_back({"EXE", "APPL????"});
    return r;
}

std::string image_of(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string img;
    // Each row is 3 + 1 + 8 + 1 = 13 bytes with a zero after each text, so 40 rows make the 520
    // bytes checked below.
    for (const auto& [ext, sig] : rows) img += ext + '\0' + sig + '\0';
    return img;
}

// The length is passed because the table is full of zero bytes; a plain C string conversion would
// stop after the first "TXT".
std::string table_bytes() { return std::string(reinterpret_cast<const char*>(signature_table), sizeof signature_table); }

std::string sig_text(const Signature& s) { return std::string(s.begin(), s.end()); }

TEST_F(Signatures, TableIsTheBuiltInBytesInTheExecutable) {
    const auto rows = builtin_rows();
    ASSERT_EQ(rows.size(), 40u);
    const std::string img = image_of(rows);
    ASSERT_EQ(img.size(), 520u);
    EXPECT_EQ(table_bytes(), img);
    EXPECT_EQ(table_bytes().substr(0, 13), std::string("TXT\0TEXT????\0", 13));

    // The editor finds the rows in the program file as one block of bytes.
    std::ifstream exe("/proc/self/exe", std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(exe), {});
    ASSERT_FALSE(file.empty());
    // The image is put together at run time from separate texts, so a match in the executable has
    // to come from the table itself.
    EXPECT_NE(file.find(img), std::string::npos);
}

TEST_F(Signatures, ExtensionForSignatureInThreePasses) {
    struct Case {
        std::string sig, ext;
    };
    // The passes compare all eight characters, then the four of the type, then the first two, and
    // TXT is the answer when none fits. XLS3XCEL equals no row, its type XLS3 is neither XLS5 nor
    // XLS4, and so XL finds row 7. Within a pass the lowest row wins, which is why WDBNMSWD gives
    // DOC and not MCW.
    const Case cases[] = {
        {"TEXTttxt", "TXT"},   // type only
        {"XLS4XCEL", "XLS"},   // row 13 exactly
        {"XLS3XCEL", "XLS"},   // two characters: row 7
        {"APPLxxxx", "COM"},   // row 38 before 39
        {"R#abcdef", "RAG"},
        {"PDF CARO", "TXT"},   // nothing matches
        {"WDBNMSWD", "DOC"},
        {"W6BNMSWD", "DOC"},   // row 17 in the exact pass
        {"TEXTBNHQ", "HQX"},   // the exact pass before row 0's type
        {"EPSFXPR3", "EPS"},
        {"EPSPXPR3", "EPS"},
        {"SLD8PPT3", "PPT"},
        {"MWxxxxxx", "MW2"},
        {"CWWPBOBO", "CWK"},
        {std::string(8, '\0'), "TXT"},
        {"        ", "   "},   // a blank user row answers for blanks
    };
    for (const Case& c : cases) EXPECT_EQ(extension_for_signature(fi(c.sig)), c.ext) << c.sig;
}

TEST_F(Signatures, SignatureForExtension) {
    struct Case {
        std::string name, sig;
    };
    const Case cases[] = {
        {"picture.pct", "PICT????"}, {"Letter", "TEXT????"},    {"data.xyz", "TEXT????"},
        {"REPORT.DOC", "WDBNMSWD"},  {"sheet.xls", "XLS5XCEL"}, {"a.b.eps", "EPSF????"},
        {"prog.exe", "APPL????"},    {"x.com", "APPL????"},     {"a.docx", "TEXT????"},
        {"noext.", "TEXT????"},      {"D:\\DIR.PCT\\FILE", "TEXT????"},
    };
    for (const Case& c : cases) EXPECT_EQ(sig_text(signature_for_extension(c.name)), c.sig) << c.name;
}

TEST_F(Signatures, FindExtensionRow) {
    EXPECT_EQ(find_extension_row("DOC"), 1);
    EXPECT_EQ(find_extension_row("EPS"), 11);
    EXPECT_EQ(find_extension_row("EXE"), 39);
    // Unlike signature_for_extension, this lookup is case-sensitive.
    EXPECT_EQ(find_extension_row("doc"), -1);
    EXPECT_EQ(find_extension_row("ZIP"), -1);
    EXPECT_EQ(find_extension_row("DOCX"), -1);
    // An emptied row is free for any extension; an earlier match still wins.
    std::memset(signature_table[25], 0, SIGNATURE_ROW_SIZE);
    // The same ZIP gave -1 above while row 25 still held blanks; zero bytes are what make it free.
    EXPECT_EQ(find_extension_row("ZIP"), 25);
    EXPECT_EQ(find_extension_row("DOC"), 1);
}

TEST_F(Signatures, TableFileChangesRows) {
    spit(root / "KSCREAT.DAT",
         "# our own types\r\n"
         "DOC W8BNMSWD\r\n"
         "\r\n"
         "  XLS\tXLS8XCEL  trailing words\r\n"
         "TXT \"    ttxt\"\r\n"
         "PCTPICTGKON\n"
         "EPS EPSFART1");   // no line end at the end
    const SignatureFileResult r = load_signature_file();
    EXPECT_EQ(r.status, SignatureFileStatus::Applied);
    // DOC, XLS, TXT, PCT and EPS; the comment and the empty line count neither as changes nor as
    // errors.
    EXPECT_EQ(r.rows_changed, 5);
    EXPECT_EQ(fe.beeps, 0);
    EXPECT_TRUE(fe.messages.empty());
    EXPECT_TRUE(signature_file_loaded);

    EXPECT_EQ(sig_text(signature_for_extension("new.doc")), "W8BNMSWD");
    EXPECT_EQ(extension_for_signature(fi("WDBNMSWD")), "MCW");   // row 8 now comes first
    EXPECT_EQ(sig_text(signature_for_extension("a.xls")), "XLS8XCEL");
    // Blanks between extension and signature are skipped, so a signature that begins with blanks
    // has to be quoted.
    EXPECT_EQ(sig_text(signature_for_extension("a.txt")), "    ttxt");
    EXPECT_EQ(sig_text(signature_for_extension("a.pct")), "PICTGKON");
    EXPECT_EQ(sig_text(signature_for_extension("a.eps")), "EPSFART1");
    // A line changes just the first row with its extension: EPS went to row 11, and the second EPS
    // row keeps its built-in bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(signature_table[16]), 13), std::string("EPS\0EPSPXPR3\0", 13));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(signature_table[1]), 13), std::string("DOC\0W8BNMSWD\0", 13));
}

TEST_F(Signatures, TableFileLinesThatNoRowTakesBeep) {
    std::memset(signature_table[25], 0, SIGNATURE_ROW_SIZE);
    // ZIP has to come first: it takes row 25, the one emptied row, which leaves no place for doc
    // and RTF.
    spit(root / "KSCREAT.DAT",
         "ZIP SIT!SITx\n"
         "doc W8BNMSWD\n"
         "RTF TEXTMSWD\n"
         "DOC W8BNMSWD" + std::string(100, 'x') + "\n"   // the rest of a long line is no line
         "PCT" + std::string(68, ' ') + "PICTGKON\n"   // 79 characters
         "\x1A" "GIF GIFfogle\n");                        // after Ctrl+Z nothing counts
    const SignatureFileResult r = load_signature_file();
    EXPECT_EQ(r.status, SignatureFileStatus::Applied);
    // ZIP, DOC and PCT. A line without a row is skipped with a beep and the rest still apply,
    // whereas a malformed line rejects the whole file.
    EXPECT_EQ(r.rows_changed, 3);
    EXPECT_EQ(r.lines_ignored, 2);
    EXPECT_EQ(fe.beeps, 2);
    EXPECT_EQ(sig_text(signature_for_extension("a.zip")), "SIT!SITx");   // the emptied row
    EXPECT_EQ(sig_text(signature_for_extension("a.doc")), "W8BNMSWD");
    EXPECT_EQ(sig_text(signature_for_extension("a.pct")), "PICTGKON");
    EXPECT_EQ(sig_text(signature_for_extension("a.gif")), "TEXT????");
}

TEST_F(Signatures, ShortSignaturesArePaddedWithBlanks) {
    // Neither the line end nor the previous line's bytes get into a row.
    spit(root / "KSCREAT.DAT", "DOC W8BNMSWD\r\nTIF TIF\r\nPCT PICT\n");
    EXPECT_EQ(load_signature_file().status, SignatureFileStatus::Applied);
    // Three characters plus five blanks fill the eight-byte field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(signature_table[2]), 13), std::string("TIF\0TIF     \0", 13));
    EXPECT_EQ(sig_text(signature_for_extension("a.pct")), "PICT    ");
    EXPECT_EQ(sig_text(signature_for_extension("a.doc")), "W8BNMSWD");
    EXPECT_EQ(sig_text(padded_signature("TEXT")), "TEXT    ");
    // Longer input is cut at eight characters.
    EXPECT_EQ(sig_text(padded_signature("TEXTttxtMORE")), "TEXTttxt");
}

TEST_F(Signatures, DamagedTableFileChangesNothing) {
    const std::string builtin = table_bytes();
    const std::pair<std::string, int> files[] = {
        {"DOC W8BNMSWD\nTIF\nPCT PICTGKON\n", 2},            // no signature
        {"DOC W8BNMSWD\nPC\n", 2},                            // extension too short
        {"# binary\nDOC \x01\x02\x03\x04\x05\x06\x07\x08\n", 2},
        {std::string("TXT TEXT\0txt\n", 13), 1},
        {"PCT PICTGKON\nDOC" + std::string(69, ' ') + "W8BNMSWD\n", 2},   // 80 characters: one too many
    };
    // The table is not reset between files, so each pass also relies on the one before having left
    // it untouched.
    for (const auto& [text, line] : files) {
        // Every damaged file adds a message, and the check below expects exactly one.
        fe.messages.clear();
        spit(root / "KSCREAT.DAT", text);
        const SignatureFileResult r = load_signature_file();
        EXPECT_EQ(r.status, SignatureFileStatus::Damaged) << text;
        EXPECT_EQ(r.bad_line, line) << text;
        // Loading is all or nothing: the valid DOC line ahead of the bad one must not reach the
        // table either.
        EXPECT_EQ(table_bytes(), builtin) << text;
        ASSERT_EQ(fe.messages.size(), 1u) << text;
        EXPECT_NE(fe.messages[0].find("KSCREAT.DAT"), std::string::npos);
        EXPECT_NE(fe.messages[0].find("line " + std::to_string(line)), std::string::npos) << fe.messages[0];
    }
}

TEST_F(Signatures, TableFileByNameAndOncePerRun) {
    EXPECT_EQ(load_signature_file().status, SignatureFileStatus::Absent);
    EXPECT_EQ(table_bytes(), image_of(builtin_rows()));

    fs::create_directory(root / "CFG");
    spit(root / "CFG" / "types.dat", "DOC W8BNMSWD\n");
    // load_signature_file_once does nothing when this flag is set, so it is cleared whatever the
    // direct load above left in it.
    signature_file_loaded = false;
    load_signature_file_once("D:\\CFG\\TYPES.DAT");
    EXPECT_EQ(sig_text(signature_for_extension("a.doc")), "W8BNMSWD");
    // Different contents make a second load visible: W9BNMSWD would show up if the file were read
    // again.
    spit(root / "CFG" / "types.dat", "DOC W9BNMSWD\n");
    load_signature_file_once("D:\\CFG\\TYPES.DAT");   // already done this run
    EXPECT_EQ(sig_text(signature_for_extension("a.doc")), "W8BNMSWD");

    // A table file that is a directory cannot be read: nothing happens.
    fs::create_directory(root / "KSCREAT.DAT");
    // The direct call is used because the once-per-run one has already had its turn and would not
    // look at the directory.
    EXPECT_EQ(load_signature_file().status, SignatureFileStatus::Absent);
}

} // namespace
