// The words for the capture runner's outcomes, reasons, event kinds and phases, as sidecars and
// the tools write them (a switch over each enumeration, so that a member without its words
// fails the build: -Wswitch), and the run's default options.
#include <cstring>

#include "capture/CaptureRunner.h"

namespace {

// These two roll times are the run's own, which a clip takes when its preroll or postroll is
// CAPTURE_ROLL_DEFAULT: five seconds of tape before the in-point and one second after the
// out-point.
const std::int32_t kDefaultPrerollMs = 5000;
const std::int32_t kDefaultPostrollMs = 1000;
// In milliseconds like the rolls: five minutes for the cue, ten seconds for the lock.
const std::uint32_t kDefaultCueTimeoutMs = 300000;
const std::uint32_t kDefaultLockTimeoutMs = 10000;
const std::int32_t kDefaultRunningFrames = 5;

}  // namespace

// Returned by value, so a caller owns its copy and can change single members before starting a
// run.
SCaptureOptions CaptureDefaultOptions() {
    SCaptureOptions options;
    // The clearing has to come first, as it would wipe the values set below. It also gives zero to
    // a member that this function does not name.
    std::memset(&options, 0, sizeof options);
    // The size is that of the structure as this source was compiled with it.
    options.size = sizeof options;
    options.prerollMs = kDefaultPrerollMs;
    options.postrollMs = kDefaultPostrollMs;
    options.handleFrames = 0;
    options.cueTimeoutMs = kDefaultCueTimeoutMs;
    options.lockTimeoutMs = kDefaultLockTimeoutMs;
    options.runningFrames = kDefaultRunningFrames;
    return options;
}

// The names are string literals, so a caller may keep the pointer and must not free it. A value
// outside the enumeration, such as an integer cast to it, matches no case and ends at "unknown"
// instead of null.
const char* CaptureOutcomeName(ECaptureOutcome outcome) {
    switch (outcome) {
        case eCaptureOutcomePending:
            return "pending";
        case eCaptureOutcomeRunning:
            return "running";
        case eCaptureOutcomeDone:
            // A resuming run compares a sidecar's outcome with this very word. Changing it would
            // make clips captured under the old word look unfinished.
            return "done";
        case eCaptureOutcomeIncomplete:
            return "incomplete";
        case eCaptureOutcomeFailed:
            return "failed";
        case eCaptureOutcomeSkipped:
            return "skipped";
    }
    return "unknown";
}

const char* CaptureReasonName(ECaptureReason reason) {
    switch (reason) {
        case eCaptureReasonNone:
            // No reason is an empty text and not null: the record writer passes the result to a
            // function that measures it with strlen.
            return "";
        case eCaptureReasonNoTape:
            return "no_tape";
        case eCaptureReasonLocal:
            return "local";
        case eCaptureReasonCueRefused:
            return "cue_refused";
        case eCaptureReasonCueTimeout:
            return "cue_timeout";
        case eCaptureReasonNotOnTape:
            return "not_on_tape";
        case eCaptureReasonServoUnlocked:
            return "servo_unlocked";
        case eCaptureReasonBreak:
            return "break";
        case eCaptureReasonEndOfTape:
            return "end_of_tape";
        case eCaptureReasonLineLost:
            return "line_lost";
        case eCaptureReasonStopped:
            return "stopped";
        case eCaptureReasonDoneBefore:
            return "done_before";
        case eCaptureReasonRunStopped:
            return "run_stopped";
        case eCaptureReasonLeftPlay:
            return "left_play";
        case eCaptureReasonLateStart:
            return "late_start";
        case eCaptureReasonBadPoints:
            return "bad_points";
        case eCaptureReasonCommandFailed:
            return "command_failed";
    }
    return "unknown";
}

// Like the other names, these are for machines to read: lower case, with underscores and without
// spaces.
const char* CaptureEventName(ECaptureEventKind kind) {
    switch (kind) {
        case eCaptureEventClipBegin:
            return "clip_begin";
        case eCaptureEventStart:
            return "start";
        case eCaptureEventStop:
            return "stop";
        case eCaptureEventClipEnd:
            return "clip_end";
        case eCaptureEventProgress:
            return "progress";
        case eCaptureEventNote:
            return "note";
        case eCaptureEventPaused:
            return "paused";
        case eCaptureEventResumed:
            return "resumed";
        case eCaptureEventRunEnd:
            return "run_end";
    }
    return "unknown";
}

// A phase added to the enumeration needs its case here; a default label would silence the build's
// check for it.
const char* CapturePhaseName(ECapturePhase phase) {
    switch (phase) {
        case eCapturePhaseIdle:
            return "idle";
        case eCapturePhaseCueing:
            return "cueing";
        case eCapturePhaseLocking:
            return "locking";
        case eCapturePhasePreroll:
            return "preroll";
        case eCapturePhaseRecording:
            return "recording";
        case eCapturePhasePostroll:
            return "postroll";
        case eCapturePhasePaused:
            return "paused";
    }
    return "unknown";
}
