// The library heap of the POSIX backend: the C library's malloc.
#include <cstdlib>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

void* HeapAllocate(std::size_t bytes) noexcept {
    return std::malloc(bytes == 0 ? 1 : bytes);  // a zero-byte block is still a block
}

void HeapRelease(void* block) noexcept {
    std::free(block);
}

}  // namespace platform
}  // namespace machctl
