// Capture lists and runs of the C interface: a CCaptureList and a CCaptureRunner behind opaque
// handles, with their records as plain C structs of fixed-width members, versioned by size.
#include <cstddef>
#include <cstring>

#include "capi/CapiDeck.h"
#include "capture/CaptureList.h"
#include "capture/CaptureRunner.h"
#include "platform/LibraryHeap.h"
#include "timecode/TimeCode.h"

// The C names carry the values and capacities of the capture classes.
static_assert(MACHCTL_CAPTURE_NAME_CAPACITY == CAPTURE_NAME_CAPACITY &&
                  MACHCTL_CAPTURE_FINDING_TEXT_CAPACITY == CAPTURE_FINDING_TEXT_CAPACITY &&
                  MACHCTL_CAPTURE_LIST_MAX_CLIPS == CAPTURE_LIST_MAX_CLIPS &&
                  MACHCTL_CAPTURE_ROLL_DEFAULT == CAPTURE_ROLL_DEFAULT &&
                  MACHCTL_CAPTURE_PATH_CAPACITY == CAPTURE_PATH_CAPACITY &&
                  MACHCTL_CAPTURE_TEXT_CAPACITY == CAPTURE_TEXT_CAPACITY,
              "capture capacities differ");
// IsListFormat tests against the C names and the parse calls then cast the number straight to
// ECaptureListFormat, while a finding's level is copied out as it stands. Both need equal values
// on the two sides.
static_assert(MACHCTL_CAPTURE_LIST_AUTO == eCaptureListAuto &&
                  MACHCTL_CAPTURE_LIST_CSV == eCaptureListCsv &&
                  MACHCTL_CAPTURE_LIST_EDL == eCaptureListEdl &&
                  MACHCTL_CAPTURE_FINDING_ERROR == eCaptureFindingError &&
                  MACHCTL_CAPTURE_FINDING_WARNING == eCaptureFindingWarning,
              "list formats or finding levels differ");
// Outcomes cross the boundary in both directions without a table: EventToC and ResultToC copy the
// number out, and machctl_capture_outcome_name casts it back.
static_assert(MACHCTL_CAPTURE_OUTCOME_PENDING == eCaptureOutcomePending &&
                  MACHCTL_CAPTURE_OUTCOME_RUNNING == eCaptureOutcomeRunning &&
                  MACHCTL_CAPTURE_OUTCOME_DONE == eCaptureOutcomeDone &&
                  MACHCTL_CAPTURE_OUTCOME_INCOMPLETE == eCaptureOutcomeIncomplete &&
                  MACHCTL_CAPTURE_OUTCOME_FAILED == eCaptureOutcomeFailed &&
                  MACHCTL_CAPTURE_OUTCOME_SKIPPED == eCaptureOutcomeSkipped,
              "outcomes differ");
// A reason added to the capture classes needs its C name and a line here, because the number is
// passed on unmapped in events and results.
static_assert(MACHCTL_CAPTURE_REASON_NONE == eCaptureReasonNone &&
                  MACHCTL_CAPTURE_REASON_NO_TAPE == eCaptureReasonNoTape &&
                  MACHCTL_CAPTURE_REASON_LOCAL == eCaptureReasonLocal &&
                  MACHCTL_CAPTURE_REASON_CUE_REFUSED == eCaptureReasonCueRefused &&
                  MACHCTL_CAPTURE_REASON_CUE_TIMEOUT == eCaptureReasonCueTimeout &&
                  MACHCTL_CAPTURE_REASON_NOT_ON_TAPE == eCaptureReasonNotOnTape &&
                  MACHCTL_CAPTURE_REASON_SERVO_UNLOCKED == eCaptureReasonServoUnlocked &&
                  MACHCTL_CAPTURE_REASON_BREAK == eCaptureReasonBreak &&
                  MACHCTL_CAPTURE_REASON_END_OF_TAPE == eCaptureReasonEndOfTape &&
                  MACHCTL_CAPTURE_REASON_LINE_LOST == eCaptureReasonLineLost &&
                  MACHCTL_CAPTURE_REASON_STOPPED == eCaptureReasonStopped &&
                  MACHCTL_CAPTURE_REASON_DONE_BEFORE == eCaptureReasonDoneBefore &&
                  MACHCTL_CAPTURE_REASON_RUN_STOPPED == eCaptureReasonRunStopped &&
                  MACHCTL_CAPTURE_REASON_COMMAND_FAILED == eCaptureReasonCommandFailed &&
                  MACHCTL_CAPTURE_REASON_BAD_POINTS == eCaptureReasonBadPoints &&
                  MACHCTL_CAPTURE_REASON_LATE_START == eCaptureReasonLateStart &&
                  MACHCTL_CAPTURE_REASON_LEFT_PLAY == eCaptureReasonLeftPlay,
              "reasons differ");
static_assert(MACHCTL_CAPTURE_EVENT_CLIP_BEGIN == eCaptureEventClipBegin &&
                  MACHCTL_CAPTURE_EVENT_START == eCaptureEventStart &&
                  MACHCTL_CAPTURE_EVENT_STOP == eCaptureEventStop &&
                  MACHCTL_CAPTURE_EVENT_CLIP_END == eCaptureEventClipEnd &&
                  MACHCTL_CAPTURE_EVENT_PROGRESS == eCaptureEventProgress &&
                  MACHCTL_CAPTURE_EVENT_NOTE == eCaptureEventNote &&
                  MACHCTL_CAPTURE_EVENT_PAUSED == eCaptureEventPaused &&
                  MACHCTL_CAPTURE_EVENT_RESUMED == eCaptureEventResumed &&
                  MACHCTL_CAPTURE_EVENT_RUN_END == eCaptureEventRunEnd,
              "event kinds differ");
// EventToC copies the phase as a number, so a reordered enumeration must stop the build here, not
// reach a host as the wrong phase.
static_assert(MACHCTL_CAPTURE_PHASE_IDLE == eCapturePhaseIdle &&
                  MACHCTL_CAPTURE_PHASE_CUEING == eCapturePhaseCueing &&
                  MACHCTL_CAPTURE_PHASE_LOCKING == eCapturePhaseLocking &&
                  MACHCTL_CAPTURE_PHASE_PREROLL == eCapturePhasePreroll &&
                  MACHCTL_CAPTURE_PHASE_RECORDING == eCapturePhaseRecording &&
                  MACHCTL_CAPTURE_PHASE_POSTROLL == eCapturePhasePostroll &&
                  MACHCTL_CAPTURE_PHASE_PAUSED == eCapturePhasePaused,
              "phases differ");
// machctl_capture_state hands out the runner's state number as it is, which is right only while
// these pairs agree.
static_assert(MACHCTL_CAPTURE_RUN_READY == eCaptureRunReady &&
                  MACHCTL_CAPTURE_RUN_RUNNING == eCaptureRunRunning &&
                  MACHCTL_CAPTURE_RUN_PAUSED == eCaptureRunPaused &&
                  MACHCTL_CAPTURE_RUN_FINISHED == eCaptureRunFinished,
              "run states differ");
// The records with doubles are laid out alike where a double aligns to 4 bytes (32-bit x86
// System V) and where it aligns to 8 (Windows, 64-bit targets): every double at a multiple of 8
// and the size a multiple of 8.
static_assert(offsetof(machctl_capture_event, offset_frames) % 8 == 0 &&
                  offsetof(machctl_capture_event, clip_fraction) % 8 == 0 &&
                  offsetof(machctl_capture_event, run_fraction) % 8 == 0 &&
                  sizeof(machctl_capture_event) % 8 == 0,
              "the event's doubles are not 8-aligned");
// A new member of the result must keep both offsets and the total size at multiples of 8. A lone
// 4-byte member put before start_offset_frames, for example, moves it from a multiple of 8 and
// needs a second one beside it.
static_assert(offsetof(machctl_capture_result, start_offset_frames) % 8 == 0 &&
                  offsetof(machctl_capture_result, stop_offset_frames) % 8 == 0 &&
                  sizeof(machctl_capture_result) % 8 == 0,
              "the result's doubles are not 8-aligned");

namespace {

using machctl::capi::CopyIn;
using machctl::capi::CopyOut;
using machctl::capi::CopyText;
using machctl::capi::Guarded;
using machctl::capi::IsKnownFormat;
using machctl::capi::LoadTimeCode;
using machctl::capi::Result;
using machctl::capi::StoreTimeCode;

// The members a host's record must have: a clip's name and points, a finding's place, a
// result's outcome and reason, the counts' clips.
const std::size_t kLeastClipSize = offsetof(machctl_capture_clip, preroll_ms);
// Each least size is the offset of the first member a host may do without, so it covers everything
// declared before that member. A finding record that ends just before its text is still accepted.
const std::size_t kLeastFindingSize = offsetof(machctl_capture_finding, text);
const std::size_t kLeastResultSize = offsetof(machctl_capture_result, parts);
const std::size_t kLeastCountsSize = offsetof(machctl_capture_counts, done);
// Options need no more than their leading size, since every other member has a default to fall
// back on.
const std::size_t kLeastOptionsSize = sizeof(uint32_t);

// True when the character array holds its terminating zero.
template <std::size_t Capacity>
bool Terminated(const char (&text)[Capacity]) {
    // The search is bounded by the array's own capacity, so a text that fills the array without a
    // zero gives false and nothing past the array is read.
    return std::memchr(text, '\0', Capacity) != nullptr;
}

// A time word as a C timecode counted in the format.
machctl_timecode TimeWordToC(std::uint32_t word, ETimeCodeFormat format) {
    // The word itself does not say how it is counted, so the value is built with the caller's
    // format before the word is set.
    CTimeCode value(format);
    value.SetEncodedTimeCodeHMSF(static_cast<long>(word));
    machctl_timecode timecode;
    LoadTimeCode(value, &timecode);
    return timecode;
}

// A reading of a result: all zero when there is none.
machctl_timecode ReadingToC(std::uint32_t word, ETimeCodeFormat format) {
    // A word of 0 means no reading was taken. Returning here leaves the format member zero too,
    // where TimeWordToC would build a timecode in the given format.
    if (word == 0) {
        machctl_timecode none;
        std::memset(&none, 0, sizeof none);
        return none;
    }
    return TimeWordToC(word, format);
}

// The way back from TimeWordToC. Only the time word is returned and the format is lost, so a
// caller that needs the drop-frame mark must take it from the C timecode itself, as
// machctl_capture_list_add does.
std::uint32_t TimeWordOf(const machctl_timecode& timecode) {
    CTimeCode value;
    StoreTimeCode(timecode, &value);
    return static_cast<std::uint32_t>(value.GetEncodedTimeCodeHMSF());
}

// The record is zeroed first so that members and padding not set below hold no stray stack bytes
// when it is copied to the host. The size set here is the library's own; the caller has already
// checked the host's.
machctl_capture_clip ClipToC(const SCaptureClip& from) {
    machctl_capture_clip to;
    std::memset(&to, 0, sizeof to);
    to.size = sizeof to;
    CopyText(from.name, to.name, sizeof to.name);
    // A point the list marked drop-frame says so; the tape's counting decides the others.
    const ETimeCodeFormat format =
        from.dropFrame != 0 ? eTimeCodeFormatDropFrame : eTimeCodeFormatUndetermined;
    // A clip keeps one drop-frame mark for both points, so both get the same format. A clip added
    // with a drop-frame in point and a non-drop out point is converted here with drop-frame on
    // both.
    to.in_point = TimeWordToC(from.inPoint, format);
    to.out_point = TimeWordToC(from.outPoint, format);
    to.preroll_ms = from.prerollMs;
    to.postroll_ms = from.postrollMs;
    to.line = from.line;
    return to;
}

// Serves two ways: it reports the defaults to a host, and it gives OptionsFromC the base on which
// the host's members are laid.
machctl_capture_options OptionsToC(const SCaptureOptions& from) {
    machctl_capture_options to;
    std::memset(&to, 0, sizeof to);
    to.size = sizeof to;
    to.preroll_ms = from.prerollMs;
    to.postroll_ms = from.postrollMs;
    to.handle_frames = from.handleFrames;
    to.cue_timeout_ms = from.cueTimeoutMs;
    to.lock_timeout_ms = from.lockTimeoutMs;
    to.running_frames = from.runningFrames;
    to.keep_going = from.keepGoing;
    to.split_on_break = from.splitOnBreak;
    to.resume = from.resume;
    to.rewind = from.rewind;
    to.dry_run = from.dryRun;
    CopyText(from.outputDirectory, to.output_directory, sizeof to.output_directory);
    CopyText(from.device, to.device, sizeof to.device);
    return to;
}

// The host's options over the defaults; false when a text member has no terminating zero.
bool OptionsFromC(const machctl_capture_options& given, SCaptureOptions* to) {
    *to = CaptureDefaultOptions();
    // The defaults are turned into a C record first and the host's record is copied over it, so a
    // member that a shorter, older record lacks keeps its default instead of becoming zero.
    machctl_capture_options options = OptionsToC(*to);
    CopyIn(given, &options);
    // The texts come from the host and may fill their arrays without a zero, so they are tested
    // before CopyText reads them as strings. On this return the target holds plain defaults and
    // none of the host's values.
    if (!Terminated(options.output_directory) || !Terminated(options.device)) {
        return false;
    }
    // The numbers are taken over without a range check. The runner judges them when it is built,
    // and its setup result carries the refusal to the host.
    to->prerollMs = options.preroll_ms;
    to->postrollMs = options.postroll_ms;
    to->handleFrames = options.handle_frames;
    to->cueTimeoutMs = options.cue_timeout_ms;
    to->lockTimeoutMs = options.lock_timeout_ms;
    to->runningFrames = options.running_frames;
    // A flag from C may be any integer; each is brought to 0 or 1, so a host's 5 or -1 becomes 1.
    to->keepGoing = options.keep_going != 0 ? 1 : 0;
    to->splitOnBreak = options.split_on_break != 0 ? 1 : 0;
    to->resume = options.resume != 0 ? 1 : 0;
    to->rewind = options.rewind != 0 ? 1 : 0;
    to->dryRun = options.dry_run != 0 ? 1 : 0;
    CopyText(options.output_directory, to->outputDirectory, sizeof to->outputDirectory);
    CopyText(options.device, to->device, sizeof to->device);
    return true;
}

// An event carries bare time words, so the caller supplies the format. Kind, phase, outcome and
// reason are copied as numbers, which the assertions at the top make valid C values.
machctl_capture_event EventToC(const SCaptureEvent& from, ETimeCodeFormat format) {
    machctl_capture_event to;
    std::memset(&to, 0, sizeof to);
    to.size = sizeof to;
    to.kind = from.kind;
    to.clip = from.clip;
    to.part = from.part;
    to.clip_count = from.clipCount;
    to.tick = from.tick;
    // Unlike the readings of a result, a zero word is not treated as missing here: it is converted
    // like any other and gets the format.
    to.timecode = TimeWordToC(from.timeCode, format);
    to.target = TimeWordToC(from.target, format);
    to.offset_frames = from.offsetFrames;
    to.phase = from.phase;
    to.frames_to_point = from.framesToPoint;
    to.clip_fraction = from.clipFraction;
    to.run_fraction = from.runFraction;
    to.outcome = from.outcome;
    to.reason = from.reason;
    CopyText(from.text, to.text, sizeof to.text);
    return to;
}

// The runner's result does not come with its position in the list, so the index the host asked for
// is passed in and written to the record as its clip.
machctl_capture_result ResultToC(std::int32_t index, const SCaptureResult& from,
                                 ETimeCodeFormat format) {
    machctl_capture_result to;
    std::memset(&to, 0, sizeof to);
    to.size = sizeof to;
    to.clip = index;
    to.outcome = from.outcome;
    to.reason = from.reason;
    to.parts = from.parts;
    to.attempts = from.attempts;
    to.breaks = from.breaks;
    to.repeats = from.repeats;
    to.servo_unlocks = from.servoUnlocks;
    to.refusals = from.refusals;
    to.missed_frames = from.missedFrames;
    to.needs_review = from.needsReview;
    // A clip that never started or stopped has no reading there, and ReadingToC then gives an
    // all-zero timecode.
    to.started_at = ReadingToC(from.startedAt, format);
    to.stopped_at = ReadingToC(from.stoppedAt, format);
    to.start_offset_frames = from.startOffsetFrames;
    to.stop_offset_frames = from.stopOffsetFrames;
    CopyText(from.text, to.text, sizeof to.text);
    return to;
}

// Hands each event of the run to the host's C function, its timecodes counted in the format
// the deck's readings have, and knows while it does: the runner is in the middle of a step
// then, so the calls that would step or free it are refused.
class CallbackListener final : public CCaptureListener {
  public:
    CallbackListener(CSonyDeck& deck, machctl_capture_callback callback, void* user)
        : m_Deck(deck), m_Callback(callback), m_User(user) {}

    // Without a callback the event is dropped before any conversion, so a host may run a capture
    // and only poll its state and results.
    void OnCaptureEvent(const SCaptureEvent& event) override {
        if (m_Callback != nullptr) {
            // The format is asked of the deck for each event, so a change during the run shows
            // from the next event on. The record lives on this stack frame: the host may read it
            // during the call and must copy what it wants to keep.
            const machctl_capture_event record = EventToC(event, m_Deck.GetCurrentTimeCodeFormat());
            // The flag is up only around the host's function. Step, run and free test it through
            // IsDelivering to notice that they were called from inside a delivery.
            m_Delivering = true;
            m_Callback(&record, m_User);
            m_Delivering = false;
        }
    }

    bool IsDelivering() const { return m_Delivering; }

  private:
    // Held by reference and read at every delivered event, so the deck must outlive the listener.
    CSonyDeck& m_Deck;
    machctl_capture_callback m_Callback;
    void* m_User;
    bool m_Delivering = false;
};

}  // namespace

struct machctl_capture_list {
    CCaptureList m_List;

    // The library's own heap, as the classes inside it use.
    static void* operator new(std::size_t bytes) noexcept;
    // Blocks taken by the class's own operator new must go back through its own operator delete;
    // the pair has to stay together.
    static void operator delete(void* block) noexcept;
};

MACHCTL_DEFINE_LIBRARY_HEAP(machctl_capture_list)

struct machctl_capture {
    // Members are built in the order they are declared: the listener must come before the runner,
    // which is given its address, and is then also destroyed after it. Moving m_Runner above
    // m_Listener would hand the runner an object not yet built.
    machctl_capture(machctl_deck& deck, CCaptureList& list, const SCaptureOptions& options,
                    machctl_capture_callback callback, void* user)
        : m_Deck(deck),
          m_ClipCount(static_cast<int32_t>(list.GetCount())),
          m_Listener(deck, callback, user),
          m_Runner(deck, list, options, &m_Listener) {}

    // Not owned. Results are converted with this deck's current format, so the deck has to stay
    // alive for as long as the capture does.
    machctl_deck& m_Deck;
    int32_t m_ClipCount;  // the clips of the runner's copy of the list
    CallbackListener m_Listener;
    CCaptureRunner m_Runner;

    // Because this is noexcept, a null block makes the new expression skip the constructor and
    // yield null. The null test in machctl_capture_create relies on that.
    static void* operator new(std::size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;
};

MACHCTL_DEFINE_LIBRARY_HEAP(machctl_capture)

namespace {

// Common entry for calls on a list: a null handle is refused before it is dereferenced, and the
// operation then runs inside Guarded on the CCaptureList within the handle.
template <typename Operation>
machctl_result OnList(machctl_capture_list* list, Operation operation) {
    if (list == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] { return operation(list->m_List); });
}

// Does for a run what OnList does for a list, but passes the whole handle, since the operations
// also need the listener's flag, the deck and the clip count.
template <typename Operation>
machctl_result OnCapture(machctl_capture* capture, Operation operation) {
    if (capture == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] { return operation(*capture); });
}

// Must pass before a host's number is cast to ECaptureListFormat, so that the parser sees only one
// of the three named formats.
bool IsListFormat(int32_t format) {
    return format == MACHCTL_CAPTURE_LIST_AUTO || format == MACHCTL_CAPTURE_LIST_CSV ||
           format == MACHCTL_CAPTURE_LIST_EDL;
}

// An index of a count the library keeps as a size_t.
bool InRange(int32_t index, std::size_t count) {
    // The sign is tested first, so the cast to an unsigned type never sees a negative index. With
    // a count of 3 the indexes 0 to 2 pass; with a count of 0 none does.
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

}  // namespace

extern "C" {

// The host's pointer is cleared before anything can fail, so after an error it holds null and not
// an old value.
machctl_result MACHCTL_C_CALL machctl_capture_list_create(machctl_capture_list** list) {
    if (list == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *list = nullptr;
    return Guarded([&] {
        *list = new machctl_capture_list;
        // The class's operator new reports a lack of memory by returning null, not by throwing, so
        // the test belongs here.
        return *list != nullptr ? MACHCTL_OK : MACHCTL_ERR_OUT_OF_MEMORY;
    });
}

void MACHCTL_C_CALL machctl_capture_list_free(machctl_capture_list* list) {
    // Deleting null does nothing, so a host may free a handle whose creation failed.
    delete list;
}

machctl_result MACHCTL_C_CALL machctl_capture_list_parse_text(machctl_capture_list* list,
                                                              const char* text, size_t length,
                                                              int32_t format) {
    // A null text is accepted only together with a length of 0, which means an empty list text.
    if ((text == nullptr && length != 0) || !IsListFormat(format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnList(list, [&](CCaptureList& clips) {
        // The empty literal stands in for a null text, so Parse is always given a real pointer.
        return Result(clips.Parse(text != nullptr ? text : "", length,
                                  static_cast<ECaptureListFormat>(format)));
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_list_parse_file(machctl_capture_list* list,
                                                              const char* path, int32_t format) {
    if (path == nullptr || !IsListFormat(format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnList(list, [&](CCaptureList& clips) {
        return Result(clips.ParseFile(path, static_cast<ECaptureListFormat>(format)));
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_list_add(machctl_capture_list* list,
                                                       const machctl_capture_clip* clip) {
    // The size is read before any other member: it must reach past the name and both points, or
    // the copy below would lack a member that has no default.
    if (clip == nullptr || clip->size < kLeastClipSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    machctl_capture_clip given;
    std::memset(&given, 0, sizeof given);
    // The rolls are preset before the host's record is copied over. A record that ends before
    // preroll_ms thus asks for the default roll, not for a roll of 0 ms.
    given.preroll_ms = MACHCTL_CAPTURE_ROLL_DEFAULT;
    given.postroll_ms = MACHCTL_CAPTURE_ROLL_DEFAULT;
    CopyIn(*clip, &given);
    // These checks work on the local copy and come before the conversions, because CopyText needs
    // a terminated name and TimeWordOf needs formats the library knows.
    if (!Terminated(given.name) || !IsKnownFormat(given.in_point.format) ||
        !IsKnownFormat(given.out_point.format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    SCaptureClip added{};
    CopyText(given.name, added.name, sizeof added.name);
    added.inPoint = TimeWordOf(given.in_point);
    added.outPoint = TimeWordOf(given.out_point);
    added.prerollMs = given.preroll_ms;
    added.postrollMs = given.postroll_ms;
    // TimeWordOf drops the format, so the mark is kept separately. One drop-frame point is enough:
    // in drop-frame with out non-drop gives 1, and neither gives 0.
    added.dropFrame = given.in_point.format == MACHCTL_FORMAT_DROP_FRAME ||
                              given.out_point.format == MACHCTL_FORMAT_DROP_FRAME
                          ? 1
                          : 0;
    return OnList(list, [&](CCaptureList& clips) { return Result(clips.Add(added)); });
}

machctl_result MACHCTL_C_CALL machctl_capture_list_clear(machctl_capture_list* list) {
    return OnList(list, [](CCaptureList& clips) {
        clips.Clear();
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_list_check(machctl_capture_list* list, int32_t format,
                                                         int32_t* errors) {
    // The accepted formats are a range from the first to the last constant, so the format is
    // settled before the list is touched and the cast below gets a number within it.
    if (format < MACHCTL_FORMAT_NON_DROP || format > MACHCTL_FORMAT_24) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnList(list, [&](CCaptureList& clips) {
        // Errors in the list do not make the call fail: with 3 found it still returns MACHCTL_OK
        // and writes 3. A host that passes null for errors cannot tell from the result that there
        // were any.
        const int32_t found = clips.Check(static_cast<ETimeCodeFormat>(format));
        if (errors != nullptr) {
            *errors = found;
        }
        return MACHCTL_OK;
    });
}

int32_t MACHCTL_C_CALL machctl_capture_list_count(machctl_capture_list* list) {
    // A null list counts 0, the same answer as an empty one, since this call has no way to return
    // an error.
    return list != nullptr ? static_cast<int32_t>(list->m_List.GetCount()) : 0;
}

machctl_result MACHCTL_C_CALL machctl_capture_list_clip(machctl_capture_list* list, int32_t index,
                                                        machctl_capture_clip* clip) {
    if (clip == nullptr || clip->size < kLeastClipSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnList(list, [&](CCaptureList& clips) {
        // GetClip's pointer is dereferenced without a test below, so the index has to be proved
        // good first. On a refusal the host's record stays as it was.
        if (!InRange(index, clips.GetCount())) {
            return MACHCTL_ERR_INVALID_ARGUMENT;
        }
        CopyOut(ClipToC(*clips.GetClip(static_cast<std::size_t>(index))), clip);
        return MACHCTL_OK;
    });
}

int32_t MACHCTL_C_CALL machctl_capture_list_finding_count(machctl_capture_list* list) {
    return list != nullptr ? static_cast<int32_t>(list->m_List.GetFindingCount()) : 0;
}

uint32_t MACHCTL_C_CALL machctl_capture_list_findings_dropped(machctl_capture_list* list) {
    return list != nullptr ? list->m_List.GetFindingsDropped() : 0;
}

machctl_result MACHCTL_C_CALL machctl_capture_list_finding(machctl_capture_list* list,
                                                           int32_t index,
                                                           machctl_capture_finding* finding) {
    if (finding == nullptr || finding->size < kLeastFindingSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnList(list, [&](CCaptureList& clips) {
        if (!InRange(index, clips.GetFindingCount())) {
            return MACHCTL_ERR_INVALID_ARGUMENT;
        }
        // This refers to the list's own finding, so its members are copied into a local record
        // before the operation returns.
        const SCaptureFinding& found = *clips.GetFinding(static_cast<std::size_t>(index));
        machctl_capture_finding filled;
        std::memset(&filled, 0, sizeof filled);
        filled.size = sizeof filled;
        filled.level = found.level;
        filled.line = found.line;
        filled.clip = found.clip;
        CopyText(found.text, filled.text, sizeof filled.text);
        CopyOut(filled, finding);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_default_options(machctl_capture_options* options) {
    // The host must set size before the call even though the record is an output, because it says
    // how large the host's record is.
    if (options == nullptr || options->size < kLeastOptionsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    CopyOut(OptionsToC(CaptureDefaultOptions()), options);
    return MACHCTL_OK;
}

machctl_result MACHCTL_C_CALL machctl_capture_sidecar_name(int32_t index, const char* clip_name,
                                                           int32_t part, char* name, size_t size) {
    if (index < 0 || part < 1) {
        // The buffer is emptied on a refusal, so a host that ignores the result reads an empty
        // name and not old bytes. With size 0 there is no byte to write.
        if (name != nullptr && size > 0) {
            name[0] = '\0';
        }
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Result(CaptureSidecarName(index, clip_name, part, name, size));
}

// This and the three name calls below take a plain integer and cast it to the class's enumeration
// without a check; the assertions at the top make the numbers mean the same on both sides.
const char* MACHCTL_C_CALL machctl_capture_outcome_name(int32_t outcome) {
    return CaptureOutcomeName(static_cast<ECaptureOutcome>(outcome));
}

const char* MACHCTL_C_CALL machctl_capture_reason_name(int32_t reason) {
    return CaptureReasonName(static_cast<ECaptureReason>(reason));
}

const char* MACHCTL_C_CALL machctl_capture_event_name(int32_t kind) {
    return CaptureEventName(static_cast<ECaptureEventKind>(kind));
}

const char* MACHCTL_C_CALL machctl_capture_phase_name(int32_t phase) {
    return CapturePhaseName(static_cast<ECapturePhase>(phase));
}

machctl_result MACHCTL_C_CALL machctl_capture_create(machctl_deck* deck, machctl_capture_list* list,
                                                     const machctl_capture_options* options,
                                                     machctl_capture_callback callback, void* user,
                                                     machctl_capture** capture) {
    // Null options mean the defaults and a null callback means no events, so neither is refused.
    // Options that are given must at least hold their size.
    if (deck == nullptr || list == nullptr || capture == nullptr ||
        (options != nullptr && options->size < kLeastOptionsSize)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    *capture = nullptr;
    return Guarded([&] {
        SCaptureOptions chosen = CaptureDefaultOptions();
        // A refusal here comes before anything is allocated, and the host's handle is already
        // null.
        if (options != nullptr && !OptionsFromC(*options, &chosen)) {
            return MACHCTL_ERR_INVALID_ARGUMENT;
        }
        // The run keeps a reference to the deck but, for the clips, the runner works on its own
        // copy of the list.
        machctl_capture* made = new machctl_capture(*deck, list->m_List, chosen, callback, user);
        // A runner without its state cannot even say why; one refused for its options or its
        // list is handed out, and its first step tells the host.
        if (made == nullptr || made->m_Runner.GetSetupResult() == MACHERR_OUT_OF_MEMORY) {
            // Reached both with a null pointer and with a built capture whose runner has no state;
            // delete handles either.
            delete made;
            return MACHCTL_ERR_OUT_OF_MEMORY;
        }
        *capture = made;
        return MACHCTL_OK;
    });
}

void MACHCTL_C_CALL machctl_capture_free(machctl_capture* capture) {
    // From the run's own callback the runner is in the middle of a step: it is not freed.
    if (capture != nullptr && capture->m_Listener.IsDelivering()) {
        return;
    }
    delete capture;
}

machctl_result MACHCTL_C_CALL machctl_capture_step(machctl_capture* capture, uint32_t* wait_ms) {
    return OnCapture(capture, [&](machctl_capture& run) {
        // A step from inside the callback would enter the runner a second time while its first
        // step is still under way.
        if (run.m_Listener.IsDelivering()) {
            return MACHCTL_ERR_INVALID_ARGUMENT;
        }
        const uint32_t wait = run.m_Runner.Step();
        // The wait is written before the setup result is looked at, so a host that gives the
        // pointer gets a value even when the call returns an error.
        if (wait_ms != nullptr) {
            *wait_ms = wait;
        }
        // Step itself returns only the wait, so the code comes from the runner's setup. This is
        // where a host learns that its options or list were refused at creation.
        return Result(run.m_Runner.GetSetupResult());
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_run(machctl_capture* capture) {
    return OnCapture(capture, [](machctl_capture& run) {
        return run.m_Listener.IsDelivering() ? MACHCTL_ERR_INVALID_ARGUMENT
                                             : Result(run.m_Runner.Run());
    });
}

// There is no test of the listener's flag, so a host may ask for the stop from within its
// callback, where step and run are refused.
machctl_result MACHCTL_C_CALL machctl_capture_request_stop(machctl_capture* capture) {
    if (capture == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    capture->m_Runner.RequestStop();
    return MACHCTL_OK;
}

machctl_result MACHCTL_C_CALL machctl_capture_state(machctl_capture* capture, int32_t* state,
                                                    int32_t* clip) {
    // Either pointer may be null when the host wants only the other value. This too may be called
    // from the callback, as nothing here steps the runner.
    return OnCapture(capture, [&](machctl_capture& run) {
        if (state != nullptr) {
            *state = run.m_Runner.GetState();
        }
        if (clip != nullptr) {
            *clip = run.m_Runner.GetCurrentClip();
        }
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_get_result(machctl_capture* capture, int32_t index,
                                                         machctl_capture_result* result) {
    // Only a negative index is caught here, before the cast to an unsigned type. An index past the
    // end is left to GetResult, whose code is returned.
    if (result == nullptr || result->size < kLeastResultSize || index < 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnCapture(capture, [&](machctl_capture& run) {
        SCaptureResult found{};
        const long code = run.m_Runner.GetResult(static_cast<std::size_t>(index), &found);
        // On any code but 0 the call leaves before CopyOut, so the host's record is unchanged.
        if (code != 0) {
            return Result(code);
        }
        // The readings are given the format the deck has now, not one stored with the result, so
        // the same result fetched after a format change carries the new format.
        CopyOut(ResultToC(index, found, run.m_Deck.GetCurrentTimeCodeFormat()), result);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_capture_get_counts(machctl_capture* capture,
                                                         machctl_capture_counts* counts) {
    if (counts == nullptr || counts->size < kLeastCountsSize) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnCapture(capture, [&](machctl_capture& run) {
        machctl_capture_counts filled;
        std::memset(&filled, 0, sizeof filled);
        filled.size = sizeof filled;
        run.m_Runner.GetCounts(&filled.done, &filled.incomplete, &filled.failed, &filled.skipped);
        // The runner gives only the four tallies, so the total comes from the count taken at
        // creation. Clips added to the host's list afterwards do not change it.
        filled.clips = run.m_ClipCount;
        CopyOut(filled, counts);
        return MACHCTL_OK;
    });
}

}  // extern "C"
