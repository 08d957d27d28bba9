// Transfers of the POSIX backend: reads and writes on the non-blocking descriptor within the
// port's time-outs, the input queue counted with FIONREAD, purges, and the wait for queued
// bytes. Waits for bytes on their way sleep for their time on the wire rather than waking for
// each one that arrives.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/PosixBackend.h"

namespace machctl {
namespace platform {

namespace {

// The time a byte of the given number of half bits takes at the given baud rate, rounded up:
// a wait for bytes never ends before they can have arrived. (The emulator, the peer, paces
// its bytes at the time rounded down, never slower than a real line.)
constexpr std::uint64_t ByteNs(std::uint64_t halfBits, std::uint64_t baud) {
    return (halfBits * 500000000u + baud - 1) / baud;
}

// The pace assumed before the line is configured: the 9-pin line the machines configure,
// 38400 baud and 11 bits a byte (start, 8 data, parity, stop): 11 / 38400 s = 286458.33 ns,
// so 286459 ns.
constexpr std::uint64_t kUnconfiguredByteNs = ByteNs(2 * 11, 38400);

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
    return ByteNs(halfBits, settings.BaudRate);
}

// The time a byte takes on the device's line, or on the 9-pin line before it is configured.
std::uint64_t LineByteNs(const PosixDevice& device) {
    const std::uint64_t configured = ByteTimeNs(device.kept);
    return configured != 0 ? configured : kUnconfiguredByteNs;
}

// Counts the terminal's input queue with FIONREAD and keeps the count.
bool CountQueued(PosixDevice* device, std::uint32_t* queuedBytes) {
    int queued = 0;
    if (ioctl(device->fd, FIONREAD, &queued) != 0 || queued < 0) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(queued);
    device->counted = *queuedBytes;
    return true;
}

// Moves count bytes with read or write on a non-blocking descriptor, waiting with poll until
// the transfer is complete or the deadline passes. With a byte time, the transfer waits for
// the first byte before it tries (it is called as the line has just been given a frame), and
// once bytes flow it sleeps for those still due rather than waking for each one that
// arrives. False on an error of the device.
template <typename Transfer>
bool TransferWithin(int fd, short event, std::uint32_t count, std::uint64_t budgetMs,
                    std::uint64_t byteNs, std::uint32_t* moved, Transfer transfer) {
    const std::uint64_t deadline = NowNanoseconds() + budgetMs * kNanosecondsPerMillisecond;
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
                    SleepUntilNanoseconds(std::min(due, std::max(now, deadline)));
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
        if (NowNanoseconds() >= deadline) {
            return true;  // timed out with what was transferred
        }
        if (!PollUntil(fd, event, deadline)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool PollUntil(int fd, short event, std::uint64_t deadlineNs) {
    const std::uint64_t now = NowNanoseconds();
    const std::uint64_t leftMs =
        deadlineNs > now
            ? (deadlineNs - now + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond
            : 0;
    pollfd waiting{fd, event, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(leftMs));
    if (ready < 0 && errno != EINTR) {
        return false;
    }
    return ready <= 0 || (waiting.revents & (POLLERR | POLLNVAL)) == 0;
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
        device->countedAtNs = 0;
    }
    if (device->network != nullptr) {
        return PurgeNetworkLine(device, purgeFlags);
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

bool ClearErrorsAndCountQueued(DeviceHandle handle, std::uint32_t* queuedBytes) {
    PosixDevice* device = DeviceOf(handle);
    if (device != nullptr && device->network != nullptr) {
        return CountNetworkQueued(device, queuedBytes);
    }
    if (device == nullptr) {
        return false;
    }
    // The count with which a wait for bytes has just ended, its count reached, stands for this
    // one within a byte's time on the line with no read or purge between: the queue can only
    // have grown since, by no more than the byte then on the wire, as after any count taken a
    // moment sooner. The read that follows a wait for its reply so asks the terminal once.
    const std::uint64_t countedAt = device->countedAtNs;
    device->countedAtNs = 0;
    if (countedAt != 0 && NowNanoseconds() - countedAt < LineByteNs(*device)) {
        *queuedBytes = device->counted;
        return true;
    }
    return CountQueued(device, queuedBytes);
}

bool WaitForQueuedBytes(DeviceHandle handle, std::uint32_t count, std::uint32_t timeoutMs,
                        std::uint32_t* queuedBytes) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    if (device->network != nullptr) {
        return WaitForNetworkBytes(device, count, timeoutMs, queuedBytes);
    }
    // poll wakes on the first byte (at once when input is already queued); the rest of the
    // reply is then waited for by its time on the wire, in one sleep rather than a wake-up for
    // each byte that lands. The sleep ends a quarter of a byte's time into the last byte's: a
    // wake-up comes later than asked by tens of microseconds, which the waits for the first
    // byte and for the last would otherwise add up; a last byte not in yet is waited for by
    // another quarter.
    const std::uint64_t byteNs = LineByteNs(*device);
    const std::uint64_t deadline = NowNanoseconds() + timeoutMs * kNanosecondsPerMillisecond;
    device->countedAtNs = 0;
    if (count == 0) {
        return CountQueued(device, queuedBytes);  // nothing to wait for
    }
    // Bytes counted and not read since are in the queue: the reply is on its way (a wait in
    // the next pause after one that ended with part of it).
    bool flowing = device->counted != 0;
    for (;;) {
        if (!flowing && !PollUntil(device->fd, POLLIN, deadline)) {
            return false;
        }
        if (!CountQueued(device, queuedBytes)) {
            return false;
        }
        const std::uint64_t now = NowNanoseconds();
        if (*queuedBytes >= count) {
            device->countedAtNs = now;
            return true;
        }
        if (now >= deadline) {
            return true;
        }
        flowing = *queuedBytes != 0;
        if (flowing) {
            const std::uint64_t lastByteNs = (count - *queuedBytes - 1) * byteNs + byteNs / 4;
            SleepUntilNanoseconds(std::min(deadline, now + lastByteNs));
        }
    }
}

std::uint32_t ReplyFlightMs(DeviceHandle handle) {
    const PosixDevice* device = DeviceOf(handle);
    return device != nullptr && device->network != nullptr ? NetworkRoundTripMs(device) : 0;
}

bool ReadDevice(DeviceHandle handle, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* bytesRead) {
    PosixDevice* device = DeviceOf(handle);
    if (device == nullptr) {
        return false;
    }
    if (device->network != nullptr) {
        return ReadNetworkLine(device, buffer, count, bytesRead);
    }
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.readTotalMultiplier,
                                                device->timeouts.readTotalConstant, count);
    const std::uint64_t byteNs = device->counted >= count ? 0 : ByteTimeNs(device->kept);
    device->counted = 0;
    device->countedAtNs = 0;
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
    if (device->network != nullptr) {
        return WriteNetworkLine(device, bytes, count, bytesWritten);
    }
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.writeTotalMultiplier,
                                                device->timeouts.writeTotalConstant, count);
    return TransferWithin(
        device->fd, POLLOUT, count, budget, 0, bytesWritten,
        [&](std::uint32_t done) { return write(device->fd, bytes + done, count - done); });
}

}  // namespace platform
}  // namespace machctl
