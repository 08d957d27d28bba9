/*
 * Counts heap allocations for the benchmarks, through a link-time wrapper around the library's
 * allocator and a counter function found at run time.
 */
#include "bench/AllocationCount.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>

namespace {
std::atomic<unsigned long> g_libraryHeapCalls{0};
}

// The library's allocation function (machctl::platform::HeapAllocate), wrapped by the link.
extern "C" void* __real__ZN7machctl8platform12HeapAllocateEm(std::size_t bytes) noexcept;
extern "C" void* __wrap__ZN7machctl8platform12HeapAllocateEm(std::size_t bytes) noexcept {
    ++g_libraryHeapCalls;
    return __real__ZN7machctl8platform12HeapAllocateEm(bytes);
}

namespace machctl_bench {

unsigned long LibraryHeapCalls() {
    return g_libraryHeapCalls.load();
}

long MallocCalls() {
    using Counter = unsigned long (*)();
    // Looked up once, on the first call; a null result is kept too, so without the preload later
    // calls give -1 with no new search.
    static const Counter counter =
        reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "machctl_bench_malloc_calls"));
    return counter != nullptr ? static_cast<long>(counter()) : -1;
}

}  // namespace machctl_bench
