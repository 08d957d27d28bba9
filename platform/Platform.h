// The library's one seam to the operating system.
//
// The machine logic is written once against these calls; CMake links exactly one backend
// (PlatformPosix.cpp, PlatformWin32.cpp, or PlatformSim.cpp for the test executables).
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

}  // namespace platform
}  // namespace machctl

#endif
