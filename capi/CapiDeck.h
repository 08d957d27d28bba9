// The machine handle of the C interface, shared by the sources of its operations. Internal.
//
// A machctl_deck is the extended Sony machine that also remembers why its last connection
// attempt failed: establishing communication answers only yes or no, so the handle keeps the
// code of the step that refused (opening and configuring the port, or the first status read).
#ifndef MACHCTL_CAPI_CAPIDECK_H
#define MACHCTL_CAPI_CAPIDECK_H

#include <atomic>

#include "capi/CapiSupport.h"
#include "platform/LockScope.h"
#include "sony/SonyDeck.h"

struct machctl_deck final : public CSonyDeck {
    // The code of the last port set-up or status read. Status reads of several threads may
    // write it at once; only a connection attempt reads it.
    std::atomic<long> m_LastStepResult{0};

    long CreateAndConfigureSerialPort() override {
        m_LastStepResult = CSonyDeck::CreateAndConfigureSerialPort();
        return m_LastStepResult;
    }

    long GetStatus() override {
        m_LastStepResult = CSonyDeck::GetStatus();
        return m_LastStepResult;
    }

    machctl_result ConnectWith(unsigned char (CSonyDeck::*step)());

    long PortIndex() { return m_SerialPortIndex; }
    void CopyStatusBytes(uint8_t* bytes);

    // Runs the operation holding the machine's lock, so that a setting or a reading of the
    // extended machine never meets another thread's exchange halfway.
    template <typename Operation>
    machctl_result Locked(Operation operation) {
        return machctl::platform::WithLock(m_Mutex, MACHCTL_ERR_OUT_OF_MEMORY, operation);
    }
};

namespace machctl {
namespace capi {

// Runs a deck operation that answers a library code, after checking the handle.
template <typename Operation>
machctl_result OnDeck(machctl_deck* deck, Operation operation) {
    if (deck == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] { return operation(*deck); });
}

// Runs a deck query that fills *out, after checking the handle and the pointer.
template <typename Out, typename Query>
machctl_result QueryDeck(machctl_deck* deck, Out* out, Query query) {
    if (out == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeck(deck, [&](machctl_deck& machine) {
        *out = query(machine);
        return MACHCTL_OK;
    });
}

// OnDeck and QueryDeck under the machine's lock.
template <typename Operation>
machctl_result OnDeckLocked(machctl_deck* deck, Operation operation) {
    return OnDeck(deck, [&](machctl_deck& machine) {
        return machine.Locked([&] { return operation(machine); });
    });
}

template <typename Out, typename Query>
machctl_result QueryDeckLocked(machctl_deck* deck, Out* out, Query query) {
    return OnDeckLocked(deck,
                        [&](machctl_deck& machine) { return QueryDeck(&machine, out, query); });
}

}  // namespace capi
}  // namespace machctl

#endif
