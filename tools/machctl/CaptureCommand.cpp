// machctl capture LIST: the clips of a list captured in order by a runner of the library
// (capture/CaptureRunner.h), stepped on this thread; the operator's hooks run at each start and
// stop (CaptureHooks.h), and the run shows on the terminal as it goes (CaptureProgress.h).
//
// The run's log (the events as lines, what the hooks write) goes to stderr and to capture.log
// in the output directory, each line with its time; with --json the events are objects on
// stdout instead, and stderr keeps the hooks' lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/CaptureRecord.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/host/Files.h"
#include "tools/host/Terminal.h"
#include "tools/machctl/Arguments.h"
#include "tools/machctl/CaptureHooks.h"
#include "tools/machctl/CaptureProgress.h"
#include "tools/machctl/DeckMachine.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Ports.h"
#include "tools/machctl/Session.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {
namespace {

const char* const kLogFileName = "capture.log";
const double kMostRollSeconds = 600;
const long kMostHandles = 300;
const long kMostCueTimeoutSeconds = 3600;
const long kMostLockTimeoutSeconds = 600;
// How long the run's end waits for the hooks still running.
const auto kHookBound = std::chrono::seconds(10);
// The longest sleep between two steps: a stop signal is taken within it.
const std::uint32_t kLongestSleepMs = 50;

// --preroll and --postroll: seconds of tape (a decimal) as milliseconds, from 0 to the most;
// nothing when not given, false with the message for other text.
bool ParseRoll(const std::string& text, const char* option, std::int32_t* ms, std::string* error) {
    double seconds = 0;
    if (text.empty()) {
        return true;
    }
    if (!ParseDecimalDouble(text, &seconds) || seconds < 0 || seconds > kMostRollSeconds) {
        *error = std::string(option) + " takes seconds from 0 to " +
                 std::to_string(static_cast<int>(kMostRollSeconds)) + " (5, 2.5), not '" + text +
                 "'";
        return false;
    }
    *ms = static_cast<std::int32_t>(seconds * 1000 + 0.5);
    return true;
}

// --cue-timeout and --lock-timeout: whole seconds from 1 to the most, as milliseconds.
bool ParseTimeout(const std::string& text, const char* option, long most, std::uint32_t* ms,
                  std::string* error) {
    long seconds = 0;
    if (text.empty()) {
        return true;
    }
    if (!ParseDecimalLong(text, 1, most, &seconds)) {
        *error = std::string(option) + " takes seconds from 1 to " + std::to_string(most) +
                 ", not '" + text + "'";
        return false;
    }
    *ms = static_cast<std::uint32_t>(seconds) * 1000u;
    return true;
}

// "tape.csv:12: message", "tape.csv: message" for the list as a whole.
std::string FindingText(const std::string& list, const SCaptureFinding& finding) {
    return list + (finding.line > 0 ? ":" + std::to_string(finding.line) : "") + ": " +
           (finding.level == eCaptureFindingWarning ? "warning: " : "") + finding.text;
}

// The list's findings from the first given: the warnings said as notes, the errors as lines
// of the text answered (empty when none).
std::string ListErrors(CCaptureList& list, const std::string& path, std::size_t first) {
    std::string errors;
    for (std::size_t i = first; i < list.GetFindingCount(); ++i) {
        const SCaptureFinding& finding = *list.GetFinding(i);
        if (finding.level == eCaptureFindingWarning) {
            Note(FindingText(path, finding));
        } else {
            errors += (errors.empty() ? "" : "\n") + FindingText(path, finding);
        }
    }
    if (list.GetFindingsDropped() > 0) {
        errors += "\n" + path + ": " + std::to_string(list.GetFindingsDropped()) +
                  " problems more, not shown";
    }
    return errors;
}

// Reads the list of the argument; false with every error found in it, its line first.
bool ReadList(Options* options, std::string* error) {
    const std::string& path = options->argument;
    std::shared_ptr<CCaptureList> list(new CCaptureList);
    if (!list) {
        *error = "out of memory reading " + path;
        return false;
    }
    const long read = list->ParseFile(path.c_str());
    const std::string errors = ListErrors(*list, path, 0);
    if (read == MACHERR_OUT_OF_MEMORY) {
        *error = "out of memory reading " + path;
        return false;
    }
    if (read != 0 || list->GetCount() == 0) {
        *error = read != 0 ? errors : path + ": the list holds no clip";
        return false;
    }
    options->captureList = list;
    return true;
}

// The tape's counting: the deck's reading (true), else its rate (false: no reading, as
// without a tape).
bool TapeFormat(CommandMachine& machine, ETimeCodeFormat* format) {
    CTimeCode read;
    if (machine.GetTimeCode(read) == 0 && read.GetTimeCodeFormat() != eTimeCodeFormatUndetermined) {
        *format = read.GetTimeCodeFormat();
        return true;
    }
    const ESonyFrameRate rate = machine.GetTapeFrameRate();
    *format = rate == eSonyFrameRate25   ? eTimeCodeFormat25
              : rate == eSonyFrameRate24 ? eTimeCodeFormat24
                                         : eTimeCodeFormatNonDrop;
    return false;
}

CaptureView ViewOf(CCaptureList& list, ETimeCodeFormat format) {
    CaptureView view;
    view.format = format;
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        const SCaptureClip& clip = *list.GetClip(i);
        view.clips.push_back({clip.name, clip.inPoint, clip.outPoint});
    }
    return view;
}

std::size_t TerminalWidth() {
    int rows = 0;
    int columns = 0;
    return machctl_host::TerminalSize(machctl_host::Stream::Error, &rows, &columns) && columns > 1
               ? static_cast<std::size_t>(columns - 1)
               : 79;
}

// Where the run's lines go: stderr (a terminal keeps one updating line under them) and the log
// file, each line with the time it was made. Called from the stepping thread and the hooks'
// reader.
class CaptureConsole {
  public:
    CaptureConsole(bool terminal, machctl_host::OutputFile& log)
        : m_Terminal(terminal), m_Log(log) {}
    // A line of the log; on stderr too when shown.
    void Line(const std::string& text, bool shown) {
        const auto now = std::chrono::system_clock::now();
        const std::string safe = TerminalText(text);
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Log.IsOpen()) {
            // The log is a copy: stderr still shows a line it did not take.
            m_Log.Write(WallText(now) + " " + safe + "\n");
        }
        if (shown) {
            const std::string clear = m_Status.empty() ? "" : "\r\x1b[K";
            std::fprintf(stderr, "%s%s %s\n%s", clear.c_str(),
                         ClockText(std::chrono::system_clock::to_time_t(now)).c_str(), safe.c_str(),
                         m_Status.c_str());
            std::fflush(stderr);
        }
    }
    // The terminal's updating line (nothing without a terminal); empty clears it.
    void Status(const std::string& text) {
        if (!m_Terminal) {
            return;
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Status = text;
        std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
        std::fflush(stderr);
    }

  private:
    const bool m_Terminal;
    machctl_host::OutputFile& m_Log;
    std::mutex m_Lock;
    std::string m_Status;
};

// What a run needs to say and to launch, beside the runner.
struct CaptureSetting {
    const Options& given;
    std::string device;
    std::string model;
    std::string outputDirectory;  // empty on a dry run
};

// The runner's events: the hooks launched first (the next reading waits for the call), then
// shown.
class CaptureDisplay : public CCaptureListener {
  public:
    CaptureDisplay(const CaptureSetting& setting, const CaptureView& view, bool terminal,
                   CaptureConsole& console, HookRunner& hooks)
        : m_Setting(setting),
          m_View(view),
          m_Terminal(terminal),
          m_Console(console),
          m_Hooks(hooks) {}

    void OnCaptureEvent(const SCaptureEvent& event) override {
        const bool start = event.kind == eCaptureEventStart;
        if (start || event.kind == eCaptureEventStop) {
            Launch(event, start);
        }
        const bool json = m_Setting.given.json;
        if (json) {
            const bool runEnd = event.kind == eCaptureEventRunEnd;
            std::printf("%s\n",
                        JsonLine(CaptureEventJson(event, m_View, runEnd && RunDone())).c_str());
            std::fflush(stdout);
        }
        if (event.kind == eCaptureEventNote && m_Setting.given.capture.dryRun != 0) {
            // A dry run's notes are the list's findings, each naming its line.
            m_Console.Line(m_Setting.given.argument + ": " + event.text, !json);
            return;
        }
        if (event.kind != eCaptureEventProgress) {
            m_Console.Line(CaptureEventText(event, m_View), !json);
            return;
        }
        if (!json) {
            m_Console.Status(CaptureStatusLine(event, m_View, TerminalWidth()));
        }
        // The log, and stderr without a terminal, get a line as a clip enters each phase.
        if (event.clip != m_Clip || event.part != m_Part || event.phase != m_Phase) {
            m_Clip = event.clip;
            m_Part = event.part;
            m_Phase = event.phase;
            const std::string text = CaptureProgressText(event, m_View);
            if (!text.empty()) {
                m_Console.Line(text, !json && !m_Terminal);
            }
        }
    }

    // The runner whose results the run's end tallies.
    void Follow(CCaptureRunner* runner) { m_Runner = runner; }

  private:
    bool RunDone() {
        std::vector<SCaptureResult> results(m_View.clips.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (m_Runner == nullptr || m_Runner->GetResult(i, &results[i]) != 0) {
                return false;
            }
        }
        return TallyCapture(results).allDone;
    }

    void Launch(const SCaptureEvent& event, bool start) {
        const std::string& command =
            start ? m_Setting.given.captureOnStart : m_Setting.given.captureOnStop;
        if (command.empty() || event.clip < 0 ||
            static_cast<std::size_t>(event.clip) >= m_View.clips.size()) {
            return;
        }
        const CaptureView::Clip& clip = m_View.clips[static_cast<std::size_t>(event.clip)];
        char sidecar[CAPTURE_PATH_CAPACITY] = "";
        const bool named = !m_Setting.outputDirectory.empty() &&
                           CaptureSidecarName(event.clip, clip.name.c_str(), event.part, sidecar,
                                              sizeof sidecar) == 0;
        const HookVariables variables = {
            {"MACHCTL_HOOK", start ? "start" : "stop"},
            {"MACHCTL_CLIP_NAME", clip.name},
            {"MACHCTL_CLIP_INDEX", std::to_string(event.clip)},
            {"MACHCTL_CLIP_PART", std::to_string(event.part)},
            {"MACHCTL_CLIP_IN", CaptureTimeText(clip.in, m_View.format)},
            {"MACHCTL_CLIP_OUT", CaptureTimeText(clip.out, m_View.format)},
            {"MACHCTL_TIMECODE", CaptureTimeText(event.timeCode, m_View.format)},
            {"MACHCTL_STOP_REASON", start ? "" : CaptureReasonName(event.reason)},
            {"MACHCTL_DECK_MODEL", m_Setting.model},
            {"MACHCTL_DEVICE", m_Setting.device},
            {"MACHCTL_SIDECAR", named ? m_Setting.outputDirectory + "/" + sidecar : ""},
            {"MACHCTL_OUTPUT_DIR", m_Setting.outputDirectory},
        };
        m_Hooks.Launch(command,
                       CaptureClipLabel(event, m_View) + (start ? " start" : " stop") + " hook",
                       variables);
    }

    const CaptureSetting& m_Setting;
    const CaptureView& m_View;
    const bool m_Terminal;
    CaptureConsole& m_Console;
    HookRunner& m_Hooks;
    CCaptureRunner* m_Runner = nullptr;
    std::int32_t m_Clip = -1;
    std::int32_t m_Part = 0;
    ECapturePhase m_Phase = eCapturePhaseIdle;
};

// The directory made (with its parents) and capture.log opened in it to append; false with the
// reason when it cannot be.
bool OpenRunLog(const std::string& directory, machctl_host::OutputFile* log, std::string* failure) {
    std::error_code madeDirectory;
    std::filesystem::create_directories(directory, madeDirectory);
    if (madeDirectory) {
        *failure = "make the output directory " + directory + ": " + madeDirectory.message();
        return false;
    }
    // A file made and taken away again: the sidecars are new files there, and a log that is
    // there already can be open to appending in a directory that takes no new file.
    std::string reason;
    if (!machctl_host::TakesNewFile(directory, &reason)) {
        *failure = "the output directory " + directory +
                   " takes no new file (the sidecars are written there): " + reason;
        return false;
    }
    const std::string path = directory + "/" + kLogFileName;
    if (log->Open(path, machctl_host::OutputFile::Mode::Append, &reason) !=
        machctl_host::OutputFile::Opened::Ok) {
        *failure = "open " + path + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace

bool ParseCaptureOptions(Options* options, std::string* error) {
    SCaptureOptions& run = options->capture;
    run = CaptureDefaultOptions();
    long handles = 0;
    if (!ParseRoll(options->capturePrerollText, "--preroll", &run.prerollMs, error) ||
        !ParseRoll(options->capturePostrollText, "--postroll", &run.postrollMs, error) ||
        !ParseTimeout(options->captureCueTimeoutText, "--cue-timeout", kMostCueTimeoutSeconds,
                      &run.cueTimeoutMs, error) ||
        !ParseTimeout(options->captureLockTimeoutText, "--lock-timeout", kMostLockTimeoutSeconds,
                      &run.lockTimeoutMs, error)) {
        return false;
    }
    if (!options->captureHandlesText.empty()) {
        if (!ParseDecimalLong(options->captureHandlesText, 0, kMostHandles, &handles)) {
            *error = "--handles takes a number of frames from 0 to " +
                     std::to_string(kMostHandles) + ", not '" + options->captureHandlesText + "'";
            return false;
        }
        run.handleFrames = static_cast<std::int32_t>(handles);
    }
    run.keepGoing = options->captureKeepGoing ? 1 : 0;
    run.splitOnBreak = options->captureSplitOnBreak ? 1 : 0;
    run.resume = options->captureResume ? 1 : 0;
    run.rewind = options->captureRewind ? 1 : 0;
    run.dryRun = options->captureDryRun ? 1 : 0;
    if (options->captureOutput.size() + 1 > CAPTURE_PATH_CAPACITY) {
        *error = "--output takes a directory path of at most " +
                 std::to_string(CAPTURE_PATH_CAPACITY - 1) + " bytes";
        return false;
    }
    if (options->captureDryRun && options->captureResume) {
        *error =
            "--dry-run checks the list and captures nothing, and --resume goes on with a "
            "capture: give one of them";
        return false;
    }
    return ReadList(options, error);
}

int RunCapture(Session& session) {
    const Options& given = session.Given();
    CommandMachine& machine = session.Machine();
    const bool dryRun = given.capture.dryRun != 0;
    StopOnHangUp();  // a closed terminal ends the run as Ctrl-C does, stop hooks and summary
    const char* model = machine.GetModelName();
    CaptureSetting setting{given, given.device.empty() ? DevicePathOf(given.port) : given.device,
                           model != nullptr ? model : "", dryRun ? "" : given.captureOutput};
    SCaptureOptions options = given.capture;
    std::snprintf(options.device, sizeof options.device, "%s", setting.device.c_str());
    std::snprintf(options.outputDirectory, sizeof options.outputDirectory, "%s",
                  setting.outputDirectory.c_str());
    CCaptureList& list = *given.captureList;
    ETimeCodeFormat format = eTimeCodeFormatNonDrop;
    const bool formatRead = TapeFormat(machine, &format);
    const CaptureView view = ViewOf(list, format);
    // Points the tape cannot hold stop the run before the tape moves (a dry run says them).
    if (!dryRun && formatRead) {
        const std::size_t known = list.GetFindingCount();
        if (list.Check(view.format) > 0) {
            return UsageError(given.json, "capture", ListErrors(list, given.argument, known));
        }
        // Its warnings the runner notes as the run begins.
    }
    // The directory and the log before the tape moves: a run that cannot write its sidecars
    // does not start.
    machctl_host::OutputFile logFile;
    if (!dryRun) {
        std::string failure;
        if (!OpenRunLog(setting.outputDirectory, &logFile, &failure)) {
            return session.Refuse("capture", failure);
        }
    }

    // The updating line where it can be redrawn in place; a line an event elsewhere.
    const bool terminal = !given.json && machctl_host::UpdatesInPlace(machctl_host::Stream::Error);
    CaptureConsole console(terminal, logFile);
    HookRunner hooks([&console](const std::string& line) { console.Line(line, true); });
    CaptureDisplay display(setting, view, terminal, console, hooks);
    console.Line(
        "capture " + given.argument + ": " + std::to_string(view.clips.size()) +
            (view.clips.size() == 1 ? " clip on " : " clips on ") +
            (setting.model.empty() ? "a deck" : setting.model) + " at " + setting.device +
            (formatRead ? std::string(", a ") + machctl_tools::FormatName(view.format) + " tape"
                        : std::string(", no timecode read")) +
            (dryRun ? " (a dry run)" : "; output in " + setting.outputDirectory),
        !given.json);

    CCaptureRunner runner(machine, list, options, &display);
    display.Follow(&runner);
    const long setup = runner.GetSetupResult();
    if (setup != 0) {
        runner.Step();  // its RunEnd says why
        logFile.Close();
        return session.Fail("start the capture", setup);
    }
    bool stopAsked = false;
    while (runner.GetState() != eCaptureRunFinished) {
        if (!stopAsked && StopSignal() != 0) {
            stopAsked = true;
            console.Line(std::string("stopping the run (") + StopSignalName(StopSignal()) + ")",
                         !given.json);
            runner.RequestStop();
        }
        const std::uint32_t wait = runner.Step();
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, kLongestSleepMs)));
        }
    }
    console.Status("");
    // A signal while the end waits for the hooks ends the wait.
    const int signalsBefore = StopSignalCount();
    const std::vector<std::string> left =
        hooks.Finish(kHookBound, [signalsBefore] { return StopSignalCount() > signalsBefore; });
    for (const std::string& hook : left) {
        console.Line(hook + " is still running; left to run", true);
    }

    std::vector<SCaptureResult> results(view.clips.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        runner.GetResult(i, &results[i]);
    }
    const CaptureTally tally = TallyCapture(results);
    const std::string summaryFile =
        dryRun ? "" : setting.outputDirectory + "/" + machctl::capture::kSummaryFileName;
    std::error_code unseen;
    const bool summaryWritten = !dryRun && std::filesystem::exists(summaryFile, unseen);
    // A dry run's status: the runner's notes said the findings; the same check gives it.
    const int dryStatus = !dryRun                       ? kExitOk
                          : !formatRead                 ? kExitMachineFailure
                          : list.Check(view.format) > 0 ? kExitUsage
                                                        : kExitOk;
    if (given.json) {
        nlohmann::json summary = CaptureSummaryJson(results, view);
        if (dryRun) {  // it captures nothing: its summary is ok when the list is
            summary["ok"] = dryStatus == kExitOk && StopSignal() == 0;
        }
        summary["hooks_left"] = left;
        summary["summary_file"] = summaryWritten ? nlohmann::json(summaryFile) : nlohmann::json();
        std::printf("%s\n", JsonLine(summary).c_str());
    } else if (!dryRun) {
        for (const std::string& line : CaptureSummaryTable(results, view)) {
            std::printf("%s\n", line.c_str());
        }
        if (summaryWritten) {
            std::printf("summary: %s\n", TerminalText(summaryFile).c_str());
        }
    }
    std::fflush(stdout);
    logFile.Close();
    if (StopSignal() != 0) {
        return SignalExitStatus(StopSignal());
    }
    if (dryRun) {
        return dryStatus;
    }
    return tally.allDone ? kExitOk : kExitCaptureIncomplete;
}

}  // namespace machctl_cli
