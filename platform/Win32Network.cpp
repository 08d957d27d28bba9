// A network line in the DLL: the serial primitives on a Winsock socket to a device server,
// spoken to over RFC 2217 (the codec in Rfc2217.cpp) or as raw bytes. What the exchanges see
// is what a COM port shows: the queued-byte count and the waits count decoded data bytes only,
// reads give up by the port's time-outs, and a connection that drops fails every transfer from
// then on, as a device that went away does, until the port is opened again (which connects
// again). Errors are Winsock's numbers, which are system error codes.
#include <winsock2.h>
// after winsock2.h, which they need
#include <mmsystem.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/HostLookup.h"
#include "platform/NetworkQueue.h"
#include "platform/Win32Backend.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

struct Win32NetworkLine : NetworkQueue {
    SOCKET socket;
    SerialTimeouts timeouts;
    LineSettings kept;  // as last written: the server is not asked for them back
};

namespace {

// Until the port sets its own: the time-outs the library's ports set.
const SerialTimeouts kTimeoutsUntilSet = {0, 1, 10, 1, 10};

// The open lines by their handle.
std::mutex g_linesLock;
std::map<DeviceHandle, Win32NetworkLine*> g_lines;

// The longest address a port index may be mapped to.
const std::size_t kLongestAddress = 1024;

std::uint64_t DeadlineAfter(std::uint64_t ms) {
    return GetTickCount64() + ms;
}

// Waits with select until the socket is ready (for writing when write, else for reading; a
// failed connect shows as ready too) or the deadline passes. False on an error of the socket.
bool SelectUntil(SOCKET socket, bool write, std::uint64_t deadline) {
    const std::uint64_t now = GetTickCount64();
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    return select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait) !=
           SOCKET_ERROR;
}

// Sends every byte within the deadline. The count sent goes to *sent. False when the
// connection failed.
bool SendWithin(SOCKET socket, const unsigned char* bytes, std::size_t count,
                std::uint64_t deadline, std::size_t* sent) {
    *sent = 0;
    while (*sent < count) {
        const int n = send(socket, reinterpret_cast<const char*>(bytes) + *sent,
                           static_cast<int>(count - *sent), 0);
        if (n > 0) {
            *sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        if (GetTickCount64() >= deadline) {
            return true;
        }
        if (!SelectUntil(socket, true, deadline)) {
            return false;
        }
    }
    return true;
}

// Sends the bytes the line owes the server (negotiation answers, settings) within the write
// time-out of an empty write. False, the line lost, when the connection failed.
bool SendControl(Win32NetworkLine* line, const Bytes& bytes) {
    std::size_t sent = 0;
    const std::uint64_t budget = static_cast<std::uint64_t>(line->timeouts.writeTotalConstant);
    if (bytes.empty() ||
        (SendWithin(line->socket, bytes.data(), bytes.size(), DeadlineAfter(budget), &sent) &&
         sent == bytes.size())) {
        return true;
    }
    line->lost = true;
    return false;
}

// Takes in what the socket holds now, decoded, while the decoded bytes fit in the queue.
// False when the line is lost.
bool TakeIn(Win32NetworkLine* line) {
    char chunk[1024];
    Bytes answers;
    while (!line->lost && line->Room() > 0) {
        const int n =
            recv(line->socket, chunk, static_cast<int>(std::min(line->Room(), sizeof chunk)), 0);
        if (n > 0) {
            line->Received(reinterpret_cast<const unsigned char*>(chunk),
                           static_cast<std::size_t>(n), &answers);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            break;
        }
        line->lost = true;  // closed by the server (0) or failed
    }
    return SendControl(line, answers) && !line->lost;
}

// Waits until decoded bytes reach count (or fill the queue) or the deadline passes. False when
// the line is lost.
bool TakeInUntil(Win32NetworkLine* line, std::size_t count, std::uint64_t deadline) {
    // The finer timer period makes select's time-out keep to a millisecond instead of the
    // default tick of about 15.
    timeBeginPeriod(1);
    bool ok = true;
    for (;;) {
        ok = TakeIn(line);
        const std::size_t decoded = line->decoded.size();
        if (!ok || decoded >= count || decoded >= kNetworkLineQueue ||
            GetTickCount64() >= deadline) {
            break;  // a full queue takes no more, as a COM port's does not
        }
        if (!SelectUntil(line->socket, false, deadline)) {
            line->lost = true;
            ok = false;
            break;
        }
    }
    timeEndPeriod(1);
    return ok;
}

// Connects to one resolved address within the deadline; 0, or the Winsock error.
int ConnectWithin(SOCKET socket, const addrinfo& address, std::uint64_t deadline) {
    if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return 0;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return WSAGetLastError();
    }
    SelectUntil(socket, true, deadline);  // a refusal shows as an error of the socket
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return WSAGetLastError();
    }
    if (error != 0) {
        return error;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    timeval now{0, 0};
    return select(0, nullptr, &writable, nullptr, &now) == 1 ? 0 : WSAETIMEDOUT;
}

// The abandoned lookup's thread runs on in this DLL's code: the DLL stays loaded until the
// process ends, so a host that unloads it meanwhile does not pull the code from under it.
void PinThisModule() {
    static const char anchor = 0;  // any address inside the DLL names it
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
}

// Connects to the host's first address that answers, the lookup included, within timeoutMs;
// the socket, or INVALID_SOCKET with *error set. The handshake's time, in milliseconds, goes to
// *handshakeMs.
SOCKET Connect(const std::string& host, const std::string& port, std::uint32_t timeoutMs,
               int* error, std::uint64_t* handshakeMs) {
    const std::uint64_t deadline = DeadlineAfter(timeoutMs);
    std::shared_ptr<HostLookup> lookup;
    *error = LookUpHost(host, port, timeoutMs, ERROR_NOT_ENOUGH_MEMORY, &lookup);
    if (*error == MACHCTL_LOOKUP_TIMEOUT_ERROR) {
        PinThisModule();
    }
    if (*error != 0) {
        return INVALID_SOCKET;
    }
    SOCKET socket = INVALID_SOCKET;
    *error = WSAETIMEDOUT;
    for (const addrinfo* address = lookup->found; address != nullptr && socket == INVALID_SOCKET;
         address = address->ai_next) {
        socket = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr,
                            0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        u_long nonBlocking = 1;
        if (socket == INVALID_SOCKET || ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
            *error = WSAGetLastError();
        } else {
            const std::uint64_t started = GetTickCount64();
            *error = ConnectWithin(socket, *address, deadline);
            *handshakeMs = GetTickCount64() - started;
        }
        if (*error != 0 && socket != INVALID_SOCKET) {
            closesocket(socket);
            socket = INVALID_SOCKET;
        }
    }
    return socket;
}

// The socket options of a line: replies are sent at once, and a peer that vanished without a
// word is noticed (Windows sets the probe count itself).
void TuneSocket(SOCKET socket) {
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive keepAlive{1, kKeepAliveIdleS * 1000, kKeepAliveIntervalS * 1000};
    DWORD returned = 0;
    WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned,
             nullptr, nullptr);
    // Every segment acknowledged at once (Windows 8 on; older systems and Wine refuse it): a
    // device server that holds a reply under Nagle's rule until its last segment is
    // acknowledged would otherwise wait out the delayed acknowledgement, up to 200 ms, and the
    // reply come after its write's reads.
    DWORD everySegment = 1;
    WSAIoctl(socket, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0,
             &returned, nullptr, nullptr);
}

// Offers the Telnet options and waits for the server's answer to COM-PORT-OPTION for timeoutMs
// at most; 0, or the error number.
int Negotiate(Win32NetworkLine* line, std::uint32_t timeoutMs) {
    Bytes offer;
    line->codec.Start(&offer);
    const std::uint64_t deadline = DeadlineAfter(timeoutMs);
    std::size_t sent = 0;
    if (!SendWithin(line->socket, offer.data(), offer.size(), deadline, &sent)) {
        return MACHCTL_SERVER_CLOSED_ERROR;
    }
    while (line->codec.ComPortAnswer() == Rfc2217Codec::ComPort::kUnanswered) {
        if (GetTickCount64() >= deadline) {
            return MACHCTL_NOT_RFC2217_ERROR;
        }
        if (!SelectUntil(line->socket, false, deadline) || !TakeIn(line)) {
            return MACHCTL_SERVER_CLOSED_ERROR;
        }
    }
    return line->codec.ComPortAnswer() == Rfc2217Codec::ComPort::kAccepted
               ? 0
               : MACHCTL_NOT_RFC2217_ERROR;
}

// Connects and negotiates; the open line, or null with *error set.
Win32NetworkLine* OpenLine(const std::string& address, int* error) {
    bool telnet = false;
    std::string host;
    std::string port;
    if (!SplitNetworkAddress(address, &telnet, &host, &port)) {
        *error = WSAEINVAL;
        return nullptr;
    }
    const std::uint32_t timeoutMs = ConnectTimeoutMs();
    std::uint64_t handshakeMs = 0;
    const SOCKET socket = Connect(host, port, timeoutMs, error, &handshakeMs);
    if (socket == INVALID_SOCKET) {
        return nullptr;
    }
    TuneSocket(socket);
    Win32NetworkLine* line = new (std::nothrow) Win32NetworkLine;
    if (line == nullptr) {
        closesocket(socket);
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    line->socket = socket;
    line->telnet = telnet;
    line->SetRoundTrip(handshakeMs);
    line->timeouts = kTimeoutsUntilSet;
    line->kept = NetworkLineSettingsUntilSet();
    *error = telnet ? Negotiate(line, timeoutMs) : 0;
    if (*error != 0) {
        closesocket(socket);
        delete line;
        return nullptr;
    }
    return line;
}

}  // namespace

Win32NetworkLine* NetworkLineOf(DeviceHandle device) {
    std::lock_guard<std::mutex> guard(g_linesLock);
    const auto found = g_lines.find(device);
    return found == g_lines.end() ? nullptr : found->second;
}

DeviceHandle OpenMappedNetworkDevice(long portIndex, bool* mapped, std::uint32_t* osError) {
    std::string address;
    *mapped = FindMappedPortPath(portIndex, &address);
    if (!*mapped) {
        return kInvalidDevice;
    }
    // Each line holds a reference on Winsock, given back when it closes.
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        *osError = static_cast<std::uint32_t>(started);
        return kInvalidDevice;
    }
    int error = 0;
    Win32NetworkLine* line = OpenLine(address, &error);
    if (line == nullptr) {
        WSACleanup();
        *osError = static_cast<std::uint32_t>(error);
        return kInvalidDevice;
    }
    const DeviceHandle handle = static_cast<DeviceHandle>(line->socket);
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines[handle] = line;
    return handle;
}

bool CloseNetworkLine(Win32NetworkLine* line) {
    {
        std::lock_guard<std::mutex> guard(g_linesLock);
        g_lines.erase(static_cast<DeviceHandle>(line->socket));
    }
    const bool closed = closesocket(line->socket) == 0;
    delete line;
    WSACleanup();
    return closed;
}

bool PurgeNetworkLine(Win32NetworkLine* line, std::uint32_t purgeFlags) {
    // What has arrived is discarded, as PurgeComm discards the input queue; writes are
    // synchronous, so nothing of the client's waits to be cleared. No PURGE-DATA goes to the
    // server: an exchange purges right before it sends, and ser2net carries a purge out late
    // enough to discard the reply to the command that followed it.
    if ((purgeFlags & kPurgeRxClear) != 0 && TakeIn(line)) {
        line->decoded.clear();
    }
    return !line->lost;
}

void SetNetworkTimeouts(Win32NetworkLine* line, const SerialTimeouts& timeouts) {
    line->timeouts = timeouts;
}

void ReadNetworkSettings(Win32NetworkLine* line, LineSettings* settings) {
    *settings = line->kept;
}

bool WriteNetworkSettings(Win32NetworkLine* line, const LineSettings& settings) {
    // What the server cannot be asked for fails the call, as SetCommState fails.
    Bytes request;
    if (!line->SettingsRequest(settings, &request) || !SendControl(line, request)) {
        return false;
    }
    line->kept = settings;
    return true;
}

bool DropNetworkDtr(Win32NetworkLine* line) {
    if (line->lost) {
        return false;
    }
    Bytes request;
    line->DropDtrRequest(&request);
    return SendControl(line, request);
}

std::uint32_t NetworkRoundTripMs(const Win32NetworkLine* line) {
    return line->roundTripMs;
}

bool CountNetworkQueued(Win32NetworkLine* line, std::uint32_t* queuedBytes) {
    if (!TakeIn(line)) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(line->decoded.size());
    return true;
}

bool WaitForNetworkBytes(Win32NetworkLine* line, std::uint32_t count, std::uint32_t timeoutMs,
                         std::uint32_t* queuedBytes) {
    if (!TakeInUntil(line, count, DeadlineAfter(timeoutMs))) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(line->decoded.size());
    return true;
}

bool ReadNetworkLine(Win32NetworkLine* line, unsigned char* buffer, std::uint32_t count,
                     std::uint32_t* bytesRead) {
    const std::uint64_t budget =
        static_cast<std::uint64_t>(line->timeouts.readTotalMultiplier) * count +
        line->timeouts.readTotalConstant;
    *bytesRead = 0;
    if (line->decoded.size() < count && !TakeInUntil(line, count, DeadlineAfter(budget))) {
        return false;
    }
    *bytesRead = line->Take(buffer, count);
    return true;
}

bool WriteNetworkLine(Win32NetworkLine* line, const unsigned char* bytes, std::uint32_t count,
                      std::uint32_t* bytesWritten) {
    *bytesWritten = 0;
    if (line->lost) {
        return false;
    }
    const std::uint64_t budget =
        static_cast<std::uint64_t>(line->timeouts.writeTotalMultiplier) * count +
        line->timeouts.writeTotalConstant;
    Bytes encoded;
    line->Encode(bytes, count, &encoded);
    std::size_t sent = 0;
    if (!SendWithin(line->socket, encoded.data(), encoded.size(), DeadlineAfter(budget), &sent)) {
        line->lost = true;
        return false;
    }
    *bytesWritten = static_cast<std::uint32_t>(line->SentWhole(bytes, count, sent));
    return true;
}

}  // namespace platform
}  // namespace machctl

// Windows names its comm devices itself: an index is mapped to a network address only.
unsigned char MachctlMapSerialPort(long portIndex, const char* path) {
    if (path != nullptr && *path != '\0' && MachctlIsNetworkAddress(path) == 0) {
        return 0;
    }
    using machctl::platform::kLongestAddress;
    return machctl::platform::MapPortPath(portIndex, path, kLongestAddress) ? 1 : 0;
}

unsigned char MachctlSerialPortPath(long portIndex, char* path, unsigned long size) {
    std::string mapped;
    if (path == nullptr || !machctl::platform::FindMappedPortPath(portIndex, &mapped) ||
        size <= mapped.size()) {
        return 0;
    }
    mapped.copy(path, mapped.size());
    path[mapped.size()] = '\0';
    return 1;
}
