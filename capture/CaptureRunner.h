/// @file
/// @class CCaptureRunner
/// CCaptureRunner: runs a capture list on a deck, clip after clip, for a recorder that the host
/// starts and stops at the clips' points.
///
/// For each clip the runner cues the deck to the in-point less the preroll and waits for cue-up
/// complete, plays, and waits for the servo to lock and the timecode to run on (readings that
/// follow one another at play). At the in-point less the handles it tells the host to start
/// (eCaptureEventStart: the host runs its recorder), at the out-point plus the handles to stop
/// (eCaptureEventStop); after the postroll it stops the tape and goes to the next clip. It
/// reads the deck through a deck monitor of its own (every frame's timecode and status), on the
/// thread that steps it, and puts its own commands between the monitor's reads, so a host's
/// thread that steps the runner is the one thread that uses the deck while it runs.
///
/// What real tapes do is handled and said, each with its reason in words: no tape (the run
/// stops), the deck in local mode or the line lost (the run pauses until the deck is in remote
/// or answers again, or the host stops it; a clip under way ends incomplete), a cue refused or
/// never completed, or a servo that never locks (each tried once more, then the clip fails and
/// the run stops, or goes on with keepGoing), an in-point not on the tape (the deck stops at the
/// tape's end), the timecode breaking inside a clip (recorded; with splitOnBreak the clip ends
/// at the break and a new part starts there), end of tape during a clip (the clip ends
/// incomplete).
///
/// With an output directory the runner writes a sidecar a clip (JSON: the list entry, the
/// timecodes read at start and stop, the host's times, every frame's timecode, the breaks,
/// repeats, servo unlocks, refusals and retries with their timecodes, and how the clip ended),
/// as the clip starts and again as it ends, and a summary of the run when it ends. With resume
/// a clip whose sidecar there says it was done (for the same points) is skipped.
///
/// The moment each start and stop is told is measured against the tape: the last reading's
/// label, plus the time since its reply came over the frame period, less the point; the goal is
/// under one frame.
#ifndef MACHCTL_CAPTURE_CAPTURERUNNER_H
#define MACHCTL_CAPTURE_CAPTURERUNNER_H

#include <cstddef>
#include <cstdint>

#include "capture/CaptureList.h"
#include "machine/Export.h"
#include "sony/SonyDeck.h"

/// The longest output directory path a runner takes, its terminating zero included.
const std::size_t CAPTURE_PATH_CAPACITY = 1024;
/// The room for an event's or a result's text, its terminating zero included.
const std::size_t CAPTURE_TEXT_CAPACITY = 256;

/// How a run goes: what the host chooses. CaptureDefaultOptions gives the defaults.
struct SCaptureOptions {
    /// The structure's size (sizeof(SCaptureOptions)): a later library reads only what a host
    /// built against an earlier one gave.
    std::uint32_t size;
    std::int32_t prerollMs;   ///< before the in-point, for a clip without its own (5000)
    std::int32_t postrollMs;  ///< after the out-point, for a clip without its own (1000)
    /// Frames before the in-point the start is told, and after the out-point the stop (0).
    std::int32_t handleFrames;
    std::uint32_t cueTimeoutMs;  ///< how long a cue-up may take before it is tried again (300 s)
    /// How long after play the servo may take to lock and the timecode to run on, and at the
    /// latest the in-point less the handles, before the clip is cued again (10 s).
    std::uint32_t lockTimeoutMs;
    /// Readings at play that must follow one another, with the servo locked, before the start
    /// may be told (5).
    std::int32_t runningFrames;
    unsigned char keepGoing;     ///< a clip that fails is skipped and the run goes on (0: it stops)
    unsigned char splitOnBreak;  ///< a timecode break inside a clip ends it and starts a new part
    unsigned char resume;        ///< skip the clips the output directory's sidecars say are done
    unsigned char rewind;        ///< rewind the tape when the run ends
    unsigned char dryRun;        ///< check the list against the tape and end, the tape unmoved
    /// The directory for the sidecars and the run's summary, zero-terminated; empty for none.
    char outputDirectory[CAPTURE_PATH_CAPACITY];
    /// The device the deck is on, as the sidecars name it (informational), zero-terminated.
    char device[CAPTURE_NAME_CAPACITY];
};

/// The defaults above.
MACHCTL_API SCaptureOptions CaptureDefaultOptions();

/// How a clip ended.
enum ECaptureOutcome : std::int32_t {
    eCaptureOutcomePending = 0,     ///< not run yet
    eCaptureOutcomeRunning = 1,     ///< under way
    eCaptureOutcomeDone = 2,        ///< started at its in-point and stopped at its out-point
    eCaptureOutcomeIncomplete = 3,  ///< started, but ended before its out-point (the reason says)
    eCaptureOutcomeFailed = 4,      ///< never started: the cue, the tape or the servo (the reason)
    eCaptureOutcomeSkipped = 5,     ///< not run: done in an earlier run, or the run stopped first
};

/// Why a clip ended as it did (with ECaptureOutcome), or why the run paused or stopped.
enum ECaptureReason : std::int32_t {
    eCaptureReasonNone = 0,            ///< done, or not ended yet
    eCaptureReasonNoTape = 1,          ///< no cassette in the deck
    eCaptureReasonLocal = 2,           ///< the deck's switch is at local
    eCaptureReasonCueRefused = 3,      ///< the deck refused the cue (NAK), twice
    eCaptureReasonCueTimeout = 4,      ///< cue-up never completed, twice
    eCaptureReasonNotOnTape = 5,       ///< the in-point is not on the tape (stopped at its end)
    eCaptureReasonServoUnlocked = 6,   ///< the servo never locked, or the timecode never ran, twice
    eCaptureReasonBreak = 7,           ///< a timecode break ended the part (splitOnBreak)
    eCaptureReasonEndOfTape = 8,       ///< the tape ended inside the clip
    eCaptureReasonLineLost = 9,        ///< the deck stopped answering
    eCaptureReasonStopped = 10,        ///< the host stopped the run
    eCaptureReasonDoneBefore = 11,     ///< resume: a sidecar says it was done
    eCaptureReasonRunStopped = 12,     ///< an earlier clip's failure stopped the run
    eCaptureReasonCommandFailed = 13,  ///< a transport command failed (the text gives the code)
    /// The clip's points make no clip on this tape: a point its counting has no label for, or
    /// an out-point not after the in-point (the text says which).
    eCaptureReasonBadPoints = 14,
    /// The in-point's label never came at play: the first label read at or past it stood
    /// further on (a break or a damaged stretch over the in-point), so the start came late.
    eCaptureReasonLateStart = 15,
    /// The deck left play inside the clip (its panel, another controller): it ended there.
    eCaptureReasonLeftPlay = 16,
};

/// The kind of a runner event, which says which members of SCaptureEvent it fills.
enum ECaptureEventKind : std::int32_t {
    /// A clip (or a new part of it) begins: cueing to its preroll point. clip, part, target.
    eCaptureEventClipBegin = 1,
    /// The clip's in-point (less the handles) is here: start the recorder now. clip, part,
    /// timeCode (the last reading), offsetFrames.
    eCaptureEventStart = 2,
    /// The clip's out-point (plus the handles), a break (splitOnBreak), the tape's end, a lost
    /// line or the host's stop: stop the recorder now. clip, part, timeCode, offsetFrames
    /// (at the out-point; 0 when it ended elsewhere), reason.
    eCaptureEventStop = 3,
    /// The clip is over: clip, part, outcome, reason, text (the reason in words).
    eCaptureEventClipEnd = 4,
    /// A reading of the tape, at most five a second: clip, part, timeCode, phase,
    /// framesToPoint, clipFraction, runFraction.
    eCaptureEventProgress = 5,
    /// Something worth the log: a retry, a break, a repeat, a servo unlock, a refusal. clip,
    /// part, timeCode, text.
    eCaptureEventNote = 6,
    /// The run waits: reason (local or line lost), text.
    eCaptureEventPaused = 7,
    /// The run goes on after a pause.
    eCaptureEventResumed = 8,
    /// The run is over: text (a one-line summary). The results say the rest.
    eCaptureEventRunEnd = 9,
};

/// Where a clip stands, for progress.
enum ECapturePhase : std::int32_t {
    eCapturePhaseIdle = 0,       ///< between clips
    eCapturePhaseCueing = 1,     ///< winding to the preroll point
    eCapturePhaseLocking = 2,    ///< playing, waiting for the servo and the timecode
    eCapturePhasePreroll = 3,    ///< locked, before the in-point: framesToPoint to it
    eCapturePhaseRecording = 4,  ///< started: framesToPoint to the out-point
    eCapturePhasePostroll = 5,   ///< stopped, playing on before the tape stops
    eCapturePhasePaused = 6,     ///< waiting for the deck
};

/// One event of a run. A plain record; the members its kind does not name are zero.
struct SCaptureEvent {
    ECaptureEventKind kind;  ///< what happened
    std::int32_t clip;       ///< the clip's index in the list, -1 for the run
    std::int32_t part;       ///< 1, then 2, 3 ... for the parts a break split off
    std::int32_t clipCount;  ///< the clips of the run
    std::uint32_t tick;      ///< the platform's millisecond tick when it happened
    std::uint32_t timeCode;  ///< the last reading's time word
    std::uint32_t target;    ///< the point the clip heads for (the preroll point when cueing)
    /// The tape's position when the event was told, in frames from the point (a fraction:
    /// 0.4 is four tenths of a frame after it); 0 for the kinds that have no point.
    double offsetFrames;
    ECapturePhase phase;               ///< where the clip stands
    std::int32_t framesToPoint;        ///< frames to the next point (in, or out when recording)
    double clipFraction;               ///< 0 to 1 of the clip recorded
    double runFraction;                ///< 0 to 1 of the run's clips over
    ECaptureOutcome outcome;           ///< for eCaptureEventClipEnd
    ECaptureReason reason;             ///< for eCaptureEventStop, ClipEnd and Paused
    char text[CAPTURE_TEXT_CAPACITY];  ///< words for the log, zero-terminated (may be empty)
};

/// The receiver of a run's events, called on the thread that steps the runner. The start and
/// stop calls should return at once (launch the recorder, do not wait for it): the next
/// reading waits for them. An exception out of a call is caught and noted; the run goes on.
class MACHCTL_API CCaptureListener {
  public:
    virtual ~CCaptureListener();
    /// Every event.
    virtual void OnCaptureEvent(const SCaptureEvent& event) = 0;
};

/// What became of one clip (and its parts: the last part's outcome stands for the clip).
struct SCaptureResult {
    ECaptureOutcome outcome;    ///< how it ended
    ECaptureReason reason;      ///< why
    std::int32_t parts;         ///< parts started (0 when it never started)
    std::int32_t attempts;      ///< cues sent for it
    std::uint32_t startedAt;    ///< the time word read at the (first) start, 0 if none
    std::uint32_t stoppedAt;    ///< the time word read at the (last) stop, 0 if none
    double startOffsetFrames;   ///< the first start's offset from its point
    double stopOffsetFrames;    ///< the last stop's offset from its point (at the out-point)
    std::int32_t breaks;        ///< timecode jumps and backward steps inside it
    std::int32_t repeats;       ///< repeated labels inside it
    std::int32_t servoUnlocks;  ///< times the servo unlocked inside it
    std::int32_t refusals;      ///< NAKs while it ran
    std::int32_t missedFrames;  ///< frames the monitor did not read inside it
    /// 1 when a person should look at it: a break, a repeat, an unlock, missed frames, or it
    /// did not end done.
    unsigned char needsReview;
    char text[CAPTURE_TEXT_CAPACITY];  ///< the reason in words, zero-terminated
};

/// The state of a run.
enum ECaptureRunState : std::int32_t {
    eCaptureRunReady = 0,     ///< made, not stepped yet
    eCaptureRunRunning = 1,   ///< under way
    eCaptureRunPaused = 2,    ///< waiting for the deck
    eCaptureRunFinished = 3,  ///< every clip had its turn (or the run stopped)
};

class MACHCTL_API CCaptureRunner {
    /// The layout test reads the private field's offset.
    friend struct CaptureRunnerLayoutProbe;

  public:
    /// A runner of the list's clips (copied: the list may go) on the host's deck, which must be
    /// connected and outlive the runner, with the options and the listener (may be null).
    CCaptureRunner(CSonyDeck& deck, CCaptureList& list, const SCaptureOptions& options,
                   CCaptureListener* listener);
    /// Ends a run under way as Stop does.
    ~CCaptureRunner();
    CCaptureRunner(const CCaptureRunner&) = delete;
    CCaptureRunner& operator=(const CCaptureRunner&) = delete;

    /// 0 when the runner is ready to run; MACHERR_OUT_OF_MEMORY when it could not be made,
    /// MACHERR_INVALID_ARGUMENT for options out of range or a list with no clip (the first
    /// event of the run, a RunEnd, says which).
    long GetSetupResult();

    /// The run's loop body: reads the deck when a reading is due, moves the clip on, and tells
    /// the listener. Answers the milliseconds until it needs to be called again (0: at once).
    /// The first call starts the run. A test on a virtual clock, or a host with a loop of its
    /// own, calls it; Run calls it for the others.
    std::uint32_t Step();
    /// Steps the run on this thread, sleeping between the steps, until it is finished: 0, or
    /// the setup's code.
    long Run();
    /// Asks the run to end, from any thread (a signal's handler may set it through this): at
    /// the next step a clip under way is stopped (eCaptureEventStop, incomplete), the tape is
    /// stopped and the clips left are skipped.
    void RequestStop();

    /// Where the run stands: ready, running, paused (waiting for the deck) or finished.
    ECaptureRunState GetState();
    /// The clip under way (or the next), -1 before the first and after the last.
    std::int32_t GetCurrentClip();
    /// What became of the clip at index so far: 0, or MACHERR_INVALID_ARGUMENT past the end.
    long GetResult(std::size_t index, SCaptureResult* result);
    /// The run's counts: clips done, incomplete, failed, skipped.
    void GetCounts(std::int32_t* done, std::int32_t* incomplete, std::int32_t* failed,
                   std::int32_t* skipped);

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  private:
    struct State;
    State* m_State;
};

/// The file name of a clip part's sidecar in the output directory, as the runner writes it
/// ("003-intro.capture.json" for the clip at index 3, part 1; later parts add ".part2", ...;
/// the name's bytes outside A-Z a-z 0-9 . _ - become '_'), zero-terminated into name: 0, or
/// MACHERR_INVALID_ARGUMENT when an argument is null or the name does not fit in capacity
/// bytes (name is then empty), MACHERR_OUT_OF_MEMORY.
MACHCTL_API long CaptureSidecarName(std::int32_t index, const char* clipName, std::int32_t part,
                                    char* name, std::size_t capacity);

/// The name of an outcome ("done", "incomplete", "failed", "skipped", "pending", "running"),
/// of a reason ("no_tape", "local", "cue_refused", ...; "" for none), of an event kind
/// ("clip_begin", "start", "stop", ...) and of a phase ("cueing", ...), as sidecars and the
/// tools write them.
///@{
MACHCTL_API const char* CaptureOutcomeName(ECaptureOutcome outcome);
MACHCTL_API const char* CaptureReasonName(ECaptureReason reason);
MACHCTL_API const char* CaptureEventName(ECaptureEventKind kind);
MACHCTL_API const char* CapturePhaseName(ECapturePhase phase);
///@}

#endif
