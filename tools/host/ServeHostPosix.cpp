/*
 * Answers the server's questions about a POSIX host from the environment, fixed strings and one
 * fstat of stderr, and keeps no state between calls. Directories come from the environment or the
 * build. The three service calls touch nothing but their message, which names the systemd unit,
 * and return false.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/host/ServeHost.h"

#ifndef MACHCTL_SERVE_PANEL_DIR
#define MACHCTL_SERVE_PANEL_DIR "/usr/share/machctl/panel"
#endif

namespace machctl_host {
namespace {

// systemd runs the server as a unit: the words of every refusal below.
std::string SystemdDoesIt() {
    return std::string("systemd runs machctl serve here: its unit is ") + kServiceName +
           ".service (systemctl enable --now " + kServiceName + ")";
}

}  // namespace

const std::vector<ServeSignal>& ServeSignals() {
    static const std::vector<ServeSignal> signals = {
        {SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false}, {SIGHUP, "SIGHUP", true}};
    return signals;
}

const char* ServeStopsOn() {
    return "until SIGTERM or SIGINT; SIGHUP reads the config again";
}

const char* ReloadHint() {
    return "send SIGHUP to a running server";
}

std::string DefaultStateDirectory() {
    // systemd may list several directories here: "/var/lib/machctl:/srv/b" gives
    // "/var/lib/machctl", returned without a further "/machctl". An empty first part falls through
    // to the user's directories.
    if (const char* state = std::getenv("STATE_DIRECTORY")) {
        const std::string first = std::string(state).substr(0, std::strcspn(state, ":"));
        if (!first.empty()) {
            return first;
        }
    }
    std::string base;
    // A relative XDG_STATE_HOME is passed over, so the result does not hang on the working
    // directory. With HOME=/home/a alone, the answer is /home/a/.local/state/machctl.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.local/state";
    } else {
        base = "/var/lib";
    }
    return base + "/machctl";
}

std::string DefaultPanelDirectory() {
    return MACHCTL_SERVE_PANEL_DIR;
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

const char* PathSeparators() {
    return "/";
}

const char* LocalDeviceWords() {
    return "a device file's path";
}

// JOURNAL_STREAM holds "device:inode" of the stream systemd connected (systemd.exec(5)); a
// stderr redirected since then is another file.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat file {};
    if (stream == nullptr || fstat(STDERR_FILENO, &file) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Both numbers must parse and match; an inode is unique only within its device.
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           device == static_cast<unsigned long long>(file.st_dev) &&
           inode == static_cast<unsigned long long>(file.st_ino);
}

void ToSystemLog(int, const std::string&) {}  // the journal reads stderr

bool InstallService(const std::string&, std::string* message) {
    *message = SystemdDoesIt();
    return false;
}

bool RemoveService(std::string* message) {
    *message = SystemdDoesIt();
    return false;
}

// serve is not called and the status stays as the caller left it.
bool RunAsService(const std::function<int(ServiceControls&)>&, int*, std::string* message) {
    *message = SystemdDoesIt();
    return false;
}

}  // namespace machctl_host
