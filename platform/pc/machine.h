// The emulated PC as a whole: its configuration (drives, mapped directories,
// ports, DOS version), start-up from the command line, and the end of the
// program with its exit handlers.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/memory.h"

namespace pc {

struct MediumConfig {
    std::string path;        // host path of an image file or block device
    bool read_only = false;
    // BIOS geometry of a hard disk ("geometry=CxHxS"); 0 = computed from the size.
    uint16_t cylinders = 0, heads = 0, sectors = 0;
    // The entry of an Apple partition map shown as the medium ("part=N");
    // 0: the first Apple_HFS partition.
    uint32_t partition = 0;
};

struct Config {
    // Floppy drives 'A' and 'B' (BIOS 0 and 1) and image drives 'D'.. ('Z').
    std::map<char, MediumConfig> drives;
    // BIOS hard disks 0x80, 0x81...
    std::map<uint8_t, MediumConfig> hard_disks;
    // Drive letters mapped to host directories.
    std::map<char, std::string> maps;
    bool long_names = true;
    std::map<std::string, std::string> ports;   // "LPT1" -> host path
    std::vector<std::string> scsi;               // --scsi specs, for the ASPI layer
    uint8_t dos_major = 6, dos_minor = 22;
    int floppy_drives = 1;                       // in the equipment word
    uint8_t floppy_type[2] = {4, 4};             // CMOS type: 4 = 3.5" 1.44 MB, 0 = none
    // A raw dump of a real PC's conventional memory, and its List of Lists.
    std::string memory_dump;
    std::optional<FarPtr> lol;
};

// Builds the machine from a configuration: memory, BIOS tables, DOS drives,
// the List of Lists and the driver chain. Media that cannot be opened leave
// their drive without a medium ("not ready"); the reasons are returned.
std::vector<std::string> boot(const Config& c);
const Config& config();

struct ProgramInfo {
    const char* name;       // program name, e.g. "kstrldos"
    const char* version;    // release text
    const char* usage;      // the program's own usage lines (its switches)
    // The program takes a drive letter (the volume tools): a positional
    // argument naming an image file or block device then stands for a drive.
    bool images_as_drives = false;
    // Whether the program's arguments (as start returns them) ask for every
    // medium to be opened read-only: a run that must leave the media and any
    // journal beside them exactly as they are.
    bool (*media_read_only)(const std::vector<std::string>& args) = nullptr;
};

// Start-up of a program: reads the platform's `--` options and environment
// variables (KESTREL_DRIVE_A=PATH[,ro], KESTREL_MAP_D=DIR, KESTREL_PORT_LPT1=PATH,
// KESTREL_NO_LONG_NAMES=1), boots the machine and returns the program's own
// arguments (argv[0] left out), with a positional image path turned into its
// drive letter (or into "/IO" and the letter for a large medium) when
// `info.images_as_drives`. A lone "--" ends the platform's options: what
// follows is passed on unchanged. On --help or --version (exit code 0) or a
// bad option (a message on stderr, exit code 1) the program ends there: this
// form calls terminate() with that code, and prints the warnings on stderr.
struct StartResult {
    std::vector<std::string> args;
    std::optional<int> exit_code;
    std::vector<std::string> warnings;   // media that could not be opened
};
StartResult start(int argc, char** argv, const ProgramInfo& info);
// The same on an explicit argument list (argv[0] is the program's path, as in
// main), for tests: it returns with `exit_code` set instead of ending.
StartResult start(const std::vector<std::string>& argv, const ProgramInfo& info,
                  bool read_environment = true);

// Exit handlers run in reverse order of registration when the program ends
// through `terminate` (the DOS exit, the fatal path, a critical-error abort).
void at_exit(std::function<void()> f);
[[noreturn]] void terminate(int exit_code);
// Tests replace the final process exit (to catch it instead of dying).
void set_exit_hook_for_tests(std::function<void(int)> hook);

} // namespace pc

namespace pc {
// The running program's base name without directory or extension, in capitals
// ("KSTRLDOS"), as DOS's copy of the program path gives it.
const std::string& program_name();
void set_program_name(const std::string& name);
// The file name the program was started by, without its directory, as typed
// ("kstrldos"); empty before start().
const std::string& started_as();
// A number of this run of the program (the host's process id), for names that
// two runs at once must not share.
uint32_t process_id();
} // namespace pc
