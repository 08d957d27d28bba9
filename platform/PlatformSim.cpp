// Simulated backend: a virtual clock, a heap that fails on request, and scripted serial
// devices with a log of every call.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>

#include "platform/Platform.h"
#include "platform/SimPlatform.h"

namespace machctl {
namespace {

// Runs serial ports entirely in memory against a tick count that moves only by arithmetic, so
// timing code finishes at once and repeats exactly. A test attaches a device by port index and
// scripts its replies and failures. The platform calls then find it through the handle that
// opening gave out. Calls on a handle pass through Begin, which logs them and applies the scripted
// failures, before they touch the device. Replies wait in the device's input queue, sorted by
// arrival tick, and count as received once the clock reaches them; waiting and reading push the
// clock forward to that point. One recursive lock guards the devices, handles and log, while the
// clock and counters are atomics used without it.
std::atomic<std::uint32_t> g_tickCount{0};
// Kept in 64 bits because the tick count itself wraps at 2^32 and SetTickCount can move it; this
// total grows only by sleeping, not by the time reads and waits consume.
std::atomic<std::uint64_t> g_sleptMilliseconds{0};
std::atomic<std::uint64_t> g_sleepCalls{0};
std::atomic<std::uint64_t> g_allocationsAttempted{0};
std::atomic<std::uint64_t> g_failingAllocation{0};  // 0: none; else the attempt number to fail

// Serial state. Recursive: a device's onWrite runs under the lock and delivers replies.
std::recursive_mutex g_serialLock;
// Devices by port index, as attached. An entry here is what makes an open find a device.
std::map<long, std::shared_ptr<sim::Device>> g_devices;
// Devices by open handle. The shared pointer keeps a device usable through its handle even after
// it is detached or replaced in g_devices.
std::map<platform::DeviceHandle, std::shared_ptr<sim::Device>> g_openDevices;
// Reset leaves this counter running, so a handle kept from before a Reset does not match a device
// opened after it.
platform::DeviceHandle g_nextHandle = 1;
std::vector<sim::LoggedCall> g_log;
std::atomic<bool> g_logging{true};  // off: the log and the write history keep the last only

using Guard = std::lock_guard<std::recursive_mutex>;

// Virtual times are compared across the 2^32 wrap of the tick count: a is before b when b
// lies less than half the range ahead of it.
bool Earlier(std::uint32_t a, std::uint32_t b) {
    // The subtraction of 1 makes equal times wrap to 0xFFFFFFFF and so compare as not earlier.
    // Across the wrap, a = 0xFFFFFFFE and b = 1 give 3 - 1 = 2, so a is earlier. This holds only
    // while compared times lie less than 2^31 ms apart.
    return static_cast<std::uint32_t>(b - a - 1) < 0x7FFFFFFFu;
}
bool NotAfter(std::uint32_t a, std::uint32_t b) {
    return !Earlier(b, a);
}

// Narrows a 16-bit device name for the log. It stops at the terminator or after 64 units, and a
// unit outside ASCII becomes a question mark.
std::string Ascii(const unsigned short* name) {
    std::string text;
    for (std::size_t i = 0; i < 64 && name[i] != 0; ++i) {
        text += static_cast<char>(name[i] < 0x80 ? name[i] : '?');
    }
    return text;
}

}  // namespace

namespace sim {

// The device's private queue, for the primitives below.
struct DeviceAccess {
    // Both accessors return references into the device, so callers hold g_serialLock for as long
    // as they use them.
    static std::vector<Device::Arrival>& Input(Device& device) { return device.m_Input; }
    static std::vector<Bytes>& Writes(Device& device) { return device.m_Writes; }
};

}  // namespace sim

namespace {

// Logs a call on an open device and tells whether it is to succeed. A null device (a handle
// that is not open) fails.
bool Begin(platform::DeviceHandle handle, sim::Primitive primitive,
           std::initializer_list<long> args, std::shared_ptr<sim::Device>* device) {
    // The caller must hold g_serialLock, and keep it while it adds results to g_log.back(), or
    // another thread's call could become the last entry.
    const auto found = g_openDevices.find(handle);
    *device = found == g_openDevices.end() ? nullptr : found->second;
    const bool succeeds = *device != nullptr && !(*device)->Failing(primitive);
    // A call on a handle that is not open is still logged, with port index -1.
    const long portIndex = *device != nullptr ? (*device)->PortIndex() : -1;
    if (!g_logging && !g_log.empty()) {
        // One entry, reused without allocating: what the primitive adds to it still has a place.
        sim::LoggedCall& call = g_log.back();
        call.primitive = primitive;
        call.portIndex = portIndex;
        call.at = g_tickCount.load();
        call.args.assign(args);
        call.data.clear();
        call.name.clear();
        call.succeeded = succeeds;
        return succeeds;
    }
    g_log.push_back({primitive, portIndex, g_tickCount.load(), args, {}, {}, succeeds});
    return succeeds;
}

// Counts the leading bytes whose arrival is at or before the given time. Stopping at the first
// later byte is right only because Deliver keeps the queue sorted.
std::size_t ArrivedBy(std::vector<sim::Device::Arrival>& input, std::uint32_t time) {
    std::size_t count = 0;
    while (count < input.size() && NotAfter(input[count].at, time)) {
        ++count;
    }
    return count;
}

}  // namespace

namespace platform {

void* HeapAllocate(std::size_t bytes) noexcept {
    // Attempts are numbered from 1, so the 0 in g_failingAllocation matches none. The number moves
    // on with each attempt, so one request makes one allocation fail and the next succeeds.
    const std::uint64_t attempt = ++g_allocationsAttempted;
    if (attempt == g_failingAllocation.load()) {
        return nullptr;
    }
    // A request for zero bytes still gets a real block, so a null result means failure here, as in
    // the POSIX backend.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void HeapRelease(void* block) noexcept {
    std::free(block);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // Returns at once; the addition wraps at 2^32 as a 32-bit tick does. Bytes due within the
    // slept span count as arrived from now on.
    g_tickCount += milliseconds;
    g_sleptMilliseconds += milliseconds;
    ++g_sleepCalls;
}

std::uint32_t TickCountMilliseconds() {
    return g_tickCount.load();
}

void UseFineTimers() {}  // the virtual clock has no slack

// Windows error numbers, so the simulated opens fail the way a host there sees them.
const std::uint32_t kErrorFileNotFound = 2;
const std::uint32_t kErrorAccessDenied = 5;

// Does not go through Begin, as there is no handle yet: a scripted open failure comes from the
// device's openError, not from Fail. That error takes precedence over the port being already open,
// and failed opens are logged too.
DeviceHandle OpenSerialDevice(long portIndex, const unsigned short* name, std::uint32_t* osError) {
    Guard guard(g_serialLock);
    const auto found = g_devices.find(portIndex);
    std::shared_ptr<sim::Device> device = found == g_devices.end() ? nullptr : found->second;
    std::uint32_t error = 0;
    if (device == nullptr) {
        error = kErrorFileNotFound;
    } else if (device->openError != 0) {
        error = device->openError;
    } else if (device->open) {
        error = kErrorAccessDenied;  // held exclusively by another port
    }
    g_log.push_back(
        {sim::Primitive::Open, portIndex, g_tickCount.load(), {}, {}, Ascii(name), error == 0});
    if (error != 0) {
        *osError = error;
        return kInvalidDevice;
    }
    device->open = true;
    device->dtrDropped = false;
    const DeviceHandle handle = g_nextHandle++;
    // The map shares ownership with g_devices and the test, so detaching the port does not
    // invalidate this handle.
    g_openDevices[handle] = device;
    return handle;
}

bool SetQueueSizes(DeviceHandle handle, long inputBytes, long outputBytes) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::SetQueueSizes, {inputBytes, outputBytes}, &device)) {
        return false;
    }
    device->inputQueueSize = inputBytes;
    device->outputQueueSize = outputBytes;
    return true;
}

bool PurgeQueues(DeviceHandle handle, std::uint32_t purgeFlags) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::Purge, {static_cast<long>(purgeFlags)}, &device)) {
        return false;
    }
    // Only the receive-clear flag changes anything; other flags are just logged, since writes
    // complete at once and leave nothing queued.
    if ((purgeFlags & kPurgeRxClear) != 0) {
        // What has arrived is discarded; bytes still on the way arrive later.
        auto& input = sim::DeviceAccess::Input(*device);
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(
                                                       ArrivedBy(input, g_tickCount.load())));
    }
    return true;
}

bool SetTimeouts(DeviceHandle handle, const SerialTimeouts& timeouts) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::SetTimeouts,
               {static_cast<long>(timeouts.readInterval),
                static_cast<long>(timeouts.readTotalMultiplier),
                static_cast<long>(timeouts.readTotalConstant),
                static_cast<long>(timeouts.writeTotalMultiplier),
                static_cast<long>(timeouts.writeTotalConstant)},
               &device)) {
        return false;
    }
    // ReadDevice uses only the read totals of these; the remaining values are stored and logged
    // without affecting virtual time.
    device->timeouts = timeouts;
    return true;
}

bool ReadLineSettings(DeviceHandle handle, LineSettings* settings) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    // The length is logged as the caller set it, before the device's settings overwrite the whole
    // structure.
    if (!Begin(handle, sim::Primitive::ReadSettings, {static_cast<long>(settings->length)},
               &device)) {
        return false;
    }
    *settings = device->settings;
    return true;
}

bool WriteLineSettings(DeviceHandle handle, const LineSettings& settings) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::WriteSettings, {}, &device)) {
        return false;
    }
    device->settings = settings;
    return true;
}

bool SetLineEventMask(DeviceHandle handle, std::uint32_t mask) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    return Begin(handle, sim::Primitive::SetEventMask, {static_cast<long>(mask)}, &device);
}

bool DropDtr(DeviceHandle handle) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::DropDtr, {}, &device)) {
        return false;
    }
    device->dtrDropped = true;
    return true;
}

bool ClearErrorsAndCountQueued(DeviceHandle handle, std::uint32_t* queuedBytes) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::CountQueued, {}, &device)) {
        return false;
    }
    *queuedBytes = static_cast<std::uint32_t>(
        ArrivedBy(sim::DeviceAccess::Input(*device), g_tickCount.load()));
    // The result is appended after the call's own arguments, so a log entry shows the count the
    // caller was given. A failed call has no such extra value.
    g_log.back().args.push_back(static_cast<long>(*queuedBytes));
    return true;
}

bool WaitForQueuedBytes(DeviceHandle handle, std::uint32_t count, std::uint32_t timeoutMs,
                        std::uint32_t* queuedBytes) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::WaitQueued,
               {static_cast<long>(count), static_cast<long>(timeoutMs)}, &device)) {
        return false;
    }
    // The clock moves to the arrival of the count-th byte, or to the deadline if that is first.
    const std::uint32_t deadline = g_tickCount.load() + timeoutMs;
    auto& input = sim::DeviceAccess::Input(*device);
    // Since the queue is sorted, byte count - 1 decides when enough have arrived. At tick 100 with
    // a 50 ms time-out, a third byte due at 120 moves the clock to 120, and one due at 160 moves
    // it to 150.
    if (count > 0 && count <= input.size() && NotAfter(input[count - 1].at, deadline)) {
        // When the bytes are already in, the clock stays put; assigning the arrival time then
        // would turn it back.
        if (Earlier(g_tickCount.load(), input[count - 1].at)) {
            g_tickCount = input[count - 1].at;
        }
    } else if (count > 0) {
        // Running out of time is still a successful call; the caller learns of it from a queued
        // count below what it asked for. A count of 0 leaves the clock alone.
        g_tickCount = deadline;
    }
    *queuedBytes = static_cast<std::uint32_t>(ArrivedBy(input, g_tickCount.load()));
    g_log.back().args.push_back(static_cast<long>(*queuedBytes));
    return true;
}

// Not logged and not subject to scripted failures; a handle that is not open gives 0.
std::uint32_t ReplyFlightMs(DeviceHandle handle) {
    Guard guard(g_serialLock);
    const auto found = g_openDevices.find(handle);
    return found == g_openDevices.end() ? 0 : found->second->replyFlightMs;
}

bool ReadDevice(DeviceHandle handle, unsigned char* buffer, std::uint32_t count,
                std::uint32_t* bytesRead) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::Read, {static_cast<long>(count)}, &device)) {
        return false;
    }
    // The read waits, in virtual time, until count bytes are there or its time-out passes.
    const std::uint32_t now = g_tickCount.load();
    // With now = 1000, a multiplier of 1, a constant of 10 and count = 8, the deadline is 1000 + 8
    // + 10 = 1018.
    const std::uint32_t deadline =
        now + device->timeouts.readTotalMultiplier * count + device->timeouts.readTotalConstant;
    auto& input = sim::DeviceAccess::Input(*device);
    const std::size_t available = ArrivedBy(input, deadline);
    const std::size_t taken = std::min<std::size_t>(available, count);
    // A short read costs the whole time-out, a full one ends when its last byte arrives, and bytes
    // already there cost nothing. With the deadline at 1018, eight bytes in by 1012 finish at
    // 1012, while five bytes finish at 1018.
    const std::uint32_t finished =
        taken < count
            ? deadline
            : (taken == 0 || NotAfter(input[taken - 1].at, now) ? now : input[taken - 1].at);
    for (std::size_t i = 0; i < taken; ++i) {
        buffer[i] = input[i].byte;
        g_log.back().data.push_back(input[i].byte);
    }
    // Only the bytes handed over leave the queue; any surplus stays for the next read.
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
    g_tickCount = finished;
    *bytesRead = static_cast<std::uint32_t>(taken);
    return true;
}

bool WriteDevice(DeviceHandle handle, const unsigned char* bytes, std::uint32_t count,
                 std::uint32_t* bytesWritten) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    if (!Begin(handle, sim::Primitive::Write, {static_cast<long>(count)}, &device)) {
        return false;
    }
    const sim::Bytes written(bytes, bytes + count);
    // Recorded before onWrite runs, because a callback that makes platform calls of its own would
    // change which entry is last.
    g_log.back().data = written;
    if (!g_logging) {
        sim::DeviceAccess::Writes(*device).clear();
    }
    sim::DeviceAccess::Writes(*device).push_back(written);
    *bytesWritten = count;
    if (device->onWrite) {
        // Runs under the lock, with the clock not moved by the write, so replies can be scheduled
        // relative to the tick passed in.
        device->onWrite(*device, written, g_tickCount.load());
    }
    return true;
}

bool CloseDevice(DeviceHandle handle) {
    Guard guard(g_serialLock);
    std::shared_ptr<sim::Device> device;
    const bool succeeds = Begin(handle, sim::Primitive::Close, {}, &device);
    if (device != nullptr) {
        device->open = false;  // released even when the call reports failure
        // The local shared pointer still holds the device here. After this the handle is unknown,
        // so a second close fails and logs port -1.
        g_openDevices.erase(handle);
    }
    return succeeds;
}

}  // namespace platform

namespace sim {

void Reset() {
    {
        Guard guard(g_serialLock);
        g_devices.clear();
        g_openDevices.clear();
        g_log.clear();
    }
    g_tickCount = 0;
    g_sleptMilliseconds = 0;
    g_sleepCalls = 0;
    g_allocationsAttempted = 0;
    g_failingAllocation = 0;
    g_logging = true;
}

void SetTickCount(std::uint32_t milliseconds) {
    g_tickCount = milliseconds;
}
std::uint32_t TickCount() {
    return g_tickCount.load();
}
std::uint64_t SleptMilliseconds() {
    return g_sleptMilliseconds.load();
}
std::uint64_t SleepCalls() {
    return g_sleepCalls.load();
}

void FailNthAllocation(std::uint32_t nth) {
    // Counts from the attempts made so far: after 7 attempts, nth = 1 stores 8 and the very next
    // allocation fails. Passing 0 cancels a pending failure.
    g_failingAllocation = nth == 0 ? 0 : g_allocationsAttempted.load() + nth;
}

std::uint64_t AllocationsAttempted() {
    return g_allocationsAttempted.load();
}

const char* PrimitiveName(Primitive primitive) {
    static const char* const kNames[] = {
        "Open",          "SetQueueSizes", "Purge",     "SetTimeouts", "ReadSettings",
        "WriteSettings", "SetEventMask",  "DropDtr",   "CountQueued", "Read",
        "Write",         "Close",         "WaitQueued"};
    // The enumerator's value is the index, so the names must follow the order of Primitive, and a
    // new enumerator needs its name at the same position.
    return kNames[static_cast<int>(primitive)];
}

Device::Device(long portIndex) : m_PortIndex(portIndex) {}

// Taking the lock again is fine when called from onWrite, which already holds it on the same
// thread. The arrival may lie in the future; the byte then stays invisible to counts until the
// clock gets there.
void Device::Deliver(const Bytes& bytes, std::uint32_t arrival) {
    Guard guard(g_serialLock);
    // Keep the queue in arrival order; bytes of one delivery stay together.
    auto at =
        std::upper_bound(m_Input.begin(), m_Input.end(), arrival,
                         [](std::uint32_t time, const Arrival& a) { return Earlier(time, a.at); });
    for (unsigned char byte : bytes) {
        // The insertion may reallocate the vector, so the position is taken afresh from its
        // result, one past the new byte. Because upper_bound starts after equal times, a later
        // delivery for the same tick follows the earlier one.
        at = m_Input.insert(at, Arrival{arrival, byte}) + 1;
    }
}

void Device::DeliverAfter(const Bytes& bytes, std::uint32_t delayMs) {
    Deliver(bytes, g_tickCount.load() + delayMs);
}

void Device::Fail(Primitive primitive, bool failing) {
    Guard guard(g_serialLock);
    // One bit per primitive, so each fails independently and keeps failing until it is switched
    // off again.
    const unsigned bit = 1u << static_cast<int>(primitive);
    m_FailingMask = failing ? (m_FailingMask | bit) : (m_FailingMask & ~bit);
}

bool Device::Failing(Primitive primitive) const {
    return (m_FailingMask & (1u << static_cast<int>(primitive))) != 0;
}

// Looks at the queue without logging a call or moving the clock, so a test can check it without
// disturbing the log.
std::size_t Device::QueuedNow() const {
    Guard guard(g_serialLock);
    std::size_t count = 0;
    for (const Arrival& arrival : m_Input) {
        count += NotAfter(arrival.at, g_tickCount.load()) ? 1 : 0;
    }
    return count;
}

std::vector<Bytes> Device::Writes() const {
    Guard guard(g_serialLock);
    return m_Writes;
}

std::shared_ptr<Device> AttachDevice(long portIndex) {
    Guard guard(g_serialLock);
    auto device = std::make_shared<Device>(portIndex);
    // Replaces a device already attached at this index; handles open on the old one keep working
    // with the old one.
    g_devices[portIndex] = device;
    return device;
}

void DetachDevice(long portIndex) {
    Guard guard(g_serialLock);
    g_devices.erase(portIndex);
}

std::vector<LoggedCall> CallLog() {
    Guard guard(g_serialLock);
    // Returns a copy made under the lock, which later calls do not alter.
    return g_log;
}

void SetCallLogging(bool logging) {
    g_logging = logging;
}

void ClearCallLog() {
    Guard guard(g_serialLock);
    g_log.clear();
}

std::vector<LoggedCall> CallsOf(Primitive primitive) {
    std::vector<LoggedCall> calls;
    for (const LoggedCall& call : CallLog()) {
        if (call.primitive == primitive) {
            calls.push_back(call);
        }
    }
    return calls;
}

}  // namespace sim
}  // namespace machctl
