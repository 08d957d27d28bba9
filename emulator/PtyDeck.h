// Runs an emulated deck in real time on a terminal device: a pseudo-terminal it opens, or a
// tty it is given. POSIX only.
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

// The runner's clock: CLOCK_MONOTONIC in nanoseconds. The deck's model runs on it in
// microseconds.
std::uint64_t MonotonicNs();

// Brings the deck's model to the runner's clock and tells the listener of its position record
// from now on, on the serving thread once ServeDeck runs (see DeckModel::SetPositionListener).
void RecordPositions(EmulatedDeck& deck, std::function<void(const PositionMark&)> listener);

// A new pseudo-terminal in raw mode. Returns the master descriptor (or -1) and the path of
// the slave, which controllers open. The slave is also held open here, so the pair outlives
// a controller closing and opening it again; *heldSlave receives that descriptor.
int OpenPseudoTerminal(std::string* slavePath, int* heldSlave);

// Opens a tty for a deck: raw, 38400 baud, 8 data bits, odd parity, one stop bit. -1 on
// failure, with errno set.
int OpenDeckTty(const std::string& path);

// Told of the line's traffic as it happens, on the serving thread, so that a controller in the
// same process (a benchmark) can time its side against the deck's. Times are CLOCK_MONOTONIC
// nanoseconds.
class LineObserver {
  public:
    virtual ~LineObserver() = default;
    // A command block is complete; firstByteNs: when its first byte was read off the line.
    virtual void OnCommand(const Bytes& command, std::uint64_t firstByteNs) = 0;
    // Just before each write that leaves no reply byte waiting: the last byte of the reply
    // (when exchanges do not overlap), so that a reader woken by it already sees the time.
    virtual void OnReplyEnd(const Bytes& reply, std::uint64_t lastByteNs) = 0;
};

// Answers what arrives on fd until stop is set. With a trace stream, every command and reply
// is printed there; with an observer, it is told of each command and reply end.
void ServeDeck(int fd, EmulatedDeck& deck, const std::atomic<bool>& stop, std::FILE* trace,
               LineObserver* observer = nullptr);

}  // namespace emulator
}  // namespace machctl

#endif
