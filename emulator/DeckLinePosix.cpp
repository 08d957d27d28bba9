// The runner's waits, clock and pseudo-terminals on POSIX (DeckLine.h, PtyDeck.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "emulator/DeckLine.h"
#include "emulator/PtyDeck.h"

namespace machctl {
namespace emulator {
namespace {

void MakeRaw(int fd) {
    termios raw{};
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &raw);
    }
}

// Sets the timer to expire at an absolute time on the monotonic clock.
void ArmAt(int timer, std::uint64_t atUs) {
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(atUs / 1000000u);
    due.it_value.tv_nsec = static_cast<long>(atUs % 1000000u) * 1000L;
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &due, nullptr);
}

}  // namespace

// The reply bytes leave at their due times, to the microsecond: a timer on absolute deadlines
// wakes the wait, not a poll time-out rounded to whole milliseconds (that is the way only when
// no timer could be made).
struct DeckLineWait::State {
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    std::uint64_t armedUs = 0;
};

DeckLineWait::DeckLineWait() : m_State(new State) {}

DeckLineWait::~DeckLineWait() {
    if (m_State->timer >= 0) {
        close(m_State->timer);
    }
}

void DeckLineWait::Wait(std::intptr_t pollHandle, std::uint64_t deadlineUs, bool failed) {
    State& state = *m_State;
    int waitMs = static_cast<int>(kDeckWaitBoundMs);
    if (deadlineUs != UINT64_MAX && state.timer < 0) {
        const std::uint64_t now = MonotonicNs() / 1000u;
        const std::uint64_t leftMs = deadlineUs > now ? (deadlineUs - now + 999) / 1000 : 0;
        waitMs = leftMs < kDeckWaitBoundMs ? static_cast<int>(leftMs) : waitMs;
    } else if (deadlineUs != UINT64_MAX && deadlineUs != state.armedUs) {
        state.armedUs = deadlineUs;
        ArmAt(state.timer, state.armedUs);
    }
    pollfd ready[2] = {{static_cast<int>(pollHandle), POLLIN, 0}, {state.timer, POLLIN, 0}};
    const int events = poll(ready, state.timer >= 0 ? 2 : 1, waitMs);
    if (events > 0 && (ready[1].revents & POLLIN) != 0) {
        std::uint64_t expirations = 0;
        state.armedUs = 0;
        if (read(state.timer, &expirations, sizeof expirations) < 0) {
            return;  // already drained: the due bytes go out at the next Service
        }
    }
    if (failed || (events > 0 && ready[0].revents != 0 && (ready[0].revents & POLLIN) == 0)) {
        // Hung up with no controller on the other side: wait for one without spinning.
        poll(nullptr, 0, kDeckLineRestMs);
    }
}

std::uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

const char* DefaultDeckLine() {
    return "pty";
}

int OpenPseudoTerminal(std::string* slavePath, int* heldSlave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return -1;
    }
    // ptsname_r, not ptsname: decks are opened from several threads at once, and ptsname's
    // static buffer would hand one thread another's slave.
    char name[64];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return -1;
    }
    *slavePath = name;
    *heldSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    MakeRaw(master);
    if (*heldSlave >= 0) {
        MakeRaw(*heldSlave);
    }
    return master;
}

}  // namespace emulator
}  // namespace machctl
