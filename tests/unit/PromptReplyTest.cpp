// Prompt replies against the fixed timing, on the virtual clock, with emulated decks that pause
// inside a reply, acknowledge late, or answer one status sense and nothing else. Prompt replies
// may only end a pause early: every reply the fixed timing takes, they take, with no more writes
// and no more time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "emulator/DeckSettings.h"
#include "platform/PortAddress.h"
#include "sony/SonyDeck.h"
#include "tests/support/Operations.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimTest.h"
#include "timecode/TimeCode.h"

namespace {

using machctl::emulator::DeckFaults;
using machctl::emulator::DeckSettings;

struct Outcome {
    long result;
    std::size_t writes;
    std::uint32_t elapsedMs;
};

// A CSonyDeck on port 1 against the emulator, with prompt replies on or off.
class PromptDeckRun {
  public:
    PromptDeckRun(bool prompt, const DeckSettings& settings = {}) {
        machctl::sim::Reset();
        emulated = std::make_unique<machctl_test::SimDeck>(1, settings);
        deck.SetPromptReplies(prompt ? 1 : 0);
        deck.SetSerialPortIndex(1);
    }
    PromptDeckRun(const PromptDeckRun&) = delete;
    PromptDeckRun& operator=(const PromptDeckRun&) = delete;
    ~PromptDeckRun() {
        deck.ReleaseHardware();
        emulated.reset();
        machctl::sim::Reset();
    }
    Outcome Run(const std::function<long()>& operation) {
        const std::size_t writes = emulated->device->Writes().size();
        const std::uint32_t started = machctl::sim::TickCount();
        const long result = operation();
        return {result, emulated->device->Writes().size() - writes,
                machctl::sim::TickCount() - started};
    }
    DeckFaults& Faults() { return emulated->deck.Faults(); }

    CSonyDeck deck;
    std::unique_ptr<machctl_test::SimDeck> emulated;
};

// ---- A reply that pauses after its first bytes ------------------------------------------------

struct PauseRow {
    unsigned afterBytes;
    unsigned pauseMs;
};

// What one timing made of the operations with the paused replies.
struct PauseOutcomes {
    Outcome establish;  // status sense (18 bytes) and device type request
    bool deviceType;
    Outcome timeSense;  // 7 bytes
    Outcome play;       // 3 bytes
    Outcome rawStatus;  // 61 20 0F as a raw block: header, then the data count's rest
};

PauseOutcomes RunPaused(bool prompt, const PauseRow& row) {
    DeckSettings settings;
    settings.faults.pauseAfterBytes = row.afterBytes;
    settings.faults.pauseUs = row.pauseMs * 1000;
    PauseOutcomes outcomes{};
    {
        PromptDeckRun run(prompt, settings);
        outcomes.establish =
            run.Run([&] { return run.deck.EstablishCommunication() == 1 ? 0L : -1L; });
        outcomes.deviceType = run.deck.HasDeviceType() != 0;
    }
    PromptDeckRun run(prompt);
    EXPECT_EQ(run.deck.EstablishCommunication(), 1);
    run.Faults().pauseAfterBytes = row.afterBytes;
    run.Faults().pauseUs = row.pauseMs * 1000;
    outcomes.timeSense = run.Run([&] {
        CTimeCode value;
        return run.deck.GetTimeCode(value);
    });
    outcomes.play = run.Run([&] { return run.deck.Play(); });
    outcomes.rawStatus = run.Run([&] {
        const unsigned char sense[] = {0x61, 0x20, 0x0F};
        unsigned char reply[18];
        long length = 0;
        return run.deck.SendRawCommand(sense, sizeof sense, reply, sizeof reply, &length, nullptr);
    });
    return outcomes;
}

// Taken by the fixed timing: taken by prompt replies, with no more writes and no more time.
void ExpectTakesWhatFixedTakes(const char* what, const Outcome& fixed, const Outcome& prompt) {
    SCOPED_TRACE(what);
    if (fixed.result == 0) {
        EXPECT_EQ(prompt.result, 0) << "fixed timing took it in " << fixed.elapsedMs << " ms, "
                                    << fixed.writes << " writes; prompt replies failed after "
                                    << prompt.elapsedMs << " ms, " << prompt.writes << " writes";
    }
    EXPECT_LE(prompt.writes, fixed.writes);
    EXPECT_LE(prompt.elapsedMs, fixed.elapsedMs);
}

class PausedReplyTest : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>> {};

TEST_P(PausedReplyTest, PromptRepliesTakeEveryReplyTheFixedTimingTakes) {
    const PauseRow row{std::get<0>(GetParam()), std::get<1>(GetParam())};
    const PauseOutcomes fixed = RunPaused(false, row);
    const PauseOutcomes prompt = RunPaused(true, row);
    ExpectTakesWhatFixedTakes("establish", fixed.establish, prompt.establish);
    if (fixed.deviceType) {
        EXPECT_TRUE(prompt.deviceType);
    }
    ExpectTakesWhatFixedTakes("time sense", fixed.timeSense, prompt.timeSense);
    ExpectTakesWhatFixedTakes("play", fixed.play, prompt.play);
    ExpectTakesWhatFixedTakes("raw status sense", fixed.rawStatus, prompt.rawStatus);
}

// Pauses 0 to 45 ms after 1 to 6 bytes, with each 10 ms poll's edges. Rows prompt replies once
// lost: four bytes queued before a pause of 19 to 38 ms (and the four of a raw block's rest
// after six bytes) read out as a NAK through two pauses, so the reply never completed; and a
// raw block's rest that came in its last pause (41 to 45 ms), left to fail.
INSTANTIATE_TEST_SUITE_P(
    AfterBytesAndPauseMs, PausedReplyTest,
    ::testing::Combine(::testing::Range(1u, 7u),
                       ::testing::Values(0u, 5u, 8u, 9u, 10u, 11u, 12u, 15u, 18u, 19u, 20u, 21u,
                                         25u, 28u, 29u, 30u, 31u, 35u, 38u, 39u, 40u, 41u, 45u)),
    [](const ::testing::TestParamInfo<std::tuple<unsigned, unsigned>>& info) {
        return "after" + std::to_string(std::get<0>(info.param)) + "bytes_pause" +
               std::to_string(std::get<1>(info.param)) + "ms";
    });

// The fixed timing is the specified schedule: a reply complete by the fifth read after a write is
// taken there; one that completes later is purged with the next write.
TEST(PausedReplyFixedTiming, TakesAReplyCompleteByTheFifthRead) {
    for (const PauseRow row : {PauseRow{4, 38}, PauseRow{4, 39}}) {
        SCOPED_TRACE(row.pauseMs);
        const PauseOutcomes fixed = RunPaused(false, row);
        if (row.pauseMs == 38) {  // the rest at 40 ms, when the fifth read looks
            EXPECT_EQ(fixed.timeSense.result, 0);
            EXPECT_EQ(fixed.timeSense.writes, 1u);
            EXPECT_EQ(fixed.timeSense.elapsedMs, 40u);
        } else {  // the rest at 41 ms: purged, 20 transactions of five writes
            EXPECT_EQ(fixed.timeSense.result, MACHERR_RECEIVE_FAILED);
            EXPECT_EQ(fixed.timeSense.writes, 100u);
            EXPECT_EQ(fixed.timeSense.elapsedMs, 5000u);
        }
    }
}

// ---- An acknowledgement 40 to 50 ms after the write -------------------------------------------

class LateAckTest : public ::testing::TestWithParam<unsigned> {};

// The fixed timing keeps the schedule, on the base machine and on the deck: five reads 10 ms
// apart after each write, then the flush and the next write.
TEST_P(LateAckTest, TheFixedTimingKeepsItsSchedule) {
    const unsigned ackMs = GetParam();
    const bool taken = ackMs <= 40;  // the fifth read, 40 ms after the write
    const Outcome expected =
        taken ? Outcome{0, 1, ackMs} : Outcome{MACHERR_RECEIVE_FAILED, 15, 750};
    {
        PromptDeckRun run(false);
        ASSERT_EQ(run.deck.EstablishCommunication(), 1);
        run.Faults().ackAfterUs = ackMs * 1000;
        const Outcome fixed = run.Run([&] { return run.deck.Play(); });
        EXPECT_EQ(fixed.result, expected.result);
        EXPECT_EQ(fixed.writes, expected.writes);
        EXPECT_EQ(fixed.elapsedMs, expected.elapsedMs);
    }
    machctl::sim::Reset();
    machctl_test::SimDeck emulated(1);
    CSonyMachine base;
    base.SetSerialPortIndex(1);
    ASSERT_EQ(base.EstablishCommunication(), 1);
    emulated.deck.Faults().ackAfterUs = ackMs * 1000;
    const std::size_t writes = emulated.device->Writes().size();
    const std::uint32_t started = machctl::sim::TickCount();
    EXPECT_EQ(base.Play(), expected.result);
    EXPECT_EQ(emulated.device->Writes().size() - writes, expected.writes);
    EXPECT_EQ(machctl::sim::TickCount() - started, expected.elapsedMs);
    base.ReleaseHardware();
}

// Prompt replies take the acknowledgement when it is complete as the last pause of an attempt
// ends, instead of purging it and sending the command again: play is sent once and taken once.
TEST_P(LateAckTest, PromptRepliesTakeItOnceAndSendTheCommandOnce) {
    const unsigned ackMs = GetParam();
    PromptDeckRun run(true);
    ASSERT_EQ(run.deck.EstablishCommunication(), 1);
    run.Faults().ackAfterUs = ackMs * 1000;
    const unsigned commands = run.emulated->deck.CommandsReceived();
    const Outcome prompt = run.Run([&] { return run.deck.Play(); });
    EXPECT_EQ(prompt.result, 0);
    EXPECT_EQ(prompt.writes, 1u);
    EXPECT_EQ(run.emulated->deck.CommandsReceived() - commands, 1u);
    EXPECT_EQ(prompt.elapsedMs, ackMs);
    EXPECT_EQ(run.emulated->Model().Mode(), machctl::emulator::Transport::Play);
}

INSTANTIATE_TEST_SUITE_P(AckMs, LateAckTest, ::testing::Range(40u, 51u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "ms";
                         });

// ---- A deck that answers only its Nth status sense --------------------------------------------

class NthStatusSenseTest : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

// Standing cued in stop, the deck gets a stop inside the status sense, which it ignores too: the
// status sense's worst case, and then the device type request the deck ignores.
TEST_P(NthStatusSenseTest, EstablishesWithinItsBound) {
    const bool prompt = std::get<0>(GetParam());
    const unsigned nth = std::get<1>(GetParam());
    DeckSettings settings;
    settings.config.cuedInStop = true;
    settings.faults.onlyStatusSense = nth;
    PromptDeckRun run(prompt, settings);
    const Outcome established =
        run.Run([&] { return run.deck.EstablishCommunication() == 1 ? 0L : -1L; });
    EXPECT_EQ(established.result, 0);
    EXPECT_EQ(run.deck.HasDeviceType(), 0);
    std::size_t stops = 0;
    for (const machctl::sim::Bytes& frame : run.emulated->device->Writes()) {
        stops += frame == machctl::sim::Bytes{0x20, 0x00, 0x20} ? 1 : 0;
    }
    EXPECT_EQ(stops, 15u);  // three transactions of five writes, none answered
    const machctl_test::Bounds bounds(1);
    EXPECT_LE(established.elapsedMs, bounds.DeckEstablish());
    machctl_test::Figure(std::string("establish status-only=") + std::to_string(nth) +
                             (prompt ? " prompt" : " fixed"),
                         established.elapsedMs);
}

INSTANTIATE_TEST_SUITE_P(PromptAndNth, NthStatusSenseTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 5u, 14u, 15u)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, unsigned>>& info) {
                             return std::string(std::get<0>(info.param) ? "prompt" : "fixed") +
                                    "_status" + std::to_string(std::get<1>(info.param));
                         });

// ---- The reply allowance ---------------------------------------------------------------------

enum class AllowanceOperation { TimeSense, Play, RawStatusSense };

struct AllowanceRow {
    const char* name;
    bool prompt;
    long allowanceMs;
    AllowanceOperation operation;
    unsigned lateMs;      // the whole reply this much later (it starts 2 ms after the command)
    unsigned afterBytes;  // then a pause after this many bytes
    unsigned pauseMs;
    bool noReply;
    Outcome expected;
};

const AllowanceOperation kTime = AllowanceOperation::TimeSense;
const AllowanceOperation kPlay = AllowanceOperation::Play;
const AllowanceOperation kRaw = AllowanceOperation::RawStatusSense;
const long kMax = SONY_REPLY_ALLOWANCE_MAX;
const long kRawFailed = MACHERR_RAW_COMMAND_FAILED;
const long kNoReply = MACHERR_RECEIVE_FAILED;

// Against one write's reply: taken when whole by 50 ms + the allowance, as in the last pause;
// later it is the next write's to take (its reads see what comes after the purge), and a deck
// that never answers costs the allowance once more each write. Time sense: 20 transactions of
// 5 writes. Play: 3 of 5. A raw block: one write; a header within the allowance is read, and
// its rest must come before the allowance ends; without one a header in the last pause is left.
const AllowanceRow kAllowanceRows[] = {
    {"prompt deck, allowance", true, 30, kTime, 0, 0, 0, false, {0, 1, 2}},
    {"last pause, none", true, 0, kTime, 48, 0, 0, false, {0, 1, 50}},
    {"past the last pause, none", true, 0, kTime, 49, 0, 0, false, {0, 2, 51}},
    {"within the allowance", true, 30, kTime, 49, 0, 0, false, {0, 1, 51}},
    {"at its end", true, 30, kTime, 78, 0, 0, false, {0, 1, 80}},
    {"past it: the next write's", true, 30, kTime, 79, 0, 0, false, {0, 2, 81}},
    {"past it, none: the same", true, 0, kTime, 79, 0, 0, false, {0, 2, 81}},
    {"the longest", true, kMax, kTime, 998, 0, 0, false, {0, 1, 1000}},
    {"prompt replies off", false, 30, kTime, 49, 0, 0, false, {0, 2, 60}},
    {"never, none", true, 0, kTime, 0, 0, 0, true, {kNoReply, 100, 5000}},
    {"never", true, 30, kTime, 0, 0, 0, true, {kNoReply, 100, 8000}},
    {"never, off", false, 30, kTime, 0, 0, 0, true, {kNoReply, 100, 5000}},
    {"play within", true, 30, kPlay, 68, 0, 0, false, {0, 1, 70}},
    {"play never", true, 30, kPlay, 0, 0, 0, true, {kNoReply, 15, 1200}},
    {"raw header in the last pause, none", true, 0, kRaw, 43, 0, 0, false, {kRawFailed, 1, 45}},
    {"raw within", true, 30, kRaw, 43, 0, 0, false, {0, 1, 45}},
    {"raw at its end", true, 30, kRaw, 78, 0, 0, false, {0, 1, 80}},
    {"raw past it", true, 30, kRaw, 79, 0, 0, false, {kRawFailed, 1, 80}},
    {"raw rest by its end", true, 30, kRaw, 60, 2, 18, false, {0, 1, 80}},
    {"raw rest after its end", true, 30, kRaw, 60, 2, 19, false, {kRawFailed, 1, 80}},
    {"raw rest late, header in time", true, 30, kRaw, 0, 2, 75, false, {0, 1, 77}},
    {"raw rest late, none", true, 0, kRaw, 0, 2, 75, false, {kRawFailed, 1, 52}},
    {"raw never", true, 30, kRaw, 0, 0, 0, true, {kRawFailed, 1, 80}},
};

TEST(ReplyAllowance, TakesAReplyWithinItAndKeepsTheAttempts) {
    for (const AllowanceRow& row : kAllowanceRows) {
        SCOPED_TRACE(row.name);
        PromptDeckRun run(row.prompt);
        ASSERT_EQ(run.deck.EstablishCommunication(), 1);
        ASSERT_EQ(run.deck.SetReplyAllowance(row.allowanceMs), 0);
        run.Faults().lateReplyUs = row.lateMs * 1000;
        run.Faults().pauseAfterBytes = row.afterBytes;
        run.Faults().pauseUs = row.pauseMs * 1000;
        run.Faults().noReply = row.noReply;
        const Outcome outcome = run.Run([&] {
            switch (row.operation) {
                case AllowanceOperation::TimeSense: {
                    CTimeCode value;
                    return run.deck.GetTimeCode(value);
                }
                case AllowanceOperation::Play:
                    return run.deck.Play();
                case AllowanceOperation::RawStatusSense:
                    break;
            }
            const unsigned char sense[] = {0x61, 0x20, 0x0F};
            unsigned char reply[18];
            long length = 0;
            return run.deck.SendRawCommand(sense, sizeof sense, reply, sizeof reply, &length,
                                           nullptr);
        });
        EXPECT_EQ(outcome.result, row.expected.result);
        EXPECT_EQ(outcome.writes, row.expected.writes);
        EXPECT_EQ(outcome.elapsedMs, row.expected.elapsedMs);
    }
}

// A NAK in place of a longer reply is still found when the allowance ends, and its bits kept.
TEST(ReplyAllowance, KeepsTheNakOfTheLastPause) {
    PromptDeckRun run(true);
    ASSERT_EQ(run.deck.EstablishCommunication(), 1);
    ASSERT_EQ(run.deck.SetReplyAllowance(30), 0);
    run.Faults().nakEverything = true;
    const Outcome outcome = run.Run([&] {
        CTimeCode value;
        return run.deck.GetTimeCode(value);
    });
    EXPECT_EQ(outcome.result, MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(outcome.writes, 100u);
    EXPECT_EQ(outcome.elapsedMs, 8000u);
    EXPECT_EQ(run.deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
}

// The port's own allowance: none for a local device, the network one for an index mapped to a
// device server; a port opened through a mapping keeps its kind while it is open.
TEST(ReplyAllowance, DefaultsByThePortsKind) {
    const long index = 1;
    struct Unmap {
        ~Unmap() { machctl::platform::MapPortPath(1, nullptr, 4096); }
    } unmap;
    machctl::sim::Reset();
    CSonyDeck deck;
    deck.SetSerialPortIndex(index);
    EXPECT_EQ(deck.GetReplyAllowance(), 0);
    ASSERT_TRUE(machctl::platform::MapPortPath(index, "/dev/ttyUSB0", 4096));
    EXPECT_EQ(deck.GetReplyAllowance(), 0);
    ASSERT_TRUE(machctl::platform::MapPortPath(index, "rfc2217://[::1]:4001", 4096));
    EXPECT_EQ(deck.GetReplyAllowance(), SONY_NETWORK_REPLY_ALLOWANCE);
    ASSERT_TRUE(machctl::platform::MapPortPath(index, "tcp://127.0.0.1:4002", 4096));
    EXPECT_EQ(deck.GetReplyAllowance(), SONY_NETWORK_REPLY_ALLOWANCE);
    deck.SetSerialPortIndex(2);
    EXPECT_EQ(deck.GetReplyAllowance(), 0);
    deck.SetSerialPortIndex(index);

    for (long refused : {-2L, SONY_REPLY_ALLOWANCE_MAX + 1}) {
        EXPECT_EQ(deck.SetReplyAllowance(refused), MACHERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(deck.GetReplyAllowance(), SONY_NETWORK_REPLY_ALLOWANCE);
    ASSERT_EQ(deck.SetReplyAllowance(0), 0);
    EXPECT_EQ(deck.GetReplyAllowance(), 0);
    CSonyDeck copy(deck);
    EXPECT_EQ(copy.GetReplyAllowance(), 0);
    ASSERT_EQ(deck.SetReplyAllowance(SONY_REPLY_ALLOWANCE_DEFAULT), 0);
    copy = deck;
    EXPECT_EQ(copy.GetReplyAllowance(), SONY_NETWORK_REPLY_ALLOWANCE);

    // Mapped for the opening alone, as the Python package maps a deck's own device.
    {
        machctl_test::SimDeck emulated(index);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        machctl::platform::MapPortPath(index, nullptr, 4096);
        EXPECT_EQ(deck.GetReplyAllowance(), SONY_NETWORK_REPLY_ALLOWANCE);
        deck.ReleaseHardware();
        EXPECT_EQ(deck.GetReplyAllowance(), 0);
    }
    machctl::sim::Reset();
}

}  // namespace
