// What machctl serve asks of the system besides the network: the signals that stop or reload
// it, where its files go when the config does not say, the system's log and the service manager.
// One implementation a system: ServeHostPosix.cpp (systemd runs the server; its journal reads
// stderr) and ServeHostWin32.cpp (the service control manager runs it; the event log and a file
// take its log).
#ifndef MACHCTL_TOOLS_HOST_SERVEHOST_H
#define MACHCTL_TOOLS_HOST_SERVEHOST_H

#include <functional>
#include <string>
#include <vector>

namespace machctl_host {

// A signal the server waits for in the foreground: its number, its name for the log, and
// whether it reads the config again (SIGHUP) rather than stop the server.
struct ServeSignal {
    int number;
    const char* name;
    bool reloads;
};
const std::vector<ServeSignal>& ServeSignals();

// How the server is stopped and made to read its config again, for the command's help:
// "until SIGTERM or SIGINT; SIGHUP reads the config again".
const char* ServeStopsOn();
// What makes a running server take a new token: "send SIGHUP to a running server".
const char* ReloadHint();

// The directory of the server's own files when the config names none (the token file, and on
// Windows the service's log): systemd's state directory, else the user's; %ProgramData%\machctl.
std::string DefaultStateDirectory();
// The panel's files when the config names none: the installed share directory; on Windows the
// kit's panel folder, beside the bin folder of machctl.exe.
std::string DefaultPanelDirectory();
// Whether the path is absolute on this system ("/srv/x"; "C:\x", "C:/x", "\\host\share\x").
bool IsAbsolutePath(const std::string& path);
// The separators of a path's parts on this system ("/"; "\\/").
const char* PathSeparators();

// What a local device is, for a message: "a device file's path", "a COM port (COM3, \\.\COM12)".
const char* LocalDeviceWords();

// Whether stderr is the service manager's log (systemd's journal), whose lines then carry a
// "<N>" priority rather than a time.
bool StderrIsJournal();
// Hands a log line to the system's log when the server runs as a service that has one besides
// stderr (Windows' event log); level as syslog's (3 error, 4 warning, 5 notice, 6 info).
void ToSystemLog(int level, const std::string& line);

// The service: installed to run "machctl serve CONFIG" at boot, removed, and run when the
// service manager starts it. On POSIX systemd does all of it (the unit machctl-serve.service):
// these refuse with a message that says so.
// Installs the service for the config (an absolute path is stored); false with *message.
bool InstallService(const std::string& config, std::string* message);
bool RemoveService(std::string* message);
// The controls the service manager sends a running service, which serve takes before its loop
// runs: stop (the manager's stop, or the system's shutdown) and reload (the manager's
// "paramchange"). Called on the service manager's thread; serve takes null ones when its loop
// has ended, and nothing it gave is called after.
class ServiceControls {
  public:
    virtual ~ServiceControls() = default;
    virtual void Take(std::function<void()> stop, std::function<void()> reload) = 0;
};
// Runs serve as the service manager's service, its status the service's exit code. False with
// *message when the process was not started by the service manager.
bool RunAsService(const std::function<int(ServiceControls&)>& serve, int* status,
                  std::string* message);
// The service's name, as the service manager, the event log and systemd (its unit) know it.
inline constexpr char kServiceName[] = "machctl-serve";

}  // namespace machctl_host

#endif
