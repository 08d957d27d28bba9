// The capture runner: a deck monitor of its own, stepped on the runner's thread, whose readings
// move each clip from its cue through the lock and the preroll to the start, the recording and
// the stop, with the deck's commands put between the monitor's reads.
#include "capture/CaptureRunner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "capture/CaptureRecord.h"
#include "monitor/DeckMonitor.h"
#include "platform/FormatCheck.h"
#include "platform/LibraryHeap.h"
#include "platform/Platform.h"
#include "timecode/FrameRates.h"

namespace platform = machctl::platform;
using machctl::capture::ClipRecord;
using machctl::capture::FormatTimeCode;
using machctl::capture::FrameEntry;
using machctl::capture::MarkEntry;
using machctl::capture::PointTime;
using machctl::capture::RefusalEntry;
using machctl::capture::RetryEntry;
using machctl::capture::UnlockEntry;

namespace {

// A cue refused is tried again this long after.
const std::uint32_t kCueRetryDelayMs = 1000;
// Progress goes out at most this often.
const std::uint32_t kProgressEveryMs = 200;
// A cue-up complete this many seconds of labels or more away from its target did not find it.
const std::int32_t kCueToleranceSeconds = 1;
// The cues a clip gets for its cue, and for its lock, before it fails.
const int kCueTries = 2;
// Each lock try starts with a fresh count of cues (LockFailed puts cueTries back to 0), so with
// both limits at 2 a clip can send up to four cues before it fails.
const int kLockTries = 2;
// A start this many frames past the start point is still on time: one frame is a read the
// monitor missed.
const std::int32_t kLateStartFrames = 1;
// A deck's status changes only when it moves, so a cue to where a deck already stands cued, or
// one past the end of a tape already at its end, brings no change to wait for. A deck with a
// heavy transport takes up to a second to start winding: after this long a cue that left the
// deck cued at its target, or stopped at the tape's end, is over.
const std::uint32_t kCueSettleMs = 2000;
// Room for the monitor's events of one step (it reports at most 16).
const std::size_t kInboxRoom = 32;
// The longest roll a run takes, and the most handles and running frames.
const std::int32_t kLongestRollMs = 600000;
// At 25 frames a second this is two minutes on either side of the clip. The constructor's message
// spells out the same range, so a change here needs one there.
const std::int32_t kMostHandleFrames = 3000;
// The constructor's message spells this limit out too. The lower limit is 1, because a count of 0
// would be met before any reading had followed another.
const std::int32_t kMostRunningFrames = 1000;

// Wall-clock time can be set back or forward while a run is under way, so it goes only into the
// records. Deadlines are counted with the tick of Now().
std::int64_t WallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The signed difference keeps this right when the 32-bit tick wraps: for now = 5 and a deadline of
// 0xFFFFFFF0 the difference is 21, so the deadline has passed. It holds for spans under 2^31 ms,
// about 24 days; a deadline further off than that would read as already passed.
bool Passed(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

// Bounded formatting into a fixed text.
void Format(char* text, std::size_t capacity, const char* format, ...) MACHCTL_PRINTF(3, 4);
// Text that doesn't fit is cut at the capacity and still ends in a zero. A formatting error leaves
// an empty text rather than a half-written one. The capacity must be at least 1.
void Format(char* text, std::size_t capacity, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, capacity, format, arguments);
    va_end(arguments);
    if (written < 0) {
        text[0] = '\0';
    }
}

// The monitor's events of a step, kept for the runner to take once the step is over.
class Inbox : public CDeckMonitorListener {
  public:
    // Nothing is acted on here, because the monitor is still inside its own step and the runner's
    // answers send deck commands. Step takes the events afterwards, in the order they came; beyond
    // the array's room an event is dropped.
    void OnEvent(const SDeckEvent& event) override {
        if (count < kInboxRoom) {
            events[count++] = event;
        }
    }
    SDeckEvent events[kInboxRoom];
    std::size_t count = 0;
};

// The phase decides what a reading, a status or a timer means: OnReading, OnStatus and Timers each
// switch on it. A new phase needs a look at all three, and at PhaseOf.
enum class Phase {
    Starting,   // the first reading and status before the first clip
    Cueing,     // the cue sent, waiting for cue-up complete
    CueCheck,   // cue-up complete (or the tape's end): the next reading says where it stopped
    RetryWait,  // a refused cue waits for its second try
    PlayWait,   // cued where it should be: play goes half a frame after the time read
    Locking,
    Preroll,
    Recording,
    Postroll,
    Paused,
    Idle,  // between clips
    Finished,
};

// Several inner phases share one public phase, so a host sees cueing through the check and the
// retry wait, and locking from the wait for play on. Starting, Idle and Finished come out as idle.
ECapturePhase PhaseOf(Phase phase) {
    switch (phase) {
        case Phase::Cueing:
        case Phase::CueCheck:
        case Phase::RetryWait:
            return eCapturePhaseCueing;
        case Phase::PlayWait:
        case Phase::Locking:
            return eCapturePhaseLocking;
        case Phase::Preroll:
            return eCapturePhasePreroll;
        case Phase::Recording:
            return eCapturePhaseRecording;
        case Phase::Postroll:
            return eCapturePhasePostroll;
        case Phase::Paused:
            return eCapturePhasePaused;
        default:
            return eCapturePhaseIdle;
    }
}

// The clips done, incomplete, failed and skipped.
struct Counts {
    // Clips still pending or running fall into none of the four, so during a run the sum can be
    // less than the number of clips.
    explicit Counts(const std::vector<SCaptureResult>& results) {
        for (const SCaptureResult& result : results) {
            done += result.outcome == eCaptureOutcomeDone ? 1 : 0;
            incomplete += result.outcome == eCaptureOutcomeIncomplete ? 1 : 0;
            failed += result.outcome == eCaptureOutcomeFailed ? 1 : 0;
            skipped += result.outcome == eCaptureOutcomeSkipped ? 1 : 0;
        }
    }
    std::int32_t done = 0;
    std::int32_t incomplete = 0;
    std::int32_t failed = 0;
    std::int32_t skipped = 0;
};

}  // namespace

CCaptureListener::~CCaptureListener() = default;

// Everything the runner keeps between steps. The monitor's events update the deck as read, the
// phase picks the reaction, and the record and the result of the current clip are filled side by
// side: the record for the sidecar, the result for the host.
struct CCaptureRunner::State {
    State(CSonyDeck& host, CCaptureListener* receiver)
        : deck(host), monitor(host), listener(receiver) {}

    // ---- Set up ----
    CSonyDeck& deck;
    // Declared before the inbox, so the inbox is destroyed first. That is why the runner's
    // destructor takes the listener off the monitor before it destroys the state.
    CDeckMonitor monitor;
    Inbox inbox;
    CCaptureList list;  // the runner's copy, for the dry run's check
    // Shares its index with results and lastRecords, which the constructor sizes to match. The
    // three must stay the same length for as long as the runner lives.
    std::vector<SCaptureClip> clips;
    SCaptureOptions options{};
    CCaptureListener* listener;
    // 0 while the run can go on, else the code that GetSetupResult and Run answer. Once it is set,
    // the next Step ends the run with setupText as the reason. Running out of memory during a run
    // sets it as well.
    long setup = 0;
    char setupText[CAPTURE_TEXT_CAPACITY] = {};
    // Atomic because RequestStop may be called from another thread than the one that steps. The
    // rest of the state has no such guard and belongs to the stepping thread.
    std::atomic<bool> stopRequested{false};

    // ---- The deck as read ----
    bool haveFormat = false;
    // Set once, from the first reading, and kept for the whole run: every frame number below is
    // counted in it, so a change midway would shift the points of the clip under way.
    ETimeCodeFormat format = eTimeCodeFormatNonDrop;
    bool haveReading = false;
    SDeckEvent reading{};  // the last time reading
    bool haveStatus = false;
    CSonyStatus status;
    EMachineState state = eMachineStateUnknown;
    // The tick of the last status. CueCheck accepts only a reading at or after it, so the tape's
    // position is never judged by a label older than the news that it had stopped.
    std::uint32_t statusTick = 0;
    bool local = false;
    bool servo = false;
    bool endOfTape = false;
    bool lineLost = false;

    // ---- The run ----
    ECaptureRunState runState = eCaptureRunReady;
    Phase phase = Phase::Starting;
    // Moves on only in FinishClip and at the end of a run. When it equals ClipCount() there is no
    // clip left, and Result() must not be called.
    std::int32_t current = 0;
    bool begun = false;  // the first clip had its turn (or the dry run its check)
    // A request for Step to begin the next clip. FinishClip is reached from deep inside the event
    // handlers, so it sets this flag instead of starting the clip itself, and the handler can
    // return before the phase moves on.
    bool beginPending = false;
    std::int64_t startedWallMs = 0;
    std::uint32_t lastProgress = 0;
    bool progressSent = false;
    ECaptureReason pauseReason = eCaptureReasonNone;
    // True while the host's listener runs. Events raised from within that call are dropped, which
    // keeps a listener from being entered twice.
    bool inListener = false;
    std::vector<SCaptureResult> results;
    // The finished records without their frames, for the run's summary. A clip that never had a
    // turn keeps the pending entry the constructor made.
    std::vector<ClipRecord> lastRecords;

    // ---- The clip under way ----
    ClipRecord record;
    std::int32_t inFrame = 0;
    std::int32_t outFrame = 0;
    std::int32_t startFrame = 0;  // in less the handles
    std::int32_t stopFrame = 0;   // out plus the handles
    std::int32_t cueFrame = 0;    // in less the preroll
    // The cue's label as a timecode word, for texts and events. When the in-point is no label of
    // this counting it holds the in-point itself, so that the begin event still has something to
    // show.
    std::uint32_t cueWord = 0;
    int cueTries = 0;
    int lockTries = 0;
    std::uint32_t cueSentTick = 0;
    std::uint32_t retryAt = 0;
    std::uint32_t playAt = 0;
    std::uint32_t playTick = 0;
    std::uint32_t postrollUntil = 0;
    std::int32_t running = 0;  // readings that followed at play, the servo locked
    // Keeps a stretch of repeated labels to one note: only the first repeat is told, while each
    // one is counted and marked.
    bool inRepeat = false;
    // The start came past the in-point's label (it never came): the clip ends incomplete.
    bool lateStart = false;
    // Written at the late start and used only when the postroll is over, by which time the reading
    // it tells of is long gone.
    char lateText[CAPTURE_TEXT_CAPACITY] = {};

    // ---- Helpers ----
    std::uint32_t Now() const { return platform::TickCountMilliseconds(); }
    std::int32_t ClipCount() const { return static_cast<std::int32_t>(clips.size()); }
    double FramesPerSecond() const { return machctl::FramesPerSecond(format); }
    // Rounded to the nearest frame: 5000 ms is 125 frames at 25 fps, and 150 at 29.97 fps, where
    // the exact value is about 149.85.
    std::int32_t FramesOfMs(std::int32_t ms) const {
        return static_cast<std::int32_t>(std::lround(ms * FramesPerSecond() / 1000.0));
    }
    std::int32_t FrameOf(std::uint32_t word) const { return CaptureFrameOf(word, format); }
    // Labels run round the 24-hour clock: a program that starts at 00:00:00:00 has its preroll
    // at 23:59:5x. A frame of the day for a count that may have crossed midnight either way.
    std::int32_t DayFrame(std::int32_t frames) const {
        // The remainder of a negative count is negative in C++, hence the added day and the second
        // remainder. At 25 fps a day has 2160000 frames, so -125 becomes 2159875, which is
        // 23:59:55:00.
        const std::int64_t day = machctl::FramesPerDay(format);
        return static_cast<std::int32_t>(((frames % day) + day) % day);
    }
    // Frames from point to label the short way round the clock: negative before the point.
    std::int32_t Since(std::int32_t label, std::int32_t point) const {
        const std::int32_t day = static_cast<std::int32_t>(machctl::FramesPerDay(format));
        const std::int32_t ahead = DayFrame(label - point);
        // Anything more than half a day ahead is taken as behind. At 25 fps the label 23:59:55:00
        // against the point 00:00:00:00 is 2159875 ahead, over 1080000, and so comes out as -125.
        return ahead > day / 2 ? ahead - day : ahead;
    }
    // Whether a reading's label stands at or past a point.
    bool Reached(const SDeckEvent& at, std::int32_t point) const {
        // A negative frame means the word is no label of this counting. Such a reading reaches
        // nothing, so a garbled label can't start or stop a recording.
        const std::int32_t label = FrameOf(at.timeCode);
        return label >= 0 && Since(label, point) >= 0;
    }
    std::uint32_t WordOf(std::int32_t frame) const {
        CTimeCode value(format);
        value.SetFromTotalFrames(frame);
        return static_cast<std::uint32_t>(value.GetEncodedTimeCodeHMSF());
    }
    // The tape's position at now, in frames from the point: the reading's label and the time
    // since its reply came.
    double OffsetOf(const SDeckEvent& at, std::int32_t point, std::uint32_t now) {
        // The tape has moved on since the reply came, and the offset allows for that: with a
        // period of 40000 us, a reading 2 frames past the point and 20 ms old gives 2.5. A period
        // of 0 leaves the elapsed part out and avoids the division.
        const std::uint32_t periodUs = monitor.GetFramePeriodMicroseconds();
        const double elapsed =
            periodUs == 0 ? 0.0 : static_cast<double>(now - at.tick) * 1000.0 / periodUs;
        return static_cast<double>(Since(FrameOf(at.timeCode), point)) + elapsed;
    }
    // Without a directory a run writes no sidecars and no summary, and resume has nothing to go
    // by.
    bool HasDirectory() const { return options.outputDirectory[0] != '\0'; }
    // A moment of the clip as its record keeps it.
    static PointTime MomentOf(std::uint32_t word, std::uint32_t tick, double offset) {
        PointTime moment;
        moment.set = true;
        moment.timeWord = word;
        moment.tick = tick;
        moment.wallMs = WallMilliseconds();
        moment.offsetFrames = offset;
        return moment;
    }
    // A start or a stop at a reading, told at tick.
    SCaptureEvent PointEvent(ECaptureEventKind kind, const SDeckEvent& at, std::uint32_t target,
                             double offset, std::uint32_t tick) {
        SCaptureEvent event = MakeEvent(kind);
        event.tick = tick;
        event.timeCode = at.timeCode;
        event.target = target;
        event.offsetFrames = offset;
        return event;
    }
    // Valid only while current is below ClipCount(), as there is no check here.
    SCaptureResult& Result() { return results[static_cast<std::size_t>(current)]; }

    SCaptureEvent MakeEvent(ECaptureEventKind kind) {
        SCaptureEvent event{};
        event.kind = kind;
        // The end of a run belongs to no clip, so its event carries -1.
        event.clip = phase == Phase::Finished ? -1 : current;
        event.part = record.part;
        event.clipCount = ClipCount();
        event.tick = Now();
        event.timeCode = haveReading ? reading.timeCode : 0;
        event.phase = PhaseOf(phase);
        return event;
    }
    void Emit(const SCaptureEvent& event);
    void Note(const char* format, ...) MACHCTL_PRINTF(2, 3);
    void Progress(std::uint32_t now);

    // The run.
    void Begin();
    void BeginClip();
    void SendCue();
    // A try that failed: noted and retried (true) when allowed, else the clip fails.
    bool TryAgain(const char* what, bool allowed, const char* why, const char* how,
                  ECaptureReason reason);
    void CueRefused(long result);
    void CueTimedOut();
    void CheckCue();
    void StartPlay();
    void LockFailed(const char* why);
    void StartRecording(const SDeckEvent& at, bool afterBreak);
    void RecordReading(const SDeckEvent& at);
    void StopAtOut(const SDeckEvent& at);
    void StopEarly(ECaptureReason reason, const char* text);
    void EndEarly(ECaptureReason reason, const char* text);
    void FinishClip(ECaptureOutcome outcome, ECaptureReason reason, const char* text);
    void FailClip(ECaptureReason reason, const char* text);
    void FinishDone();
    bool CueSettled(const SDeckEvent& at);
    void SkipRest(ECaptureReason reason, const char* text);
    void Pause(ECaptureReason reason, const char* text);
    void Resume();
    void StopRun();
    void EndRun();
    void DryRun();
    std::int32_t NoteFindings();
    void WriteRecord();
    void NewRecord(std::int32_t part);

    // The monitor's events.
    void Take(const SDeckEvent& event);
    void OnReading(const SDeckEvent& event);
    void OnStatus(const SDeckEvent& event);
    void OnServo(bool locked, std::uint32_t tick);
    void Timers(std::uint32_t now);
};

void CCaptureRunner::State::Emit(const SCaptureEvent& event) {
    // A nested event is dropped rather than queued: by the time the outer call returned, it would
    // describe a state already past.
    if (listener == nullptr || inListener) {
        return;
    }
    inListener = true;
    bool failed = false;
    // An exception from the host's code must not leave here. It would unwind through a handler
    // halfway through a change of phase and leave the clip's record and the run's state at odds.
    try {
        listener->OnCaptureEvent(event);
    } catch (...) {
        failed = true;
    }
    // A failure on a note gets no second note, or a listener that throws on notes would be called
    // again for its own failure.
    if (failed && event.kind != eCaptureEventNote) {
        // Said once, in a note of its own; a note that throws as well is not said again.
        SCaptureEvent note = event;
        note.kind = eCaptureEventNote;
        Format(note.text, sizeof note.text, "the listener failed on the %s event",
               CaptureEventName(event.kind));
        try {
            listener->OnCaptureEvent(note);
        } catch (...) {
        }
    }
    inListener = false;
}

void CCaptureRunner::State::Note(const char* format, ...) {
    SCaptureEvent event = MakeEvent(eCaptureEventNote);
    std::va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(event.text, sizeof event.text, format, arguments) < 0) {
        event.text[0] = '\0';
    }
    va_end(arguments);
    Emit(event);
}

void CCaptureRunner::State::Progress(std::uint32_t now) {
    // The first progress goes out at once, since lastProgress means nothing before it. After that
    // the limit holds across clips and phases, so a change of phase alone doesn't bring a progress
    // event early.
    if (progressSent && !Passed(now, lastProgress + kProgressEveryMs)) {
        return;
    }
    progressSent = true;
    lastProgress = now;
    SCaptureEvent event = MakeEvent(eCaptureEventProgress);
    const std::int32_t here = haveReading ? FrameOf(reading.timeCode) : 0;
    const bool recording = phase == Phase::Recording;
    event.target = recording ? clips[static_cast<std::size_t>(current)].outPoint : cueWord;
    // Positive while the point is still ahead. While recording it counts to the stop with its
    // handles, before that to the start with its handles.
    event.framesToPoint = Since(recording ? stopFrame : startFrame, here);
    double fraction = 0;
    if (recording && outFrame > inFrame) {
        fraction = static_cast<double>(Since(here, inFrame)) / (outFrame - inFrame);
        // Handles put the tape outside the in and out points for a while, which would give a
        // fraction below 0 or above 1.
        fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
    } else if (phase == Phase::Postroll) {
        fraction = 1;
    }
    event.clipFraction = fraction;
    // Each clip weighs the same whatever its length: half way through the third of four clips
    // gives (2 + 0.5) / 4 = 0.625.
    event.runFraction = (current + fraction) / ClipCount();
    Emit(event);
}

// A record starts from nothing for each try at a clip, for each part after a break and for each
// skipped clip. Refusals, retries, marks and unlocks of the one before don't carry over; the
// attempts do, taken from the result.
void CCaptureRunner::State::NewRecord(std::int32_t part) {
    const SCaptureClip& clip = clips[static_cast<std::size_t>(current)];
    ClipRecord fresh;
    fresh.clip = clip;
    fresh.index = current;
    fresh.part = part;
    const char* model = deck.GetModelName();
    fresh.deckModel = model != nullptr ? model : "";
    fresh.device = options.device;
    fresh.format = format;
    // The clip's own roll comes first, and the options' value stands in only for the default
    // marker. A clip's roll of 0 is therefore a real 0, not a missing value.
    fresh.prerollMs = clip.prerollMs == CAPTURE_ROLL_DEFAULT ? options.prerollMs : clip.prerollMs;
    fresh.postrollMs =
        clip.postrollMs == CAPTURE_ROLL_DEFAULT ? options.postrollMs : clip.postrollMs;
    fresh.handleFrames = options.handleFrames;
    fresh.attempts = Result().attempts;
    record = std::move(fresh);
}

void CCaptureRunner::State::WriteRecord() {
    if (!HasDirectory()) {
        return;
    }
    std::string failure;
    // A sidecar that can't be written is told and the run goes on, because the recording under way
    // matters more than its description.
    if (machctl::capture::WriteSidecar(options.outputDirectory, record, &failure) != 0) {
        Note("the sidecar of '%s' could not be written: %s", record.clip.name, failure.c_str());
    }
}

void CCaptureRunner::State::Begin() {
    // Set before anything else: Resume uses it to tell a pause before the first clip from one
    // between clips.
    begun = true;
    runState = eCaptureRunRunning;
    startedWallMs = WallMilliseconds();
    if (options.dryRun != 0) {
        DryRun();
        return;
    }
    // The list's problems at the tape's counting are said before the tape moves; a clip with
    // an error fails when its turn comes.
    NoteFindings();
    phase = Phase::Idle;
    // The clip itself begins in Step, once the timers that led here are done.
    beginPending = true;
}

void CCaptureRunner::State::BeginClip() {
    while (current < ClipCount()) {
        const SCaptureClip& clip = clips[static_cast<std::size_t>(current)];
        // Resuming looks at each clip only when its turn comes. Because FinishClip moves current
        // on, the loop goes through a whole row of finished clips in one turn and stops at the
        // first that still has to be captured.
        if (options.resume != 0 && HasDirectory() &&
            machctl::capture::SidecarSaysDone(options.outputDirectory, current, clip)) {
            NewRecord(1);
            FinishClip(eCaptureOutcomeSkipped, eCaptureReasonDoneBefore,
                       "done in an earlier run (its sidecar says so)");
            continue;
        }
        break;
    }
    // FinishClip asks for another turn each time it skips a clip. Left set, the flag would make
    // Step call BeginClip again for the clip that is being started here.
    beginPending = false;  // a skipped clip's end asked for this very turn
    if (current >= ClipCount()) {
        EndRun();
        return;
    }
    const SCaptureClip& clip = clips[static_cast<std::size_t>(current)];
    cueTries = 0;
    lockTries = 0;
    lateStart = false;
    NewRecord(1);
    Result().outcome = eCaptureOutcomeRunning;
    inFrame = FrameOf(clip.inPoint);
    outFrame = FrameOf(clip.outPoint);
    // Frames are unchecked at this point: an unreadable point gives a negative frame, and DayFrame
    // turns that into some valid-looking one. Nothing here may be used until the checks after the
    // begin event have passed.
    startFrame = DayFrame(inFrame - options.handleFrames);
    stopFrame = DayFrame(outFrame + options.handleFrames);
    // Worked at 25 fps with an in-point of 10:00:00:00, 10 handle frames and a preroll of 5000 ms:
    // inFrame is 900000, startFrame 899990 and cueFrame 899865, so the cue goes to 09:59:54:15.
    cueFrame = DayFrame(startFrame - FramesOfMs(record.prerollMs));  // the preroll before the start
    cueWord = inFrame < 0 ? clip.inPoint : WordOf(cueFrame);

    SCaptureEvent begin = MakeEvent(eCaptureEventClipBegin);
    begin.target = cueWord;
    Format(begin.text, sizeof begin.text, "%s", clip.name);
    // Goes out before the checks, so that a clip failing on its points still has a begin event to
    // go with its end.
    Emit(begin);

    if (inFrame < 0 || outFrame < 0) {
        char text[CAPTURE_TEXT_CAPACITY];
        Format(text, sizeof text, "the point %s is not a label of this tape's counting (%g fps%s)",
               FormatTimeCode(inFrame < 0 ? clip.inPoint : clip.outPoint, format).text,
               FramesPerSecond(), format == eTimeCodeFormatDropFrame ? " drop-frame" : "");
        FailClip(eCaptureReasonBadPoints, text);
        return;
    }
    // Compared as plain frames of the day, not round the clock. Only the handles and the preroll
    // may cross midnight; a clip whose out-point lies after midnight and whose in-point lies
    // before it fails here.
    if (outFrame <= inFrame) {
        char text[CAPTURE_TEXT_CAPACITY];
        Format(text, sizeof text, "the out-point %s is not after the in-point %s",
               FormatTimeCode(clip.outPoint, format).text,
               FormatTimeCode(clip.inPoint, format).text);
        FailClip(eCaptureReasonBadPoints, text);
        return;
    }
    if (state == eMachineStateNoTape || (haveStatus && status.IsTapeUnthreadedSet() != 0)) {
        FailClip(eCaptureReasonNoTape, "no tape in the deck");
        return;
    }
    SendCue();
}

void CCaptureRunner::State::SendCue() {
    // Counts the tries that decide on a retry. The result's attempts beside it are never put back,
    // so they tell the cues sent over the clip's whole life, including those before a pause.
    ++cueTries;
    ++Result().attempts;
    record.attempts = Result().attempts;
    phase = Phase::Cueing;
    running = 0;
    CTimeCode target(format);
    target.SetFromTotalFrames(cueFrame);
    // Sent straight from here, so a refusal is known at once and needs no event from the monitor.
    const long result = deck.Cue(target);
    // Taken after the command has been answered. OnStatus compares it with a status's tick, so a
    // deck still reporting the last clip's cue-up doesn't count as having done this one.
    cueSentTick = Now();
    if (result != 0) {
        CueRefused(result);
    }
}

void CCaptureRunner::State::CueRefused(long result) {
    // Read before any other command is sent, since the bits belong to the last refusal. When there
    // are none, the cue failed for another reason and no refusal is recorded; the text then
    // carries the code with its sign turned, so -5 reads 0x0005.
    const unsigned char nak = deck.GetLastNakBits();
    char why[CAPTURE_TEXT_CAPACITY];
    if (nak != 0) {
        char bits[96];
        SonyNakText(nak, bits, sizeof bits);
        Format(why, sizeof why, "the deck refused the cue to %s (%s)",
               FormatTimeCode(cueWord, format).text, bits);
        RefusalEntry refusal{};
        refusal.tick = Now();
        refusal.timeWord = haveReading ? reading.timeCode : 0;
        refusal.nakBits = nak;
        record.refusals.push_back(refusal);
        ++Result().refusals;
    } else {
        Format(why, sizeof why, "the cue to %s failed (code 0x%04lX)",
               FormatTimeCode(cueWord, format).text, static_cast<unsigned long>(-result));
    }
    char again[32];
    Format(again, sizeof again, "trying again in %u s", kCueRetryDelayMs / 1000);
    // After a false answer the clip has already been finished and current may point to the next
    // one. Phase and retryAt may therefore be set only when another try is allowed.
    if (TryAgain("cue", cueTries < kCueTries, why, again, eCaptureReasonCueRefused)) {
        phase = Phase::RetryWait;
        retryAt = Now() + kCueRetryDelayMs;
    }
}

// The one place where a failed try is turned into a retry or a failure, for cues and locks alike.
// The word "twice" in the final text is fixed, so it goes with limits of 2 for both; a change of
// kCueTries or kLockTries needs another wording.
bool CCaptureRunner::State::TryAgain(const char* what, bool allowed, const char* why,
                                     const char* how, ECaptureReason reason) {
    if (allowed) {
        Note("%s: %s", why, how);
        record.retries.push_back(RetryEntry{Now(), what, why});
        return true;
    }
    Note("%s", why);
    char text[CAPTURE_TEXT_CAPACITY];
    Format(text, sizeof text, "%s, twice", why);
    FailClip(reason, text);
    return false;
}

void CCaptureRunner::State::CueTimedOut() {
    // The deck may still be winding toward the old target. It is stopped first, whether the clip
    // is cued again or fails.
    deck.Stop();
    char why[CAPTURE_TEXT_CAPACITY];
    Format(why, sizeof why, "the cue to %s did not complete within %u ms",
           FormatTimeCode(cueWord, format).text, options.cueTimeoutMs);
    if (TryAgain("cue", cueTries < kCueTries, why, "the tape is stopped and cued again",
                 eCaptureReasonCueTimeout)) {
        SendCue();
    }
}

// Cue-up complete, or the tape's end: the reading after it says where the tape stands.
void CCaptureRunner::State::CheckCue() {
    const SCaptureClip& clip = clips[static_cast<std::size_t>(current)];
    const std::int32_t here = FrameOf(reading.timeCode);
    const std::int32_t tolerance =
        static_cast<std::int32_t>(std::lround(kCueToleranceSeconds * FramesPerSecond()));
    // A label that can't be read counts as one frame over the tolerance, so it fails the cue like
    // a position too far off. At 25 fps the tolerance is 25: 25 frames away still passes, 26 does
    // not.
    const std::int32_t away = here < 0 ? tolerance + 1 : std::abs(Since(here, cueFrame));
    if (endOfTape || away > tolerance) {
        char text[CAPTURE_TEXT_CAPACITY];
        Format(text, sizeof text, "the in-point %s is not on the tape: the deck stopped at %s",
               FormatTimeCode(clip.inPoint, format).text,
               FormatTimeCode(reading.timeCode, format).text);
        FailClip(eCaptureReasonNotOnTape, text);
        return;
    }
    // Play goes between the time reads, with the status read half a frame after this one: a
    // deck whose frames begin with the play then changes its label between two time reads,
    // and a reading is never taken at the change.
    phase = Phase::PlayWait;
    // Half a frame period in ms, rounded to nearest and counted from the reading's own tick: 40000
    // us gives (20000 + 500) / 1000 = 20 ms. Step shortens its wait to hit this moment.
    playAt = reading.tick + (monitor.GetFramePeriodMicroseconds() / 2 + 500) / 1000;
}

void CCaptureRunner::State::StartPlay() {
    const long result = deck.Play();
    if (result != 0) {
        char text[CAPTURE_TEXT_CAPACITY];
        Format(text, sizeof text, "the deck did not play (code 0x%04lX)",
               static_cast<unsigned long>(-result));
        FailClip(eCaptureReasonCommandFailed, text);
        return;
    }
    // The lock timeout runs from here. The running count starts at 0, as readings from before the
    // play say nothing about the tape being up to speed.
    phase = Phase::Locking;
    playTick = Now();
    running = 0;
}

void CCaptureRunner::State::LockFailed(const char* why) {
    // The count goes up before it is compared: the first failure makes 1 < 2 and cues again, the
    // second makes 2 < 2 and fails the clip.
    if (TryAgain("lock", ++lockTries < kLockTries, why, "cueing again",
                 eCaptureReasonServoUnlocked)) {
        cueTries = 0;
        SendCue();
    }
}

void CCaptureRunner::State::StartRecording(const SDeckEvent& at, bool afterBreak) {
    const std::uint32_t now = Now();
    // After a break the part starts wherever the tape is, so the reading is its own point and the
    // offset holds only the time since its reply. For a first part the offset is counted from the
    // start with its handles.
    const double offset = OffsetOf(at, afterBreak ? FrameOf(at.timeCode) : startFrame, now);
    // The start goes out first: the host's recorder waits for nothing else.
    phase = Phase::Recording;
    Emit(PointEvent(eCaptureEventStart, at, clips[static_cast<std::size_t>(current)].inPoint,
                    offset, now));
    record.started = MomentOf(at.timeCode, now, offset);
    SCaptureResult& result = Result();
    // The result keeps the start of the first part. Later parts change only the number of parts,
    // and their own starts are in their records.
    if (!afterBreak) {
        result.startedAt = at.timeCode;
        result.startOffsetFrames = offset;
    }
    result.parts = record.part;
    inRepeat = false;
    if (!afterBreak) {
        // Measured from the start with its handles. With a start due at 10:00:00:00 at 25 fps, a
        // first reading of 10:00:00:01 is 1 past and on time; 10:00:00:02 is 2 past and marks the
        // clip as late. Recording goes on either way, and the clip ends incomplete.
        const std::int32_t past = Since(FrameOf(at.timeCode), startFrame);
        // One frame past is a read the monitor missed; more, and the label never came.
        lateStart = past > kLateStartFrames;
        if (lateStart) {
            Format(lateText, sizeof lateText,
                   "the in-point %s never came at play: the start came at %s, %d frames late",
                   FormatTimeCode(clips[static_cast<std::size_t>(current)].inPoint, format).text,
                   FormatTimeCode(at.timeCode, format).text, past);
            Note("%s", lateText);
        }
    }
    record.frames.push_back(
        FrameEntry{at.tick, at.timeCode, at.continuity.verdict, at.missedFrames});
    // Written at the start and again at the end, so a recording that is cut off still leaves a
    // sidecar with the moment it began.
    WriteRecord();
    Progress(now);
}

void CCaptureRunner::State::RecordReading(const SDeckEvent& at) {
    // Until the function is done with it, reading still holds the label before this one. The
    // marks, the notes and the early stops all need that earlier label, so it must not be replaced
    // sooner.
    record.frames.push_back(
        FrameEntry{at.tick, at.timeCode, at.continuity.verdict, at.missedFrames});
    SCaptureResult& result = Result();
    if (at.missedFrames > 0) {
        record.missedFrames += at.missedFrames;
        result.missedFrames += at.missedFrames;
    }
    const EDeckContinuity verdict = at.continuity.verdict;
    // A break is a change of label that doesn't fit the tape's run. A repeat gets a mark too, but
    // it is counted apart and never splits or ends a clip.
    const bool broke = verdict == eDeckContinuityJump || verdict == eDeckContinuityBackwards;
    if (broke || verdict == eDeckContinuityRepeat) {
        MarkEntry mark{};
        mark.tick = at.tick;
        mark.before = reading.timeCode;
        mark.after = at.timeCode;
        mark.verdict = verdict;
        mark.step = at.continuity.step;
        mark.expected = at.continuity.expected;
        record.marks.push_back(mark);
    }
    if (verdict == eDeckContinuityRepeat) {
        ++result.repeats;
        if (!inRepeat) {
            Note("the label %s repeats", FormatTimeCode(at.timeCode, format).text);
        }
        inRepeat = true;
    } else {
        inRepeat = false;
    }
    if (broke) {
        ++result.breaks;
        Note("the timecode %s from %s to %s",
             verdict == eDeckContinuityJump ? "jumps" : "steps back",
             FormatTimeCode(reading.timeCode, format).text,
             FormatTimeCode(at.timeCode, format).text);
        // A jump over the out-point does not reach it: the frames up to it were never played.
        if (Since(FrameOf(at.timeCode), stopFrame) > kLateStartFrames) {
            char text[CAPTURE_TEXT_CAPACITY];
            Format(text, sizeof text, "the timecode jumped from %s to %s, past the out-point %s",
                   FormatTimeCode(reading.timeCode, format).text,
                   FormatTimeCode(at.timeCode, format).text,
                   FormatTimeCode(clips[static_cast<std::size_t>(current)].outPoint, format).text);
            deck.Stop();
            EndEarly(eCaptureReasonBreak, text);  // the offset from the last reading before it
            reading = at;
            return;
        }
        // The order matters: the old part is stopped and its sidecar written while record still
        // describes it, then a fresh record with the next part number takes its place, and only
        // then does the new part start.
        if (options.splitOnBreak != 0) {
            char text[CAPTURE_TEXT_CAPACITY];
            Format(text, sizeof text, "a timecode break at %s",
                   FormatTimeCode(at.timeCode, format).text);
            StopEarly(eCaptureReasonBreak, text);
            record.outcome = eCaptureOutcomeIncomplete;
            record.reason = eCaptureReasonBreak;
            record.reasonText = text;
            WriteRecord();
            NewRecord(record.part + 1);
            reading = at;
            StartRecording(at, true);
            // The first label of the new part may already stand at the stop, and no later reading
            // would be a better moment for it.
            if (Reached(at, stopFrame)) {
                StopAtOut(at);
            }
            return;
        }
    }
    reading = at;
    if (Reached(at, stopFrame)) {
        StopAtOut(at);
    }
}

// Ends the recording, not the tape: the deck plays on through the postroll, and Timers stops it. A
// postroll of 0 is over at the very next look at the timers, in the same step.
void CCaptureRunner::State::StopAtOut(const SDeckEvent& at) {
    const std::uint32_t now = Now();
    const double offset = OffsetOf(at, stopFrame, now);
    phase = Phase::Postroll;
    Emit(PointEvent(eCaptureEventStop, at, clips[static_cast<std::size_t>(current)].outPoint,
                    offset, now));
    record.stopped = MomentOf(at.timeCode, now, offset);
    Result().stoppedAt = at.timeCode;
    Result().stopOffsetFrames = offset;
    postrollUntil = now + static_cast<std::uint32_t>(record.postrollMs);
}

// The recorder is told to stop at the last reading, before the out-point.
void CCaptureRunner::State::StopEarly(ECaptureReason reason, const char* text) {
    SCaptureEvent stop = MakeEvent(eCaptureEventStop);
    stop.reason = reason;
    Format(stop.text, sizeof stop.text, "%s", text);
    Emit(stop);
    // Before the out-point: the offset is negative, the frames the clip fell short by.
    const double offset = haveReading ? OffsetOf(reading, stopFrame, stop.tick) : 0;
    stop.offsetFrames = offset;
    record.stopped = MomentOf(stop.timeCode, stop.tick, offset);
    Result().stoppedAt = stop.timeCode;
    Result().stopOffsetFrames = offset;
}

// A clip that started ends before its out-point.
void CCaptureRunner::State::EndEarly(ECaptureReason reason, const char* text) {
    // Must come before FinishClip, which moves current on: the stop event and the result's stop
    // belong to the clip that is ending.
    StopEarly(reason, text);
    FinishClip(eCaptureOutcomeIncomplete, reason, text);
}

// Every clip ends here, whatever its outcome, once per clip. The caller must be done with the
// current clip's result and record, because on return current is the next clip, or ClipCount()
// after the last.
void CCaptureRunner::State::FinishClip(ECaptureOutcome outcome, ECaptureReason reason,
                                       const char* text) {
    SCaptureResult& result = Result();
    result.outcome = outcome;
    result.reason = reason;
    Format(result.text, sizeof result.text, "%s", text);
    // A clip that came out done still asks for a look when the timecode broke or repeated, the
    // servo unlocked or readings were missed. A skipped clip doesn't by itself.
    result.needsReview = (outcome != eCaptureOutcomeDone && outcome != eCaptureOutcomeSkipped) ||
                                 result.breaks > 0 || result.repeats > 0 ||
                                 result.servoUnlocks > 0 || result.missedFrames > 0
                             ? 1
                             : 0;
    record.outcome = outcome;
    record.reason = reason;
    record.reasonText = text;
    lastRecords[static_cast<std::size_t>(current)] = record;
    // The summary needs the stretches, not every frame (the sidecar has them).
    lastRecords[static_cast<std::size_t>(current)].frames = {};
    SCaptureEvent end = MakeEvent(eCaptureEventClipEnd);
    end.outcome = outcome;
    end.reason = reason;
    Format(end.text, sizeof end.text, "%s", text);
    // Set before the end event goes out, while current still points to this clip, so the host gets
    // the right index with an idle phase.
    phase = Phase::Idle;
    Emit(end);
    // A skipped clip writes nothing. A clip done in an earlier run would otherwise have its "done"
    // sidecar replaced by a skipped one, and the next resume would capture it again.
    if (outcome != eCaptureOutcomeSkipped) {
        WriteRecord();
    }
    ++current;
    beginPending = true;
}

// Whether a cue that brought no change of status is over: the deck cued at the target, or
// stopped at the tape's end, a while after the cue went out.
bool CCaptureRunner::State::CueSettled(const SDeckEvent& at) {
    // The last status stands until the deck changes: the monitor reports each change.
    if (!haveStatus || !Passed(at.tick, cueSentTick + kCueSettleMs)) {
        return false;
    }
    const bool stopped =
        state == eMachineStateStop || state == eMachineStatePause || state == eMachineStateCued;
    // A tape at its end goes to CheckCue as well, which fails the clip there instead of letting it
    // wait for the whole cue timeout.
    if (endOfTape && stopped) {
        return true;
    }
    const std::int32_t here = FrameOf(at.timeCode);
    const std::int32_t tolerance =
        static_cast<std::int32_t>(std::lround(kCueToleranceSeconds * FramesPerSecond()));
    return state == eMachineStateCued && here >= 0 && std::abs(Since(here, cueFrame)) <= tolerance;
}

// A clip over its postroll: done, or incomplete when its in-point never came.
void CCaptureRunner::State::FinishDone() {
    if (lateStart) {
        FinishClip(eCaptureOutcomeIncomplete, eCaptureReasonLateStart, lateText);
    } else {
        FinishClip(eCaptureOutcomeDone, eCaptureReasonNone, "done");
    }
}

void CCaptureRunner::State::FailClip(ECaptureReason reason, const char* text) {
    // Without a tape there is nothing to stop. In all other cases the deck may be winding or
    // playing, and it must stand still before the next clip or the end of the run.
    if (reason != eCaptureReasonNoTape) {
        deck.Stop();
    }
    FinishClip(eCaptureOutcomeFailed, reason, text);
    if (reason == eCaptureReasonNoTape) {
        SkipRest(eCaptureReasonRunStopped, "not run: there is no tape in the deck");
        EndRun();
    } else if (options.keepGoing == 0) {
        SkipRest(eCaptureReasonRunStopped, "not run: an earlier clip failed");
        EndRun();
    }
}

void CCaptureRunner::State::SkipRest(ECaptureReason reason, const char* text) {
    beginPending = false;
    // Ends because FinishClip moves current on each time round. Each of those calls also asks for
    // a new clip, so the request is cleared again after the loop.
    while (current < ClipCount()) {
        NewRecord(1);
        FinishClip(eCaptureOutcomeSkipped, reason, text);
    }
    beginPending = false;
}

void CCaptureRunner::State::Pause(ECaptureReason reason, const char* text) {
    if (phase == Phase::Recording) {
        EndEarly(reason, text);
    } else if (phase == Phase::Postroll) {
        FinishClip(eCaptureOutcomeDone, eCaptureReasonNone, "done");
    }
    // A clip cueing or locking starts over from its cue once the deck is back.
    beginPending = false;
    // The same reason again is not told twice. A new reason is: a deck that comes back in local
    // mode after the line was lost gives a second pause event.
    if (phase == Phase::Paused && pauseReason == reason) {
        return;
    }
    phase = Phase::Paused;
    runState = eCaptureRunPaused;
    pauseReason = reason;
    SCaptureEvent paused = MakeEvent(eCaptureEventPaused);
    paused.reason = reason;
    Format(paused.text, sizeof paused.text, "%s", text);
    Emit(paused);
}

void CCaptureRunner::State::Resume() {
    runState = eCaptureRunRunning;
    pauseReason = eCaptureReasonNone;
    // Before the first clip the run waits for the deck's first reading and status again.
    phase = begun ? Phase::Idle : Phase::Starting;
    Emit(MakeEvent(eCaptureEventResumed));
    beginPending = begun;
}

void CCaptureRunner::State::StopRun() {
    if (phase == Phase::Recording) {
        EndEarly(eCaptureReasonStopped, "the run was stopped");
    } else if (phase == Phase::Postroll) {
        FinishClip(eCaptureOutcomeDone, eCaptureReasonNone, "done");
    }
    // With the line lost the deck can't answer, and a command would only wait for its reply.
    if (!lineLost) {
        deck.Stop();
    }
    // A clip that was still cueing or locking has not been finished yet, so it is among those
    // marked as skipped here.
    SkipRest(eCaptureReasonStopped, "not run: the run was stopped");
    EndRun();
}

void CCaptureRunner::State::EndRun() {
    beginPending = false;
    if (options.rewind != 0 && options.dryRun == 0) {
        const long result = deck.Rewind();
        if (result != 0) {
            Note("the deck did not rewind (code 0x%04lX)", static_cast<unsigned long>(-result));
        }
    }
    // Taken after the last clip is finished, and used by the end event's text below.
    const Counts counts(results);
    if (HasDirectory() && options.dryRun == 0) {
        machctl::capture::RunSummary summary;
        summary.device = options.device;
        const char* model = deck.GetModelName();
        summary.deckModel = model != nullptr ? model : "";
        summary.format = format;
        summary.startedWallMs = startedWallMs;
        summary.endedWallMs = WallMilliseconds();
        // The summary is written before the end event goes out, so a host that reacts to the event
        // finds it in place. A failure is only noted, since the clips are already captured.
        summary.clips = lastRecords;
        summary.results = results;
        std::string failure;
        if (machctl::capture::WriteRunSummary(options.outputDirectory, summary, &failure) != 0) {
            Note("the run's summary could not be written: %s", failure.c_str());
        }
    }
    // From here Step does nothing and answers 0. The phase is set before the event is made, so
    // that it tells an idle deck.
    phase = Phase::Finished;
    runState = eCaptureRunFinished;
    SCaptureEvent end = MakeEvent(eCaptureEventRunEnd);
    end.clip = -1;
    Format(end.text, sizeof end.text, "%d clip%s: %d done, %d failed, %d incomplete, %d skipped",
           ClipCount(), ClipCount() == 1 ? "" : "s", counts.done, counts.failed, counts.incomplete,
           counts.skipped);
    current = ClipCount();
    Emit(end);
}

// Checks the list against the tape's counting, notes each finding with its line, and answers
// the errors found.
std::int32_t CCaptureRunner::State::NoteFindings() {
    // The runner's copy may already hold findings from its clips being added. Only those after
    // this count come from the check against the tape.
    const std::size_t before = list.GetFindingCount();
    const std::int32_t errors = list.Check(format);
    for (std::size_t i = before; i < list.GetFindingCount(); ++i) {
        const SCaptureFinding* finding = list.GetFinding(i);
        if (finding == nullptr) {
            continue;
        }
        SCaptureEvent note = MakeEvent(eCaptureEventNote);
        note.clip = finding->clip;
        // The line comes from the host's clip when the finding names one, since the copy was built
        // clip by clip and not read from a text. Without a line above 0 the note leaves it out.
        const std::int32_t line = finding->clip >= 0 && finding->clip < ClipCount()
                                      ? clips[static_cast<std::size_t>(finding->clip)].line
                                      : finding->line;
        if (line > 0) {
            Format(note.text, sizeof note.text, "line %d: %s: %s", line,
                   finding->level == eCaptureFindingError ? "error" : "warning", finding->text);
        } else {
            Format(note.text, sizeof note.text, "%s: %s",
                   finding->level == eCaptureFindingError ? "error" : "warning", finding->text);
        }
        Emit(note);
    }
    return errors;
}

// Moves no tape and writes no file: it needs only the counting of the first reading. The results
// stay pending, so GetCounts answers zeros after it.
void CCaptureRunner::State::DryRun() {
    const std::int32_t errors = NoteFindings();
    phase = Phase::Finished;
    runState = eCaptureRunFinished;
    SCaptureEvent end = MakeEvent(eCaptureEventRunEnd);
    end.clip = -1;
    Format(end.text, sizeof end.text, "%d clip%s checked against a tape of %g fps%s: %d error%s",
           ClipCount(), ClipCount() == 1 ? "" : "s", FramesPerSecond(),
           format == eTimeCodeFormatDropFrame ? " drop-frame" : "", errors, errors == 1 ? "" : "s");
    current = ClipCount();
    Emit(end);
}

// ---- The monitor's events ------------------------------------------------------------------

void CCaptureRunner::State::Take(const SDeckEvent& event) {
    switch (event.kind) {
        case eDeckEventTimeCode:
            OnReading(event);
            break;
        case eDeckEventRefusal:
            // Refusals of a cue are recorded in CueRefused from the command's own answer, so here
            // only those seen while recording are taken.
            if (phase == Phase::Recording) {
                RefusalEntry refusal{};
                refusal.tick = event.tick;
                refusal.timeWord = haveReading ? reading.timeCode : 0;
                refusal.nakBits = event.nakBits;
                record.refusals.push_back(refusal);
                ++Result().refusals;
            }
            break;
        case eDeckEventLineLost: {
            lineLost = true;
            char text[CAPTURE_TEXT_CAPACITY];
            Format(text, sizeof text, "the deck stopped answering at %s",
                   FormatTimeCode(haveReading ? reading.timeCode : 0, format).text);
            Pause(eCaptureReasonLineLost, text);
            break;
        }
        case eDeckEventLineBack:
            lineLost = false;
            // The local flag is the one from the last status. When it is set the pause changes its
            // reason, and OnStatus then ends it once the switch is back on remote.
            if (phase == Phase::Paused && pauseReason == eCaptureReasonLineLost) {
                if (local) {
                    Pause(eCaptureReasonLocal,
                          "the deck is in local mode: set its switch to remote");
                } else {
                    Resume();
                }
            }
            break;
        default:
            if (event.kind == eDeckEventTransport || DeckEventIsStatusFlag(event.kind) != 0) {
                OnStatus(event);
            }
            break;
    }
}

void CCaptureRunner::State::OnReading(const SDeckEvent& event) {
    // The first reading fixes the counting. One that can't be told is taken as non-drop.
    if (!haveFormat) {
        haveFormat = true;
        format =
            event.format == eTimeCodeFormatUndetermined ? eTimeCodeFormatNonDrop : event.format;
    }
    const std::uint32_t now = Now();
    switch (phase) {
        case Phase::CueCheck:
            reading = event;
            haveReading = true;
            // A reading that came before the status is kept but not judged; the clip stays in this
            // phase until a later one arrives.
            if (Passed(event.tick, statusTick)) {
                CheckCue();
            }
            break;
        case Phase::Cueing:
            reading = event;
            haveReading = true;
            // For cues that change nothing on the deck, such as one to where it already stands.
            // The check itself waits for the next reading.
            if (CueSettled(event)) {
                phase = Phase::CueCheck;
            }
            break;
        case Phase::Locking:
            reading = event;
            haveReading = true;
            // The start has come while the deck was not yet known to run steadily. Recording from
            // here could hold unstable picture, so the clip is cued again instead.
            if (Reached(event, startFrame)) {
                LockFailed(
                    "the timecode reached the in-point before the servo locked and the "
                    "timecode ran");
                break;
            }
            // All three must hold at once: the label follows the one before, the servo is locked
            // and the deck plays. One reading that misses any of them puts the count back to 0, so
            // with 5 running frames a repeat after four good ones starts the count over.
            running = event.continuity.verdict == eDeckContinuityFollows && servo &&
                              state == eMachineStatePlay
                          ? running + 1
                          : 0;
            if (running >= options.runningFrames) {
                phase = Phase::Preroll;
            }
            break;
        case Phase::Preroll:
            reading = event;
            haveReading = true;
            if (Reached(event, startFrame)) {
                StartRecording(event, false);
                // When the label comes in well past the start, as after a jump in the preroll,
                // this same reading may also be at the stop of a short clip.
                if (phase == Phase::Recording && Reached(event, stopFrame)) {
                    StopAtOut(event);
                }
            }
            break;
        case Phase::Recording:
            RecordReading(event);  // keeps the reading once it is compared
            haveReading = true;
            break;
        default:
            reading = event;
            haveReading = true;
            break;
    }
    if (phase != Phase::Paused && phase != Phase::Finished && phase != Phase::Starting &&
        phase != Phase::Idle) {
        Progress(now);
    }
}

void CCaptureRunner::State::OnStatus(const SDeckEvent& event) {
    std::memcpy(status.m_Data, event.status, sizeof status.m_Data);
    state = event.state;
    statusTick = event.tick;
    haveStatus = true;
    // The old values are kept so the code below can act on a change: a flag that merely stays set
    // must not end a clip or count an unlock again.
    const bool wasEnd = endOfTape;
    const bool wasServo = servo;
    local = status.IsLocalControlSet() != 0;
    endOfTape = status.IsEndOfTapeSet() != 0;
    servo = status.IsServoLockSet() != 0;
    const bool noTape = state == eMachineStateNoTape || status.IsTapeUnthreadedSet() != 0;

    // The status is stored even while paused, so Resume works with the deck as it is now. Only a
    // local-mode pause ends here; a lost line waits for its own event.
    if (phase == Phase::Paused) {
        if (pauseReason == eCaptureReasonLocal && !local && !lineLost) {
            Resume();
        }
        return;
    }
    // Before the first clip the stored status is all that is needed, as Timers reads it to decide
    // whether to begin or to pause.
    if (phase == Phase::Starting || phase == Phase::Finished) {
        return;
    }
    // Checked before local mode, because a missing tape ends the run while local mode only pauses
    // it. Between clips nothing happens yet: BeginClip looks at the tape itself.
    if (noTape) {
        if (phase == Phase::Recording) {
            EndEarly(eCaptureReasonNoTape, "no tape in the deck");
            SkipRest(eCaptureReasonRunStopped, "not run: there is no tape in the deck");
            EndRun();
        } else if (phase == Phase::Postroll) {  // stopped at its out-point already
            FinishDone();
            SkipRest(eCaptureReasonRunStopped, "not run: there is no tape in the deck");
            EndRun();
        } else if (phase != Phase::Idle) {
            FailClip(eCaptureReasonNoTape, "no tape in the deck");
        }
        return;
    }
    if (local) {
        Pause(eCaptureReasonLocal, "the deck is in local mode: set its switch to remote");
        return;
    }
    // While locking, the servo counts through the running readings instead. An unlock there is
    // ordinary and leaves no entry.
    if (servo != wasServo && (phase == Phase::Recording || phase == Phase::Preroll)) {
        OnServo(servo, event.tick);
    }
    // Only the moment the flag comes up counts. A tape that was at its end when the cue went out
    // brings no such change, and CueSettled deals with it.
    if (endOfTape && !wasEnd) {
        if (phase == Phase::Recording) {
            EndEarly(eCaptureReasonEndOfTape, "the tape ended inside the clip");
            return;
        }
        if (phase == Phase::Cueing || phase == Phase::Locking || phase == Phase::Preroll) {
            // The next reading goes to CheckCue, which fails the clip with the position where the
            // tape ended, as long as the flag is still set.
            phase = Phase::CueCheck;
            return;
        }
    }
    // Someone stopped the tape (the deck's panel, another controller): the clip ends there.
    if (phase == Phase::Recording && state != eMachineStatePlay && state != eMachineStateUnknown) {
        char text[CAPTURE_TEXT_CAPACITY];
        Format(text, sizeof text, "the deck left play at %s",
               FormatTimeCode(haveReading ? reading.timeCode : 0, format).text);
        EndEarly(eCaptureReasonLeftPlay, text);
        return;
    }
    if (phase == Phase::Cueing && state == eMachineStateCued && Passed(event.tick, cueSentTick)) {
        phase = Phase::CueCheck;
    }
}

void CCaptureRunner::State::OnServo(bool locked, std::uint32_t tick) {
    const std::uint32_t at = haveReading ? reading.timeCode : 0;
    if (!locked) {
        UnlockEntry unlock{};
        unlock.tick = tick;
        unlock.at = at;
        record.unlocks.push_back(unlock);
        ++Result().servoUnlocks;
        Note("the servo unlocked at %s", FormatTimeCode(at, format).text);
    } else if (!record.unlocks.empty() && !record.unlocks.back().relocked) {
        UnlockEntry& unlock = record.unlocks.back();
        unlock.relocked = true;
        unlock.relockTick = tick;
        unlock.relockedAt = at;
        Note("the servo locked again at %s", FormatTimeCode(at, format).text);
    }
}

// Called after the events of a step, so a deadline is judged with the newest readings already
// taken: a cue completed in this very step has left Cueing and doesn't time out.
void CCaptureRunner::State::Timers(std::uint32_t now) {
    switch (phase) {
        case Phase::Starting:
            // A dry run needs the counting alone, so it doesn't wait for a status and runs with
            // the deck in local mode as well.
            if (haveFormat && options.dryRun != 0) {
                Begin();
            } else if (haveFormat && haveStatus) {
                if (local) {
                    Pause(eCaptureReasonLocal,
                          "the deck is in local mode: set its switch to remote");
                } else {
                    Begin();
                }
            }
            break;
        case Phase::Cueing:
            if (!Passed(now, cueSentTick + options.cueTimeoutMs)) {
                break;
            }
            CueTimedOut();
            break;
        case Phase::RetryWait:
            if (Passed(now, retryAt)) {
                SendCue();
            }
            break;
        case Phase::PlayWait:
            if (Passed(now, playAt)) {
                StartPlay();
            }
            break;
        case Phase::Locking:
            if (Passed(now, playTick + options.lockTimeoutMs)) {
                char why[CAPTURE_TEXT_CAPACITY];
                Format(why, sizeof why,
                       "the servo did not lock and the timecode did not run within %u ms of play",
                       options.lockTimeoutMs);
                LockFailed(why);
            }
            break;
        case Phase::Postroll:
            if (Passed(now, postrollUntil)) {
                const long result = deck.Stop();
                // A deck that doesn't stop is noted only. The recording ended at the out-point, so
                // the clip is still finished as it stands.
                if (result != 0) {
                    Note("the deck did not stop (code 0x%04lX)",
                         static_cast<unsigned long>(-result));
                }
                FinishDone();
            }
            break;
        default:
            break;
    }
}

// ---- The runner ----------------------------------------------------------------------------

CCaptureRunner::CCaptureRunner(CSonyDeck& deck, CCaptureList& list, const SCaptureOptions& options,
                               CCaptureListener* listener)
    : m_State(nullptr) {
    // The state comes from the library's own heap, so it is built in place, and the destructor
    // must call ~State() and release the block by hand.
    void* block = platform::HeapAllocate(sizeof(State));
    if (block == nullptr) {
        return;
    }
    try {
        m_State = new (block) State(deck, listener);
    } catch (const std::bad_alloc&) {
        platform::HeapRelease(block);
        // The constructor reports no exception: m_State stays null, and the other methods answer
        // for that, GetSetupResult with out of memory.
        return;
    }
    State& s = *m_State;
    s.monitor.SetListener(&s.inbox);
    // What the host gave, over the defaults: a host built against an earlier layout gives less.
    s.options = CaptureDefaultOptions();
    // The smaller of the two sizes is copied. Fields a smaller structure lacks keep their
    // defaults, and those beyond this one's end are not read.
    const std::size_t given = options.size < sizeof s.options ? options.size : sizeof s.options;
    if (given > sizeof s.options.size) {
        std::memcpy(reinterpret_cast<unsigned char*>(&s.options) + sizeof s.options.size,
                    reinterpret_cast<const unsigned char*>(&options) + sizeof options.size,
                    given - sizeof options.size);
    }
    s.options.size = sizeof s.options;
    // The copied texts may fill their arrays to the last byte, and everything later reads them up
    // to a zero.
    s.options.outputDirectory[sizeof s.options.outputDirectory - 1] = '\0';
    s.options.device[sizeof s.options.device - 1] = '\0';
    const SCaptureOptions& o = s.options;
    const char* problem = nullptr;
    if (options.size < sizeof options.size + sizeof options.prerollMs) {
        problem = "the options' size is too small";
    } else if (o.prerollMs < 0 || o.prerollMs > kLongestRollMs || o.postrollMs < 0 ||
               o.postrollMs > kLongestRollMs) {
        problem = "a preroll or postroll out of range (0 to 600 s)";
    } else if (o.handleFrames < 0 || o.handleFrames > kMostHandleFrames) {
        problem = "handles out of range (0 to 3000 frames)";
    } else if (o.runningFrames < 1 || o.runningFrames > kMostRunningFrames) {
        problem = "running frames out of range (1 to 1000)";
    } else if (o.cueTimeoutMs == 0 || o.lockTimeoutMs == 0) {
        problem = "a cue or lock timeout of 0";
    } else if (list.GetCount() == 0) {
        problem = "the list has no clip";
    }
    if (problem == nullptr && s.monitor.GetLineTimeout() == 0) {
        // A monitor that could not be made has no line time (its range starts at 1 ms).
        s.setup = MACHERR_OUT_OF_MEMORY;
        problem = "out of memory";
    }
    try {
        for (std::size_t i = 0; problem == nullptr && i < list.GetCount(); ++i) {
            const SCaptureClip* clip = list.GetClip(i);
            if (clip == nullptr) {
                continue;
            }
            s.clips.push_back(*clip);
            const long added = s.list.Add(*clip);
            if (added == MACHERR_OUT_OF_MEMORY) {
                s.setup = MACHERR_OUT_OF_MEMORY;
                problem = "out of memory";
            }
        }
        // Runs only once all clips are in, so the three lists get one common length.
        if (problem == nullptr) {
            s.results.resize(s.clips.size());
            s.lastRecords.resize(s.clips.size());
            for (std::size_t i = 0; i < s.clips.size(); ++i) {
                s.lastRecords[i].clip = s.clips[i];
                s.lastRecords[i].index = static_cast<std::int32_t>(i);
                s.lastRecords[i].outcome = eCaptureOutcomePending;
                s.results[i].outcome = eCaptureOutcomePending;
            }
        }
    } catch (const std::bad_alloc&) {
        s.setup = MACHERR_OUT_OF_MEMORY;
        problem = "out of memory";
    }
    // A run that cannot write its sidecars does not start.
    std::string unwritable;
    // A dry run writes nothing, so it doesn't touch the directory. The failure text is declared
    // outside this block because problem may point into it until setupText is formatted below.
    if (problem == nullptr && s.HasDirectory() && s.options.dryRun == 0) {
        const long prepared =
            machctl::capture::PrepareDirectory(s.options.outputDirectory, &unwritable);
        if (prepared != 0) {
            s.setup = prepared;
            problem =
                unwritable.empty() ? "the output directory cannot be written" : unwritable.c_str();
        }
    }
    if (problem != nullptr) {
        // Problems found in the options or the list have no code of their own yet; out of memory
        // and directory failures have set theirs already.
        if (s.setup == 0) {
            s.setup = MACHERR_INVALID_ARGUMENT;
        }
        Format(s.setupText, sizeof s.setupText, "the run cannot start: %s", problem);
    }
}

CCaptureRunner::~CCaptureRunner() {
    if (m_State == nullptr) {
        return;
    }
    State& s = *m_State;
    // A run that has begun and not ended is stopped, which also stops the deck and sends the last
    // events. The listener must therefore still exist when the runner is destroyed.
    if (s.setup == 0 && s.phase != Phase::Finished && s.runState != eCaptureRunReady) {
        try {
            s.StopRun();
        } catch (const std::bad_alloc&) {
        }
    }
    // The inbox goes before the monitor when the state is destroyed, so the monitor must have let
    // go of it by then.
    s.monitor.SetListener(nullptr);
    m_State->~State();
    platform::HeapRelease(m_State);
}

long CCaptureRunner::GetSetupResult() {
    return m_State == nullptr ? MACHERR_OUT_OF_MEMORY : m_State->setup;
}

// One round of the run: a stop if asked for, the monitor's reads, their events, then the timers
// and any new clip. The answer is how many ms the caller may wait before the next call; 0 means at
// once or finished, so the state has to be asked to tell them apart.
std::uint32_t CCaptureRunner::Step() {
    if (m_State == nullptr) {
        return 0;
    }
    State& s = *m_State;
    if (s.phase == Phase::Finished) {
        return 0;
    }
    // A run that can't start, or ran out of memory, still sends its end event with the reason, so
    // a host that waits for that event is never left hanging.
    if (s.setup != 0) {
        s.phase = Phase::Finished;
        s.runState = eCaptureRunFinished;
        SCaptureEvent end = s.MakeEvent(eCaptureEventRunEnd);
        end.clip = -1;
        Format(end.text, sizeof end.text, "%s", s.setupText);
        s.Emit(end);
        return 0;
    }
    try {
        if (s.runState == eCaptureRunReady) {
            s.runState = eCaptureRunRunning;
        }
        // Looked at before the monitor reads, so a stop doesn't wait for another exchange with the
        // deck.
        if (s.stopRequested.load()) {
            s.StopRun();
            return 0;
        }
        const std::uint32_t wait = s.monitor.Step();
        const std::size_t count = s.inbox.count;
        // The events are copied out and the count cleared before any is handled. One that arrives
        // while a handler talks to the deck is then kept for the next step.
        s.inbox.count = 0;
        SDeckEvent events[kInboxRoom];
        std::memcpy(events, s.inbox.events, count * sizeof events[0]);
        // An event may end the run; those after it would find no current clip, so they are left.
        for (std::size_t i = 0; i < count && s.phase != Phase::Finished; ++i) {
            s.Take(events[i]);
        }
        // The second turn looks at the timers again after a clip has begun or a phase has changed
        // in the first, so a deadline already due doesn't wait for another step.
        for (int turn = 0; turn < 2 && s.phase != Phase::Finished; ++turn) {
            s.Timers(s.Now());
            // A loop, because a clip that fails at once, on bad points for instance, asks for the
            // next when the run keeps going.
            while (s.beginPending && s.phase != Phase::Finished && s.phase != Phase::Paused) {
                s.beginPending = false;
                s.BeginClip();
            }
        }
        if (s.phase == Phase::PlayWait) {
            // The monitor's wait could run past the moment for play. With a wait of 33 ms and play
            // due in 12 ms the caller gets 12.
            const std::uint32_t now = s.Now();
            const std::uint32_t untilPlay = Passed(now, s.playAt) ? 0 : s.playAt - now;
            return untilPlay < wait ? untilPlay : wait;
        }
        return s.phase == Phase::Finished ? 0 : wait;
    } catch (const std::bad_alloc&) {
        // What could not be written down is lost; the run ends here, as a stop would end it.
        s.setup = MACHERR_OUT_OF_MEMORY;
        Format(s.setupText, sizeof s.setupText, "the run ran out of memory");
        return 0;
    }
}

long CCaptureRunner::Run() {
    if (m_State == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    // Goes by the phase, not by the wait: a 0 from Step also comes when play is due, or when
    // memory ran out and one more step is needed to send the end event.
    while (m_State->phase != Phase::Finished) {
        const std::uint32_t wait = Step();
        if (wait > 0 && m_State->phase != Phase::Finished) {
            platform::SleepMilliseconds(wait);
        }
    }
    return m_State->setup;
}

void CCaptureRunner::RequestStop() {
    if (m_State != nullptr) {
        // Only leaves the request; the stepping thread carries it out at its next Step, so the run
        // is still under way when this returns.
        m_State->stopRequested = true;
    }
}

ECaptureRunState CCaptureRunner::GetState() {
    // Without a state the run counts as finished, so a host that polls for the end doesn't wait
    // forever.
    return m_State == nullptr ? eCaptureRunFinished : m_State->runState;
}

std::int32_t CCaptureRunner::GetCurrentClip() {
    // -1 before the first step and once all clips are over.
    if (m_State == nullptr || m_State->runState == eCaptureRunReady ||
        m_State->current >= m_State->ClipCount()) {
        return -1;
    }
    return m_State->current;
}

long CCaptureRunner::GetResult(std::size_t index, SCaptureResult* result) {
    if (m_State == nullptr || result == nullptr || index >= m_State->results.size()) {
        return MACHERR_INVALID_ARGUMENT;
    }
    *result = m_State->results[index];
    return 0;
}

void CCaptureRunner::GetCounts(std::int32_t* done, std::int32_t* incomplete, std::int32_t* failed,
                               std::int32_t* skipped) {
    // A runner without a state is counted as an empty list, giving four zeros.
    const Counts counts(m_State != nullptr ? m_State->results : std::vector<SCaptureResult>());
    // The values and the pointers below are matched by position, so both lists must keep the same
    // order. A caller may pass null for a count it doesn't want.
    const std::int32_t values[] = {counts.done, counts.incomplete, counts.failed, counts.skipped};
    std::int32_t* const out[] = {done, incomplete, failed, skipped};
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        if (out[i] != nullptr) {
            *out[i] = values[i];
        }
    }
}

MACHCTL_DEFINE_LIBRARY_HEAP(CCaptureRunner)
