// POSIX backend: the heap, clock_nanosleep and CLOCK_MONOTONIC. The lock is StdLock.cpp.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

void* HeapAllocate(std::size_t bytes) noexcept {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void HeapRelease(void* block) noexcept {
    std::free(block);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // An absolute deadline would survive signals too, but a relative sleep resumed with what
    // remains is enough: the callers only need "at least this long".
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

std::uint32_t TickCountMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds);  // truncated: wraps like a 32-bit tick
}

}  // namespace platform
}  // namespace machctl
