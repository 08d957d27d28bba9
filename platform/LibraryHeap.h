// Defines a class's own operator new and operator delete on the library heap.
//
// operator new is noexcept and answers null when the heap is exhausted, so a failed
// `new CRS422Port` is a null pointer the caller can test, not an exception.
#ifndef MACHCTL_PLATFORM_LIBRARYHEAP_H
#define MACHCTL_PLATFORM_LIBRARYHEAP_H

#include "platform/Platform.h"

#define MACHCTL_DEFINE_LIBRARY_HEAP(ClassName)                  \
    void* ClassName::operator new(std::size_t bytes) noexcept { \
        return machctl::platform::HeapAllocate(bytes);          \
    }                                                           \
    void ClassName::operator delete(void* block) noexcept {     \
        machctl::platform::HeapRelease(block);                  \
    }

#endif
