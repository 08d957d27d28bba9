// The lookup of a device server's host, shared by the POSIX and Win32 backends: a numeric
// address is taken at once; a name is looked up on a thread of its own, which the open stops
// waiting for at its deadline (a name server that does not answer would hold it for many
// seconds). Internal to the backends.
#ifndef MACHCTL_PLATFORM_HOSTLOOKUP_H
#define MACHCTL_PLATFORM_HOSTLOOKUP_H

#if defined(_WIN32)
#include <winsock2.h>
// after winsock2.h, which it needs
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "platform/PortAddress.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

// One getaddrinfo call; what it found is freed with it.
struct HostLookup : AbandonableWork {
    HostLookup(const std::string& h, const std::string& p, int flags) : host(h), port(p) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags;
    }
    ~HostLookup() override {
        if (found != nullptr) {
            freeaddrinfo(found);
        }
    }
    void Run() override {
        result = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        error = errno;
    }
    const std::string host;
    const std::string port;
    addrinfo hints{};
    addrinfo* found = nullptr;
    int result = EAI_FAIL;  // getaddrinfo's
    int error = 0;          // errno after it, for EAI_SYSTEM
};

// Looks the host up for timeoutMs at most, into *lookup. 0 when the addresses are found (in
// (*lookup)->found); else MACHCTL_LOOKUP_TIMEOUT_ERROR, MACHCTL_HOST_NOT_FOUND_ERROR, the
// system's error of a failed call, or noResources when no memory or thread was to be had.
inline int LookUpHost(const std::string& host, const std::string& port, std::uint32_t timeoutMs,
                      int noResources, std::shared_ptr<HostLookup>* lookup) {
    const int flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    try {
        *lookup = std::make_shared<HostLookup>(host, port, flags | AI_NUMERICHOST);
        (*lookup)->Run();
        if ((*lookup)->result == EAI_NONAME) {  // a name: looked up where it may be left
            *lookup = std::make_shared<HostLookup>(host, port, flags);
            switch (RunWithin(*lookup, timeoutMs)) {
                case WorkOutcome::kDone:
                    break;
                case WorkOutcome::kTimedOut:
                    return MACHCTL_LOOKUP_TIMEOUT_ERROR;
                case WorkOutcome::kNotStarted:
                    return noResources;
            }
        }
    } catch (const std::bad_alloc&) {
        return noResources;
    }
    const int result = (*lookup)->result;
#if defined(EAI_SYSTEM)
    if (result == EAI_SYSTEM) {
        return (*lookup)->error;
    }
#endif
    return result == 0 ? 0 : MACHCTL_HOST_NOT_FOUND_ERROR;
}

}  // namespace platform
}  // namespace machctl

#endif
