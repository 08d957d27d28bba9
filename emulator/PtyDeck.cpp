#include "emulator/PtyDeck.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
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

int OpenDeckTty(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    cfsetispeed(&line, B38400);
    cfsetospeed(&line, B38400);
    tcsetattr(fd, TCSANOW, &line);
    return fd;
}

void ServeDeck(int fd, EmulatedDeck& deck, const std::atomic<bool>& stop, std::FILE* trace,
               LineObserver* observer) {
    // The reply bytes leave at their due times, to the microsecond: a timer on absolute
    // deadlines wakes the loop, not a poll time-out rounded to whole milliseconds.
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // A pseudo-terminal moves bytes at once, where a line takes a byte time for each: at wire
    // speed a command is complete only when its last byte would be, and a reply byte reaches
    // the controller when its last bit would, a byte time after it starts.
    char name[64];
    const bool paceArrivals = deck.WireSpeed() && ptsname_r(fd, name, sizeof name) == 0;
    const std::uint64_t deliveryUs = paceArrivals ? kWireByteNs / 1000u : 0;
    std::uint64_t inboundFreeNs = 0;
    std::deque<TimedByte> pending;
    std::uint64_t armedUs = 0;
    unsigned traced = deck.CommandsReceived();
    unsigned observed = traced;
    std::uint64_t blockStartNs = 0;  // when the first byte of the block being read came
    bool atBlockStart = true;
    while (!stop) {
        std::uint64_t now = NowUs();
        while (!pending.empty() && pending.front().atUs <= now) {
            const unsigned char byte = pending.front().byte;
            // Stored before the write, so that a reader woken by the byte already sees it.
            if (observer != nullptr && pending.size() == 1) {
                observer->OnReplyEnd(deck.LastReply(), MonotonicNs());
            }
            if (write(fd, &byte, 1) != 1 && errno != EAGAIN) {
                pending.clear();  // nobody on the line: the reply is lost, as on a real one
                break;
            }
            pending.pop_front();
        }
        int waitMs = 50;  // a bound so that stop is seen
        if (!pending.empty() && timer < 0) {
            const std::uint64_t due = pending.front().atUs;
            waitMs = due > now ? static_cast<int>((due - now + 999) / 1000) : 0;
        } else if (!pending.empty() && pending.front().atUs != armedUs) {
            armedUs = pending.front().atUs;
            ArmAt(timer, armedUs);
        }
        pollfd ready[2] = {{fd, POLLIN, 0}, {timer, POLLIN, 0}};
        const int events = poll(ready, timer >= 0 ? 2 : 1, waitMs);
        if (events <= 0) {
            continue;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            std::uint64_t expirations = 0;
            armedUs = 0;
            if (read(timer, &expirations, sizeof expirations) < 0) {
                continue;  // already drained: the due bytes go out at the top of the loop
            }
        }
        if ((ready[0].revents & POLLIN) == 0) {
            if (ready[0].revents != 0) {
                // Hung up with no controller on the other side: wait for one without spinning.
                poll(nullptr, 0, 10);
            }
            continue;
        }
        unsigned char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        const std::uint64_t readNs = MonotonicNs();
        now = readNs / 1000u;
        for (ssize_t i = 0; i < n; ++i) {
            if (atBlockStart) {
                blockStartNs = readNs;
                atBlockStart = false;
            }
            std::uint64_t atUs = now;
            if (paceArrivals) {
                inboundFreeNs = std::max(inboundFreeNs, now * 1000u) + kWireByteNs;
                atUs = inboundFreeNs / 1000u;
            }
            for (const TimedByte& byte : deck.Receive(&buffer[i], 1, atUs)) {
                pending.push_back({byte.atUs + deliveryUs, byte.byte});
            }
            if (deck.CommandsReceived() != observed) {
                observed = deck.CommandsReceived();
                atBlockStart = true;
                if (observer != nullptr) {
                    observer->OnCommand(deck.LastCommand(), blockStartNs);
                }
            }
        }
        if (trace != nullptr && deck.CommandsReceived() != traced) {
            traced = deck.CommandsReceived();
            PrintBytes(trace, "<-", deck.LastCommand());
            PrintBytes(trace, "   ->", deck.LastReply());
            std::fprintf(trace, "   (%s, %s)\n", TransportName(deck.Model().Mode()),
                         deck.Model().TimecodeText().c_str());
            std::fflush(trace);
        }
    }
    if (timer >= 0) {
        close(timer);
    }
}

}  // namespace emulator
}  // namespace machctl
