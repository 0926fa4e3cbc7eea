// Start-up of the emulated PC from the command line and the environment, and
// the end of the program.
#include "platform/pc/machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <unistd.h>

#include "platform/pc/container.h"
#include "platform/pc/cpu.h"
#include "platform/pc/internal.h"
#include "platform/pc/media.h"

// Turns the environment and the command line into one Config, boots the emulated PC from it and
// runs the orderly end of the program. A Reader gathers the settings: the environment goes in
// first, then the options, and both use the same parsing methods, so a bad value fails the same
// way from either side. What is left over becomes the program's own arguments, with image paths
// swapped for drive letters if the program asks for that, and only then does boot run. The
// configuration, the exit handlers, the exit hook and the two program names live in function-local
// statics that the public functions share. Parsing errors travel as a false return plus a text in
// the Reader, and become an exit code in the result.
extern char** environ;

namespace pc {
namespace {

// Holds the machine's configuration between calls. boot overwrites it and config() hands out a
// reference to it, so a caller that keeps the reference sees the values of the latest boot.
Config& current_config() {
    static Config c;
    return c;
}

// Built on first use, so a handler can be registered even from the initialiser of a static object
// in another file.
std::vector<std::function<void()>>& exit_handlers() {
    static std::vector<std::function<void()>> h;
    return h;
}

std::function<void(int)>& exit_hook() {
    static std::function<void(int)> h;
    return h;
}

std::string& name_storage() {
    static std::string n;
    return n;
}

std::string& started_as_storage() {
    static std::string n;
    return n;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 0x7F may have.
std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Ties the path to the current directory at parse time, so a later change of directory does not
// alter which file is meant. The path need not exist; if the conversion fails, the text is kept as
// given.
std::string absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

// Accepts bare digits of the given base only. The check comes first because strtoul by itself
// would take a sign, leading blanks or a 0x prefix. The length limit of 10 characters bounds the
// number before conversion. When the value exceeds max, the result is false although out has
// already been written, so callers must use out only after a true return.
bool parse_uint(const std::string& s, unsigned long max, unsigned long& out, int base = 10) {
    if (s.empty() || s.size() > 10) return false;
    for (char ch : s)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(ch)) : std::isdigit(static_cast<unsigned char>(ch))))
            return false;
    out = std::strtoul(s.c_str(), nullptr, base);
    return out <= max;
}

// Takes the options that end an argument ("PATH,ro,block=1024"), from the right,
// as long as they are known ones: a comma inside a path stays in it.
template <typename IsOption>
std::vector<std::string> split_options(std::string& value, IsOption is_option) {
    std::vector<std::string> opts;
    for (;;) {
        size_t comma = value.rfind(',');
        if (comma == std::string::npos) break;
        std::string opt = value.substr(comma + 1);
        // The first unknown piece from the right ends the search. With "a,b.img,ro,part=2" the
        // pieces part=2 and ro are taken, b.img is not an option, and the value left is "a,b.img".
        // A path that itself ends in ",ro" loses that ending.
        if (!is_option(opt)) break;
        // Inserting at the front restores the order in which the options were written, so when one
        // is repeated the callers' loops let the last one win.
        opts.insert(opts.begin(), opt);
        value.erase(comma);
    }
    return opts;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The configuration being read, with where each drive setting came from, so
// that the command line wins over the environment.
struct Reader {
    Config cfg;
    // Letters whose present setting came from the environment. claim keeps both sets in step with
    // cfg.drives and cfg.maps; a letter in neither set was set on the command line or not at all.
    std::set<char> env_drives, env_maps;
    // Adapter and target pairs already given, in the normalised form "0:1", to detect duplicates.
    std::set<std::string> scsi_ids;
    // True only while read_environment runs; claim uses it to tell which level a setting belongs
    // to.
    bool from_env = false;
    std::string error;

    // Always returns false, so a parsing method can record its message and leave in one statement.
    bool fail(std::string e) {
        error = std::move(e);
        return false;
    }

    // A letter or hard-disk number given a medium or a directory: what the
    // other kind of setting said for it goes, unless both are on one level.
    bool claim(char l, bool as_image) {
        auto& other_env = as_image ? env_maps : env_drives;
        bool taken = as_image ? cfg.maps.count(l) != 0 : cfg.drives.count(l) != 0;
        if (taken) {
            // Only a command-line setting may displace one from the environment. With
            // KESTREL_MAP_D set, --drive D=x.img removes the mapping and goes on; with --map D=/x
            // earlier on the command line, or with both kinds in the environment, the letter is
            // refused.
            if (other_env.count(l) && !from_env) {
                if (as_image)
                    cfg.maps.erase(l);
                else
                    cfg.drives.erase(l);
                other_env.erase(l);
            } else {
                return fail(std::string("drive ") + l + ": is given both as an image and as a directory");
            }
        }
        // Records the new owner of the letter. A command-line setting takes it out of the set even
        // when it replaces the same kind: after KESTREL_DRIVE_D and --drive D=..., a following
        // --map D=... is a conflict, since both now stand on the command line.
        auto& own_env = as_image ? env_drives : env_maps;
        if (from_env)
            own_env.insert(l);
        else
            own_env.erase(l);
        return true;
    }

    // Parses one medium setting and stores it under a drive letter or a hard-disk number. The
    // environment reader calls it too, with the argument rebuilt from the variable's name and
    // value. Nothing is stored until the whole argument has been checked.
    bool drive(const std::string& arg) {
        // The first '=' separates key and path, so the path may contain further ones.
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0)
            return fail("expected LETTER=PATH[,ro][,part=N] or 80=PATH[,ro], not \"" + arg + "\"");
        std::string key = upper(arg.substr(0, eq));
        std::string value = arg.substr(eq + 1);
        // Hard-disk keys are two hexadecimal digits, 80 to 8F; they become the number itself
        // further down, "81" giving 0x81.
        bool hard = key.size() == 2 && key[0] == '8' && std::isxdigit(static_cast<unsigned char>(key[1]));
        bool letter = key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z';
        if (letter && key[0] == 'C') return fail("drive C: is the host file system; it takes no image");
        if (!hard && !letter) return fail("\"" + key + "\" is not a drive letter (A, B, D-Z) or a hard disk (80, 81...)");
        MediumConfig mc;
        auto opts = split_options(value, [&](const std::string& o) {
            // geometry= counts as an option only for a hard disk. For a letter it is unknown here
            // and therefore stays part of the path.
            return o == "ro" || starts_with(o, "part=") || (hard && starts_with(o, "geometry="));
        });
        for (const std::string& o : opts) {
            if (o == "ro") {
                mc.read_only = true;
                continue;
            }
            if (starts_with(o, "part=")) {
                unsigned long n = 0;
                // Zero is refused because in MediumConfig it stands for the default choice of
                // partition and could not be told apart from a request.
                if (!parse_uint(o.substr(5), 0xFFFF, n) || n == 0)
                    return fail("\"" + o + "\": the partition is the number of its map entry (1, 2...)");
                mc.partition = static_cast<uint32_t>(n);
                continue;
            }
            std::string g = o.substr(9);
            unsigned long c = 0, h = 0, s = 0;
            // The positions of both separators. For "306x4x17" they are 3 and 5, so the parts are
            // "306", "4" and "17". A third x ends up in the last part, where parse_uint rejects
            // it.
            size_t x1 = g.find('x'), x2 = x1 == std::string::npos ? x1 : g.find('x', x1 + 1);
            if (x2 == std::string::npos || !parse_uint(g.substr(0, x1), 1024, c) ||
                !parse_uint(g.substr(x1 + 1, x2 - x1 - 1), 255, h) || !parse_uint(g.substr(x2 + 1), 63, s) ||
                c == 0 || h == 0 || s == 0)
                return fail("geometry \"" + g + "\": expected CYLINDERSxHEADSxSECTORS, at most 1024x255x63");
            mc.cylinders = static_cast<uint16_t>(c);
            mc.heads = static_cast<uint16_t>(h);
            mc.sectors = static_cast<uint16_t>(s);
        }
        // Tested after the options are cut off, so that "A=,ro" counts as having no path.
        if (value.empty()) return fail("drive " + key + ": no path given");
        mc.path = absolute(value);
        if (hard) {
            // Hard disks share no names with mapped directories, so they skip claim; a later
            // setting for the same number simply replaces the earlier one, which lets the command
            // line win.
            cfg.hard_disks[static_cast<uint8_t>(std::strtoul(key.c_str(), nullptr, 16))] = mc;
            return true;
        }
        if (!claim(key[0], true)) return false;
        cfg.drives[key[0]] = mc;
        return true;
    }

    // Parses a mapped directory. Letters below D are refused, so A and B can only ever be images.
    // That the directory exists is not checked here.
    bool map(const std::string& arg) {
        size_t eq = arg.find('=');
        // Without an '=' the position is npos and substr yields the whole argument; that case is
        // caught in the test that follows.
        std::string key = upper(arg.substr(0, eq));
        if (eq == std::string::npos || key.size() != 1 || key[0] < 'D' || key[0] > 'Z')
            return fail("expected a drive letter D-Z, '=' and a directory, not \"" + arg + "\"");
        std::string dir = arg.substr(eq + 1);
        if (dir.empty()) return fail("drive " + key + ": no directory given");
        if (!claim(key[0], false)) return false;
        cfg.maps[key[0]] = absolute(dir);
        return true;
    }

    // Stores the host path of a printer or serial port under its capitalised name. The path is
    // kept as typed, and a later setting for the same port replaces the earlier one.
    bool port(const std::string& arg) {
        size_t eq = arg.find('=');
        std::string key = upper(arg.substr(0, eq));
        static const char* const names[] = {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"};
        bool known = std::any_of(std::begin(names), std::end(names), [&](const char* n) { return key == n; });
        if (eq == std::string::npos || !known)
            return fail("expected LPT1-LPT3 or COM1-COM4, '=' and a path, not \"" + arg + "\"");
        std::string path = arg.substr(eq + 1);
        if (path.empty()) return fail(key + ": no path given");
        cfg.ports[key] = path;
        return true;
    }

    // Checks the form of a SCSI setting but stores the original text, options included; the parsed
    // numbers serve only for validation and for the duplicate test.
    bool scsi(const std::string& arg) {
        size_t colon = arg.find(':'), eq = arg.find('=');
        unsigned long h = 0, t = 0;
        // The colon must come before the '=', otherwise a colon inside the path would be taken for
        // the one between adapter and target.
        if (colon == std::string::npos || eq == std::string::npos || colon > eq ||
            !parse_uint(arg.substr(0, colon), 7, h) || !parse_uint(arg.substr(colon + 1, eq - colon - 1), 7, t))
            return fail("expected ADAPTER:TARGET=PATH[,type=N][,block=N] with adapter and target 0-7, not \"" +
                        arg + "\"");
        std::string value = arg.substr(eq + 1);
        auto opts = split_options(value, [](const std::string& o) {
            return starts_with(o, "type=") || starts_with(o, "block=");
        });
        for (const std::string& o : opts) {
            unsigned long n = 0;
            if (starts_with(o, "type=")) {
                if (!parse_uint(o.substr(5), 31, n)) return fail("\"" + o + "\": the device type is 0-31");
            } else if (!parse_uint(o.substr(6), 4096, n) || (n != 512 && n != 1024 && n != 2048)) {
                return fail("\"" + o + "\": the block length is 512, 1024 or 2048");
            }
        }
        if (value.empty()) return fail("SCSI " + std::to_string(h) + ":" + std::to_string(t) + ": no path given");
        // Built from the numbers and not from the text, so "00:1" and "0:1" count as the same
        // device.
        std::string id = std::to_string(h) + ":" + std::to_string(t);
        if (!scsi_ids.insert(id).second) return fail("SCSI " + id + " is given twice");
        cfg.scsi.push_back(arg);
        return true;
    }

    // Splits at the first dot. "6.22" gives 6 and 22, "4.01" gives 4 and 1, and "3.3" gives 3 and
    // 30; the number of digits after the dot decides, so "3.3" and "3.03" differ.
    bool dos_version(const std::string& v) {
        size_t dot = v.find('.');
        unsigned long major = 0, minor = 0;
        if (dot == std::string::npos || !parse_uint(v.substr(0, dot), 99, major) ||
            v.size() - dot - 1 > 2 || !parse_uint(v.substr(dot + 1), 99, minor))
            return fail("expected a DOS version such as 6.22 or 3.3, not \"" + v + "\"");
        // "3.3" is DOS 3.30, as DOS writes its versions.
        if (v.size() - dot - 1 == 1) minor *= 10;
        cfg.dos_major = static_cast<uint8_t>(major);
        cfg.dos_minor = static_cast<uint8_t>(minor);
        return true;
    }

    // Requires an existing regular file. An error while looking, such as a directory that may not
    // be read, also counts as no file, because the error-code form returns false instead of
    // throwing.
    bool memory(const std::string& path) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return fail(path + ": no such memory dump file");
        cfg.memory_dump = absolute(path);
        return true;
    }

    bool lol(const std::string& v) {
        size_t colon = v.find(':');
        unsigned long seg = 0, off = 0;
        // At most four digits on either side of the colon. The test for a missing colon must stay
        // first, as the later terms calculate with its position.
        if (colon == std::string::npos || colon > 4 || v.size() - colon - 1 > 4 ||
            !parse_uint(v.substr(0, colon), 0xFFFF, seg, 16) || !parse_uint(v.substr(colon + 1), 0xFFFF, off, 16))
            return fail("expected SEGMENT:OFFSET in hexadecimal, not \"" + v + "\"");
        // FarPtr takes the offset first, the reverse of the written SEGMENT:OFFSET.
        cfg.lol = FarPtr{static_cast<uint16_t>(off), static_cast<uint16_t>(seg)};
        return true;
    }
};

enum class OptionId { Drive, Map, NoLongNames, Port, Scsi, DosVersion, Memory, Lol, Partitions, Help, Version };

struct Option {
    const char* name;
    OptionId id;
    const char* value;  // the form of its value; nullptr: it takes none
    const char* help;   // lines after the first begin with a line feed
};

// Serves both the lookup in find_option and the help text, so an entry added here is recognised
// and listed at once; its OptionId also needs a case in start.
constexpr Option kOptions[] = {
    {"drive", OptionId::Drive, "A=PATH[,ro][,part=N]",
     "image file or block device in floppy drive A: or B:;\n"
     "D-Z: an image drive (use it with /IO); 80, 81: a BIOS\n"
     "hard disk (also ,geometry=CxHxS); part=N: entry N of\n"
     "an Apple partition map (default: the first Apple_HFS)"},
    {"map", OptionId::Map, "D=DIR", "drive D: (to Z:) shows a host directory"},
    {"no-long-names", OptionId::NoLongNames, nullptr, "no long-file-name interface: 8.3 names only"},
    {"port", OptionId::Port, "LPT1=PATH", "host path of LPT1-LPT3 or COM1-COM4"},
    {"scsi", OptionId::Scsi, "H:T=PATH[,type=N][,block=N]",
     "a device of the virtual SCSI bus (adapter and target 0-7)"},
    {"dos-version", OptionId::DosVersion, "X.Y", "the DOS version reported (default 6.22)"},
    {"memory", OptionId::Memory, "FILE", "a raw memory dump of a real PC (with --lol)"},
    {"lol", OptionId::Lol, "SEG:OFF", "the List of Lists in that dump"},
    {"partitions", OptionId::Partitions, "IMAGE", "lists the Apple partition map of IMAGE and exits"},
    {"help", OptionId::Help, nullptr, "this help"},
    {"version", OptionId::Version, nullptr, "the program's name and version"},
};

// Prints the program's own usage, if there is some, then the option table in two columns, the left
// one 30 characters wide.
void print_help(const ProgramInfo& info) {
    if (info.usage && *info.usage) {
        std::fputs(info.usage, stdout);
        if (info.usage[std::strlen(info.usage) - 1] != '\n') std::fputc('\n', stdout);
        std::fputc('\n', stdout);
    }
    std::fputs("Options of the PC (arguments beginning with --):\n", stdout);
    for (const Option& o : kOptions) {
        std::string head = std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
        std::string help = o.help;
        // A head too long for its column gets a line to itself. "--scsi" with its value form is 34
        // characters and does so; "--drive" with its own is 28 and shares the line with its help.
        if (head.size() > 30) {
            std::printf("  %s\n", head.c_str());
            head.clear();
        }
        for (size_t nl; (nl = help.find('\n')) != std::string::npos;) {
            std::printf("  %-30s %s\n", head.c_str(), help.substr(0, nl).c_str());
            // Cleared after the first line, so the following lines of the help are padded with
            // blanks to the same column.
            head.clear();
            help.erase(0, nl + 1);
        }
        std::printf("  %-30s %s\n", head.c_str(), help.c_str());
    }
    std::fputs("Environment: KESTREL_DRIVE_A=PATH[,ro] (also B, D-Z, 80, 81), KESTREL_MAP_D=DIR,\n"
               "  KESTREL_PORT_LPT1=PATH, KESTREL_NO_LONG_NAMES=1; the command line wins.\n",
               stdout);
    if (info.images_as_drives)
        std::fputs("An image file or block device given as an argument goes into drive A: (up to\n"
                   "1.44 MB) or, when larger, into the first free drive from D: with /IO. A\n"
                   "DiskCopy 4.2 image shows its data; one with an Apple partition map its first\n"
                   "Apple_HFS partition.\n",
                   stdout);
}

// Feeds the KESTREL_ variables through the Reader's parsing methods. Names it does not know are
// ignored, and an empty value of a drive, map or port counts as not set. It stops at the first bad
// value and puts the variable's name before the message.
bool read_environment(Reader& rd) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq == std::string::npos || !starts_with(kv, "KESTREL_")) continue;
        vars.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    // The order of the environment block is arbitrary; sorting makes the outcome the same on each
    // run. KESTREL_DRIVE_D comes before KESTREL_MAP_D, so a clash between them is reported under
    // the latter.
    std::sort(vars.begin(), vars.end());
    rd.from_env = true;
    for (auto& [name, value] : vars) {
        bool ok = true;
        if (starts_with(name, "KESTREL_DRIVE_")) {
            if (value.empty()) continue;
            // 14 is the length of "KESTREL_DRIVE_"; the rest of the name becomes the key, as in
            // "A=PATH,ro".
            ok = rd.drive(name.substr(14) + "=" + value);
        } else if (starts_with(name, "KESTREL_MAP_")) {
            if (value.empty()) continue;
            ok = rd.map(name.substr(12) + "=" + value);
        } else if (starts_with(name, "KESTREL_PORT_")) {
            if (value.empty()) continue;
            ok = rd.port(name.substr(13) + "=" + value);
        } else if (name == "KESTREL_NO_LONG_NAMES") {
            if (!value.empty() && value != "0") rd.cfg.long_names = false;
        }
        if (!ok) {
            rd.error = name + ": " + rd.error;
            // Must be reset on both ways out; left set, it would make claim treat command-line
            // settings as coming from the environment.
            rd.from_env = false;
            return false;
        }
    }
    rd.from_env = false;
    return true;
}

bool is_drive_letter_arg(const std::string& a) {
    return (a.size() == 1 || (a.size() == 2 && a[1] == ':')) && std::isalpha(static_cast<unsigned char>(a[0]));
}

// Whether a positional argument that names nothing was meant as an image
// path rather than a switch ("/C*", "/MC/home/me/*.txt") or a drive letter:
// one beginning with '/' whose directory part (below the root) exists, or
// which ends in a disk image's extension; any other argument with a '/' or
// a '.'. A name with wildcards is a switch's file pattern.
bool names_missing_image(const std::string& a) {
    // Reads the first character, so the argument must not be empty; place_images passes empty ones
    // on before it gets here.
    if (a[0] != '/') return a.find_first_of("/.") != std::string::npos;
    if (a.find_first_of("*?") != std::string::npos) return false;
    const size_t slash = a.rfind('/');
    // A slash at position 0 leaves only the root, which exists for any argument such as "/C" and
    // so proves nothing.
    if (slash > 0) {
        std::error_code ec;
        if (std::filesystem::is_directory(a.substr(0, slash), ec)) return true;
    }
    static constexpr const char* kImageExtensions[] = {".img", ".dsk", ".image", ".dc42", ".iso",
                                                       ".hda", ".hdv", ".po",    ".2mg"};
    const size_t dot = a.rfind('.');
    // A dot before the last slash belongs to a directory name and is no extension.
    if (dot == std::string::npos || dot < slash) return false;
    std::string ext = a.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : kImageExtensions)
        if (ext == e) return true;
    return false;
}

// A positional image path becomes its drive.
bool place_images(Reader& rd, const std::vector<std::string>& in, std::vector<std::string>& out) {
    bool floppy_placed = false;
    for (const std::string& a : in) {
        if (a.empty() || is_drive_letter_arg(a) || a[0] == '-') {
            out.push_back(a);
            continue;
        }
        std::error_code ec;
        const bool exists = std::filesystem::exists(a, ec);
        if (!exists) {
            if (!names_missing_image(a)) {  // a switch, or a drive letter's word
                out.push_back(a);
                continue;
            }
            return rd.fail("No such file: " + a);
        }
        uint64_t sectors = 0;
        std::string error;
        if (!probe_image(a, sectors, error)) return rd.fail(error);
        MediumConfig mc;
        mc.path = absolute(a);
        // 2880 sectors of 512 bytes are 1,474,560 bytes, the 1.44 MB floppy; an image of exactly
        // that size still goes into A:.
        if (sectors <= 2880) {
            if (floppy_placed) return rd.fail(a + ": only one floppy image can be given as an argument; use --drive B=PATH");
            floppy_placed = true;
            // Replaces a setting for A: from an option or the environment. No claim is needed,
            // since a directory cannot be mapped to A:.
            rd.cfg.drives['A'] = mc;
            out.push_back("A");
            continue;
        }
        // The search skips letters used by images and by directories. With D: mapped and E: an
        // image, the next large image gets F:, and the program receives "/IO" and "F".
        char l = 'D';
        while (l <= 'Z' && (rd.cfg.drives.count(l) || rd.cfg.maps.count(l))) ++l;
        if (l > 'Z') return rd.fail(a + ": no free drive letter for it");
        rd.cfg.drives[l] = mc;
        out.push_back("/IO");
        out.push_back(std::string(1, l));
    }
    return true;
}

const Option* find_option(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

} // namespace

// Resets the machine and builds it again from the configuration, first the BIOS part, then the DOS
// files and tables. The three steps add to one list of warnings, so a medium that fails does not
// stop the start.
std::vector<std::string> boot(const Config& c) {
    current_config() = c;
    reset_memory();
    reset_cpu();
    // Every vector points at an IRET until something is installed.
    FarPtr iret = register_routine([](Regs&) {});
    // This loop writes all 256 vectors and so has to run before the boot steps; after them it
    // would wipe out whatever they had installed.
    for (int n = 0; n < 256; ++n) set_vector(static_cast<uint8_t>(n), iret);
    std::vector<std::string> warnings;
    detail::boot_bios(current_config(), warnings);
    detail::boot_dos_files(current_config(), warnings);
    detail::boot_dos_tables(current_config(), warnings);
    return warnings;
}

const Config& config() { return current_config(); }

// Reads the environment, then the options, then places the images, and boots last. On an error, or
// after an option that only prints something, it returns with exit_code set and without booting;
// exit_code stays empty when the machine is running.
StartResult start(const std::vector<std::string>& argv, const ProgramInfo& info, bool read_env) {
    StartResult res;
    set_program_name(info.name ? info.name : "");
    started_as_storage().clear();
    if (!argv.empty()) {
        const size_t slash = argv[0].find_last_of('/');
        started_as_storage() = slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
    }
    const char* me = info.name ? info.name : "program";
    Reader rd;
    // Prints the message and returns a copy of the result with exit code 1, so each error path can
    // leave in one statement.
    auto failed = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", me, what.c_str());
        res.exit_code = 1;
        return res;
    };
    if (read_env && !read_environment(rd)) return failed(rd.error);

    std::vector<std::string> positional;
    bool options_done = false;
    // Arguments after a lone "--". They are kept apart from the positional ones so that
    // place_images never sees them, and are appended after those.
    std::vector<std::string> verbatim;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (options_done) {
            verbatim.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (!starts_with(a, "--")) {
            positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2), value;
        // Only the first '=' splits name and value: "--map=D=/srv" gives the name "map" and the
        // value "D=/srv".
        size_t eq = name.find('=');
        bool has_value = eq != std::string::npos;
        if (has_value) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        const Option* o = find_option(name);
        if (!o) return failed("unknown option --" + name + " (--help lists the options)");
        if (!(o->value != nullptr) && has_value) return failed("--" + name + " takes no value");
        if ((o->value != nullptr) && !has_value) {
            if (i + 1 >= argv.size()) return failed("--" + name + " needs a value");
            // Takes the next argument whatever it looks like, even one beginning with "--", and
            // moves the loop past it.
            value = argv[++i];
        }
        bool ok = true;
        switch (o->id) {
            case OptionId::Drive: ok = rd.drive(value); break;
            case OptionId::Map: ok = rd.map(value); break;
            case OptionId::NoLongNames: rd.cfg.long_names = false; break;
            case OptionId::Port: ok = rd.port(value); break;
            case OptionId::Scsi: ok = rd.scsi(value); break;
            case OptionId::DosVersion: ok = rd.dos_version(value); break;
            case OptionId::Memory: ok = rd.memory(value); break;
            case OptionId::Lol: ok = rd.lol(value); break;
            case OptionId::Partitions: {
                std::string listing, error;
                if (!container::list_partitions(value, listing, error)) return failed(error);
                std::fputs(listing.c_str(), stdout);
                std::fflush(stdout);
                res.exit_code = 0;
                return res;
            }
            case OptionId::Help:
                print_help(info);
                std::fflush(stdout);
                res.exit_code = 0;
                return res;
            case OptionId::Version:
                std::printf("%s %s\n", me, info.version ? info.version : "");
                std::fflush(stdout);
                res.exit_code = 0;
                return res;
        }
        if (!ok) return failed("--" + name + ": " + rd.error);
    }
    // Checked after the loop, because --lol may stand before --memory.
    if (rd.cfg.lol && rd.cfg.memory_dump.empty()) return failed("--lol needs --memory");

    if (info.images_as_drives) {
        if (!place_images(rd, positional, res.args)) return failed(rd.error);
    } else {
        res.args = positional;
    }
    res.args.insert(res.args.end(), verbatim.begin(), verbatim.end());
    // The callback sees the final arguments, with drive letters in place of image paths. It has to
    // be asked before boot, which receives the configuration with these read-only flags.
    if (info.media_read_only && info.media_read_only(res.args)) {
        for (auto& [letter, mc] : rd.cfg.drives) mc.read_only = true;
        for (auto& [number, mc] : rd.cfg.hard_disks) mc.read_only = true;
    }
    res.warnings = boot(rd.cfg);
    return res;
}

StartResult start(int argc, char** argv, const ProgramInfo& info) {
    std::vector<std::string> args(argv, argv + argc);
    StartResult res = start(args, info, true);
    // terminate does not return, so the warnings below are printed only for a machine that was
    // booted.
    if (res.exit_code) terminate(*res.exit_code);
    for (const std::string& w : res.warnings) std::fprintf(stderr, "%s: %s\n", info.name, w.c_str());
    return res;
}

void at_exit(std::function<void()> f) { exit_handlers().push_back(std::move(f)); }

// Runs the handlers from the last registered to the first, then flushes the media and the standard
// streams, and ends the process. Flushing comes after the handlers so that what they still write
// is included.
void terminate(int exit_code) {
    // A handler that ends the program again goes on with the ones left.
    auto& handlers = exit_handlers();
    while (!handlers.empty()) {
        // The handler is moved out and removed before it is called. It may then register another,
        // which runs next, or call terminate itself, without being run a second time.
        std::function<void()> f = std::move(handlers.back());
        handlers.pop_back();
        f();
    }
    flush_media();
    std::fflush(stdout);
    std::fflush(stderr);
    // The hook is called through a copy, so it may set a different hook while it runs. If it
    // returns, the process still exits.
    std::function<void(int)> hook = exit_hook();
    if (hook) hook(exit_code);
    std::exit(exit_code);
}

void set_exit_hook_for_tests(std::function<void(int)> hook) { exit_hook() = std::move(hook); }

const std::string& program_name() { return name_storage(); }

const std::string& started_as() { return started_as_storage(); }

// Reduces a path to a bare name in capitals: "C:\TOOLS\kstrldos.exe" becomes "KSTRLDOS". Slashes,
// backslashes and colons all count as separators, and the name is cut at its first dot unless it
// begins with that dot.
void set_program_name(const std::string& name) {
    std::string base = name;
    size_t slash = base.find_last_of("/\\:");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    size_t dot = base.find('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    name_storage() = upper(base);
}

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

} // namespace pc
