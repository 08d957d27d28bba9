// Internal: what the capture runner writes down about a clip, its sidecar file, the run's
// summary file, and the reading back of a sidecar for a run that resumes.
//
// A sidecar is JSON, one file a clip part in the run's output directory, named from the clip's
// index and name (SidecarFileName). It is written whole to a temporary file beside it and
// renamed over it, so a reader (or a run that resumes after a crash) sees the old sidecar or
// the new one, never half of one.
#ifndef MACHCTL_CAPTURE_CAPTURERECORD_H
#define MACHCTL_CAPTURE_CAPTURERECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/CaptureList.h"
#include "capture/CaptureRunner.h"
#include "monitor/TimeCodeContinuity.h"

namespace machctl {
namespace capture {

// The sidecars' and the summary's format version ("machctl_capture": 1).
constexpr int kRecordVersion = 1;
// The run's summary in the output directory.
constexpr const char* kSummaryFileName = "capture-summary.json";

// A moment of the run: the last reading's label, the host's tick and UTC time, and the tape's
// offset from the point it belongs to, in frames.
struct PointTime {
    bool set = false;
    std::uint32_t timeWord = 0;
    std::uint32_t tick = 0;
    std::int64_t wallMs = 0;  // milliseconds since 1970-01-01 UTC
    double offsetFrames = 0;
};

// One reading of the monitor inside the clip.
struct FrameEntry {
    std::uint32_t tick;
    std::uint32_t timeWord;
    EDeckContinuity verdict;
    std::int32_t missed;  // frames before it without a reading
};

// A reading that did not follow: a jump, a backward step, a repeated label.
struct MarkEntry {
    std::uint32_t tick;
    std::uint32_t before;  // the reading before it
    std::uint32_t after;   // the reading itself
    EDeckContinuity verdict;
    std::int32_t step;
    std::int32_t expected;
};

// The servo unlocked (at) and locked again (relocked; relockedAt 0 while it has not).
struct UnlockEntry {
    std::uint32_t tick;
    std::uint32_t at;
    std::uint32_t relockTick;
    std::uint32_t relockedAt;
    bool relocked;
};

struct RefusalEntry {
    std::uint32_t tick;
    std::uint32_t timeWord;
    unsigned char nakBits;
};

// A second try of a cue or of the lock, with why the first failed.
struct RetryEntry {
    std::uint32_t tick;
    std::string what;  // "cue" or "lock"
    std::string reason;
};

struct ClipRecord {
    SCaptureClip clip{};
    std::int32_t index = 0;
    std::int32_t part = 1;
    std::string deckModel;
    std::string device;
    ETimeCodeFormat format = eTimeCodeFormatNonDrop;
    std::int32_t prerollMs = 0;  // as applied
    std::int32_t postrollMs = 0;
    std::int32_t handleFrames = 0;
    PointTime started;
    PointTime stopped;
    ECaptureOutcome outcome = eCaptureOutcomeRunning;
    ECaptureReason reason = eCaptureReasonNone;
    std::string reasonText;
    std::int32_t attempts = 0;
    std::int32_t missedFrames = 0;
    std::vector<FrameEntry> frames;
    std::vector<MarkEntry> marks;
    std::vector<UnlockEntry> unlocks;
    std::vector<RefusalEntry> refusals;
    std::vector<RetryEntry> retries;
};

// A time word as the sidecars write it: "HH:MM:SS:FF", ';' before the frames on a drop-frame
// tape (a field past 99 takes three digits).
struct TimeCodeText {
    char text[16];
};
TimeCodeText FormatTimeCode(std::uint32_t timeWord, ETimeCodeFormat format);

// "003-name.capture.json" for clip index 3 (from 0: "000-..."), part 1; part 2 and on add
// ".part2"; the name's bytes outside A-Z a-z 0-9 . _ - become '_', and it is cut to 64 bytes.
std::string SidecarFileName(std::int32_t index, const char* name, std::int32_t part);

// The sidecar's JSON text: the list entry (name, in, out, preroll, postroll, line, index,
// part), the deck (model, device), the format and rate, the start and stop (timecode, tick_ms,
// wall as ISO 8601 UTC, offset_frames), the outcome and reason (names and words), attempts,
// missed frames, frames as [tick_ms, "HH:MM:SS:FF", verdict] arrays, and the marks, unlocks,
// gaps (a reading after frames without one: "missed"), refusals and retries with their
// timecodes. Every string is escaped (control bytes as \u00XX, a byte that is no UTF-8 as
// U+FFFD). It may throw std::bad_alloc, as SidecarFileName and RunSummaryJson may; the Write
// functions answer MACHERR_OUT_OF_MEMORY instead.
std::string SidecarJson(const ClipRecord& record);

// Writes the record's sidecar into the directory (temporary file, then rename): 0, or
// MACHERR_INVALID_ARGUMENT when the path would not fit, MACHERR_CAPTURE_FILE_FAILED when the
// system refused (the text gets its reason).
long WriteSidecar(const char* directory, const ClipRecord& record, std::string* failure);

// True when the directory holds the clip's sidecar (part 1 or a later part's, whichever was
// written last for the clip: the newest file, the later part of two as new) with outcome
// "done" and the same in and out points. A missing, broken or other version's file is not.
bool SidecarSaysDone(const char* directory, std::int32_t index, const SCaptureClip& clip);

// The run's summary JSON: version, the device and deck, the start and end (wall), the counts
// (done, incomplete, failed, skipped), and for each clip its name, points, outcome, reason,
// sidecar file name, offsets and the stretches that need a second look (breaks, repeats,
// unlocks, missed frames, with their timecodes: the record's, at most 100, "review_more"
// counting the others).
struct RunSummary {
    std::string device;
    std::string deckModel;
    ETimeCodeFormat format = eTimeCodeFormatNonDrop;
    std::int64_t startedWallMs = 0;
    std::int64_t endedWallMs = 0;
    std::vector<ClipRecord> clips;  // the last record of each clip (its last part's)
    std::vector<SCaptureResult> results;
};
std::string RunSummaryJson(const RunSummary& summary);
long WriteRunSummary(const char* directory, const RunSummary& summary, std::string* failure);

// Makes the directory when it is missing and writes a file there as the sidecars are written,
// then takes it away: 0 when the run can write its files, else the code WriteSidecar gives.
long PrepareDirectory(const char* directory, std::string* failure);
// The name of that file.
constexpr const char* kProbeFileName = ".machctl-capture-probe";

}  // namespace capture
}  // namespace machctl

#endif
