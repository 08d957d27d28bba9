// The recursive lock on std::recursive_mutex, shared by the POSIX and simulated backends.
#include <mutex>
#include <new>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

// The lock lives on the library heap like every object of the library, so a machine whose
// lock cannot be made is an out-of-memory case the tests can produce.
LockHandle CreateRecursiveLock() {
    void* block = HeapAllocate(sizeof(std::recursive_mutex));
    return block == nullptr ? nullptr : new (block) std::recursive_mutex;
}

void AcquireLock(LockHandle lock) {
    if (lock != nullptr) {
        static_cast<std::recursive_mutex*>(lock)->lock();
    }
}

void ReleaseLock(LockHandle lock) {
    if (lock != nullptr) {
        static_cast<std::recursive_mutex*>(lock)->unlock();
    }
}

void DestroyLock(LockHandle lock) {
    if (lock != nullptr) {
        static_cast<std::recursive_mutex*>(lock)->~recursive_mutex();
        HeapRelease(lock);
    }
}

}  // namespace platform
}  // namespace machctl
