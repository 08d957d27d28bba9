// Timecode continuity: labels counted as frames, the step compared with the transport's.
#include "monitor/TimeCodeContinuity.h"

#include <cmath>
#include <cstdint>

#include "timecode/FrameRates.h"

namespace {

// A reading's label as a frame count of the given format.
std::int64_t CountOf(CTimeCode& label, ETimeCodeFormat format) {
    CTimeCode counted(format);
    // Relabelling a local copy puts both labels on the same numbering and leaves the caller's
    // object in its own format.
    counted.SetEncodedTimeCodeHMSF(label.GetEncodedTimeCodeHMSF());
    return counted.GetTotalFrames();
}

// The step from one count to the next, the short way round a day of the format.
std::int32_t ShortStep(std::int64_t from, std::int64_t to, ETimeCodeFormat format) {
    const std::int64_t day = machctl::FramesPerDay(format);
    // At 25 frames a second a day is 2160000 counts, so going from 2159999 to 0 gives -2159999
    // here, and adding a day below makes it +1.
    std::int64_t step = (to - from) % day;
    if (step > day / 2) {
        step -= day;
    } else if (step < -day / 2) {
        step += day;
    }
    return static_cast<std::int32_t>(step);
}

int SignOf(double value) {
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

}  // namespace

SDeckContinuity JudgeTimeCodeStep(CTimeCode& previous, CTimeCode& current, double speed,
                                  std::int32_t periods) {
    const std::int32_t elapsed = periods < 1 ? 1 : periods;
    const ETimeCodeFormat format = current.GetTimeCodeFormat();
    SDeckContinuity judged{};
    judged.step = ShortStep(CountOf(previous, format), CountOf(current, format), format);
    judged.missedFrames = elapsed - 1;
    const int direction = SignOf(speed);
    bool follows = false;
    // An infinite speed has no frame count to round, so only the sign is compared and expected
    // stays 0, which also keeps OffByOne from finding a slip.
    if (std::isinf(speed)) {
        follows = SignOf(judged.step) == direction;
    } else {
        const double predicted = std::isnan(speed) ? 0.0 : speed * elapsed;
        judged.expected = static_cast<std::int32_t>(std::lround(predicted));
        const bool whole = predicted == std::floor(predicted);
        // Play over one period predicts 1 with tolerance 0. Speed 0.5 allows 1, so steps of 0 and
        // 1 both follow; speed 10 allows 2, so 8 to 12 follow.
        const double tolerance = std::floor(std::fabs(predicted) / 4) + (whole ? 0 : 1);
        follows = std::fabs(judged.step - predicted) <= tolerance;
    }
    if (follows) {
        judged.verdict = eDeckContinuityFollows;
    } else if (judged.step == 0) {
        // Tested before the sign, because a step of 0 has sign 0 and would otherwise count as
        // backwards on a moving transport.
        judged.verdict = eDeckContinuityRepeat;
    } else if (SignOf(judged.step) != (direction == 0 ? 1 : direction)) {
        judged.verdict = eDeckContinuityBackwards;
    } else {
        judged.verdict = eDeckContinuityJump;
    }
    return judged;
}

namespace {

// How far a reading one period on stands off the whole step predicted, in the direction of the
// transport: -1 behind, +1 ahead, 0 on it or further off.
std::int32_t OffByOne(const SDeckContinuity& judged) {
    if (judged.missedFrames != 0 || judged.expected == 0) {
        return 0;
    }
    // The sign turns the difference to the direction of travel: in reverse play, expected -1 and
    // step -2 give +1, ahead.
    const std::int32_t off = (judged.step - judged.expected) * SignOf(judged.expected);
    return off == 1 || off == -1 ? off : 0;
}

}  // namespace

std::int32_t TimeCodeSlipOf(const SDeckContinuity& judged, double speed) {
    // The finite test is needed because infinity equals its own floor and would pass as a whole
    // speed.
    const bool whole = std::isfinite(speed) && speed != 0 && speed == std::floor(speed);
    if (!whole || judged.verdict == eDeckContinuityFollows ||
        judged.verdict == eDeckContinuityFirst) {
        return 0;
    }
    return OffByOne(judged);
}

bool MakesUpTimeCodeSlip(std::int32_t slip, const SDeckContinuity& next) {
    // At play, steps of 0 and then 2 give -1 and +1. If periods were missed before next, OffByOne
    // gives 0, which cannot cancel a nonzero slip.
    return slip != 0 && next.verdict != eDeckContinuityFirst && OffByOne(next) == -slip;
}

CTimeCodeContinuity::CTimeCodeContinuity() : m_LastLabel(0), m_HasLast(0) {}

void CTimeCodeContinuity::Reset() {
    m_HasLast = 0;
}

SDeckContinuity CTimeCodeContinuity::Next(CTimeCode& reading, double speed, std::int32_t periods) {
    SDeckContinuity judged{};
    if (m_HasLast != 0) {
        // Only the encoded label is kept between calls, so it is rebuilt in the new reading's
        // format.
        CTimeCode last(reading.GetTimeCodeFormat());
        last.SetEncodedTimeCodeHMSF(static_cast<long>(m_LastLabel));
        judged = JudgeTimeCodeStep(last, reading, speed, periods);
    } else {
        judged.missedFrames = periods > 1 ? periods - 1 : 0;
    }
    // Stored only after judging, or the reading would be compared with itself.
    m_LastLabel = static_cast<std::uint32_t>(reading.GetEncodedTimeCodeHMSF());
    m_HasLast = 1;
    return judged;
}
