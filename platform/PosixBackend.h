// What the files of the POSIX backend share: the clock, the open device, the path a port index
// resolves to and the raw mode of a terminal. The backend is one file a concern:
//   PosixHeap.cpp       the library heap on malloc
//   PosixClock.cpp      the monotonic clock, the tick count and the pause
//   PosixPortPaths.cpp  which device file a port index opens, and the host's mapping
//   PosixDevice.cpp     opening a device exclusively and closing it
//   PosixLine.cpp       line settings on termios and the modem lines
//   PosixTransfer.cpp   reads, writes, queued bytes and the waits for them
// The lock is StdLock.cpp. Internal to the backend.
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

// An open device. The handle the seam hands out is a pointer to one.
struct PosixDevice {
    int fd;
    SerialTimeouts timeouts;
    // Members termios has no place for, kept as last written so a read gives them back.
    LineSettings kept;
    // What the last count of the input queue found, until the next read or purge: bytes
    // known to be queued are read at once, others are waited for at the line's pace.
    std::uint32_t counted;
};

inline PosixDevice* DeviceOf(DeviceHandle device) {
    return device == kInvalidDevice ? nullptr : reinterpret_cast<PosixDevice*>(device);
}

// The device file a port index opens now.
std::string ResolvePortPath(long portIndex);

// Puts a freshly opened terminal in raw mode, with the receiver on, modem control off and no
// flow control. False, with errno set, when the terminal refused.
bool MakeRaw(int fd);

}  // namespace platform
}  // namespace machctl

#endif
