// Serial ports on POSIX: the kernel lists its ttys in sysfs, --device takes any path, and an
// open's errno says why it failed; /proc shows who holds a device.
#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "serial/SerialPortPaths.h"
#include "tools/host/SerialPorts.h"

namespace machctl_host {
namespace {

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    char* resolved = realpath(path.c_str(), target);
    return resolved != nullptr ? resolved : "";
}

std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(slash + 1);
}

// The kernel driver behind a tty, from sysfs; empty when it has none (a virtual terminal).
// Since Linux 6.5 a UART's tty hangs from the serial core's own devices ("port" under "ctrl", on
// the serial-base bus); the driver a user knows (serial8250, 8250_pnp's "serial") is the one
// of the first device above them.
std::string DriverOf(const std::string& sys, const std::string& name) {
    std::string device = LinkTarget(sys + "/class/tty/" + name + "/device");
    for (int level = 0; level < 4 && !device.empty() &&
                        LastComponent(LinkTarget(device + "/subsystem")) == "serial-base";
         ++level) {
        device.erase(device.rfind('/'));
    }
    return device.empty() ? "" : LastComponent(LinkTarget(device + "/driver"));
}

std::string UartType(const std::string& sys, const std::string& name) {
    std::string type;
    if (std::FILE* file = std::fopen((sys + "/class/tty/" + name + "/type").c_str(), "r")) {
        char line[16] = {};
        if (std::fgets(line, sizeof line, file) != nullptr) {
            type.assign(line, strcspn(line, "\n"));
        }
        std::fclose(file);
    }
    return type;
}

bool IsSerialName(const std::string& name) {
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS", "ttyAMA", "ttyXR"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string NameOfGroup(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string NameOfUser(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// What to do about a device the user may not open: joining its group helps only when the
// group may read and write it, and root's group is nobody's to join.
std::string PermissionAdvice(const struct stat& info) {
    const std::string group = NameOfGroup(info.st_gid);
    if (info.st_gid != 0 && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        return " belongs to group '" + group + "'; add yourself with 'sudo usermod -aG " + group +
               " $USER' and log in again";
    }
    return " may be opened by its owner '" + NameOfUser(info.st_uid) + "' only (group '" + group +
           "'); serial devices are normally given to group 'dialout' (a udev rule): ask the "
           "machine's administrator";
}

// The process that holds the device open, found among /proc/*/fd by the device's inode; false
// when none is found or /proc does not show it (another user's descriptors are hidden from an
// unprivileged user).
bool FindHolder(const std::string& path, OpenFailure* failure) {
    struct stat device {};
    DIR* processes = stat(path.c_str(), &device) == 0 ? opendir("/proc") : nullptr;
    if (processes == nullptr) {
        return false;
    }
    const std::string self = std::to_string(getpid());
    bool found = false;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid == self ||
            pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* descriptors = opendir(fds.c_str());
        if (descriptors == nullptr) {
            continue;
        }
        while (const dirent* fd = readdir(descriptors)) {
            struct stat open {};
            if (fd->d_name[0] != '.' && stat((fds + "/" + fd->d_name).c_str(), &open) == 0 &&
                open.st_dev == device.st_dev && open.st_ino == device.st_ino) {
                found = true;
                break;
            }
        }
        closedir(descriptors);
        if (found) {
            char name[64] = {};
            std::FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "r");
            if (comm != nullptr) {
                if (std::fgets(name, sizeof name, comm) == nullptr) {
                    name[0] = '\0';
                }
                std::fclose(comm);
            }
            name[std::strcspn(name, "\n")] = '\0';
            failure->holderPid = std::stol(pid);
            failure->holderName = name;
            break;
        }
    }
    closedir(processes);
    return found;
}

const char kListsTheDevices[] = " (machctl ports lists the serial devices)";

}  // namespace

const char* const kDeviceHelp =
    "the device file of that port (a USB adapter, a pty) or a device server's address "
    "(rfc2217://HOST:PORT, tcp://HOST:PORT); no other device is opened";

const NetworkErrors kNetworkErrors = {ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH};

const char* const kRefusesLineSettings =
    " does not take the line settings of a 9-pin deck (38400 baud 8O1)";

std::vector<SerialDevice> FindSerialDevices(const std::string& root) {
    const std::string top = root == "/" ? "" : root;
    const std::string sys = top + "/sys";
    // The stable names first: /dev/serial/by-id links, by the device they lead to.
    const std::string resolvedTop = top.empty() ? "" : LinkTarget(top);
    std::map<std::string, std::vector<std::string>> aliases;
    for (const std::string& link : Entries(top + "/dev/serial/by-id")) {
        const std::string target = LinkTarget(top + "/dev/serial/by-id/" + link);
        if (target.compare(0, resolvedTop.size(), resolvedTop) == 0) {
            aliases[target.substr(resolvedTop.size())].push_back("/dev/serial/by-id/" + link);
        }
    }
    std::vector<SerialDevice> devices;
    for (const std::string& name : Entries(sys + "/class/tty")) {
        const std::string driver = DriverOf(sys, name);
        // Entries without a driver, or with UART type 0, are the kernel's unused placeholders.
        if (!IsSerialName(name) || driver.empty() || UartType(sys, name) == "0") {
            continue;
        }
        SerialDevice device;
        device.path = "/dev/" + name;
        device.driver = driver;
        device.byId = aliases[device.path];
        devices.push_back(device);
    }
    return devices;
}

std::vector<SerialDevice> SystemSerialDevices() {
    return FindSerialDevices("/");
}

bool ReadDeviceName(const std::string&, long* systemPort, std::string*) {
    *systemPort = -1;  // every name is a path: POSIX has no port names of its own
    return true;
}

const char* EmulationRefusal() {
    return nullptr;
}

std::string PortDevice(long port) {
    char path[PATH_MAX];
    return MachctlSerialPortPath(port, path, sizeof path) != 0 ? path : "";
}

const char* UnnamedPortPath() {
    return "/nonexistent/machctl-unnamed-port";
}

OpenFailure JudgeOpenError(long error, const std::string& path) {
    OpenFailure failure;
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            failure.fault = OpenFault::kNoSuchDevice;
            failure.detail = kListsTheDevices;
            break;
        case EACCES:
        case EPERM: {
            // A file that is no device at all needs no group's rights, but another path.
            struct stat info {};
            const bool exists = stat(path.c_str(), &info) == 0;
            if (exists && !S_ISCHR(info.st_mode)) {
                failure.fault = OpenFault::kNotSerial;
                failure.detail =
                    std::string(" but ") +
                    (S_ISREG(info.st_mode) ? "a regular file" : "no character device") +
                    ", and may not be opened for writing" + kListsTheDevices;
                break;
            }
            failure.fault = OpenFault::kPermissionDenied;
            failure.detail = exists ? PermissionAdvice(info) : "";
            break;
        }
        case EBUSY:
            failure.fault = OpenFault::kInUse;
            if (FindHolder(path, &failure)) {
                failure.detail =
                    " (pid " + std::to_string(failure.holderPid) + ", " + failure.holderName + ")";
            }
            break;
        case ENOTTY:
            failure.fault = OpenFault::kNotSerial;
            break;
        default:
            break;
    }
    return failure;
}

}  // namespace machctl_host
