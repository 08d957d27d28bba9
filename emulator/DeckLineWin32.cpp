// The runner's waits and clock on Windows (DeckLine.h, PtyDeck.h). The line's poll handle is an
// event the COM port's arrival wait signals; the wait on it keeps to the millisecond, as the
// device side's own thread does, with the finer timer period (timeBeginPeriod) while the deck is
// served: at the default tick of about 15 ms a reply due in 2 ms would go out late.
#include <windows.h>

#include "device/SonyDevice.h"
#include "emulator/DeckLine.h"
#include "emulator/PtyDeck.h"

namespace machctl {
namespace emulator {

struct DeckLineWait::State {};

DeckLineWait::DeckLineWait() : m_State(new State) {
    timeBeginPeriod(1);
}

DeckLineWait::~DeckLineWait() {
    timeEndPeriod(1);
}

void DeckLineWait::Wait(std::intptr_t pollHandle, std::uint64_t deadlineUs, bool failed) {
    if (failed) {
        Sleep(kDeckLineRestMs);
        return;
    }
    DWORD waitMs = kDeckWaitBoundMs;
    if (deadlineUs != UINT64_MAX) {
        const std::uint64_t now = CSonyDevice::NowUs();
        const std::uint64_t leftMs = deadlineUs > now ? (deadlineUs - now + 999) / 1000 : 0;
        waitMs = leftMs < waitMs ? static_cast<DWORD>(leftMs) : waitMs;
    }
    WaitForSingleObject(reinterpret_cast<HANDLE>(pollHandle), waitMs);
}

std::uint64_t MonotonicNs() {
    return CSonyDevice::NowUs() * 1000u;
}

const char* DefaultDeckLine() {
    return nullptr;
}

}  // namespace emulator
}  // namespace machctl
