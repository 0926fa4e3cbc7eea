/*
 * Drives the full-screen session: a volume is logged in, then the panel supplies commands until
 * one of them returns 0, which starts a new log-in. Typed lines are split into a command, switches
 * and up to two names, while a command chosen in the panel skips the parser. Log-in repeats until
 * a volume mounts, offering to format or retry in between. It also keeps a copy of the medium's
 * master directory block, so that a later comparison can tell whether the disk has changed.
 */
#include "dos/interpreter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "disk/sector.h"
#include "dos/panel.h"
#include "dos/screen/screen.h"
#include "dos/switches.h"
#include "engine/catalog.h"
#include "engine/format.h"
#include "engine/volume.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

// Several names may share one id, as HELP and ? do. Row order settles short forms: "C" is COPY,
// "D" is DIR and "M" is MCOPY, so moving a row can change what an abbreviation runs.
struct CommandName {
    int id;
    std::string_view name;
};
// Searched in this order: the first row whose name begins with the word.
constexpr CommandName COMMANDS[] = {
    {CMD_COPY, "COPY"},     {CMD_CD, "CD"},         {CMD_CD_PARENT, "CD .."}, {CMD_CD_ROOT, "CD \\"},
    {CMD_DIR, "DIR"},       {CMD_HELP, "HELP"},     {CMD_HELP, "?"},          {CMD_QUIT, "QUIT"},
    {CMD_TYPE, "TYPE"},     {CMD_CLS, "CLS"},       {CMD_LOG, "LOG"},         {CMD_FORMAT, "FORMAT"},
    {CMD_RENAME, "RENAME"}, {CMD_LABEL, "LABEL"},   {CMD_DELETE, "DELETE"},   {CMD_DELETE, "ERASE"},
    {CMD_MCOPY, "MCOPY"},   {CMD_MD, "MD"},         {CMD_ATTRIB, "ATTRIB"},   {CMD_OPTIONS, "OPTIONS"},
    {CMD_VERIFY, "VERIFY"}, {CMD_NEXT, "NEXT"},     {CMD_LOCK, "LOCK"},       {CMD_UNLOCK, "UNLOCK"},
    {CMD_MODE, "MODE"},     {CMD_REP, "REP"},       {CMD_INFO, "INFO"},       {CMD_SWAP, "SWAP"},
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// B, D, H and R replace one another within COPY_MODE_BITS, whereas F and Q only set their flag and
// nothing here clears it. A, E and S choose between three list styles: both flags, ExtendedList
// alone, or neither. Unknown letters change nothing.
void apply_switch(char c, std::uint16_t& f) {
    switch (upper(c)) {
    case 'A': f |= ExtendedList | ShowSignature; break;
    case 'B': f = static_cast<std::uint16_t>((f & ~COPY_MODE_BITS) | COPY_MACBINARY); break;
    case 'D': f = static_cast<std::uint16_t>((f & ~COPY_MODE_BITS) | COPY_DATA); break;
    case 'E': f = static_cast<std::uint16_t>((f | ExtendedList) & ~ShowSignature); break;
    case 'F': f |= NO_SUBFOLDERS; break;
    case 'H': f = static_cast<std::uint16_t>((f & ~COPY_MODE_BITS) | COPY_BINHEX); break;
    case 'Q': f |= QuickFormat; break;
    case 'R': f = static_cast<std::uint16_t>((f & ~COPY_MODE_BITS) | COPY_RESOURCE); break;
    case 'S': f = static_cast<std::uint16_t>(f & ~(ExtendedList | ShowSignature)); break;
    default: break;
    }
}

// "/X" or "-X" that ends at a blank, the line's end or the next switch.
bool switch_at(std::string_view line, std::size_t i) {
    // A lone "/" or "-" is no switch. In "/E/A" both letters count, but "/EA" is not a switch and
    // ends up as an ordinary argument.
    if (i + 1 >= line.size() || blank(line[i + 1])) return false;
    if (i + 2 == line.size()) return true;
    const char after = line[i + 2];
    return blank(after) || after == '/' || after == '-';
}

// The MDB as the medium held it when we last read or wrote it.
std::array<std::uint8_t, 512> g_medium_mdb{};
// False until a read succeeds, and false again after a failed one, so that medium_mdb_changed
// never compares against stale bytes.
bool g_medium_mdb_known = false;

bool read_medium_mdb(std::array<std::uint8_t, 512>& out) {
    const pc::FarPtr buf = pc::dos_alloc(512);
    if (buf.seg == 0 && buf.off == 0) return false;
    const std::uint16_t st = hfs::engine_sector_io(disk::OP_READ, hfs::MDB_SECTOR, 1, buf);
    // The copy must come before dos_free, since host_ptr points into the DOS buffer. After a
    // failed read `out` keeps its old content.
    if (st == 0) std::memcpy(out.data(), pc::host_ptr(buf, 512), 512);
    pc::dos_free(buf);
    return st == 0;
}

// The label of an MS-DOS disk (its boot sector's extended label), or none.
std::optional<std::string> dos_disk_label() {
    const pc::FarPtr buf = pc::dos_alloc(512);
    if (buf.seg == 0 && buf.off == 0) return std::nullopt;
    std::optional<std::string> label;
    if (hfs::engine_sector_io(disk::OP_READ, 0, 1, buf) == 0) {
        const auto* b = static_cast<const std::uint8_t*>(pc::host_ptr(buf, 512));
        // The extended boot record is marked by 0x29 at offset 0x26; without it the bytes at 0x2B
        // are not a label.
        if (b[0x26] == 0x29) {
            // The field is 11 bytes padded with blanks and has no terminating zero, hence the
            // fixed length and the trimming.
            std::string text(reinterpret_cast<const char*>(b + 0x2B), 11);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7F; });
            if (!text.empty() && printable && text != "NO NAME") label = text;
        }
    }
    pc::dos_free(buf);
    return label;
}

// `mount_result` is what the log-in found: an MS-DOS disk (below -1) or
// another volume (0) holds files a format would take away.
void relogin_prompt(int mount_result) {
    show_message("Format = F, New login = L, Quick Form. = Q, Help = F1", "Hit a key...");
    const int key = screen::read_key_or_cancel();
    if (key == screen::KEY_CANCEL) pc::terminate(1);
    // Help ends the program after its pages, whichever key closed them. A key that is neither
    // cancel, F1, F nor Q simply returns, and log_in tries the mount again.
    if (key == screen::KEY_F1) {
        show_help(true);
        pc::terminate(1);
    }
    const int k = key & 0xFF;
    if (!screen::is_extended(key) && (upper(static_cast<char>(k)) == 'F' || upper(static_cast<char>(k)) == 'Q')) {
        // After -1, when the drive was not ready, formatting starts without this question. The
        // label is looked up only for MS-DOS disks; otherwise the text says "this disk".
        if (mount_result == 0 || mount_result < -1) {
            const std::optional<std::string> label = mount_result < -1 ? dos_disk_label() : std::nullopt;
            const std::string disk = label ? "'" + *label + "'" : std::string("this disk");
            screen::hide_cursor();
            if (!ask_yes_no("All files on " + disk + " will be lost. Format? [Y/N]")) return;
        }
        clear_list_area();
        // F also formats quickly if an earlier /Q left QuickFormat set in the session.
        const bool quick = upper(static_cast<char>(k)) == 'Q' || (session().mode_flags & QuickFormat) != 0;
        if (hfs::format_volume("", quick) == hfs::FORMAT_QUICK_ONLY) {
            show_message("The tracks of this medium cannot be formatted: use Q for a quick format.", "Hit a key...");
            screen::beep();
            screen::read_key();
        }
    }
}

}  // namespace

// Expects capitals, as parse_command_line supplies them. The empty word is refused first because
// it would match the first row. "DE" gives DELETE, "REP" passes over RENAME to REP, and a word
// longer than every matching name gives CMD_NONE.
int find_command(std::string_view word) {
    if (word.empty()) return CMD_NONE;
    for (const CommandName& c : COMMANDS)
        if (c.name.size() >= word.size() && c.name.substr(0, word.size()) == word) return c.id;
    return CMD_NONE;
}

// Switches are written straight into `mode_flags` and so outlast the line, even when the command
// is unknown. A line that does not begin with a letter or "?" returns before any switch is read.
ParsedLine parse_command_line(std::string_view line, std::uint16_t& mode_flags) {
    ParsedLine out;
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    std::string word;
    while (i < line.size() && (letter(line[i]) || line[i] == '?')) word.push_back(upper(line[i++]));
    if (word.empty()) return out;
    out.id = find_command(word);

    std::vector<std::string> args;
    while (i < line.size()) {
        const char c = line[i];
        if (blank(c)) {
            ++i;
        } else if ((c == '/' || c == '-') && switch_at(line, i)) {
            apply_switch(line[i + 1], mode_flags);
            i += 2;
        } else if (c == '.' && (out.id == CMD_CD || out.id == CMD_CD_PARENT)) {
            // In "CD.." the first dot changes the id and the second is swallowed here too, because
            // CMD_CD_PARENT is also accepted.
            out.id = CMD_CD_PARENT;
            ++i;
        } else if (c == '\\' && out.id == CMD_CD) {
            out.id = CMD_CD_ROOT;
            ++i;
        } else if (c == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) {
                // A missing closing quote takes the rest of the line as the name, blanks included.
                args.emplace_back(line.substr(i + 1));
                i = line.size();
            } else {
                args.emplace_back(line.substr(i + 1, end - i - 1));
                i = end + 1;
            }
        } else {
            std::size_t end = i;
            while (end < line.size() && !blank(line[end])) ++end;
            args.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    // An empty "" leaves `first` unset yet still holds its place, so the next argument remains
    // `second`. Arguments after the second are dropped.
    if (!args.empty() && !args[0].empty()) out.first = args[0];
    if (args.size() > 1 && !args[1].empty()) out.second = args[1];
    return out;
}

void remember_medium_mdb() { g_medium_mdb_known = read_medium_mdb(g_medium_mdb); }

// With no remembered block the answer is false, as there is nothing to compare; a block that can
// no longer be read counts as changed. The remembered copy is not updated here, so
// remember_medium_mdb must follow the program's own writes to the block, or they would look like a
// new disk.
bool medium_mdb_changed() {
    if (!g_medium_mdb_known) return false;
    std::array<std::uint8_t, 512> now{};
    if (!read_medium_mdb(now)) return true;
    return now != g_medium_mdb;
}

// Returns only once a volume is mounted. The folder is entered before read_listing, which fills
// the page that show_page then draws.
void log_in() {
    for (;;) {
        show_message("Analyzing the volume...", "Please wait");
        const int r = hfs::mount_volume();
        if (r > 0) {
            show_volume_name();
            hfs::open_catalog_copy();
            hfs::enter_folder(hfs::CNID_ROOT_PARENT, "*");
            show_folder_name();
            read_listing();
            show_page();
            remember_medium_mdb();
            // What the change line said about the medium just read is old news.
            disk::media_changed(disk::disk_context().drive);
            return;
        }
        if (r == 0) {
            show_message("This is not a 1.44 MB Mac HD volume.", "Hit a key...");
            screen::beep();
            screen::read_key();
        } else if (r == -1) {
            // The mount showed "Drive not ready..." and waited for its key.
        } else {
            std::string text = "This is a MS-DOS floppy disk";
            if (r == -249) text += " (Typ 720 KB).";
            else if (r == -240) text += " (Typ 1.44 MB).";
            show_message(text, "Hit a key...");
            screen::read_key();
        }
        clear_list_area();
        relogin_prompt(r);
    }
}

void interactive_loop() {
    for (;;) {
        log_in();
        for (;;) {
            // Marks last for one command only and are gone when the panel opens again.
            clear_marks();
            const int chosen = run_panel();
            ParsedLine cmd;
            // -1 means a typed line; any other value is itself the command id and runs without
            // names.
            if (chosen == -1) cmd = parse_command_line(panel().line.text, session().mode_flags);
            else cmd.id = chosen;
            if (run_command(cmd.id, cmd.first, cmd.second) == 0) break;
        }
    }
}

}  // namespace kstrldos
