// Holds a recursive lock of the platform for the extent of a scope. Internal.
//
// Every class of the library that takes a machine's lock takes it through this guard, so the
// lock is always let go on the way out, whatever path the scope leaves by. A null lock (one
// that could not be made) is not taken: a LockScope then runs its scope unguarded, while
// WithLock refuses to run an operation that must not.
#ifndef MACHCTL_PLATFORM_LOCKSCOPE_H
#define MACHCTL_PLATFORM_LOCKSCOPE_H

#include "platform/Platform.h"

namespace machctl {
namespace platform {

class LockScope {
  public:
    explicit LockScope(LockHandle lock) : m_Lock(lock) {
        if (m_Lock != nullptr) {
            AcquireLock(m_Lock);
        }
    }
    ~LockScope() {
        if (m_Lock != nullptr) {
            ReleaseLock(m_Lock);
        }
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

  private:
    LockHandle m_Lock;
};

// Runs the operation holding the lock and answers its result; without a lock nothing runs
// unguarded and the answer is the given code (the caller's "out of memory").
template <typename Result, typename Operation>
Result WithLock(LockHandle lock, Result noLock, Operation operation) {
    if (lock == nullptr) {
        return noLock;
    }
    LockScope scope(lock);
    return operation();
}

}  // namespace platform
}  // namespace machctl

#endif
