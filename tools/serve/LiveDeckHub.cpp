/*
 * Runs a command thread and a monitor for each tape deck it can start, and keeps on the event loop
 * the view of every deck that clients read. What those threads find out (connection attempts,
 * monitor events, command outcomes) is posted to the loop, where TakeConnection, TakeEvent and
 * TakeOutcome update the deck and tell the observers or the waiting caller. The posted handlers
 * hold a deck by weak pointer, so a result that comes after the deck has gone is dropped. Apply
 * matches a config against the running decks, stops those that no longer fit and only then starts
 * new ones; Stop ends them all.
 */
#include "tools/serve/LiveDeckHub.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "serial/SerialPortPaths.h"
#include "sony/SonyStatus.h"
#include "tools/Describe.h"
#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/DeckWorker.h"
#include "tools/machctl/Diagnosis.h"
#include "tools/machctl/Session.h"
#include "tools/serve/ServeLog.h"

namespace machctl_serve {
namespace {

using machctl_cli::CommandMachine;

// The port indices the decks' devices are mapped to, one new index for each deck started, far
// above the indices of the system's own serial ports.
const long kFirstPortIndex = 1000;
// How long a deck stopped by a reload or at the end may take to end its command and its read.
const auto kStopBound = std::chrono::milliseconds(1500);
// A fast wind, as clients know the top shuttle speed: 50 x play.
const int kWindPercent = 5000;

const char kNotAnswering[] = "the deck's line is not answering";

// Decides whether Apply keeps a running deck or stops it and starts it anew, so a setting that
// StartDeck hands to the machine or the worker has to be compared here, or a reload would not
// bring it into effect. The config's line member is left out on purpose of the match: Apply copies
// it into a kept deck.
bool SameDeck(const DeckConfig& a, const DeckConfig& b) {
    auto same = [](const std::vector<ListenAddress>& x, const std::vector<ListenAddress>& y) {
        // The four-iterator form also compares lengths, so an address added or dropped counts as a
        // change. Order counts too: the same addresses listed the other way round make a different
        // deck.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const ListenAddress& p, const ListenAddress& q) {
                              return p.host == q.host && p.port == q.port;
                          });
    };
    return a.name == b.name && a.device == b.device && a.rate == b.rate &&
           a.statusEvery == b.statusEvery && a.fixedTiming == b.fixedTiming &&
           a.linkDelayMs == b.linkDelayMs && a.connectTimeoutMs == b.connectTimeoutMs &&
           a.statusBytes == b.statusBytes && a.timeSource == b.timeSource &&
           same(a.hyperdeck, b.hyperdeck);
}

// Rates other than 25 and 24 count as 30. This is only the first guess for a deck's view, until
// the tape's rate or a timecode's format says more.
int FramesPerSecondOfRate(EDeckMonitorRate rate) {
    return rate == eDeckMonitorRate25 ? 25 : rate == eDeckMonitorRate24 ? 24 : 30;
}

// Drop-frame and non-drop both count 30 frames; a format that names no rate gives back the
// caller's value, so a view at 25 stays at 25.
int FramesPerSecondOfFormat(ETimeCodeFormat format, int otherwise) {
    if (format == eTimeCodeFormat25) {
        return 25;
    }
    if (format == eTimeCodeFormat24) {
        return 24;
    }
    return format == eTimeCodeFormatNonDrop || format == eTimeCodeFormatDropFrame ? 30 : otherwise;
}

// Why an operation failed, in words; empty when it did not.
CommandOutcome OutcomeOf(CommandMachine& machine, long code) {
    // Runs on the command thread straight after the operation, because it reads what the machine
    // remembers of its last exchange, which the next command would replace.
    CommandOutcome outcome;
    outcome.code = code;
    if (code == 0) {
        return outcome;
    }
    outcome.nakBits = machine.LastRefusal();  // before the status sense of the reason
    // The reason is chosen from the most telling source down: the words of FailureReason, then the
    // deck's refusal bits (negative when there was none), then a failed exchange on the line, and
    // last the bare code.
    outcome.reason = machctl_cli::FailureReason(machine);
    if (!outcome.reason.empty()) {
        return outcome;
    }
    if (outcome.nakBits >= 0) {
        outcome.reason = "the deck refused it (" +
                         machctl_tools::NakText(static_cast<unsigned char>(outcome.nakBits)) + ")";
    } else if (machine.GetLastExchangeResult() != 0) {
        outcome.reason = "the deck's line is lost (" +
                         machctl_tools::CodeIdentifier(machine.GetLastExchangeResult()) + ")";
    } else {
        outcome.reason = "it failed (" + machctl_tools::CodeIdentifier(code) + ")";
    }
    return outcome;
}

}  // namespace

// Gives signed percent of play speed. The status bits tell only direction and varispeed, so the
// amount comes from the last commanded speed: in shuttle, a commanded 0.5 with the backwards bit
// set gives -50, and in varispeed play a commanded 1.1 running forwards gives 110. Plain play is
// 100 whatever was commanded before.
int SpeedPercentOf(EMachineState state, const unsigned char status[16], double lastCommanded) {
    CSonyStatus bits;
    std::memcpy(bits.m_Data, status, sizeof bits.m_Data);
    const int sign = bits.IsTapeDirectionBackwardsSet() != 0 ? -1 : 1;
    switch (state) {
        case eMachineStatePlay:
            return bits.IsVarispeedSet() != 0
                       ? sign * static_cast<int>(std::lround(std::fabs(lastCommanded) * 100))
                       : 100;
        // The two winds take their sign from the state itself, not from the direction bit, and
        // have a fixed amount since no speed is commanded for them here.
        case eMachineStateFastForward:
            return kWindPercent;
        case eMachineStateRewind:
            return -kWindPercent;
        case eMachineStateShuttle:
        case eMachineStateJog:
            return sign * static_cast<int>(std::lround(std::fabs(lastCommanded) * 100));
        default:
            return 0;
    }
}

// What a connection attempt of the deck's command thread found.
struct LiveDeckHub::Connection {
    bool connected = false;
    std::string model;
    std::string deviceType;
    int framesPerSecond = 0;  // 0: the tape's rate is not known
    // Also empty when an earlier failure in the same run of failures was already diagnosed;
    // TakeConnection then keeps the words it has.
    std::string reason;       // why it failed, when it did
};

// The monitor's events, brought to the loop.
class Forwarder : public CDeckMonitorListener {
  public:
    Forwarder(boost::asio::io_context& loop, std::function<void(const SDeckEvent&)> take)
        : m_Loop(loop), m_Take(std::move(take)) {}
    // Called away from the loop, so it only posts. The event and the function are copied into the
    // handler, which therefore does not need this object to exist when it runs.
    void OnEvent(const SDeckEvent& event) override {
        boost::asio::post(m_Loop, [take = m_Take, event] { take(event); });
    }

  private:
    boost::asio::io_context& m_Loop;
    std::function<void(const SDeckEvent&)> m_Take;
};

// One deck's state. The view and the pending commands belong to the loop's handlers, while the
// machine is driven by the worker's command thread. The order of the members matters: they are
// destroyed from the last to the first, so the worker goes before the forwarder and the machine it
// was given by reference or pointer.
struct LiveDeckHub::Deck {
    DeckConfig config;
    DeckView view;
    std::size_t index = 0;
    long portIndex = 0;
    bool mapped = false;  // portIndex is the server's own, mapped to the device
    // Tells a line that went away (Lost) from one that has not answered since this deck was
    // started (Absent).
    bool everAnswered = false;
    std::atomic<bool> diagnosed{false};  // the last failed connection's reason is known
    std::unique_ptr<CommandMachine> machine;
    std::unique_ptr<Forwarder> forwarder;
    std::unique_ptr<machctl_cli::DeckWorker> worker;
    // The callers still waiting, by command number. An entry is taken out before its function is
    // called, by TakeOutcome or by StopDecks, so a command is answered once.
    std::map<std::uint64_t, std::function<void(const CommandOutcome&)>> pending;
    std::uint64_t nextCommand = 1;
};

LiveDeckHub::LiveDeckHub(boost::asio::io_context& loop)
    : m_Loop(loop), m_NextPortIndex(kFirstPortIndex) {}

LiveDeckHub::~LiveDeckHub() {
    Stop();
}

// Returns a deck even when it cannot be started, since the decks must stand at the same indices as
// in the config. Such a deck has no worker, its line is Absent, and Submit refuses commands for
// it.
std::shared_ptr<LiveDeckHub::Deck> LiveDeckHub::StartDeck(const DeckConfig& config) {
    auto deck = std::make_shared<Deck>();
    deck->config = config;
    deck->view.name = config.name;
    deck->view.device = config.device;
    deck->view.framesPerSecond = FramesPerSecondOfRate(config.rate);
    deck->machine = machctl_cli::CreateMachine();
    // A negative index means that the device is not one of the system's numbered ports; it is then
    // mapped to an index of the server's own, which StopDecks unmaps again.
    deck->portIndex = SystemPortOf(config.device);
    deck->mapped = deck->portIndex < 0;
    if (deck->mapped) {
        // Counts on and does not reuse an index, so a machine that StopDecks had to leave behind
        // does not share one with a deck started later.
        deck->portIndex = m_NextPortIndex++;
    }
    if (deck->machine == nullptr ||
        (deck->mapped && MachctlMapSerialPort(deck->portIndex, config.device.c_str()) == 0)) {
        deck->view.line = LineHealth::Absent;
        deck->view.lineReason = "no memory for the deck, or its device path is too long";
        return deck;
    }
    CommandMachine& machine = *deck->machine;
    machine.SetSerialPortIndex(deck->portIndex);
    machine.SetStatusLength(config.statusBytes);
    machine.SetTimeSource(config.timeSource);
    // The machine's switch is the reverse of the config's: fixed timing turns prompt replies off.
    machine.SetPromptReplies(config.fixedTiming ? 0 : 1);
    // A negative link delay means that none was configured, so the library's default applies; 0 is
    // a real value and is passed on.
    machine.SetReplyAllowance(config.linkDelayMs < 0 ? SONY_REPLY_ALLOWANCE_DEFAULT
                                                     : config.linkDelayMs);

    // The callbacks below are handed to the worker, which the deck owns. A shared pointer in them
    // would make the deck keep itself alive.
    const std::weak_ptr<Deck> weak = deck;
    // On the command thread: what the connection found, the reason of a failure once.
    auto connection = [this, weak, port = deck->portIndex, statusBytes = config.statusBytes](
                          CommandMachine& m, bool connected) {
        Connection found;
        found.connected = connected;
        const std::shared_ptr<Deck> alive = weak.lock();
        if (connected) {
            if (m.HasDeviceType() != 0) {
                const unsigned code = m.GetDeviceTypeCode();
                const char* model = m.GetModelName();
                char hex[8];
                // The type code is shown as its two bytes: 0x1234 becomes "12 34".
                std::snprintf(hex, sizeof hex, "%02X %02X", code >> 8, code & 0xFFu);
                found.deviceType = hex;
                found.model = model != nullptr ? model : "";
            }
            const ESonyFrameRate rate = m.GetTapeFrameRate();
            found.framesPerSecond = rate == eSonyFrameRateUnknown ? 0 : static_cast<int>(rate);
            if (alive) {
                // A connection ends the run of failures, so the next failure is diagnosed afresh.
                alive->diagnosed = false;
            }
        } else if (alive && !alive->diagnosed.exchange(true)) {
            found.reason =
                machctl_cli::DiagnoseConnection(port, statusBytes, m.GetLastNakBits()).message;
            // The port index is the server's own: the device names the deck.
            const std::string index = " (port " + std::to_string(port) + ")";
            for (std::size_t at; (at = found.reason.find(index)) != std::string::npos;) {
                found.reason.erase(at, index.size());
            }
        }
        // The view is not touched on this thread; what was found travels to the loop as a copy.
        boost::asio::post(m_Loop, [this, weak, found] {
            if (const std::shared_ptr<Deck> alive = weak.lock()) {
                TakeConnection(alive, found);
            }
        });
    };
    deck->forwarder.reset(new Forwarder(m_Loop, [this, weak](const SDeckEvent& event) {
        if (const std::shared_ptr<Deck> alive = weak.lock()) {
            TakeEvent(alive, event);
        }
    }));
    machctl_cli::WatchSettings settings;
    settings.statusEvery = config.statusEvery;
    settings.rate = config.rate;
    settings.listener = deck->forwarder.get();
    // The machine is captured by reference, which holds because the deck owns both and the worker
    // is destroyed first, or left behind together with the machine by StopDecks.
    settings.reconnected = [connection, &machine](bool connected) {
        connection(machine, connected);
    };
    deck->worker.reset(new machctl_cli::DeckWorker(machine, settings));
    // The first connection is the command thread's first work, so that the loop never waits
    // for a device.
    deck->worker->Submit("connect", [connection](CommandMachine& m) {
        const bool connected = m.EstablishCommunication() != 0;
        connection(m, connected);
        return connected ? 0L : m.GetLastExchangeResult();
    });
    Log(LogLevel::Info, "deck " + config.name + ": on " + config.device);
    return deck;
}

// Blocks the caller until every deck has finished or its time has run out, then answers the
// commands still pending with the given reason. The time limit runs for all decks side by side, so
// three stuck decks take about as long as one.
void LiveDeckHub::StopDecks(const std::vector<std::shared_ptr<Deck>>& decks,
                            const std::string& why) {
    // Each deck on a thread of its own, so that the decks' reads and commands end together.
    std::vector<std::thread> stoppers;
    // A deck that could not be started has no worker and needs no thread, but the second loop
    // below still unmaps its port.
    for (const std::shared_ptr<Deck>& deck : decks) {
        if (deck->worker == nullptr) {
            continue;
        }
        // The thread refers to the deck without owning it; the caller's vector keeps it until the
        // joins below.
        stoppers.emplace_back([&deck = *deck] {
            // The operation under way fails at its next exchange, and the monitor's read ends.
            deck.machine->KeepLineForThisThread();
            const bool finished = deck.worker->Finish(kStopBound);
            deck.machine->ReleaseForGood();
            if (!finished) {
                // A thread is still inside a library call on the machine: the machine and the
                // worker stay for the process's life rather than go from under it.
                Log(LogLevel::Warning, "deck " + deck.config.name + ": did not stop within " +
                                           std::to_string(kStopBound.count()) + " ms");
                deck.worker.release();
                deck.forwarder.release();
                deck.machine.release();
            }
        });
    }
    for (std::thread& stopper : stoppers) {
        stopper.join();
    }
    for (const std::shared_ptr<Deck>& deck : decks) {
        // Does nothing where the worker was released above. The port is unmapped only after this,
        // when the stoppers are done with the machine.
        deck->worker.reset();
        if (deck->mapped) {
            MachctlMapSerialPort(deck->portIndex, nullptr);
        }
        // Moved out before the first call, so that an outcome already posted to the loop finds no
        // entry in TakeOutcome and the caller is not answered twice. Both callers of StopDecks
        // have emptied m_Decks by now, so a function that submits again is refused.
        auto pending = std::move(deck->pending);
        deck->pending.clear();
        for (auto& [id, done] : pending) {
            CommandOutcome outcome;
            outcome.code = MACHERR_SEND_FAILED;
            outcome.reason = why;
            done(outcome);
        }
    }
}

// Brings the running decks in line with the config, at the start as well as on a reload. A deck
// whose settings are unchanged keeps its connection, view and pending commands, though its index
// may change.
void LiveDeckHub::Apply(const ServeConfig& config) {
    std::uint32_t timeout = 0;
    for (const DeckConfig& deck : config.decks) {
        timeout = std::max(timeout, static_cast<std::uint32_t>(deck.connectTimeoutMs));
    }
    // With no decks, or only zero timeouts, the process's present setting is left alone.
    if (timeout > 0) {
        MachctlSetConnectTimeout(timeout);  // one for the process: the longest asked
    }
    std::vector<std::shared_ptr<Deck>> decks;
    std::vector<std::shared_ptr<Deck>> old = std::move(m_Decks);
    m_Decks.clear();
    for (const DeckConfig& wanted : config.decks) {
        // Stays null when no running deck fits, which marks the place for StartDeck further down.
        std::shared_ptr<Deck> kept;
        for (std::shared_ptr<Deck>& deck : old) {
            // A deck already matched was moved from and is null, so two equal entries in the
            // config cannot claim the same running deck.
            if (deck != nullptr && SameDeck(deck->config, wanted)) {
                kept = std::move(deck);
                break;
            }
        }
        decks.push_back(kept);
    }
    // The decks that go are stopped first, so that a deck started anew on the same device
    // finds it free.
    old.erase(std::remove(old.begin(), old.end(), nullptr), old.end());
    for (const std::shared_ptr<Deck>& deck : old) {
        Log(LogLevel::Info, "deck " + deck->config.name + ": stopped by the reload");
    }
    StopDecks(old, "the deck was stopped by a reload of the config");
    for (std::size_t i = 0; i < decks.size(); ++i) {
        if (decks[i] == nullptr) {
            decks[i] = StartDeck(config.decks[i]);
        }
        decks[i]->index = i;
        decks[i]->config.line = config.decks[i].line;
    }
    // The new list is in place before the observers are told, since they may look a deck up by the
    // index they are given.
    m_Decks = std::move(decks);
    for (const std::shared_ptr<Deck>& deck : m_Decks) {
        Changed(*deck);
    }
}

// A second call finds no decks and does nothing, so the destructor may follow an explicit Stop.
void LiveDeckHub::Stop() {
    std::vector<std::shared_ptr<Deck>> decks = std::move(m_Decks);
    m_Decks.clear();
    StopDecks(decks, "the server is stopping");
}

void LiveDeckHub::Changed(const Deck& deck) {
    // A copy, so that an observer may add or remove observers during its call. One removed during
    // the round is still called if its turn is to come, so it must exist until the round ends.
    const std::vector<DeckObserver*> observers = m_Observers;
    for (DeckObserver* observer : observers) {
        observer->OnDeckChanged(deck.index, deck.view);
    }
}

// Logs and tells the observers only when something differs, so repeated failed attempts on a dead
// line stay quiet.
void LiveDeckHub::TakeConnection(const std::shared_ptr<Deck>& deck, const Connection& found) {
    DeckView& view = deck->view;
    const LineHealth before = view.line;
    const std::string reasonBefore = view.lineReason;
    const std::string modelBefore = view.model;
    const std::string typeBefore = view.deviceType;
    if (found.connected) {
        view.model = found.model;
        view.deviceType = found.deviceType;
        // The rate the machine reports counts only until a timecode has been read; from then on
        // the timecode's format decides.
        if (found.framesPerSecond > 0 && !view.hasTime) {
            view.framesPerSecond = found.framesPerSecond;
        }
        // A Lost line is not set to Answering here; that waits for an event in TakeEvent which
        // shows the deck replying.
        if (view.line == LineHealth::Connecting || view.line == LineHealth::Absent) {
            view.line = LineHealth::Answering;
            view.lineReason.clear();
            deck->everAnswered = true;
        }
    } else {
        // A deck that answered earlier goes from Answering to Lost; one still Connecting that has
        // not answered goes to Absent. A line already Lost or Absent stays as it is.
        if (view.line == LineHealth::Connecting || view.line == LineHealth::Answering) {
            view.line = deck->everAnswered ? LineHealth::Lost : LineHealth::Absent;
        }
        if (!found.reason.empty()) {
            view.lineReason = found.reason;
        }
    }
    if (view.line != before || view.lineReason != reasonBefore) {
        Log(view.line == LineHealth::Answering ? LogLevel::Notice : LogLevel::Warning,
            "deck " + view.name + ": " + LineHealthName(view.line) +
                (view.model.empty() ? "" : " (" + view.model + ")") +
                (view.lineReason.empty() ? "" : ": " + view.lineReason));
    }
    if (view.line != before || view.lineReason != reasonBefore || view.model != modelBefore ||
        view.deviceType != typeBefore) {
        Changed(*deck);
    }
}

// Updates the view first and then passes on the event, so an observer sees the state that includes
// it. Unlike Changed, this tells the observers of each event, even one that leaves the view as it
// was.
void LiveDeckHub::TakeEvent(const std::shared_ptr<Deck>& deck, const SDeckEvent& event) {
    DeckView& view = deck->view;
    const LineHealth before = view.line;
    if (event.kind == eDeckEventTimeCode) {
        view.hasTime = true;
        view.timeWord = event.timeCode;
        view.format = event.format;
        view.timeKind = event.timeKind;
        view.colourFrame = event.colourFrame != 0;
        // Passing the present rate as the fallback keeps it when the format names none.
        view.framesPerSecond = FramesPerSecondOfFormat(event.format, view.framesPerSecond);
        ++view.readings;
    } else if (event.kind == eDeckEventTransport || DeckEventIsStatusFlag(event.kind) != 0) {
        // Every transport or flag event carries the whole status, so all the fields are refreshed
        // together whichever flag it was about. Tape and remote are the reverse of their bits: the
        // deck reports "unthreaded" and "local".
        CSonyStatus status;
        std::memcpy(status.m_Data, event.status, sizeof status.m_Data);
        std::memcpy(view.status, event.status, sizeof view.status);
        view.hasStatus = true;
        view.state = event.state;
        view.tapeIn = status.IsTapeUnthreadedSet() == 0;
        view.remote = status.IsLocalControlSet() == 0;
        view.servoLocked = status.IsServoLockSet() != 0;
        view.endOfTape = status.IsEndOfTapeSet() != 0;
        if (event.kind == eDeckEventNearEndOfTape) {  // its bit is the monitor's to name
            view.nearEndOfTape = event.on != 0;
        }
        view.speedPercent =
            SpeedPercentOf(view.state, view.status, deck->machine->LastCommandedSpeed());
    } else if (event.kind == eDeckEventLineLost) {
        view.line = deck->everAnswered ? LineHealth::Lost : LineHealth::Absent;
        view.lineReason = event.hasLastGood != 0 ? "no good reply from the deck" : kNotAnswering;
    }
    // A reading, a status or the line's return proves that the deck replies, so any of them ends
    // Connecting, Absent or Lost, and clears the old reason.
    const bool answers = event.kind == eDeckEventTimeCode || event.kind == eDeckEventTransport ||
                         event.kind == eDeckEventLineBack || DeckEventIsStatusFlag(event.kind);
    if (answers && view.line != LineHealth::Answering) {
        view.line = LineHealth::Answering;
        view.lineReason.clear();
        deck->everAnswered = true;
    }
    if (view.line != before) {
        Log(view.line == LineHealth::Answering ? LogLevel::Notice : LogLevel::Warning,
            "deck " + view.name + ": " + LineHealthName(view.line) +
                (view.lineReason.empty() ? "" : " (" + view.lineReason + ")"));
    }
    const std::vector<DeckObserver*> observers = m_Observers;
    for (DeckObserver* observer : observers) {
        observer->OnDeckEvent(deck->index, event, view);
    }
}

void LiveDeckHub::TakeOutcome(const std::shared_ptr<Deck>& deck, std::uint64_t command,
                              const CommandOutcome& outcome) {
    // No entry means that StopDecks has already answered this command.
    const auto found = deck->pending.find(command);
    if (found == deck->pending.end()) {
        return;
    }
    // Taken out and erased before the call, because the function may submit the deck's next
    // command and so change the map.
    auto done = std::move(found->second);
    deck->pending.erase(found);
    if (outcome.code != 0) {
        Log(LogLevel::Info, "deck " + deck->config.name + ": a command failed, " + outcome.reason);
    }
    done(outcome);
}

std::size_t LiveDeckHub::Count() const {
    return m_Decks.size();
}

// The index must be below Count(); at() throws std::out_of_range otherwise.
const DeckView& LiveDeckHub::View(std::size_t deck) const {
    return m_Decks.at(deck)->view;
}

// Gives the first deck of that name in config order, or -1 when there is none.
long LiveDeckHub::Find(const std::string& name) const {
    for (std::size_t i = 0; i < m_Decks.size(); ++i) {
        if (m_Decks[i]->config.name == name) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The caller's function does not run inside this call, even for a refusal: it comes later on the
// loop, or from StopDecks if the deck is stopped first. A caller may therefore finish setting its
// own state after submitting.
void LiveDeckHub::Submit(std::size_t index, const std::string& what, DeckOperation operation,
                         std::function<void(const CommandOutcome&)> done) {
    CommandOutcome refused;
    refused.code = MACHERR_SEND_FAILED;
    if (index >= m_Decks.size() || m_Decks[index]->worker == nullptr) {
        refused.reason = "no such deck";
    } else if (m_Decks[index]->view.line != LineHealth::Answering) {
        const DeckView& view = m_Decks[index]->view;
        refused.reason = std::string("the deck's line is ") + LineHealthName(view.line);
    }
    // The reason doubles as the mark of a refusal, so each refusing case above must set one.
    if (!refused.reason.empty()) {
        boost::asio::post(m_Loop, [done = std::move(done), refused] { done(refused); });
        return;
    }
    const std::shared_ptr<Deck>& deck = m_Decks[index];
    const std::uint64_t command = deck->nextCommand++;
    // Entered before the worker gets the command, so that its outcome finds the entry.
    deck->pending.emplace(command, std::move(done));
    const std::weak_ptr<Deck> weak = deck;
    deck->worker->Submit(
        what, [this, weak, command, operation = std::move(operation)](CommandMachine& machine) {
            const long code = operation(machine);
            const CommandOutcome outcome = OutcomeOf(machine, code);
            boost::asio::post(m_Loop, [this, weak, command, outcome] {
                if (const std::shared_ptr<Deck> alive = weak.lock()) {
                    TakeOutcome(alive, command, outcome);
                }
            });
            return code;
        });
}

// Observers are not owned, and one added twice is told twice; it must be removed before it is
// destroyed.
void LiveDeckHub::AddObserver(DeckObserver* observer) {
    m_Observers.push_back(observer);
}

// Takes out every entry of this observer, and does nothing when there is none.
void LiveDeckHub::RemoveObserver(DeckObserver* observer) {
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), observer),
                      m_Observers.end());
}

}  // namespace machctl_serve
