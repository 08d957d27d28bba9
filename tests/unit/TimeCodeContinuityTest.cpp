// Timecode continuity on its own: a reading against the one before it, at the transport's
// predicted speed, across drop-frame minute boundaries and midnight; the slip of a read at the
// deck's label change and the next reading that makes it up.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "monitor/TimeCodeContinuity.h"
#include "timecode/TimeCode.h"

namespace {

// The tests here check how a timecode reading is judged against the one before it, given the
// transport's speed and the number of periods between the two. Label builds each reading from
// plain integers, and two tables of cases feed such readings to JudgeTimeCodeStep, which takes
// everything it needs as arguments. The pair test passes its result on to TimeCodeSlipOf, and that
// slip together with the next judgement to MakesUpTimeCodeSlip. The last test uses
// CTimeCodeContinuity, which keeps the previous reading itself, so there the order of the calls
// matters.
CTimeCode Label(int h, int m, int s, int f, ETimeCodeFormat format) {
    CTimeCode label(format);
    label.SetHours(static_cast<unsigned char>(h));
    label.SetMinutes(static_cast<unsigned char>(m));
    label.SetSeconds(static_cast<unsigned char>(s));
    label.SetFrames(static_cast<unsigned char>(f));
    return label;
}

// An infinite speed predicts no particular distance, only a direction: the fast forward row
// accepts 3600 frames in one period. Negated, it stands for rewind, where a step of +9 is
// backwards.
const double kForward = std::numeric_limits<double>::infinity();
const ETimeCodeFormat kNd = eTimeCodeFormatNonDrop;
const ETimeCodeFormat kDf = eTimeCodeFormatDropFrame;

struct StepCase {
    const char* name;
    // Hours, minutes, seconds, frames, in the order Label takes them.
    int from[4];
    int to[4];
    ETimeCodeFormat format;
    // A multiple of play speed, negative in reverse. Its sign decides what counts as backwards: at
    // -5.0 a step of +5 does.
    double speed;
    // Frame periods from one reading to the next; the predicted step grows with them. At speed
    // 1.0, three periods predict 3 frames, so 00:28 to 01:01 still follows.
    int periods;
    EDeckContinuity verdict;
    // Signed distance in frames that exist in the format, taken the short way round midnight:
    // 23:59:59:29 to 00:00:00:00 is 1, not -2591999.
    int step;
    // Periods that passed without a reading although the step follows: 3 periods give 2. The rows
    // with a jump or a step backwards expect 0.
    int missed;
};

// The shuttle rows pin the tolerance from both sides: at x10 a quarter of the predicted 10 frames
// is 2.5, so 12 (2 off) follows and 13 (3 off) is a jump. The same two labels, 01:00:59:29 and
// 01:01:00:02, are 1 frame apart in drop-frame and 3 in non-drop, so a row's format matters as
// much as its labels.
const StepCase kCases[] = {
    {"play, next frame", {1, 0, 0, 0}, {1, 0, 0, 1}, kNd, 1.0, 1, eDeckContinuityFollows, 1, 0},
    {"play, three periods late",
     {1, 0, 0, 28},
     {1, 0, 1, 1},
     kNd,
     1.0,
     3,
     eDeckContinuityFollows,
     3,
     2},
    {"play, two frames ahead", {1, 0, 0, 0}, {1, 0, 0, 3}, kNd, 1.0, 1, eDeckContinuityJump, 3, 0},
    {"play, a jump of an hour",
     {1, 0, 0, 0},
     {2, 0, 0, 0},
     kNd,
     1.0,
     1,
     eDeckContinuityJump,
     108000,
     0},
    {"play, the same label", {1, 0, 0, 5}, {1, 0, 0, 5}, kNd, 1.0, 1, eDeckContinuityRepeat, 0, 0},
    {"play, a frame back",
     {1, 0, 0, 5},
     {1, 0, 0, 4},
     kNd,
     1.0,
     1,
     eDeckContinuityBackwards,
     -1,
     0},
    {"still, the same label",
     {1, 0, 0, 5},
     {1, 0, 0, 5},
     kNd,
     0.0,
     1,
     eDeckContinuityFollows,
     0,
     0},
    {"still, moved on", {1, 0, 0, 5}, {1, 0, 0, 6}, kNd, 0.0, 1, eDeckContinuityJump, 1, 0},
    {"still, moved back", {1, 0, 0, 5}, {1, 0, 0, 4}, kNd, 0.0, 1, eDeckContinuityBackwards, -1, 0},
    {"shuttle x10 within a quarter",
     {1, 0, 0, 0},
     {1, 0, 0, 12},
     kNd,
     10.0,
     1,
     eDeckContinuityFollows,
     12,
     0},
    {"shuttle x10 too far", {1, 0, 0, 0}, {1, 0, 0, 13}, kNd, 10.0, 1, eDeckContinuityJump, 13, 0},
    {"reverse shuttle x-5",
     {1, 0, 1, 0},
     {1, 0, 0, 25},
     kNd,
     -5.0,
     1,
     eDeckContinuityFollows,
     -5,
     0},
    {"reverse shuttle, going forward",
     {1, 0, 1, 0},
     {1, 0, 1, 5},
     kNd,
     -5.0,
     1,
     eDeckContinuityBackwards,
     5,
     0},
    {"jog x0.5, one frame or none",
     {1, 0, 0, 0},
     {1, 0, 0, 1},
     kNd,
     0.5,
     1,
     eDeckContinuityFollows,
     1,
     0},
    {"fast forward, any step forward",
     {1, 0, 0, 0},
     {1, 2, 0, 0},
     kNd,
     kForward,
     1,
     eDeckContinuityFollows,
     3600,
     0},
    {"rewind, a step forward",
     {1, 0, 0, 0},
     {1, 0, 0, 9},
     kNd,
     -kForward,
     1,
     eDeckContinuityBackwards,
     9,
     0},
    {"play across midnight",
     {23, 59, 59, 29},
     {0, 0, 0, 0},
     kNd,
     1.0,
     1,
     eDeckContinuityFollows,
     1,
     0},
    // Drop-frame: the labels ;00 and ;01 of minutes not divisible by ten do not exist.
    {"drop-frame, into minute 1",
     {1, 0, 59, 29},
     {1, 1, 0, 2},
     kDf,
     1.0,
     1,
     eDeckContinuityFollows,
     1,
     0},
    {"drop-frame, minute 10 keeps its labels",
     {1, 9, 59, 29},
     {1, 10, 0, 0},
     kDf,
     1.0,
     1,
     eDeckContinuityFollows,
     1,
     0},
    {"drop-frame, two periods over a minute",
     {1, 0, 59, 28},
     {1, 1, 0, 2},
     kDf,
     1.0,
     2,
     eDeckContinuityFollows,
     2,
     1},
    {"drop-frame, across midnight",
     {23, 59, 59, 29},
     {0, 0, 0, 0},
     kDf,
     1.0,
     1,
     eDeckContinuityFollows,
     1,
     0},
    {"non-drop, the same labels are three frames",
     {1, 0, 59, 29},
     {1, 1, 0, 2},
     kNd,
     1.0,
     1,
     eDeckContinuityJump,
     3,
     0},
    {"25 fps",
     {1, 0, 0, 24},
     {1, 0, 1, 0},
     eTimeCodeFormat25,
     1.0,
     1,
     eDeckContinuityFollows,
     1,
     0},
    {"24 fps, a frame back",
     {1, 0, 1, 0},
     {1, 0, 0, 23},
     eTimeCodeFormat24,
     1.0,
     1,
     eDeckContinuityBackwards,
     -1,
     0},
};

TEST(TimeCodeContinuity, JudgesEachStepAgainstTheTransport) {
    for (const StepCase& c : kCases) {
        // Names the failing row; as the checks below are EXPECTs, the remaining rows still run.
        SCOPED_TRACE(c.name);
        CTimeCode from = Label(c.from[0], c.from[1], c.from[2], c.from[3], c.format);
        CTimeCode to = Label(c.to[0], c.to[1], c.to[2], c.to[3], c.format);
        const SDeckContinuity judged = JudgeTimeCodeStep(from, to, c.speed, c.periods);
        EXPECT_EQ(judged.verdict, c.verdict);
        EXPECT_EQ(judged.step, c.step);
        EXPECT_EQ(judged.missedFrames, c.missed);
    }
}

struct PairCase {
    const char* name;
    // Must stay within 0 to 29, since the value goes into the frames field unchanged; in non-drop
    // the step is then the plain difference of two of these numbers.
    int first;  // frames of three labels of 01:00:00, one period apart
    int second;
    int third;
    double speed;
    // Frames gained (+1) or lost (-1) against the prediction, counted in the direction of travel:
    // in reverse play 9 to 7 is a step of -2 where -1 was due, so +1. It is 0 when the step is off
    // by more than one frame, and in the rows at speeds 0, 1.5 and infinity.
    std::int32_t slip;  // the second reading's
    // True only if the next step is off by the same frame the other way. At speed 2.0, 5 to 6 is
    // one short and 6 to 9 one over, so the pair balances; in play 5, 5, 8 the second step is two
    // over, so it does not.
    bool madeUp;        // by the third
};

// A read at the deck's label change sees a label once more or one early; the next read, off the
// change, makes it up. A tape's own repeated label or skipped frame is not made up.
const PairCase kPairs[] = {
    {"play, the same label, then two", 5, 5, 7, 1.0, -1, true},
    {"play, two, then the same label", 5, 7, 7, 1.0, 1, true},
    {"play, a repeated label", 5, 5, 6, 1.0, -1, false},
    {"play, a skipped frame", 5, 7, 8, 1.0, 1, false},
    {"play, a held label", 5, 5, 5, 1.0, -1, false},
    {"play, the same label, then three", 5, 5, 8, 1.0, -1, false},
    {"play, the same label, then back", 5, 5, 4, 1.0, -1, false},
    {"reverse play, the same label, then two back", 9, 9, 7, -1.0, -1, true},
    {"reverse play, two back, then the same label", 9, 7, 7, -1.0, 1, true},
    {"play, three frames on is no slip", 5, 8, 8, 1.0, 0, false},
    {"play, following", 5, 6, 7, 1.0, 0, false},
    {"twice play, a frame short, then three", 5, 6, 9, 2.0, -1, true},
    {"a still moved a frame", 5, 6, 5, 0.0, 0, false},
    {"shuttle 1.5, the same label", 5, 5, 8, 1.5, 0, false},
    {"fast forward, the same label", 5, 5, 7, kForward, 0, false},
};

TEST(TimeCodeContinuity, AJitterPairIsMadeUpAndARealBreakIsNot) {
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE(c.name);
        CTimeCode first = Label(1, 0, 0, c.first, kNd);
        CTimeCode second = Label(1, 0, 0, c.second, kNd);
        CTimeCode third = Label(1, 0, 0, c.third, kNd);
        const SDeckContinuity slipped = JudgeTimeCodeStep(first, second, c.speed, 1);
        // The second reading ends one step and starts the next, so an error in that one reading
        // shows up in both steps with opposite signs.
        const SDeckContinuity next = JudgeTimeCodeStep(second, third, c.speed, 1);
        EXPECT_EQ(TimeCodeSlipOf(slipped, c.speed), c.slip);
        EXPECT_EQ(MakesUpTimeCodeSlip(TimeCodeSlipOf(slipped, c.speed), next), c.madeUp);
    }
    // A slip is one period's: a reading after a missed frame does not slip.
    CTimeCode from = Label(1, 0, 0, 5, kNd);
    CTimeCode to = Label(1, 0, 0, 6, kNd);
    // One frame over two periods is one short of the predicted 2, the same shortfall that counts
    // as -1 in the x2 row; here the two periods alone make it 0.
    EXPECT_EQ(TimeCodeSlipOf(JudgeTimeCodeStep(from, to, 1.0, 2), 1.0), 0);
}

TEST(TimeCodeContinuity, AStreamIsJudgedAgainstItsLastReadingUntilReset) {
    CTimeCodeContinuity stream;
    CTimeCode first = Label(1, 0, 0, 0, kNd);
    CTimeCode second = Label(1, 0, 0, 1, kNd);
    CTimeCode back = Label(0, 59, 59, 29, kNd);
    // With no earlier reading to compare, the verdict is First whatever the speed and periods.
    EXPECT_EQ(stream.Next(first, 1.0, 1).verdict, eDeckContinuityFirst);
    EXPECT_EQ(stream.Next(second, 1.0, 1).verdict, eDeckContinuityFollows);
    const SDeckContinuity judged = stream.Next(back, 1.0, 1);
    EXPECT_EQ(judged.verdict, eDeckContinuityBackwards);
    // Shows that the second reading had replaced the first as reference: 00:59:59:29 lies 2 frames
    // before 01:00:00:01 but only 1 before 01:00:00:00.
    EXPECT_EQ(judged.step, -2);
    stream.Reset();
    // Without the reset this reading would be judged against 00:59:59:29, a step of +2, and could
    // not be First.
    EXPECT_EQ(stream.Next(second, 1.0, 1).verdict, eDeckContinuityFirst);
}

}  // namespace
