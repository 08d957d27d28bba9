// Controls of the simulated backend that the test executables link.
//
// Time is virtual: SleepMilliseconds advances the tick count at once instead of blocking, so
// tests can count pauses exactly and run a one-second wait in microseconds. The heap can be
// told to fail a chosen allocation, so out-of-memory paths run for real.
#ifndef MACHCTL_PLATFORM_SIMPLATFORM_H
#define MACHCTL_PLATFORM_SIMPLATFORM_H

#include <cstdint>

namespace machctl {
namespace sim {

// Back to a fresh state: tick count 0, no sleeps recorded, no allocation set to fail.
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

}  // namespace sim
}  // namespace machctl

#endif
