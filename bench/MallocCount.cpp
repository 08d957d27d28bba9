// A malloc-counting preload: every allocation of the C heap (and so of operator new) is
// counted for the thread that makes it. A benchmark finds the count through
// machctl_bench_malloc_calls when this library is in LD_PRELOAD.
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
}

namespace {
thread_local unsigned long t_calls __attribute__((tls_model("initial-exec"))) = 0;
}

extern "C" {

__attribute__((visibility("default"))) unsigned long machctl_bench_malloc_calls() {
    return t_calls;
}

__attribute__((visibility("default"))) void* malloc(std::size_t bytes) {
    ++t_calls;
    return __libc_malloc(bytes);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t bytes) {
    ++t_calls;
    return __libc_calloc(count, bytes);
}

__attribute__((visibility("default"))) void* realloc(void* block, std::size_t bytes) {
    ++t_calls;
    return __libc_realloc(block, bytes);
}

__attribute__((visibility("default"))) int posix_memalign(void** block, std::size_t alignment,
                                                          std::size_t bytes) {
    ++t_calls;
    *block = __libc_memalign(alignment, bytes);
    return *block == nullptr ? 12 : 0;  // ENOMEM
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment,
                                                           std::size_t bytes) {
    ++t_calls;
    return __libc_memalign(alignment, bytes);
}
}
