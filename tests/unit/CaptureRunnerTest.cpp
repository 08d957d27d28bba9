// The capture runner on the virtual clock against the deck emulator: a list run clip by clip,
// the start and stop told within a frame of the tape's own position at each rate, and what real
// tapes do (no tape, local mode, a refused or stalled cue, an in-point past the tape's end, a
// servo that never locks, a timecode break, the tape's end, a lost line), resume, the dry run,
// a listener that throws and the host's stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/CaptureList.h"
#include "capture/CaptureRecord.h"
#include "capture/CaptureRunner.h"
#include "emulator/DeckSettings.h"
#include "platform/Platform.h"
#include "platform/SimPlatform.h"
#include "sony/SonyDeck.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimTest.h"
#include "timecode/TimeCode.h"

namespace {

namespace fs = std::filesystem;
using machctl_test::SimDeck;
using nlohmann::json;

std::uint32_t Word(int hours, int minutes, int seconds, int frames) {
    return static_cast<std::uint32_t>(hours << 24 | minutes << 16 | seconds << 8 | frames);
}

struct Told {
    SCaptureEvent event;
    double tapePosition;  // the emulator's own position (continuous count) at the event
};

class Recorder : public CCaptureListener {
  public:
    void OnCaptureEvent(const SCaptureEvent& event) override {
        told.push_back({event, deck != nullptr ? deck->Model().Position() : 0.0});
        if (onEvent) {
            onEvent(event);
        }
    }
    std::vector<Told> Of(ECaptureEventKind kind) const {
        std::vector<Told> found;
        for (const Told& one : told) {
            if (one.event.kind == kind) {
                found.push_back(one);
            }
        }
        return found;
    }
    bool Said(ECaptureEventKind kind, const std::string& words) const {
        for (const Told& one : told) {
            if (one.event.kind == kind && std::strstr(one.event.text, words.c_str()) != nullptr) {
                return true;
            }
        }
        return false;
    }
    std::string Notes() const {
        std::string all;
        for (const Told& one : told) {
            if (one.event.kind == eCaptureEventNote || one.event.kind == eCaptureEventClipEnd) {
                all += std::string(one.event.text) + "\n";
            }
        }
        return all;
    }
    SimDeck* deck = nullptr;
    std::function<void(const SCaptureEvent&)> onEvent;
    std::vector<Told> told;
};

class CaptureRunnerTest : public SimTest {
  protected:
    void Start(const std::string& emulatorOptions) {
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(machctl::emulator::ApplyDeckOptionList(emulatorOptions, &settings, &error))
            << error;
        sim = std::make_unique<SimDeck>(1, settings);
        deck = std::make_unique<CSonyDeck>();
        deck->SetSerialPortIndex(1);
        ASSERT_EQ(deck->EstablishCommunication(), 1);
        recorder.deck = sim.get();
        options = CaptureDefaultOptions();
        options.prerollMs = 2000;
        options.postrollMs = 500;
    }
    // A case of a table: a fresh clock, deck, list and record of events.
    void StartCase(const std::string& emulatorOptions) {
        deck.reset();
        sim.reset();
        machctl::sim::Reset();
        list.Clear();
        recorder.told.clear();
        Start(emulatorOptions);
    }
    void SetUp() override {
        SimTest::SetUp();
        std::random_device random;
        directory = fs::temp_directory_path() /
                    (std::string("machctl-runner-") +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                     std::to_string(random()));
    }
    void TearDown() override {
        deck.reset();
        sim.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        SimTest::TearDown();
    }
    // Sidecars and the summary go to the test's own directory, made afresh.
    void UseDirectory() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        ASSERT_TRUE(fs::create_directories(directory));
        std::snprintf(options.outputDirectory, sizeof options.outputDirectory, "%s",
                      directory.string().c_str());
    }
    json Sidecar(std::int32_t index, const char* name, std::int32_t part) {
        std::ifstream file(directory / machctl::capture::SidecarFileName(index, name, part));
        EXPECT_TRUE(file.good()) << machctl::capture::SidecarFileName(index, name, part);
        return file.good() ? json::parse(file) : json();
    }
    void AddClip(const char* name, std::uint32_t in, std::uint32_t out) {
        SCaptureClip clip{};
        std::snprintf(clip.name, sizeof clip.name, "%s", name);
        clip.inPoint = in;
        clip.outPoint = out;
        clip.prerollMs = CAPTURE_ROLL_DEFAULT;
        clip.postrollMs = CAPTURE_ROLL_DEFAULT;
        ASSERT_EQ(list.Add(clip), 0);
    }
    // Four seconds from 01:00:10:00, and four from 01:00:20:00.
    void AddTwoClips() {
        AddClip("one", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
        AddClip("two", Word(1, 0, 20, 0), Word(1, 0, 24, 0));
    }
    // Steps the runner as Run does, sleeping the virtual clock, until it finishes or the
    // given virtual time has passed; during calls the test's hook at each step.
    void RunFor(CCaptureRunner& runner, std::uint32_t milliseconds,
                const std::function<void()>& during = nullptr) {
        const std::uint32_t end = machctl::platform::TickCountMilliseconds() + milliseconds;
        for (int steps = 0; steps < 2000000 && runner.GetState() != eCaptureRunFinished; ++steps) {
            if (static_cast<std::int32_t>(machctl::platform::TickCountMilliseconds() - end) >= 0) {
                break;
            }
            const std::uint32_t wait = runner.Step();
            if (during) {
                during();
            }
            if (wait > 0) {
                machctl::platform::SleepMilliseconds(wait);
            }
        }
    }
    SCaptureResult ResultOf(CCaptureRunner& runner, std::size_t index) {
        SCaptureResult result{};
        EXPECT_EQ(runner.GetResult(index, &result), 0);
        return result;
    }
    // The clip's outcome and reason, and words of its text.
    void ExpectClip(CCaptureRunner& runner, std::size_t index, ECaptureOutcome outcome,
                    ECaptureReason reason, const char* words) {
        SCOPED_TRACE(index);
        const SCaptureResult result = ResultOf(runner, index);
        EXPECT_EQ(result.outcome, outcome) << result.text << "\n" << recorder.Notes();
        EXPECT_EQ(result.reason, reason) << result.text;
        EXPECT_NE(std::strstr(result.text, words), nullptr) << result.text;
    }
    // The cue-up commands written to the deck (24 31 ...).
    std::size_t CuesSent() {
        std::size_t cues = 0;
        for (const auto& call : machctl::sim::CallsOf(machctl::sim::Primitive::Write)) {
            cues += call.data.size() >= 2 && call.data[0] == 0x24 && call.data[1] == 0x31 ? 1 : 0;
        }
        return cues;
    }

    std::unique_ptr<CSonyDeck> deck;
    std::unique_ptr<SimDeck> sim;
    CCaptureList list;
    SCaptureOptions options{};
    Recorder recorder;
    fs::path directory;
};

struct RateCase {
    const char* emulator;
    ETimeCodeFormat format;
};

TEST_F(CaptureRunnerTest, ThreeClipsAreDoneWithTheirStartAndStopWithinAFrameAtEachRate) {
    const RateCase cases[] = {
        {"format=df,start=01:00:00;00", eTimeCodeFormatDropFrame},
        {"format=pal,start=01:00:00:00", eTimeCodeFormat25},
        {"personality=no-device-type,start=01:00:00:00", eTimeCodeFormatNonDrop},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.emulator);
        StartCase(c.emulator);
        // Forward, then back to an earlier stretch, then on: each one cued.
        AddClip("one", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
        AddClip("two", Word(1, 0, 5, 2), Word(1, 0, 7, 2));
        AddClip("three", Word(1, 1, 0, 4), Word(1, 1, 3, 0));
        options.handleFrames = 2;
        CCaptureRunner runner(*deck, list, options, &recorder);
        ASSERT_EQ(runner.GetSetupResult(), 0);
        RunFor(runner, 120000);
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished) << recorder.Notes();
        std::int32_t done = 0, incomplete = 0, failed = 0, skipped = 0;
        runner.GetCounts(&done, &incomplete, &failed, &skipped);
        EXPECT_EQ(done, 3) << recorder.Notes();
        const std::vector<Told> starts = recorder.Of(eCaptureEventStart);
        const std::vector<Told> stops = recorder.Of(eCaptureEventStop);
        ASSERT_EQ(starts.size(), 3u);
        ASSERT_EQ(stops.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const SCaptureClip* clip = list.GetClip(k);
            const double in = CaptureFrameOf(clip->inPoint, c.format) - options.handleFrames;
            const double out = CaptureFrameOf(clip->outPoint, c.format) + options.handleFrames;
            // The tape's own position when the start was told, against the point and against
            // what the runner said of it.
            EXPECT_GE(starts[k].tapePosition - in, 0.0);
            EXPECT_LT(starts[k].tapePosition - in, 1.0);
            EXPECT_NEAR(starts[k].event.offsetFrames, starts[k].tapePosition - in, 1.0);
            EXPECT_GE(stops[k].tapePosition - out, 0.0);
            EXPECT_LT(stops[k].tapePosition - out, 1.0);
            EXPECT_NEAR(stops[k].event.offsetFrames, stops[k].tapePosition - out, 1.0);
            const SCaptureResult result = ResultOf(runner, k);
            EXPECT_EQ(result.outcome, eCaptureOutcomeDone);
            EXPECT_EQ(result.parts, 1);
            EXPECT_EQ(result.attempts, 1);
            EXPECT_EQ(result.needsReview, 0) << recorder.Notes();
        }
        // Progress at most five times a second, the run's share growing, each clip's share
        // within 0 to 1 and the frames to the in-point counting down before it.
        const std::vector<Told> progress = recorder.Of(eCaptureEventProgress);
        ASSERT_GT(progress.size(), 50u);
        for (std::size_t n = 1; n < progress.size(); ++n) {
            const SCaptureEvent& before = progress[n - 1].event;
            const SCaptureEvent& event = progress[n].event;
            ASSERT_GE(event.tick - before.tick, 200u) << n;
            ASSERT_GE(event.runFraction, before.runFraction) << n;
            ASSERT_GE(event.clipFraction, 0.0);
            ASSERT_LE(event.clipFraction, 1.0);
            if (event.phase == eCapturePhasePreroll && before.phase == eCapturePhasePreroll) {
                ASSERT_LT(event.framesToPoint, before.framesToPoint) << n;
            }
        }
        const std::vector<Told> ends = recorder.Of(eCaptureEventRunEnd);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_STREQ(ends[0].event.text, "3 clips: 3 done, 0 failed, 0 incomplete, 0 skipped");
    }
}

TEST_F(CaptureRunnerTest, NoTapeFailsTheClipAndStopsTheRunWhateverKeepGoingSays) {
    Start("no-tape");
    AddTwoClips();
    options.keepGoing = 1;
    CCaptureRunner runner(*deck, list, options, &recorder);
    RunFor(runner, 60000);
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeFailed, eCaptureReasonNoTape, "no tape in the deck");
    ExpectClip(runner, 1, eCaptureOutcomeSkipped, eCaptureReasonRunStopped, "no tape");
    EXPECT_EQ(CuesSent(), 0u);
    EXPECT_TRUE(
        recorder.Said(eCaptureEventRunEnd, "2 clips: 0 done, 1 failed, 0 incomplete, 1 skipped"));
}

// Local mode pauses the run until the switch is at remote: before the first clip, the clip
// starts once it is; during a clip, the clip ends incomplete and the run goes on with the next.
TEST_F(CaptureRunnerTest, LocalModePausesTheRunUntilRemote) {
    for (const bool duringClip : {false, true}) {
        SCOPED_TRACE(duringClip);
        StartCase(duringClip ? "" : "local");
        AddTwoClips();
        bool switched = false;
        std::uint32_t remoteAt = duringClip ? 0 : machctl::platform::TickCountMilliseconds() + 3000;
        recorder.onEvent = [&](const SCaptureEvent& event) {
            if (duringClip && event.kind == eCaptureEventStart && event.clip == 0) {
                sim->Model().SetLocal(true);
                remoteAt = event.tick + 3000;
            }
        };
        CCaptureRunner runner(*deck, list, options, &recorder);
        RunFor(runner, 120000, [&]() {
            if (!switched && remoteAt != 0 &&
                static_cast<std::int32_t>(machctl::platform::TickCountMilliseconds() - remoteAt) >=
                    0) {
                switched = true;
                EXPECT_EQ(runner.GetState(), eCaptureRunPaused);
                sim->Model().SetLocal(false);
            }
        });
        recorder.onEvent = nullptr;
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
        const std::vector<Told> paused = recorder.Of(eCaptureEventPaused);
        ASSERT_EQ(paused.size(), 1u);
        EXPECT_EQ(paused[0].event.reason, eCaptureReasonLocal);
        EXPECT_STREQ(paused[0].event.text, "the deck is in local mode: set its switch to remote");
        EXPECT_EQ(recorder.Of(eCaptureEventResumed).size(), 1u);
        if (duringClip) {
            ExpectClip(runner, 0, eCaptureOutcomeIncomplete, eCaptureReasonLocal, "local mode");
            const std::vector<Told> stops = recorder.Of(eCaptureEventStop);
            ASSERT_EQ(stops.size(), 2u);
            EXPECT_EQ(stops[0].event.reason, eCaptureReasonLocal);
        } else {
            ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
            EXPECT_EQ(ResultOf(runner, 0).attempts, 1);  // nothing was cued in local mode
        }
        ExpectClip(runner, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    }
}

// The servo never locks within the lock time, or the timecode reaches the in-point before it
// ran long enough: the clip is cued once more, then fails, and the run stops.
TEST_F(CaptureRunnerTest, AServoThatNeverLocksFailsTheClipAfterASecondCue) {
    struct Case {
        const char* emulator;
        std::int32_t prerollMs;
        const char* words;
    };
    const Case cases[] = {
        {"servo-lock=10000", 5000, "did not lock and the timecode did not run within 3000 ms"},
        {"", 100, "reached the in-point before the servo locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulator);
        StartCase(c.emulator);
        AddTwoClips();
        options.prerollMs = c.prerollMs;
        options.lockTimeoutMs = 3000;
        CCaptureRunner runner(*deck, list, options, &recorder);
        RunFor(runner, 120000);
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
        ExpectClip(runner, 0, eCaptureOutcomeFailed, eCaptureReasonServoUnlocked, c.words);
        EXPECT_EQ(ResultOf(runner, 0).attempts, 2);
        EXPECT_EQ(ResultOf(runner, 0).parts, 0);
        EXPECT_TRUE(recorder.Said(eCaptureEventNote, "cueing again"));
        ExpectClip(runner, 1, eCaptureOutcomeSkipped, eCaptureReasonRunStopped, "failed");
        EXPECT_EQ(recorder.Of(eCaptureEventStart).size(), 0u);
        EXPECT_EQ(sim->Model().Mode(), machctl::emulator::Transport::Stop);
    }
}

// A break of the recorded timecode inside a clip (here the labels step back a second) is
// recorded; with splitOnBreak the part ends at it and a new part starts at the reading after,
// running to the out-point.
TEST_F(CaptureRunnerTest, ATimecodeBreakIsRecordedAndSplitsTheClipWhenAsked) {
    for (const unsigned char split : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(split));
        StartCase("break=01:00:11:00@01:00:12:00");
        AddClip("one", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
        options.splitOnBreak = split;
        UseDirectory();
        CCaptureRunner runner(*deck, list, options, &recorder);
        RunFor(runner, 60000);
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
        const SCaptureResult result = ResultOf(runner, 0);
        ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
        EXPECT_EQ(result.breaks, 1);
        EXPECT_EQ(result.needsReview, 1);
        EXPECT_TRUE(recorder.Said(eCaptureEventNote, "steps back from 01:00:11:29 to 01:00:11:00"))
            << recorder.Notes();
        const std::vector<Told> starts = recorder.Of(eCaptureEventStart);
        const std::vector<Told> stops = recorder.Of(eCaptureEventStop);
        ASSERT_EQ(starts.size(), split != 0 ? 2u : 1u);
        ASSERT_EQ(stops.size(), starts.size());
        EXPECT_EQ(result.parts, split != 0 ? 2 : 1);
        if (split != 0) {
            EXPECT_EQ(stops[0].event.reason, eCaptureReasonBreak);
            EXPECT_EQ(starts[1].event.part, 2);
            EXPECT_EQ(starts[1].event.timeCode, Word(1, 0, 11, 0));
            const json first = Sidecar(0, "one", 1);
            EXPECT_EQ(first["outcome"], "incomplete");
            EXPECT_EQ(first["reason"], "break");
            EXPECT_EQ(first["stopped"]["timecode"], "01:00:11:29");
            const json second = Sidecar(0, "one", 2);
            EXPECT_EQ(second["outcome"], "done");
            EXPECT_EQ(second["started"]["timecode"], "01:00:11:00");
        }
        // The tape played on past the break to the out-point: a second more on the tape.
        EXPECT_GE(
            stops.back().tapePosition - CaptureFrameOf(Word(1, 0, 15, 0), eTimeCodeFormatNonDrop),
            0.0);
    }
}

// A program that starts at 00:00:00:00 has its preroll on the day before: the cue goes to
// 23:59:58:00, and the labels before midnight stand before the in-point, not after it.
TEST_F(CaptureRunnerTest, APrerollReachesBackAcrossMidnight) {
    Start("tape-start=23:58:00:00,start=23:58:30:00");
    AddClip("program", Word(0, 0, 0, 0), Word(0, 0, 3, 0));
    CCaptureRunner runner(*deck, list, options, &recorder);
    RunFor(runner, 60000);
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    EXPECT_EQ(recorder.Of(eCaptureEventClipBegin)[0].event.target, Word(23, 59, 58, 0));
    const SCaptureResult result = ResultOf(runner, 0);
    EXPECT_EQ(result.startedAt, Word(0, 0, 0, 0));
    EXPECT_GE(result.startOffsetFrames, 0.0);
    EXPECT_LT(result.startOffsetFrames, 1.0);
}

TEST_F(CaptureRunnerTest, TheTapesEndInsideAClipEndsItIncompleteAndTheRunGoesOn) {
    Start("");  // two hours of tape from 00:59:00:00
    AddClip("end", Word(2, 58, 50, 0), Word(2, 59, 30, 0));
    AddClip("next", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
    CCaptureRunner runner(*deck, list, options, &recorder);
    RunFor(runner, 600000);  // two hours of tape wound at 50 times play, and back
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeIncomplete, eCaptureReasonEndOfTape, "tape ended");
    EXPECT_EQ(recorder.Of(eCaptureEventStop)[0].event.reason, eCaptureReasonEndOfTape);
    ExpectClip(runner, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
}

// The line lost while a clip records ends it incomplete and pauses the run until the deck
// answers again; lost while a clip cues, the clip starts over.
TEST_F(CaptureRunnerTest, ALostLinePausesTheRunUntilTheDeckAnswers) {
    for (const ECaptureEventKind when : {eCaptureEventStart, eCaptureEventClipBegin}) {
        SCOPED_TRACE(when);
        StartCase("");
        AddTwoClips();
        std::uint32_t backAt = 0;
        recorder.onEvent = [&](const SCaptureEvent& event) {
            if (event.kind == when && event.clip == 0 && backAt == 0) {
                sim->deck.Faults().noReply = true;
                backAt = event.tick + 4000;
            }
        };
        CCaptureRunner runner(*deck, list, options, &recorder);
        RunFor(runner, 120000, [&]() {
            if (backAt != 0 && sim->deck.Faults().noReply &&
                static_cast<std::int32_t>(machctl::platform::TickCountMilliseconds() - backAt) >=
                    0) {
                EXPECT_EQ(runner.GetState(), eCaptureRunPaused);
                sim->deck.Faults().noReply = false;
            }
        });
        recorder.onEvent = nullptr;
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
        const std::vector<Told> paused = recorder.Of(eCaptureEventPaused);
        ASSERT_EQ(paused.size(), 1u);
        EXPECT_EQ(paused[0].event.reason, eCaptureReasonLineLost);
        EXPECT_NE(std::strstr(paused[0].event.text, "the deck stopped answering at 01:00:"),
                  nullptr)
            << paused[0].event.text;
        EXPECT_EQ(recorder.Of(eCaptureEventResumed).size(), 1u);
        if (when == eCaptureEventStart) {
            ExpectClip(runner, 0, eCaptureOutcomeIncomplete, eCaptureReasonLineLost,
                       "stopped answering");
        } else {
            ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
        }
        ExpectClip(runner, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    }
}

// A run paused for a deck that never answers again ends when the host stops it.
TEST_F(CaptureRunnerTest, APausedRunEndsAtTheHostsStop) {
    Start("");
    AddTwoClips();
    CCaptureRunner runner(*deck, list, options, &recorder);
    recorder.onEvent = [&](const SCaptureEvent& event) {
        if (event.kind == eCaptureEventStart) {
            sim->deck.Faults().noReply = true;
        } else if (event.kind == eCaptureEventPaused) {
            runner.RequestStop();
        }
    };
    RunFor(runner, 60000);
    recorder.onEvent = nullptr;
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeIncomplete, eCaptureReasonLineLost, "stopped answering");
    ExpectClip(runner, 1, eCaptureOutcomeSkipped, eCaptureReasonStopped, "stopped");
    EXPECT_EQ(recorder.Of(eCaptureEventResumed).size(), 0u);
}

TEST_F(CaptureRunnerTest, TheHostsStopEndsTheClipIncompleteAndSkipsTheRest) {
    Start("");
    AddTwoClips();
    UseDirectory();
    CCaptureRunner runner(*deck, list, options, &recorder);
    recorder.onEvent = [&](const SCaptureEvent& event) {
        if (event.kind == eCaptureEventStart) {
            EXPECT_EQ(runner.GetCurrentClip(), 0);
            EXPECT_EQ(runner.GetState(), eCaptureRunRunning);
            runner.RequestStop();
        }
    };
    EXPECT_EQ(runner.GetCurrentClip(), -1);  // before the first step
    RunFor(runner, 60000);
    recorder.onEvent = nullptr;
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeIncomplete, eCaptureReasonStopped, "stopped");
    ExpectClip(runner, 1, eCaptureOutcomeSkipped, eCaptureReasonStopped, "stopped");
    EXPECT_EQ(recorder.Of(eCaptureEventStop).size(), 1u);
    EXPECT_EQ(sim->Model().Mode(), machctl::emulator::Transport::Stop);
    EXPECT_TRUE(fs::exists(directory / machctl::capture::kSummaryFileName));
    EXPECT_EQ(runner.GetCurrentClip(), -1);
    EXPECT_TRUE(recorder.Said(eCaptureEventRunEnd, "0 done, 0 failed, 1 incomplete, 1 skipped"));
}

// A run that resumes skips the clips whose sidecars say they were done.
TEST_F(CaptureRunnerTest, ResumeSkipsTheClipsDoneBefore) {
    Start("");
    AddTwoClips();
    UseDirectory();
    {
        CCaptureRunner first(*deck, list, options, &recorder);
        recorder.onEvent = [&](const SCaptureEvent& event) {
            if (event.kind == eCaptureEventStart && event.clip == 1) {
                first.RequestStop();
            }
        };
        RunFor(first, 60000);
        recorder.onEvent = nullptr;
        ExpectClip(first, 1, eCaptureOutcomeIncomplete, eCaptureReasonStopped, "stopped");
    }
    recorder.told.clear();
    options.resume = 1;
    options.rewind = 1;
    CCaptureRunner again(*deck, list, options, &recorder);
    RunFor(again, 60000);
    ASSERT_EQ(again.GetState(), eCaptureRunFinished);
    EXPECT_EQ(sim->Model().Mode(), machctl::emulator::Transport::Rewind);
    ExpectClip(again, 0, eCaptureOutcomeSkipped, eCaptureReasonDoneBefore, "earlier run");
    ExpectClip(again, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    EXPECT_EQ(ResultOf(again, 0).attempts, 0);
    EXPECT_EQ(ResultOf(again, 1).attempts, 1);
    ASSERT_EQ(recorder.Of(eCaptureEventClipBegin).size(), 1u);
    EXPECT_EQ(recorder.Of(eCaptureEventClipBegin)[0].event.clip, 1);
}

// The dry run reads the tape's counting, checks the list against it and commands nothing.
TEST_F(CaptureRunnerTest, ADryRunChecksTheListWithoutMovingTheTape) {
    Start("format=pal");
    const std::string csv =
        "name,in,out\n"
        "fine,01:00:10:00,01:00:14:00\n"
        "backwards,01:00:30:00,01:00:20:00\n"
        "thirty,01:00:40:27,01:00:44:00\n";
    ASSERT_EQ(list.Parse(csv.data(), csv.size(), eCaptureListCsv), 0);
    ASSERT_EQ(list.GetCount(), 3u);
    options.dryRun = 1;
    machctl::sim::ClearCallLog();
    CCaptureRunner runner(*deck, list, options, &recorder);
    RunFor(runner, 10000);
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    // Each finding of the check with the list's own line.
    EXPECT_TRUE(recorder.Said(eCaptureEventNote,
                              "line 3: error: clip 'backwards': the out-point 01:00:20:00 is not "
                              "after the in-point 01:00:30:00"))
        << recorder.Notes();
    EXPECT_TRUE(recorder.Said(eCaptureEventNote, "line 4: error: clip 'thirty'"))
        << recorder.Notes();
    EXPECT_TRUE(
        recorder.Said(eCaptureEventRunEnd, "3 clips checked against a tape of 25 fps: 2 errors"));
    for (const auto& call : machctl::sim::CallsOf(machctl::sim::Primitive::Write)) {
        ASSERT_GE(call.data.size(), 1u);
        EXPECT_EQ(call.data[0], 0x61) << "only senses go to the deck";
    }
    EXPECT_EQ(recorder.Of(eCaptureEventClipBegin).size(), 0u);
}

// A real run checks the list as it begins: its findings are noted before the first cue, and a
// clip whose points make no clip on the tape fails at its turn, the tape unmoved for it.
TEST_F(CaptureRunnerTest, ARunNotesTheListsFindingsAndFailsTheClipsWithBadPoints) {
    Start("format=pal");
    const std::string csv =
        "name,in,out\n"
        "backwards,01:00:30:00,01:00:20:00\n"
        "fine,01:00:10:00,01:00:12:00\n"
        "thirty,01:00:40:27,01:00:44:00\n";
    ASSERT_EQ(list.Parse(csv.data(), csv.size(), eCaptureListCsv), 0);
    options.keepGoing = 1;
    CCaptureRunner runner(*deck, list, options, &recorder);
    RunFor(runner, 60000);
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    EXPECT_TRUE(recorder.Said(eCaptureEventNote, "line 2: error: clip 'backwards'"))
        << recorder.Notes();
    ExpectClip(runner, 0, eCaptureOutcomeFailed, eCaptureReasonBadPoints,
               "the out-point 01:00:20:00 is not after the in-point 01:00:30:00");
    ExpectClip(runner, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    ExpectClip(runner, 2, eCaptureOutcomeFailed, eCaptureReasonBadPoints,
               "the point 01:00:40:27 is not a label of this tape's counting (25 fps)");
    EXPECT_EQ(ResultOf(runner, 0).attempts, 0);
    EXPECT_EQ(ResultOf(runner, 2).attempts, 0);
}

// What a tape does to a clip that has begun: its in-point's label hidden by a damaged stretch
// or jumped over, the out-point jumped over, the deck already at the tape's end for a clip past
// it, handles as long as the preroll, and the tape stopped by someone else while it records.
TEST_F(CaptureRunnerTest, ATapeThatHidesAPointOrStopsEndsTheClipIncompleteAndSaysWhy) {
    struct Clip {
        std::uint32_t in;
        std::uint32_t out;
        ECaptureOutcome outcome;
        ECaptureReason reason;
        const char* words;
    };
    struct Case {
        const char* emulator;
        std::int32_t prerollMs;
        std::int32_t handleFrames;
        bool stopAtStart;  // the deck is stopped as the recorder starts
        std::vector<Clip> clips;
    };
    const Case cases[] = {
        {"damage=01:00:09:00-01:00:11:00",
         3000,
         0,
         false,
         {{Word(1, 0, 10, 0), Word(1, 0, 12, 0), eCaptureOutcomeIncomplete, eCaptureReasonLateStart,
           "the in-point 01:00:10:00 never came at play: the start came at 01:00:11:00"}}},
        {"break=02:00:00:00@01:00:14:00",
         2000,
         0,
         false,
         {{Word(1, 0, 10, 0), Word(1, 0, 20, 0), eCaptureOutcomeIncomplete, eCaptureReasonBreak,
           "jumped from 01:00:13:29 to 02:00:00:00, past the out-point 01:00:20:00"}}},
        {"start=02:58:50:00",
         1000,
         0,
         false,
         {{Word(2, 58, 58, 0), Word(2, 59, 10, 0), eCaptureOutcomeIncomplete,
           eCaptureReasonEndOfTape, "the tape ended"},
          {Word(3, 0, 0, 0), Word(3, 0, 5, 0), eCaptureOutcomeFailed, eCaptureReasonNotOnTape,
           "the in-point 03:00:00:00 is not on the tape"}}},
        {"",
         1000,
         40,
         false,
         {{Word(1, 0, 10, 0), Word(1, 0, 12, 0), eCaptureOutcomeDone, eCaptureReasonNone, "done"}}},
        {"",
         2000,
         0,
         true,
         {{Word(1, 0, 10, 0), Word(1, 0, 12, 0), eCaptureOutcomeIncomplete, eCaptureReasonLeftPlay,
           "the deck left play at 01:00:10:0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulator);
        StartCase(c.emulator);
        for (const Clip& clip : c.clips) {
            AddClip("clip", clip.in, clip.out);
        }
        options.prerollMs = c.prerollMs;
        options.handleFrames = c.handleFrames;
        options.keepGoing = 1;
        options.cueTimeoutMs = 30000;
        recorder.onEvent = [&](const SCaptureEvent& event) {
            if (c.stopAtStart && event.kind == eCaptureEventStart) {
                deck->Stop();
            }
        };
        CCaptureRunner runner(*deck, list, options, &recorder);
        RunFor(runner, 120000);
        recorder.onEvent = nullptr;
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
        for (std::size_t i = 0; i < c.clips.size(); ++i) {
            ExpectClip(runner, i, c.clips[i].outcome, c.clips[i].reason, c.clips[i].words);
        }
    }
}

class Thrower : public Recorder {
  public:
    void OnCaptureEvent(const SCaptureEvent& event) override {
        Recorder::OnCaptureEvent(event);
        if (event.kind == eCaptureEventStart || event.kind == eCaptureEventNote) {
            throw std::runtime_error("the recorder would not start");
        }
    }
};

TEST_F(CaptureRunnerTest, AListenerThatThrowsIsNotedAndTheRunGoesOn) {
    Start("");
    AddClip("one", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
    Thrower thrower;
    CCaptureRunner runner(*deck, list, options, &thrower);
    EXPECT_EQ(runner.Run(), 0);  // its sleeps run the virtual clock
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    ASSERT_EQ(thrower.Of(eCaptureEventNote).size(), 1u);
    EXPECT_NE(std::strstr(thrower.Of(eCaptureEventNote)[0].event.text, "the listener failed"),
              nullptr);
}

// A run that cannot start says why, in its first (and only) event.
TEST_F(CaptureRunnerTest, OptionsOutOfRangeOrAnEmptyListAreRefused) {
    Start("");
    struct Case {
        const char* words;
        std::function<void(SCaptureOptions&)> change;
        bool emptyList;
    };
    const Case cases[] = {
        {"the list has no clip", [](SCaptureOptions&) {}, true},
        {"preroll", [](SCaptureOptions& o) { o.prerollMs = -1; }, false},
        {"handles", [](SCaptureOptions& o) { o.handleFrames = -2; }, false},
        {"running frames", [](SCaptureOptions& o) { o.runningFrames = 0; }, false},
        {"timeout", [](SCaptureOptions& o) { o.cueTimeoutMs = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        list.Clear();
        if (!c.emptyList) {
            AddClip("one", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
        }
        SCaptureOptions given = options;
        c.change(given);
        recorder.told.clear();
        CCaptureRunner runner(*deck, list, given, &recorder);
        EXPECT_EQ(runner.GetSetupResult(), MACHERR_INVALID_ARGUMENT);
        EXPECT_EQ(runner.Step(), 0u);
        EXPECT_EQ(runner.GetState(), eCaptureRunFinished);
        ASSERT_EQ(recorder.told.size(), 1u);
        EXPECT_EQ(recorder.told[0].event.kind, eCaptureEventRunEnd);
        EXPECT_NE(std::strstr(recorder.told[0].event.text, c.words), nullptr)
            << recorder.told[0].event.text;
    }
}

// Each allocation of the runner's making that fails leaves a runner that says so and ends
// at its first step.
TEST_F(CaptureRunnerTest, ARunnerWithoutMemoryForItselfSaysSoAndEnds) {
    Start("");
    AddTwoClips();
    bool made = false;
    for (std::uint32_t nth = 1; nth < 100 && !made; ++nth) {
        SCOPED_TRACE(nth);
        recorder.told.clear();
        machctl::sim::FailNthAllocation(nth);
        CCaptureRunner runner(*deck, list, options, &recorder);
        machctl::sim::FailNthAllocation(0);
        made = runner.GetSetupResult() == 0;
        if (!made) {
            EXPECT_EQ(runner.GetSetupResult(), MACHERR_OUT_OF_MEMORY);
            EXPECT_EQ(runner.Run(), MACHERR_OUT_OF_MEMORY);
            EXPECT_EQ(runner.GetState(), eCaptureRunFinished);
        }
    }
    EXPECT_TRUE(made);
}

// A cue the deck refuses is tried again a second later, one that never completes is stopped
// and tried again at once; a second failure fails the clip. An in-point past the tape's end
// fails it at once: the deck winds to the end and stops there.
TEST_F(CaptureRunnerTest, ACueRefusedStalledOrOffTheTapeIsTriedOnceMoreThenFails) {
    struct Case {
        const char* emulator;
        std::uint32_t in;
        ECaptureOutcome outcome;
        ECaptureReason reason;
        std::int32_t attempts;
        const char* words;  // of the clip's text (or a note of a clip done)
    };
    const Case cases[] = {
        // The library sends a refused command three times: three refusals are one refused cue.
        {"fault=refuse-cue=3", Word(1, 0, 10, 0), eCaptureOutcomeDone, eCaptureReasonNone, 2,
         "the deck refused the cue to 01:00:08:00 (undefined command): trying again in 1 s"},
        {"fault=refuse-cue", Word(1, 0, 10, 0), eCaptureOutcomeFailed, eCaptureReasonCueRefused, 2,
         "the deck refused the cue to 01:00:08:00 (undefined command), twice"},
        // Two refused cues, and with keepGoing the next clip runs.
        {"fault=refuse-cue=6", Word(1, 0, 10, 0), eCaptureOutcomeFailed, eCaptureReasonCueRefused,
         2, "the deck refused the cue to 01:00:08:00 (undefined command), twice"},
        {"fault=cue-stall", Word(1, 0, 10, 0), eCaptureOutcomeFailed, eCaptureReasonCueTimeout, 2,
         "the cue to 01:00:08:00 did not complete within 5000 ms, twice"},
        {"", Word(5, 0, 0, 0), eCaptureOutcomeFailed, eCaptureReasonNotOnTape, 1,
         "the in-point 05:00:00:00 is not on the tape: the deck stopped at 02:59:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulator);
        StartCase(c.emulator);
        AddClip("one", c.in, c.in + 0x0400);
        AddClip("two", Word(1, 0, 20, 0), Word(1, 0, 24, 0));
        options.cueTimeoutMs = 5000;
        options.keepGoing = std::strcmp(c.emulator, "fault=refuse-cue=6") == 0 ? 1 : 0;
        if (c.reason == eCaptureReasonNotOnTape) {
            options.cueTimeoutMs = 300000;  // two hours of tape at 50 times play
        }
        CCaptureRunner runner(*deck, list, options, &recorder);
        RunFor(runner, 400000);
        ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
        const SCaptureResult result = ResultOf(runner, 0);
        EXPECT_EQ(result.attempts, c.attempts);
        if (c.outcome == eCaptureOutcomeDone) {
            ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
            EXPECT_TRUE(recorder.Said(eCaptureEventNote, c.words)) << recorder.Notes();
            EXPECT_EQ(result.refusals, 1);
            ExpectClip(runner, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
        } else {
            ExpectClip(runner, 0, c.outcome, c.reason, c.words);
            EXPECT_EQ(result.parts, 0);
            if (options.keepGoing != 0) {
                ExpectClip(runner, 1, eCaptureOutcomeDone, eCaptureReasonNone, "done");
            } else {
                ExpectClip(runner, 1, eCaptureOutcomeSkipped, eCaptureReasonRunStopped, "failed");
            }
        }
    }
}

// A damaged stretch inside a clip: the servo unlocks and the label repeats while the tape
// crosses it, then the servo locks again and the labels jump to the tape's position. The
// clip records it all and goes on to its out-point.
TEST_F(CaptureRunnerTest, ADamagedStretchIsRecordedWithItsUnlockAndRelock) {
    Start("damage=01:00:11:00-01:00:12:00,servo-lock=200");
    AddClip("one", Word(1, 0, 10, 0), Word(1, 0, 14, 0));
    UseDirectory();
    CCaptureRunner runner(*deck, list, options, &recorder);
    RunFor(runner, 60000);
    ASSERT_EQ(runner.GetState(), eCaptureRunFinished);
    ExpectClip(runner, 0, eCaptureOutcomeDone, eCaptureReasonNone, "done");
    const SCaptureResult result = ResultOf(runner, 0);
    EXPECT_EQ(result.servoUnlocks, 1);
    EXPECT_GT(result.repeats, 25);  // a second and the lock time of one label
    EXPECT_EQ(result.needsReview, 1);
    EXPECT_TRUE(recorder.Said(eCaptureEventNote, "the servo unlocked at 01:00:1"))
        << recorder.Notes();
    EXPECT_TRUE(recorder.Said(eCaptureEventNote, "the servo locked again at 01:00:1"));
    EXPECT_TRUE(recorder.Said(eCaptureEventNote, "the label 01:00:10:29 repeats"));
    const json sidecar = Sidecar(0, "one", 1);
    ASSERT_EQ(sidecar["unlocks"].size(), 1u);
    const json& unlock = sidecar["unlocks"][0];
    EXPECT_EQ(unlock["relocked"], true);
    EXPECT_GT(unlock["relock_tick_ms"].get<std::uint32_t>(),
              unlock["tick_ms"].get<std::uint32_t>() + 1000);
    EXPECT_GT(sidecar["marks"].size(), 25u);
    EXPECT_EQ(sidecar["frames"].size(), 4u * 30u + 1u);  // each frame's reading, start and stop
    EXPECT_EQ(sidecar["outcome"], "done");
}

}  // namespace
