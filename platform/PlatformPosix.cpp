// POSIX backend: the heap, clock_nanosleep and CLOCK_MONOTONIC, and serial devices on
// termios. The lock is StdLock.cpp.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/Platform.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

void* HeapAllocate(std::size_t bytes) noexcept {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void HeapRelease(void* block) noexcept {
    std::free(block);
}

namespace {

std::uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Sleeps to an absolute deadline on the monotonic clock: a signal cannot stretch the sleep,
// and the wake-up is not late by the time spent between reading the clock and going to sleep.
void SleepUntilNanoseconds(std::uint64_t wake) {
    const timespec due{static_cast<time_t>(wake / 1000000000u),
                       static_cast<long>(wake % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

}  // namespace

void SleepMilliseconds(std::uint32_t milliseconds) {
    SleepUntilNanoseconds(NowNanoseconds() + static_cast<std::uint64_t>(milliseconds) * 1000000u);
}

std::uint32_t TickCountMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds);  // truncated: wraps like a 32-bit tick
}

// ---- Serial devices on termios ------------------------------------------------------------

namespace {

// Linux's line discipline holds 4096 bytes; larger queues cannot be promised.
const long kLargestQueue = 4096;

struct PosixDevice {
    int fd;
    SerialTimeouts timeouts;
    // Members termios has no place for, kept as last written so a read gives them back.
    LineSettings kept;
    // What the last count of the input queue found, until the next read or purge: bytes
    // known to be queued are read at once, others are waited for at the line's pace.
    std::uint32_t counted;
};

PosixDevice* DeviceOf(DeviceHandle device) {
    return device == kInvalidDevice ? nullptr : reinterpret_cast<PosixDevice*>(device);
}

std::mutex g_pathLock;
std::map<long, std::string> g_mappedPaths;

std::string ResolvePortPath(long portIndex) {
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        const auto mapped = g_mappedPaths.find(portIndex);
        if (mapped != g_mappedPaths.end()) {
            return mapped->second;
        }
    }
    if (portIndex == 0) {
        return "/dev/encport1";
    }
    char path[64];
    std::snprintf(path, sizeof path, "/dev/com%ld", portIndex);
    if (portIndex < 0 || access(path, F_OK) == 0) {
        return path;  // a negative index names nothing that exists
    }
    std::snprintf(path, sizeof path, "/dev/ttyS%ld", portIndex - 1);
    return path;
}

struct SpeedEntry {
    std::uint32_t baud;
    speed_t code;
};

const SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool SpeedCode(std::uint32_t baud, speed_t* code) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baud) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

std::uint32_t BaudOf(speed_t code) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == code) {
            return entry.baud;
        }
    }
    return 0;
}

std::uint64_t NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Moves count bytes with read or write on a non-blocking descriptor, waiting with poll until
// the transfer is complete or the deadline passes. With a byte time, the transfer waits for
// the first byte before it tries (it is called as the line has just been given a frame), and
// once bytes flow it sleeps for those still due rather than waking for each one that
// arrives. False on an error of the device.
template <typename Transfer>
bool TransferWithin(int fd, short event, std::uint32_t count, std::uint64_t budgetMs,
                    std::uint64_t byteNs, std::uint32_t* moved, Transfer transfer) {
    const std::uint64_t deadline = NowMilliseconds() + budgetMs;
    *moved = 0;
    bool tryNow = byteNs == 0;
    while (*moved < count) {
        if (tryNow) {
            const ssize_t n = transfer(*moved);
            if (n > 0) {
                *moved += static_cast<std::uint32_t>(n);
                if (byteNs != 0 && *moved < count) {
                    const std::uint64_t now = NowNanoseconds();
                    const std::uint64_t due = now + (count - *moved) * byteNs;
                    SleepUntilNanoseconds(std::min(due, std::max(now, deadline * 1000000u)));
                }
                continue;
            }
            if (n == 0) {
                return true;  // end of file: nothing more will come
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
        }
        tryNow = true;
        const std::uint64_t now = NowMilliseconds();
        if (now >= deadline) {
            return true;  // timed out with what was transferred
        }
        pollfd waiting{fd, event, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0 && (waiting.revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
    return true;
}

// A transfer of count bytes gives up after multiplier * count + constant milliseconds.
std::uint64_t TotalTimeoutMs(std::uint32_t multiplier, std::uint32_t constant,
                             std::uint32_t count) {
    return static_cast<std::uint64_t>(multiplier) * count + constant;
}

// Gives up the exclusive hold before closing. A terminal whose other side stays open (a
// pseudo-terminal, a device another process keeps) keeps TIOCEXCL set after the last close,
// and every later open by anyone but root would fail with EBUSY.
bool ReleaseAndClose(int fd) {
    ioctl(fd, TIOCNXCL);  // harmless when it was never set
    flock(fd, LOCK_UN);
    return close(fd) == 0;
}

void SetModemLine(int fd, int line, bool raised) {
    // A pseudo-terminal has no modem lines; the settings still apply.
    ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

}  // namespace

DeviceHandle OpenSerialDevice(long portIndex, const unsigned short*, std::uint32_t* osError) {
    const std::string path = ResolvePortPath(portIndex);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *osError = static_cast<std::uint32_t>(errno);
        return kInvalidDevice;
    }
    int failure = 0;
    termios raw{};
    if (!isatty(fd)) {
        failure = ENOTTY;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock holds even against root, whom TIOCEXCL lets through.
        failure = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &raw) != 0) {
        failure = errno;
    } else {
        cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (tcsetattr(fd, TCSANOW, &raw) != 0) {
            failure = errno;
        }
    }
    PosixDevice* device = failure == 0 ? new (std::nothrow) PosixDevice : nullptr;
    if (device == nullptr) {
        ReleaseAndClose(fd);
        *osError = static_cast<std::uint32_t>(failure != 0 ? failure : ENOMEM);
        return kInvalidDevice;
    }
    device->fd = fd;
    // Until the caller sets its own, transfers are bounded the way the library bounds them.
    device->timeouts = SerialTimeouts{0, 1, 10, 1, 10};
    device->kept = LineSettings{};
    device->counted = 0;
    return reinterpret_cast<DeviceHandle>(device);
}

bool SetQueueSizes(DeviceHandle handle, long inputBytes, long outputBytes) {
    return DeviceOf(handle) != nullptr && inputBytes >= 0 && outputBytes >= 0 &&
           inputBytes <= kLargestQueue && outputBytes <= kLargestQueue;
}

bool PurgeQueues(DeviceHandle handle, std::uint32_t purgeFlags) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    const bool input = (purgeFlags & kPurgeRxClear) != 0;
    const bool output = (purgeFlags & kPurgeTxClear) != 0;
    if (!input && !output) {
        return true;  // transfers are synchronous: there is nothing pending to abort
    }
    if (input) {
        device->counted = 0;
    }
    return tcflush(device->fd, input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH)) == 0;
}

bool SetTimeouts(DeviceHandle handle, const SerialTimeouts& timeouts) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    device->timeouts = timeouts;
    return true;
}

bool ReadLineSettings(DeviceHandle handle, LineSettings* settings) {
    PosixDevice* device = DeviceOf(handle);
    termios attributes{};
    if (device == nullptr || tcgetattr(device->fd, &attributes) != 0) {
        return false;
    }
    const std::uint32_t length = settings->length;
    *settings = device->kept;
    settings->length = length;
    settings->BaudRate = BaudOf(cfgetospeed(&attributes));
    switch (attributes.c_cflag & CSIZE) {
        case CS5:
            settings->ByteSize = 5;
            break;
        case CS6:
            settings->ByteSize = 6;
            break;
        case CS7:
            settings->ByteSize = 7;
            break;
        default:
            settings->ByteSize = 8;
            break;
    }
    settings->Parity = (attributes.c_cflag & PARENB) == 0   ? 0
                       : (attributes.c_cflag & PARODD) != 0 ? 1
                                                            : 2;
    settings->StopBits = (attributes.c_cflag & CSTOPB) != 0 ? 2 : 0;
    settings->fBinary = 1;
    settings->fParity = (attributes.c_iflag & INPCK) != 0 ? 1 : 0;
    settings->fOutxCtsFlow = (attributes.c_cflag & CRTSCTS) != 0 ? 1 : 0;
    settings->fOutxDsrFlow = 0;
    settings->fOutX = (attributes.c_iflag & IXON) != 0 ? 1 : 0;
    settings->fInX = (attributes.c_iflag & IXOFF) != 0 ? 1 : 0;
    settings->XonChar = attributes.c_cc[VSTART];
    settings->XoffChar = attributes.c_cc[VSTOP];
    return true;
}

bool WriteLineSettings(DeviceHandle handle, const LineSettings& settings) {
    PosixDevice* device = DeviceOf(handle);
    termios attributes{};
    speed_t speed = B0;
    if (device == nullptr || tcgetattr(device->fd, &attributes) != 0 ||
        !SpeedCode(settings.BaudRate, &speed)) {
        return false;
    }
    // What termios cannot do fails the call rather than being quietly approximated.
    if (settings.ByteSize < 5 || settings.ByteSize > 8 || settings.Parity > 2 ||
        (settings.StopBits != 0 && settings.StopBits != 2) || settings.fOutxDsrFlow != 0 ||
        settings.fDtrControl > kDtrControlEnable || settings.fRtsControl > kRtsControlEnable) {
        return false;
    }
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    attributes.c_cflag |= kSizes[settings.ByteSize - 5] | CLOCAL | CREAD;
    if (settings.Parity != 0) {
        attributes.c_cflag |= PARENB | (settings.Parity == 1 ? PARODD : 0);
    }
    if (settings.StopBits == 2) {
        attributes.c_cflag |= CSTOPB;
    }
    if (settings.fOutxCtsFlow != 0) {
        attributes.c_cflag |= CRTSCTS;
    }
    attributes.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
    attributes.c_iflag |= (settings.fParity != 0 ? INPCK : 0) | (settings.fOutX != 0 ? IXON : 0) |
                          (settings.fInX != 0 ? IXOFF : 0);
    attributes.c_cc[VSTART] = settings.XonChar;
    attributes.c_cc[VSTOP] = settings.XoffChar;
    if (cfsetispeed(&attributes, speed) != 0 || cfsetospeed(&attributes, speed) != 0) {
        return false;
    }
    // A pseudo-terminal, having no line to frame, forces CS8 and clears PARENB, and the C
    // library then reports EINVAL although everything else was applied. So EINVAL is judged
    // by what the device holds now, like a success: tcsetattr succeeds when any change took.
    if (tcsetattr(device->fd, TCSANOW, &attributes) != 0 && errno != EINVAL) {
        return false;
    }
    const tcflag_t kJudgedControl = PARODD | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    const tcflag_t kJudgedInput = INPCK | IXON | IXOFF;
    termios applied{};
    if (tcgetattr(device->fd, &applied) != 0 || cfgetospeed(&applied) != speed ||
        (applied.c_cflag & kJudgedControl) != (attributes.c_cflag & kJudgedControl) ||
        (applied.c_iflag & kJudgedInput) != (attributes.c_iflag & kJudgedInput)) {
        return false;
    }
    SetModemLine(device->fd, TIOCM_DTR, settings.fDtrControl == kDtrControlEnable);
    SetModemLine(device->fd, TIOCM_RTS, settings.fRtsControl == kRtsControlEnable);
    device->kept = settings;
    return true;
}

bool SetLineEventMask(DeviceHandle handle, std::uint32_t) {
    return DeviceOf(handle) != nullptr;  // no line events are ever monitored here
}

bool DropDtr(DeviceHandle handle) {
    PosixDevice* device = DeviceOf(handle);
    int line = TIOCM_DTR;
    return device != nullptr && ioctl(device->fd, TIOCMBIC, &line) == 0;
}

bool ClearErrorsAndCountQueued(DeviceHandle handle, std::uint32_t* queuedBytes) {
    PosixDevice* device = DeviceOf(handle);
    int queued = 0;
    if (device == nullptr || ioctl(device->fd, FIONREAD, &queued) != 0 || queued < 0) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(queued);
    device->counted = *queuedBytes;
    return true;
}

// The time one byte takes on the line as last configured; 0 before any configuration.
std::uint64_t ByteTimeNs(const LineSettings& settings) {
    if (settings.BaudRate == 0) {
        return 0;
    }
    const std::uint64_t halfBits =
        2u * (1u + settings.ByteSize + (settings.Parity != 0 ? 1u : 0u)) +
        (settings.StopBits == 0   ? 2u
         : settings.StopBits == 1 ? 3u
                                  : 4u);
    return halfBits * 500000000u / settings.BaudRate;
}

bool WaitForQueuedBytes(DeviceHandle handle, std::uint32_t count, std::uint32_t timeoutMs,
                        std::uint32_t* queuedBytes) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    // poll wakes on the first byte; while part of the reply is in, the rest is waited for by
    // its time on the wire rather than by spinning on a readable descriptor.
    const std::uint64_t configuredByteNs = ByteTimeNs(device->kept);
    const std::uint64_t byteNs = configuredByteNs != 0 ? configuredByteNs : 286459u;
    const std::uint64_t deadline = NowNanoseconds() + std::uint64_t{timeoutMs} * 1000000u;
    for (;;) {
        if (!ClearErrorsAndCountQueued(handle, queuedBytes)) {
            return false;
        }
        const std::uint64_t now = NowNanoseconds();
        if (*queuedBytes >= count || now >= deadline) {
            return true;
        }
        if (*queuedBytes == 0) {
            pollfd waiting{device->fd, POLLIN, 0};
            const std::uint64_t leftMs = (deadline - now + 999999u) / 1000000u;
            const int ready = poll(&waiting, 1, static_cast<int>(leftMs));
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready > 0 && (waiting.revents & (POLLERR | POLLNVAL)) != 0) {
                return false;
            }
            continue;
        }
        SleepUntilNanoseconds(std::min(deadline, now + (count - *queuedBytes) * byteNs));
    }
}

bool ReadDevice(DeviceHandle handle, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* bytesRead) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.readTotalMultiplier,
                                                device->timeouts.readTotalConstant, count);
    const std::uint64_t byteNs = device->counted >= count ? 0 : ByteTimeNs(device->kept);
    device->counted = 0;
    return TransferWithin(
        device->fd, POLLIN, count, budget, byteNs, bytesRead,
        [&](std::uint32_t done) { return read(device->fd, buffer + done, count - done); });
}

bool WriteDevice(DeviceHandle handle, const unsigned char* bytes, std::uint32_t count,
                 std::uint32_t* bytesWritten) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.writeTotalMultiplier,
                                                device->timeouts.writeTotalConstant, count);
    return TransferWithin(
        device->fd, POLLOUT, count, budget, 0, bytesWritten,
        [&](std::uint32_t done) { return write(device->fd, bytes + done, count - done); });
}

bool CloseDevice(DeviceHandle handle) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    const bool closed = ReleaseAndClose(device->fd);
    delete device;
    return closed;
}

}  // namespace platform
}  // namespace machctl

unsigned char MachctlMapSerialPort(long portIndex, const char* path) {
    std::lock_guard<std::mutex> guard(machctl::platform::g_pathLock);
    if (path == nullptr || *path == '\0') {
        machctl::platform::g_mappedPaths.erase(portIndex);
        return 1;
    }
    if (strnlen(path, PATH_MAX) >= PATH_MAX) {
        return 0;
    }
    machctl::platform::g_mappedPaths[portIndex] = path;
    return 1;
}

unsigned char MachctlSerialPortPath(long portIndex, char* path, unsigned long size) {
    const std::string resolved = machctl::platform::ResolvePortPath(portIndex);
    if (path == nullptr || size <= resolved.size()) {
        return 0;
    }
    std::memcpy(path, resolved.c_str(), resolved.size() + 1);
    return 1;
}
