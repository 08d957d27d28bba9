#include "tools/machctl/Cli.h"

#include <csignal>
#include <string>

#include "serial/SerialPortPaths.h"
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Ports.h"
#include "tools/machctl/Session.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {

int RunMachctl(int argc, char** argv) {
    Options options;
    const int parsed = ParseCommandLine(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    MachctlSetConnectTimeout(options.connectTimeoutMs);
    Emulation emulation;
    std::string error;
    if (options.emulate) {
        if (!emulation.Start(options.emulateOptions, &error)) {
            return UsageError(options.json, options.command, error);
        }
        ConfineToDevice(options.port, emulation.Path());
        if (!options.json) {
            Note("emulating a " + emulation.Description() + " on " + emulation.Path() +
                 " as port " + std::to_string(options.port));
        }
    } else if (!options.device.empty() && !ConfineToDevice(options.port, options.device)) {
        return UsageError(options.json, options.command, "the device path is too long");
    }
    // The long commands stop the tape on SIGINT and SIGTERM (Ctrl-C, Ctrl-Break, a closed
    // console on Windows); the others end as any program.
    if (RunsLong(*options.row, options)) {
        InstallStopSignals();
    }
#ifdef SIGPIPE  // Windows has none: a write to a closed pipe simply fails there
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Session session(options);
    return session.Run();
}

}  // namespace machctl_cli
