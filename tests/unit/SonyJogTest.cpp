#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "sony/SonyDeck.h"
#include "tests/support/SonyTestMachine.h"
#include "tests/support/TapeDeck.h"

namespace {

using machctl_test::Bytes;
using machctl_test::TapeDeck;

const Bytes kJogForward = {0x21, 0x11, 0x17, 0x49};
const Bytes kJogReverse = {0x21, 0x21, 0x17, 0x59};
const Bytes kStill = {0x21, 0x11, 0x00, 0x32};
const Bytes kTimeSense = {0x61, 0x0C, 0x03, 0x70};
const Bytes kStatusSense = {0x61, 0x20, 0x0F, 0x90};

class SonyJogTest : public SimTest {
  protected:
    // A tape at the given frame, still, and a machine communicating with its deck.
    void Connect(double startFrame, std::uint32_t startTick = 0) {
        machctl::sim::SetTickCount(startTick);
        deck = std::make_unique<TapeDeck>(1, startFrame);
        machine.SetSerialPortIndex(1);
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        deck->frames.clear();
    }
    void TearDown() override {
        machine.ReleaseHardware();
        deck.reset();
        SimTest::TearDown();
    }
    std::vector<Bytes> Frames() {
        std::vector<Bytes> frames;
        for (const auto& f : deck->frames) {
            frames.push_back(f.second);
        }
        return frames;
    }
    // The frames other than status and time sense, in order.
    std::vector<Bytes> MotionFrames() {
        std::vector<Bytes> frames;
        for (const Bytes& f : Frames()) {
            if (f != kTimeSense && f != kStatusSense) {
                frames.push_back(f);
            }
        }
        return frames;
    }
    SonyProbe machine;
    std::unique_ptr<TapeDeck> deck;
};

TEST_F(SonyJogTest, ForwardFromAPauseStopsAtTheFirstReadingAtTheTarget) {
    Connect(1000);
    EXPECT_EQ(machine.Jog(5), 0);
    EXPECT_EQ(MotionFrames(), (std::vector<Bytes>{kJogForward, kStill}));
    // The still frame follows the first time reply at or past 1005.
    const long landed = deck->Frame();
    EXPECT_GE(landed, 1005);
    EXPECT_LE(landed, 1006);
    EXPECT_EQ(machine.GetShuttleSpeed(), 0.0);
}

TEST_F(SonyJogTest, ReverseFromAPause) {
    Connect(1000);
    EXPECT_EQ(machine.Jog(-5), 0);
    EXPECT_EQ(MotionFrames(), (std::vector<Bytes>{kJogReverse, kStill}));
    EXPECT_LE(deck->Frame(), 995);
    EXPECT_GE(deck->Frame(), 994);
}

TEST_F(SonyJogTest, ZeroFramesReadsOnceAndHoldsTheStill) {
    Connect(1000);
    EXPECT_EQ(machine.Jog(0), 0);
    std::vector<Bytes> frames = Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2], kTimeSense);
    EXPECT_EQ(frames.back(), kStill);
    EXPECT_EQ(deck->TimesOf(kTimeSense).size(), 1u);
}

TEST_F(SonyJogTest, LocalControlOrNoTapeMovesNothing) {
    for (int local = 0; local < 2; ++local) {
        SCOPED_TRACE(local ? "local control" : "no tape");
        machctl::sim::Reset();
        Connect(1000);
        deck->remote = !local;
        deck->threaded = local != 0;
        EXPECT_EQ(machine.Jog(5), 0);
        for (const Bytes& frame : Frames()) {
            EXPECT_EQ(frame, kStatusSense);
        }
        machine.ReleaseHardware();
    }
}

// A tape that does not move: the check one second in finds no change and ends the jog.
TEST_F(SonyJogTest, ATapeThatDoesNotMoveEndsAfterOneSecond) {
    Connect(1000);
    deck->follow = 0;
    EXPECT_EQ(machine.Jog(5), 0);
    EXPECT_EQ(MotionFrames(), (std::vector<Bytes>{kJogForward, kStill}));
    const std::uint32_t jogged = deck->TimesOf(kJogForward)[0];
    const std::uint32_t stilled = deck->TimesOf(kStill)[0];
    EXPECT_GE(stilled - jogged, 1000u);
    EXPECT_LT(stilled - jogged, 1100u);
}

// A tape that runs the wrong way is stopped at the first check, in either direction.
TEST_F(SonyJogTest, ATapeRunningTheWrongWayIsStopped) {
    for (long frames : {5L, -5L}) {
        SCOPED_TRACE(frames);
        machctl::sim::Reset();
        Connect(1000);
        deck->follow = -1;
        EXPECT_EQ(machine.Jog(frames), 0);
        const std::uint32_t jogged = deck->frames.front().first;
        const std::uint32_t stilled = deck->TimesOf(kStill).back();
        EXPECT_LT(stilled - jogged, 1100u);
        EXPECT_EQ(MotionFrames().back(), kStill);
        machine.ReleaseHardware();
    }
}

// From play: pause, status every 100 ms until the still picture, then ten agreeing pairs of
// time reads at least a second long, and only then the jog.
TEST_F(SonyJogTest, FromPlayItPausesAndLetsTheTapeSettleFirst) {
    Connect(1000);
    deck->Play();
    machctl::sim::SetTickCount(machctl::sim::TickCount() + 2000);  // two seconds of play
    EXPECT_EQ(machine.Jog(5), 0);
    const std::vector<Bytes> motion = MotionFrames();
    ASSERT_EQ(motion.size(), 3u);
    EXPECT_EQ(motion[0], kStill);
    EXPECT_EQ(motion[1], kJogForward);
    EXPECT_EQ(motion[2], kStill);
    const std::uint32_t paused = deck->TimesOf(kStill)[0];
    const std::uint32_t jogged = deck->TimesOf(kJogForward)[0];
    EXPECT_GE(jogged - paused, 1000u + 150u);
    // Status senses come 100 ms apart while waiting for the still picture.
    std::vector<std::uint32_t> polls;
    for (const auto& f : deck->frames) {
        if (f.second == kStatusSense && f.first > paused && f.first < jogged) {
            polls.push_back(f.first);
        }
    }
    ASSERT_GE(polls.size(), 2u);
    EXPECT_GE(polls.back() - polls.front(), 100u);
    EXPECT_GE(deck->TimesOf(kTimeSense).size(), 21u);  // the settling pairs and the jog's reads
}

TEST_F(SonyJogTest, TheWaitsOfAPauseAreBounded) {
    struct Case {
        const char* what;
        bool neverStill;
        double drift;
    };
    const Case cases[] = {
        {"the deck never reports a still picture", true, 0.0},
        {"the tape keeps moving after the pause", false, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machctl::sim::Reset();
        Connect(1000);
        deck->Play();
        deck->neverStill = c.neverStill;
        deck->driftAfterPause = c.drift;
        const std::uint32_t start = machctl::sim::TickCount();
        EXPECT_EQ(machine.Jog(5), MACHERR_SHUTTLE_FAILED);
        const std::uint32_t took = machctl::sim::TickCount() - start;
        EXPECT_GE(took, 9900u);
        EXPECT_LT(took, 60000u);
        EXPECT_TRUE(deck->TimesOf(kJogForward).empty());
        machine.ReleaseHardware();
    }
}

// A line lost in the middle of a jog ends it within two checks of the failures; the last
// read's failure is the result.
TEST_F(SonyJogTest, ALostLineEndsTheJog) {
    Connect(1000);
    deck->loseLine = true;
    deck->lineLostAt = machctl::sim::TickCount() + 2500;
    EXPECT_EQ(machine.Jog(30), MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(Frames().back(), kStill);  // still sent, unanswered
    EXPECT_LT(machctl::sim::TickCount(), 60000u);
}

// The one-second checks work across the wrap of the 32-bit tick count.
TEST_F(SonyJogTest, TheTickCountMayWrapDuringAJog) {
    Connect(1000, 0xFFFFFFFFu - 1500);
    EXPECT_EQ(machine.Jog(5), 0);
    EXPECT_GE(deck->Frame(), 1005);
    EXPECT_LT(machctl::sim::TickCount(), 10000u);  // wrapped, and not run away
}

// A count beyond 32 bits is the largest of its sign, and a target beyond the count's ends is
// the nearest end: the tape runs until it stops there, never "success without moving".
TEST_F(SonyJogTest, ExtremeCountsRunToTheEndOfTheTape) {
    struct Case {
        long frames;
        double startsAt;
        long landsAt;
    };
    const Case cases[] = {{static_cast<long>(INT32_MAX), 1990.5, 2000},
                          {LONG_MAX, 1990.5, 2000},
                          {static_cast<long>(INT32_MIN), 10.5, 0},
                          {LONG_MIN, 10.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        machctl::sim::Reset();
        Connect(c.startsAt);
        deck->endFrame = 2000;
        EXPECT_EQ(machine.Jog(c.frames), 0);
        EXPECT_EQ(MotionFrames(),
                  (std::vector<Bytes>{c.frames > 0 ? kJogForward : kJogReverse, kStill}));
        EXPECT_EQ(deck->Frame(), c.landsAt);
        machine.ReleaseHardware();
    }
}

// Each failure inside a jog ends it at once with the failing step's code: a refused pause,
// a failed position read, a line lost while waiting for the still picture or for the tape to
// settle, time sense failing during the settling.
TEST_F(SonyJogTest, AFailureEndsTheJogWithItsCode) {
    struct Case {
        const char* what;
        bool fromPlay;
        bool refusePause;
        int timeRepliesLeft;
        std::uint32_t lineLostAfterMs;  // 0: never
        long code;
        std::uint32_t within;  // virtual ms from the failure's start
    };
    const Case cases[] = {
        {"a refused pause", true, true, -1, 0, MACHERR_SHUTTLE_FAILED, 100},
        {"a failed position read", false, false, 0, 0, MACHERR_TIMECODE_FAILED, 300},
        {"line lost waiting for the still", true, false, -1, 80, MACHERR_RECEIVE_FAILED, 1000},
        {"line lost while settling", true, false, -1, 600, MACHERR_RECEIVE_FAILED, 5300},
        {"time sense fails while settling", true, false, 4, 0, MACHERR_TIMECODE_FAILED, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machctl::sim::Reset();
        Connect(1000);
        if (c.fromPlay) {
            deck->Play();
        }
        deck->refusePause = c.refusePause;
        deck->timeRepliesLeft = c.timeRepliesLeft;
        const std::uint32_t start = machctl::sim::TickCount();
        deck->loseLine = c.lineLostAfterMs != 0;
        deck->lineLostAt = start + c.lineLostAfterMs;
        EXPECT_EQ(machine.Jog(5), c.code);
        EXPECT_LE(machctl::sim::TickCount() - start, c.lineLostAfterMs + c.within);
        EXPECT_TRUE(deck->TimesOf(kJogForward).empty());
        machine.ReleaseHardware();
    }
}

// From play: exactly ten agreeing pairs when the tape is still at once, between the reads of
// the target before them and of the position after them.
TEST_F(SonyJogTest, SettlingTakesExactlyTenAgreeingPairs) {
    Connect(1000);
    deck->Play();
    EXPECT_EQ(machine.Jog(5), 0);
    const std::uint32_t jogged = deck->TimesOf(kJogForward).at(0);
    std::size_t timeSensesBefore = 0;
    for (std::uint32_t at : deck->TimesOf(kTimeSense)) {
        timeSensesBefore += at < jogged ? 1 : 0;
    }
    EXPECT_EQ(timeSensesBefore, 1u + 2 * 10 + 1);
}

// A position that changes at every check but never reaches the target: the run ends after
// the travel of its frames at the jog speed plus one check.
TEST_F(SonyJogTest, ARunIsBoundedByItsTravelTime) {
    Connect(1000);
    deck->follow = 0;
    deck->wobble = true;
    deck->wobbleFrom = machctl::sim::TickCount() + 100;  // after the start is read
    EXPECT_EQ(machine.Jog(10), 0);
    const std::uint32_t ran = deck->TimesOf(kStill).at(0) - deck->TimesOf(kJogForward).at(0);
    EXPECT_GE(ran, 10u * 834 + 1000);
    EXPECT_LT(ran, 10u * 834 + 1000 + 50);
}

// One time read that fails inside the run (all twenty attempts garbled, 200 ms in) leaves the
// position as it was; the next reads move it on, so the jog still lands at its target.
TEST_F(SonyJogTest, OneFailedTimeReadInTheRunDoesNotEndTheJog) {
    Connect(1000);
    deck->garbleFrom = machctl::sim::TickCount() + 200;
    deck->garbledTimeReplies = 20;
    EXPECT_EQ(machine.Jog(5), 0);
    EXPECT_EQ(deck->garbledTimeReplies, 0);  // the failed read happened
    EXPECT_EQ(MotionFrames(), (std::vector<Bytes>{kJogForward, kStill}));
    EXPECT_GE(deck->Frame(), 1005);
    EXPECT_LE(deck->Frame(), 1006);
}

// A deck that refuses the jog command: the tape never moves, and the jog says so with the
// shuttle's code on both machines; the still picture is asked for after it.
TEST_F(SonyJogTest, ARefusedJogCommandIsTheJogsFailure) {
    CSonyDeck extended;
    for (CSonyMachine* jogger :
         {static_cast<CSonyMachine*>(&machine), static_cast<CSonyMachine*>(&extended)}) {
        machctl::sim::Reset();
        deck = std::make_unique<TapeDeck>(1, 1000);
        jogger->SetSerialPortIndex(1);
        ASSERT_EQ(jogger->EstablishCommunication(), 1);
        deck->frames.clear();
        deck->refuseJog = true;
        const std::uint32_t start = machctl::sim::TickCount();
        EXPECT_EQ(jogger->Jog(50), MACHERR_SHUTTLE_FAILED);
        EXPECT_EQ(deck->Frame(), 1000);
        EXPECT_EQ(deck->TimesOf(kJogForward).size(), 3u);  // three attempts, each refused
        EXPECT_EQ(Frames().back(), kStill);
        EXPECT_LT(machctl::sim::TickCount() - start, 1000u);  // no run, no check
        EXPECT_EQ(jogger->GetShuttleSpeed(), 0.0);
        jogger->ReleaseHardware();
    }
}

// A forward jog whose tape turns round and is back at its start at a later check (not the
// first) stops there, although the position changed since the check before.
TEST_F(SonyJogTest, AForwardJogBackAtItsStartAtALaterCheckStops) {
    Connect(1000);
    deck->turnAt = machctl::sim::TickCount() + 3000;
    EXPECT_EQ(machine.Jog(20), 0);
    const std::uint32_t ran = deck->TimesOf(kStill).at(0) - deck->TimesOf(kJogForward).at(0);
    // Out for three seconds, back for three: the sixth check finds it at the start.
    EXPECT_GE(ran, 6000u);
    EXPECT_LT(ran, 6100u);
    EXPECT_LE(deck->Frame(), 1000);
}

// The waits' own pace, with a deck that answers at once: the still picture is asked for every
// tenth of a second, and the run reads the position after a pause of 1 ms.
TEST_F(SonyJogTest, ThePauseWaitPollsEveryTenthOfASecondAndTheRunEveryMillisecond) {
    Connect(1000);
    deck->replyDelayMs = 0;
    deck->stillDelayMs = 1000;
    deck->Play();
    EXPECT_EQ(machine.Jog(5), 0);
    const std::uint32_t paused = deck->TimesOf(kStill).at(0);
    const std::uint32_t jogged = deck->TimesOf(kJogForward).at(0);
    const std::uint32_t stilled = deck->TimesOf(kStill).at(1);
    std::vector<std::uint32_t> polls;
    for (std::uint32_t at : deck->TimesOf(kStatusSense)) {
        if (at > paused && at < paused + 1000) {
            polls.push_back(at);
        }
    }
    ASSERT_GE(polls.size(), 9u);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        EXPECT_EQ(polls[i] - polls[i - 1], 100u) << "poll " << i;
    }
    std::vector<std::uint32_t> reads;
    for (std::uint32_t at : deck->TimesOf(kTimeSense)) {
        if (at > jogged && at < stilled) {
            reads.push_back(at);
        }
    }
    ASSERT_GE(reads.size(), 100u);
    for (std::size_t i = 1; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i] - reads[i - 1], 1u) << "read " << i;
    }
}

}  // namespace
