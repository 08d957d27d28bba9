// The fault matrix: every fault and personality of the deck emulator against every public
// operation of the Sony machine, on the simulated backend. Each cell holds the code, the state
// and flags afterwards and the virtual time; the time must stay within the operation's bound
// (tests/support/Operations.h, stated in docs/reliability.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emulator/DeckSettings.h"
#include "tests/support/Operations.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SonyTestMachine.h"

namespace {

using machctl::emulator::DeckFaults;
using machctl::emulator::DeckSettings;
using machctl_test::Bounds;
using machctl_test::Operation;
using machctl_test::Operations;

// What a machine gives under a condition, by kind of operation.
enum class Command { Acknowledged, Refused, Lost, NotOpen };

struct Expected {
    Command command;       // Play ... Cue: 0, the command's refusal code, or the exchange's
    long timeSense;        // GetTimeCode
    long jog;              // Jog(5) and Jog(-5)
    bool reconnects;       // a release and re-acquire comes back
    bool establishes;      // the first EstablishCommunication succeeded
    EMachineState state;   // after the operation, unless one of the two below applies
    EMachineState asked;   // after a state or flag question, or a re-acquire
    EMachineState jogged;  // after a jog
    unsigned char remote;
    unsigned char standBy;
};

struct Condition {
    const char* name;
    long portIndex;
    // The deck as built (a personality), and the fault thrown once communication is up.
    std::function<void(DeckSettings&)> personality;
    std::function<void(DeckFaults&, unsigned commandsSoFar)> fault;
    Expected expected;
};

void Healthy(DeckSettings&) {}
void NoFault(DeckFaults&, unsigned) {}
std::function<void(DeckSettings&)> Personality(const char* name) {
    return [name](DeckSettings& settings) {
        std::string error;
        machctl::emulator::ApplyDeckOption("personality", name, &settings, &error);
    };
}

const EMachineState kStop = eMachineStateStop;
const EMachineState kPause = eMachineStatePause;
const EMachineState kNoTape = eMachineStateNoTape;
const EMachineState kUnknown = eMachineStateUnknown;
const long kLost = MACHERR_RECEIVE_FAILED;

// A healthy deck stands in stop; a jog leaves it on a still picture.
const Expected kWorks = {Command::Acknowledged, 0, 0, true, true, kStop, kStop, kPause, 1, 1};
const Expected kSilent = {Command::Lost, kLost, kLost, false, true, kStop, kStop, kStop, 1, 1};

const std::vector<Condition>& Conditions() {
    static const std::vector<Condition> conditions = {
        {"studio", 1, Healthy, NoFault, kWorks},
        {"no-reply", 1, Healthy, [](DeckFaults& f, unsigned) { f.noReply = true; }, kSilent},
        // Half a reply is never the whole length the exchange waits for.
        {"partial", 1, Healthy, [](DeckFaults& f, unsigned) { f.partialReply = true; }, kSilent},
        // Garbage of the right length is judged: refused, and a status reply of garbage makes
        // the state unknown, so a jog moves nothing and answers 0.
        {"garbage",
         1,
         Healthy,
         [](DeckFaults& f, unsigned) { f.garbage = true; },
         {Command::Refused, MACHERR_TIMECODE_FAILED, 0, false, true, kStop, kUnknown, kUnknown, 1,
          1}},
        // Only time data carries a checksum the library tests.
        {"checksum",
         1,
         Healthy,
         [](DeckFaults& f, unsigned) { f.wrongChecksum = true; },
         {Command::Acknowledged, MACHERR_TIMECODE_CHECKSUM, MACHERR_TIMECODE_CHECKSUM, true, true,
          kStop, kStop, kPause, 1, 1}},
        // 52 ms late: inside the exchange's five writes of five polls.
        {"late", 1, Healthy, [](DeckFaults& f, unsigned) { f.lateReplyUs = 50000; }, kWorks},
        // A NAK is four bytes: refused where three are read, too short where more are.
        {"nak",
         1,
         Healthy,
         [](DeckFaults& f, unsigned) { f.nakEverything = true; },
         {Command::Refused, kLost, MACHERR_SHUTTLE_FAILED, false, true, kStop, kStop, kStop, 1, 1}},
        {"drop-first=2", 1, Healthy, [](DeckFaults& f, unsigned n) { f.dropFirst = n + 2; },
         kWorks},
        {"drop-first=5", 1, Healthy, [](DeckFaults& f, unsigned n) { f.dropFirst = n + 5; },
         kWorks},
        {"drop-line", 1, Healthy,
         [](DeckFaults& f, unsigned n) { f.dropLineAfter = static_cast<int>(n); }, kSilent},
        // Ten status bytes are too few for the status read on a comm port: no communication.
        {"short-status",
         1,
         Personality("short-status"),
         NoFault,
         {Command::NotOpen, MACHERR_PORT_NOT_OPEN, 0, false, false, kNoTape, kNoTape, kNoTape, 0,
          0}},
        // Port 0 takes a short reply, as its read returns what came.
        {"short-status on port 0", 0, Personality("short-status"), NoFault, kWorks},
        {"usb-adapter", 1, Personality("usb-adapter"), NoFault, kWorks},
        {"usb-adapter on port 0", 0, Personality("usb-adapter"), NoFault, kWorks},
        // Under local control the deck refuses transport commands and a jog moves nothing.
        {"local",
         1,
         [](DeckSettings& s) { s.config.local = true; },
         NoFault,
         {Command::Refused, 0, 0, true, true, kStop, kStop, kStop, 0, 1}},
        {"no tape",
         1,
         [](DeckSettings& s) { s.config.cassetteIn = false; },
         NoFault,
         {Command::Refused, 0, 0, true, true, kNoTape, kNoTape, kNoTape, 1, 0}},
    };
    return conditions;
}

struct Cell {
    long code;
    EMachineState state;
    unsigned char remote;
    unsigned char standBy;
    unsigned char established;
    bool portWhileEstablished;  // a port exists exactly while communication is established
    std::uint32_t tookMs;
    std::uint32_t afterDeathMs;  // from the first command the line lost to the end
};

// One operation under one condition, on a fresh clock, deck and machine; dropLineAt makes
// the line die after that many of the operation's commands.
Cell RunCell(const Condition& condition, const Operation& operation, int dropLineAt = -1,
             bool* establishedFirst = nullptr) {
    machctl::sim::Reset();
    DeckSettings settings;
    condition.personality(settings);
    machctl_test::SimDeck deck(condition.portIndex, settings);
    SonyProbe machine;
    machine.SetSerialPortIndex(condition.portIndex);
    const bool established = machine.EstablishCommunication() == 1;
    if (establishedFirst != nullptr) {
        *establishedFirst = established;
    }
    const unsigned before = deck.deck.CommandsReceived();
    condition.fault(deck.deck.Faults(), before);
    if (dropLineAt >= 0) {
        deck.deck.Faults().dropLineAfter = static_cast<int>(before) + dropLineAt;
    }
    const std::uint32_t start = machctl::sim::TickCount();
    const long code = operation.run(machine);
    const std::uint32_t end = machctl::sim::TickCount();
    std::uint32_t afterDeath = 0;
    if (dropLineAt >= 0) {
        // Every block written is one command to the deck: find the first one it lost.
        std::size_t writes = 0;
        for (const machctl::sim::LoggedCall& call : machctl::sim::CallLog()) {
            if (call.primitive == machctl::sim::Primitive::Write && call.succeeded &&
                ++writes == before + static_cast<unsigned>(dropLineAt) + 1) {
                afterDeath = end - call.at;
            }
        }
    }
    const Cell cell = {
        code,
        machine.State(),
        machine.Remote(),
        machine.StandBy(),
        machine.GetCommunicationEstablished(),
        (machine.GetSerialPort() != nullptr) == (machine.GetCommunicationEstablished() != 0),
        end - start,
        afterDeath};
    machine.ReleaseHardware();
    return cell;
}

long RefusalCode(const std::string& name) {
    static const std::map<std::string, long> codes = {
        {"Play", MACHERR_PLAY_FAILED},     {"Stop", MACHERR_STOP_FAILED},
        {"Rewind", MACHERR_REWIND_FAILED}, {"FastForward", MACHERR_FAST_FORWARD_FAILED},
        {"Eject", MACHERR_EJECT_FAILED},   {"ReleaseTape", MACHERR_RELEASE_TAPE_FAILED},
        {"Pause", MACHERR_SHUTTLE_FAILED}, {"Shuttle(-3)", MACHERR_SHUTTLE_FAILED},
        {"Cue", MACHERR_CUE_FAILED}};
    const auto found = codes.find(name);
    return found == codes.end() ? 0 : found->second;
}

// The code and the state a cell must show, by the kind of its operation.
void Expect(const Expected& e, const std::string& name, long& code, EMachineState& state) {
    const long refusal = RefusalCode(name);
    state = e.state;
    if (refusal != 0) {
        const long byOutcome[] = {0, refusal, kLost, MACHERR_PORT_NOT_OPEN};
        code = byOutcome[static_cast<int>(e.command)];
    } else if (name == "GetTimeCode") {
        code = e.timeSense;
    } else if (name.compare(0, 3, "Jog") == 0) {
        code = e.jog;
        state = e.jogged;
    } else if (name == "ReleaseHardware+ReAcquireHardware") {
        code = e.reconnects ? 0 : 1;
        state = e.asked;
    } else if (name == "EstablishCommunication") {
        code = e.establishes ? 0 : 1;
    } else {
        code = 0;
        if (name != "QueryMachineCaps") {
            state = e.asked;
        }
    }
}

TEST(FaultMatrix, EveryFaultAgainstEveryOperation) {
    std::map<std::string, std::uint64_t> worst;
    for (const Condition& condition : Conditions()) {
        const Bounds bounds(condition.portIndex);
        for (const Operation& operation : Operations()) {
            SCOPED_TRACE(std::string(condition.name) + " x " + operation.name);
            bool established = false;
            const Cell cell = RunCell(condition, operation, -1, &established);
            long code = 0;
            EMachineState state = eMachineStateUnknown;
            Expect(condition.expected, operation.name, code, state);
            EXPECT_EQ(established, condition.expected.establishes);
            EXPECT_EQ(cell.code, code);
            EXPECT_EQ(cell.state, state);
            EXPECT_EQ(cell.remote, condition.expected.remote);
            EXPECT_EQ(cell.standBy, condition.expected.standBy);
            EXPECT_TRUE(cell.portWhileEstablished);
            EXPECT_LE(cell.tookMs, operation.bound(bounds));
            std::uint64_t& slot =
                worst[std::string(operation.name) + "@port" + std::to_string(condition.portIndex)];
            slot = std::max<std::uint64_t>(slot, cell.tookMs);
        }
    }
    for (const auto& entry : worst) {
        machctl_test::Figure("matrix " + entry.first, entry.second);
    }
    for (long port : {0L, 1L}) {
        for (const Operation& operation : Operations()) {
            machctl_test::Figure(
                "bound " + std::string(operation.name) + "@port" + std::to_string(port),
                operation.bound(Bounds(port)));
        }
    }
    machctl_test::Figure("bound line-death@port1", Bounds(1).AfterLineDeath());
}

// Port 0 reads what came, waiting out its time-out: every condition there keeps to the
// port's own bounds, with a valid code and a port exactly while communicating.
TEST(FaultMatrix, EveryFaultOnPortZeroStaysWithinItsBounds) {
    const Bounds bounds(0);
    std::map<std::string, std::uint64_t> worst;
    for (Condition condition : Conditions()) {
        condition.portIndex = 0;
        for (const Operation& operation : Operations()) {
            SCOPED_TRACE(std::string(condition.name) + " on port 0 x " + operation.name);
            const Cell cell = RunCell(condition, operation);
            EXPECT_TRUE(machctl_test::IsValidResult(cell.code)) << cell.code;
            EXPECT_TRUE(cell.portWhileEstablished);
            EXPECT_LE(cell.tookMs, operation.bound(bounds));
            std::uint64_t& slot = worst[operation.name];
            slot = std::max<std::uint64_t>(slot, cell.tookMs);
        }
    }
    for (const auto& entry : worst) {
        machctl_test::Figure("matrix " + entry.first + "@port0", entry.second);
    }
}

// The line dies after each number of an operation's commands (every point of a short
// operation, points spread over a jog's run): the code is one of the table's, the time within
// the operation's bound, and a jog ends soon after the first command the line lost.
TEST(FaultMatrix, TheLineDiesAtEveryPointOfEveryOperation) {
    const Condition healthy = {"studio", 1, Healthy, NoFault, kWorks};
    const Bounds bounds(1);
    std::uint64_t worstAfterDeath = 0;
    for (const Operation& operation : Operations()) {
        // How many commands the operation sends on a healthy line.
        machctl::sim::Reset();
        unsigned commands = 0;
        {
            machctl_test::SimDeck deck(1);
            SonyProbe machine;
            machine.SetSerialPortIndex(1);
            ASSERT_EQ(machine.EstablishCommunication(), 1);
            const unsigned before = deck.deck.CommandsReceived();
            operation.run(machine);
            commands = deck.deck.CommandsReceived() - before;
            machine.ReleaseHardware();
        }
        std::vector<int> points;
        for (unsigned k = 0; k <= commands; k += commands > 40 ? commands / 40 : 1) {
            points.push_back(static_cast<int>(k));
        }
        for (int point : points) {
            SCOPED_TRACE(std::string(operation.name) + " dies after " + std::to_string(point));
            const Cell cell = RunCell(healthy, operation, point);
            EXPECT_TRUE(machctl_test::IsValidResult(cell.code)) << cell.code;
            EXPECT_TRUE(cell.portWhileEstablished);
            EXPECT_LE(cell.tookMs, operation.bound(bounds));
            if (static_cast<unsigned>(point) < commands) {
                EXPECT_LE(cell.afterDeathMs, bounds.AfterLineDeath());
                worstAfterDeath = std::max<std::uint64_t>(worstAfterDeath, cell.afterDeathMs);
            }
        }
    }
    machctl_test::Figure("line-death worst", worstAfterDeath);
}

}  // namespace
