// Win32 backend: the library's private heap, Sleep and GetTickCount, a mutex as the recursive
// lock, CreateThread for the library's threads, and the comm device calls; a port index mapped to a
// network address takes the network line's (Win32Network.cpp).
#include <winsock2.h>
// after winsock2.h, which it needs
#include <mmsystem.h>

#include "platform/Win32Backend.h"

namespace machctl {
namespace platform {
namespace {

// The static is set up once, on the first call, even when several threads arrive together. A
// failed HeapCreate leaves null for the life of the process, and HeapAllocate then returns null
// each time. The zero flags keep the heap serialized, so threads may allocate at once, and the
// zero maximum lets it grow.
HANDLE LibraryHeap() {
    static const HANDLE heap = HeapCreate(0, 0, 0);
    return heap;
}

// This only reinterprets the value. A handle may also stand for a network line, so the device
// functions below ask NetworkLineOf first and come here only when it gives null.
HANDLE HandleOf(DeviceHandle device) {
    return reinterpret_cast<HANDLE>(device);
}

}  // namespace

void* HeapAllocate(std::size_t bytes) noexcept {
    const HANDLE heap = LibraryHeap();
    // A request for 0 bytes takes 1, so null means failure and nothing else. The block is not
    // zeroed.
    return heap == nullptr ? nullptr : HeapAlloc(heap, 0, bytes == 0 ? 1 : bytes);
}

void HeapRelease(void* block) noexcept {
    if (block != nullptr) {
        // The block must come from HeapAllocate, since HeapFree needs the heap that made it.
        HeapFree(LibraryHeap(), 0, block);
    }
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

std::uint32_t TickCountMilliseconds() {
    // The count wraps to 0 after about 49.7 days, so measure a span by unsigned subtraction, not
    // by comparing two readings.
    return GetTickCount();
}

// An unnamed mutex, not owned at creation: re-entrant for the thread that holds it.
LockHandle CreateRecursiveLock() {
    // Null when the mutex cannot be created; the three functions below do nothing for a null lock.
    return CreateMutexW(nullptr, FALSE, nullptr);
}

void AcquireLock(LockHandle lock) {
    if (lock != nullptr) {
        // The wait has no limit. Each acquisition by the owning thread adds one to a count and
        // needs its own ReleaseLock, made on that same thread.
        WaitForSingleObject(lock, INFINITE);
    }
}

void ReleaseLock(LockHandle lock) {
    if (lock != nullptr) {
        ReleaseMutex(lock);
    }
}

void DestroyLock(LockHandle lock) {
    if (lock != nullptr) {
        CloseHandle(lock);
    }
}

namespace {

// What a new thread runs, on the library heap until the thread has taken it.
struct ThreadStart {
    void (*entry)(void*);
    void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    HeapRelease(parameter);
    UseFineTimers();
    start.entry(start.argument);
    timeEndPeriod(1);
    return 0;
}

}  // namespace

// A library thread paces itself with Sleep (the deck monitor, frame by frame): the finer timer
// period keeps its sleeps within a millisecond or two of what it asks. Ended as the thread
// ends.
void UseFineTimers() {
    timeBeginPeriod(1);
}

ThreadHandle StartThread(void (*entry)(void*), void* argument) {
    void* block = HeapAllocate(sizeof(ThreadStart));
    if (block == nullptr) {
        return nullptr;
    }
    *static_cast<ThreadStart*>(block) = ThreadStart{entry, argument};
    const HANDLE thread = CreateThread(nullptr, 0, &RunThread, block, 0, nullptr);
    if (thread == nullptr) {
        HeapRelease(block);
    }
    return thread;
}

void JoinThread(ThreadHandle thread) {
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// COM1 to COM9 are DOS device names; COM10 and above open only through the device namespace,
// so those names get the "\\.\" prefix. The name fits 32 units; the prefix adds 4.
static void DeviceNamespaceName(const unsigned short* name, wchar_t (&path)[40]) {
    std::size_t length = 0;
    while (length < 32 && name[length] != 0) {
        ++length;
    }
    // COM9 has length 4 and stays as it is; COM10 has length 5 and gets the prefix. The test is
    // case-sensitive.
    const bool numbered = length > 4 && name[0] == 'C' && name[1] == 'O' && name[2] == 'M';
    std::size_t at = 0;
    const wchar_t prefix[] = L"\\\\.\\";
    for (std::size_t i = 0; numbered && prefix[i] != 0; ++i) {
        path[at++] = prefix[i];
    }
    for (std::size_t i = 0; i < length; ++i) {
        path[at++] = static_cast<wchar_t>(name[i]);
    }
    // At the longest this is index 36 (4 + 32), within the 40 units of path.
    path[at] = 0;
}

DeviceHandle OpenSerialDevice(long portIndex, const unsigned short* name, std::uint32_t* osError) {
    bool mapped = false;
    const DeviceHandle line = OpenMappedNetworkDevice(portIndex, &mapped, osError);
    // A mapped index ends here even when its connection failed and line is invalid, so it never
    // falls back to the local port of the same index.
    if (mapped) {
        return line;
    }
    wchar_t path[40];
    DeviceNamespaceName(name, path);
    // Share mode 0 makes the open exclusive. Without FILE_FLAG_OVERLAPPED the handle is
    // synchronous, which the null OVERLAPPED arguments in ReadDevice and WriteDevice depend on.
    const HANDLE device = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. GetLastError has to be read
    // before another system call can replace it.
    if (device == INVALID_HANDLE_VALUE) {
        *osError = GetLastError();
        return kInvalidDevice;
    }
    return reinterpret_cast<DeviceHandle>(device);
}

bool SetQueueSizes(DeviceHandle device, long inputBytes, long outputBytes) {
    if (NetworkLineOf(device) != nullptr) {
        return inputBytes >= 0 && outputBytes >= 0;  // the line's queue is its own
    }
    return SetupComm(HandleOf(device), static_cast<DWORD>(inputBytes),
                     static_cast<DWORD>(outputBytes)) != 0;
}

bool PurgeQueues(DeviceHandle device, std::uint32_t purgeFlags) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return PurgeNetworkLine(line, purgeFlags);
    }
    // The flags go to the driver unchanged, so they have to be the Win32 PURGE_ bits.
    return PurgeComm(HandleOf(device), purgeFlags) != 0;
}

bool SetTimeouts(DeviceHandle device, const SerialTimeouts& timeouts) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        SetNetworkTimeouts(line, timeouts);
        return true;
    }
    // A transfer's total limit is multiplier * count + constant: with multiplier 2 and constant
    // 100, reading 10 bytes may take 120 ms. The read interval separately limits the gap between
    // two arriving bytes.
    COMMTIMEOUTS values{};
    values.ReadIntervalTimeout = timeouts.readInterval;
    values.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    values.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    values.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    values.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(HandleOf(device), &values) != 0;
}

bool ReadLineSettings(DeviceHandle device, LineSettings* settings) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        ReadNetworkSettings(line, settings);
        return true;
    }
    DCB dcb{};
    // GetCommState needs the length filled in beforehand. On failure *settings is left untouched.
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(HandleOf(device), &dcb) == 0) {
        return false;
    }
    settings->BaudRate = dcb.BaudRate;
    settings->fBinary = static_cast<std::uint8_t>(dcb.fBinary);
    settings->fParity = static_cast<std::uint8_t>(dcb.fParity);
    settings->fOutxCtsFlow = static_cast<std::uint8_t>(dcb.fOutxCtsFlow);
    settings->fOutxDsrFlow = static_cast<std::uint8_t>(dcb.fOutxDsrFlow);
    settings->fDtrControl = static_cast<std::uint8_t>(dcb.fDtrControl);
    settings->fDsrSensitivity = static_cast<std::uint8_t>(dcb.fDsrSensitivity);
    settings->fTXContinueOnXoff = static_cast<std::uint8_t>(dcb.fTXContinueOnXoff);
    settings->fOutX = static_cast<std::uint8_t>(dcb.fOutX);
    settings->fInX = static_cast<std::uint8_t>(dcb.fInX);
    settings->fErrorChar = static_cast<std::uint8_t>(dcb.fErrorChar);
    settings->fNull = static_cast<std::uint8_t>(dcb.fNull);
    settings->fRtsControl = static_cast<std::uint8_t>(dcb.fRtsControl);
    settings->fAbortOnError = static_cast<std::uint8_t>(dcb.fAbortOnError);
    settings->XonLim = dcb.XonLim;
    settings->XoffLim = dcb.XoffLim;
    settings->ByteSize = dcb.ByteSize;
    settings->Parity = dcb.Parity;
    settings->StopBits = dcb.StopBits;
    // The DCB holds these as char, which may be signed; the cast keeps the bit pattern, so a
    // character stored as -109 reads as 147 (0x93).
    settings->XonChar = static_cast<std::uint8_t>(dcb.XonChar);
    settings->XoffChar = static_cast<std::uint8_t>(dcb.XoffChar);
    settings->ErrorChar = static_cast<std::uint8_t>(dcb.ErrorChar);
    settings->EofChar = static_cast<std::uint8_t>(dcb.EofChar);
    settings->EvtChar = static_cast<std::uint8_t>(dcb.EvtChar);
    return true;
}

bool WriteLineSettings(DeviceHandle device, const LineSettings& settings) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return WriteNetworkSettings(line, settings);
    }
    // The record is read again so that the members the library does not know (the reserved
    // words) go back to the driver exactly as it reported them.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(HandleOf(device), &dcb) == 0) {
        return false;
    }
    dcb.BaudRate = settings.BaudRate;
    // The f members are bit-fields and keep only the low bits of the byte: fDtrControl and
    // fRtsControl have two bits (0 to 3), the others one (0 or 1).
    dcb.fBinary = settings.fBinary;
    dcb.fParity = settings.fParity;
    dcb.fOutxCtsFlow = settings.fOutxCtsFlow;
    dcb.fOutxDsrFlow = settings.fOutxDsrFlow;
    dcb.fDtrControl = settings.fDtrControl;
    dcb.fDsrSensitivity = settings.fDsrSensitivity;
    dcb.fTXContinueOnXoff = settings.fTXContinueOnXoff;
    dcb.fOutX = settings.fOutX;
    dcb.fInX = settings.fInX;
    dcb.fErrorChar = settings.fErrorChar;
    dcb.fNull = settings.fNull;
    dcb.fRtsControl = settings.fRtsControl;
    dcb.fAbortOnError = settings.fAbortOnError;
    dcb.XonLim = settings.XonLim;
    dcb.XoffLim = settings.XoffLim;
    dcb.ByteSize = settings.ByteSize;
    dcb.Parity = settings.Parity;
    dcb.StopBits = settings.StopBits;
    dcb.XonChar = static_cast<char>(settings.XonChar);
    dcb.XoffChar = static_cast<char>(settings.XoffChar);
    dcb.ErrorChar = static_cast<char>(settings.ErrorChar);
    dcb.EofChar = static_cast<char>(settings.EofChar);
    dcb.EvtChar = static_cast<char>(settings.EvtChar);
    // The whole record is applied in one call, and false means the driver refused it.
    return SetCommState(HandleOf(device), &dcb) != 0;
}

bool SetLineEventMask(DeviceHandle device, std::uint32_t mask) {
    if (NetworkLineOf(device) != nullptr) {
        return true;  // no line events are monitored on a network line
    }
    return SetCommMask(HandleOf(device), mask) != 0;
}

bool DropDtr(DeviceHandle device) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return DropNetworkDtr(line);
    }
    return EscapeCommFunction(HandleOf(device), CLRDTR) != 0;
}

bool ClearErrorsAndCountQueued(DeviceHandle device, std::uint32_t* queuedBytes) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return CountNetworkQueued(line, queuedBytes);
    }
    DWORD errors = 0;
    COMSTAT status{};
    // The call also clears the driver's error state, without which transfers stay stopped after an
    // error when fAbortOnError is set. The error bits themselves are dropped, and on failure
    // *queuedBytes keeps its old value.
    if (ClearCommError(HandleOf(device), &errors, &status) == 0) {
        return false;
    }
    *queuedBytes = status.cbInQue;
    return true;
}

// Running out of time is not an error: the result is still true, and the caller must compare
// *queuedBytes with count. False means that counting failed.
bool WaitForQueuedBytes(DeviceHandle device, std::uint32_t count, std::uint32_t timeoutMs,
                        std::uint32_t* queuedBytes) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return WaitForNetworkBytes(line, count, timeoutMs, queuedBytes);
    }
    // The input queue is looked at every millisecond; the finer timer period makes Sleep(1)
    // and timeGetTime keep to one millisecond instead of the default tick of about 15.
    timeBeginPeriod(1);
    const DWORD started = timeGetTime();
    bool ok = true;
    for (;;) {
        ok = ClearErrorsAndCountQueued(device, queuedBytes);
        // The count comes before the time check, so a time-out of 0 still looks once. The unsigned
        // difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (!ok || *queuedBytes >= count || timeGetTime() - started >= timeoutMs) {
            break;
        }
        Sleep(1);
    }
    // Each timeBeginPeriod needs a matching timeEndPeriod, so the loop is left by break, never by
    // return.
    timeEndPeriod(1);
    return ok;
}

std::uint32_t ReplyFlightMs(DeviceHandle device) {
    Win32NetworkLine* line = NetworkLineOf(device);
    return line != nullptr ? NetworkRoundTripMs(line) : 0;
}

bool ReadDevice(DeviceHandle device, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* bytesRead) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return ReadNetworkLine(line, buffer, count, bytesRead);
    }
    DWORD read = 0;
    // The read may end by the time-outs of SetTimeouts, which gives true with fewer than count
    // bytes, even 0. *bytesRead is set on failure too.
    const bool ok = ReadFile(HandleOf(device), buffer, count, &read, nullptr) != 0;
    *bytesRead = read;
    return ok;
}

bool WriteDevice(DeviceHandle device, const unsigned char* bytes, std::uint32_t count,
                 std::uint32_t* bytesWritten) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return WriteNetworkLine(line, bytes, count, bytesWritten);
    }
    DWORD written = 0;
    // As with reads, a write time-out can give true with written below count, so callers have to
    // check *bytesWritten.
    const bool ok = WriteFile(HandleOf(device), bytes, count, &written, nullptr) != 0;
    *bytesWritten = written;
    return ok;
}

bool CloseDevice(DeviceHandle device) {
    if (Win32NetworkLine* line = NetworkLineOf(device)) {
        return CloseNetworkLine(line);
    }
    // The handle value is dead afterwards; Windows may give the same value to another object.
    return CloseHandle(HandleOf(device)) != 0;
}

}  // namespace platform
}  // namespace machctl
