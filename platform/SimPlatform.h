// Controls of the simulated backend that the test executables link.
//
// Time is virtual: SleepMilliseconds advances the tick count at once instead of blocking, so
// tests can count pauses exactly and run a one-second wait in microseconds. The heap can be
// told to fail a chosen allocation, so out-of-memory paths run for real.
#ifndef MACHCTL_PLATFORM_SIMPLATFORM_H
#define MACHCTL_PLATFORM_SIMPLATFORM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace machctl {
namespace sim {

using Bytes = std::vector<unsigned char>;

// Back to a fresh state: tick count 0, no sleeps recorded, no allocation set to fail, no
// devices attached, an empty call log.
void Reset();

void SetTickCount(std::uint32_t milliseconds);
std::uint32_t TickCount();

// Virtual milliseconds slept, and the number of sleep calls, since the last Reset.
std::uint64_t SleptMilliseconds();
std::uint64_t SleepCalls();

// Makes the nth heap allocation from now fail (1 is the very next one); 0 disables.
void FailNthAllocation(std::uint32_t nth);
// Heap allocations made (successful or failed) since the last Reset.
std::uint64_t AllocationsAttempted();

// ---- Simulated serial devices --------------------------------------------------------------

// The serial primitives, as the call log names them.
enum class Primitive {
    Open,
    SetQueueSizes,
    Purge,
    SetTimeouts,
    ReadSettings,
    WriteSettings,
    SetEventMask,
    DropDtr,
    CountQueued,
    Read,
    Write,
    Close,
    WaitQueued
};

const char* PrimitiveName(Primitive primitive);

// One serial primitive as it was called.
struct LoggedCall {
    Primitive primitive;
    long portIndex;          // of the device the call went to; Open: the index asked for
    std::uint32_t at;        // virtual time of the call
    std::vector<long> args;  // sizes, purge flags, time-outs, mask, counts
    Bytes data;              // bytes written, or read
    std::string name;        // Open: the device name passed, as ASCII
    bool succeeded;
};

// A scripted peer on a port index. It sees every written block at its virtual time and
// schedules reply bytes to arrive at chosen virtual times.
class Device {
  public:
    explicit Device(long portIndex);

    // Called for every block written, with the virtual time of the write.
    std::function<void(Device& device, const Bytes& written, std::uint32_t now)> onWrite;

    // Bytes that arrive in the input queue at the given virtual time (in order of delivery).
    void Deliver(const Bytes& bytes, std::uint32_t arrival);
    void DeliverAfter(const Bytes& bytes, std::uint32_t delayMs);

    // Makes a primitive fail on this device until switched back.
    void Fail(Primitive primitive, bool failing = true);
    bool Failing(Primitive primitive) const;
    // A nonzero error makes Open fail with it.
    std::uint32_t openError = 0;

    long PortIndex() const { return m_PortIndex; }
    // Bytes that have arrived and wait in the input queue now.
    std::size_t QueuedNow() const;
    // Every block written to the device, in order.
    std::vector<Bytes> Writes() const;

    // The device's state, as the primitives left it.
    bool open = false;
    long inputQueueSize = 0;
    long outputQueueSize = 0;
    platform::SerialTimeouts timeouts{};
    platform::LineSettings settings{};
    bool dtrDropped = false;
    // What ReplyFlightMs reports: 0, a local port; more, a line whose replies are on their way
    // that long (a network line's round trip).
    std::uint32_t replyFlightMs = 0;

    struct Arrival {
        std::uint32_t at;
        unsigned char byte;
    };

  private:
    friend struct DeviceAccess;
    long m_PortIndex;
    unsigned m_FailingMask = 0;
    std::vector<Arrival> m_Input;
    std::vector<Bytes> m_Writes;
};

// Attaches a new device to a port index, replacing any there.
std::shared_ptr<Device> AttachDevice(long portIndex);
void DetachDevice(long portIndex);

// Every serial primitive called since the last Reset or ClearCallLog.
std::vector<LoggedCall> CallLog();
void ClearCallLog();
// Off, the log and each device's write history keep only their last entry, so long runs (the
// fuzzer's) stay fast and small. Reset turns logging back on.
void SetCallLogging(bool logging);
// The calls of one primitive only.
std::vector<LoggedCall> CallsOf(Primitive primitive);

}  // namespace sim
}  // namespace machctl

#endif
