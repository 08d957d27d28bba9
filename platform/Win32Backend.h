// What the files of the Win32 backend share: PlatformWin32.cpp holds the heap, the clock, the
// lock and the comm device calls, Win32Network.cpp the same primitives on a Winsock socket to
// a device server (RFC 2217 or raw), for a port index mapped to a network address. Internal to
// the backend.
#ifndef MACHCTL_PLATFORM_WIN32BACKEND_H
#define MACHCTL_PLATFORM_WIN32BACKEND_H

#include <cstdint>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

// A connection to a device server. The handle the seam hands out for one is its socket, a
// kernel handle as a comm device's is, so the two never share a value.
struct Win32NetworkLine;

// The network line behind the handle; null for a comm device.
Win32NetworkLine* NetworkLineOf(DeviceHandle device);

// When the host mapped the index to a network address, connects to it (and negotiates RFC
// 2217 for rfc2217://) within the connect time-out and sets *mapped; on failure *osError
// receives the Winsock error number. *mapped false: the index opens its system name.
DeviceHandle OpenMappedNetworkDevice(long portIndex, bool* mapped, std::uint32_t* osError);

// The primitives' meaning on a network line.
bool CloseNetworkLine(Win32NetworkLine* line);
bool PurgeNetworkLine(Win32NetworkLine* line, std::uint32_t purgeFlags);
void SetNetworkTimeouts(Win32NetworkLine* line, const SerialTimeouts& timeouts);
void ReadNetworkSettings(Win32NetworkLine* line, LineSettings* settings);
bool WriteNetworkSettings(Win32NetworkLine* line, const LineSettings& settings);
bool DropNetworkDtr(Win32NetworkLine* line);
std::uint32_t NetworkRoundTripMs(const Win32NetworkLine* line);
bool CountNetworkQueued(Win32NetworkLine* line, std::uint32_t* queuedBytes);
bool WaitForNetworkBytes(Win32NetworkLine* line, std::uint32_t count, std::uint32_t timeoutMs,
                         std::uint32_t* queuedBytes);
bool ReadNetworkLine(Win32NetworkLine* line, unsigned char* buffer, std::uint32_t count,
                     std::uint32_t* bytesRead);
bool WriteNetworkLine(Win32NetworkLine* line, const unsigned char* bytes, std::uint32_t count,
                      std::uint32_t* bytesWritten);

}  // namespace platform
}  // namespace machctl

#endif
