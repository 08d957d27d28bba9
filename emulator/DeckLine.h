// The real-time runner's waits on its deck's line (PtyDeck.cpp), one backend file each:
//   DeckLinePosix.cpp  poll on the line's descriptor and a timerfd armed at the next deadline;
//                      also the runner's clock and the pseudo-terminals of PtyDeck.h
//   DeckLineWin32.cpp  a wait on the line's event, to the millisecond, with the system's finer
//                      timer period while the deck is served; also the runner's clock
#ifndef MACHCTL_EMULATOR_DECKLINE_H
#define MACHCTL_EMULATOR_DECKLINE_H

#include <cstdint>
#include <memory>

namespace machctl {
namespace emulator {

// How long a wait lasts at most, so that a stop is seen, and the rest after a failed line.
constexpr unsigned kDeckWaitBoundMs = 50;
constexpr unsigned kDeckLineRestMs = 10;

// Made for the time a deck is served, on the serving thread.
class DeckLineWait {
  public:
    DeckLineWait();
    ~DeckLineWait();
    DeckLineWait(const DeckLineWait&) = delete;
    DeckLineWait& operator=(const DeckLineWait&) = delete;

    // Waits until the line's poll handle (CSonyDevice::PollHandle) is ready or deadlineUs (the
    // device's NowUs; UINT64_MAX: none) comes, kDeckWaitBoundMs at most. After a failed Service
    // (failed), or on a line hung up with no controller on the other side, it rests
    // kDeckLineRestMs instead of spinning.
    void Wait(std::intptr_t pollHandle, std::uint64_t deadlineUs, bool failed);

  private:
    struct State;  // the backend's
    std::unique_ptr<State> m_State;
};

}  // namespace emulator
}  // namespace machctl

#endif
