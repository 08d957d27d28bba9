// What the files of the POSIX backend share: the clock, the open device, the path a port index
// resolves to and the raw mode of a terminal. The backend is one file a concern:
//   PosixHeap.cpp       the library heap on malloc
//   PosixClock.cpp      the monotonic clock, the tick count and the pause
//   PosixPortPaths.cpp  which device file a port index opens, and the host's mapping
//   PosixDevice.cpp     opening a device exclusively and closing it
//   PosixLine.cpp       line settings on termios and the modem lines
//   PosixTransfer.cpp   reads, writes, queued bytes and the waits for them
//   PosixNetwork.cpp    the same primitives on a socket to a device server (RFC 2217 or raw)
//   PosixDeviceLine.cpp the lines a device serves as a deck (platform/DeviceLine.h)
// The lock is StdLock.cpp, the threads StdThread.cpp. Internal to the backend.
#ifndef MACHCTL_PLATFORM_POSIXBACKEND_H
#define MACHCTL_PLATFORM_POSIXBACKEND_H

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;

// The monotonic clock in nanoseconds: the one reading every time of the backend comes from.
std::uint64_t NowNanoseconds();

// Sleeps to an absolute time of NowNanoseconds.
void SleepUntilNanoseconds(std::uint64_t wake);

// Linux's line discipline holds 4096 bytes; larger queues cannot be promised, and a network
// line buffers no more than a terminal would.
constexpr long kLargestQueue = 4096;

// A connection to a device server, for a device that is one (PosixNetwork.cpp).
struct NetworkLine;

// An open device. The handle the seam hands out is a pointer to one.
struct PosixDevice {
    int fd;                // the terminal, or the socket of a network line
    NetworkLine* network;  // null for a terminal
    SerialTimeouts timeouts;
    // Members termios has no place for, kept as last written so a read gives them back.
    LineSettings kept;
    // What the last count of the input queue found, until the next read or purge: bytes
    // known to be queued are read at once, others are waited for at the line's pace.
    std::uint32_t counted;
    // When a wait for bytes ended with its count queued, the time (of NowNanoseconds) of that
    // count, until the next count, read or purge; else 0.
    std::uint64_t countedAtNs;
};

inline PosixDevice* DeviceOf(DeviceHandle device) {
    return device == kInvalidDevice ? nullptr : reinterpret_cast<PosixDevice*>(device);
}

// A new device on the descriptor, with the time-outs the library's ports set until they set
// their own; null when out of memory.
PosixDevice* NewDevice(int fd, NetworkLine* network);

// The device file a port index opens now.
std::string ResolvePortPath(long portIndex);

// A transfer of count bytes gives up after multiplier * count + constant milliseconds.
inline std::uint64_t TotalTimeoutMs(std::uint32_t multiplier, std::uint32_t constant,
                                    std::uint32_t count) {
    return static_cast<std::uint64_t>(multiplier) * count + constant;
}

// Waits with poll until the descriptor is ready for the event or the deadline (of
// NowNanoseconds) passes. False on an error of the device.
bool PollUntil(int fd, short event, std::uint64_t deadlineNs);

// Connects to the network address (MachctlIsNetworkAddress; and negotiates RFC 2217 for rfc2217://)
// within the connect time-out; on failure *osError receives the system's error number.
DeviceHandle OpenNetworkDevice(const std::string& address, std::uint32_t* osError);
// The primitives' meaning on a network line; the device's network is set.
void CloseNetworkLine(PosixDevice* device);
bool PurgeNetworkLine(PosixDevice* device, std::uint32_t purgeFlags);
bool WriteNetworkSettings(PosixDevice* device, const LineSettings& settings);
bool DropNetworkDtr(PosixDevice* device);
bool CountNetworkQueued(PosixDevice* device, std::uint32_t* queuedBytes);
std::uint32_t NetworkRoundTripMs(const PosixDevice* device);
bool WaitForNetworkBytes(PosixDevice* device, std::uint32_t count, std::uint32_t timeoutMs,
                         std::uint32_t* queuedBytes);
bool ReadNetworkLine(PosixDevice* device, unsigned char* buffer, std::uint32_t count,
                     std::uint32_t* bytesRead);
bool WriteNetworkLine(PosixDevice* device, const unsigned char* bytes, std::uint32_t count,
                      std::uint32_t* bytesWritten);

// Opens a terminal for reading and writing without waiting, held exclusively (TIOCEXCL turns
// away every later open but root's, flock even root's) and raw (MakeRaw): its descriptor, or
// -1 with *error the system's error number (ENOTTY for a file that is no terminal, EBUSY for
// one held elsewhere).
int OpenExclusiveTerminal(const char* path, int* error);
// Gives up the hold of OpenExclusiveTerminal and closes the descriptor.
bool ReleaseAndClose(int fd);

// Puts a freshly opened terminal in raw mode, with the receiver on, modem control off and no
// flow control. False, with errno set, when the terminal refused.
bool MakeRaw(int fd);

}  // namespace platform
}  // namespace machctl

#endif
