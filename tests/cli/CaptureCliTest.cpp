// machctl capture: its hooks and its display as parts, then the command as a user runs it
// against machctl-deck on a pseudo-terminal, the hooks' moments checked against the deck's own
// record of the tape's position.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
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
#include <thread>
#include <vector>

#include "capture/CaptureRunner.h"
#include "emulator/PositionRecord.h"
#include "tests/support/ChildProcess.h"
#include "tools/host/Spawn.h"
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
    // The pieces in order; another hook's words may come between them.
    const std::string first = "long hook: " + std::string(4096, 'x') + "\n";
    const std::size_t at = all.find(first);
    ASSERT_NE(at, std::string::npos) << all.size();
    EXPECT_NE(all.find("long hook: " + std::string(5000 - 4096, 'x') + "\n", at + first.size()),
              std::string::npos)
        << all.size();
}

// A hook that writes without end holds up neither a launch nor the end: its first MiB goes to
// the log, then one line that says it was cut, and the pipe is still read so it never blocks.
TEST(CaptureHooks, AHookThatWritesWithoutEndHoldsUpNothing) {
    Lines log;
    machctl_cli::HookRunner hooks(log.Sink());
    ASSERT_TRUE(hooks.Launch("exec yes", "endless hook", {}));
    const std::string cut = "endless hook output cut after 1 MiB\n";
    for (int i = 0; i < 500 && !Has(log.All(), cut); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Has(log.All(), cut));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(hooks.Launch("echo next", "next hook", {}));
    const std::vector<std::string> left = hooks.Finish(std::chrono::milliseconds(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("endless hook (pid ", 0), 0u) << left[0];
    const pid_t pid = static_cast<pid_t>(std::atol(left[0].c_str() + 18));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);  // still writing, not blocked on a full pipe's end
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::lock_guard<std::mutex> guard(log.lock);
    std::size_t endless = 0;
    bool next = false;
    for (const std::string& line : log.lines) {
        endless += line == "endless hook: y" ? 1 : 0;
        next = next || line == "next hook: next";
    }
    EXPECT_EQ(endless, (std::size_t(1) << 20) / 2);
    EXPECT_TRUE(next);
}

TEST(CaptureHooks, TheVariablesTakeThePlaceOfTheProcesssOwn) {
    setenv("MACHCTL_DEVICE", "old", 1);
    const std::vector<std::string> environment =
        machctl_host::EnvironmentWith({{"MACHCTL_DEVICE", "/dev/ttyUSB0"}});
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
         "clip 2/3 'interview': stop at 01:02:05:03 (end_of_tape)"},
        {failed, "clip 3/3 'tail': failed (cue_refused): the deck refused the cue twice"},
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
    const json object = machctl_cli::CaptureEventJson(start, view, false);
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
    const json ended = machctl_cli::CaptureEventJson(end, view, true);
    EXPECT_EQ(ended["event"], "clip_end");
    EXPECT_EQ(ended["ok"], false);
    EXPECT_EQ(ended["outcome"], "incomplete");
    EXPECT_EQ(ended["reason"], "line_lost");
    // The run's end is ok only when every clip is done.
    const json run = machctl_cli::CaptureEventJson(Event(eCaptureEventRunEnd, -1), view, false);
    EXPECT_FALSE(run.contains("name"));
    EXPECT_EQ(run["event"], "run_end");
    EXPECT_EQ(run["ok"], false);
    EXPECT_EQ(machctl_cli::CaptureEventJson(Event(eCaptureEventRunEnd, -1), view, true)["ok"],
              true);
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
              "2  interview  01:02:00:00  01:03:00:00  incomplete (end_of_tape)  +0.00  "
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

// ---- The command against machctl-deck ----------------------------------------------------

using machctl_test::ChildProcess;

// A directory of the test's own, removed after it.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/machctl-capture-XXXXXX";
        path = mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        if (!path.empty()) {
            std::system(("rm -rf '" + path + "'").c_str());
        }
    }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name) << text;
        return path + "/" + name;
    }
    std::string path;
};

std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// machctl-deck on a pseudo-terminal of its own, with the deck options given.
class Deck {
  public:
    explicit Deck(std::vector<std::string> options = {}) : m_Process(Words(std::move(options))) {
        m_Process.WaitForText("\n", 5000, true);
        path = m_Process.out.substr(0, m_Process.out.find('\n'));
    }
    ~Deck() {
        m_Process.Signal(SIGTERM);
        m_Process.Wait(5000);
    }
    std::string path;

  private:
    static std::vector<std::string> Words(std::vector<std::string> options) {
        options.insert(options.begin(), MACHCTL_DECK_PATH);
        return options;
    }
    ChildProcess m_Process;
};

struct CliRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// machctl on the deck with the arguments, bounded to two minutes.
CliRun Machctl(const Deck& deck, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {MACHCTL_CLI_PATH, "--device", deck.path});
    ChildProcess child(arguments);
    const int exit = child.Finish(120000);
    return {exit, child.out, child.err};
}

// A hook that writes down what it was told, a line a call.
std::string Recorder(const std::string& file) {
    return "echo \"$MACHCTL_HOOK $MACHCTL_CLIP_INDEX $MACHCTL_CLIP_PART $MACHCTL_CLIP_NAME "
           "$MACHCTL_CLIP_IN $MACHCTL_CLIP_OUT $MACHCTL_DECK_MODEL $MACHCTL_SIDECAR\" >>" +
           file;
}

namespace emulator = machctl::emulator;

// The probe hook: it writes the moment it started, the hook and the clip's name.
std::string Probe(const std::string& file) {
    return std::string(MACHCTL_CAPTURE_PROBE_PATH) + " " + file;
}

// Each hook's moment checked against the deck's own record of the tape: where the heads were
// when the probe started, in labels from the clip's point (the in-point for a start, the
// out-point for a stop). The goal is under a frame, and ./run bench capture measures it; on a
// machine the suite loads, the bound here is a few frames, wide enough never to fail on a
// late scheduling, and narrow enough for a hook at the wrong point, for the wrong clip, or held
// up behind another to fail.
// The tape plays on after each stop (a postroll), so that a stop hook is measured on the tape
// at play speed, not on the next clip's cue at fifty times it.
const double kHookSlackFrames = 5;

void ExpectHooksAtTheirPoints(
    const std::string& positions, const std::string& probes,
    const std::vector<std::pair<emulator::Label, emulator::Label>>& clips) {
    std::vector<emulator::PositionMark> record;
    std::string error;
    ASSERT_TRUE(emulator::ReadPositionRecord(positions, &record, &error)) << error;
    const std::vector<std::string> lines = SplitLines(Read(probes));
    ASSERT_EQ(lines.size(), 2 * clips.size()) << Read(probes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream line(lines[i]);
        std::uint64_t ns = 0;
        std::string hook;
        line >> ns >> hook;
        const bool start = i % 2 == 0;
        EXPECT_EQ(hook, start ? "start" : "stop") << lines[i];
        const auto& clip = clips[i / 2];
        emulator::TapeAt at;
        ASSERT_TRUE(emulator::TapeAtTime(record, ns, emulator::TapeFormat::NonDrop30, &at));
        const double offset = at.label - emulator::CountOf(start ? clip.first : clip.second,
                                                           emulator::TapeFormat::NonDrop30);
        EXPECT_GT(offset, -1.0) << lines[i];  // never before its point
        EXPECT_LT(offset, kHookSlackFrames) << lines[i];
    }
}

const char* const kThreeClips =
    "# three short clips, the second with a preroll of its own\n"
    "name,in,out,preroll\n"
    "first,01:00:02:00,01:00:03:00,\n"
    "\"second, with a comma\",01:00:05:00,01:00:05:20,1.5\n"
    "third,01:00:08:10,01:00:09:00,\n";

// A three-clip CSV from the command line: the clips in order, done, each hook once with its
// clip's variables, at its point on the tape, a sidecar a clip and the
// summary, the table on stdout and the hooks' lines in the log.
TEST(CaptureCommand, ThreeClipsOfACsvListAreCapturedInOrder) {
    TempDir dir;
    const std::string list = dir.Write("tape.csv", kThreeClips);
    const std::string hooks = dir.path + "/hooks";
    const std::string probes = dir.path + "/probes";
    const std::string positions = dir.path + "/positions";
    CliRun run;
    {
        Deck deck({"--position-log", positions});
        run = Machctl(
            deck, {"capture", list, "--output", dir.path + "/out", "--preroll", "1", "--postroll",
                   "0.2", "--on-start", Probe(probes) + "; " + Recorder(hooks), "--on-stop",
                   Probe(probes) + "; " + Recorder(hooks) + "; echo stopped $MACHCTL_CLIP_NAME"});
    }
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    ExpectHooksAtTheirPoints(positions, probes,
                             {{{1, 0, 2, 0}, {1, 0, 3, 0}},
                              {{1, 0, 5, 0}, {1, 0, 5, 20}},
                              {{1, 0, 8, 10}, {1, 0, 9, 0}}});
    const std::string out = dir.path + "/out/";
    EXPECT_EQ(
        SplitLines(Read(hooks)),
        (std::vector<std::string>{
            "start 0 1 first 01:00:02:00 01:00:03:00 BVW-75 " + out + "000-first.capture.json",
            "stop 0 1 first 01:00:02:00 01:00:03:00 BVW-75 " + out + "000-first.capture.json",
            "start 1 1 second, with a comma 01:00:05:00 01:00:05:20 BVW-75 " + out +
                "001-second__with_a_comma.capture.json",
            "stop 1 1 second, with a comma 01:00:05:00 01:00:05:20 BVW-75 " + out +
                "001-second__with_a_comma.capture.json",
            "start 2 1 third 01:00:08:10 01:00:09:00 BVW-75 " + out + "002-third.capture.json",
            "stop 2 1 third 01:00:08:10 01:00:09:00 BVW-75 " + out + "002-third.capture.json",
        }));
    const char* const sidecars[] = {"000-first.capture.json",
                                    "001-second__with_a_comma.capture.json",
                                    "002-third.capture.json"};
    for (const char* name : sidecars) {
        const json sidecar = json::parse(Read(out + name), nullptr, false);
        ASSERT_TRUE(sidecar.is_object()) << name;
        EXPECT_EQ(sidecar["outcome"], "done") << name;
        EXPECT_EQ(sidecar["started"]["timecode"], sidecar["clip"]["in"]) << name;
    }
    const json summary = json::parse(Read(out + "capture-summary.json"), nullptr, false);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["clips"][1]["sidecar"], sidecars[1]);
    EXPECT_TRUE(Has(run.out, "3 clips: 3 done, 0 failed, 0 incomplete, 0 skipped")) << run.out;
    EXPECT_TRUE(Has(run.out, "summary: " + out + "capture-summary.json")) << run.out;
    const std::string log = Read(out + "capture.log");
    EXPECT_TRUE(
        Has(log, "clip 2/3 'second, with a comma' stop hook: stopped second, with a comma\n"))
        << log;
    EXPECT_TRUE(Has(run.err, "clip 3/3 'third': start at 01:00:08:10")) << run.err;
}

// An edit decision list with --json: its hooks at their points, one object a
// line, each clip's events in their order, the summary last.
TEST(CaptureCommand, AnEditDecisionListWithJsonLines) {
    TempDir dir;
    const std::string list =
        dir.Write("selects.edl",
                  "TITLE: SELECTS\n"
                  "FCM: NON-DROP FRAME\n"
                  "001  TAPE42   V     C        01:00:02:00 01:00:03:00 00:00:00:00 00:00:01:00\n"
                  "* FROM CLIP NAME: opening\n"
                  "002  TAPE42   V     C        01:00:05:00 01:00:06:00 00:00:01:00 00:00:02:00\n");
    const std::string probes = dir.path + "/probes";
    const std::string positions = dir.path + "/positions";
    CliRun run;
    {
        Deck deck({"--position-log", positions});
        run = Machctl(
            deck, {"--json", "capture", list, "--output", dir.path, "--preroll", "1", "--postroll",
                   "0.5", "--on-start", Probe(probes), "--on-stop", Probe(probes)});
    }
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    ExpectHooksAtTheirPoints(positions, probes,
                             {{{1, 0, 2, 0}, {1, 0, 3, 0}}, {{1, 0, 5, 0}, {1, 0, 6, 0}}});
    std::vector<json> objects;
    for (const std::string& line : SplitLines(run.out)) {
        objects.push_back(json::parse(line, nullptr, false));
        ASSERT_TRUE(objects.back().is_object()) << line;
        EXPECT_EQ(objects.back()["command"], "capture");
    }
    ASSERT_FALSE(objects.empty());
    std::map<int, std::vector<std::string>> kinds;  // each clip's events but its progress
    for (const json& object : objects) {
        if (object.contains("clip") && object["event"] != "progress" && object["event"] != "note") {
            kinds[object["clip"].get<int>()].push_back(object["event"]);
        }
    }
    const std::vector<std::string> order = {"clip_begin", "start", "stop", "clip_end"};
    EXPECT_EQ(kinds[0], order);
    EXPECT_EQ(kinds[1], order);
    const json& summary = objects.back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["done"], 2);
    EXPECT_EQ(summary["clips"][0]["name"], "opening");
    EXPECT_EQ(summary["clips"][1]["in"]["text"], "01:00:05:00");
    EXPECT_EQ(objects[objects.size() - 2]["event"], "run_end");
}

// A list with a problem is a usage error that names its line, before the device is opened
// (the device here names nothing: opening it would fail otherwise).
TEST(CaptureCommand, AListWithAProblemNamesItsLine) {
    TempDir dir;
    const std::string list = dir.Write(
        "bad.csv", "name,in,out\nfine,01:00:00:00,01:00:01:00\nbad,01:00:00:00,01:61:00:00\n");
    for (const bool json : {false, true}) {
        std::vector<std::string> words = {MACHCTL_CLI_PATH, "--device", "/nonexistent/deck"};
        if (json) {
            words.push_back("--json");
        }
        words.insert(words.end(), {"capture", list});
        ChildProcess child(words);
        EXPECT_EQ(child.Finish(), 2) << child.err;
        EXPECT_TRUE(Has(child.err, "machctl: " + list + ":3: ")) << child.err;
        if (json) {
            const nlohmann::json object = nlohmann::json::parse(child.out, nullptr, false);
            EXPECT_EQ(object["exit_status"], 2) << child.out;
            EXPECT_TRUE(Has(object["usage_error"].get<std::string>(), list + ":3: "));
        }
    }
}

// The options are checked before the device is opened, each refusal with what it takes.
TEST(CaptureCommand, TheOptionsAreCheckedBeforeTheDeviceIsOpened) {
    TempDir dir;
    const std::string list = dir.Write("tape.csv", kThreeClips);
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--preroll", "601"}, "--preroll takes seconds from 0 to 600"},
        {{"--postroll", "-1"}, "--postroll takes seconds from 0 to 600"},
        {{"--handles", "1.5"}, "--handles takes a number of frames from 0 to 300"},
        {{"--cue-timeout", "0"}, "--cue-timeout takes seconds from 1 to 3600"},
        {{"--lock-timeout", "601"}, "--lock-timeout takes seconds from 1 to 600"},
        {{"--dry-run", "--resume"}, "give one of them"},
        {{"--on-start", ""}, "an empty value names nothing"},
        {{"--output", std::string(CAPTURE_PATH_CAPACITY, 'd')}, "--output takes a directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {MACHCTL_CLI_PATH, "--device", "/nonexistent/deck",
                                          "capture", list};
        words.insert(words.end(), c.first.begin(), c.first.end());
        ChildProcess child(words);
        EXPECT_EQ(child.Finish(), 2) << c.second << child.err;
        EXPECT_TRUE(Has(child.err, c.second)) << child.err;
    }
    ChildProcess missing(
        {MACHCTL_CLI_PATH, "--device", "/nonexistent/deck", "capture", dir.path + "/none.csv"});
    EXPECT_EQ(missing.Finish(), 2);
    EXPECT_TRUE(Has(missing.err, dir.path + "/none.csv")) << missing.err;
}

// A dry run checks the list against the tape's counting: on a 25 fps tape frame 27 is no
// label (exit 2, the line named); a good list passes (exit 0); nothing is written.
TEST(CaptureCommand, ADryRunChecksTheListAgainstTheTape) {
    TempDir dir;
    const std::string bad = dir.Write(
        "pal.csv", "name,in,out\nfine,01:00:00:00,01:00:01:00\nbad,01:00:02:00,01:00:03:27\n");
    const std::string good = dir.Write("good.csv", "name,in,out\nfine,01:00:00:00,01:00:01:00\n");
    Deck deck({"--format", "pal"});
    const CliRun refused =
        Machctl(deck, {"capture", bad, "--dry-run", "--output", dir.path + "/o"});
    EXPECT_EQ(refused.exit, 2) << refused.err;
    EXPECT_TRUE(Has(refused.err, bad + ": line 3: error: ")) << refused.err;
    const CliRun passed =
        Machctl(deck, {"capture", good, "--dry-run", "--output", dir.path + "/o"});
    EXPECT_EQ(passed.exit, 0) << passed.err;
    EXPECT_TRUE(Has(passed.err, "run over: 1 clip checked")) << passed.err;
    EXPECT_TRUE(Has(passed.err, ": 0 errors")) << passed.err;
    EXPECT_NE(access((dir.path + "/o").c_str(), F_OK), 0);
    // With --json the summary's ok follows the exit status, though no clip was captured.
    for (const auto& [list, ok] : {std::pair<std::string, bool>{good, true}, {bad, false}}) {
        const CliRun checked =
            Machctl(deck, {"--json", "capture", list, "--dry-run", "--output", dir.path + "/o"});
        const std::vector<std::string> lines = SplitLines(checked.out);
        ASSERT_FALSE(lines.empty()) << checked.err;
        const json summary = json::parse(lines.back());
        EXPECT_EQ(summary["event"], "summary");
        EXPECT_EQ(summary["ok"], ok) << list;
    }
    // Without --dry-run the same check refuses the list before the tape moves.
    const CliRun run = Machctl(deck, {"capture", bad, "--output", dir.path + "/o"});
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_TRUE(Has(run.err, bad + ":3: ")) << run.err;
    EXPECT_NE(access((dir.path + "/o").c_str(), F_OK), 0);
}

// A start hook that writes without end: the run still ends, its clip done and the stop hook
// run, the hook's output cut in the log and the hook named as left running.
TEST(CaptureCommand, AHookThatWritesWithoutEndLetsTheRunEnd) {
    TempDir dir;
    const std::string hooks = dir.path + "/hooks";
    Deck deck;
    const CliRun run =
        Machctl(deck, {"capture", dir.Write("one.csv", "name,in,out\na,01:00:02:00,01:00:02:10\n"),
                       "--output", dir.path, "--preroll", "1", "--postroll", "0", "--on-start",
                       "exec yes", "--on-stop", Recorder(hooks)});
    const std::size_t left = run.err.find("start hook (pid ");
    if (left != std::string::npos) {
        kill(static_cast<pid_t>(std::atol(run.err.c_str() + left + 16)), SIGKILL);
    }
    EXPECT_EQ(run.exit, 0) << run.err.substr(0, 2000);
    EXPECT_NE(left, std::string::npos);
    EXPECT_TRUE(Has(run.err, "start hook output cut after 1 MiB")) << run.err.size();
    EXPECT_EQ(Read(hooks).rfind("stop 0 1 a ", 0), 0u) << Read(hooks);
    EXPECT_TRUE(Has(run.out, "summary: " + dir.path + "/")) << run.out;
}

// --resume after a run: the clips its sidecars say were done are skipped, their hooks not run,
// and the run counts as done (exit 0); a clip added to the list runs.
TEST(CaptureCommand, ResumeSkipsTheClipsDoneBefore) {
    TempDir dir;
    const std::string hooks = dir.path + "/hooks";
    const std::vector<std::string> options = {
        "--output", dir.path, "--preroll", "1", "--postroll", "0", "--on-start", Recorder(hooks)};
    Deck deck;
    std::vector<std::string> first = {
        "capture", dir.Write("one.csv", "name,in,out\na,01:00:02:00,01:00:02:10\n")};
    first.insert(first.end(), options.begin(), options.end());
    ASSERT_EQ(Machctl(deck, first).exit, 0);
    std::vector<std::string> again = {
        "capture",
        dir.Write("two.csv", "name,in,out\na,01:00:02:00,01:00:02:10\nb,01:00:04:00,01:00:04:10\n"),
        "--resume"};
    again.insert(again.end(), options.begin(), options.end());
    const CliRun run = Machctl(deck, again);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "skipped (done_before)")) << run.out;
    const std::vector<std::string> lines = SplitLines(Read(hooks));
    ASSERT_EQ(lines.size(), 2u) << Read(hooks);
    EXPECT_EQ(lines[1].rfind("start 1 1 b ", 0), 0u) << lines[1];
}

// A timecode break inside a clip with --split-on-break: the part ends there (its stop hook
// told why) and the next part starts at once, with its own sidecar, each hook told its part.
TEST(CaptureCommand, ABreakSplitsTheClipIntoParts) {
    TempDir dir;
    const std::string list = dir.Write("tape.csv", "name,in,out\nreel,01:00:02:00,01:00:05:00\n");
    const std::string hooks = dir.path + "/hooks";
    const std::string record =
        "echo \"$MACHCTL_HOOK $MACHCTL_CLIP_PART $MACHCTL_STOP_REASON "
        "$(basename $MACHCTL_SIDECAR)\" >>" +
        hooks;
    Deck deck({"--break", "01:00:04:00@01:00:03:00"});
    const CliRun run =
        Machctl(deck, {"capture", list, "--output", dir.path, "--preroll", "1", "--postroll", "0",
                       "--split-on-break", "--on-start", record, "--on-stop", record});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    // Part 1's stop and part 2's start are launched together: their lines come in either order.
    std::vector<std::string> lines = SplitLines(Read(hooks));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "start 1  000-reel.capture.json",
                         "start 2  000-reel.part2.capture.json",
                         "stop 1 break 000-reel.capture.json",
                         "stop 2  000-reel.part2.capture.json",
                     }));
    EXPECT_EQ(access((dir.path + "/000-reel.part2.capture.json").c_str(), F_OK), 0);
    EXPECT_TRUE(Has(run.err, "clip 1/1 'reel' part 2: start at 01:00:04:00")) << run.err;
}

// No tape: the clip fails and the run stops, exit 3, the table says why.
TEST(CaptureCommand, NoTapeEndsTheRunWithStatusThree) {
    TempDir dir;
    const std::string list = dir.Write("tape.csv", kThreeClips);
    Deck deck({"--no-tape"});
    const CliRun run = Machctl(deck, {"capture", list, "--output", dir.path, "--keep-going"});
    EXPECT_EQ(run.exit, 3) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "failed (no_tape)")) << run.out;
    EXPECT_TRUE(Has(run.out, "3 clips: 0 done, 1 failed, 0 incomplete, 2 skipped")) << run.out;
}

// A deck that refuses every cue: each clip is tried twice and fails; with --keep-going the run
// goes on to the next, and the table says why.
TEST(CaptureCommand, KeepGoingPastClipsThatFail) {
    TempDir dir;
    const std::string list = dir.Write(
        "tape.csv", "name,in,out\na,01:00:02:00,01:00:03:00\nb,01:00:05:00,01:00:06:00\n");
    Deck deck({"--fault", "refuse-cue"});
    const CliRun run = Machctl(deck, {"capture", list, "--output", dir.path, "--keep-going"});
    EXPECT_EQ(run.exit, 3) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "2 clips: 0 done, 2 failed, 0 incomplete, 0 skipped")) << run.out;
    EXPECT_TRUE(Has(run.out, "failed (cue_refused)")) << run.out;
}

// A deck in local mode pauses the run with the operator's words; SIGTERM ends it there.
TEST(CaptureCommand, LocalModePausesTheRunUntilStopped) {
    TempDir dir;
    const std::string list = dir.Write("tape.csv", kThreeClips);
    Deck deck({"--local"});
    ChildProcess child(
        {MACHCTL_CLI_PATH, "--device", deck.path, "capture", list, "--output", dir.path});
    ASSERT_TRUE(
        child.WaitForText("paused: the deck is in local mode: set its switch to remote", 30000))
        << child.err;
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Finish(), 143) << child.err;
    EXPECT_TRUE(Has(child.out, "3 clips: 0 done")) << child.out;
}

// SIGINT while a clip records: its stop hook runs (told why), the run ends with its summary
// and the signal's status.
TEST(CaptureCommand, SigintStopsTheClipUnderWay) {
    TempDir dir;
    const std::string list = dir.Write("long.csv", "name,in,out\nlong,01:00:02:00,01:01:00:00\n");
    const std::string hooks = dir.path + "/hooks";
    Deck deck;
    ChildProcess child({MACHCTL_CLI_PATH, "--device", deck.path, "capture", list, "--output",
                        dir.path, "--preroll", "1", "--on-start", Recorder(hooks), "--on-stop",
                        "echo \"$MACHCTL_HOOK $MACHCTL_STOP_REASON\" >>" + hooks});
    ASSERT_TRUE(child.WaitForText("'long': start at", 30000)) << child.err;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Finish(), 130) << child.err;
    const std::vector<std::string> lines = SplitLines(Read(hooks));
    ASSERT_EQ(lines.size(), 2u) << Read(hooks);
    EXPECT_EQ(lines[1], "stop stopped");
    EXPECT_TRUE(Has(child.out, "incomplete (stopped)")) << child.out;
}

// machctl with its stderr on a pseudo-terminal of the given width: what the terminal showed,
// and the exit status. Bounded to two minutes.
std::string OnATerminal(std::vector<std::string> arguments, unsigned short columns, int* exit) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return "";
    }
    const std::string slavePath = ptsname(master);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(master, TIOCSWINSZ, &size);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (bool done = false; !done && std::chrono::steady_clock::now() < end;) {
        done = waitpid(pid, &status, WNOHANG) == pid;
        pollfd fd = {master, POLLIN, 0};
        char buffer[4096];
        while (poll(&fd, 1, done ? 0 : 20) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(master);
    *exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

// On a terminal the run keeps one line that it rewrites (clip, timecode, phase, bars), never
// wider than the terminal, with the log's lines written above it.
TEST(CaptureCommand, ATerminalGetsOneUpdatingLine) {
    TempDir dir;
    const std::string list =
        dir.Write("tape.csv", "name,in,out\na clip with a long name,01:00:02:00,01:00:03:00\n");
    Deck deck;
    int exit = -1;
    const std::string shown =
        OnATerminal({MACHCTL_CLI_PATH, "--device", deck.path, "capture", list, "--output", dir.path,
                     "--preroll", "1", "--postroll", "0"},
                    60, &exit);
    EXPECT_EQ(exit, 0) << shown;
    EXPECT_TRUE(Has(shown, "'a clip with a long name': start at 01:00:02:00")) << shown;
    int updates = 0;
    std::size_t at = 0;
    while ((at = shown.find("\r\x1b[K", at)) != std::string::npos) {
        at += 4;
        const std::size_t end = shown.find_first_of("\r\n", at);
        const std::string line = shown.substr(at, end - at);
        if (line.rfind("clip 1/1 'a clip with a long name'  01:00:0", 0) == 0) {
            EXPECT_LE(line.size(), 59u) << line;
            ++updates;
        }
    }
    EXPECT_GE(updates, 5) << shown;
}

}  // namespace
