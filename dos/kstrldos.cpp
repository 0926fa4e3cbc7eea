// kstrldos: the DOS volume tool. Start-up reads the switches, prepares the
// engine and the disk layer, then runs one batch operation in line mode or
// the full-screen mode, and ends through the exit handlers.
#include <cstdio>
#include <string>

#include "disk/sector.h"
#include "dos/batch.h"
#include "dos/interactive.h"
#include "dos/switches.h"
#include "engine/volume.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "transfer/names.h"
#include "transfer/pcutil/message.h"

namespace {

// /L names the log; "/L:name" and "/L=name" drop the separator.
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
    const pc::ProgramInfo info{"kstrldos", KESTREL_VERSION, kstrldos::USAGE, true};
    const pc::StartResult started = pc::start(argc, argv, info);

    init_naming(NameTool::Dos);
    const uint8_t start_drive = pc::dos::current_drive();
    std::string cwd;
    pc::dos::get_cwd(0, cwd);
    const std::string start_dir = '\\' + cwd;

    const kstrldos::Settings settings = kstrldos::read_switches(started.args, naming_mode);
    if (!settings.unknown.empty()) {
        for (const std::string& a : settings.unknown)
            std::fprintf(stderr, "kstrldos: %s: no such image file, and not a drive letter\n", a.c_str());
        pc::terminate(1);
    }
    naming_mode = settings.naming;

    if (settings.log) {
        const std::string name = log_file_name(settings.log_value);
        if (log_can_open(name))
            open_log(name);
        else
            std::fprintf(stderr, "kstrldos: cannot open the log file %s; going on without a log\n",
                         name.c_str());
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
