// machctl capture: its hooks and its display as parts, then the command as a user runs it
// against machctl-deck on a pseudo-terminal, the hooks' moments checked against the deck's own
// record of the tape's position.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "capture/CaptureRunner.h"
#include "tests/support/ChildProcess.h"
#include "tools/machctl/CaptureHooks.h"
#include "tools/machctl/CaptureProgress.h"

namespace {

using machctl_cli::CaptureView;
using nlohmann::json;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines a hook runner hands on, kept for the test.
struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;
    machctl_cli::HookRunner::LineSink Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock);
            lines.push_back(line);
        };
    }
    std::string All() {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const std::string& line : lines) {
            all += line + "\n";
        }
        return all;
    }
};

// The hook sees its clip's variables over machctl's environment, stdin from /dev/null, no
// descriptor of machctl's, a process group of its own and SIGPIPE at its default (machctl
// ignores it, and an ignored signal outlives exec); its stdout and stderr come back line by
// line under its label, a last line without its end too, then its exit status.
TEST(CaptureHooks, RunWithTheClipsVariablesAndTheirOutputGoesToTheLog) {
    signal(SIGPIPE, SIG_IGN);
    setenv("MACHCTL_CLIP_NAME", "from machctl's own environment", 1);
    const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: the spawn must close it
    ASSERT_GE(leaked, 3);
    Lines log;
    {
        machctl_cli::HookRunner hooks(log.Sink());
        const std::string command =
            "echo \"name=$MACHCTL_CLIP_NAME hook=$MACHCTL_HOOK\"; "
            "echo \"stdin=$(readlink /proc/$$/fd/0)\" >&2; "
            "ls /proc/$$/fd | tr '\\n' ' ' | sed 's/^/fds=/'; echo; "
            "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo own-group; "
            "grep SigIgn /proc/$$/status; printf 'no end'; exit 3";
        ASSERT_TRUE(hooks.Launch(command, "clip 1/3 'a b' start hook",
                                 {{"MACHCTL_HOOK", "start"}, {"MACHCTL_CLIP_NAME", "a b"}}));
        EXPECT_TRUE(hooks.Finish(std::chrono::seconds(10)).empty());
    }
    close(leaked);
    const std::string all = log.All();
    EXPECT_TRUE(Has(all, "clip 1/3 'a b' start hook: name=a b hook=start\n")) << all;
    EXPECT_TRUE(Has(all, "start hook: stdin=/dev/null\n")) << all;
    EXPECT_TRUE(Has(all, "start hook: fds=0 1 2 \n")) << all;
    EXPECT_TRUE(Has(all, "start hook: own-group\n")) << all;
    EXPECT_TRUE(Has(all, "start hook: no end\n")) << all;
    EXPECT_TRUE(Has(all, "clip 1/3 'a b' start hook exited with status 3\n")) << all;
    const std::size_t ignored = all.find("SigIgn:");
    ASSERT_NE(ignored, std::string::npos) << all;
    const unsigned long mask = std::strtoul(all.c_str() + ignored + 7, nullptr, 16);
    EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0ul) << all;
}

// The end waits for the hooks a bounded time and names those left running (not killed); a
// command the shell cannot run is its exit status in the log; a long line comes in pieces.
TEST(CaptureHooks, TheEndNamesTheHooksLeftRunning) {
    Lines log;
    machctl_cli::HookRunner hooks(log.Sink());
    ASSERT_TRUE(hooks.Launch("exec sleep 30", "slow hook", {}));
    ASSERT_TRUE(hooks.Launch("/nonexistent/recorder", "missing hook", {}));
    ASSERT_TRUE(hooks.Launch("head -c 5000 /dev/zero | tr '\\0' x", "long hook", {}));
    const auto began = std::chrono::steady_clock::now();
    const std::vector<std::string> left = hooks.Finish(std::chrono::milliseconds(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("slow hook (pid ", 0), 0u) << left[0];
    const pid_t pid = static_cast<pid_t>(std::atol(left[0].c_str() + 15));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);  // still there
    kill(pid, SIGKILL);
    const std::string all = log.All();
    EXPECT_TRUE(Has(all, "missing hook exited with status 127")) << all;
    EXPECT_TRUE(Has(all, "long hook: " + std::string(4096, 'x') +
                             "\nlong hook: " + std::string(5000 - 4096, 'x') + "\n"))
        << all.size();
}

TEST(CaptureHooks, TheVariablesTakeThePlaceOfTheProcesssOwn) {
    setenv("MACHCTL_DEVICE", "old", 1);
    const std::vector<std::string> environment =
        machctl_cli::HookEnvironment({{"MACHCTL_DEVICE", "/dev/ttyUSB0"}});
    int found = 0;
    for (const std::string& entry : environment) {
        found += entry.rfind("MACHCTL_DEVICE=", 0) == 0 ? 1 : 0;
        EXPECT_NE(entry, "MACHCTL_DEVICE=old");
    }
    EXPECT_EQ(found, 1);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "MACHCTL_DEVICE=/dev/ttyUSB0"),
              environment.end());
}

// 01:00:00:00 as a time word: hours, minutes, seconds, frames, a byte each.
std::uint32_t Word(int h, int m, int s, int f) {
    return static_cast<std::uint32_t>(h << 24 | m << 16 | s << 8 | f);
}

CaptureView ThreeClips(ETimeCodeFormat format = eTimeCodeFormatNonDrop) {
    CaptureView view;
    view.format = format;
    view.clips = {{"intro", Word(1, 0, 0, 0), Word(1, 0, 10, 0)},
                  {"interview", Word(1, 2, 0, 0), Word(1, 3, 0, 0)},
                  {"tail", Word(1, 5, 0, 0), Word(1, 5, 30, 0)}};
    return view;
}

SCaptureEvent Event(ECaptureEventKind kind, std::int32_t clip) {
    SCaptureEvent event{};
    event.kind = kind;
    event.clip = clip;
    event.part = 1;
    event.clipCount = 3;
    return event;
}

TEST(CaptureDisplay, TimesInTheTapesCounting) {
    EXPECT_EQ(machctl_cli::CaptureTimeText(Word(1, 2, 3, 4), eTimeCodeFormatNonDrop),
              "01:02:03:04");
    EXPECT_EQ(machctl_cli::CaptureTimeText(Word(1, 2, 3, 4), eTimeCodeFormatDropFrame),
              "01:02:03;04");
    struct Case {
        std::int32_t frames;
        ETimeCodeFormat format;
        const char* text;
    };
    const Case cases[] = {
        {0, eTimeCodeFormatNonDrop, "0.0 s"},
        {45, eTimeCodeFormatNonDrop, "1.5 s"},
        {-3, eTimeCodeFormat25, "0.0 s"},
        {3750, eTimeCodeFormat25, "2:30"},
        {30 * 3725, eTimeCodeFormatNonDrop, "1:02:05"},
        {3000, eTimeCodeFormatDropFrame, "1:40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machctl_cli::CaptureDurationText(c.frames, c.format), c.text) << c.frames;
    }
}

// The terminal's line: clip k of n, its name, the tape's timecode, the phase and the time to
// the point, two bars; never wider than the terminal, a name's control bytes escaped and its
// UTF-8 not cut inside a character.
TEST(CaptureDisplay, TheTerminalLineFitsAndSaysWhereTheClipStands) {
    CaptureView view = ThreeClips(eTimeCodeFormatDropFrame);
    SCaptureEvent event = Event(eCaptureEventProgress, 1);
    event.timeCode = Word(1, 2, 30, 4);
    event.phase = eCapturePhaseRecording;
    event.framesToPoint = 899;
    event.clipFraction = 0.5;
    event.runFraction = 1.0 / 3;
    EXPECT_EQ(machctl_cli::CaptureStatusLine(event, view, 200),
              "clip 2/3 'interview'  01:02:30;04  recording, out in 30.0 s  clip [#####.....]  "
              "run [###.......]");
    event.phase = eCapturePhasePreroll;
    event.framesToPoint = 120;
    event.clipFraction = 0;
    EXPECT_TRUE(Has(machctl_cli::CaptureStatusLine(event, view, 200), "preroll, in in 4.0 s"));
    view.clips[1].name = "\x1b[2J\xc3\xa9t\xc3\xa9";  // an escape sequence, then "été"
    const std::string line = machctl_cli::CaptureStatusLine(event, view, 200);
    EXPECT_EQ(line.rfind("clip 2/3 '\\e[2J\xc3\xa9t\xc3\xa9'", 0), 0u) << line;
    EXPECT_EQ(machctl_cli::CaptureStatusLine(event, view, 17), "clip 2/3 '\\e[2J\xc3\xa9t");
}

// Each kind of event as the log's line.
TEST(CaptureDisplay, EveryEventIsALineOfTheLog) {
    const CaptureView view = ThreeClips();
    struct Case {
        SCaptureEvent event;
        const char* line;
    };
    auto with = [](SCaptureEvent event, std::uint32_t timeCode, double offset,
                   ECaptureReason reason, const char* text) {
        event.timeCode = timeCode;
        event.target = timeCode;
        event.offsetFrames = offset;
        event.reason = reason;
        std::snprintf(event.text, sizeof event.text, "%s", text);
        return event;
    };
    SCaptureEvent failed = with(Event(eCaptureEventClipEnd, 2), 0, 0, eCaptureReasonCueRefused,
                                "the deck refused the cue twice");
    failed.outcome = eCaptureOutcomeFailed;
    SCaptureEvent part =
        with(Event(eCaptureEventStart, 0), Word(1, 0, 4, 0), 0.25, eCaptureReasonNone, "");
    part.part = 2;
    const Case cases[] = {
        {with(Event(eCaptureEventClipBegin, 0), Word(0, 59, 55, 0), 0, eCaptureReasonNone, ""),
         "clip 1/3 'intro': cueing to 00:59:55:00 (in 01:00:00:00, out 01:00:10:00)"},
        {with(Event(eCaptureEventStart, 0), Word(1, 0, 0, 0), 0.4, eCaptureReasonNone, ""),
         "clip 1/3 'intro': start at 01:00:00:00 (+0.40 frames)"},
        {part, "clip 1/3 'intro' part 2: start at 01:00:04:00 (+0.25 frames)"},
        {with(Event(eCaptureEventStop, 1), Word(1, 3, 0, 0), -0.1, eCaptureReasonNone, ""),
         "clip 2/3 'interview': stop at 01:03:00:00 (-0.10 frames)"},
        {with(Event(eCaptureEventStop, 1), Word(1, 2, 5, 3), 0, eCaptureReasonEndOfTape, ""),
         "clip 2/3 'interview': stop at 01:02:05:03 (end-of-tape)"},
        {failed, "clip 3/3 'tail': failed (cue-refused): the deck refused the cue twice"},
        {with(Event(eCaptureEventNote, 1), Word(1, 2, 7, 0), 0, eCaptureReasonNone,
              "timecode break: 01:02:06:29 then 01:10:00:00"),
         "clip 2/3 'interview' at 01:02:07:00: timecode break: 01:02:06:29 then 01:10:00:00"},
        {with(Event(eCaptureEventPaused, -1), 0, 0, eCaptureReasonLocal,
              "the deck is in local mode: set its switch to remote"),
         "paused: the deck is in local mode: set its switch to remote"},
        {with(Event(eCaptureEventRunEnd, -1), 0, 0, eCaptureReasonNone,
              "3 clips: 2 done, 1 failed, 0 incomplete, 0 skipped"),
         "run over: 3 clips: 2 done, 1 failed, 0 incomplete, 0 skipped"},
        {with(Event(eCaptureEventProgress, 0), 0, 0, eCaptureReasonNone, ""), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machctl_cli::CaptureEventText(c.event, view), c.line);
    }
}

TEST(CaptureDisplay, JsonNamesTheEventAndItsMembers) {
    const CaptureView view = ThreeClips();
    SCaptureEvent start = Event(eCaptureEventStart, 0);
    start.timeCode = Word(1, 0, 0, 1);
    start.offsetFrames = 1.25;
    const json object = machctl_cli::CaptureEventJson(start, view);
    EXPECT_EQ(object["command"], "capture");
    EXPECT_EQ(object["ok"], true);
    EXPECT_EQ(object["event"], "start");
    EXPECT_EQ(object["name"], "intro");
    EXPECT_EQ(object["clip"], 0);
    EXPECT_EQ(object["part"], 1);
    EXPECT_EQ(object["timecode"]["text"], "01:00:00:01");
    EXPECT_EQ(object["offset_frames"], 1.25);
    SCaptureEvent end = Event(eCaptureEventClipEnd, 1);
    end.outcome = eCaptureOutcomeIncomplete;
    end.reason = eCaptureReasonLineLost;
    const json ended = machctl_cli::CaptureEventJson(end, view);
    EXPECT_EQ(ended["event"], "clip_end");
    EXPECT_EQ(ended["ok"], false);
    EXPECT_EQ(ended["outcome"], "incomplete");
    EXPECT_EQ(ended["reason"], "line_lost");
    const json run = machctl_cli::CaptureEventJson(Event(eCaptureEventRunEnd, -1), view);
    EXPECT_FALSE(run.contains("name"));
    EXPECT_EQ(run["event"], "run_end");
}

// The table: a row a clip, the offsets where it started, the stretches to look at and why a
// clip was not done; the counts last. A clip done in an earlier run counts as done for the
// exit status.
TEST(CaptureDisplay, TheSummaryTableAndItsCounts) {
    const CaptureView view = ThreeClips();
    std::vector<SCaptureResult> results(3);
    results[0].outcome = eCaptureOutcomeDone;
    results[0].parts = 1;
    results[0].startedAt = Word(1, 0, 0, 0);
    results[0].stoppedAt = Word(1, 0, 10, 0);
    results[0].startOffsetFrames = 0.31;
    results[0].stopOffsetFrames = -0.2;
    results[1].outcome = eCaptureOutcomeIncomplete;
    results[1].reason = eCaptureReasonEndOfTape;
    results[1].parts = 1;
    results[1].breaks = 2;
    results[1].servoUnlocks = 1;
    results[1].needsReview = 1;
    std::snprintf(results[1].text, sizeof results[1].text, "the tape ended at 01:02:05:03");
    results[2].outcome = eCaptureOutcomeSkipped;
    results[2].reason = eCaptureReasonDoneBefore;
    const std::vector<std::string> table = machctl_cli::CaptureSummaryTable(results, view);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0],
              "#  clip       in           out          outcome                   start  "
              "stop   look at");
    EXPECT_EQ(table[1],
              "1  intro      01:00:00:00  01:00:10:00  done                      +0.31  "
              "-0.20");
    EXPECT_EQ(table[2],
              "2  interview  01:02:00:00  01:03:00:00  incomplete (end-of-tape)  +0.00  "
              "-      2 breaks, 1 servo unlock; the tape ended at 01:02:05:03");
    EXPECT_EQ(table[3].rfind("3  tail", 0), 0u);
    EXPECT_EQ(table[4], "3 clips: 1 done, 0 failed, 1 incomplete, 1 skipped; 1 to look at again");

    machctl_cli::CaptureTally tally = machctl_cli::TallyCapture(results);
    EXPECT_FALSE(tally.allDone);
    results[1].outcome = eCaptureOutcomeDone;
    EXPECT_TRUE(machctl_cli::TallyCapture(results).allDone);
    results[2].reason = eCaptureReasonRunStopped;
    EXPECT_FALSE(machctl_cli::TallyCapture(results).allDone);

    const json summary = machctl_cli::CaptureSummaryJson(results, view);
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["done"], 2);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["clips"][0]["start_offset_frames"], 0.31);
    EXPECT_EQ(summary["clips"][0]["started_at"]["text"], "01:00:00:00");
    EXPECT_TRUE(summary["clips"][2]["started_at"].is_null());
}

}  // namespace
