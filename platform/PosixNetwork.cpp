// A network line: the serial primitives on a TCP socket to a device server, spoken to over
// RFC 2217 (the codec in Rfc2217.cpp) or as raw bytes. What the exchanges see is what a local
// port shows: the queued-byte count and the waits count decoded data bytes only, reads give
// up by the port's time-outs, and a connection that drops fails every transfer from then on,
// as a device that went away does, until the port is opened again (which connects again).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/HostLookup.h"
#include "platform/NetworkQueue.h"
#include "platform/PosixBackend.h"
#include "platform/Rfc2217.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

struct NetworkLine : NetworkQueue {};

namespace {

std::uint64_t DeadlineAfter(std::uint64_t ms) {
    return NowNanoseconds() + ms * kNanosecondsPerMillisecond;
}

// Sends every byte within the deadline, never raising SIGPIPE. The count sent goes to *sent.
// False when the connection failed.
bool SendWithin(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t deadline,
                std::size_t* sent) {
    *sent = 0;
    while (*sent < count) {
        const ssize_t n = send(fd, bytes + *sent, count - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        if (NowNanoseconds() >= deadline) {
            return true;
        }
        if (!PollUntil(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

// Sends the bytes the line owes the server (negotiation answers, settings, purges) within the
// write time-out of an empty write. False, the line lost, when the connection failed.
bool SendControl(PosixDevice* device, const Bytes& bytes) {
    std::size_t sent = 0;
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.writeTotalMultiplier,
                                                device->timeouts.writeTotalConstant, 0);
    if (bytes.empty() ||
        (SendWithin(device->fd, bytes.data(), bytes.size(), DeadlineAfter(budget), &sent) &&
         sent == bytes.size())) {
        return true;
    }
    device->network->lost = true;
    return false;
}

// Acknowledges what was received at once rather than after the delayed-ACK timer (some 40 ms).
// A server that sends a reply a byte a segment (ser2net with chardelay off) and holds small
// segments back until the last is acknowledged (Nagle) would otherwise hand over the first
// byte at once and the rest a timer later. Linux leaves quick-ACK mode by itself, so it is
// asked for after every read that took bytes.
void AckAtOnce(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Takes in what the socket holds now, decoded, while the decoded bytes fit in a terminal's
// queue (what does not stays in the socket, as a full line discipline holds back a line).
// False when the line is lost.
bool TakeIn(PosixDevice* device) {
    NetworkLine& line = *device->network;
    unsigned char chunk[1024];
    Bytes answers;
    while (!line.lost && line.Room() > 0) {
        const ssize_t n =
            recv(device->fd, chunk, std::min(line.Room(), sizeof chunk), MSG_DONTWAIT);
        if (n > 0) {
            line.Received(chunk, static_cast<std::size_t>(n), &answers);
            AckAtOnce(device->fd);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        line.lost = true;  // closed by the server (0) or failed
    }
    return SendControl(device, answers) && !line.lost;
}

// Waits until decoded bytes reach count (or fill the queue) or the deadline passes. False when
// the line is lost.
bool TakeInUntil(PosixDevice* device, std::size_t count, std::uint64_t deadline) {
    for (;;) {
        if (!TakeIn(device)) {
            return false;
        }
        const std::size_t decoded = device->network->decoded.size();
        if (decoded >= count || decoded >= kNetworkLineQueue || NowNanoseconds() >= deadline) {
            return true;  // a full queue takes no more, as a terminal's does not
        }
        if (!PollUntil(device->fd, POLLIN, deadline)) {
            device->network->lost = true;
            return false;
        }
    }
}

// Connects to one resolved address within the deadline; 0, or the error number.
int ConnectWithin(int fd, const addrinfo& address, std::uint64_t deadline) {
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS) {
        return errno;
    }
    PollUntil(fd, POLLOUT, deadline);  // a refusal shows as an error of the socket
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    pollfd writable{fd, POLLOUT, 0};
    return error != 0 ? error : (poll(&writable, 1, 0) == 1 ? 0 : ETIMEDOUT);
}

// Connects to the host's first address that answers, the lookup included, within timeoutMs;
// the socket, or -1 with *error set. The handshake's time, in milliseconds rounded up, goes to
// *handshakeMs.
int Connect(const std::string& host, const std::string& port, std::uint32_t timeoutMs, int* error,
            std::uint64_t* handshakeMs) {
    const std::uint64_t deadline = DeadlineAfter(timeoutMs);
    std::shared_ptr<HostLookup> lookup;
    *error = LookUpHost(host, port, timeoutMs, ENOMEM, &lookup);
    if (*error != 0) {
        return -1;
    }
    int fd = -1;
    *error = ETIMEDOUT;
    for (const addrinfo* address = lookup->found; address != nullptr && fd < 0;
         address = address->ai_next) {
        fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol);
        if (fd < 0) {
            *error = errno;
            continue;
        }
        const std::uint64_t started = NowNanoseconds();
        *error = ConnectWithin(fd, *address, deadline);
        *handshakeMs = (NowNanoseconds() - started + kNanosecondsPerMillisecond - 1) /
                       kNanosecondsPerMillisecond;
        if (*error != 0) {
            close(fd);
            fd = -1;
        }
    }
    return fd;
}

// The socket options of a line: replies are sent at once, and a peer that vanished without a
// word is noticed.
void TuneSocket(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

// Offers the Telnet options and waits for the server's answer to COM-PORT-OPTION for timeoutMs
// at most; 0, or the error number.
int Negotiate(PosixDevice* device, std::uint32_t timeoutMs) {
    NetworkLine& line = *device->network;
    Bytes offer;
    line.codec.Start(&offer);
    const std::uint64_t deadline = DeadlineAfter(timeoutMs);
    std::size_t sent = 0;
    if (!SendWithin(device->fd, offer.data(), offer.size(), deadline, &sent)) {
        return MACHCTL_SERVER_CLOSED_ERROR;
    }
    while (line.codec.ComPortAnswer() == Rfc2217Codec::ComPort::kUnanswered) {
        if (NowNanoseconds() >= deadline) {
            return MACHCTL_NOT_RFC2217_ERROR;
        }
        if (!PollUntil(device->fd, POLLIN, deadline) || !TakeIn(device)) {
            return MACHCTL_SERVER_CLOSED_ERROR;
        }
    }
    return line.codec.ComPortAnswer() == Rfc2217Codec::ComPort::kAccepted
               ? 0
               : MACHCTL_NOT_RFC2217_ERROR;
}

}  // namespace

DeviceHandle OpenNetworkDevice(const std::string& address, std::uint32_t* osError) {
    bool telnet = false;
    std::string host;
    std::string port;
    if (!SplitNetworkAddress(address, &telnet, &host, &port)) {
        *osError = EINVAL;
        return kInvalidDevice;
    }
    const std::uint32_t timeoutMs = ConnectTimeoutMs();
    int error = 0;
    std::uint64_t handshakeMs = 0;
    const int fd = Connect(host, port, timeoutMs, &error, &handshakeMs);
    if (fd < 0) {
        *osError = static_cast<std::uint32_t>(error != 0 ? error : ETIMEDOUT);
        return kInvalidDevice;
    }
    TuneSocket(fd);
    NetworkLine* line = new (std::nothrow) NetworkLine;
    PosixDevice* device = line != nullptr ? NewDevice(fd, line) : nullptr;
    if (device == nullptr) {
        delete line;
        close(fd);
        *osError = ENOMEM;
        return kInvalidDevice;
    }
    line->telnet = telnet;
    line->SetRoundTrip(handshakeMs);
    device->kept = NetworkLineSettingsUntilSet();
    const int refused = telnet ? Negotiate(device, timeoutMs) : 0;
    if (refused != 0) {
        CloseNetworkLine(device);
        *osError = static_cast<std::uint32_t>(refused);
        return kInvalidDevice;
    }
    return reinterpret_cast<DeviceHandle>(device);
}

void CloseNetworkLine(PosixDevice* device) {
    close(device->fd);
    delete device->network;
    delete device;
}

bool PurgeNetworkLine(PosixDevice* device, std::uint32_t purgeFlags) {
    // What has arrived is discarded, as a terminal's flush discards its queue; writes are
    // synchronous, so nothing of the client's waits to be cleared. No PURGE-DATA goes to the
    // server: an exchange purges right before it sends, and ser2net carries a purge out late
    // enough to discard the reply to the command that followed it.
    if ((purgeFlags & kPurgeRxClear) != 0 && TakeIn(device)) {
        device->network->decoded.clear();
    }
    return !device->network->lost;
}

bool WriteNetworkSettings(PosixDevice* device, const LineSettings& settings) {
    // What the server cannot be asked for fails the call, as on a terminal.
    Bytes request;
    if (!device->network->SettingsRequest(settings, &request) || !SendControl(device, request)) {
        return false;
    }
    device->kept = settings;
    return true;
}

bool DropNetworkDtr(PosixDevice* device) {
    if (device->network->lost) {
        return false;
    }
    Bytes request;
    device->network->DropDtrRequest(&request);
    return SendControl(device, request);
}

bool CountNetworkQueued(PosixDevice* device, std::uint32_t* queuedBytes) {
    if (!TakeIn(device)) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(device->network->decoded.size());
    device->counted = *queuedBytes;
    return true;
}

std::uint32_t NetworkRoundTripMs(const PosixDevice* device) {
    return device->network->roundTripMs;
}

bool WaitForNetworkBytes(PosixDevice* device, std::uint32_t count, std::uint32_t timeoutMs,
                         std::uint32_t* queuedBytes) {
    if (!TakeInUntil(device, count, DeadlineAfter(timeoutMs))) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(device->network->decoded.size());
    device->counted = *queuedBytes;
    return true;
}

bool ReadNetworkLine(PosixDevice* device, unsigned char* buffer, std::uint32_t count,
                     std::uint32_t* bytesRead) {
    NetworkLine& line = *device->network;
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.readTotalMultiplier,
                                                device->timeouts.readTotalConstant, count);
    device->counted = 0;
    *bytesRead = 0;
    if (line.decoded.size() < count && !TakeInUntil(device, count, DeadlineAfter(budget))) {
        return false;
    }
    *bytesRead = line.Take(buffer, count);
    return true;
}

bool WriteNetworkLine(PosixDevice* device, const unsigned char* bytes, std::uint32_t count,
                      std::uint32_t* bytesWritten) {
    NetworkLine& line = *device->network;
    *bytesWritten = 0;
    if (line.lost) {
        return false;
    }
    const std::uint64_t budget = TotalTimeoutMs(device->timeouts.writeTotalMultiplier,
                                                device->timeouts.writeTotalConstant, count);
    Bytes encoded;
    line.Encode(bytes, count, &encoded);
    std::size_t sent = 0;
    if (!SendWithin(device->fd, encoded.data(), encoded.size(), DeadlineAfter(budget), &sent)) {
        line.lost = true;
        return false;
    }
    *bytesWritten = static_cast<std::uint32_t>(line.SentWhole(bytes, count, sent));
    return true;
}

}  // namespace platform
}  // namespace machctl
