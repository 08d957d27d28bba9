// machctl-deck's stop: what ends it cleanly, one backend file each (DeckStopPosix.cpp,
// DeckStopWin32.cpp).
#ifndef MACHCTL_EMULATOR_DECKSTOP_H
#define MACHCTL_EMULATOR_DECKSTOP_H

#include <atomic>

namespace machctl {
namespace emulator {

// Sets stop when the deck is asked to end. On POSIX: SIGINT (Ctrl-C) and SIGTERM; SIGPIPE is
// ignored, so that a tcp:// controller hanging up is a failed write, not the end. On Windows:
// Ctrl-C, Ctrl-Break, and the console's close, the user's logoff and the system's shutdown;
// the system ends the process as soon as the handler of those last three returns, so the
// handler holds them until the deck has closed its line (this object's end), within the few
// seconds the system gives. One at a time, in main.
class DeckStop {
  public:
    explicit DeckStop(std::atomic<bool>& stop);
    // The deck has closed its line and its files: a close that was held goes on.
    ~DeckStop();
    DeckStop(const DeckStop&) = delete;
    DeckStop& operator=(const DeckStop&) = delete;
};

}  // namespace emulator
}  // namespace machctl

#endif
