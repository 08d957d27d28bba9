// The host's mapping of port indices and the network addresses of device servers.
#include "platform/PortAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

namespace {

// Guards g_mappedPaths: MapPortPath and FindMappedPortPath hold it for each access, so a host may
// remap an index while another thread looks it up.
std::mutex g_pathLock;
std::map<long, std::string> g_mappedPaths;

// Atomic, so it can be set on one thread while another reads it; the value stands alone and needs
// no lock.
std::atomic<std::uint32_t> g_connectTimeoutMs{MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS};

// What a thread running abandonable work and its caller share: the work and whether it ended.
struct SharedRun {
    explicit SharedRun(std::shared_ptr<AbandonableWork> w) : work(std::move(w)) {}
    std::shared_ptr<AbandonableWork> work;
    std::mutex lock;
    std::condition_variable ended;
    // Written and tested under lock, so a thread that ends before its caller starts to wait is
    // still noticed.
    bool done = false;
};

// Splits HOST:PORT (HOST possibly an IPv6 address in brackets). False when it is not one. A
// listening address may leave HOST empty and take port 0 (a free one).
bool SplitHostPort(const std::string& where, bool listening, std::string* host, std::string* port) {
    std::size_t colon = 0;
    if (!where.empty() && where[0] == '[') {
        const std::size_t close = where.find(']');
        // The size test comes before the index. In [::1]:4001 the bracket closes at 4, so the host
        // is the 3 characters from 1, ::1, and the port starts after the colon at 5.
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
    // strtol would also take spaces and a sign, hence the digits-only test; five digits at most
    // keep the number to 99999, within any long. On false, *host and *port may already have been
    // overwritten.
    if ((host->empty() && !listening) || port->empty() || port->size() > 5 ||
        port->find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long number = std::strtol(port->c_str(), nullptr, 10);
    return number >= (listening ? 0 : 1) && number <= 65535;
}

}  // namespace

std::uint32_t ConnectTimeoutMs() {
    return g_connectTimeoutMs.load();
}

// The run is shared by value with a detached thread, so after a time-out that thread still owns
// all it touches. An exception leaving Run would end the process, as nothing on that thread
// catches it.
WorkOutcome RunWithin(const std::shared_ptr<AbandonableWork>& work, std::uint32_t timeoutMs) {
    std::shared_ptr<SharedRun> run;
    try {
        run = std::make_shared<SharedRun>(work);
        std::thread([run] {
            run->work->Run();
            std::lock_guard<std::mutex> guard(run->lock);
            run->done = true;
            run->ended.notify_one();
        }).detach();
    } catch (const std::bad_alloc&) {
        return WorkOutcome::kNotStarted;
    } catch (const std::system_error&) {
        return WorkOutcome::kNotStarted;
    }
    // The predicate is tested before the first sleep and again at the deadline, so finished work
    // gives kDone even with a time-out of 0, and a spurious wake-up does not end the wait.
    std::unique_lock<std::mutex> guard(run->lock);
    return run->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&run] { return run->done; })
               ? WorkOutcome::kDone
               : WorkOutcome::kTimedOut;
}

bool MapPortPath(long portIndex, const char* path, std::size_t longest) {
    const bool removed = path == nullptr || *path == '\0';
    // Null is ruled out first, and strnlen looks at no more than longest characters: with longest
    // 8, a path of 7 is taken and one of 8 refused.
    if (!removed && strnlen(path, longest) >= longest) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (removed) {
        // Erasing an index that has no mapping does nothing and still counts as success.
        g_mappedPaths.erase(portIndex);
    } else {
        g_mappedPaths[portIndex] = path;
    }
    return true;
}

bool FindMappedPortPath(long portIndex, std::string* path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    // find, unlike operator[], adds no empty entry for an unmapped index. The path is copied out
    // under the lock because a later remapping could change or free the stored string.
    const auto mapped = g_mappedPaths.find(portIndex);
    if (mapped == g_mappedPaths.end()) {
        return false;
    }
    *path = mapped->second;
    return true;
}

// Judged by prefix alone: a mapped address with a malformed host or port still counts as a network
// port.
bool IsNetworkPort(long portIndex) {
    std::string path;
    return FindMappedPortPath(portIndex, &path) && MachctlIsNetworkAddress(path.c_str()) != 0;
}

bool SplitNetworkAddress(const std::string& address, bool* telnet, std::string* host,
                         std::string* port) {
    // Past this test one of the two prefixes is present, so an address that is not RFC 2217 must
    // be raw TCP.
    if (MachctlIsNetworkAddress(address.c_str()) == 0) {
        return false;
    }
    *telnet = address.compare(0, std::strlen(MACHCTL_RFC2217_PREFIX), MACHCTL_RFC2217_PREFIX) == 0;
    const std::size_t prefix =
        std::strlen(*telnet ? MACHCTL_RFC2217_PREFIX : MACHCTL_RAW_TCP_PREFIX);
    return SplitHostPort(address.substr(prefix), false, host, port);
}

bool SplitListenAddress(const std::string& address, std::string* host, std::string* port) {
    const std::size_t prefix = std::strlen(MACHCTL_RAW_TCP_PREFIX);
    // The prefix test must come first: substr throws when its start lies beyond the end of a
    // shorter address.
    return address.compare(0, prefix, MACHCTL_RAW_TCP_PREFIX) == 0 &&
           SplitHostPort(address.substr(prefix), true, host, port);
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

unsigned char MachctlSetConnectTimeout(std::uint32_t milliseconds) {
    // Both limits are themselves allowed; a refused value leaves the previous time-out in force.
    if (milliseconds < MACHCTL_CONNECT_TIMEOUT_MIN_MS ||
        milliseconds > MACHCTL_CONNECT_TIMEOUT_MAX_MS) {
        return 0;
    }
    machctl::platform::g_connectTimeoutMs.store(milliseconds);
    return 1;
}

std::uint32_t MachctlGetConnectTimeout() {
    return machctl::platform::ConnectTimeoutMs();
}

// The texts are string literals, so the caller must not free them; null means the code is not one
// of those listed here.
const char* MachctlNetworkErrorText(std::uint32_t error) {
    switch (error) {
        case MACHCTL_HOST_NOT_FOUND_ERROR:
            return "host not found";
        case MACHCTL_LOOKUP_TIMEOUT_ERROR:
            return "the name lookup did not end within the connect time-out";
        case MACHCTL_SERVER_CLOSED_ERROR:
            return "the server closed the connection";
        case MACHCTL_NOT_RFC2217_ERROR:
            return "the server does not speak RFC 2217";
        default:
            return nullptr;
    }
}
