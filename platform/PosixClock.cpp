// The clock of the POSIX backend: CLOCK_MONOTONIC, sleeps to absolute deadlines on it with
// clock_nanosleep, and the 32-bit millisecond tick count taken from the same reading.
#include <cerrno>
#include <ctime>

#include "platform/PosixBackend.h"

namespace machctl {
namespace platform {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

std::uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// To an absolute deadline, a signal cannot stretch the sleep, and the wake-up is not late by
// the time spent between reading the clock and going to sleep.
void SleepUntilNanoseconds(std::uint64_t wake) {
    const timespec due{static_cast<time_t>(wake / kNanosecondsPerSecond),
                       static_cast<long>(wake % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    SleepUntilNanoseconds(NowNanoseconds() + milliseconds * kNanosecondsPerMillisecond);
}

std::uint32_t TickCountMilliseconds() {
    // Truncated: wraps like a 32-bit tick.
    return static_cast<std::uint32_t>(NowNanoseconds() / kNanosecondsPerMillisecond);
}

}  // namespace platform
}  // namespace machctl
