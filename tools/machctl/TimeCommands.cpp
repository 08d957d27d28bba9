// The timecode and cue-up: tc (once, or --watch) and cue (with --wait, until cue-up complete).
#include <chrono>
#include <cstdio>
#include <thread>

#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/host/Terminal.h"
#include "tools/machctl/DeckWorker.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"
#include "tools/machctl/Stopping.h"

namespace machctl_cli {
namespace {

using Clock = std::chrono::steady_clock;

// A deck that has not answered for this long is gone: tc --watch says so, cue --wait ends.
const auto kSilence = std::chrono::seconds(1);
// tc --watch shows five readings a second.
const auto kPrintEvery = std::chrono::milliseconds(200);

// A DeckWorker reads the deck on its own thread while this loop looks at its newest reading every
// 20 ms, so a slow deck delays neither the stop signal nor the notice of silence.
int WatchTimeCode(Session& session) {
    const Options& given = session.Given();
    CommandMachine& machine = session.Machine();
    WatchSettings settings;
    settings.statusEvery = 0;  // the readings alone
    DeckWorker worker(machine, settings);
    const Clock::time_point started = Clock::now();
    Clock::time_point lastPrint{};
    long shown = 0;
    long printed = 0;
    bool silenceShown = false;
    // A count of 0 means no limit. Printed readings alone count towards it; the lines about
    // silence do not.
    while (StopSignal() == 0 && (given.count == 0 || printed < given.count)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const DeckReading reading = worker.Reading();
        // The running number of readings shows whether there is a new one. If it goes from 5 to 11
        // within the interval, the eleventh is printed, the ones between are passed over, and no
        // reading is printed twice.
        if (reading.readings > shown && Clock::now() - lastPrint >= kPrintEvery) {
            // The monitor reads every frame; the newest reading is shown.
            shown = reading.readings;
            lastPrint = Clock::now();
            ++printed;
            silenceShown = false;
            CTimeCode timeCode;
            timeCode.SetEncodedTimeCodeHMSF(reading.timeWord);
            timeCode.SetTimeCodeFormat(reading.format);
            Report(given.json, "tc", true)
                .TimeCode("timecode", timeCode)
                .Word("format", machctl_tools::FormatName(reading.format))
                .Text("time_kind", SonyTimeKindName(reading.timeKind))
                .Flag("colour_frame", reading.colourFrame)
                .Print();
            continue;
        }
        // Before the first reading there is no answer to count from, so the silence is measured
        // from the start of the watch.
        const Clock::time_point since = reading.readings > 0 ? reading.lastAnswer : started;
        if (!silenceShown && Clock::now() - since >= kSilence) {
            // One line for each silence: the flag holds further ones back until a reading is
            // printed again.
            silenceShown = true;
            const std::string when =
                reading.readings > 0 ? ClockText(reading.lastAnswerWallClock) : "the start";
            Report(given.json, "tc", false).Text("no_answer_since", when).Print();
        }
    }
    // Read again after the loop, so a signal that comes during the last counted print still
    // decides the exit status.
    const int signal = StopSignal();
    // Makes the worker's further exchanges fail at once, which lets it finish within the wait
    // below.
    machine.KeepLineForThisThread();
    const int status = signal != 0 ? SignalExitStatus(signal) : kExitOk;
    if (!worker.Finish(std::chrono::milliseconds(200))) {
        // The worker still uses the machine, which must not be destroyed under it, so the process
        // ends here with the same status a return would give.
        EndProcess(machine, status);
    }
    return status;
}

// Why cue --wait ended without cue-up complete.
enum CueWait : long { kCuedUp = 0, kTimedOut = 1, kDeckLost = 2 };

}  // namespace

int RunTimeCode(Session& session) {
    if (session.Given().watch) {
        return WatchTimeCode(session);
    }
    CommandMachine& machine = session.Machine();
    CTimeCode timeCode;
    const long result = machine.GetTimeCode(timeCode);
    if (result != 0) {
        return session.Fail("read the timecode", result);
    }
    Report(session.Given().json, "tc", true)
        .TimeCode("timecode", timeCode)
        .Word("format", machctl_tools::FormatName(timeCode.GetTimeCodeFormat()))
        .Text("time_kind", SonyTimeKindName(machine.GetLastTimeKind()))
        .Flag("colour_frame", machine.LastTimeIsColourFrame() != 0)
        .Print();
    return kExitOk;
}

bool ParseCueTarget(Options* options, std::string* error) {
    // The tape's rate is not known yet, so the frames are held to the widest range, 0-29. Frame 27
    // passes here, and for a 25 fps tape it is RunCue that refuses it.
    if (ParseTimeCode(options->argument, &options->targetWord)) {
        return true;
    }
    *error = "'" + options->argument +
             "' is not a timecode: HH:MM:SS:FF with hours 0-23, minutes and seconds 0-59, "
             "frames 0-29";
    return false;
}

int RunCue(Session& session) {
    const Options& given = session.Given();
    CommandMachine& machine = session.Machine();
    if (given.wait) {
        if (const int refused = session.RefuseWithoutState("cue --wait", "cue-up complete")) {
            return refused;
        }
    }
    // A reading first tells the tape's format (the drop-frame flag), which names the target's
    // counting and lets the machine refuse a label that counting skips.
    CTimeCode now;
    // The result is not checked: when the reading fails, the target takes whatever format the
    // machine holds at that point, and the cue itself shows whether the deck answers.
    machine.GetTimeCode(now);
    CTimeCode target(machine.GetCurrentTimeCodeFormat());
    target.SetEncodedTimeCodeHMSF(given.targetWord);
    // Taken before the cue is sent, so that the time of the last answer can be told from the
    // moment of asking.
    const Clock::time_point asked = Clock::now();
    const long cued = machine.Cue(target);
    if (cued == MACHERR_INVALID_ARGUMENT) {
        // Nothing was sent: the tape cannot hold the time, like any value no tape holds.
        const int rate = machine.GetTapeFrameRate();
        const std::string label = machctl_tools::TimeCodeText(target);
        // SonySkipDroppedLabel moves its argument to the next label that exists, so it works on a
        // copy and the message can name both: 00:01:00:00 on a drop-frame tape gives 00:01:00:02.
        CTimeCode next(target);
        if (SonySkipDroppedLabel(next) != 0) {
            return UsageError(given.json, "cue",
                              label + " does not exist on a drop-frame tape; the next frame is " +
                                  machctl_tools::TimeCodeText(next));
        }
        // The label is not a dropped one, so its frame number is beyond the rate: at 25 fps the
        // frames run from 0 to 24.
        return UsageError(given.json, "cue",
                          "a tape at " + std::to_string(rate) + " fps holds no " + label +
                              ": its frames run from 0 to " + std::to_string(rate - 1));
    }
    if (cued != 0) {
        return session.Fail("cue", cued);
    }
    // The timeout starts once the deck has accepted the cue, so the exchange itself takes nothing
    // from it.
    if (given.wait) {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::seconds(given.timeoutSeconds);
        auto waitForCueUp = [&]() -> long {
            // The order of the tests decides the outcome: a cued state counts even past the
            // deadline, and a deck silent for a second is reported as lost, not as timed out.
            // GetDeviceState is asked again about every 100 ms.
            while (machine.GetDeviceState() != eMachineStateCued) {
                const Clock::time_point now = Clock::now();
                if (now - machine.LastAnswer() >= kSilence) {
                    return kDeckLost;
                }
                if (now >= deadline) {
                    return kTimedOut;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return kCuedUp;
        };
        const bool terminal = machctl_host::UpdatesInPlace(machctl_host::Stream::Error);
        // Called on the waiting thread between waits. A failed reading leaves the old line in
        // place, and the trailing spaces cover what a longer one left behind.
        auto progress = [&] {
            CTimeCode now;
            if (terminal && machine.GetTimeCode(now) == 0) {
                std::fprintf(stderr, "\rcueing: at %s   ",
                             machctl_tools::TimeCodeText(now).c_str());
                std::fflush(stderr);
            }
        };
        long waited = kCuedUp;
        const bool ended = RunUntilStopped(waitForCueUp, progress, &waited);
        if (terminal) {
            std::fprintf(stderr, "\r\033[K");  // the progress line, before any report
        }
        if (!ended) {
            // Does not return, which keeps the machine and the deadline alive for the worker that
            // refers to them.
            session.StopAndEnd("cue");
        }
        if (waited == kDeckLost) {
            const auto answered =
                std::chrono::duration_cast<std::chrono::milliseconds>(machine.LastAnswer() - asked);
            char when[64];
            // An answer from before the cue would give a negative time and counts as 0; 1540 ms
            // prints as "1.5 s".
            std::snprintf(when, sizeof when, "%.1f s",
                          std::max(0L, static_cast<long>(answered.count())) / 1000.0);
            Report report(given.json, "cue", false);
            report.Text("failed", "cue").Code(machine.LastFailure());
            report.Text("reason", std::string("the deck stopped answering while it cued up: its "
                                              "last answer came ") +
                                      when + " after the cue");
            report.Print();
            return kExitMachineFailure;
        }
        if (waited == kTimedOut) {
            // Unlike a stop signal, running out of time sends no stop from here: it is only
            // reported, with the status of a machine failure.
            return session.Refuse("cue", "cue-up was not complete after " +
                                             std::to_string(given.timeoutSeconds) + " s");
        }
    }
    Report report(given.json, "cue", true);
    // Without --wait, success means that the deck took the command, so the timecode below may be
    // from a tape still on its way. If that reading fails, the report goes out without it.
    report.Word("done", given.wait ? "cue-up complete" : "cue");
    report.TimeCode("target", target);
    session.AddTimeCode(report);
    report.Print();
    return kExitOk;
}

}  // namespace machctl_cli
