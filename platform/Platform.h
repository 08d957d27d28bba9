// The library's one seam to the operating system.
//
// The machine logic is written once against these calls; CMake links exactly one backend
// (the Posix*.cpp files, PlatformWin32.cpp, or PlatformSim.cpp for the test executables).
// Internal: not part of the exported interface.
#ifndef MACHCTL_PLATFORM_PLATFORM_H
#define MACHCTL_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace machctl {
namespace platform {

// The library heap. Every exported class allocates here; null means out of memory.
void* HeapAllocate(std::size_t bytes) noexcept;
void HeapRelease(void* block) noexcept;

// Blocks the calling thread for the given number of milliseconds.
void SleepMilliseconds(std::uint32_t milliseconds);

// A millisecond tick count that wraps modulo 2^32.
std::uint32_t TickCountMilliseconds();

// A lock that the thread holding it may take again. Handles are opaque; null is no lock.
using LockHandle = void*;
LockHandle CreateRecursiveLock();
void AcquireLock(LockHandle lock);  // waits without a time limit
void ReleaseLock(LockHandle lock);
void DestroyLock(LockHandle lock);

// A thread of the library running entry(argument) until it returns; null when none could be
// made. JoinThread waits for it to end and frees the handle; every thread started is joined.
using ThreadHandle = void*;
ThreadHandle StartThread(void (*entry)(void*), void* argument);
void JoinThread(ThreadHandle thread);
// Run by each thread of the library as it starts (never on a host's thread, whose settings are
// the host's): its sleeps, the frame schedule's and the exchange's waits for the bytes of a
// reply, end as close to their time as the system allows.
void UseFineTimers();

// ---- Serial devices ----------------------------------------------------------------------
// One primitive for each operation a comm port needs of the operating system. Each answers
// true on success, false when the system refused.

// An open device; kInvalidDevice when none is held.
using DeviceHandle = std::intptr_t;
constexpr DeviceHandle kInvalidDevice = -1;

// Purge flags, with their Win32 values.
constexpr std::uint32_t kPurgeTxAbort = 0x1;
constexpr std::uint32_t kPurgeRxAbort = 0x2;
constexpr std::uint32_t kPurgeTxClear = 0x4;
constexpr std::uint32_t kPurgeRxClear = 0x8;

// Read and write time-outs in milliseconds: a transfer of n bytes gives up after
// multiplier * n + constant. An interval of 0 means the gap between bytes is not timed.
struct SerialTimeouts {
    std::uint32_t readInterval;
    std::uint32_t readTotalMultiplier;
    std::uint32_t readTotalConstant;
    std::uint32_t writeTotalMultiplier;
    std::uint32_t writeTotalConstant;
};

// Modem-line control values of the line-settings record.
constexpr std::uint8_t kDtrControlDisable = 0;
constexpr std::uint8_t kDtrControlEnable = 1;
constexpr std::uint8_t kRtsControlDisable = 0;
constexpr std::uint8_t kRtsControlEnable = 1;

// The line-settings record, with the members (and the meaning) of the Win32 DCB.
struct LineSettings {
    std::uint32_t length;  // size of the record, set before reading it
    std::uint32_t BaudRate;
    std::uint8_t fBinary;
    std::uint8_t fParity;  // parity checking of received bytes
    std::uint8_t fOutxCtsFlow;
    std::uint8_t fOutxDsrFlow;
    std::uint8_t fDtrControl;
    std::uint8_t fDsrSensitivity;
    std::uint8_t fTXContinueOnXoff;
    std::uint8_t fOutX;
    std::uint8_t fInX;
    std::uint8_t fErrorChar;
    std::uint8_t fNull;
    std::uint8_t fRtsControl;
    std::uint8_t fAbortOnError;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits;  // 0 one, 1 one and a half, 2 two
    std::uint8_t XonChar;
    std::uint8_t XoffChar;
    std::uint8_t ErrorChar;
    std::uint8_t EofChar;
    std::uint8_t EvtChar;
};

// Opens the device of a port index for reading and writing, exclusively. The name is the
// one formed for the index on Windows ("\\.\EncPort1", "COM3"); a backend without that
// namespace resolves the index its own way. On failure *osError receives the system's error
// number (nonzero) and kInvalidDevice is returned.
DeviceHandle OpenSerialDevice(long portIndex, const unsigned short* name, std::uint32_t* osError);
bool SetQueueSizes(DeviceHandle device, long inputBytes, long outputBytes);
bool PurgeQueues(DeviceHandle device, std::uint32_t purgeFlags);
bool SetTimeouts(DeviceHandle device, const SerialTimeouts& timeouts);
bool ReadLineSettings(DeviceHandle device, LineSettings* settings);
bool WriteLineSettings(DeviceHandle device, const LineSettings& settings);
bool SetLineEventMask(DeviceHandle device, std::uint32_t mask);
bool DropDtr(DeviceHandle device);
// Clears the device's error state and reports the bytes waiting in the input queue.
bool ClearErrorsAndCountQueued(DeviceHandle device, std::uint32_t* queuedBytes);
// Waits until at least count bytes are queued in the input or timeoutMs milliseconds have
// passed, whichever comes first, and reports the bytes queued when it returns. Ends within
// about a millisecond of the arrival, so an exchange can stop pausing once its reply is in.
bool WaitForQueuedBytes(DeviceHandle device, std::uint32_t count, std::uint32_t timeoutMs,
                        std::uint32_t* queuedBytes);
// How long bytes the device sent can still be on their way once they are due: a network
// line's round trip to its server, measured as it connected (at least 1 ms); 0 for a local
// port, whose bytes arrive as they are sent.
std::uint32_t ReplyFlightMs(DeviceHandle device);
// Synchronous transfers within the time-outs; the count moved may be less than asked.
bool ReadDevice(DeviceHandle device, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* bytesRead);
bool WriteDevice(DeviceHandle device, const unsigned char* bytes, std::uint32_t count,
                 std::uint32_t* bytesWritten);
bool CloseDevice(DeviceHandle device);

}  // namespace platform
}  // namespace machctl

#endif
