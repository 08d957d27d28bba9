// The clock of the POSIX backend: CLOCK_MONOTONIC, sleeps to absolute deadlines on it with
// clock_nanosleep, and the 32-bit millisecond tick count taken from the same reading.
#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

#include "platform/PosixBackend.h"

namespace machctl {
namespace platform {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

// The timer slack a pause sleeps with. The kernel may end a sleep up to the thread's slack
// late (50 us unless the host chose otherwise), and on an exchange's 10 ms pause that is most
// of what the exchange takes beyond its floor; 1 us leaves the wake-up itself. Not 0: to
// PR_SET_TIMERSLACK, 0 means the thread's default slack.
constexpr int kPauseTimerSlackNs = 1000;

// Set on a thread of the library's own once it runs with the fine slack for good.
thread_local bool t_fineSlackForGood = false;

// Gives the calling thread the pause's fine slack for as long as it lives and then gives the
// host's own setting back, so the host never sees its slack changed. A host that chose a slack
// as fine or finer keeps its own, and costs no more than the one read; a thread of the
// library's own, fine already, costs nothing.
class PauseTimerSlack {
  public:
    PauseTimerSlack() : m_Host(t_fineSlackForGood ? kPauseTimerSlackNs : prctl(PR_GET_TIMERSLACK)) {
        if (Coarser()) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kPauseTimerSlackNs));
        }
    }
    ~PauseTimerSlack() {
        if (Coarser()) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_Host));
        }
    }
    PauseTimerSlack(const PauseTimerSlack&) = delete;
    PauseTimerSlack& operator=(const PauseTimerSlack&) = delete;

  private:
    bool Coarser() const { return m_Host > kPauseTimerSlackNs; }  // -1 when it cannot be read

    const int m_Host;
};

}  // namespace

void UseFineTimers() {
    t_fineSlackForGood =
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kPauseTimerSlackNs)) == 0;
}

std::uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// To an absolute deadline, a signal cannot stretch the sleep, and the wake-up is not late by
// the time spent between reading the clock and going to sleep.
void SleepUntilNanoseconds(std::uint64_t wake) {
    const timespec due{static_cast<time_t>(wake / kNanosecondsPerSecond),
                       static_cast<long>(wake % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    const std::uint64_t wake = NowNanoseconds() + milliseconds * kNanosecondsPerMillisecond;
    const PauseTimerSlack slack;
    SleepUntilNanoseconds(wake);
}

std::uint32_t TickCountMilliseconds() {
    // Truncated: wraps like a 32-bit tick.
    return static_cast<std::uint32_t>(NowNanoseconds() / kNanosecondsPerMillisecond);
}

}  // namespace platform
}  // namespace machctl
