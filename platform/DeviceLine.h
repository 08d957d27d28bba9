// The lines a device serves as a deck (device/SonyDeviceLine.cpp), one backend file each:
//   PosixDeviceLine.cpp  a terminal, a new pseudo-terminal ("pty"), a tcp:// listener
//   Win32DeviceLine.cpp  a COM port (overlapped, an event signalled as bytes arrive)
//   SimDeviceLine.cpp    none: the simulated platform refuses every line
// Every call but WakeDeviceLine comes from the one thread serving the line. Reads and writes
// never wait; WaitDeviceLine is the one wait. Internal to the library.
#ifndef MACHCTL_PLATFORM_DEVICELINE_H
#define MACHCTL_PLATFORM_DEVICELINE_H

#include <cstddef>
#include <cstdint>

#include "device/SonyDevice.h"
#include "platform/FormatCheck.h"

namespace machctl {
namespace platform {

// An open line. Opaque outside its backend file.
struct DeviceLine;

// The system's words for a failure, with the path it concerns (never cut short).
struct DeviceLineWords {
    char text[DEVICE_ADDRESS_CAPACITY + 256];
};

// Prints into the words (cut to their size). Defined with the device's line
// (device/SonyDeviceLine.cpp), for every backend.
void SayDeviceLine(DeviceLineWords* words, const char* format, ...) MACHCTL_PRINTF(2, 3);

// Opens the line at address (a device's Open takes the same words). 0, or
// MACHERR_INVALID_ARGUMENT (an address of no kind the backend serves), MACHERR_PORT_NOT_OPEN
// (the system refused: *words says why), MACHERR_OUT_OF_MEMORY; *line is null on failure.
long OpenDeviceLine(const char* address, DeviceLine** line, DeviceLineWords* words);
void CloseDeviceLine(DeviceLine* line);

// The path a controller opens (the pseudo-terminal's slave, the listening address with the
// port it took, or the address given).
const char* DeviceLinePath(const DeviceLine* line);

// What a host's loop waits on: a descriptor that polls readable (POSIX) or an event that is
// signalled (Windows) when bytes or a controller arrive. May change after a read.
std::intptr_t DeviceLinePollHandle(const DeviceLine* line);

// Reads what has arrived, without waiting, into buffer: the count (0 when nothing has), or -1
// when the line failed (*words says why). A listener takes a controller waiting here (-1
// when the system would not hand one over: it then rests a while, its poll handle quiet),
// turns away any other while it has one, and when its controller hangs up goes back to
// waiting for the next.
long ReadDeviceLine(DeviceLine* line, unsigned char* buffer, std::size_t capacity,
                    DeviceLineWords* words);

// How many controllers have hung up on the line since it opened (a tcp:// listener's; 0 on a
// line that has no controllers to come and go): when it changes, what the last one left (a
// reply on its way, half a block) is not for the next.
std::uint32_t DeviceLineHangUps(const DeviceLine* line);

// Writes the bytes without waiting. Bytes the line has no room for, or no controller to take,
// are lost, as on a wire nobody listens to. False when the line failed (*words says why).
bool WriteDeviceLine(DeviceLine* line, const unsigned char* bytes, std::size_t count,
                     DeviceLineWords* words);

// Waits until bytes or a controller arrive, WakeDeviceLine is called, or the deadline (of
// DeviceLineNowUs; UINT64_MAX: none) comes. A wake before the wait ends the wait at once.
void WaitDeviceLine(DeviceLine* line, std::uint64_t deadlineUs);
// Ends the serving thread's wait; from any thread.
void WakeDeviceLine(DeviceLine* line);

// The line's clock, in microseconds: CLOCK_MONOTONIC on POSIX.
std::uint64_t DeviceLineNowUs();

}  // namespace platform
}  // namespace machctl

#endif
