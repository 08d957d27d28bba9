// What the POSIX and Win32 backends share about the address a port index opens: the host's
// mapping of indices (MachctlMapSerialPort), what a network address names and how it is
// connected to. Internal to the backends.
#ifndef MACHCTL_PLATFORM_PORTADDRESS_H
#define MACHCTL_PLATFORM_PORTADDRESS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace machctl {
namespace platform {

// How long the name lookup and the connection together (and, for RFC 2217, the server's answer
// to the negotiation again) may take now: MachctlSetConnectTimeout's.
std::uint32_t ConnectTimeoutMs();

// Work that runs on a thread of its own while its caller waits for it for a while only: the
// thread and the caller share it, and whichever of them is done with it last frees it.
class AbandonableWork {
  public:
    virtual ~AbandonableWork() = default;
    virtual void Run() = 0;
};

enum class WorkOutcome { kDone, kTimedOut, kNotStarted };

// Runs work->Run() on a thread of its own and waits for it for timeoutMs at most. kDone: it
// ran, its results are the caller's to read. kTimedOut: it runs on, and its thread frees it
// when it ends. kNotStarted: no thread could be made.
WorkOutcome RunWithin(const std::shared_ptr<AbandonableWork>& work, std::uint32_t timeoutMs);
// Keep-alive: a silent peer is probed after 5 s idle, every second, and given up after 3.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 1;
constexpr int kKeepAliveProbes = 3;

// Maps the index to the path; a null or empty path removes the mapping. False, with nothing
// changed, for a path of longest characters or more.
bool MapPortPath(long portIndex, const char* path, std::size_t longest);
// The path mapped for the index into *path; false when none is.
bool FindMappedPortPath(long portIndex, std::string* path);
// True when the index is mapped to a network address. An index that is not mapped opens a local
// device on both systems (a device file on POSIX, the system's COMn on Windows).
bool IsNetworkPort(long portIndex);

// A network line takes in no more decoded bytes than a terminal's queue holds (Linux's line
// discipline, 4096 bytes); the rest waits in the socket, as a full queue holds back a line.
constexpr std::size_t kNetworkLineQueue = 4096;

// Splits a network address (MachctlIsNetworkAddress) into its kind (RFC 2217 when *telnet,
// raw TCP otherwise), host and port; HOST may be an IPv6 address in brackets. False when it is
// not one.
bool SplitNetworkAddress(const std::string& address, bool* telnet, std::string* host,
                         std::string* port);
// Splits a raw TCP address a device listens on (tcp://HOST:PORT) into host and port; HOST may
// be empty (the device's choice) and PORT 0 (a free one). False when it is not one.
bool SplitListenAddress(const std::string& address, std::string* host, std::string* port);

}  // namespace platform
}  // namespace machctl

#endif
