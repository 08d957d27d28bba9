// The frame rate and the length of a day of each timecode format. Internal: shared by the fast
// jog and the deck monitor.
#ifndef MACHCTL_TIMECODE_FRAMERATES_H
#define MACHCTL_TIMECODE_FRAMERATES_H

#include <cstdint>

#include "machine/MachineDefs.h"
#include "timecode/TimeCode.h"

namespace machctl {

// Frames a second as an exact ratio, frames per seconds: 30000/1001 for drop-frame (29.97),
// 25, 24, and 30 for non-drop and an undetermined format.
struct FrameRateRatio {
    std::uint32_t frames;
    std::uint32_t seconds;
};

inline FrameRateRatio FrameRateOf(ETimeCodeFormat format) {
    if (format == eTimeCodeFormat25) {
        return {25, 1};
    }
    if (format == eTimeCodeFormat24) {
        return {24, 1};
    }
    return format == eTimeCodeFormatDropFrame ? FrameRateRatio{30000, 1001} : FrameRateRatio{30, 1};
}

inline double FramesPerSecond(ETimeCodeFormat format) {
    const FrameRateRatio rate = FrameRateOf(format);
    return static_cast<double>(rate.frames) / rate.seconds;
}

// The frames of one 24-hour day in a format's counting, as the support library counts them.
inline std::int64_t FramesPerDay(ETimeCodeFormat format) {
    CTimeCode midnight(format);
    midnight.SetHours(24);
    return midnight.GetTotalFrames();
}

}  // namespace machctl

#endif
