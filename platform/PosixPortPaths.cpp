// Which device file a port index opens on POSIX, which has no namespace of port names: the
// path the host mapped for the index, else /dev/comN when it exists (a udev link, as Wine
// makes), else /dev/ttyS(N-1); index 0 opens its mapped path or /dev/encport1.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/PortAddress.h"
#include "platform/PosixBackend.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

std::string ResolvePortPath(long portIndex) {
    std::string mapped;
    if (FindMappedPortPath(portIndex, &mapped)) {
        return mapped;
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
    return machctl::platform::MapPortPath(portIndex, path, PATH_MAX) ? 1 : 0;
}

unsigned char MachctlSerialPortPath(long portIndex, char* path, unsigned long size) {
    const std::string resolved = machctl::platform::ResolvePortPath(portIndex);
    if (path == nullptr || size <= resolved.size()) {
        return 0;
    }
    std::memcpy(path, resolved.c_str(), resolved.size() + 1);
    return 1;
}
