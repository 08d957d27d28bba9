// The host's mapping of port indices and the network addresses of device servers.
#include "platform/PortAddress.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

namespace {

std::mutex g_pathLock;
std::map<long, std::string> g_mappedPaths;

// Splits HOST:PORT (HOST possibly an IPv6 address in brackets). False when it is not one.
bool SplitHostPort(const std::string& where, std::string* host, std::string* port) {
    std::size_t colon = 0;
    if (!where.empty() && where[0] == '[') {
        const std::size_t close = where.find(']');
        if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':') {
            return false;
        }
        *host = where.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = where.rfind(':');
        if (colon == std::string::npos || where.find(':') != colon) {
            return false;  // no port, or an IPv6 address without its brackets
        }
        *host = where.substr(0, colon);
    }
    *port = where.substr(colon + 1);
    if (host->empty() || port->empty() || port->size() > 5 ||
        port->find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long number = std::strtol(port->c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

}  // namespace

bool MapPortPath(long portIndex, const char* path, std::size_t longest) {
    const bool removed = path == nullptr || *path == '\0';
    if (!removed && strnlen(path, longest) >= longest) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (removed) {
        g_mappedPaths.erase(portIndex);
    } else {
        g_mappedPaths[portIndex] = path;
    }
    return true;
}

bool FindMappedPortPath(long portIndex, std::string* path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    const auto mapped = g_mappedPaths.find(portIndex);
    if (mapped == g_mappedPaths.end()) {
        return false;
    }
    *path = mapped->second;
    return true;
}

bool IsNetworkPort(long portIndex) {
    std::string path;
    return FindMappedPortPath(portIndex, &path) && MachctlIsNetworkAddress(path.c_str()) != 0;
}

bool SplitNetworkAddress(const std::string& address, bool* telnet, std::string* host,
                         std::string* port) {
    if (MachctlIsNetworkAddress(address.c_str()) == 0) {
        return false;
    }
    *telnet = address.compare(0, std::strlen(MACHCTL_RFC2217_PREFIX), MACHCTL_RFC2217_PREFIX) == 0;
    const std::size_t prefix =
        std::strlen(*telnet ? MACHCTL_RFC2217_PREFIX : MACHCTL_RAW_TCP_PREFIX);
    return SplitHostPort(address.substr(prefix), host, port);
}

}  // namespace platform
}  // namespace machctl

unsigned char MachctlIsNetworkAddress(const char* path) {
    for (const char* prefix : {MACHCTL_RFC2217_PREFIX, MACHCTL_RAW_TCP_PREFIX}) {
        if (path != nullptr && std::strncmp(path, prefix, std::strlen(prefix)) == 0) {
            return 1;
        }
    }
    return 0;
}
