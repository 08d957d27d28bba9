// The decks of machctl serve as every protocol sees them: a view of each deck kept on the
// server's event loop, the monitor's events handed to observers there, and commands queued for
// the deck's own command thread with their outcome brought back to the loop.
//
// Threads: one event loop runs every listener and client. The decks' monitors and command
// threads never call into a socket; what they report is posted to the loop, and everything
// below (views, observers, the done callbacks) is used and called on the loop's thread only.
#ifndef MACHCTL_TOOLS_SERVE_DECKHUB_H
#define MACHCTL_TOOLS_SERVE_DECKHUB_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "machine/MachineDefs.h"
#include "monitor/DeckEvents.h"
#include "sony/SonyDeckDefs.h"

namespace machctl_cli {
class CommandMachine;
}

namespace machctl_serve {

// How a deck's line stands, as every client is told.
enum class LineHealth {
    Connecting,  // not yet answered since the server (or the config) started it
    Answering,   // good replies
    Lost,        // it answered, then no good reply within the monitor's line time
    Absent,      // the device cannot be opened, or nothing answers on it
};

// "connecting", "answering", "lost", "absent": the one vocabulary of the JSON, the panel, the
// log and the text protocol's words.
const char* LineHealthName(LineHealth health);

// What the server knows of a deck, updated on the loop from the deck's monitor.
struct DeckView {
    std::string name;        // the config's name: "vtr1"
    std::string device;      // the config's device: a path, rfc2217://host:port, tcp://host:port
    std::string model;       // "DVW-500" from the device type; empty until known
    std::string deviceType;  // "B0 30"; empty until known
    LineHealth line = LineHealth::Connecting;
    std::string lineReason;  // for Lost and Absent: why, in words
    EMachineState state = eMachineStateUnknown;
    bool hasStatus = false;  // false until a status sense answered
    unsigned char status[16] = {};
    bool tapeIn = false;
    bool remote = false;  // false: the deck's local switch is on
    bool servoLocked = false;
    bool nearEndOfTape = false;
    bool endOfTape = false;
    // The tape's speed in percent of play (100 play, -100 play in reverse, 0 stopped or still),
    // from the transport state and the speed last commanded or read.
    int speedPercent = 0;
    bool hasTime = false;        // false until a time reading answered
    std::uint32_t timeWord = 0;  // CTimeCode::GetEncodedTimeCodeHMSF of the last reading
    ETimeCodeFormat format = eTimeCodeFormatUndetermined;
    unsigned char timeKind = SONY_TIME_KIND_NONE;
    bool colourFrame = false;
    // Frames a second of the tape (30, 25, 24; 30 for 29.97, drop-frame by format), the
    // config's rate until the deck tells.
    int framesPerSecond = 30;
    std::uint64_t readings = 0;  // time readings so far
};

// What became of a command.
struct CommandOutcome {
    long code = 0;     // 0: done; else the library's result code (negative)
    int nakBits = -1;  // the NAK's error bits when the deck refused it, else -1
    // Empty when done; else why, in words a person reads: "the deck is in local mode", "no
    // tape", "the deck refused it (undefined command)", "the deck's line is lost".
    std::string reason;
};

// A piece of work for the deck's command thread: one or more library calls on its machine,
// returning the library's result code.
using DeckOperation = std::function<long(machctl_cli::CommandMachine&)>;

// Told of every change of a deck, on the loop's thread, after the view took it in.
class DeckObserver {
  public:
    virtual ~DeckObserver() = default;
    // Every monitor event (a timecode every frame, transport, flags, refusals, line lost/back).
    virtual void OnDeckEvent(std::size_t deck, const SDeckEvent& event, const DeckView& view) = 0;
    // The line's health changed in a way the monitor does not report as an event (connecting,
    // absent, the device type learnt, the deck removed or replaced by a reload).
    virtual void OnDeckChanged(std::size_t deck, const DeckView& view) = 0;
};

// The decks of the server, used on the loop's thread.
class DeckHub {
  public:
    virtual ~DeckHub() = default;
    virtual std::size_t Count() const = 0;
    virtual const DeckView& View(std::size_t deck) const = 0;
    // The deck of that name, or -1.
    virtual long Find(const std::string& name) const = 0;
    // Queues the operation for the deck's command thread, after the exchange in flight; done
    // is called once, on the loop's thread, with its outcome. A deck whose line does not answer
    // refuses at once (done with a reason, the operation not run). `what` names it in the log
    // ("play", "goto 01:00:00:00").
    virtual void Submit(std::size_t deck, const std::string& what, DeckOperation operation,
                        std::function<void(const CommandOutcome&)> done) = 0;
    virtual void AddObserver(DeckObserver* observer) = 0;
    virtual void RemoveObserver(DeckObserver* observer) = 0;
};

}  // namespace machctl_serve

#endif
