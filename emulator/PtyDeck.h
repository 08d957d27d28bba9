// Runs an emulated deck in real time on the device side's own line: on POSIX a pseudo-terminal
// it opens or a tty it is given, on Windows a COM port. The waits between services of the line
// are the backend's (DeckLine.h).
#ifndef MACHCTL_EMULATOR_PTYDECK_H
#define MACHCTL_EMULATOR_PTYDECK_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "emulator/EmulatedDeck.h"

namespace machctl {
namespace emulator {

// The runner's clock in nanoseconds, the device line's own (CSonyDevice::NowUs): CLOCK_MONOTONIC
// on POSIX, the performance counter on Windows (to the microsecond). The deck's model runs on it
// in microseconds.
std::uint64_t MonotonicNs();

// Brings the deck's model to the runner's clock and tells the listener of its position record
// from now on, on the serving thread once ServeDeck runs (see DeckModel::SetPositionListener).
void RecordPositions(EmulatedDeck& deck, std::function<void(const PositionMark&)> listener);

#ifndef _WIN32
// A new pseudo-terminal in raw mode, for a test's or a tool's own use (a deck's line opens
// its own: OpenDeckLine). Returns the master descriptor (or -1) and the path of
// the slave, which controllers open. The slave is also held open here, so the pair outlives
// a controller closing and opening it again; *heldSlave receives that descriptor.
int OpenPseudoTerminal(std::string* slavePath, int* heldSlave);
#endif

// The line a deck serves when it is given none: "pty" on POSIX; null on Windows, which has no
// pseudo-terminals, so a COM port must be named.
const char* DefaultDeckLine();

// Opens the deck's own line (EmulatedDeck::Device): "pty" for a new pseudo-terminal, which a
// deck at wire speed paces as a line would, or a tty's path or a COM port's name ("COM5",
// "\\.\COM12"), raw, 38400 baud, 8 data bits, odd parity, one stop bit. The path controllers open
// is then the device's LinePath. False with the line's whole message in *error: what it could not
// open, and the system's words.
bool OpenDeckLine(EmulatedDeck& deck, const std::string& address, std::string* error);

// Answers on the deck's open line until stop is set. With a trace stream, every command and
// reply is printed there; with an observer, it is told of each command and reply end.
void ServeDeck(EmulatedDeck& deck, const std::atomic<bool>& stop, std::FILE* trace,
               LineObserver* observer = nullptr);

}  // namespace emulator
}  // namespace machctl

#endif
