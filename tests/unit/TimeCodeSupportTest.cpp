/*
 * Checks how a time code converts between its packed hours, minutes, seconds and frames, a count
 * of frames and a count of 27 MHz ticks. The round-trip tests share one helper that walks a whole
 * day and keeps its own count, so the expected numbers come from stepping through the labels and
 * not from a formula like the one under test. The remaining tests use worked values for minute
 * boundaries, clamping, ticks and constructors.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "timecode/TimeCode.h"

namespace {

// Drop-frame counting skips the labels of frames 0 and 1 at the start of a minute, except in
// minutes divisible by ten: 00:01:00;00 does not exist, 00:10:00;00 does. Only labels are skipped,
// not frames.
bool IsDroppedLabel(unsigned minute, unsigned second, unsigned frame) {
    return second == 0 && frame < 2 && minute % 10 != 0;
}

// Walks every label of a day in order and checks that it is count 0, 1, 2 ... both ways.
void ExpectEveryLabelOfADayRoundTrips(ETimeCodeFormat format, bool dropFrame, unsigned rate = 30) {
    long count = 0;
    // One object serves the whole walk, so a setter that left something behind from the previous
    // label, or changed the format, would show.
    CTimeCode value(format);
    for (unsigned h = 0; h < 24; ++h) {
        for (unsigned m = 0; m < 60; ++m) {
            for (unsigned s = 0; s < 60; ++s) {
                for (unsigned f = 0; f < rate; ++f) {
                    // A skipped label uses up no count: 00:00:59;29 is 1799 and the next label,
                    // 00:01:00;02, is 1800.
                    if (dropFrame && IsDroppedLabel(m, s, f)) {
                        continue;
                    }
                    const long word = static_cast<long>(h << 24 | m << 16 | s << 8 | f);
                    value.SetEncodedTimeCodeHMSF(word);
                    // ASSERT leaves the helper at the first mismatch; a day at 30 frames has
                    // 2,592,000 labels, and one wrong rule could fail on nearly all of them.
                    ASSERT_EQ(value.GetTotalFrames(), count) << std::hex << word;
                    value.SetFromTotalFrames(count);
                    ASSERT_EQ(value.GetEncodedTimeCodeHMSF(), word) << std::dec << count;
                    ASSERT_EQ(value.GetTimeCodeFormat(), format);
                    ++count;
                }
            }
        }
    }
    // A drop-frame hour has 108,000 - 2 x 54 = 107,892 labels, since 54 of its 60 minutes skip
    // two.
    EXPECT_EQ(count, dropFrame ? 24L * 107892 : 24L * 3600 * static_cast<long>(rate));
}

TEST(TimeCodeSupport, NonDropRoundTripsEveryFrameOfADay) {
    ExpectEveryLabelOfADayRoundTrips(eTimeCodeFormatNonDrop, false);
}

TEST(TimeCodeSupport, DropFrameRoundTripsEveryLabelOfADay) {
    ExpectEveryLabelOfADayRoundTrips(eTimeCodeFormatDropFrame, true);
}

TEST(TimeCodeSupport, UndeterminedCountsLikeNonDrop) {
    ExpectEveryLabelOfADayRoundTrips(eTimeCodeFormatUndetermined, false);
}

TEST(TimeCodeSupport, TwentyFiveAndTwentyFourFpsRoundTripEveryFrameOfADay) {
    ExpectEveryLabelOfADayRoundTrips(eTimeCodeFormat25, false, 25);
    ExpectEveryLabelOfADayRoundTrips(eTimeCodeFormat24, false, 24);
}

TEST(TimeCodeSupport, TwentyFiveAndTwentyFourFpsScrAndClamp) {
    // 27,000,000 ticks a second give 1,080,000 a frame at 25 fps and 1,125,000 at 24. The last
    // byte of the final label is 24 or 23, the highest frame number of the rate.
    struct Case {
        ETimeCodeFormat format;
        std::uint64_t ticksPerFrame;
        std::uint32_t lastEncoded;
    };
    for (const Case& c : {Case{eTimeCodeFormat25, 1080000, 0xFF3B3B18u},
                          Case{eTimeCodeFormat24, 1125000, 0xFF3B3B17u}}) {
        // One tick short of frame 1001, which must still count as 1000; the tick count read back
        // is then that of the frame's start.
        CTimeCode value(std::uint64_t{1000} * c.ticksPerFrame + c.ticksPerFrame - 1, c.format);
        EXPECT_EQ(value.GetTotalFrames(), 1000);
        EXPECT_EQ(value.GetSCR(), 1000 * c.ticksPerFrame);
        value.SetFromTotalFrames(LONG_MAX);
        EXPECT_EQ(static_cast<std::uint32_t>(value.GetEncodedTimeCodeHMSF()), c.lastEncoded);
        CTimeCode sum = value + MachctlFrameCount{1};  // past the end: clamped
        EXPECT_EQ(static_cast<std::uint32_t>(sum.GetEncodedTimeCodeHMSF()), c.lastEncoded);
    }
    CTimeCode pal(eTimeCodeFormat25);
    pal.SetEncodedTimeCodeHMSF(0x01000014);  // 01:00:00:20 plus 10 frames
    pal += MachctlFrameCount{10};
    // 20 + 10 = 30 frames, which at 25 a second carry one second and leave 5.
    EXPECT_EQ(pal.GetEncodedTimeCodeHMSF(), 0x01000105);
}

TEST(TimeCodeSupport, DropFrameMinuteBoundaries) {
    CTimeCode value(eTimeCodeFormatDropFrame);
    // Ten minutes are 18,000 frame numbers less two in each of nine minutes, 17,982. The first
    // minute skips none, so it lasts the full 1800 counts.
    value.SetFromTotalFrames(17982);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x000A0000);  // 00:10:00;00
    value.SetFromTotalFrames(1800);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x00010002);  // 00:01:00;02
    value.SetFromTotalFrames(1799);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x00003B1D);  // 00:00:59;29
}

// Counts outside 00:00:00:00 .. 255:59:59:29 are clamped to the nearer end.
TEST(TimeCodeSupport, CountsOutsideTheRangeAreClamped) {
    struct Case {
        ETimeCodeFormat format;
        long count;
        std::uint32_t expectedWord;
    };
    // The hours fill their byte up to 255 and are not wrapped at 24. The word has its top bit set
    // and reads as negative, hence the unsigned casts in the comparisons.
    const std::uint32_t last = 0xFF3B3B1Du;
    const Case cases[] = {
        {eTimeCodeFormatNonDrop, -1, 0},
        {eTimeCodeFormatNonDrop, LONG_MIN, 0},
        {eTimeCodeFormatNonDrop, 256L * 108000 - 1, last},
        {eTimeCodeFormatNonDrop, 256L * 108000, last},
        {eTimeCodeFormatNonDrop, LONG_MAX, last},
        {eTimeCodeFormatDropFrame, -5, 0},
        {eTimeCodeFormatDropFrame, 256L * 107892 - 1, last},
        {eTimeCodeFormatDropFrame, 256L * 107892, last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        CTimeCode value(c.format);
        value.SetFromTotalFrames(c.count);
        EXPECT_EQ(static_cast<std::uint32_t>(value.GetEncodedTimeCodeHMSF()), c.expectedWord);
    }
}

TEST(TimeCodeSupport, ScrCountsTwentySevenMegahertzTicks) {
    CTimeCode nonDrop(eTimeCodeFormatNonDrop);
    nonDrop.SetEncodedTimeCodeHMSF(0x00000100);  // 30 frames
    // 30 frames of 900,000 ticks. A drop-frame frame is longer by 1001/1000, which makes 900,900.
    EXPECT_EQ(nonDrop.GetSCR(), 27000000u);
    CTimeCode dropFrame(eTimeCodeFormatDropFrame);
    dropFrame.SetEncodedTimeCodeHMSF(0x00000001);
    EXPECT_EQ(dropFrame.GetSCR(), 900900u);
    dropFrame.SetFromSCR(900900u * 1800 + 900899);  // the remainder is dropped
    EXPECT_EQ(dropFrame.GetEncodedTimeCodeHMSF(), 0x00010002);
    // The quotient, about 2 x 10^13 frames, does not fit 32 bits, so it has to be clamped before
    // it is narrowed.
    nonDrop.SetFromSCR(~std::uint64_t{0});
    EXPECT_EQ(static_cast<std::uint32_t>(nonDrop.GetEncodedTimeCodeHMSF()), 0xFF3B3B1Du);
}

TEST(TimeCodeSupport, ConstructorsAndFormat) {
    CTimeCode fromCount(MachctlFrameCount{1800}, eTimeCodeFormatDropFrame);
    EXPECT_EQ(fromCount.GetEncodedTimeCodeHMSF(), 0x00010002);
    EXPECT_EQ(fromCount.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
    // An unsigned count above 2^31 is a negative signed count: clamped to zero.
    CTimeCode wrapped(MachctlFrameCount{0x80000000u}, eTimeCodeFormatNonDrop);
    EXPECT_EQ(wrapped.GetEncodedTimeCodeHMSF(), 0);
    // The 64-bit argument selects the tick constructor, where MachctlFrameCount selects the frame
    // count.
    CTimeCode fromScr(std::uint64_t{27000000}, eTimeCodeFormatNonDrop);
    EXPECT_EQ(fromScr.GetEncodedTimeCodeHMSF(), 0x00000100);
    CTimeCode copy(fromCount);
    EXPECT_EQ(copy.GetEncodedTimeCodeHMSF(), 0x00010002);
    EXPECT_EQ(copy.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
    // A change of format keeps the label, not the count: 00:01:00:02 was frame 1800 as drop-frame
    // and is 1802 when counted without drops.
    copy.SetTimeCodeFormat(eTimeCodeFormatUndetermined);
    EXPECT_EQ(copy.GetTimeCodeFormat(), eTimeCodeFormatUndetermined);
    EXPECT_EQ(copy.GetEncodedTimeCodeHMSF(), 0x00010002);
    EXPECT_EQ(CTimeCode().GetEncodedTimeCodeHMSF(), 0);
}

}  // namespace
