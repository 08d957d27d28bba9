// machctl-deck's stop on Windows: the console's control events (DeckStop.h).
#include <windows.h>

#include "emulator/DeckStop.h"

namespace machctl {
namespace emulator {
namespace {

// Within the five seconds or so that Windows gives a process after a console close.
const DWORD kCloseHoldMs = 4000;

std::atomic<bool>* g_Stop = nullptr;
// Set once the deck has closed its line; never closed, as a held handler may still wait on it
// while the process ends.
HANDLE g_Closed = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    *g_Stop = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(g_Closed, kCloseHoldMs);
    }
    return TRUE;
}

}  // namespace

DeckStop::DeckStop(std::atomic<bool>& stop) {
    g_Stop = &stop;
    g_Closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

DeckStop::~DeckStop() {
    SetEvent(g_Closed);
}

}  // namespace emulator
}  // namespace machctl
