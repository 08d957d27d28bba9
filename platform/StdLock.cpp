// The recursive lock on std::recursive_mutex, shared by the POSIX and simulated backends.
#include <mutex>
#include <new>

#include "platform/Platform.h"

namespace machctl {
namespace platform {

LockHandle CreateRecursiveLock() {
    return new (std::nothrow) std::recursive_mutex;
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
    delete static_cast<std::recursive_mutex*>(lock);
}

}  // namespace platform
}  // namespace machctl
