// Which device file a port index opens on POSIX, which has no namespace of port names: the
// path the host mapped for the index, else /dev/comN when it exists (a udev link, as Wine
// makes), else /dev/ttyS(N-1); index 0 opens its mapped path or /dev/encport1.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/PosixBackend.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

namespace {

std::mutex g_pathLock;
std::map<long, std::string> g_mappedPaths;

// Maps the index to the path; a null path removes the mapping.
void MapPortPath(long portIndex, const char* path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (path == nullptr) {
        g_mappedPaths.erase(portIndex);
    } else {
        g_mappedPaths[portIndex] = path;
    }
}

}  // namespace

std::string ResolvePortPath(long portIndex) {
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        const auto mapped = g_mappedPaths.find(portIndex);
        if (mapped != g_mappedPaths.end()) {
            return mapped->second;
        }
    }
    if (portIndex == 0) {
        return "/dev/encport1";
    }
    char path[64];
    std::snprintf(path, sizeof path, "/dev/com%ld", portIndex);
    if (portIndex < 0 || access(path, F_OK) == 0) {
        return path;  // a negative index names nothing that exists
    }
    std::snprintf(path, sizeof path, "/dev/ttyS%ld", portIndex - 1);
    return path;
}

}  // namespace platform
}  // namespace machctl

unsigned char MachctlMapSerialPort(long portIndex, const char* path) {
    if (path == nullptr || *path == '\0') {
        machctl::platform::MapPortPath(portIndex, nullptr);
        return 1;
    }
    if (strnlen(path, PATH_MAX) >= PATH_MAX) {
        return 0;
    }
    machctl::platform::MapPortPath(portIndex, path);
    return 1;
}

unsigned char MachctlIsNetworkAddress(const char* path) {
    for (const char* prefix : {MACHCTL_RFC2217_PREFIX, MACHCTL_RAW_TCP_PREFIX}) {
        if (path != nullptr && std::strncmp(path, prefix, std::strlen(prefix)) == 0) {
            return 1;
        }
    }
    return 0;
}

unsigned char MachctlSerialPortPath(long portIndex, char* path, unsigned long size) {
    const std::string resolved = machctl::platform::ResolvePortPath(portIndex);
    if (path == nullptr || size <= resolved.size()) {
        return 0;
    }
    std::memcpy(path, resolved.c_str(), resolved.size() + 1);
    return 1;
}
