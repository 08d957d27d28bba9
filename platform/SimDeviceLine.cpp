// The simulated platform serves no device lines: a device there is driven by Receive and
// TakeDue on the test's virtual clock.
#include "machine/MachineDefs.h"
#include "platform/DeviceLine.h"
#include "platform/Platform.h"

namespace machctl {
namespace platform {

long OpenDeviceLine(const char* address, DeviceLine** line, DeviceLineWords* words) {
    *line = nullptr;
    SayDeviceLine(words, "cannot open %s: the simulated platform has no lines", address);
    return MACHERR_PORT_NOT_OPEN;
}

// No line is ever open, so none of these is reached with one.
void CloseDeviceLine(DeviceLine*) {}

const char* DeviceLinePath(const DeviceLine*) {
    return "";
}

std::intptr_t DeviceLinePollHandle(const DeviceLine*) {
    return -1;
}

std::uint32_t DeviceLineHangUps(const DeviceLine*) {
    return 0;
}

long ReadDeviceLine(DeviceLine*, unsigned char*, std::size_t, DeviceLineWords*) {
    return -1;
}

bool WriteDeviceLine(DeviceLine*, const unsigned char*, std::size_t, DeviceLineWords*) {
    return false;
}

void WaitDeviceLine(DeviceLine*, std::uint64_t) {}

void WakeDeviceLine(DeviceLine*) {}

// The virtual clock, in whole milliseconds.
std::uint64_t DeviceLineNowUs() {
    return static_cast<std::uint64_t>(TickCountMilliseconds()) * 1000u;
}

}  // namespace platform
}  // namespace machctl
