/*
 * Turns the command line into one Settings value by passing each argument, left to right, to a
 * table of switches whose small actions write into it. An argument without a leading '/' or '-' is
 * taken as the drive. Order matters: a later batch, copy-mode or device-mode switch replaces an
 * earlier one, and a drive letter is remembered together with whether a device mode followed it.
 * The finished settings are then condensed into the disk layer's start-up request, or into the
 * single answer whether the volume check was asked for.
 */
#include "dos/switches.h"

#include <cctype>

namespace kstrldos {

namespace {

using Action = void (*)(Settings&, std::string_view text);

// Plain function pointers suffice for the actions because the lambdas in the table capture
// nothing. Each gets the text left after the matched letters, which may be empty.
struct Switch {
    char letter;         // taken in upper case
    char second;         // 0: a one-letter switch
    bool exact_second;   // the second letter must be typed in upper case
    Action action;
};

void set_copy_mode(Settings& s, std::uint16_t mode) {
    // The copy modes exclude each other, so all four bits go before the new one is set; other
    // options survive. With flags 0109h, COPY_BINHEX gives 0108h and then 0118h.
    s.mode_flags = static_cast<std::uint16_t>((s.mode_flags & ~COPY_MODE_BITS) | mode);
    // The batch copy follows the last copy-mode switch: /KB /KD copies data forks.
    s.batch_macbinary = mode == COPY_MACBINARY;
    s.batch_binhex = mode == COPY_BINHEX;
}

void set_mode(Settings& s, disk::AccessMode mode) {
    // "A /IO" sets the flag, "/IO A" does not, and "A /IO B" ends with it false, because
    // read_argument clears it at each new letter.
    if (s.drive_letter != 0) s.letter_before_mode = true;
    s.access = mode;
}

// Operation and text are replaced together, so the last batch switch never runs with the text of
// an earlier one.
void choose_batch(Settings& s, BatchOp op, std::string_view text) {
    s.batch = op;
    s.batch_text = std::string(text);
}

// The search stops at the first match, and a one-letter entry accepts whatever follows its letter.
// No letter may therefore have both kinds of entry: a one-letter M placed before MC would swallow
// /MC.
constexpr Switch SWITCHES[] = {
    {'B', 0, false, [](Settings& s, std::string_view) { s.black_and_white = true; }},
    {'C', 0, false, [](Settings& s, std::string_view t) { choose_batch(s, BatchOp::COPY_OUT, t); }},
    {'D', 0, false,
     [](Settings& s, std::string_view t) {
         // A bare /D names nothing to delete, so it is ignored and a batch operation chosen
         // earlier stays.
         if (!t.empty()) choose_batch(s, BatchOp::DELETE, t);
     }},
    {'E', 0, false, [](Settings& s, std::string_view t) { choose_batch(s, BatchOp::EXTRACT, t); }},
    {'F', 0, false, [](Settings& s, std::string_view t) { choose_batch(s, BatchOp::FORMAT, t); }},
    {'I', 'O', true, [](Settings& s, std::string_view) { set_mode(s, disk::ACCESS_IOCTL); }},
    {'I', 'R', true, [](Settings& s, std::string_view) { set_mode(s, disk::ACCESS_DRIVER); }},
    {'K', 'B', false, [](Settings& s, std::string_view) { set_copy_mode(s, COPY_MACBINARY); }},
    {'K', 'D', false, [](Settings& s, std::string_view) { set_copy_mode(s, COPY_DATA); }},
    {'K', 'H', false, [](Settings& s, std::string_view) { set_copy_mode(s, COPY_BINHEX); }},
    {'K', 'R', false, [](Settings& s, std::string_view) { set_copy_mode(s, COPY_RESOURCE); }},
    {'L', 0, false,
     [](Settings& s, std::string_view t) {
         s.log = true;
         s.log_value = std::string(t);
     }},
    {'M', 'C', false, [](Settings& s, std::string_view t) { choose_batch(s, BatchOp::COPY_IN, t); }},
    {'M', 'D', false, [](Settings& s, std::string_view t) { choose_batch(s, BatchOp::MAKE_FOLDER, t); }},
    {'M', 'L', false, [](Settings& s, std::string_view t) { choose_batch(s, BatchOp::LABEL, t); }},
    {'P', 0, false,
     [](Settings& s, std::string_view t) {
         // A bare /P keeps the naming mode in force, while text that matches no port sets
         // NAMING_LONG.
         if (!t.empty()) s.naming = naming_for_port_text(t);
     }},
    {'Q', 0, false, [](Settings& s, std::string_view) { s.mode_flags |= QuickFormat; }},
    {'S', 0, false,
     [](Settings& s, std::string_view t) {
         // Counts only when it stands alone: /Sabc changes nothing.
         if (t.empty()) s.mode_flags |= NO_SUBFOLDERS;
     }},
    {'T', 0, false, [](Settings& s, std::string_view t) { s.table_file = std::string(t); }},
    {'V', 0, false, [](Settings& s, std::string_view) { choose_batch(s, BatchOp::VERIFY, {}); }},
};

// The cast matters because toupper is undefined for negative values, which characters from 80h up
// can be where char is signed.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// For "/MCa.txt" the body is "MCa.txt": M and C match the COPY_IN entry, and its action gets
// "a.txt".
void read_switch(Settings& s, std::string_view body) {
    if (body.empty()) return;
    const char letter = upper(body[0]);
    for (const Switch& sw : SWITCHES) {
        if (sw.letter != letter) continue;
        if (sw.second == 0) {
            sw.action(s, body.substr(1));
            return;
        }
        // A lone /K, /M or /I runs through its entries without a match; the test also keeps
        // body[1] in range.
        if (body.size() < 2) continue;
        // /iO is accepted but /Io is not: the first letter may have any case, the second of /IO
        // and /IR may not.
        const char second = sw.exact_second ? body[1] : upper(body[1]);
        if (second != sw.second) continue;
        sw.action(s, body.substr(2));
        return;
    }
    // Letters not in the table, and /K, /M, /I with another letter, do nothing.
}

}  // namespace

NamingMode naming_for_port_text(std::string_view text) {
    const std::string_view head = text.substr(0, 4);
    for (unsigned k = 1; k <= std::size(NAMING_PORTS); ++k) {
        const std::string_view port = NAMING_PORTS[k - 1];
        // Equal lengths keep head[i] in range and stop a shorter text from matching as a prefix.
        // Anything past the fourth character has been cut, so a port LPT1 also matches "lpt1:".
        if (head.size() != port.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < port.size(); ++i) same = same && upper(head[i]) == port[i];
        // The port number counts from 1, one more than the index in NAMING_PORTS.
        if (same) return naming_for_port(k);
    }
    return NAMING_LONG;
}

void read_argument(Settings& s, std::string_view arg) {
    if (arg.empty()) return;
    if (arg[0] == '/' || arg[0] == '-') {
        read_switch(s, arg.substr(1));
        return;
    }
    // Only the first character is kept, so "b:" gives B. The new letter has no device-mode switch
    // after it yet.
    s.drive_letter = upper(arg[0]);
    s.letter_before_mode = false;
}

Settings read_switches(std::span<const std::string> args, NamingMode initial) {
    Settings s;
    s.naming = initial;
    for (const std::string& a : args) read_argument(s, a);
    return s;
}

bool verify_requested(const std::vector<std::string>& args) {
    // The last batch switch decides: "/C /V" answers true, "/V /C" false. The naming mode passed
    // has no influence on the answer.
    return read_switches(args, NAMING_LONG).batch == BatchOp::VERIFY;
}

disk::DiskStartup disk_startup_for(const Settings& s, pc::FarPtr work_buffer) {
    disk::DiskStartup d;
    d.mode = s.access;
    d.drive_letter = s.drive_letter;
    d.letter_before_switch = s.letter_before_mode;
    d.tool = &disk::DOS_TOOL;
    // Without a drive letter the floppy drive present is the one used; a
    // batch run whose letter was refused stays without a drive rather than
    // work on another one.
    d.interactive = s.batch == BatchOp::NONE || s.drive_letter == 0;
    d.work_buffer = work_buffer;
    return d;
}

// This text is written by hand and not derived from SWITCHES, so a change to the table needs one
// here too.
const char USAGE[] =
    "Usage: kstrldos [IMAGE | A | B] [switches]\n"
    "Reads, writes and formats Macintosh HFS volumes. Without a batch switch the\n"
    "volume opens full screen; with one, that operation runs and the program ends.\n"
    "\n"
    "Batch switches (the text follows the switch with no blank; Macintosh paths\n"
    "separate folders with ':'):\n"
    "  /C[pattern]   copy the volume's files (all folders) to the current directory\n"
    "  /S /C[pat]    the same, keeping the folders of the root\n"
    "  /E[path]      copy a file or folder to the current directory\n"
    "  /Dpath        delete a file or folder, as in /DDocs:Old\n"
    "  /MCspec       copy PC files (wildcards allowed) into the root folder\n"
    "  /MDpath       make a folder, and the missing folders on the way\n"
    "  /MLname       rename the volume\n"
    "  /F[name]      format the floppy (\"Untitled\" without a name); /Q quick format\n"
    "  /V            check the volume: each fault on a line, then a summary; it\n"
    "                writes nothing (exit 0 no fault, 1 faults, 2 unreadable)\n"
    "Options:\n"
    "  /KD /KR /KB   copy data forks (default), resource forks, or MacBinary files\n"
    "  /KH           copy BinHex 4.0 files (<name>.hqx out; .hqx files decoded in)\n"
    "  /S            do not descend into folders\n"
    "  /L[name]      log to a file (kstrldos.log), appended to\n"
    "  /Pport        send copies to LPT1-LPT3 or COM1-COM4, as in /PLPT1\n"
    "  /Tfile        table of extensions and signatures (KSCREAT.DAT)\n"
    "  /IO /IR       reach the drive through DOS IOCTL or its block driver\n"
    "  /B            black-and-white screen\n"
    "Quote switches with wildcards or blanks: kstrldos disk.img '/C*.txt'\n"
    "Exit codes: 0 done; 1 no Macintosh volume, a failure; 2 an MS-DOS disk or a\n"
    "disk that cannot be read.\n";

}  // namespace kstrldos
