// Requests to stop on Windows: the console's control events, which the system delivers on a
// thread of its own.
#include <windows.h>

#include <atomic>

#include "tools/host/Interrupts.h"

namespace machctl_host {
namespace {

// Longer than the system waits after a close or a shutdown (5 s, 20 s for a service): the
// process ends first, by its own end or the system's.
const DWORD kEndWaitMs = 30000;

std::atomic<StopHandler> g_handler{nullptr};

BOOL WINAPI OnControl(DWORD event) {
    const StopHandler handler = g_handler;
    if (handler == nullptr) {
        return FALSE;
    }
    switch (event) {
        case CTRL_C_EVENT:
            handler(kInterrupt);
            return TRUE;
        case CTRL_BREAK_EVENT:
            handler(kTerminate);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Returning would end the process now, the tape still moving.
            handler(kHangUp);
            Sleep(kEndWaitMs);
            return FALSE;
        default:
            return FALSE;  // a logoff: any user's, not this console's
    }
}

}  // namespace

void CatchInterrupts(StopHandler handler) {
    if (g_handler.exchange(handler) == nullptr) {
        SetConsoleCtrlHandler(OnControl, TRUE);
    }
}

void CatchHangUp(StopHandler handler) {
    CatchInterrupts(handler);
}

}  // namespace machctl_host
