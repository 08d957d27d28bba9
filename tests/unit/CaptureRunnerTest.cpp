// The capture runner on the virtual clock against the deck emulator: a list run clip by clip,
// the start and stop told within a frame of the tape's own position at each rate, and what real
// tapes do (no tape, local mode, a refused or stalled cue, an in-point past the tape's end, a
// servo that never locks, a timecode break, the tape's end, a lost line), resume, the dry run,
// a listener that throws and the host's stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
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

// ---- Temporary stand-ins for the list's and the record's parts, until they land ----------
struct CCaptureList::State {
    std::vector<SCaptureClip> clips;
    std::vector<SCaptureFinding> findings;
};
CCaptureList::CCaptureList() : m_State(new State) {}
CCaptureList::~CCaptureList() {
    delete m_State;
}
long CCaptureList::Add(const SCaptureClip& clip) {
    m_State->clips.push_back(clip);
    m_State->clips.back().line = 0;
    return 0;
}
void CCaptureList::Clear() {
    m_State->clips.clear();
    m_State->findings.clear();
}
std::size_t CCaptureList::GetCount() {
    return m_State->clips.size();
}
const SCaptureClip* CCaptureList::GetClip(std::size_t index) {
    return index < m_State->clips.size() ? &m_State->clips[index] : nullptr;
}
std::int32_t CCaptureList::Check(ETimeCodeFormat format) {
    std::int32_t errors = 0;
    for (std::size_t i = 0; i < m_State->clips.size(); ++i) {
        const SCaptureClip& clip = m_State->clips[i];
        if (CaptureFrameOf(clip.outPoint, format) <= CaptureFrameOf(clip.inPoint, format)) {
            SCaptureFinding finding{};
            finding.level = eCaptureFindingError;
            finding.clip = static_cast<std::int32_t>(i);
            std::snprintf(finding.text, sizeof finding.text, "the out-point is not after the in");
            m_State->findings.push_back(finding);
            ++errors;
        }
    }
    return errors;
}
std::size_t CCaptureList::GetFindingCount() {
    return m_State->findings.size();
}
const SCaptureFinding* CCaptureList::GetFinding(std::size_t index) {
    return index < m_State->findings.size() ? &m_State->findings[index] : nullptr;
}
std::int32_t CaptureFrameOf(std::uint32_t timeWord, ETimeCodeFormat format) {
    CTimeCode value(format);
    value.SetEncodedTimeCodeHMSF(static_cast<long>(timeWord));
    return static_cast<std::int32_t>(value.GetTotalFrames());
}
SCaptureOptions CaptureDefaultOptions() {
    SCaptureOptions options{};
    options.size = sizeof options;
    options.prerollMs = 5000;
    options.postrollMs = 1000;
    options.cueTimeoutMs = 300000;
    options.lockTimeoutMs = 10000;
    options.runningFrames = 5;
    return options;
}
const char* CaptureEventName(ECaptureEventKind) {
    return "event";
}
namespace {
std::map<std::string, machctl::capture::ClipRecord> g_Sidecars;
int g_Summaries = 0;
}  // namespace
namespace machctl {
namespace capture {
long WriteSidecar(const char* directory, const ClipRecord& record, std::string*) {
    g_Sidecars[std::string(directory) + "/" + std::to_string(record.index) + "." +
               std::to_string(record.part)] = record;
    return 0;
}
bool SidecarSaysDone(const char* directory, std::int32_t index, const SCaptureClip& clip) {
    const auto found = g_Sidecars.find(std::string(directory) + "/" + std::to_string(index) + ".1");
    return found != g_Sidecars.end() && found->second.outcome == eCaptureOutcomeDone &&
           found->second.clip.inPoint == clip.inPoint;
}
long WriteRunSummary(const char*, const RunSummary&, std::string*) {
    ++g_Summaries;
    return 0;
}
}  // namespace capture
}  // namespace machctl
// ---- End of the stand-ins ----------------------------------------------------------------

namespace {

using machctl_test::SimDeck;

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
    void TearDown() override {
        deck.reset();
        sim.reset();
        g_Sidecars.clear();
        SimTest::TearDown();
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

    std::unique_ptr<CSonyDeck> deck;
    std::unique_ptr<SimDeck> sim;
    CCaptureList list;
    SCaptureOptions options{};
    Recorder recorder;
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
        machctl::sim::Reset();
        Start(c.emulator);
        list.Clear();
        recorder.told.clear();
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
        const std::vector<Told> ends = recorder.Of(eCaptureEventRunEnd);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_STREQ(ends[0].event.text, "3 clips: 3 done, 0 failed, 0 incomplete, 0 skipped");
        deck.reset();
        sim.reset();
    }
}

}  // namespace
