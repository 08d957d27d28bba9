// End-to-end latency over a real pseudo-terminal against the emulator at true wire speed
// (38400 baud, 11 bits a byte): what a host waits for one command, as the exchange polls
// with its 10 ms pauses.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench/Establish.h"
#include "emulator/DeckSettings.h"
#include "emulator/PtyDeck.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeck.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"

namespace {

class WireSpeedDeck {
  public:
    WireSpeedDeck() {
        machctl::emulator::DeckSettings settings;
        settings.timing.wireSpeed = true;
        // The settings are local to this constructor, so wireSpeed has to be set before the deck
        // is built from them.
        m_Deck = std::make_unique<machctl::emulator::EmulatedDeck>(settings.config, settings.timing,
                                                                   settings.faults);
        m_Master = machctl::emulator::OpenPseudoTerminal(&m_Path, &m_Held);
        // The thread reads m_Master, m_Deck and m_Stop through this, so it starts only after they
        // are set.
        m_Thread = std::thread(
            [this] { machctl::emulator::ServeDeck(m_Master, *m_Deck, m_Stop, nullptr); });
        // Indexes 0 to 4 first get a path that does not exist, which keeps the benchmark off the
        // host's real ports. The loop covers index 1 too, so the deck's own mapping must follow
        // it.
        for (long index = 0; index <= 4; ++index) {
            MachctlMapSerialPort(index, "/nonexistent/machctl-bench");
        }
        MachctlMapSerialPort(1, m_Path.c_str());
    }
    ~WireSpeedDeck() {
        // ServeDeck uses the master until it returns, so the order is stop, join, then close.
        m_Stop = true;
        m_Thread.join();
        close(m_Master);
        close(m_Held);
    }

  private:
    std::unique_ptr<machctl::emulator::EmulatedDeck> m_Deck;
    std::string m_Path;
    int m_Master = -1;
    int m_Held = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

void PlayCommand(benchmark::State& state) {
    WireSpeedDeck deck;
    // Declared after the deck, the machine is destroyed first, while the deck's thread still runs.
    CSonyMachine machine;
    if (!Establish(machine, state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(machine.Play());
    }
    machine.ReleaseHardware();
}
// Real time is measured because the calling thread spends most of a command asleep, which CPU time
// would miss.
BENCHMARK(PlayCommand)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// CSonyMachine polls with fixed 10 ms pauses; CSonyDeck waits for the reply (prompt replies).
template <typename Machine>
void TimecodeRead(benchmark::State& state) {
    WireSpeedDeck deck;
    Machine machine;
    if (!Establish(machine, state)) {
        return;
    }
    CTimeCode timeCode;
    for (auto _ : state) {
        // The 4-byte command and 7-byte reply take 11 x 0.286 = 3.15 ms on the wire before any
        // deck delay; 10 ms polls round that up to at least 10 ms.
        benchmark::DoNotOptimize(machine.GetTimeCode(timeCode));
    }
    machine.ReleaseHardware();
}
BENCHMARK_TEMPLATE(TimecodeRead, CSonyMachine)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_TEMPLATE(TimecodeRead, CSonyDeck)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
