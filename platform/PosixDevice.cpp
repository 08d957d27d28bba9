// Opening a serial device on POSIX and closing it. A device is held exclusively two ways:
// TIOCEXCL turns away every later open but root's, and flock turns away even root's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/PosixBackend.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

namespace {

// Until the caller sets its own, a transfer of n bytes gives up after n + 10 ms, the bounds
// the library's ports set.
const SerialTimeouts kTimeoutsUntilSet = {0, 1, 10, 1, 10};

}  // namespace

// Gives up the exclusive hold before closing. A terminal whose other side stays open (a
// pseudo-terminal, a device another process keeps) keeps TIOCEXCL set after the last close,
// and every later open by anyone but root would fail with EBUSY.
bool ReleaseAndClose(int fd) {
    ioctl(fd, TIOCNXCL);  // harmless when it was never set
    flock(fd, LOCK_UN);
    return close(fd) == 0;
}

int OpenExclusiveTerminal(const char* path, int* error) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    int refusal = 0;
    if (!isatty(fd)) {
        refusal = ENOTTY;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock holds even against root, whom TIOCEXCL lets through.
        refusal = errno == EWOULDBLOCK ? EBUSY : errno;
    }
    if (refusal != 0) {
        // Refused before taking the hold, the opener closes its own descriptor and nothing
        // else: the exclusive flag belongs to the terminal, not to a descriptor, and clearing
        // it here would open the holder's device to every user.
        close(fd);
        *error = refusal;
        return -1;
    }
    // Held from here on: a failure gives the hold up again.
    if (ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd)) {
        *error = errno;
        ReleaseAndClose(fd);
        return -1;
    }
    return fd;
}

PosixDevice* NewDevice(int fd, NetworkLine* network) {
    PosixDevice* device = new (std::nothrow) PosixDevice;
    if (device != nullptr) {
        device->fd = fd;
        device->network = network;
        device->timeouts = kTimeoutsUntilSet;
        device->kept = LineSettings{};
        device->counted = 0;
        device->countedAtNs = 0;
    }
    return device;
}

DeviceHandle OpenSerialDevice(long portIndex, const unsigned short*, std::uint32_t* osError) {
    const std::string path = ResolvePortPath(portIndex);
    if (MachctlIsNetworkAddress(path.c_str()) != 0) {
        return OpenNetworkDevice(path, osError);
    }
    int failure = 0;
    const int fd = OpenExclusiveTerminal(path.c_str(), &failure);
    if (fd < 0) {
        *osError = static_cast<std::uint32_t>(failure);
        return kInvalidDevice;
    }
    PosixDevice* device = NewDevice(fd, nullptr);
    if (device == nullptr) {
        ReleaseAndClose(fd);
        *osError = static_cast<std::uint32_t>(ENOMEM);
        return kInvalidDevice;
    }
    return reinterpret_cast<DeviceHandle>(device);
}

bool CloseDevice(DeviceHandle handle) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    if (device->network != nullptr) {
        CloseNetworkLine(device);
        return true;
    }
    const bool closed = ReleaseAndClose(device->fd);
    delete device;
    return closed;
}

}  // namespace platform
}  // namespace machctl
