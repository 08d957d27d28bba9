// Prompt replies against the fixed timing over a real pseudo-terminal, in real time, with the
// emulator's paused replies, late acknowledgements and a deck that answers one status sense. A
// few rows of the virtual-clock table; nothing here asserts how long anything takes.
#include <gtest/gtest.h>

#include "emulator/DeckSettings.h"
#include "sony/SonyDeck.h"
#include "tests/support/PtyServedDeck.h"
#include "timecode/TimeCode.h"

namespace {

// The emulator served on a pseudo-terminal that port 1 opens, and a CSonyDeck in one timing.
class ServedDeckRun {
  public:
    ServedDeckRun(const machctl::emulator::DeckSettings& settings, bool prompt) : served(settings) {
        served.MapAsPort(1);
        served.Serve();
        deck.SetPromptReplies(prompt ? 1 : 0);
        deck.SetSerialPortIndex(1);
    }
    ServedDeckRun(const ServedDeckRun&) = delete;
    ServedDeckRun& operator=(const ServedDeckRun&) = delete;
    ~ServedDeckRun() { deck.ReleaseHardware(); }

    PtyServedDeck served;
    CSonyDeck deck;
};

struct PtyPauseRow {
    unsigned afterBytes;
    unsigned pauseMs;
};

class PromptReplyPty : public ::testing::TestWithParam<PtyPauseRow> {};

// The rest of each reply comes well inside the fixed timing's five reads (2 ms, then the pause):
// both timings establish and read the time.
TEST_P(PromptReplyPty, PromptRepliesTakeWhatTheFixedTimingTakes) {
    const PtyPauseRow row = GetParam();
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "prompt replies" : "fixed timing");
        machctl::emulator::DeckSettings settings;
        settings.faults.pauseAfterBytes = row.afterBytes;
        settings.faults.pauseUs = row.pauseMs * 1000;
        ServedDeckRun run(settings, prompt);
        ASSERT_GE(run.served.master, 0);
        ASSERT_EQ(run.deck.EstablishCommunication(), 1);
        EXPECT_EQ(run.deck.HasDeviceType(), 1);
        CTimeCode value;
        EXPECT_EQ(run.deck.GetTimeCode(value), 0);
        EXPECT_EQ(value.GetHours(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PromptReplyPty,
                         ::testing::Values(PtyPauseRow{4, 12}, PtyPauseRow{2, 25},
                                           PtyPauseRow{4, 25}),
                         [](const ::testing::TestParamInfo<PtyPauseRow>& info) {
                             return "after" + std::to_string(info.param.afterBytes) +
                                    "bytes_pause" + std::to_string(info.param.pauseMs) + "ms";
                         });

// An acknowledgement 42 ms after the command comes after the fifth read of the first attempt
// (40 ms after the write) and in its last pause, which ends 50 ms after the write at the
// earliest, later when the host is slow: prompt replies take it there, and the deck receives
// play once. The 8 ms before that end absorb a late deck thread; any earlier arrival is read
// as well, so no lateness of the host changes the outcome.
TEST(PromptReplyPtyLateAck, PlayIsSentOnceAndTakenOnce) {
    machctl::emulator::DeckSettings settings;
    settings.faults.ackAfterUs = 42000;  // establishing gets status and device type, no ACK
    ServedDeckRun run(settings, true);
    ASSERT_GE(run.served.master, 0);
    ASSERT_EQ(run.deck.EstablishCommunication(), 1);
    run.served.StopServing();  // the deck's count is read between its serving threads
    const unsigned commands = run.served.deck.CommandsReceived();
    run.served.Serve();
    EXPECT_EQ(run.deck.Play(), 0);
    run.served.StopServing();
    EXPECT_EQ(run.served.deck.CommandsReceived() - commands, 1u);
}

// An acknowledgement 80 ms after each command comes after the last pause of its write (50 ms
// after it at the earliest): with a reply allowance of 200 ms that pause waits for it, and the
// deck receives play once; without one the first write's acknowledgement is given up and play
// is written again (the acknowledgement that ends the exchange is one a later write's reads
// find). 30 ms on one side and 170 on the other absorb a late host or deck thread.
TEST(PromptReplyPtyAllowance, TakesTheReplyOfTheFirstWriteOnlyWithIt) {
    for (const long allowance : {200L, 0L}) {
        SCOPED_TRACE(allowance);
        machctl::emulator::DeckSettings settings;
        settings.faults.ackAfterUs = 80000;
        ServedDeckRun run(settings, true);
        ASSERT_GE(run.served.master, 0);
        ASSERT_EQ(run.deck.SetReplyAllowance(allowance), 0);
        ASSERT_EQ(run.deck.EstablishCommunication(), 1);
        run.served.StopServing();
        const unsigned commands = run.served.deck.CommandsReceived();
        run.served.Serve();
        EXPECT_EQ(run.deck.Play(), 0);
        run.served.StopServing();
        const unsigned plays = run.served.deck.CommandsReceived() - commands;
        if (allowance != 0) {
            EXPECT_EQ(plays, 1u);
        } else {
            EXPECT_GE(plays, 2u);
        }
    }
}

// A deck standing cued in stop that answers its fifteenth status sense and nothing else: both
// timings establish it, without a device type.
TEST(PromptReplyPtyNthStatusSense, BothTimingsEstablish) {
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "prompt replies" : "fixed timing");
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(
            machctl::emulator::ApplyDeckOptionList("cued,fault=status-only=15", &settings, &error))
            << error;
        ServedDeckRun run(settings, prompt);
        ASSERT_GE(run.served.master, 0);
        EXPECT_EQ(run.deck.EstablishCommunication(), 1);
        EXPECT_EQ(run.deck.HasDeviceType(), 0);
    }
}

}  // namespace
