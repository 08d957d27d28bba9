#include "emulator/PtyDeck.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <utility>

namespace machctl {
namespace emulator {
namespace {

std::uint64_t NowUs() {
    return MonotonicNs() / 1000u;
}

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

void PrintBytes(std::FILE* out, const char* arrow, const Bytes& bytes) {
    std::fprintf(out, "%s", arrow);
    for (unsigned char byte : bytes) {
        std::fprintf(out, " %02X", byte);
    }
}

// Prints each command and its reply, and passes the traffic on to the runner's observer.
class Tracer : public LineObserver {
  public:
    Tracer(EmulatedDeck& deck, std::FILE* trace, LineObserver* observer)
        : m_Deck(deck), m_Trace(trace), m_Observer(observer) {}

    void OnCommand(const Bytes& command, std::uint64_t firstByteNs) override {
        if (m_Trace != nullptr) {
            PrintBytes(m_Trace, "<-", command);
            PrintBytes(m_Trace, "   ->", m_Deck.LastReply());
            std::fprintf(m_Trace, "   (%s, %s)\n", TransportName(m_Deck.Model().Mode()),
                         m_Deck.Model().TimecodeText().c_str());
            std::fflush(m_Trace);
        }
        if (m_Observer != nullptr) {
            m_Observer->OnCommand(command, firstByteNs);
        }
    }
    void OnReplyEnd(const Bytes& reply, std::uint64_t lastByteNs) override {
        if (m_Observer != nullptr) {
            m_Observer->OnReplyEnd(reply, lastByteNs);
        }
    }

  private:
    EmulatedDeck& m_Deck;
    std::FILE* m_Trace;
    LineObserver* m_Observer;
};

}  // namespace

std::uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void RecordPositions(EmulatedDeck& deck, std::function<void(const PositionMark&)> listener) {
    deck.Model().Advance(NowUs());
    deck.Model().SetPositionListener(std::move(listener));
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

bool OpenDeckLine(EmulatedDeck& deck, const std::string& address, std::string* error) {
    CSonyDevice& device = deck.Device();
    if (device.Open(address.c_str()) != 0) {
        *error = device.LineError();
        return false;
    }
    deck.PaceArrivals(address == "pty");
    return true;
}

void ServeDeck(EmulatedDeck& deck, const std::atomic<bool>& stop, std::FILE* trace,
               LineObserver* observer) {
    CSonyDevice& device = deck.Device();
    Tracer tracer(deck, trace, observer);
    deck.SetObserver(trace != nullptr || observer != nullptr ? &tracer : nullptr);
    // The reply bytes leave at their due times, to the microsecond: a timer on absolute
    // deadlines wakes the loop, not a poll time-out rounded to whole milliseconds.
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    std::uint64_t armedUs = 0;
    while (!stop) {
        const bool failed = device.Service() != 0;
        const std::uint64_t next = device.NextDeadlineUs();
        int waitMs = 50;  // a bound so that stop is seen
        if (next != UINT64_MAX && timer < 0) {
            const std::uint64_t now = NowUs();
            waitMs = next > now ? static_cast<int>((next - now + 999) / 1000) : 0;
        } else if (next != UINT64_MAX && next != armedUs) {
            armedUs = next;
            ArmAt(timer, armedUs);
        }
        pollfd ready[2] = {{static_cast<int>(device.PollHandle()), POLLIN, 0}, {timer, POLLIN, 0}};
        const int events = poll(ready, timer >= 0 ? 2 : 1, waitMs);
        if (events > 0 && (ready[1].revents & POLLIN) != 0) {
            std::uint64_t expirations = 0;
            armedUs = 0;
            if (read(timer, &expirations, sizeof expirations) < 0) {
                continue;  // already drained: the due bytes go out at the top of the loop
            }
        }
        if (failed || (events > 0 && ready[0].revents != 0 && (ready[0].revents & POLLIN) == 0)) {
            // Hung up with no controller on the other side: wait for one without spinning.
            poll(nullptr, 0, 10);
        }
    }
    deck.SetObserver(nullptr);
    if (timer >= 0) {
        close(timer);
    }
}

}  // namespace emulator
}  // namespace machctl
