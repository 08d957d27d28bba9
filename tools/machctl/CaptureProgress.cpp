/*
 * Turns the capture runner's events and results into log lines, the terminal's status line and
 * JSON objects; it writes nothing out itself and keeps no state between calls. An event finds its
 * clip through its index into the view, and the view's format tells how its time words are to be
 * read. The results of a finished run go through one tally, so the table and the JSON summary
 * agree on the counts. Results and the view's clips are paired by position, so both must be in the
 * same order.
 */
#include "tools/machctl/CaptureProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "timecode/FrameRates.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"
#include "tools/machctl/Output.h"

namespace machctl_cli {
namespace {

// In cells, without the two brackets: each cell stands for a tenth of the clip or the run.
const std::size_t kBarWidth = 10;

// The word alone does not say how the tape counts, so the format has to travel with it to every
// place that shows a time.
CTimeCode TimeCodeOf(std::uint32_t timeWord, ETimeCodeFormat format) {
    CTimeCode timeCode;
    timeCode.SetEncodedTimeCodeHMSF(static_cast<long>(timeWord));
    timeCode.SetTimeCodeFormat(format);
    return timeCode;
}

nlohmann::json TimeJson(std::uint32_t timeWord, ETimeCodeFormat format) {
    CTimeCode timeCode = TimeCodeOf(timeWord, format);
    return TimeCodeJson(timeCode);
}

// The sign is always printed, so late and early read apart at a glance: 1.5 gives "+1.50", -2
// gives "-2.00" and 0 gives "+0.00".
std::string Offset(double frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", frames);
    return text;
}

// The name, or null for one the library leaves empty (no reason).
nlohmann::json NameOrNull(const char* name) {
    // A default-made json is JSON's null, so the key stays in the object and a reader can count on
    // finding it.
    return name != nullptr && *name != '\0' ? nlohmann::json(name) : nlohmann::json();
}

// The clamp keeps filled within the width; beyond it the unsigned subtraction below would wrap to
// a huge count. Rounding is to the nearest cell, halves up: 0.25 gives 2.5 and so three cells, and
// from 0.95 or so the bar already looks full. With 0.0 as the first argument of max, a fraction
// that is not a number comes out as an empty bar.
std::string Bar(double fraction) {
    const double clamped = std::min(1.0, std::max(0.0, fraction));
    const std::size_t filled = static_cast<std::size_t>(std::lround(clamped * kBarWidth));
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

// The text cut to its first columns (a UTF-8 sequence counts as one).
std::string FitColumns(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        // Only the first byte of a character raises the count, and the cut falls on the first byte
        // of the character after the last that fits, so no sequence is split. With width 3, "abcd"
        // is cut at index 3, when columns is already 3; width 0 gives an empty text.
        if (!continuation && columns++ == width) {
            return text.substr(0, i);
        }
    }
    return text;
}

// Null means the event belongs to the run as a whole (clip -1) or its index lies outside the view;
// callers then leave the clip's details out. The pointer leads into view.clips and lasts only as
// long as that vector is unchanged.
const CaptureView::Clip* ClipOf(const SCaptureEvent& event, const CaptureView& view) {
    return event.clip >= 0 && static_cast<std::size_t>(event.clip) < view.clips.size()
               ? &view.clips[static_cast<std::size_t>(event.clip)]
               : nullptr;
}

std::string Plural(std::int32_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string CaptureTimeText(std::uint32_t timeWord, ETimeCodeFormat format) {
    CTimeCode timeCode = TimeCodeOf(timeWord, format);
    return machctl_tools::TimeCodeText(timeCode);
}

std::string CaptureDurationText(std::int32_t frames, ETimeCodeFormat format) {
    // A negative count, a point already passed, is shown as no time left instead of a negative
    // time.
    const double seconds = std::max(0, frames) / machctl::FramesPerSecond(format);
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    // Fractions of a second are dropped from here on. For 3725 seconds the hours are 3725 / 3600 =
    // 1, the minutes 62 % 60 = 2 and the seconds 3725 % 60 = 5, so "1:02:05"; 125 seconds take the
    // shorter form, "2:05".
    const long whole = static_cast<long>(seconds);
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    }
    return text;
}

std::string CaptureClipLabel(const SCaptureEvent& event, const CaptureView& view) {
    const CaptureView::Clip* clip = ClipOf(event, view);
    if (clip == nullptr) {
        return "the run";
    }
    // The event's index counts from 0 and the label from 1: clip 1 of three reads "clip 2/3".
    std::string label = "clip " + std::to_string(event.clip + 1) + "/" +
                        std::to_string(view.clips.size()) + " '" + clip->name + "'";
    if (event.part > 1) {
        label += " part " + std::to_string(event.part);
    }
    return label;
}

std::string CaptureEventText(const SCaptureEvent& event, const CaptureView& view) {
    const std::string label = CaptureClipLabel(event, view);
    // The colon comes with the words, so each kind below can append them without asking whether
    // there are any.
    const std::string words = event.text[0] != '\0' ? std::string(": ") + event.text : "";
    const std::string at = CaptureTimeText(event.timeCode, view.format);
    const char* reason = CaptureReasonName(event.reason);
    switch (event.kind) {
        case eCaptureEventClipBegin: {
            const CaptureView::Clip* clip = ClipOf(event, view);
            std::string text = label + ": cueing to " + CaptureTimeText(event.target, view.format);
            if (clip != nullptr) {
                text += " (in " + CaptureTimeText(clip->in, view.format) + ", out " +
                        CaptureTimeText(clip->out, view.format) + ")";
            }
            return text;  // the runner's words name the clip, as the label does
        }
        case eCaptureEventStart:
            return label + ": start at " + at + " (" + Offset(event.offsetFrames) + " frames)" +
                   words;
        // A stop without a reason shows how far it fell from its point; with one, the reason takes
        // the place of the offset. The JSON of the same event carries both.
        case eCaptureEventStop:
            return label + ": stop at " + at +
                   (event.reason == eCaptureReasonNone
                        ? " (" + Offset(event.offsetFrames) + " frames)"
                        : std::string(" (") + reason + ")") +
                   words;
        case eCaptureEventClipEnd:  // a clip done needs no words beside its outcome
            return label + ": " + CaptureOutcomeName(event.outcome) +
                   (*reason != '\0' ? std::string(" (") + reason + ")" : "") +
                   (event.outcome != eCaptureOutcomeDone ? words : "");
        case eCaptureEventNote:  // a dry run's notes come before any reading of the tape
            // A time word of 0 counts as no reading here, and a note on the run as a whole gets no
            // time either.
            return label + (event.clip >= 0 && event.timeCode != 0 ? " at " + at : "") + words;
        case eCaptureEventPaused:
            return "paused" + words;
        case eCaptureEventResumed:
            return "resumed" + words;
        case eCaptureEventRunEnd:
            return "run over" + words;
        case eCaptureEventProgress:
            break;
    }
    return "";
}

// Nothing here remembers the last phase: each call gives a line for its event, so the caller has
// to call it only when the phase changes if it wants one line a phase.
std::string CaptureProgressText(const SCaptureEvent& event, const CaptureView& view) {
    if (event.phase == eCapturePhaseCueing || event.phase == eCapturePhaseRecording ||
        event.phase == eCapturePhaseIdle) {
        return "";  // a clip's begin and its start say them
    }
    return CaptureClipLabel(event, view) + ": " + CapturePhaseName(event.phase) + " at " +
           CaptureTimeText(event.timeCode, view.format);
}

std::string CaptureStatusLine(const SCaptureEvent& event, const CaptureView& view,
                              std::size_t width) {
    std::string text = CaptureClipLabel(event, view) + "  " +
                       CaptureTimeText(event.timeCode, view.format) + "  " +
                       CapturePhaseName(event.phase);
    // framesToPoint is measured to a different point in each phase: the in point during preroll,
    // the out point while recording. In the other phases no countdown is shown.
    if (event.phase == eCapturePhasePreroll) {
        text += ", in in " + CaptureDurationText(event.framesToPoint, view.format);
    } else if (event.phase == eCapturePhaseRecording) {
        text += ", out in " + CaptureDurationText(event.framesToPoint, view.format);
    }
    text += "  clip " + Bar(event.clipFraction) + "  run " + Bar(event.runFraction);
    // The cut comes last, so the width holds for the text as TerminalText leaves it. On a narrow
    // terminal the bars at the end go first, and the clip and timecode stay longest.
    return FitColumns(TerminalText(text), width);
}

nlohmann::json CaptureEventJson(const SCaptureEvent& event, const CaptureView& view, bool runDone) {
    // Only a clip's end and the run's end can be not ok; a skipped clip's end is still ok, and
    // runDone has no effect on the other kinds.
    const bool failed =
        (event.kind == eCaptureEventClipEnd &&
         (event.outcome == eCaptureOutcomeFailed || event.outcome == eCaptureOutcomeIncomplete)) ||
        (event.kind == eCaptureEventRunEnd && !runDone);
    nlohmann::json object = {{"command", "capture"},
                             {"ok", !failed},
                             {"event", CaptureEventName(event.kind)},
                             {"tick_ms", event.tick}};
    // Events of the run as a whole lack these four members altogether. The index stays counted
    // from 0 here, one less than the number in the label.
    if (const CaptureView::Clip* clip = ClipOf(event, view)) {
        object["clip"] = event.clip;
        object["name"] = clip->name;
        object["part"] = event.part;
        object["clip_count"] = event.clipCount;
    }
    const nlohmann::json timeCode = TimeJson(event.timeCode, view.format);
    switch (event.kind) {
        case eCaptureEventClipBegin:
            object["target"] = TimeJson(event.target, view.format);
            break;
        case eCaptureEventStart:
            object["timecode"] = timeCode;
            object["offset_frames"] = event.offsetFrames;
            break;
        case eCaptureEventStop:
            object["timecode"] = timeCode;
            object["offset_frames"] = event.offsetFrames;
            object["reason"] = NameOrNull(CaptureReasonName(event.reason));
            break;
        case eCaptureEventClipEnd:
            object["outcome"] = CaptureOutcomeName(event.outcome);
            object["reason"] = NameOrNull(CaptureReasonName(event.reason));
            break;
        case eCaptureEventProgress:
            object["timecode"] = timeCode;
            object["phase"] = CapturePhaseName(event.phase);
            object["frames_to_point"] = event.framesToPoint;
            object["clip_fraction"] = event.clipFraction;
            object["run_fraction"] = event.runFraction;
            break;
        case eCaptureEventNote:
            object["timecode"] = timeCode;
            break;
        case eCaptureEventPaused:
            object["reason"] = NameOrNull(CaptureReasonName(event.reason));
            break;
        case eCaptureEventResumed:
        case eCaptureEventRunEnd:
            break;
    }
    // Unlike the reason, which is null when there is none, an empty text leaves its key out.
    if (event.text[0] != '\0') {
        object["text"] = event.text;
    }
    return object;
}

CaptureTally TallyCapture(const std::vector<SCaptureResult>& results) {
    CaptureTally tally;
    for (const SCaptureResult& result : results) {
        tally.done += result.outcome == eCaptureOutcomeDone ? 1 : 0;
        tally.incomplete += result.outcome == eCaptureOutcomeIncomplete ? 1 : 0;
        tally.failed += result.outcome == eCaptureOutcomeFailed ? 1 : 0;
        tally.skipped += result.outcome == eCaptureOutcomeSkipped ? 1 : 0;
        tally.review += result.needsReview != 0 ? 1 : 0;
        // Once false this stays false, and an empty list leaves it true. A skipped clip passes
        // only when an earlier run did it: one clip done and one skipped for another reason give
        // false, although failed is 0. The review count is apart from the outcomes, so a clip that
        // is done can be in both.
        tally.allDone = tally.allDone && (result.outcome == eCaptureOutcomeDone ||
                                          (result.outcome == eCaptureOutcomeSkipped &&
                                           result.reason == eCaptureReasonDoneBefore));
    }
    return tally;
}

// Goes by the counts alone and does not look at needsReview, so a clip marked for review can still
// give an empty text.
std::string CaptureReviewText(const SCaptureResult& result) {
    std::vector<std::string> parts;
    if (result.breaks > 0) {
        parts.push_back(Plural(result.breaks, "break", "breaks"));
    }
    if (result.repeats > 0) {
        parts.push_back(Plural(result.repeats, "repeat", "repeats"));
    }
    if (result.servoUnlocks > 0) {
        parts.push_back(Plural(result.servoUnlocks, "servo unlock", "servo unlocks"));
    }
    if (result.missedFrames > 0) {
        parts.push_back(Plural(result.missedFrames, "frame missed", "frames missed"));
    }
    if (result.refusals > 0) {
        parts.push_back(Plural(result.refusals, "refusal", "refusals"));
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

std::vector<std::string> CaptureSummaryTable(const std::vector<SCaptureResult>& results,
                                             const CaptureView& view) {
    std::vector<std::vector<std::string>> rows = {
        {"#", "clip", "in", "out", "outcome", "start", "stop", "look at"}};
    for (std::size_t i = 0; i < results.size(); ++i) {
        const SCaptureResult& result = results[i];
        // A result past the end of the view still gets its row, with the name and points left
        // blank.
        const CaptureView::Clip* clip = i < view.clips.size() ? &view.clips[i] : nullptr;
        const char* reason = CaptureReasonName(result.reason);
        std::string notes = CaptureReviewText(result);
        // The words follow the counts after a semicolon, as in "2 breaks; " and then the text; a
        // clip that is done shows its counts only.
        if (result.outcome != eCaptureOutcomeDone && result.text[0] != '\0') {
            notes += (notes.empty() ? "" : "; ") + std::string(result.text);
        }
        // Without a part begun there is no offset to tell, and "-" keeps that apart from a start
        // exactly on its point, "+0.00". The stop also needs a time word other than 0.
        const bool started = result.parts > 0;
        rows.push_back({std::to_string(i + 1), clip != nullptr ? clip->name : "",
                        clip != nullptr ? CaptureTimeText(clip->in, view.format) : "",
                        clip != nullptr ? CaptureTimeText(clip->out, view.format) : "",
                        CaptureOutcomeName(result.outcome) +
                            (*reason != '\0' ? std::string(" (") + reason + ")" : ""),
                        started ? Offset(result.startOffsetFrames) : "-",
                        started && result.stoppedAt != 0 ? Offset(result.stopOffsetFrames) : "-",
                        notes});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            // Each cell is replaced before it is measured, so the widths fit what is printed. The
            // heading is a row like the others and keeps a column at least as wide as its title.
            row[column] = TerminalText(row[column]);
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            const bool last = column + 1 == row.size();
            // Two spaces part the columns: a cell of 4 in a column of 7 is followed by 5. The last
            // column is not padded.
            line += row[column] +
                    (last ? "" : std::string(widths[column] - row[column].size() + 2, ' '));
        }
        // A row with nothing to look at would otherwise end in the padding of the column before.
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    const CaptureTally tally = TallyCapture(results);
    lines.push_back(
        std::to_string(results.size()) + (results.size() == 1 ? " clip: " : " clips: ") +
        std::to_string(tally.done) + " done, " + std::to_string(tally.failed) + " failed, " +
        std::to_string(tally.incomplete) + " incomplete, " + std::to_string(tally.skipped) +
        " skipped; " + std::to_string(tally.review) + " to look at again");
    return lines;
}

nlohmann::json CaptureSummaryJson(const std::vector<SCaptureResult>& results,
                                  const CaptureView& view) {
    nlohmann::json clips = nlohmann::json::array();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const SCaptureResult& r = results[i];
        // The index counts from 0, while the table numbers its rows from 1.
        nlohmann::json clip = {{"index", i},
                               {"outcome", CaptureOutcomeName(r.outcome)},
                               {"reason", NameOrNull(CaptureReasonName(r.reason))},
                               {"text", r.text},
                               {"parts", r.parts},
                               {"attempts", r.attempts},
                               {"breaks", r.breaks},
                               {"repeats", r.repeats},
                               {"servo_unlocks", r.servoUnlocks},
                               {"refusals", r.refusals},
                               {"missed_frames", r.missedFrames},
                               {"needs_review", r.needsReview != 0}};
        if (i < view.clips.size()) {
            clip["name"] = view.clips[i].name;
            clip["in"] = TimeJson(view.clips[i].in, view.format);
            clip["out"] = TimeJson(view.clips[i].out, view.format);
        }
        // Null marks a start or stop that did not happen, since 0 would read as a real offset; the
        // table shows "-" by the same tests.
        const bool started = r.parts > 0;
        clip["started_at"] = started ? TimeJson(r.startedAt, view.format) : nlohmann::json();
        clip["stopped_at"] =
            started && r.stoppedAt != 0 ? TimeJson(r.stoppedAt, view.format) : nlohmann::json();
        clip["start_offset_frames"] =
            started ? nlohmann::json(r.startOffsetFrames) : nlohmann::json();
        clip["stop_offset_frames"] =
            started && r.stoppedAt != 0 ? nlohmann::json(r.stopOffsetFrames) : nlohmann::json();
        clips.push_back(clip);
    }
    const CaptureTally tally = TallyCapture(results);
    // The ok here is stricter than that of the clips' own events: a clip skipped for a reason
    // other than being done before ends ok, yet makes the summary not ok.
    return {{"command", "capture"},   {"ok", tally.allDone},      {"event", "summary"},
            {"clips", clips},         {"done", tally.done},       {"incomplete", tally.incomplete},
            {"failed", tally.failed}, {"skipped", tally.skipped}, {"to_look_at", tally.review}};
}

}  // namespace machctl_cli
