// The deck emulator served in real time on a pseudo-terminal, for tests over the real posix
// backend. The pseudo-terminal is open from construction; serving starts with Serve(), so a
// test that forks can do so before any thread runs.
#ifndef MACHCTL_TESTS_PTYSERVEDDECK_H
#define MACHCTL_TESTS_PTYSERVEDDECK_H

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "emulator/DeckSettings.h"
#include "emulator/EmulatedDeck.h"
#include "emulator/PtyDeck.h"
#include "serial/SerialPortPaths.h"

class PtyServedDeck {
  public:
    explicit PtyServedDeck(
        const machctl::emulator::DeckSettings& settings = machctl::emulator::DeckSettings())
        : deck(settings.config, settings.timing, settings.faults) {
        master = machctl::emulator::OpenPseudoTerminal(&path, &heldSlave);
    }
    PtyServedDeck(const PtyServedDeck&) = delete;
    PtyServedDeck& operator=(const PtyServedDeck&) = delete;
    ~PtyServedDeck() {
        StopServing();
        close(master);
        close(heldSlave);
        if (mapped) {
            for (long index = 0; index <= 4; ++index) {
                MachctlMapSerialPort(index, nullptr);
            }
        }
    }

    void Serve() {
        stop = false;
        server = std::thread([this] { machctl::emulator::ServeDeck(master, deck, stop, nullptr); });
    }
    // Ends serving (within 50 ms): the deck may then be read from this thread without a race,
    // and Serve() goes on with it.
    void StopServing() {
        stop = true;
        if (server.joinable()) {
            server.join();
        }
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
    int master = -1;
    int heldSlave = -1;
    std::string path;

  private:
    std::atomic<bool> stop{false};
    std::thread server;
    bool mapped = false;
};

#endif
