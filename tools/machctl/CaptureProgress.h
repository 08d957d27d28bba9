// What machctl capture shows of a run: a line for each event of the runner (the log's, and
// stderr's when it is no terminal), the one updating line of a terminal, the JSON object of
// each event for --json, and the summary at the end as a table or an object.
#ifndef MACHCTL_TOOLS_MACHCTL_CAPTUREPROGRESS_H
#define MACHCTL_TOOLS_MACHCTL_CAPTUREPROGRESS_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/CaptureRunner.h"

namespace machctl_cli {

// The run as the display names it: the clips of the list and the tape's counting.
struct CaptureView {
    struct Clip {
        std::string name;
        std::uint32_t in;
        std::uint32_t out;
    };
    std::vector<Clip> clips;
    ETimeCodeFormat format = eTimeCodeFormatNonDrop;
};

// "01:00:00:00", or "01:00:00;00" on a drop-frame tape.
std::string CaptureTimeText(std::uint32_t timeWord, ETimeCodeFormat format);
// A stretch of frames in the tape's seconds: "4.2 s", "2:05", "1:02:05".
std::string CaptureDurationText(std::int32_t frames, ETimeCodeFormat format);
// "clip 2/3 'intro'", with " part 2" for a part a break split off; "the run" for clip -1.
std::string CaptureClipLabel(const SCaptureEvent& event, const CaptureView& view);

// The event as a line of the log, without the time of day; empty for a reading of progress
// (the terminal's line shows those).
std::string CaptureEventText(const SCaptureEvent& event, const CaptureView& view);
// A reading of progress as a plain line, for output that is no terminal, as a clip enters a
// phase its events do not say (locking, preroll, postroll, paused); empty for the others.
std::string CaptureProgressText(const SCaptureEvent& event, const CaptureView& view);
// The terminal's updating line for a reading of progress: the clip, the tape's timecode, the
// phase and the time to the point, a bar for the clip and one for the run; at most width
// columns.
std::string CaptureStatusLine(const SCaptureEvent& event, const CaptureView& view,
                              std::size_t width);
// The event for --json: command, ok, event, and the members its kind fills. A clip's end is ok
// when the clip was not failed or left incomplete; the run's end when runDone (every clip done,
// now or in an earlier run).
nlohmann::json CaptureEventJson(const SCaptureEvent& event, const CaptureView& view, bool runDone);

// The clips of a run by how they ended.
struct CaptureTally {
    std::int32_t done = 0;
    std::int32_t incomplete = 0;
    std::int32_t failed = 0;
    std::int32_t skipped = 0;
    std::int32_t review = 0;  // clips a person should look at again
    // Every clip done, now or (resumed) in an earlier run.
    bool allDone = true;
};
CaptureTally TallyCapture(const std::vector<SCaptureResult>& results);

// The stretches of a clip that want a second look, in words ("2 breaks, 1 servo unlock");
// empty when none.
std::string CaptureReviewText(const SCaptureResult& result);
// The summary table: a heading, one row a clip (number, name, points, outcome, the offsets of
// its start and stop in frames, what to look at), then the counts.
std::vector<std::string> CaptureSummaryTable(const std::vector<SCaptureResult>& results,
                                             const CaptureView& view);
// The summary for --json: the counts and each clip's result.
nlohmann::json CaptureSummaryJson(const std::vector<SCaptureResult>& results,
                                  const CaptureView& view);

}  // namespace machctl_cli

#endif
