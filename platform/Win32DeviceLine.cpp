// The lines a device serves on Windows: a COM port ("COM3", "\\.\COM12"; COM10 and above get
// the "\\.\" prefix), opened for overlapped I/O, 38400 baud, 8 data bits, odd parity, one stop
// bit. Reads never wait (the read interval time-out at MAXDWORD returns what is queued at
// once). An overlapped WaitCommEvent for EV_RXCHAR signals a manual-reset event when bytes
// arrive: that event is the line's poll handle, re-armed by each read before it reads, so no
// byte can arrive unseen between the two. WaitDeviceLine waits on it and on an event of Stop's.
// A write goes out overlapped from the line's own buffer; the next write first lets the one
// before it finish, which on a port at 38400 baud is that reply's last bytes leaving. Wine
// reports 0 bytes written for a successful write on a port it maps to a tty, so the count
// written is not judged. tcp:// is served on POSIX only.
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "platform/DeviceLine.h"
#include "serial/SerialPortPaths.h"

namespace machctl {
namespace platform {

struct DeviceLine {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE arrived = nullptr;  // signalled by WaitCommEvent: the poll handle
    HANDLE wake = nullptr;     // signalled by WakeDeviceLine
    HANDLE readDone = nullptr;
    HANDLE writeDone = nullptr;
    OVERLAPPED arrival = {};
    OVERLAPPED reading = {};
    OVERLAPPED writing = {};
    DWORD events = 0;
    bool armed = false;     // the WaitCommEvent is pending
    bool inFlight = false;  // a write is on its way from out
    unsigned char out[DEVICE_BLOCK_CAPACITY * 4] = {};
    char path[DEVICE_ADDRESS_CAPACITY] = {};
};

namespace {

const char kDeviceNamespace[] = "\\\\.\\";
// How long a write may take: the longest reply at 38400 baud is under 6 ms.
const DWORD kWriteTimeoutMs = 100;

void Say(DeviceLineWords* words, const char* what, const char* path, DWORD error) {
    char system[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, system, sizeof system, nullptr);
    // The system's words end in a line break.
    for (DWORD end = length; end > 0 && (system[end - 1] == '\r' || system[end - 1] == '\n');
         --end) {
        system[end - 1] = '\0';
    }
    if (length == 0) {
        SayDeviceLine(words, "%s %s: system error %lu", what, path,
                      static_cast<unsigned long>(error));
    } else {
        SayDeviceLine(words, "%s %s: %s", what, path, system);
    }
}

bool IsComName(const char* address) {
    return (address[0] == 'C' || address[0] == 'c') && (address[1] == 'O' || address[1] == 'o') &&
           (address[2] == 'M' || address[2] == 'm') && address[3] >= '0' && address[3] <= '9';
}

// Waits for an overlapped operation to end after cancelling it.
void Settle(HANDLE port, OVERLAPPED* operation) {
    DWORD moved = 0;
    GetOverlappedResult(port, operation, &moved, TRUE);
}

// The line's settings: 38400 8O1, no flow control, both modem lines on; reads return at once.
bool SetDeckLine(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(port, &dcb) == 0) {
        return false;
    }
    dcb.BaudRate = CBR_38400;
    dcb.ByteSize = 8;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    return SetCommState(port, &dcb) != 0 && SetCommTimeouts(port, &timeouts) != 0 &&
           SetCommMask(port, EV_RXCHAR) != 0;
}

// Arms the wait for the next byte; false when the port refused.
bool Arm(DeviceLine* line) {
    if (line->armed) {
        DWORD moved = 0;
        if (GetOverlappedResult(line->port, &line->arrival, &moved, FALSE) == 0 &&
            GetLastError() == ERROR_IO_INCOMPLETE) {
            return true;  // still waiting: nothing came
        }
        line->armed = false;
    }
    ResetEvent(line->arrived);
    line->arrival = OVERLAPPED{};
    line->arrival.hEvent = line->arrived;
    if (WaitCommEvent(line->port, &line->events, &line->arrival) != 0) {
        SetEvent(line->arrived);  // a byte is already there
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    line->armed = true;
    return true;
}

// Lets the write in flight end (within the write time-out).
void FinishWrite(DeviceLine* line) {
    if (line->inFlight) {
        Settle(line->port, &line->writing);
        line->inFlight = false;
    }
}

}  // namespace

long OpenDeviceLine(const char* address, DeviceLine** opened, DeviceLineWords* words) {
    *opened = nullptr;
    if (std::strcmp(address, "pty") == 0 || MachctlIsNetworkAddress(address) != 0) {
        SayDeviceLine(words, "%s: Windows serves COM ports only", address);
        return MACHERR_INVALID_ARGUMENT;
    }
    DeviceLine* line = new (std::nothrow) DeviceLine;
    if (line == nullptr) {
        SayDeviceLine(words, "no memory for the line %s", address);
        return MACHERR_OUT_OF_MEMORY;
    }
    // COM1 to COM9 are also DOS device names; COM10 and above open only in the namespace.
    const bool prefixed = IsComName(address) && std::strlen(address) > 4;
    const std::string path = std::string(prefixed ? kDeviceNamespace : "") + address;
    std::strncpy(line->path, path.c_str(), sizeof line->path - 1);
    line->port = CreateFileA(line->path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (line->port == INVALID_HANDLE_VALUE) {
        Say(words, "cannot open", line->path, GetLastError());
        CloseDeviceLine(line);
        return MACHERR_PORT_NOT_OPEN;
    }
    line->arrived = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    line->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    line->readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    line->writeDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (line->arrived == nullptr || line->wake == nullptr || line->readDone == nullptr ||
        line->writeDone == nullptr || !SetDeckLine(line->port) ||
        PurgeComm(line->port, PURGE_RXCLEAR | PURGE_TXCLEAR) == 0 || !Arm(line)) {
        Say(words, "cannot set up", line->path, GetLastError());
        CloseDeviceLine(line);
        return MACHERR_PORT_NOT_OPEN;
    }
    *opened = line;
    return 0;
}

void CloseDeviceLine(DeviceLine* line) {
    if (line == nullptr) {
        return;
    }
    if (line->port != INVALID_HANDLE_VALUE) {
        CancelIoEx(line->port, nullptr);  // every thread's I/O on the port, not only this one's
        if (line->armed) {
            Settle(line->port, &line->arrival);
        }
        FinishWrite(line);
        CloseHandle(line->port);
    }
    for (HANDLE event : {line->arrived, line->wake, line->readDone, line->writeDone}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    delete line;
}

const char* DeviceLinePath(const DeviceLine* line) {
    return line->path;
}

std::intptr_t DeviceLinePollHandle(const DeviceLine* line) {
    return reinterpret_cast<std::intptr_t>(line->arrived);
}

std::uint32_t DeviceLineHangUps(const DeviceLine*) {
    return 0;  // a COM port's controller is the wire's
}

long ReadDeviceLine(DeviceLine* line, unsigned char* buffer, std::size_t capacity,
                    DeviceLineWords* words) {
    if (!Arm(line)) {
        Say(words, "cannot wait for bytes on", line->path, GetLastError());
        return -1;
    }
    DWORD errors = 0;
    COMSTAT state{};
    if (ClearCommError(line->port, &errors, &state) == 0) {
        Say(words, "cannot read", line->path, GetLastError());
        return -1;
    }
    if (state.cbInQue == 0) {
        return 0;
    }
    const DWORD asked = state.cbInQue < capacity ? state.cbInQue : static_cast<DWORD>(capacity);
    line->reading = OVERLAPPED{};
    line->reading.hEvent = line->readDone;
    DWORD got = 0;
    // Queued bytes with a read interval of MAXDWORD: the read ends at once.
    if (ReadFile(line->port, buffer, asked, &got, &line->reading) == 0 &&
        (GetLastError() != ERROR_IO_PENDING ||
         GetOverlappedResult(line->port, &line->reading, &got, TRUE) == 0)) {
        Say(words, "cannot read", line->path, GetLastError());
        return -1;
    }
    return static_cast<long>(got);
}

bool WriteDeviceLine(DeviceLine* line, const unsigned char* bytes, std::size_t count,
                     DeviceLineWords* words) {
    FinishWrite(line);
    const DWORD length =
        count < sizeof line->out ? static_cast<DWORD>(count) : static_cast<DWORD>(sizeof line->out);
    std::memcpy(line->out, bytes, length);
    line->writing = OVERLAPPED{};
    line->writing.hEvent = line->writeDone;
    DWORD put = 0;
    if (WriteFile(line->port, line->out, length, &put, &line->writing) != 0) {
        return true;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        line->inFlight = true;
        return true;
    }
    Say(words, "cannot write", line->path, GetLastError());
    return false;
}

void WaitDeviceLine(DeviceLine* line, std::uint64_t deadlineUs) {
    DWORD waitMs = INFINITE;
    if (deadlineUs != UINT64_MAX) {
        const std::uint64_t now = DeviceLineNowUs();
        const std::uint64_t leftMs = deadlineUs > now ? (deadlineUs - now + 999) / 1000 : 0;
        waitMs = leftMs < INFINITE ? static_cast<DWORD>(leftMs) : INFINITE - 1;
    }
    const HANDLE events[] = {line->wake, line->arrived};
    WaitForMultipleObjects(2, events, FALSE, waitMs);
}

void WakeDeviceLine(DeviceLine* line) {
    SetEvent(line->wake);
}

std::uint64_t DeviceLineNowUs() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER count{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const std::uint64_t ticks = static_cast<std::uint64_t>(count.QuadPart);
    const std::uint64_t perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

}  // namespace platform
}  // namespace machctl
