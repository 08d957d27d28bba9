// Figures against the wire and the schedule: the library's Sony machine on real
// pseudo-terminals, each with an emulated deck at wire speed (38400 baud, 11 bits a byte).
//
//   deck      the emulator's own timing, byte by byte
//   cost      each system call of an exchange, and the CPU of a pause
//   latency   p50/p99/max of each command on a numbered port and on index 0, per timing mode
//             and deck delay, each as a ratio to its floor; CPU, system calls and heap
//             allocations per exchange
//   wait      a time sense through CSonyDeck beside minimal clients of the same exchange: p50,
//             CPU and system calls against theirs, at deck delays 0, 2 and 8 ms
//   scale     1 to 256 decks, one host thread each and one thread for all
//   jog       where jogs of random length land, from play and from still
//   fastjog   time to land and frames off of the fast jog and the specified one, n = 1 to 500
//   net       decks across the network: timecode reads direct, through ser2net and pyserial on
//             loopback and over a delayed link (--link DIR, made by bench/net-bench.sh), the
//             delay tolerated, and many mixed commands; only with --only net, as its own section
//   monitor   the deck monitor: one deck played for --monitor-seconds (default 600), 64 decks
//             for --monitor-scale-seconds (default 60); only with --only monitor, as its own
//             section
//
// Figures are reported, never judged. The table goes to stdout and, with --out, to a file.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/AllocationCount.h"
#include "emulator/DeckSettings.h"
#include "emulator/PtyDeck.h"
#include "monitor/DeckMonitor.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeck.h"
#include "sony/SonyMachine.h"
#include "tests/support/DeviceServer.h"
#include "timecode/TimeCode.h"

namespace {

using Clock = std::chrono::steady_clock;
const double kByteMs = static_cast<double>(machctl::emulator::kWireByteNs) / 1e6;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time (user and system) by its own clock, to the nanosecond.
double ThreadCpuUs() {
    timespec clock{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &clock);
    return clock.tv_sec * 1e6 + clock.tv_nsec / 1e3;
}

// A clock's reading in microseconds (a thread's CPU clock, the process's, the monotonic one).
double ClockUs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

using machctl_bench::MallocCalls;

// A deck at wire speed on a pseudo-terminal of its own, answering on its own thread.
class WireDeck : private machctl::emulator::LineObserver {
  public:
    // options: more of the emulator's options, "key=value,..." (a personality, a format).
    explicit WireDeck(std::uint32_t delayUs, const std::string& options = "") {
        machctl::emulator::DeckSettings settings;
        std::string error;
        if (!machctl::emulator::ApplyDeckOptionList(options, &settings, &error)) {
            std::fprintf(stderr, "wire bench: %s\n", error.c_str());
        }
        settings.timing.wireSpeed = true;
        settings.timing.delayUs = delayUs;
        m_Deck = std::make_unique<machctl::emulator::EmulatedDeck>(settings.config, settings.timing,
                                                                   settings.faults);
        m_Open = machctl::emulator::OpenDeckLine(*m_Deck, "pty", &error);
        m_Path = m_Deck->Device().LinePath();
        m_Thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "deck");  // tells it apart in a profile
            machctl::emulator::ServeDeck(*m_Deck, m_Stop, nullptr, this);
        });
    }
    ~WireDeck() {
        Stop();
        m_Thread.join();
        m_Deck->Device().Close();
    }
    WireDeck(const WireDeck&) = delete;
    WireDeck& operator=(const WireDeck&) = delete;

    // Asks the deck to stop without waiting for it, so that many can wind down together.
    void Stop() { m_Stop = true; }
    bool Ready() const { return m_Open; }
    const std::string& Path() const { return m_Path; }
    // Commands the deck has taken: each frame the host sent, resends included.
    unsigned Commands() const { return m_Deck->CommandsReceived(); }
    // CLOCK_MONOTONIC ns just before the last byte of the latest reply was written.
    std::uint64_t ReplyEndNs() const { return m_ReplyEndNs.load(); }
    // The CPU time of the deck's thread so far, in microseconds.
    double CpuUs() {
        clockid_t clock{};
        return pthread_getcpuclockid(m_Thread.native_handle(), &clock) == 0 ? ClockUs(clock) : 0;
    }

  private:
    void OnCommand(const machctl::emulator::Bytes&, std::uint64_t) override {}
    void OnReplyEnd(const machctl::emulator::Bytes&, std::uint64_t lastByteNs) override {
        m_ReplyEndNs.store(lastByteNs);
    }

    std::unique_ptr<machctl::emulator::EmulatedDeck> m_Deck;
    std::string m_Path;
    bool m_Open = false;
    std::atomic<bool> m_Stop{false};
    std::atomic<std::uint64_t> m_ReplyEndNs{0};
    std::thread m_Thread;
};

// How the exchange waits for a reply: the fixed 10 ms polls of CSonyMachine, or the prompt
// replies of CSonyDeck, which stop waiting as soon as the reply is queued.
enum class Timing { Schedule, Prompt };
const Timing kTimings[] = {Timing::Schedule, Timing::Prompt};

const char* TimingName(Timing timing) {
    switch (timing) {
        case Timing::Schedule:
            return "10 ms polls";
        case Timing::Prompt:
            return "prompt replies";
    }
    return "";
}

// The one place the machine under test is made.
std::unique_ptr<CSonyMachine> MakeMachine(Timing timing) {
    switch (timing) {
        case Timing::Schedule:
            return std::unique_ptr<CSonyMachine>(new CSonyMachine);
        case Timing::Prompt:
            return std::unique_ptr<CSonyMachine>(new CSonyDeck);
    }
    return nullptr;
}

// Whether a reply is awaited by the 10 ms polls or as it arrives decides the floor.
bool Polls(Timing timing, long portIndex) {
    return timing == Timing::Schedule && portIndex != 0;
}

// Status sense alone, through the machine's own (protected) operation.
class StatusSense : public CSonyMachine {
  public:
    static long Of(CSonyMachine& machine) { return (machine.*(&StatusSense::GetStatus))(); }
};

struct Command {
    const char* name;
    int frameBytes;  // command frame on the wire, checksum included
    int replyBytes;
    std::function<long(CSonyMachine&)> call;
};

std::vector<Command> Commands() {
    static CTimeCode reading;
    static CTimeCode target(eTimeCodeFormatNonDrop);
    target.SetFromTotalFrames((3600 + 30) * 30);  // 01:00:30:00, on the emulator's tape
    return {
        {"GetTimeCode", 4, 7, [](CSonyMachine& m) { return m.GetTimeCode(reading); }},
        {"GetStatus", 4, 18, [](CSonyMachine& m) { return StatusSense::Of(m); }},
        {"Play", 3, 3, [](CSonyMachine& m) { return m.Play(); }},
        {"GetDeviceState", 4, 18,
         [](CSonyMachine& m) { return m.GetDeviceState() == eMachineStateUnknown ? 1L : 0L; }},
        {"Cue", 7, 3, [](CSonyMachine& m) { return m.Cue(target); }},
    };
}

// The least time an exchange can take: the frame and the reply on the wire and the deck's
// delay, rounded up to the poll that can first see it when replies are polled for.
double ExchangeFloorMs(const Command& command, double delayMs, bool polls) {
    const double wire = (command.frameBytes + command.replyBytes) * kByteMs + delayMs;
    return polls ? std::ceil(wire / 10.0) * 10.0 : wire;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct Figures {
    std::vector<double> latencyMs;
    std::vector<double> ratio;
    std::vector<double> floorMs;
    long failures = 0;
    long exchanges = 0;
    double cpuUs = 0;
    long heapCalls = 0;
    long mallocCalls = 0;
};

struct Cell {
    long portIndex;
    std::uint32_t delayUs;
    Timing timing;
    // The host thread's timer slack in nanoseconds; 0 keeps the system's (50 us). The slack
    // is the host's to choose; the pause sleeps with a fine one of its own whatever the host
    // chose, so a host with a fine slack should meet the same pauses as one without.
    unsigned long timerSlackNs = 0;
};

// Sets the calling thread's timer slack for as long as it lives, then restores it.
class TimerSlack {
  public:
    explicit TimerSlack(unsigned long ns)
        : m_Before(static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK))) {
        if (ns != 0) {
            prctl(PR_SET_TIMERSLACK, ns);
        }
    }
    ~TimerSlack() { prctl(PR_SET_TIMERSLACK, m_Before); }
    TimerSlack(const TimerSlack&) = delete;
    TimerSlack& operator=(const TimerSlack&) = delete;

  private:
    unsigned long m_Before;
};

std::string CellKey(const Cell& cell, const char* command) {
    std::ostringstream key;
    key << cell.portIndex << '/' << cell.delayUs << '/' << static_cast<int>(cell.timing) << '/'
        << cell.timerSlackNs << '/' << command;
    return key.str();
}

// Marks the start or end of a measured stretch in a system-call trace: a write to no file
// shows in the trace with its text and does nothing else.
void Mark(const std::string& text) {
    if (write(-1, text.data(), text.size()) < 0) {
        return;
    }
}

// Runs one cell: its commands interleaved, calls rounds. Traced runs mark each call instead of
// timing it.
std::vector<Figures> RunCell(const Cell& cell, const std::vector<Command>& commands, int calls,
                             bool traced) {
    std::vector<Figures> figures(commands.size());
    WireDeck deck(cell.delayUs);
    MachctlMapSerialPort(cell.portIndex, deck.Path().c_str());
    std::unique_ptr<CSonyMachine> machine = MakeMachine(cell.timing);
    machine->SetSerialPortIndex(cell.portIndex);
    if (!deck.Ready() || machine == nullptr || machine->EstablishCommunication() == 0) {
        std::fprintf(stderr, "wire bench: no deck on port %ld\n", cell.portIndex);
        return figures;
    }
    const double delayMs = cell.delayUs / 1000.0;
    const bool polls = Polls(cell.timing, cell.portIndex);
    const TimerSlack slack(cell.timerSlackNs);
    for (int round = -2; round < calls; ++round) {  // two rounds to settle first
        for (std::size_t c = 0; c < commands.size(); ++c) {
            Figures& f = figures[c];
            const unsigned before = deck.Commands();
            if (traced && round >= 0) {
                Mark("B");
            }
            const double cpu = traced ? 0 : ThreadCpuUs();
            const long heap = static_cast<long>(machctl_bench::LibraryHeapCalls());
            const long mallocs = MallocCalls();
            const Clock::time_point start = Clock::now();
            const long result = commands[c].call(*machine);
            const double took = Since(start);
            const long mallocsAfter = MallocCalls();
            const double cpuAfter = traced ? 0 : ThreadCpuUs();
            const long exchanges = static_cast<long>(deck.Commands() - before);
            if (traced && round >= 0) {
                Mark("E " + CellKey(cell, commands[c].name) + " " + std::to_string(exchanges));
            }
            if (round < 0) {
                continue;
            }
            const double floor =
                std::max<long>(exchanges, 1) * ExchangeFloorMs(commands[c], delayMs, polls);
            f.latencyMs.push_back(took);
            f.floorMs.push_back(floor);
            f.ratio.push_back(took / floor);
            f.failures += result != 0 ? 1 : 0;
            f.exchanges += exchanges;
            f.cpuUs += cpuAfter - cpu;
            f.heapCalls += static_cast<long>(machctl_bench::LibraryHeapCalls()) - heap;
            f.mallocCalls += mallocs < 0 ? -1 : mallocsAfter - mallocs;
        }
    }
    machine->ReleaseHardware();
    MachctlMapSerialPort(cell.portIndex, "/nonexistent/machctl-bench");
    return figures;
}

std::vector<Cell> LatencyCells() {
    std::vector<Cell> cells;
    for (Timing timing : kTimings) {
        for (long port : {1L, 0L}) {
            for (std::uint32_t delay : {0u, 2000u, 8000u}) {
                cells.push_back({port, delay, timing});
            }
        }
        cells.push_back({1, 2000, timing, 1000});
    }
    return cells;
}

// System calls per exchange for each cell and command, from a trace of this program's main
// thread in --traced mode, running the section's exchanges. Empty when strace is missing.
std::map<std::string, double> CountSystemCalls(const std::string& self, const std::string& section,
                                               int calls) {
    std::map<std::string, double> perExchange;
    const std::string trace = "/tmp/machctl-bench-strace." + std::to_string(getpid());
    const std::string command = "strace -qq -o " + trace + " " + self + " --traced --only " +
                                section + " --calls " + std::to_string(calls) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::remove(trace.c_str());
        return perExchange;
    }
    std::ifstream in(trace);
    std::map<std::string, std::pair<long, long>> totals;  // system calls, exchanges
    std::string line;
    long inside = -1;
    while (std::getline(in, line)) {
        if (line.rfind("write(-1, \"B\"", 0) == 0) {
            inside = 0;
        } else if (line.rfind("write(-1, \"E ", 0) == 0 && inside >= 0) {
            std::istringstream words(line.substr(line.find('E') + 2));
            std::string key;
            long exchanges = 0;
            words >> key >> exchanges;
            totals[key].first += inside;
            totals[key].second += exchanges;
            inside = -1;
        } else if (inside >= 0 && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) {
            ++inside;
        }
    }
    std::remove(trace.c_str());
    for (const auto& [key, total] : totals) {
        perExchange[key] = total.second > 0 ? static_cast<double>(total.first) / total.second : 0;
    }
    return perExchange;
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void LatencyTable(std::ostream& out, int calls, const std::map<std::string, double>& syscalls) {
    out << "## Latency: " << calls << " calls a command in each cell, interleaved\n\n"
        << "Floor: the frame and the reply on the wire plus the deck's delay; when the reply is "
           "polled for, rounded up to the 10 ms poll that can first see it. Ratios are of each "
           "call to its floor. CPU is the host thread's (user+system), system calls are "
           "counted by strace, heap allocations by the library heap's hook and by a "
           "malloc-counting preload.\n\n"
        << "| timing | port | deck delay | command | p50 ms | p99 ms | max ms | floor ms | "
           "p50/floor | p99/floor | failed | exchanges/call | CPU us/exchange | "
           "syscalls/exchange | heap allocs/call (library, malloc) |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    const std::vector<Command> commands = Commands();
    for (const Cell& cell : LatencyCells()) {
        const std::vector<Figures> figures = RunCell(cell, commands, calls, false);
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const Figures& f = figures[c];
            const double n = std::max<double>(1, f.latencyMs.size());
            const auto counted = syscalls.find(CellKey(cell, commands[c].name));
            out << "| " << TimingName(cell.timing)
                << (cell.timerSlackNs != 0 ? ", host timer slack 1 us" : "") << " | "
                << (cell.portIndex == 0 ? "index 0" : "COM1") << " | " << cell.delayUs / 1000
                << " ms | " << commands[c].name << " | " << Fixed(Percentile(f.latencyMs, 0.5), 2)
                << " | " << Fixed(Percentile(f.latencyMs, 0.99), 2) << " | "
                << Fixed(Percentile(f.latencyMs, 1.0), 2) << " | "
                << Fixed(Percentile(f.floorMs, 0.5), 2) << " | "
                << Fixed(Percentile(f.ratio, 0.5), 3) << " | "
                << Fixed(Percentile(f.ratio, 0.99), 3) << " | " << f.failures << " | "
                << Fixed(f.exchanges / n, 2) << " | "
                << Fixed(f.exchanges > 0 ? f.cpuUs / f.exchanges : 0, 1) << " | "
                << (counted == syscalls.end() ? std::string("-") : Fixed(counted->second, 2))
                << " | " << Fixed(f.heapCalls / n, 2) << ", "
                << (f.mallocCalls < 0 ? std::string("no preload") : Fixed(f.mallocCalls / n, 2))
                << " |\n";
            out.flush();
        }
    }
    out << "\nThe library heap's hook is live: it counted " << machctl_bench::LibraryHeapCalls()
        << " allocations in this section, all of them made with the machines and their ports.\n\n";
}

// A current time sense for LTC or VITC (61 0C 03, its checksum 70) and its reply's length.
const unsigned char kTimeSense[] = {0x61, 0x0C, 0x03, 0x70};
const int kTimeReplyBytes = 7;

// The emulator's own timing, seen from the controller's side of the pseudo-terminal: a
// timecode sense written straight to the line, and when each reply byte arrives against
// when a real line would deliver it.
void DeckClockTable(std::ostream& out, int frames) {
    out << "## The emulator's clock: timecode sense written to the line directly, " << frames
        << " frames a delay\n\n"
        << "Lateness of each reply byte against the wire (frame and reply bytes at 286.458 us, "
           "plus the delay), as the controller's thread sees it: the deck's wake-up and this "
           "thread's are in it. Gap: the time between two reply bytes.\n\n"
        << "| deck delay | bytes | lateness p50 us | p99 us | max us | gap p50 us | gap min us | "
           "gap max us |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    {
        // The pseudo-terminal's own share: one byte from master to slave, no deck.
        std::string path;
        int held = -1;
        const int master = machctl::emulator::OpenPseudoTerminal(&path, &held);
        std::vector<double> transit;
        for (int b = 0; b < frames * 7 && master >= 0; ++b) {
            const unsigned char byte = 0x55;
            const Clock::time_point sent = Clock::now();
            pollfd ready{held, POLLIN, 0};
            unsigned char seen = 0;
            if (write(master, &byte, 1) != 1 || poll(&ready, 1, 100) <= 0 ||
                read(held, &seen, 1) != 1) {
                break;
            }
            transit.push_back(Since(sent) * 1000.0);
            std::this_thread::sleep_for(std::chrono::microseconds(286));
        }
        close(master);
        close(held);
        out << "| pseudo-terminal alone (transit of a byte) | " << transit.size() << " | "
            << Fixed(Percentile(transit, 0.5), 0) << " | " << Fixed(Percentile(transit, 0.99), 0)
            << " | " << Fixed(Percentile(transit, 1.0), 0) << " | | | |\n";
    }
    {
        // The machine's own share: a thread sleeping to absolute deadlines, alternately a
        // byte time and a deck's delay ahead, as the deck's thread does.
        std::vector<double> lateness;
        for (int b = 0; b < frames * 7; ++b) {
            const Clock::time_point due =
                Clock::now() + std::chrono::microseconds(b % 2 == 0 ? 286 : 4000);
            std::this_thread::sleep_until(due);
            lateness.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - due).count());
        }
        out << "| a thread sleeping to a deadline (default timer slack), no deck | "
            << lateness.size() << " | " << Fixed(Percentile(lateness, 0.5), 0) << " | "
            << Fixed(Percentile(lateness, 0.99), 0) << " | " << Fixed(Percentile(lateness, 1.0), 0)
            << " | | | |\n";
    }
    const unsigned char* sense = kTimeSense;
    const int replyBytes = kTimeReplyBytes;
    for (std::uint32_t delay : {0u, 2000u, 8000u}) {
        WireDeck deck(delay);
        const int line = open(deck.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::vector<double> lateness;
        std::vector<double> gaps;
        for (int frame = 0; frame < frames && line >= 0; ++frame) {
            tcflush(line, TCIOFLUSH);
            const Clock::time_point sent = Clock::now();
            if (write(line, sense, sizeof kTimeSense) != static_cast<ssize_t>(sizeof kTimeSense)) {
                break;
            }
            double previous = 0;
            for (int b = 0; b < replyBytes; ++b) {
                pollfd ready{line, POLLIN, 0};
                unsigned char byte = 0;
                if (poll(&ready, 1, 100) <= 0 || read(line, &byte, 1) != 1) {
                    break;
                }
                const double at = Since(sent) * 1000.0;
                const double due =
                    (static_cast<int>(sizeof kTimeSense) + b + 1) * kByteMs * 1000.0 + delay;
                lateness.push_back(at - due);
                if (b > 0) {
                    gaps.push_back(at - previous);
                }
                previous = at;
            }
        }
        if (line >= 0) {
            close(line);
        }
        out << "| " << delay / 1000 << " ms | " << lateness.size() << " | "
            << Fixed(Percentile(lateness, 0.5), 0) << " | " << Fixed(Percentile(lateness, 0.99), 0)
            << " | " << Fixed(Percentile(lateness, 1.0), 0) << " | "
            << Fixed(Percentile(gaps, 0.5), 0) << " | " << Fixed(Percentile(gaps, 0.0), 0) << " | "
            << Fixed(Percentile(gaps, 1.0), 0) << " |\n";
        out.flush();
    }
    out << '\n';
}

// Where an exchange's time on the host goes: each of its system calls on a pseudo-terminal,
// repeated, and the thread's CPU for one sleep and wake-up of the 10 ms pause.
void CostTable(std::ostream& out) {
    out << "## Where an exchange's CPU goes: its system calls alone, and one pause\n\n"
        << "| step | us each |\n|---|---|\n";
    std::string path;
    int held = -1;
    const int master = machctl::emulator::OpenPseudoTerminal(&path, &held);
    const int line = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int repeats = 20000;
    unsigned char frame[8] = {};
    std::memcpy(frame, kTimeSense, sizeof kTimeSense);
    int queued = 0;
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"flush both queues (TCFLSH)", [&] { tcflush(line, TCIOFLUSH); }},
        {"write a 4-byte frame",
         [&] {
             if (write(line, frame, 4) == 4) {
                 tcflush(master, TCIFLUSH);
             }
         }},
        {"count what is queued (FIONREAD)", [&] { ioctl(line, FIONREAD, &queued); }},
        {"read with nothing queued",
         [&] {
             if (read(line, frame, 7) < 0) {
                 queued = 0;
             }
         }},
    };
    for (const auto& step : steps) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            step.second();
        }
        out << "| " << step.first << " | " << Fixed(Since(start) * 1000.0 / repeats, 2) << " |\n";
    }
    close(line);
    close(master);
    close(held);
    const int pauses = 200;
    const double cpu = ThreadCpuUs();
    for (int i = 0; i < pauses; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out << "| CPU of one 10 ms sleep and wake-up of the thread | "
        << Fixed((ThreadCpuUs() - cpu) / pauses, 1) << " |\n\n";
}

// ---- The exchange's wait against minimal clients ---------------------------------------------
// A time sense through CSonyDeck (prompt replies) beside two clients that do nothing but the
// exchange on a terminal of their own: purge, write the frame, wait for the seven reply bytes,
// read them. The calls of the three alternate, each on its own deck of the same delay, so they
// meet the same load.

enum class WaitClient { Library, LibraryFineTimers, PollEachByte, WholeReply };
const WaitClient kWaitClients[] = {WaitClient::Library, WaitClient::LibraryFineTimers,
                                   WaitClient::PollEachByte, WaitClient::WholeReply};

const char* WaitClientName(WaitClient client) {
    switch (client) {
        case WaitClient::Library:
            return "CSonyDeck, prompt replies (SenseTimeCode), the host's thread as it is";
        case WaitClient::LibraryFineTimers:
            return "CSonyDeck, as above, on a thread with 1 us timer slack, as the library's own "
                   "threads (the monitor's) have";
        case WaitClient::PollEachByte:
            return "minimal client: poll and read as each byte comes";
        case WaitClient::WholeReply:
            return "minimal client: VMIN 7, one poll, one read";
    }
    return "";
}

// A minimal client's exchange on its raw, non-blocking terminal: 0 when the reply came whole.
long MinimalExchange(int line) {
    tcflush(line, TCIOFLUSH);
    if (write(line, kTimeSense, sizeof kTimeSense) != static_cast<ssize_t>(sizeof kTimeSense)) {
        return 1;
    }
    unsigned char reply[kTimeReplyBytes] = {};
    int got = 0;
    while (got < kTimeReplyBytes) {
        pollfd ready{line, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            return 1;
        }
        const ssize_t n = read(line, reply + got, sizeof reply - static_cast<std::size_t>(got));
        if (n <= 0) {
            return 1;
        }
        got += static_cast<int>(n);
    }
    return 0;
}

// Opens a minimal client's terminal: raw, non-blocking, poll ready at minimum bytes.
int OpenMinimalLine(const std::string& path, cc_t minimum) {
    const int line = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (line >= 0 && tcgetattr(line, &raw) == 0) {
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = minimum;
        raw.c_cc[VTIME] = 0;
        tcsetattr(line, TCSANOW, &raw);
    }
    return line;
}

std::string WaitKey(std::uint32_t delayUs, WaitClient client) {
    return "wait/" + std::to_string(delayUs) + "/" + std::to_string(static_cast<int>(client));
}

const std::uint32_t kWaitDelaysUs[] = {0u, 2000u, 8000u};

// One deck delay: calls exchanges of each client, alternating. Traced runs mark each exchange.
std::map<WaitClient, Figures> RunWaitDelay(std::uint32_t delayUs, int calls, bool traced) {
    std::map<WaitClient, Figures> figures;
    WireDeck libraryDeck(delayUs);
    WireDeck fineDeck(delayUs);
    WireDeck eachByteDeck(delayUs);
    WireDeck wholeDeck(delayUs);
    MachctlMapSerialPort(1, libraryDeck.Path().c_str());
    MachctlMapSerialPort(2, fineDeck.Path().c_str());
    CSonyDeck machine;
    machine.SetSerialPortIndex(1);
    CSonyDeck fineMachine;
    fineMachine.SetSerialPortIndex(2);
    const int hostSlack = prctl(PR_GET_TIMERSLACK);
    const int eachByte = OpenMinimalLine(eachByteDeck.Path(), 1);
    const int whole = OpenMinimalLine(wholeDeck.Path(), kTimeReplyBytes);
    if (machine.EstablishCommunication() == 0 || fineMachine.EstablishCommunication() == 0 ||
        eachByte < 0 || whole < 0) {
        std::fprintf(stderr, "wire bench: no deck for the wait's rows\n");
    } else {
        CTimeCode reading;
        for (int round = -2; round < calls; ++round) {
            for (WaitClient client : kWaitClients) {
                if (client == WaitClient::LibraryFineTimers) {
                    prctl(PR_SET_TIMERSLACK, 1000UL);
                }
                if (traced && round >= 0) {
                    Mark("B");
                }
                const double cpu = traced ? 0 : ThreadCpuUs();
                const Clock::time_point start = Clock::now();
                const long result = client == WaitClient::Library ? machine.SenseTimeCode(reading)
                                    : client == WaitClient::LibraryFineTimers
                                        ? fineMachine.SenseTimeCode(reading)
                                    : client == WaitClient::PollEachByte ? MinimalExchange(eachByte)
                                                                         : MinimalExchange(whole);
                const double took = Since(start);
                const double cpuAfter = traced ? 0 : ThreadCpuUs();
                if (traced && round >= 0) {
                    Mark("E " + WaitKey(delayUs, client) + " 1");
                }
                if (client == WaitClient::LibraryFineTimers && hostSlack > 0) {
                    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(hostSlack));
                }
                if (round < 0) {
                    continue;
                }
                Figures& f = figures[client];
                f.latencyMs.push_back(took);
                f.failures += result != 0 ? 1 : 0;
                f.exchanges += 1;
                f.cpuUs += cpuAfter - cpu;
            }
        }
    }
    machine.ReleaseHardware();
    fineMachine.ReleaseHardware();
    MachctlMapSerialPort(1, "/nonexistent/machctl-bench");
    MachctlMapSerialPort(2, "/nonexistent/machctl-bench");
    for (int line : {eachByte, whole}) {
        if (line >= 0) {
            close(line);
        }
    }
    return figures;
}

void WaitTable(std::ostream& out, int calls, const std::map<std::string, double>& syscalls) {
    out << "## The exchange's wait against minimal clients: time sense, COM1, " << calls
        << " exchanges a row\n\n"
           "Each row on a deck of its own at the delay, the rows' exchanges alternating. "
           "Ratio: p50 against the better minimal client's p50 at that delay. CPU is the host "
           "thread's (user+system), system calls are counted by strace.\n\n"
           "| deck delay | client | p50 ms | p99 ms | max ms | p50 / minimal | failed | "
           "CPU us/exchange | syscalls/exchange |\n"
           "|---|---|---|---|---|---|---|---|---|\n";
    for (std::uint32_t delay : kWaitDelaysUs) {
        const std::map<WaitClient, Figures> figures = RunWaitDelay(delay, calls, false);
        auto p50 = [&](WaitClient client) {
            const auto found = figures.find(client);
            return found == figures.end() ? 0.0 : Percentile(found->second.latencyMs, 0.5);
        };
        const double minimal = std::min(p50(WaitClient::PollEachByte), p50(WaitClient::WholeReply));
        for (WaitClient client : kWaitClients) {
            const auto found = figures.find(client);
            if (found == figures.end()) {
                continue;
            }
            const Figures& f = found->second;
            const auto counted = syscalls.find(WaitKey(delay, client));
            out << "| " << delay / 1000 << " ms | " << WaitClientName(client) << " | "
                << Fixed(p50(client), 3) << " | " << Fixed(Percentile(f.latencyMs, 0.99), 3)
                << " | " << Fixed(Percentile(f.latencyMs, 1.0), 3) << " | "
                << Fixed(minimal > 0 ? p50(client) / minimal : 0, 3) << " | " << f.failures << " | "
                << Fixed(f.exchanges > 0 ? f.cpuUs / f.exchanges : 0, 1) << " | "
                << (counted == syscalls.end() ? std::string("-") : Fixed(counted->second, 2))
                << " |\n";
            out.flush();
        }
    }
    out << '\n';
}

struct ScaleResult {
    std::vector<double> latencyMs;
    double cpuUs = 0;
    double wallMs = 0;
    long failures = 0;
};

// Timecode reads on every deck: each deck its own host thread, or one thread for all.
ScaleResult RunScale(Timing timing, int decks, bool threadEach, int callsEach) {
    std::vector<std::unique_ptr<WireDeck>> lines;
    std::vector<std::unique_ptr<CSonyMachine>> machines;
    for (int d = 0; d < decks; ++d) {
        lines.push_back(std::make_unique<WireDeck>(2000));
        const long index = 100 + d;
        MachctlMapSerialPort(index, lines.back()->Path().c_str());
        machines.push_back(MakeMachine(timing));
        machines.back()->SetSerialPortIndex(index);
        if (machines.back()->EstablishCommunication() == 0) {
            std::fprintf(stderr, "wire bench: no deck %d\n", d);
        }
    }
    ScaleResult result;
    std::mutex merge;
    auto readAll = [&](int first, int last) {
        CTimeCode reading;
        std::vector<double> latencies;
        long failures = 0;
        const double cpu = ThreadCpuUs();
        for (int call = 0; call < callsEach; ++call) {
            for (int d = first; d < last; ++d) {
                const Clock::time_point start = Clock::now();
                failures += machines[static_cast<std::size_t>(d)]->GetTimeCode(reading) != 0;
                latencies.push_back(Since(start));
            }
        }
        const double used = ThreadCpuUs() - cpu;
        std::lock_guard<std::mutex> guard(merge);
        result.latencyMs.insert(result.latencyMs.end(), latencies.begin(), latencies.end());
        result.cpuUs += used;
        result.failures += failures;
    };
    const Clock::time_point start = Clock::now();
    if (threadEach) {
        std::vector<std::thread> hosts;
        for (int d = 0; d < decks; ++d) {
            hosts.emplace_back(readAll, d, d + 1);
        }
        for (std::thread& host : hosts) {
            host.join();
        }
    } else {
        readAll(0, decks);
    }
    result.wallMs = Since(start);
    for (int d = 0; d < decks; ++d) {
        machines[static_cast<std::size_t>(d)]->ReleaseHardware();
        MachctlMapSerialPort(100 + d, nullptr);
        lines[static_cast<std::size_t>(d)]->Stop();
    }
    return result;
}

void ScaleTable(std::ostream& out) {
    out << "## Scale: timecode reads, COM ports, deck delay 2 ms\n\n"
        << "| timing | decks | host threads | reads | p50 ms | p99 ms | readings/s per deck | "
           "host CPU % of one core | CPU us/read | failed |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (Timing timing : kTimings) {
        for (int decks : {1, 8, 64, 256}) {
            for (bool threadEach : {true, false}) {
                const int callsEach = threadEach ? 100 : std::max(2, 200 / decks);
                const ScaleResult r = RunScale(timing, decks, threadEach, callsEach);
                const double reads = std::max<double>(1, r.latencyMs.size());
                out << "| " << TimingName(timing) << " | " << decks << " | "
                    << (threadEach ? "one each" : "one for all") << " | " << r.latencyMs.size()
                    << " | " << Fixed(Percentile(r.latencyMs, 0.5), 2) << " | "
                    << Fixed(Percentile(r.latencyMs, 0.99), 2) << " | "
                    << Fixed(reads / (r.wallMs / 1000.0) / decks, 1) << " | "
                    << Fixed(r.cpuUs / (r.wallMs * 1000.0) * 100.0, 1) << " | "
                    << Fixed(r.cpuUs / reads, 1) << " | " << r.failures << " |\n";
                out.flush();
            }
        }
    }
    out << '\n';
}

// Records where a jog started: the machine's last timecode reading when it sets the tape
// moving (for a jog of 0 frames, when it stops it).
class JogProbe : public CSonyMachine {
  public:
    long GetTimeCode(CTimeCode& timeCode) override {
        const long result = CSonyMachine::GetTimeCode(timeCode);
        m_LastReading = timeCode.GetTotalFrames();
        return result;
    }
    long Shuttle(double speed) override {
        if (speed != 0.0 && !m_Started) {
            m_Started = true;
            m_Start = m_LastReading;
        }
        m_AtLastShuttle = m_LastReading;
        return CSonyMachine::Shuttle(speed);
    }
    void Begin() { m_Started = false; }
    long Start() const { return m_Started ? m_Start : m_AtLastShuttle; }

  private:
    long m_LastReading = 0;
    long m_Start = 0;
    long m_AtLastShuttle = 0;
    bool m_Started = false;
};

struct JogResult {
    std::vector<double> errorFrames;
    std::vector<double> durationMs;
    long failures = 0;
};

// Jogs of random length on lanes of their own deck each, run side by side.
JogResult RunJogs(bool fromPlay, int lanes, int jogsEach) {
    JogResult result;
    std::mutex merge;
    auto lane = [&](int number) {
        WireDeck deck(2000);
        const long index = 600 + number + (fromPlay ? 100 : 0);
        MachctlMapSerialPort(index, deck.Path().c_str());
        JogProbe machine;
        machine.SetSerialPortIndex(index);
        std::mt19937 random(static_cast<unsigned>(number * 2 + (fromPlay ? 1 : 0)));
        std::uniform_int_distribution<int> frames(-30, 30);
        JogResult mine;
        if (machine.EstablishCommunication() == 0) {
            mine.failures = jogsEach;
        }
        for (int jog = 0; jog < jogsEach && mine.failures == 0; ++jog) {
            if (fromPlay) {
                machine.Play();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            } else {
                machine.Pause();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const int n = frames(random);
            machine.Begin();
            const Clock::time_point start = Clock::now();
            const long failed = machine.Jog(n);
            mine.durationMs.push_back(Since(start));
            CTimeCode landed;
            machine.GetTimeCode(landed);
            mine.errorFrames.push_back(
                static_cast<double>(landed.GetTotalFrames() - (machine.Start() + n)));
            mine.failures += failed != 0 ? 1 : 0;
        }
        machine.ReleaseHardware();
        MachctlMapSerialPort(index, nullptr);
        std::lock_guard<std::mutex> guard(merge);
        result.errorFrames.insert(result.errorFrames.end(), mine.errorFrames.begin(),
                                  mine.errorFrames.end());
        result.durationMs.insert(result.durationMs.end(), mine.durationMs.begin(),
                                 mine.durationMs.end());
        result.failures += mine.failures;
    };
    std::vector<std::thread> threads;
    for (int number = 0; number < lanes; ++number) {
        threads.emplace_back(lane, number);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return result;
}

void JogTable(std::ostream& out, int jogs) {
    const int lanes = std::max(1, jogs / 2);
    out << "## Jog landing: " << jogs
        << " jogs of random n in [-30, 30] frames, COM ports, deck delay 2 ms\n\n"
        << "Error: the timecode after the jog less the start the jog read plus n.\n\n"
        << "| from | jogs | error p50 | error p99 | error min | error max | exactly on | "
           "duration p50 ms | duration max ms | failed |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    // Both starts side by side: a jog of 30 frames takes 20 s at the machine's jog speed.
    JogResult results[2];
    std::thread fromStill([&] { results[1] = RunJogs(false, lanes, (jogs + lanes - 1) / lanes); });
    results[0] = RunJogs(true, lanes, (jogs + lanes - 1) / lanes);
    fromStill.join();
    for (bool fromPlay : {true, false}) {
        const JogResult& r = results[fromPlay ? 0 : 1];
        const long exact = std::count(r.errorFrames.begin(), r.errorFrames.end(), 0.0);
        std::vector<double> magnitude;
        for (double e : r.errorFrames) {
            magnitude.push_back(std::fabs(e));
        }
        out << "| " << (fromPlay ? "play" : "still") << " | " << r.errorFrames.size() << " | "
            << Fixed(Percentile(magnitude, 0.5), 0) << " | "
            << Fixed(Percentile(magnitude, 0.99), 0) << " | "
            << Fixed(Percentile(r.errorFrames, 0.0), 0) << " | "
            << Fixed(Percentile(r.errorFrames, 1.0), 0) << " | " << exact << " | "
            << Fixed(Percentile(r.durationMs, 0.5), 0) << " | "
            << Fixed(Percentile(r.durationMs, 1.0), 0) << " | " << r.failures << " |\n";
        out.flush();
    }
    out << '\n';
}

// The fast jog beside the specified one: time to land and frames off for each n, from a still
// picture, on a deck that follows at once and on one with mass. Every cell runs on a deck of its
// own, all side by side (the base jog of 500 frames alone takes some six minutes).
void FastJogTable(std::ostream& out, int repeats) {
    struct Cell {
        const char* deck;
        const char* options;
        bool fast;
        long n;
        std::vector<double> landMs;
        std::vector<double> offFrames;
        long failures = 0;
    };
    std::vector<Cell> cells;
    const struct {
        const char* deck;
        const char* options;
    } decks[] = {{"30 fps", "start=01:30:00:00"},
                 {"25 fps", "personality=pal-deck,start=01:30:00:00"},
                 {"30 fps, heavy transport", "personality=heavy-transport,start=01:30:00:00"}};
    for (const auto& deck : decks) {
        for (bool fast : {false, true}) {
            for (long n : {1L, 5L, 10L, 50L, 500L, -1L, -10L, -50L, -500L}) {
                if (!fast && (n < 0 || &deck == &decks[2])) {
                    continue;  // the base jog forward on the two plain decks shows its pace
                }
                cells.push_back({deck.deck, deck.options, fast, n, {}, {}, 0});
            }
        }
    }
    auto run = [&](Cell& cell, long index) {
        WireDeck deck(2000, cell.options);
        MachctlMapSerialPort(index, deck.Path().c_str());
        CSonyDeck machine;
        machine.SetSerialPortIndex(index);
        const int jogs = cell.fast ? repeats : 1;
        if (!deck.Ready() || machine.EstablishCommunication() == 0) {
            cell.failures = jogs;
        }
        for (int jog = 0; jog < jogs && cell.failures == 0; ++jog) {
            machine.Pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            CTimeCode start;
            CTimeCode landed;
            const long read = machine.GetTimeCode(start);
            const Clock::time_point began = Clock::now();
            const long failed = cell.fast ? machine.JogFast(cell.n) : machine.Jog(cell.n);
            cell.landMs.push_back(Since(began));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // where it rests
            const long readAgain = machine.GetTimeCode(landed);
            cell.offFrames.push_back(
                static_cast<double>(landed.GetTotalFrames() - start.GetTotalFrames() - cell.n));
            cell.failures += (failed != 0 || read != 0 || readAgain != 0) ? 1 : 0;
        }
        machine.ReleaseHardware();
        MachctlMapSerialPort(index, nullptr);
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        threads.emplace_back(run, std::ref(cells[i]), 800 + static_cast<long>(i));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    out << "## Fast jog: time to land, " << repeats
        << " jogs a cell from a still picture (the base jog: one), COM ports, deck delay "
           "2 ms\n\n"
        << "Jog: `CSonyDeck::JogFast`, or the specified `Jog` (0.05 x play). Time: from the call "
           "to its return. Off: the timecode 200 ms after the return less the start plus n. The "
           "heavy transport follows each command 40 ms later and changes speed by at most 50 x "
           "play a second.\n\n"
        << "| deck | jog | n | jogs | time p50 ms | time max ms | off min | off max | failed |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
    for (const Cell& cell : cells) {
        out << "| " << cell.deck << " | " << (cell.fast ? "fast" : "specified") << " | " << cell.n
            << " | " << cell.landMs.size() << " | " << Fixed(Percentile(cell.landMs, 0.5), 0)
            << " | " << Fixed(Percentile(cell.landMs, 1.0), 0) << " | "
            << Fixed(Percentile(cell.offFrames, 0.0), 0) << " | "
            << Fixed(Percentile(cell.offFrames, 1.0), 0) << " | " << cell.failures << " |\n";
    }
    out << '\n';
}

std::string Describe(const char* command) {
    std::string text;
    if (FILE* pipe = popen(command, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            text += line;
        }
        pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// When and where this run is: the date, the cores, the processor, the kernel and the system.
std::string RunDescription() {
    const std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::ostringstream text;
    text << date << " on " << std::thread::hardware_concurrency() << " cores ("
         << Describe("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1")
         << "), Linux " << Describe("uname -r") << ", "
         << Describe("sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '\"'");
    return text.str();
}

// Writes to the console and to a file at once.
class TeeBuffer : public std::streambuf {
  public:
    TeeBuffer(std::streambuf* first, std::streambuf* second) : m_First(first), m_Second(second) {}

  protected:
    int overflow(int c) override {
        if (c != EOF) {
            m_First->sputc(static_cast<char>(c));
            if (m_Second != nullptr) {
                m_Second->sputc(static_cast<char>(c));
            }
        }
        return c;
    }
    int sync() override {
        m_First->pubsync();
        return m_Second != nullptr ? m_Second->pubsync() : 0;
    }

  private:
    std::streambuf* m_First;
    std::streambuf* m_Second;
};

// ---- Decks across the network ------------------------------------------------------------

// How a row reaches its deck: the pseudo-terminal itself, or a device server in front of it.
enum class NetPath { kDirect, kSer2netRaw, kSer2netRfc2217, kSer2netRfc2217Prompt, kPyserial };

const char* NetPathName(NetPath path) {
    switch (path) {
        case NetPath::kDirect:
            return "direct pty";
        case NetPath::kSer2netRaw:
            return "ser2net raw tcp";
        case NetPath::kSer2netRfc2217:
            return "ser2net RFC 2217";
        case NetPath::kSer2netRfc2217Prompt:
            return "ser2net RFC 2217, `chardelay: false`";
        case NetPath::kPyserial:
            return "pyserial PortManager RFC 2217";
    }
    return "";
}

// The delayed link that bench/net-bench.sh made between two network namespaces of its own
// (bench/netlink.sh): this process runs in the host's, the servers run in the deck's. None when
// dir is empty; why says then why not.
struct NetLink {
    std::string dir;
    std::string deckAddress;
    std::string why;

    bool Present() const { return !dir.empty(); }
    std::string Script() const { return MACHCTL_BENCH_DIR "/netlink.sh"; }
    // MS ms each way from now on; false when the link did not take it.
    bool SetDelay(int ms) const {
        const std::string command = Script() + " delay " + dir + " " + std::to_string(ms);
        return std::system(command.c_str()) == 0;
    }
    // The round trip host -> deck as "min / avg / max" in ms, or "-"; *minMs the least.
    std::string Ping(double* minMs) const {
        const std::string command = Script() + " ping " + dir;
        std::string rtt;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, pipe) != nullptr) {
                double min = 0, avg = 0, max = 0;
                if (std::sscanf(line, "%lf %lf %lf", &min, &avg, &max) == 3) {
                    rtt = Fixed(min, 2) + " / " + Fixed(avg, 2) + " / " + Fixed(max, 2);
                    *minMs = min;
                }
            }
            pclose(pipe);
        }
        return rtt.empty() ? "-" : rtt;
    }
};

// A row's reply allowance in ms, or the port's default (CSonyDeck::SetReplyAllowance).
const long kPortDefaultAllowance = SONY_REPLY_ALLOWANCE_DEFAULT;

// One row of the network tables: a path, over loopback or the link with a delay each way, a
// timing and a reply allowance.
struct NetRow {
    NetPath path;
    bool viaLink;
    int delayMs;  // each way, on the link
    Timing timing;
    long allowanceMs = kPortDefaultAllowance;
};

struct NetFigures {
    std::vector<double> latencyMs;
    long failed = 0;
    long lost = 0;           // exchanges beyond those the command itself makes
    long pastFirstPoll = 0;  // calls that took longer than the first 10 ms poll
    long early = 0;          // calls answered sooner than the least round trip allows
    double wallS = 0;
    std::string skipped;          // why the row did not run
    std::vector<long> exchanges;  // the deck's commands taken, call by call
};

// The calls of a row whose first poll sees the reply end before 15 ms; one past it takes 20.
const double kFirstPollMs = 15.0;

// Runs the commands in turn through the row's path, calls in all (or until boundS seconds have
// passed: a call that fails takes all its attempts). A call answered in less than floorMs took
// a reply that was on its way before it wrote its command: an earlier command's. A call makes
// one exchange, or as many as the same call made in the reference run (a GetDeviceState that
// sees the state change reads the status three times); those beyond are lost.
NetFigures RunNetRow(const NetRow& row, const NetLink& link, const std::vector<Command>& commands,
                     int calls, double boundS, double floorMs = 0,
                     const NetFigures* reference = nullptr) {
    NetFigures figures;
    CSonyDeck* prompt = nullptr;
    std::unique_ptr<CSonyMachine> machine = MakeMachine(row.timing);
    if (row.timing == Timing::Prompt) {
        prompt = static_cast<CSonyDeck*>(machine.get());
    }
    if (prompt != nullptr) {
        prompt->SetReplyAllowance(row.allowanceMs);
    }
    WireDeck deck(0);
    std::unique_ptr<machctl_test::DeviceServer> server;
    std::string address = deck.Path();
    if (row.path != NetPath::kDirect) {
        machctl_test::ServerPlace place;
        place.charDelay = row.path != NetPath::kSer2netRfc2217Prompt;
        int port = machctl_test::FreePort();
        if (row.viaLink) {
            place.host = link.deckAddress;
            place.launcher = {link.Script(), "exec", link.dir, "deck"};
            port = 4001;  // the deck's namespace is this bench's alone
        }
        const machctl_test::PeerKind kind =
            row.path == NetPath::kSer2netRaw ? machctl_test::PeerKind::kSer2netRaw
            : row.path == NetPath::kPyserial ? machctl_test::PeerKind::kPyserialRfc2217
                                             : machctl_test::PeerKind::kSer2netRfc2217;
        server.reset(new machctl_test::DeviceServer(kind, deck.Path(), port, place));
        if (!machctl_test::DeviceServer::Available(kind) || !server->Start()) {
            figures.skipped = "the server did not start";
            return figures;
        }
        address = server->Address();
    }
    MachctlMapSerialPort(1, address.c_str());
    machine->SetSerialPortIndex(1);
    if (!deck.Ready() || machine->EstablishCommunication() == 0) {
        figures.skipped = "no connection to the deck";
        MachctlMapSerialPort(1, "/nonexistent/machctl-bench");
        return figures;
    }
    const Clock::time_point began = Clock::now();
    for (int call = -2; call < calls && Since(began) < boundS * 1000; ++call) {
        const Command& command = commands[static_cast<std::size_t>(call + 2) % commands.size()];
        const unsigned before = deck.Commands();
        const Clock::time_point start = Clock::now();
        const long result = command.call(*machine);
        const double took = Since(start);
        if (call < 0) {
            continue;  // two calls to settle first
        }
        const long exchanges = static_cast<long>(deck.Commands() - before);
        const std::size_t index = figures.exchanges.size();
        const long own = reference != nullptr && index < reference->exchanges.size()
                             ? reference->exchanges[index]
                             : 1;
        figures.exchanges.push_back(exchanges);
        figures.latencyMs.push_back(took);
        figures.failed += result != 0 ? 1 : 0;
        figures.lost += std::max(0L, exchanges - (result == 0 ? own : 0));
        figures.pastFirstPoll += took > kFirstPollMs ? 1 : 0;
        figures.early += took < floorMs ? 1 : 0;
    }
    figures.wallS = Since(began) / 1000.0;
    if (figures.latencyMs.empty()) {
        figures.skipped =
            "no call ended within the row's bound (a failing call takes all its attempts)";
    }
    machine->ReleaseHardware();
    MachctlMapSerialPort(1, "/nonexistent/machctl-bench");
    return figures;
}

std::string DelayName(const NetRow& row) {
    return row.viaLink ? std::to_string(row.delayMs) + " ms" : "loopback";
}

std::string TimingOf(const NetRow& row) {
    std::string name = TimingName(row.timing);
    if (row.allowanceMs != kPortDefaultAllowance) {
        name += " + allowance " + std::to_string(row.allowanceMs) + " ms";
    }
    return name;
}

// Runs the rows in order, setting the link's delay when a row needs another; a row over the
// link without one is left out. fill writes a table row from the figures.
void RunNetRows(
    const std::vector<NetRow>& rows, const NetLink& link, const std::vector<Command>& commands,
    int calls, double boundS,
    const std::function<void(const NetRow&, const NetFigures&, const std::string&)>& fill) {
    int delay = -1;
    std::string rtt = "-";
    double rttMin = 0;
    for (const NetRow& row : rows) {
        if (row.viaLink && !link.Present()) {
            continue;
        }
        if (row.viaLink && row.delayMs != delay) {
            delay = link.SetDelay(row.delayMs) ? row.delayMs : -1;
            rttMin = 0;
            rtt = delay >= 0 ? link.Ping(&rttMin) : "-";
        }
        NetFigures figures;
        if (row.viaLink && delay < 0) {
            figures.skipped = "the link did not take the delay";
        } else {
            // The least a reply can take: the round trip and the frame and reply on the wire.
            const Command& first = commands.front();
            const double floor =
                (row.viaLink ? rttMin : 0) + (first.frameBytes + first.replyBytes) * kByteMs;
            figures = RunNetRow(row, link, commands, calls, boundS, floor);
        }
        fill(row, figures, row.viaLink ? rtt : "-");
    }
}

void NetworkSection(std::ostream& out, const NetLink& link, int calls) {
    const Command timeCode = Commands().front();
    out << "## Decks across the network\n\n"
        << "Run of " << RunDescription()
        << " (`./run bench net`). The emulator at wire speed on a pseudo-terminal, deck delay "
           "0, in this process; the device servers as their own processes: Debian's ser2net "
        << Describe("dpkg-query -W -f='${Version}' ser2net 2>/dev/null")
        << " and pyserial's PortManager (`tests/net/rfc2217-server.py`). Loopback: the server "
           "on 127.0.0.1. Delay: the server in a network namespace of its own, reached over "
           "two tap devices joined by vde's wirefilter (`bench/netlink.sh`; this kernel has no "
           "netem) with the delay each way and no jitter; ping RTT min / avg / max of 20 "
           "pings. Timings: \"10 ms polls\" is the base timing (CSonyMachine), \"prompt "
           "replies\" CSonyDeck's default. Past first poll: calls over "
        << Fixed(kFirstPollMs, 0)
        << " ms, whose reply the first 10 ms poll did not see. Lost: exchanges beyond one "
           "for each command answered (the deck took the command again). Failed: calls that "
           "returned an error. Early: calls answered in less than the least ping round trip "
           "and the frame and reply on the wire (3.15 ms) allow: the reply taken was an earlier "
           "command's, still on its way when this one's exchange purged the line.\n\n";
    if (!link.Present()) {
        out << "Rows over an added delay are left out: " << link.why << ".\n\n";
    }

    // 1 and 2: timecode reads on every path, on loopback and at 1 and 5 ms each way.
    std::vector<NetRow> rows;
    for (int delay : {-1, 1, 5}) {
        for (NetPath path : {NetPath::kDirect, NetPath::kSer2netRaw, NetPath::kSer2netRfc2217,
                             NetPath::kSer2netRfc2217Prompt, NetPath::kPyserial}) {
            if (path == NetPath::kDirect && delay >= 0) {
                continue;
            }
            for (Timing timing : kTimings) {
                rows.push_back({path, delay >= 0, std::max(delay, 0), timing});
            }
        }
    }
    // Prompt replies without the network default's reply allowance, beside the rows with it.
    for (int delay : {1, 5}) {
        rows.push_back({NetPath::kSer2netRfc2217, true, delay, Timing::Prompt, 0});
    }
    out << "### GetTimeCode, " << calls << " calls a row\n\n"
        << "| path | delay each way | ping RTT ms | timing | calls | p50 ms | p99 ms | max ms | "
           "p50 / direct pty | past first poll | lost | failed | early |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    double direct[2] = {0, 0};
    double rfc2217Prompt[2] = {0, 0};  // prompt replies on loopback: chardelay on, off
    long lostAt1msWithAllowance = -1;
    RunNetRows(rows, link, {timeCode}, calls, 30,
               [&](const NetRow& row, const NetFigures& f, const std::string& rtt) {
                   if (f.skipped.empty() && row.viaLink && row.delayMs == 1 &&
                       row.timing == Timing::Prompt && row.allowanceMs == kPortDefaultAllowance &&
                       row.path == NetPath::kSer2netRfc2217) {
                       lostAt1msWithAllowance = f.lost + f.failed;
                   }
                   const double p50 = Percentile(f.latencyMs, 0.5);
                   const int t = row.timing == Timing::Prompt ? 1 : 0;
                   if (row.path == NetPath::kDirect) {
                       direct[t] = p50;
                   }
                   if (!row.viaLink && row.timing == Timing::Prompt &&
                       (row.path == NetPath::kSer2netRfc2217 ||
                        row.path == NetPath::kSer2netRfc2217Prompt)) {
                       rfc2217Prompt[row.path == NetPath::kSer2netRfc2217 ? 0 : 1] = p50;
                   }
                   out << "| " << NetPathName(row.path) << " | " << DelayName(row) << " | " << rtt
                       << " | " << TimingOf(row) << " | ";
                   if (!f.skipped.empty()) {
                       out << "skipped: " << f.skipped << " | | | | | | | | |\n";
                       return;
                   }
                   out << f.latencyMs.size() << " | " << Fixed(p50, 2) << " | "
                       << Fixed(Percentile(f.latencyMs, 0.99), 2) << " | "
                       << Fixed(Percentile(f.latencyMs, 1.0), 2) << " | "
                       << (direct[t] > 0 ? Fixed(p50 / direct[t], 3) : std::string("-")) << " | "
                       << f.pastFirstPoll << " | " << f.lost << " | " << f.failed << " | "
                       << f.early << " |\n";
                   out.flush();
               });
    out << '\n';
    if (direct[1] > 0 && rfc2217Prompt[0] > 0 && rfc2217Prompt[1] > 0) {
        const double on = rfc2217Prompt[0] / direct[1];
        const double off = rfc2217Prompt[1] / direct[1];
        out << "Goal: prompt replies through ser2net RFC 2217 on loopback at p50 ≤ 1.15× the "
               "direct pty. With the default chardelay "
            << Fixed(on, 3) << "× (" << (on <= 1.15 ? "met" : "not met") << "), with "
            << "`chardelay: false` " << Fixed(off, 3) << "× (" << (off <= 1.15 ? "met" : "not met")
            << ")" << ((on <= 1.15) != (off <= 1.15) ? ": chardelay decides it" : "") << ".\n\n";
    }
    if (lostAt1msWithAllowance >= 0) {
        out << "Goal: over 1 ms each way, 0 lost replies with the reply allowance (prompt "
               "replies through ser2net RFC 2217, the network default of "
            << SONY_NETWORK_REPLY_ALLOWANCE << " ms): " << lostAt1msWithAllowance
            << " lost or failed (" << (lostAt1msWithAllowance == 0 ? "met" : "not met") << ").\n\n";
    }

    // 3: the tolerance sweep through ser2net RFC 2217 with its default chardelay.
    if (link.Present()) {
        const int sweepCalls = std::max(10, calls / 3);
        std::vector<NetRow> sweep;
        for (int delay : {0, 2, 3, 4, 5, 10, 15, 18, 20, 22, 25, 30, 35, 40, 45, 50}) {
            for (Timing timing : kTimings) {
                sweep.push_back({NetPath::kSer2netRfc2217, true, delay, timing});
            }
            sweep.push_back({NetPath::kSer2netRfc2217, true, delay, Timing::Prompt, 0});
        }
        out << "### Tolerance: GetTimeCode through ser2net RFC 2217 (default chardelay) over an "
               "added delay, "
            << sweepCalls
            << " calls a row (fewer where failing calls, each of all its attempts, reach 20 s)\n\n"
            << "| delay each way | ping RTT ms | timing | calls | p50 ms | p99 ms | max ms | past "
               "first poll | lost | failed | early |\n"
            << "|---|---|---|---|---|---|---|---|---|---|---|\n";
        // By the row's timing (and allowance): the least delay.
        std::map<std::string, int> firstMissed, firstLost, firstFailed, firstEarly;
        RunNetRows(sweep, link, {timeCode}, sweepCalls, 20,
                   [&](const NetRow& row, const NetFigures& f, const std::string& rtt) {
                       out << "| " << row.delayMs << " ms | " << rtt << " | " << TimingOf(row)
                           << " | ";
                       const std::string t = TimingOf(row);
                       if (!f.skipped.empty()) {
                           firstFailed.emplace(t, row.delayMs);  // no connection: every call fails
                           out << "skipped: " << f.skipped << " | | | | | | | |\n";
                           return;
                       }
                       const std::size_t n = f.latencyMs.size();
                       if (row.timing == Timing::Schedule && f.pastFirstPoll * 2 > long(n)) {
                           firstMissed.emplace(t, row.delayMs);
                       }
                       if (f.lost > 0) {
                           firstLost.emplace(t, row.delayMs);
                       }
                       if (f.failed > 0) {
                           firstFailed.emplace(t, row.delayMs);
                       }
                       if (f.early > 0) {
                           firstEarly.emplace(t, row.delayMs);
                       }
                       out << n << " | " << Fixed(Percentile(f.latencyMs, 0.5), 2) << " | "
                           << Fixed(Percentile(f.latencyMs, 0.99), 2) << " | "
                           << Fixed(Percentile(f.latencyMs, 1.0), 2) << " | " << f.pastFirstPoll
                           << " | " << f.lost << " | " << f.failed << " | " << f.early << " |\n";
                       out.flush();
                   });
        const std::string base = TimingName(Timing::Schedule);
        const std::string prompt = TimingName(Timing::Prompt);
        const std::string bare = TimingOf({NetPath::kSer2netRfc2217, true, 0, Timing::Prompt, 0});
        const auto from = [&sweep](const std::map<std::string, int>& at,
                                   const std::string& timing) {
            const auto found = at.find(timing);
            return found == at.end() ? "none up to " + std::to_string(sweep.back().delayMs) + " ms"
                                     : "from " + std::to_string(found->second) + " ms";
        };
        out << "\nEach way, in the steps above: the base timing's reply misses its first poll "
               "(most calls) "
            << from(firstMissed, base) << "; replies are lost " << from(firstLost, base)
            << " with the base timing, " << from(firstLost, prompt)
            << " with prompt replies and the network default's allowance ("
            << SONY_NETWORK_REPLY_ALLOWANCE << " ms), " << from(firstLost, bare)
            << " with prompt replies and no allowance; calls fail " << from(firstFailed, base)
            << " with the base timing, " << from(firstFailed, prompt) << " with the allowance, "
            << from(firstFailed, bare) << " without; replies come early (an earlier command's) "
            << from(firstEarly, base) << " with the base timing, " << from(firstEarly, prompt)
            << " with prompt replies.\n\n";
    }

    // 4: many mixed commands through ser2net RFC 2217 on loopback.
    std::vector<Command> mixed = Commands();
    mixed.push_back({"Pause", 3, 3, [](CSonyMachine& m) { return m.Pause(); }});
    mixed.push_back({"Stop", 3, 3, [](CSonyMachine& m) { return m.Stop(); }});
    const int many = 10000;
    out << "### " << many << " mixed commands through ser2net RFC 2217 on loopback\n\n"
        << "In turn: ";
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        out << (i > 0 ? ", " : "") << mixed[i].name;
    }
    out << ". One connection, CSonyDeck as it comes (prompt replies), default chardelay. Lost: "
           "exchanges beyond those the same call made on the direct pty (a GetDeviceState "
           "after a Play or a Stop reads the status three times, to confirm the change).\n\n"
        << "| commands | failed | lost | time s | p50 ms | p99 ms | max ms |\n"
        << "|---|---|---|---|---|---|---|\n";
    const NetFigures onPty =
        RunNetRow({NetPath::kDirect, false, 0, Timing::Prompt}, link, mixed, many, 600);
    const NetFigures f = RunNetRow({NetPath::kSer2netRfc2217, false, 0, Timing::Prompt}, link,
                                   mixed, many, 600, 0, &onPty);
    if (!f.skipped.empty()) {
        out << "| skipped: " << f.skipped << " | | | | | | |\n\n";
        return;
    }
    out << "| " << f.latencyMs.size() << " | " << f.failed << " | " << f.lost << " | "
        << Fixed(f.wallS, 1) << " | " << Fixed(Percentile(f.latencyMs, 0.5), 2) << " | "
        << Fixed(Percentile(f.latencyMs, 0.99), 2) << " | "
        << Fixed(Percentile(f.latencyMs, 1.0), 2) << " |\n\n"
        << "Goal: " << many << " mixed commands through ser2net RFC 2217 on loopback, 0 "
        << "failures: " << (f.failed == 0 && long(f.latencyMs.size()) == many ? "met" : "not met")
        << ".\n\n";
}

// ---- The deck monitor --------------------------------------------------------------------

// The frame period at 29.97 frames a second, in microseconds.
const double kFramePeriodUs = 1001.0 * 1e6 / 30000.0;

// One time reading as the monitor's listener got it.
struct MonitorReading {
    std::uint64_t atNs;       // CLOCK_MONOTONIC when the listener was called
    std::uint64_t latencyNs;  // from just before the reply's last byte was written to then
    EDeckContinuity verdict;
};

// A monitor's listener: each time reading with its host time and its delay from the reply's
// last byte, into room reserved beforehand (the listener allocates nothing), and the CPU clock
// of the monitor's thread, learnt at the first call.
class MonitorProbe : public CDeckMonitorListener {
  public:
    MonitorProbe(const WireDeck& deck, std::size_t room) : m_Deck(deck) {
        m_Readings.reserve(room);
    }
    void OnTimeCode(const SDeckEvent& event) override {
        const std::uint64_t now = static_cast<std::uint64_t>(ClockUs(CLOCK_MONOTONIC) * 1e3);
        const std::uint64_t replyEnd = m_Deck.ReplyEndNs();
        if (!m_HasClock && pthread_getcpuclockid(pthread_self(), &m_Clock) == 0) {
            m_Thread = static_cast<long>(syscall(SYS_gettid));
            m_HasClock = true;
        }
        if (m_Readings.size() < m_Readings.capacity()) {
            m_Readings.push_back({now, now - replyEnd, event.continuity.verdict});
        }
    }
    // The monitor thread's CPU so far in microseconds, 0 before its first reading.
    double CpuUs() const { return m_HasClock ? ClockUs(m_Clock) : 0; }
    // The monitor thread's context switches so far (voluntary and not), 0 before its first
    // reading.
    long Switches() const {
        long switches = 0;
        if (m_HasClock) {
            std::ifstream status("/proc/self/task/" + std::to_string(m_Thread) + "/status");
            std::string key;
            long count = 0;
            while (status >> key) {
                if (key.find("ctxt_switches:") != std::string::npos && status >> count) {
                    switches += count;
                }
            }
        }
        return switches;
    }
    // Read once the monitor has stopped.
    const std::vector<MonitorReading>& Readings() const { return m_Readings; }

  private:
    const WireDeck& m_Deck;
    std::atomic<bool> m_HasClock{false};
    clockid_t m_Clock{};
    long m_Thread = 0;
    std::vector<MonitorReading> m_Readings;
};

struct MonitorRun {
    int decks = 0;
    int monitored = 0;  // decks that came into communication and started playing
    double seconds = 0;
    int statusEvery = 1;
    std::uint32_t periodUs = 0;
    std::vector<double> reported;  // frames reported / frames due, per deck
    long frames = 0;
    long due = 0;
    long breaks = 0;
    long breakKinds[eDeckContinuityBackwards + 1] = {};
    int decksWithBreaks = 0;
    long missed = 0;  // the monitors' own count of missed frames in the window
    std::vector<double> latencyUs;
    // Each reading's time against its deck's grid of frame periods from its first reading.
    std::vector<double> gridUs;
    double monitorCpuUs = 0;
    long monitorSwitches = 0;
    double deckCpuUs = 0;
    double processCpuUs = 0;
    double wallUs = 0;
};

// Decks at wire speed on pseudo-terminals playing a drop-frame tape, each watched by a
// CDeckMonitor over a CSonyDeck (the deck's rate, the status every frame), all in this process.
// After a warm-up the figures count over seconds: the listeners' readings in the window, the
// threads' CPU clocks at its ends.
MonitorRun RunMonitors(int decks, double seconds, int statusEvery) {
    const double warmUpSeconds = 2;
    MonitorRun run;
    run.decks = decks;
    run.seconds = seconds;
    run.statusEvery = statusEvery;
    const std::size_t room =
        static_cast<std::size_t>((seconds + warmUpSeconds + 5) * 1e6 / kFramePeriodUs);
    std::vector<std::unique_ptr<WireDeck>> lines;
    std::vector<std::unique_ptr<CSonyDeck>> machines;
    std::vector<std::unique_ptr<MonitorProbe>> probes;
    std::vector<std::unique_ptr<CDeckMonitor>> monitors;
    for (int d = 0; d < decks; ++d) {
        lines.push_back(std::make_unique<WireDeck>(2000, "format=df"));
        const long index = 300 + d;
        MachctlMapSerialPort(index, lines.back()->Path().c_str());
        machines.push_back(std::unique_ptr<CSonyDeck>(new CSonyDeck));
        CSonyDeck& machine = *machines.back();
        machine.SetSerialPortIndex(index);
        if (machine.EstablishCommunication() == 0 || machine.Play() != 0 ||
            machine.GetDeviceState() != eMachineStatePlay) {
            std::fprintf(stderr, "wire bench: deck %d is not playing\n", d);
            continue;
        }
        probes.push_back(std::make_unique<MonitorProbe>(*lines.back(), room));
        monitors.push_back(std::make_unique<CDeckMonitor>(machine));
        monitors.back()->SetListener(probes.back().get());
        monitors.back()->SetStatusEvery(statusEvery);
    }
    run.monitored = static_cast<int>(monitors.size());
    for (auto& monitor : monitors) {
        monitor->Start();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    auto switches = [&] {
        long total = 0;
        for (auto& probe : probes) {
            total += probe->Switches();
        }
        return total;
    };
    auto cpu = [&](double* monitorUs, double* deckUs) {
        *monitorUs = 0;
        *deckUs = 0;
        for (auto& probe : probes) {
            *monitorUs += probe->CpuUs();
        }

        for (auto& line : lines) {
            *deckUs += line->CpuUs();
        }
    };
    std::vector<std::uint32_t> missedBefore;
    for (auto& monitor : monitors) {
        missedBefore.push_back(monitor->GetMissedFrames());
    }
    double monitorBefore = 0;
    double deckBefore = 0;
    cpu(&monitorBefore, &deckBefore);
    const long switchesBefore = switches();
    const double processBefore = ClockUs(CLOCK_PROCESS_CPUTIME_ID);
    const double from = ClockUs(CLOCK_MONOTONIC);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double monitorAfter = 0;
    double deckAfter = 0;
    cpu(&monitorAfter, &deckAfter);
    run.monitorSwitches = switches() - switchesBefore;
    const double to = ClockUs(CLOCK_MONOTONIC);
    run.processCpuUs = ClockUs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    run.monitorCpuUs = monitorAfter - monitorBefore;
    run.deckCpuUs = deckAfter - deckBefore;
    run.wallUs = to - from;
    for (std::size_t m = 0; m < monitors.size(); ++m) {
        run.missed += static_cast<long>(monitors[m]->GetMissedFrames() - missedBefore[m]);
    }
    for (auto& monitor : monitors) {
        monitor->Stop();
    }
    if (!monitors.empty()) {
        run.periodUs = monitors.front()->GetFramePeriodMicroseconds();
    }

    // Each deck's frames due: those between its first and its last reading in the window,
    // both included (the readings lie a period apart give or take a millisecond).
    for (auto& probe : probes) {
        long count = 0;
        long breaks = 0;
        double first = 0;
        double last = 0;
        for (const MonitorReading& reading : probe->Readings()) {
            const double atUs = static_cast<double>(reading.atNs) / 1e3;
            if (atUs < from || atUs > to) {
                continue;
            }
            first = count == 0 ? atUs : first;
            last = atUs;
            ++count;
            run.latencyUs.push_back(static_cast<double>(reading.latencyNs) / 1e3);
            if (reading.verdict != eDeckContinuityFollows &&
                reading.verdict != eDeckContinuityFirst) {
                ++breaks;
                ++run.breakKinds[std::min<int>(reading.verdict, eDeckContinuityBackwards)];
            }
        }
        run.breaks += breaks;
        run.decksWithBreaks += breaks > 0;
        for (const MonitorReading& reading : probe->Readings()) {
            const double sinceUs = static_cast<double>(reading.atNs) / 1e3 - first;
            if (count > 0 && sinceUs >= 0 && sinceUs <= last - first) {
                run.gridUs.push_back(sinceUs -
                                     std::round(sinceUs / kFramePeriodUs) * kFramePeriodUs);
            }
        }
        const long due = count == 0 ? static_cast<long>(run.wallUs / kFramePeriodUs)
                                    : std::lround((last - first) / kFramePeriodUs) + 1;
        run.frames += count;
        run.due += due;
        run.reported.push_back(due > 0 ? 100.0 * count / due : 0);
    }
    monitors.clear();
    for (int d = 0; d < decks; ++d) {
        machines[static_cast<std::size_t>(d)]->ReleaseHardware();
        MachctlMapSerialPort(300 + d, nullptr);
        lines[static_cast<std::size_t>(d)]->Stop();
    }
    return run;
}

const char* Verdict(bool met) {
    return met ? "met" : "not met";
}

std::string Percent(double value) {
    return Fixed(value, 2) + " %";
}

// The rows of one run: what it counts for the goals, then the figures beside them.
void MonitorRows(std::ostream& out, const MonitorRun& r) {
    std::ostringstream name;
    name << r.decks << (r.decks == 1 ? " deck, " : " decks, ") << Fixed(r.seconds, 0) << " s";
    if (r.statusEvery != 1) {
        name << ", status every " << r.statusEvery << " frames";
    }
    if (r.monitored != r.decks) {
        name << " (" << r.monitored << " playing)";
    }
    const std::string row = "| " + name.str() + " | ";
    const bool played = r.monitored == r.decks && r.monitored > 0;
    std::vector<double> reported = r.reported;
    std::sort(reported.begin(), reported.end());
    const double least = reported.empty() ? 0 : reported.front();
    const double cpuPercent = r.monitorCpuUs / std::max(1.0, r.wallUs) * 100.0;
    const std::string latency = Fixed(Percentile(r.latencyUs, 0.5), 0) + " / " +
                                Fixed(Percentile(r.latencyUs, 0.99), 0) + " / " +
                                Fixed(Percentile(r.latencyUs, 1.0), 0) + " us";
    const bool fast = Percentile(r.latencyUs, 0.99) <= 1000.0;
    const bool one = r.decks == 1;
    const std::string cpu = Percent(cpuPercent) + " of one core (" +
                            Fixed(r.monitorCpuUs / std::max<long>(1, r.frames), 1) + " us and " +
                            Fixed(static_cast<double>(r.monitorSwitches) /
                                      static_cast<double>(std::max<long>(1, r.frames)),
                                  1) +
                            " context switches a reading)";
    std::ostringstream breaks;
    breaks << r.breaks;
    if (r.breaks > 0) {
        breaks << " (" << r.breakKinds[eDeckContinuityRepeat] << " repeats, "
               << r.breakKinds[eDeckContinuityJump] << " jumps, "
               << r.breakKinds[eDeckContinuityBackwards] << " backwards; on " << r.decksWithBreaks
               << " of " << r.monitored << " decks)";
    }
    out << row << (one ? "frames reported" : "frames reported, min / median across decks") << " | ";
    if (!one) {
        out << Percent(least) << " / " << Percent(Percentile(r.reported, 0.5)) << " (";
    }
    out << r.frames << " of " << r.due << " due";
    out << (one ? " (" + Percent(least) + ")" : std::string(")")) << " | >= 99.9 %"
        << (one ? "" : " each") << " | " << Verdict(played && least >= 99.9) << " |\n"
        << row << "false breaks | " << breaks.str() << " | 0 | " << Verdict(played && r.breaks == 0)
        << " |\n"
        << row << "reply's last byte to listener, p50 / p99 / max | " << latency
        << " | p99 <= 1 ms | " << Verdict(played && fast) << " |\n"
        << row << "readings against the frame grid, p1 / p99 | "
        << Fixed(Percentile(r.gridUs, 0.01), 0) << " / " << Fixed(Percentile(r.gridUs, 0.99), 0)
        << " us | | |\n"
        << row << "monitors' CPU | " << cpu << " | " << (one ? "" : "<= 15 %") << " | "
        << (one ? "" : Verdict(played && cpuPercent <= 15.0)) << " |\n"
        << row << "missed frames (the monitors' own count) | " << r.missed << " | | |\n"
        << row << "CPU: the emulators' threads; the whole process | "
        << Percent(r.deckCpuUs / std::max(1.0, r.wallUs) * 100.0) << "; "
        << Percent(r.processCpuUs / std::max(1.0, r.wallUs) * 100.0) << " of one core | | |\n";
}

void MonitorSection(std::ostream& out, double playSeconds, double scaleSeconds) {
    const MonitorRun one = RunMonitors(1, playSeconds, 1);
    const MonitorRun many = RunMonitors(64, scaleSeconds, 1);
    // The same with fewer status reads, and so fewer wake-ups a frame: what the CPU follows.
    const MonitorRun fewer = RunMonitors(64, scaleSeconds, 10);
    out << "## The deck monitor\n\n"
        << "Run of " << RunDescription()
        << " (`./run bench monitor`). Decks: the emulator at wire speed on pseudo-terminals "
           "(`format=df`, a two-hour drop-frame tape, playing from 01:00:00;00), deck delay 2 "
           "ms, one thread each, in this process; each watched by a CDeckMonitor over a "
           "CSonyDeck at the deck's rate (frame period "
        << one.periodUs
        << " us) with the status read every frame (the default; the last rows every 10 frames). "
           "The figures count over the stated time, "
           "after a warm-up of 2 s. Frames reported: the listener's time readings over the "
           "frames due between a deck's first and last reading of that time (their spacing "
           "over the frame period, rounded, plus one). False breaks: readings whose continuity "
           "is other than follows (the first of a run aside). Readings against the frame "
           "grid: when the listener got each reading against its deck's first reading plus a "
           "whole number of frame periods, which is where a reading's exchange wanders in the "
           "frame. Reply's last byte to listener: "
           "the emulator stores CLOCK_MONOTONIC just before it writes the last byte of a reply "
           "(`ServeDeck`'s reply-end hook), the listener reads CLOCK_MONOTONIC as it is called "
           "with the reading, both in this process. Monitors' CPU: the sum of the monitor "
           "threads' CPU clocks (each found by `pthread_getcpuclockid` in its listener's first "
           "call) over the wall time: the reads, their waits and the listener; not the "
           "emulators' threads, whose CPU is given beside it, nor the idle main thread.\n\n"
        << "| run | measure | figure | goal | |\n|---|---|---|---|---|\n";
    MonitorRows(out, one);
    MonitorRows(out, many);
    MonitorRows(out, fewer);
    out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 200;
    int jogs = 100;
    double monitorSeconds = 600;
    double monitorScaleSeconds = 60;
    bool traced = false;
    std::string outPath;
    std::string only;
    NetLink link;
    link.why = "no link was made (bench/net-bench.sh makes it)";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--calls" && i + 1 < argc) {
            calls = std::atoi(argv[++i]);
        } else if (arg == "--jogs" && i + 1 < argc) {
            jogs = std::atoi(argv[++i]);
        } else if (arg == "--monitor-seconds" && i + 1 < argc) {
            monitorSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--monitor-scale-seconds" && i + 1 < argc) {
            monitorScaleSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--out" && i + 1 < argc) {
            outPath = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--link" && i + 1 < argc) {
            link.dir = argv[++i];
            std::ifstream address(link.dir + "/deck-address");
            std::getline(address, link.deckAddress);
        } else if (arg == "--no-link" && i + 1 < argc) {
            link.why = argv[++i];
        } else if (arg == "--traced") {
            traced = true;
        } else {
            std::fprintf(
                arg == "--help" ? stdout : stderr,
                "usage: machctl_wire_bench [--calls N] [--jogs N] [--out FILE] "
                "[--only deck|cost|latency|wait|scale|jog|fastjog|net|monitor] [--link "
                "DIR | --no-link WHY] [--monitor-seconds S] [--monitor-scale-seconds S]\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    // Every deck holds descriptors of its own; 256 of them need more than the usual 1024.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    for (long index = 0; index <= 4; ++index) {
        MachctlMapSerialPort(index, "/nonexistent/machctl-bench");
    }
    if (traced) {
        if (only == "wait") {
            for (std::uint32_t delay : kWaitDelaysUs) {
                RunWaitDelay(delay, calls, true);
            }
        } else {
            for (const Cell& cell : LatencyCells()) {
                RunCell(cell, Commands(), calls, true);
            }
        }
        return 0;
    }

    std::ofstream file;
    if (!outPath.empty()) {
        file.open(outPath);
    }
    TeeBuffer tee(std::cout.rdbuf(), file.is_open() ? file.rdbuf() : nullptr);
    std::ostream out(&tee);
    if (only == "net") {
        NetworkSection(out, link, calls);
        out.flush();
        return 0;
    }
    if (only == "monitor") {
        MonitorSection(out, monitorSeconds, monitorScaleSeconds);
        out.flush();
        return 0;
    }
    out << "# machctl against the wire and the schedule\n\n"
        << "Run of " << RunDescription()
        << ". Decks: the emulator at wire speed (38400 baud, 8O1, 286 us a byte) on "
           "pseudo-terminals, one thread each, in this process. Release build.\n\n";
    if (only.empty() || only == "deck") {
        DeckClockTable(out, 200);
    }
    if (only.empty() || only == "cost") {
        CostTable(out);
    }
    char self[4096] = {};
    const bool knowsSelf = readlink("/proc/self/exe", self, sizeof self - 1) > 0;
    if (only.empty() || only == "latency") {
        const std::map<std::string, double> syscalls =
            knowsSelf ? CountSystemCalls(self, "latency", std::max(1, calls / 30))
                      : std::map<std::string, double>{};
        LatencyTable(out, calls, syscalls);
    }
    if (only.empty() || only == "wait") {
        const std::map<std::string, double> syscalls =
            knowsSelf ? CountSystemCalls(self, "wait", std::max(1, calls / 10))
                      : std::map<std::string, double>{};
        WaitTable(out, calls, syscalls);
    }
    if (only.empty() || only == "scale") {
        ScaleTable(out);
    }
    if (only.empty() || only == "jog") {
        JogTable(out, jogs);
    }
    if (only.empty() || only == "fastjog") {
        FastJogTable(out, 5);
    }
    out.flush();
    return 0;
}
