// The deck monitor on the virtual clock: its Step driven by the test as its thread drives it,
// against scripted and taped decks. The cadence of the reads at each rate (the deck's from its
// video system), a playing tape read frame by frame without a miss, one exchange a step with a
// pause after it, the events of the status, refusals each time, a silent line (one exchange a
// read, missed frames, the line lost within its bound and back), user bits beside the last
// time reading, a listener that throws, and the bounded queue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "monitor/DeckMonitor.h"
#include "platform/Platform.h"
#include "platform/SimPlatform.h"
#include "sony/SonyDeck.h"
#include "tests/support/ScriptedDeck.h"
#include "tests/support/SimTest.h"
#include "tests/support/TapeDeck.h"

namespace {

using machctl::sim::Bytes;
using machctl::sim::Primitive;
using machctl_test::kNakReply;
using machctl_test::kSilence;
using machctl_test::WithChecksum;

const Bytes kTimeSense = {0x61, 0x0C, 0x03, 0x70};

class Recorder : public CDeckMonitorListener {
  public:
    void OnEvent(const SDeckEvent& event) override { events.push_back(event); }
    std::vector<SDeckEvent> Of(EDeckEventKind kind) const {
        std::vector<SDeckEvent> found;
        for (const SDeckEvent& event : events) {
            if (event.kind == kind) {
                found.push_back(event);
            }
        }
        return found;
    }
    std::vector<SDeckEvent> events;
};

// Writes of one kind of frame (its first two bytes), with their virtual times.
std::vector<std::uint32_t> WritesOf(unsigned char cmd1, unsigned char cmd2) {
    std::vector<std::uint32_t> times;
    for (const auto& call : machctl::sim::CallsOf(Primitive::Write)) {
        if (call.data.size() >= 2 && call.data[0] == cmd1 && call.data[1] == cmd2) {
            times.push_back(call.at);
        }
    }
    return times;
}

class DeckMonitorTest : public SimTest {
  protected:
    // A scripted deck on port 1; d1 not 0 answers the device type request 12 11 d1 25.
    void Connect(std::uint32_t delayMs = 2, unsigned char d1 = 0) {
        scripted = std::make_unique<machctl_test::ScriptedDeck>(1, delayMs);
        if (d1 != 0) {
            scripted->Script(0x00, 0x11, {WithChecksum({0x12, 0x11, d1, 0x25})});
        }
        deck.SetSerialPortIndex(1);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        machctl::sim::ClearCallLog();
    }
    // Steps the monitor as its thread does, sleeping the waits it answers, until the virtual
    // clock has run the given time from now; with lateMs, each wake is up to that late (a
    // fixed pseudo-random run), as on a loaded machine.
    void RunFor(CDeckMonitor& monitor, std::uint32_t milliseconds, std::uint32_t lateMs = 0) {
        const std::uint32_t end = machctl::platform::TickCountMilliseconds() + milliseconds;
        while (static_cast<std::int32_t>(machctl::platform::TickCountMilliseconds() - end) < 0) {
            std::uint32_t wait = monitor.Step();
            if (wait > 0 && lateMs > 0) {
                lateness = lateness * 1103515245u + 12345u;
                wait += (lateness >> 16) % (lateMs + 1);
            }
            const std::uint32_t left = end - machctl::platform::TickCountMilliseconds();
            if (wait > 0 && static_cast<std::int32_t>(left) > 0) {
                machctl::platform::SleepMilliseconds(wait < left ? wait : left);
            }
        }
    }
    void TearDown() override {
        deck.ReleaseHardware();
        scripted.reset();
        SimTest::TearDown();
    }
    CSonyDeck deck;
    std::unique_ptr<machctl_test::ScriptedDeck> scripted;
    std::uint32_t lateness = 1;
};

// Frames 0, 1, 2 ... of a rate of frames per seconds, due at start + n x seconds / frames.
std::uint32_t DeadlineOf(std::uint32_t start, std::int64_t n, std::uint32_t frames,
                         std::uint32_t seconds) {
    return start + static_cast<std::uint32_t>(n * 1000 * seconds / frames);
}

struct RateCase {
    EDeckMonitorRate rate;
    ESonyFrameRate tapeRate;  // the deck's, for eDeckMonitorRateDeck
    unsigned char d1;         // the device type's first byte (its video system), 0 for none
    std::uint32_t frames;
    std::uint32_t seconds;
    std::uint32_t periodUs;
};

TEST_F(DeckMonitorTest, ReadsTheTimeOnceInEveryFramePeriodAtEachRate) {
    const RateCase cases[] = {
        {eDeckMonitorRate2997, eSonyFrameRateUnknown, 0, 30000, 1001, 33367},
        {eDeckMonitorRate30, eSonyFrameRateUnknown, 0, 30, 1, 33333},
        {eDeckMonitorRate25, eSonyFrameRateUnknown, 0, 25, 1, 40000},
        {eDeckMonitorRate24, eSonyFrameRateUnknown, 0, 24, 1, 41667},
        {eDeckMonitorRateDeck, eSonyFrameRate25, 0, 25, 1, 40000},
        {eDeckMonitorRateDeck, eSonyFrameRate24, 0, 24, 1, 41667},
        // The video system decides: a 525-line deck runs at 29.97 though its labels count
        // non-drop 30 (and whatever rate the host gave its tape), a 625-line deck at 25.
        {eDeckMonitorRateDeck, eSonyFrameRateUnknown, 0x20, 30000, 1001, 33367},
        {eDeckMonitorRateDeck, eSonyFrameRate25, 0x20, 30000, 1001, 33367},
        {eDeckMonitorRateDeck, eSonyFrameRateUnknown, 0x21, 25, 1, 40000},
        {eDeckMonitorRateDeck, eSonyFrameRateUnknown, 0x22, 24, 1, 41667},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.frames * 1000 / c.seconds);
        SCOPED_TRACE(static_cast<int>(c.d1));
        machctl::sim::Reset();
        Connect(2, c.d1);
        ASSERT_EQ(deck.HasDeviceType(), c.d1 != 0 ? 1 : 0);
        deck.SetTapeFrameRate(c.tapeRate);
        CDeckMonitor monitor(deck);
        monitor.SetFrameRate(c.rate);
        const std::uint32_t start = machctl::platform::TickCountMilliseconds();
        RunFor(monitor, 10000);
        EXPECT_EQ(monitor.GetFramePeriodMicroseconds(), c.periodUs);
        const std::vector<std::uint32_t> reads = WritesOf(0x61, 0x0C);
        std::int64_t expected = 0;
        while (DeadlineOf(start, expected, c.frames, c.seconds) < start + 10000) {
            ++expected;
        }
        ASSERT_EQ(static_cast<std::int64_t>(reads.size()), expected);
        for (std::size_t n = 0; n < reads.size(); ++n) {
            // Each read in its own frame, at its deadline: no drift over 10 s.
            ASSERT_EQ(reads[n],
                      DeadlineOf(start, static_cast<std::int64_t>(n), c.frames, c.seconds))
                << "frame " << n;
        }
        // The status every frame, half a frame after the time.
        EXPECT_EQ(WritesOf(0x61, 0x20).size(), reads.size());
        EXPECT_EQ(monitor.GetMissedFrames(), 0u);
        EXPECT_EQ(monitor.GetFramesRead(), reads.size());
        deck.ReleaseHardware();
        scripted.reset();
    }
}

TEST_F(DeckMonitorTest, StatusEveryNFramesAndARateChangeStartsFromTheDueDeadline) {
    Connect(2);
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    EXPECT_EQ(monitor.SetStatusEvery(5), 0);
    EXPECT_EQ(monitor.SetStatusEvery(-1), MACHERR_INVALID_ARGUMENT);
    const std::uint32_t start = machctl::platform::TickCountMilliseconds();
    RunFor(monitor, 1000);  // frames 0 to 24
    EXPECT_EQ(WritesOf(0x61, 0x20).size(), 5u);
    monitor.SetFrameRate(eDeckMonitorRate24);
    RunFor(monitor, 1000);
    const std::vector<std::uint32_t> reads = WritesOf(0x61, 0x0C);
    ASSERT_EQ(reads.size(), 25u + 24u);
    EXPECT_EQ(reads[25], start + 1000);  // frame 25 of the old rate, frame 0 of the new one
    EXPECT_EQ(reads[26], start + 1000 + 41);
    EXPECT_EQ(monitor.GetMissedFrames(), 0u);
}

TEST_F(DeckMonitorTest, APlayingTapeIsReadFrameByFrameWithoutAMiss) {
    // A tape playing at 30 frames a second, half a frame into 01:00:00:00 when the monitor
    // starts, so that each read on the millisecond tick shows the next label.
    machctl_test::TapeDeck tape(1, 108000.5);
    deck.SetSerialPortIndex(1);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    tape.position = 108000.5;
    tape.Play();
    Recorder recorder;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate30);
    monitor.SetListener(&recorder);
    RunFor(monitor, 3000);
    const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
    ASSERT_EQ(times.size(), 90u);
    EXPECT_EQ(times[0].continuity.verdict, eDeckContinuityFirst);
    EXPECT_EQ(times[0].timeCode, 0x01000000u);
    for (std::size_t n = 1; n < times.size(); ++n) {
        ASSERT_EQ(times[n].continuity.verdict, eDeckContinuityFollows) << "frame " << n;
        ASSERT_EQ(times[n].continuity.step, 1);
        ASSERT_EQ(times[n].missedFrames, 0);
        EXPECT_EQ(times[n].timeKind, SONY_TIME_KIND_LTC);
    }
    EXPECT_EQ(monitor.GetMissedFrames(), 0u);
    // The first status shows the transport; play does not change after it.
    const std::vector<SDeckEvent> transport = recorder.Of(eDeckEventTransport);
    ASSERT_EQ(transport.size(), 1u);
    EXPECT_EQ(transport[0].state, eMachineStatePlay);
    deck.ReleaseHardware();
}

// A tape at play whose labels change about 1 ms after the monitor's deadlines (the tape 0.97
// into a frame at the start), read by a thread that wakes up to 3 ms late: the reads fall on
// either side of the change.
class JitteredTapeTest : public DeckMonitorTest {
  protected:
    // The deck plays at framesPerMs on its own clock, the monitor reads at rate.
    void Play(double framesPerMs, EDeckMonitorRate rate) {
        rateOfDeck = framesPerMs;
        tape = std::make_unique<machctl_test::TapeDeck>(1, kStart);
        tape->playFramesPerMs = framesPerMs;
        deck.SetSerialPortIndex(1);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        tape->position = kStart;
        tape->Play();
        playedAt = machctl::platform::TickCountMilliseconds();
        monitor = std::make_unique<CDeckMonitor>(deck);
        monitor->SetFrameRate(rate);
        monitor->SetListener(&recorder);
    }
    void TearDown() override {
        monitor.reset();
        deck.ReleaseHardware();
        tape.reset();
        DeckMonitorTest::TearDown();
    }
    // How far into its frame the tape stood at a tick, had nothing moved it.
    double PhaseAt(std::uint32_t tick) const {
        const double position = kStart + rateOfDeck * (tick - playedAt);
        return position - std::floor(position);
    }
    static constexpr double kStart = 108000.97;
    static constexpr std::uint32_t kLateMs = 3;
    std::unique_ptr<machctl_test::TapeDeck> tape;
    double rateOfDeck = 0;
    std::uint32_t playedAt = 0;
    Recorder recorder;
    std::unique_ptr<CDeckMonitor> monitor;
};

struct DeckClock {
    const char* name;
    double ppm;  // the deck's frame clock against the host's
};

TEST_F(JitteredTapeTest, ReadsMoveMidFrameAndAContinuousTapeHasNoBreakIn10Minutes) {
    // 29.97 on both clocks, and a deck whose clock runs 100 ppm fast or slow, which brings its
    // label change back to the reads about every 5 minutes (1.8 frames in 10).
    const DeckClock clocks[] = {{"same clock", 0}, {"fast deck", 100}, {"slow deck", -100}};
    for (const DeckClock& c : clocks) {
        SCOPED_TRACE(c.name);
        machctl::sim::Reset();
        recorder.events.clear();
        Play(30.0 / 1001.0 * (1 + c.ppm * 1e-6), eDeckMonitorRate2997);
        RunFor(*monitor, 600000, kLateMs);
        const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
        ASSERT_GE(times.size(), 17981u);  // the last may wait for its verdict
        EXPECT_EQ(monitor->GetMissedFrames(), 0u);
        int uneven = 0;  // readings whose label the jitter moved
        for (std::size_t n = 1; n < times.size(); ++n) {
            ASSERT_EQ(times[n].continuity.verdict, eDeckContinuityFollows) << "frame " << n;
            ASSERT_EQ(times[n].missedFrames, 0);
            uneven += times[n].continuity.step != 1 ? 1 : 0;
        }
        EXPECT_GT(uneven, 0);   // the reads did fall on the change
        EXPECT_LE(uneven, 12);  // each time until the schedule moved off it
        // With the same clock, from the first second on every read is within a quarter frame
        // of mid-frame, however late it came.
        const std::vector<std::uint32_t> reads = tape->TimesOf(kTimeSense);
        for (std::size_t n = 30; c.ppm == 0 && n < reads.size(); ++n) {
            const double phase = PhaseAt(reads[n]);
            ASSERT_GT(phase, 0.25) << "read " << n;
            ASSERT_LT(phase, 0.75) << "read " << n;
        }
        // The schedule keeps the host's cadence but for the moves that keep it off the
        // deck's change: no more than the deck's own drift and half a frame.
        const double cadence = (reads.size() - 31) * 1001.0 / 30;
        EXPECT_NEAR(reads.back() - reads[30], cadence,
                    cadence * std::fabs(c.ppm) * 1e-6 + 1001.0 / 60 + kLateMs + 1);
        monitor.reset();
        deck.ReleaseHardware();
        tape.reset();
    }
}

struct TapeBreak {
    const char* name;
    double moved;             // frames the tape is moved by, between two reads
    std::uint32_t stuckMs;    // or the time it stands still while the deck says play
    EDeckContinuity verdict;  // of the first reading after it
    std::int32_t step;
    int breaks;  // readings that do not follow; 0: every one the tape stood still for
};

const TapeBreak kTapeBreaks[] = {
    {"a frame skipped", 1.0, 0, eDeckContinuityJump, 2, 1},
    {"a label again", -1.0, 0, eDeckContinuityRepeat, 0, 1},
    {"a stretch again", -10.0, 0, eDeckContinuityBackwards, -9, 1},
    {"a label held", 0.0, 200, eDeckContinuityRepeat, 0, 0},
};

TEST_F(JitteredTapeTest, ARealBreakIsFlaggedAtTheReadingThatShowsIt) {
    Play(machctl_test::TapeDeck::kPlayFramesPerMs, eDeckMonitorRate30);
    RunFor(*monitor, 2000, kLateMs);  // the schedule moves off the label change
    for (const TapeBreak& c : kTapeBreaks) {
        SCOPED_TRACE(c.name);
        RunFor(*monitor, 1000, kLateMs);
        const std::size_t at = recorder.Of(eDeckEventTimeCode).size();
        const std::size_t reads = tape->TimesOf(kTimeSense).size();
        tape->position += c.moved;
        if (c.stuckMs > 0) {
            tape->follow = 0;
            RunFor(*monitor, c.stuckMs, kLateMs);
            tape->follow = 1;
        }
        RunFor(*monitor, 1000, kLateMs);
        const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
        ASSERT_EQ(at, reads);  // nothing was held when the tape moved
        ASSERT_GT(times.size(), at + 20);
        EXPECT_EQ(times[at].continuity.verdict, c.verdict);
        EXPECT_EQ(times[at].continuity.step, c.step);
        int breaks = 0;
        int still = 0;
        for (std::size_t n = at; n < times.size(); ++n) {
            const bool follows = times[n].continuity.verdict == eDeckContinuityFollows;
            breaks += follows ? 0 : 1;
            still += times[n].continuity.step == 0 ? 1 : 0;
            if (!follows) {
                EXPECT_EQ(times[n].continuity.verdict, c.verdict) << "frame " << n;
            } else {
                EXPECT_EQ(times[n].continuity.step, 1) << "frame " << n;
            }
        }
        EXPECT_EQ(breaks, c.breaks > 0 ? c.breaks : still);
        EXPECT_GE(breaks, c.breaks > 0 ? c.breaks : 5);
    }
    // The tape's breaks left the reads off its label change (a whole number of frames moved,
    // or stood still for).
    const std::vector<std::uint32_t> reads = tape->TimesOf(kTimeSense);
    for (std::size_t n = 60; n < reads.size(); ++n) {
        const double phase = PhaseAt(reads[n]);
        ASSERT_TRUE(phase > 0.1 && phase < 0.9) << "read " << n << " at " << phase;
    }
    EXPECT_EQ(monitor->GetMissedFrames(), 0u);
}

TEST_F(DeckMonitorTest, ASlowReadCountsTheFramesItMissed) {
    // A deck that answers after 50 ms: every time read outlasts its frame.
    Connect(50);
    Recorder recorder;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    monitor.SetStatusEvery(0);
    monitor.SetListener(&recorder);
    RunFor(monitor, 1000);
    const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
    ASSERT_GE(times.size(), 2u);
    std::uint32_t missed = 0;
    for (const SDeckEvent& event : times) {
        missed += static_cast<std::uint32_t>(event.missedFrames);
    }
    EXPECT_GT(missed, 0u);
    EXPECT_EQ(monitor.GetMissedFrames(), missed);
    EXPECT_EQ(times[1].continuity.missedFrames, times[1].missedFrames);
}

TEST_F(DeckMonitorTest, EachStepMakesOneExchangeAndLeavesTheLineFreeAfterIt) {
    // A command of another thread waits for the machine's lock at most one exchange: no step
    // makes two, and after each one the monitor sleeps before the next.
    Connect(2);
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate2997);
    const std::uint32_t start = machctl::platform::TickCountMilliseconds();
    std::size_t exchanges = 0;
    while (machctl::platform::TickCountMilliseconds() - start < 2000) {
        const std::size_t before = machctl::sim::CallsOf(Primitive::Write).size();
        const std::uint32_t wait = monitor.Step();
        const std::size_t made = machctl::sim::CallsOf(Primitive::Write).size() - before;
        ASSERT_LE(made, 1u);
        if (made == 1) {
            ++exchanges;
            ASSERT_GT(wait, 0u);  // the pause in which another thread's command goes
            // Another thread's command between two reads goes out at once.
            ASSERT_EQ(deck.Play(), 0);
        }
        machctl::platform::SleepMilliseconds(wait);
    }
    EXPECT_EQ(exchanges, 2u * 60u);  // 60 frames in 2 s: a time and a status read each
    EXPECT_EQ(monitor.GetMissedFrames(), 0u);
}

// A tape playing at 30 frames a second, its labels changing half a frame after the monitor's
// deadlines, and a host that announces commands around them.
class AnnouncedCommandTest : public DeckMonitorTest {
  protected:
    void SetUp() override {
        DeckMonitorTest::SetUp();
        tape = std::make_unique<machctl_test::TapeDeck>(1, 108000.5);
        deck.SetSerialPortIndex(1);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        tape->position = 108000.5;
        tape->Play();
        monitor = std::make_unique<CDeckMonitor>(deck);
        monitor->SetFrameRate(eDeckMonitorRate30);
        monitor->SetListener(&recorder);
        start = machctl::platform::TickCountMilliseconds();
    }
    void TearDown() override {
        monitor.reset();
        deck.ReleaseHardware();
        tape.reset();
        DeckMonitorTest::TearDown();
    }
    std::uint32_t Due(std::int64_t frame) const { return DeadlineOf(start, frame, 30, 1); }
    void RunUntil(std::uint32_t tick) {
        RunFor(*monitor, tick - machctl::platform::TickCountMilliseconds());
    }
    // The time reads went out at these ticks, and every reading followed the one before over
    // the frames missed between them, which the monitor counted.
    void ExpectReads(const std::vector<std::uint32_t>& ticks) {
        ASSERT_EQ(tape->TimesOf(kTimeSense), ticks);
        const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
        ASSERT_EQ(times.size(), ticks.size());
        std::int32_t missed = 0;
        for (std::size_t n = 1; n < times.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(times[n].continuity.verdict, eDeckContinuityFollows);
            EXPECT_EQ(times[n].continuity.step, times[n].missedFrames + 1);
            missed += times[n].missedFrames;
        }
        EXPECT_EQ(monitor->GetMissedFrames(), static_cast<std::uint32_t>(missed));
        EXPECT_EQ(monitor->GetFramesRead(), ticks.size());
    }
    std::unique_ptr<machctl_test::TapeDeck> tape;
    Recorder recorder;
    std::unique_ptr<CDeckMonitor> monitor;
    std::uint32_t start = 0;
};

TEST_F(AnnouncedCommandTest, TheCommandGoesFirstAndTheReadAfterItKeepsItsPhase) {
    // Announced 5 ms before frame 3 is due: the read waits, the command goes on the line at
    // once when it comes, and the read follows it as soon as it is over.
    RunUntil(Due(3) - 5);
    monitor->BeginCommand();
    RunUntil(Due(3) + 2);
    ASSERT_EQ(deck.Play(), 0);
    monitor->EndCommand();
    const std::uint32_t played = machctl::platform::TickCountMilliseconds();
    const std::vector<std::uint32_t> plays = tape->TimesOf(WithChecksum({0x20, 0x01}));
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0], Due(3) + 2);
    // A command that ends more than a quarter frame after the deadline: the read would fall
    // near the label change, so frame 5 is missed and the next read is at frame 6's deadline.
    RunUntil(Due(5) - 5);
    monitor->BeginCommand();
    RunUntil(Due(5) + 12);
    monitor->EndCommand();
    RunUntil(Due(8));
    ExpectReads({Due(0), Due(1), Due(2), played, Due(4), Due(6), Due(7)});
}

TEST_F(AnnouncedCommandTest, AReadWaitsAtMostAFramePeriodForACommandThatGoesOn) {
    // A command that does not end (a jog, a cue that waits) holds back one read, for a frame:
    // then the reads and its exchanges take turns as ever, until another command is
    // announced, which holds back the next read again.
    RunUntil(Due(2) - 5);
    monitor->BeginCommand();
    RunUntil(Due(6) - 5);
    monitor->BeginCommand();
    RunUntil(Due(8) - 5);
    monitor->EndCommand();
    monitor->EndCommand();
    monitor->EndCommand();  // one too many: counts nothing
    // A command over before the next deadline holds back no read.
    RunUntil(Due(9) - 5);
    monitor->BeginCommand();
    monitor->EndCommand();
    RunUntil(Due(10));
    ExpectReads({Due(0), Due(1), Due(3), Due(4), Due(5), Due(7), Due(8), Due(9)});
}

TEST_F(DeckMonitorTest, StatusFlagsRefusalsAndTheLineLostAndBack) {
    Connect(2);
    Recorder recorder;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    EXPECT_EQ(monitor.SetLineTimeout(200), 0);
    EXPECT_EQ(monitor.SetLineTimeout(0), MACHERR_INVALID_ARGUMENT);
    monitor.SetListener(&recorder);
    scripted->status[1] = 0x20;  // stop
    scripted->status[2] = 0x80;  // servo locked
    RunFor(monitor, 200);
    ASSERT_EQ(recorder.Of(eDeckEventTransport).size(), 1u);
    EXPECT_TRUE(recorder.Of(eDeckEventServoLock).empty());

    // Servo lock lost, local control, near the end and the end of the tape, in one status.
    scripted->status[0] = 0x01;
    scripted->status[2] = 0x00;
    scripted->status[8] = 0x30;
    RunFor(monitor, 80);
    const EDeckEventKind flags[] = {eDeckEventServoLock, eDeckEventRemote, eDeckEventNearEndOfTape,
                                    eDeckEventEndOfTape};
    for (EDeckEventKind kind : flags) {
        const std::vector<SDeckEvent> events = recorder.Of(kind);
        ASSERT_EQ(events.size(), 1u) << kind;
        EXPECT_EQ(events[0].on,
                  kind == eDeckEventNearEndOfTape || kind == eDeckEventEndOfTape ? 1 : 0);
        EXPECT_EQ(events[0].status[8], 0x30);
    }
    EXPECT_EQ(recorder.Of(eDeckEventTransport).size(), 1u);  // the servo bit is not transport
    // The tape taken out: a transport change and a tape event.
    scripted->status[0] = 0x21;
    RunFor(monitor, 80);
    ASSERT_EQ(recorder.Of(eDeckEventTape).size(), 1u);
    EXPECT_EQ(recorder.Of(eDeckEventTape)[0].on, 0);

    // A refused time read: one exchange, its five writes each answered by the NAK.
    const Bytes timeReply = scripted->timeReply;
    scripted->timeReply = kNakReply;
    const std::size_t asked = scripted->CountFrames(kTimeSense);
    RunFor(monitor, 40);
    EXPECT_EQ(scripted->CountFrames(kTimeSense), asked + 5u);
    ASSERT_EQ(recorder.Of(eDeckEventRefusal).size(), 1u);
    EXPECT_EQ(recorder.Of(eDeckEventRefusal)[0].nakBits, SONY_NAK_UNDEFINED_COMMAND);
    EXPECT_NE(recorder.Of(eDeckEventRefusal)[0].result, 0);
    scripted->timeReply = timeReply;
    RunFor(monitor, 1000);
    recorder.events.clear();

    // The line goes silent: lost once no good reply came for 200 ms, and within the read that
    // found it (the last good reply's tick in the event).
    std::uint32_t good = 0;
    ASSERT_EQ(deck.GetLastGoodReplyTick(&good), 1);
    scripted->delay = 100000;
    RunFor(monitor, 3000);
    const std::vector<SDeckEvent> lost = recorder.Of(eDeckEventLineLost);
    ASSERT_EQ(lost.size(), 1u);
    std::uint32_t lastGood = 0;
    deck.GetLastGoodReplyTick(&lastGood);
    EXPECT_EQ(lost[0].lastGoodTick, lastGood);
    EXPECT_EQ(lost[0].hasLastGood, 1);
    EXPECT_GT(lost[0].tick - lost[0].lastGoodTick, 200u);
    EXPECT_NE(lost[0].result, 0);
    // Found when the read under way gives up: one exchange, 250 ms on a silent line.
    EXPECT_LE(lost[0].tick - lost[0].lastGoodTick, 200u + 250u);
    // Back with the first good reply.
    scripted->delay = 2;
    const std::uint32_t answering = machctl::platform::TickCountMilliseconds();
    RunFor(monitor, 1000);
    const std::vector<SDeckEvent> back = recorder.Of(eDeckEventLineBack);
    ASSERT_EQ(back.size(), 1u);
    // The reply that brought it back came after the deck answered again, and the step that
    // got it reported it.
    EXPECT_GE(static_cast<std::int32_t>(back[0].lastGoodTick - answering), 0);
    EXPECT_LE(back[0].tick - back[0].lastGoodTick, 2u);
}

// The frame of a read at the tick its first write went out, on a 25 fps schedule from start.
std::int64_t FrameAt(std::uint32_t start, std::uint32_t write) {
    EXPECT_EQ((write - start) % 40, 0u) << "a read off its deadline";
    return (write - start) / 40;
}

TEST_F(DeckMonitorTest, ASilentLineCostsOneExchangeAReadAndEveryFrameIsCounted) {
    Connect(2);
    Recorder recorder;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    ASSERT_EQ(monitor.SetLineTimeout(300), 0);
    monitor.SetListener(&recorder);
    const std::uint32_t start = machctl::platform::TickCountMilliseconds();
    RunFor(monitor, 400);
    scripted->delay = 100000;  // silent
    const std::size_t writesBefore = scripted->frames.size();
    RunFor(monitor, 2000);
    // No read is asked again: one exchange, five writes, and every exchange is followed by a
    // pause (the time read at a frame's deadline, the status half a frame after its end).
    const std::vector<std::uint32_t> timeWrites = WritesOf(0x61, 0x0C);
    const std::size_t silentTimeReads = (timeWrites.size() - 10) / 5;
    EXPECT_EQ((timeWrites.size() - 10) % 5, 0u);
    EXPECT_EQ(WritesOf(0x61, 0x20).size() - 10 + timeWrites.size() - 10,
              scripted->frames.size() - writesBefore);
    for (std::size_t n = 10; n < timeWrites.size(); n += 5) {
        FrameAt(start, timeWrites[n]);
    }
    ASSERT_GE(silentTimeReads, 3u);
    // Lost within the line time and one exchange.
    const std::vector<SDeckEvent> lost = recorder.Of(eDeckEventLineLost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_GT(lost[0].tick - lost[0].lastGoodTick, 300u);
    EXPECT_LE(lost[0].tick - lost[0].lastGoodTick, 300u + 250u);
    EXPECT_EQ(lost[0].result, MACHERR_RECEIVE_FAILED);

    scripted->delay = 2;
    RunFor(monitor, 400);
    const std::vector<SDeckEvent> back = recorder.Of(eDeckEventLineBack);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_LE(back[0].tick - back[0].lastGoodTick, 2u);
    // Every frame since the start was read or missed, and the first reading after the silence
    // counts the frames since the last one before it.
    const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
    ASSERT_GT(times.size(), 10u);
    const std::int64_t lastBefore = FrameAt(start, times[9].tick - 2);
    const std::int64_t firstAfter = FrameAt(start, times[10].tick - 2);
    EXPECT_EQ(times[10].missedFrames, firstAfter - lastBefore - 1);
    EXPECT_EQ(times[10].continuity.verdict, eDeckContinuityFirst);  // a lost line starts anew
    EXPECT_EQ(times[11].continuity.verdict, eDeckContinuityFollows);
    EXPECT_EQ(monitor.GetMissedFrames(), static_cast<std::uint32_t>(times[10].missedFrames));
    const std::int64_t last = FrameAt(start, times.back().tick - 2);
    EXPECT_EQ(monitor.GetFramesRead() + monitor.GetMissedFrames(),
              static_cast<std::uint32_t>(last + 1));
    EXPECT_EQ(monitor.GetFramesRead(), times.size());
}

TEST_F(DeckMonitorTest, ARefusedReadIsReportedEachTimeAndTheCadenceKept) {
    Connect(2);
    Recorder recorder;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    monitor.SetStatusEvery(0);
    ASSERT_EQ(monitor.SetLineTimeout(200), 0);
    monitor.SetListener(&recorder);
    scripted->timeReply = kNakReply;
    const std::uint32_t start = machctl::platform::TickCountMilliseconds();
    RunFor(monitor, 1500);
    // Each read is one exchange of five writes, NAKed each, the same bits every time: a
    // refusal each read, at the frames' deadlines, and a deck that refuses is not lost.
    const std::vector<std::uint32_t> writes = WritesOf(0x61, 0x0C);
    const std::vector<SDeckEvent> refusals = recorder.Of(eDeckEventRefusal);
    ASSERT_GE(refusals.size(), 5u);
    EXPECT_EQ(writes.size(), 5 * refusals.size());
    std::int64_t frame = -1;
    for (std::size_t n = 0; n < refusals.size(); ++n) {
        EXPECT_EQ(refusals[n].nakBits, SONY_NAK_UNDEFINED_COMMAND);
        EXPECT_EQ(refusals[n].result, MACHERR_RECEIVE_FAILED);
        const std::int64_t next = FrameAt(start, writes[5 * n]);
        EXPECT_GT(next, frame);
        frame = next;
    }
    EXPECT_TRUE(recorder.Of(eDeckEventLineLost).empty());
    EXPECT_TRUE(recorder.Of(eDeckEventTimeCode).empty());
    EXPECT_EQ(monitor.GetFramesRead(), 0u);
    // A NAK of an earlier exchange is not taken for a read that failed without one, and its
    // bits stay the deck's last.
    scripted->timeReply = kSilence;
    recorder.events.clear();
    RunFor(monitor, 600);
    EXPECT_TRUE(recorder.Of(eDeckEventRefusal).empty());
    EXPECT_EQ(recorder.Of(eDeckEventLineLost).size(), 1u);
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
}

TEST_F(DeckMonitorTest, UserBitsLeaveTheDeckDescribingTheTimeReading) {
    Connect(2);
    // Time readings (VITC, colour frame, 01:00:00:05) and user bits whose frames byte has the
    // drop-frame bit, which must not change the machine's format.
    const Bytes time = WithChecksum({0x74, 0x06, 0x85, 0x00, 0x00, 0x01});
    const Bytes bits = WithChecksum({0x74, 0x07, 0x78, 0x56, 0x34, 0x12});
    for (int n = 0; n < 5; ++n) {
        scripted->Script(0x61, 0x0C, {time, bits});
    }
    Recorder recorder;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    monitor.SetStatusEvery(0);
    monitor.SetUserBitsSource(eSonyTimeSourceVitcUserBits);
    monitor.SetListener(&recorder);
    RunFor(monitor, 200);
    const std::vector<SDeckEvent> times = recorder.Of(eDeckEventTimeCode);
    ASSERT_EQ(times.size(), 5u);
    for (const SDeckEvent& event : times) {
        EXPECT_EQ(event.timeKind, SONY_TIME_KIND_VITC);
        EXPECT_EQ(event.colourFrame, 1);
        EXPECT_EQ(event.timeCode, 0x01000005u);
        EXPECT_EQ(event.hasUserBits, 1);
        EXPECT_EQ(event.userBits, 0x12345678u);
        EXPECT_EQ(event.format, eTimeCodeFormatNonDrop);  // frames byte 0x85, above 0x24
    }
    EXPECT_EQ(scripted->CountFrames({0x61, 0x0C, 0x20, 0x8D}), 5u);
    EXPECT_EQ(deck.GetLastTimeKind(), SONY_TIME_KIND_VITC);
    EXPECT_EQ(deck.LastTimeIsColourFrame(), 1);
    EXPECT_EQ(deck.GetLastTimeData(), 0x01000085u);
    EXPECT_EQ(deck.GetTimeSource(), eSonyTimeSourceAuto);
    EXPECT_EQ(deck.GetCurrentTimeCodeFormat(), eTimeCodeFormatNonDrop);
    EXPECT_EQ(deck.SenseUserBits(eSonyTimeSourceLtc, nullptr), MACHERR_INVALID_ARGUMENT);
}

class Thrower : public CDeckMonitorListener {
  public:
    void OnTimeCode(const SDeckEvent&) override {
        ++calls;
        throw std::runtime_error("listener failed");
    }
    void OnListenerFailed(const SDeckEvent& event) override { failures.push_back(event.result); }
    int calls = 0;
    std::vector<std::int32_t> failures;
};

TEST_F(DeckMonitorTest, AListenerThatThrowsIsCountedAndTheMonitorGoesOn) {
    Connect(2);
    Thrower thrower;
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    monitor.SetListener(&thrower);
    RunFor(monitor, 400);
    EXPECT_EQ(thrower.calls, 10);
    EXPECT_EQ(monitor.GetListenerFailures(), 10u);
    ASSERT_EQ(thrower.failures.size(), 10u);
    EXPECT_EQ(thrower.failures.back(), 10);
    EXPECT_EQ(WritesOf(0x61, 0x0C).size(), 10u);
}

TEST_F(DeckMonitorTest, AFullQueueDropsTheOldestAndCountsThem) {
    Connect(2);
    CDeckEventQueue queue(4);
    EXPECT_EQ(queue.GetCapacity(), 4u);
    CDeckMonitor monitor(deck);
    monitor.SetFrameRate(eDeckMonitorRate25);
    monitor.SetStatusEvery(0);
    monitor.SetListener(&queue);
    RunFor(monitor, 400);  // ten time readings
    EXPECT_EQ(queue.GetCount(), 4u);
    EXPECT_EQ(queue.GetDropped(), 6u);
    SDeckEvent event{};
    std::vector<std::uint32_t> ticks;
    while (queue.Pop(&event) == 1) {
        ticks.push_back(event.tick);
    }
    ASSERT_EQ(ticks.size(), 4u);
    // The newest four, oldest first: frames 6 to 9.
    EXPECT_EQ(ticks[0], WritesOf(0x61, 0x0C)[6] + 2);  // the deck's 2 ms
    EXPECT_LT(ticks[0], ticks[3]);
    EXPECT_EQ(queue.Pop(&event), 0);
}

TEST_F(DeckMonitorTest, WithoutMemoryTheMonitorRefusesToStart) {
    machctl::sim::FailNthAllocation(1);
    CDeckMonitor monitor(deck);
    EXPECT_EQ(monitor.Start(), MACHERR_OUT_OF_MEMORY);
    EXPECT_EQ(monitor.Step(), 0u);
    EXPECT_EQ(monitor.IsRunning(), 0);
}

}  // namespace
