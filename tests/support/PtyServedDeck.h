// The deck emulator served in real time on a pseudo-terminal (the device side's own line), for
// tests over the real posix backend. The pseudo-terminal is open from construction; serving starts
// with Serve(), so a test that forks can do so before any thread runs. The deck keeps its position
// record, as machctl-deck writes it with --position-log, on the same clock (CLOCK_MONOTONIC).
#ifndef MACHCTL_TESTS_PTYSERVEDDECK_H
#define MACHCTL_TESTS_PTYSERVEDDECK_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/DeckSettings.h"
#include "emulator/EmulatedDeck.h"
#include "emulator/PositionRecord.h"
#include "emulator/PtyDeck.h"
#include "serial/SerialPortPaths.h"

class PtyServedDeck {
  public:
    explicit PtyServedDeck(
        const machctl::emulator::DeckSettings& settings = machctl::emulator::DeckSettings())
        : deck(settings.config, settings.timing, settings.faults) {
        std::string error;
        if (machctl::emulator::OpenDeckLine(deck, "pty", &error)) {
            path = deck.Device().LinePath();
            master = static_cast<int>(deck.Device().PollHandle());
        }
        machctl::emulator::RecordPositions(deck, [this](const machctl::emulator::PositionMark& m) {
            const std::lock_guard<std::mutex> lock(m_RecordLock);
            m_Record.push_back(m);
        });
    }
    PtyServedDeck(const PtyServedDeck&) = delete;
    PtyServedDeck& operator=(const PtyServedDeck&) = delete;
    ~PtyServedDeck() {
        StopServing();
        deck.Device().Close();
        if (mapped) {
            for (long index = 0; index <= 4; ++index) {
                MachctlMapSerialPort(index, nullptr);
            }
        }
    }

    void Serve() {
        stop = false;
        server = std::thread([this] { machctl::emulator::ServeDeck(deck, stop, nullptr); });
    }
    // Ends serving (within 50 ms): the deck may then be read from this thread without a race,
    // and Serve() goes on with it.
    void StopServing() {
        stop = true;
        if (server.joinable()) {
            server.join();
        }
    }
    // The position record so far, entries on CLOCK_MONOTONIC microseconds; any thread.
    std::vector<machctl::emulator::PositionMark> Positions() {
        const std::lock_guard<std::mutex> lock(m_RecordLock);
        return m_Record;
    }
    // Port `index` opens this deck; every other index 0 to 4 names nothing.
    void MapAsPort(long index) {
        for (long other = 0; other <= 4; ++other) {
            MachctlMapSerialPort(other, "/nonexistent/machctl-test-port");
        }
        MachctlMapSerialPort(index, path.c_str());
        mapped = true;
    }

    machctl::emulator::EmulatedDeck deck;
    int master = -1;  // the line's descriptor, -1 when no pseudo-terminal opened
    std::string path;

  private:
    std::atomic<bool> stop{false};
    std::thread server;
    bool mapped = false;
    std::mutex m_RecordLock;
    std::vector<machctl::emulator::PositionMark> m_Record;
};

#endif
