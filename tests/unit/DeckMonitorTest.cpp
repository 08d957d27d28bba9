// The deck monitor on the virtual clock: its Step driven by the test as its thread drives it,
// against scripted and taped decks. The cadence of the reads at each rate, a playing tape read
// frame by frame without a miss, one exchange a step with a pause after it, the events of the
// status, refusals, the line lost and back, a listener that throws, and the bounded queue.
#include <gtest/gtest.h>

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
    void Connect(std::uint32_t delayMs = 2) {
        scripted = std::make_unique<machctl_test::ScriptedDeck>(1, delayMs);
        deck.SetSerialPortIndex(1);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        machctl::sim::ClearCallLog();
    }
    // Steps the monitor as its thread does, sleeping the waits it answers, until the virtual
    // clock has run the given time from now.
    void RunFor(CDeckMonitor& monitor, std::uint32_t milliseconds) {
        const std::uint32_t end = machctl::platform::TickCountMilliseconds() + milliseconds;
        while (static_cast<std::int32_t>(machctl::platform::TickCountMilliseconds() - end) < 0) {
            const std::uint32_t wait = monitor.Step();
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
};

// Frames 0, 1, 2 ... of a rate of frames per seconds, due at start + n x seconds / frames.
std::uint32_t DeadlineOf(std::uint32_t start, std::int64_t n, std::uint32_t frames,
                         std::uint32_t seconds) {
    return start + static_cast<std::uint32_t>(n * 1000 * seconds / frames);
}

struct RateCase {
    EDeckMonitorRate rate;
    ESonyFrameRate tapeRate;  // the deck's, for eDeckMonitorRateDeck
    std::uint32_t frames;
    std::uint32_t seconds;
    std::uint32_t periodUs;
};

TEST_F(DeckMonitorTest, ReadsTheTimeOnceInEveryFramePeriodAtEachRate) {
    const RateCase cases[] = {
        {eDeckMonitorRate2997, eSonyFrameRateUnknown, 30000, 1001, 33367},
        {eDeckMonitorRate30, eSonyFrameRateUnknown, 30, 1, 33333},
        {eDeckMonitorRate25, eSonyFrameRateUnknown, 25, 1, 40000},
        {eDeckMonitorRate24, eSonyFrameRateUnknown, 24, 1, 41667},
        {eDeckMonitorRateDeck, eSonyFrameRate25, 25, 1, 40000},
        {eDeckMonitorRateDeck, eSonyFrameRate24, 24, 1, 41667},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.frames * 1000 / c.seconds);
        machctl::sim::Reset();
        Connect(2);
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

    // A refused time read (which the deck asks again and again before it gives up).
    const Bytes timeReply = scripted->timeReply;
    scripted->timeReply = kNakReply;
    RunFor(monitor, 40);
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
    // Found when the read under way gives up: a time sense on a silent line takes its 5 s.
    EXPECT_LE(lost[0].tick - lost[0].lastGoodTick, 200u + 5000u + 40u);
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
