/// @file
/// Timecode continuity: whether a reading follows the one before it as the transport predicts.
#ifndef MACHCTL_MONITOR_TIMECODECONTINUITY_H
#define MACHCTL_MONITOR_TIMECODECONTINUITY_H

#include <cstdint>

#include "machine/Export.h"
#include "timecode/TimeCode.h"

/// How a timecode reading stands to the one before it.
enum EDeckContinuity : std::int32_t {
    eDeckContinuityFirst = 0,      ///< no reading before it to compare with
    eDeckContinuityFollows = 1,    ///< the step the transport predicts
    eDeckContinuityJump = 2,       ///< a step in the predicted direction, but not the predicted one
    eDeckContinuityRepeat = 3,     ///< the same label where the tape should have moved
    eDeckContinuityBackwards = 4,  ///< a step against the predicted direction (or off a still)
};

/// The judgement of one reading against the one before it.
struct SDeckContinuity {
    EDeckContinuity verdict;  ///< how the reading stands to the last one
    /// Labels from the last reading to this one, counted in the reading's format (drop-frame
    /// labels skipped), the short way round the 24-hour clock.
    std::int32_t step;
    /// The step the transport predicts: the speed times the frame periods, rounded.
    std::int32_t expected;
    /// Frame periods between the two readings that had no reading of their own.
    std::int32_t missedFrames;
};

/// Judges a reading (current) against the previous one, taken the given number of frame
/// periods before it (1 for the next frame; less than 1 counts as 1), with the transport moving
/// at speed times play (1 at play, the shuttle speed, 0 when stopped or still; negative in
/// reverse; an infinite speed is a transport running that way at a rate not known, as fast
/// forward and rewind). Both labels are counted in the current reading's format.
///
/// A still transport must repeat the label and play must step exactly; a speed that is not a
/// whole number of frames a period may be off by one, and every speed by a quarter of its
/// step. At an infinite speed any step of its sign follows. A step of 0 where one was
/// predicted is a repeat, a step against the predicted sign (or a backward one at a still) is
/// backwards, and any other miss is a jump.
MACHCTL_API SDeckContinuity JudgeTimeCodeStep(CTimeCode& previous, CTimeCode& current, double speed,
                                              std::int32_t periods);

/// The slip a judged reading may owe to the instant it was read rather than to the tape. A read
/// that falls at the instant the deck changes its label sees the old label or the new one as
/// the read's timing jitters, so two consecutive reads may see the same label and the next one
/// step two (or step two and then see the same label again). A reading whose step, one period
/// after a reading, is one label off the predicted step of a transport moving at a whole speed
/// (play, either way) slips: -1 when it stands one label behind (the same label at play), +1
/// one ahead (a step of 2 at play). Any other reading, and every one that follows, slips 0.
MACHCTL_API std::int32_t TimeCodeSlipOf(const SDeckContinuity& judged, double speed);

/// Whether the reading after one that slipped makes up for the slip: one period after it, its
/// step is one label off the predicted one the other way, so the two steps together are the
/// transport's over their two periods. Such a pair is the read's jitter, not a break of the
/// tape; a real repeated label or jump is followed by the predicted step, which does not.
MACHCTL_API bool MakesUpTimeCodeSlip(std::int32_t slip, const SDeckContinuity& next);

/// The continuity of a stream of readings: each one is judged against the last one given.
class MACHCTL_API CTimeCodeContinuity {
    /// The layout test reads the private fields' offsets.
    friend struct TimeCodeContinuityLayoutProbe;

  public:
    /// No reading yet: the next one is eDeckContinuityFirst.
    CTimeCodeContinuity();
    /// Forgets the last reading (a new tape, a line that came back).
    void Reset();
    /// Judges the reading against the last one (JudgeTimeCodeStep), periods frame periods
    /// after it, and keeps it as the last one.
    SDeckContinuity Next(CTimeCode& reading, double speed, std::int32_t periods);

  private:
    std::uint32_t m_LastLabel;
    unsigned char m_HasLast;
};

#endif
