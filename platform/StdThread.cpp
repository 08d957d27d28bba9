// The library's threads on std::thread, shared by the POSIX and simulated backends.
#include <new>
#include <thread>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

// The thread object lives on the library heap, as the lock does.
ThreadHandle StartThread(void (*entry)(void*), void* argument) {
    void* block = HeapAllocate(sizeof(std::thread));
    if (block == nullptr) {
        return nullptr;
    }
    try {
        return new (block) std::thread([entry, argument] {
            UseFineTimers();
            entry(argument);
        });
    } catch (...) {  // the system refused a thread
        HeapRelease(block);
        return nullptr;
    }
}

void JoinThread(ThreadHandle thread) {
    if (thread != nullptr) {
        auto* running = static_cast<std::thread*>(thread);
        running->join();
        running->~thread();
        HeapRelease(thread);
    }
}

}  // namespace platform
}  // namespace machctl
