// kstrldos: the DOS volume tool. Start-up reads the switches, prepares the
// engine and the disk layer, then runs one batch operation in line mode or
// the full-screen mode, and ends through the exit handlers.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "disk/sector.h"
#include "dos/batch.h"
#include "dos/interactive.h"
#include "dos/switches.h"
#include "engine/volume.h"
#include "platform/pc/codepage.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "transfer/names.h"
#include "transfer/pcutil/log.h"
#include "ui/front_end.h"

namespace {

// The file open_log will open for the text of /L ("/L:name" and "/L=name"
// drop the separator).
std::string log_file_name(std::string_view value) {
    if (!value.empty() && (value.front() == ':' || value.front() == '=')) value.remove_prefix(1);
    return value.empty() ? std::string("kstrldos.log") : std::string(value);
}

// A log that cannot be opened leaves the run without one (opening it
// through the log service would end the program).
bool log_can_open(const std::string& name) {
    uint16_t handle = 0;
    if (pc::dos::open(name, pc::dos::Access::ReadWrite, handle) == pc::dos::OK ||
        pc::dos::create_new(name, handle) == pc::dos::OK) {
        pc::dos::close(handle);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const pc::ProgramInfo info{"kstrldos", KESTREL_VERSION, kstrldos::USAGE, true, kstrldos::verify_requested};
    const pc::StartResult started = pc::start(argc, argv, info);

    init_naming(NameTool::Dos);
    const uint8_t start_drive = pc::dos::current_drive();
    std::string cwd;
    pc::dos::get_cwd(0, cwd);
    const std::string start_dir = '\\' + cwd;

    // DOS hands a program its command line in the PC character set.
    std::vector<std::string> args;
    for (const std::string& a : started.args) {
        std::optional<std::string> cp437 = pc::utf8_to_cp437(a);
        if (!cp437) {
            std::fprintf(stderr, "kstrldos: %s: a character of it has no code in code page 437\n", a.c_str());
            pc::terminate(1);
        }
        args.push_back(std::move(*cp437));
    }
    const kstrldos::Settings settings = kstrldos::read_switches(args, naming_mode);
    naming_mode = settings.naming;

    if (settings.log) {
        const std::string name = log_file_name(settings.log_value);
        if (log_can_open(name))
            open_log(settings.log_value);
        else
            std::fprintf(stderr, "kstrldos: cannot open the log file %s; going on without a log\n",
                         pc::cp437_to_utf8(name).c_str());
    }

    hfs::engine_init();
    disk::disk_startup(kstrldos::disk_startup_for(
        settings, hfs::engine().buffers.far(hfs::EngineBuffers::WORK)));

    pc::at_exit([start_drive, start_dir] {
        hfs::engine_exit();
        pc::dos::set_current_drive(start_drive);
        pc::dos::chdir(start_dir);
    });

    if (settings.batch != kstrldos::BatchOp::NONE) {
        set_front_end(nullptr);   // line mode
        pc::terminate(kstrldos::run_batch(settings));
    }
    pc::terminate(kstrldos::run_interactive(settings));
}
