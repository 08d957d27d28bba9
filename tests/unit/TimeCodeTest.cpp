/*
 * Checks the time code's fields, packed word and operators. A table of member pointers lets one
 * test run all 256 byte values through the plain and BCD accessors of each field. The operator
 * tests build their operands with At and compare packed words or frame counts, which shows that
 * arithmetic goes through counts: each operand is counted under its own format, and the result is
 * labelled in the left one's. Several tests pin down wrapping and clamping at the limits of 32 and
 * 64 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "timecode/TimeCode.h"

namespace {

// One field's plain and BCD accessors, with the position of its byte in the packed word.
struct Field {
    const char* name;
    void (CTimeCode::*set)(unsigned char);
    unsigned char (CTimeCode::*get)();
    void (CTimeCode::*setFromBCD)(unsigned char);
    unsigned char (CTimeCode::*getBCD)();
    unsigned shift;
};

const Field kFields[] = {
    {"hours", &CTimeCode::SetHours, &CTimeCode::GetHours, &CTimeCode::SetFromBCDHours,
     &CTimeCode::GetBCDHours, 24},
    {"minutes", &CTimeCode::SetMinutes, &CTimeCode::GetMinutes, &CTimeCode::SetFromBCDMinutes,
     &CTimeCode::GetBCDMinutes, 16},
    {"seconds", &CTimeCode::SetSeconds, &CTimeCode::GetSeconds, &CTimeCode::SetFromBCDSeconds,
     &CTimeCode::GetBCDSeconds, 8},
    {"frames", &CTimeCode::SetFrames, &CTimeCode::GetFrames, &CTimeCode::SetFromBCDFrames,
     &CTimeCode::GetBCDFrames, 0},
};

// Narrowed to 32 unsigned bits so that shifts and masks do not meet the sign bits a 64-bit long
// would carry.
std::uint32_t Word(CTimeCode& value) {
    return static_cast<std::uint32_t>(value.GetEncodedTimeCodeHMSF());
}

// Every byte through every field: BCD in and out by their rules, the other fields untouched.
TEST(TimeCode, BcdRulesHoldForEveryByteOfEveryField) {
    for (const Field& field : kFields) {
        SCOPED_TRACE(field.name);
        for (unsigned b = 0; b < 256; ++b) {
            CTimeCode value;
            // Gives all four bytes a known nonzero value, so a setter that spills into a neighbour
            // shows.
            value.SetEncodedTimeCodeHMSF(0x5A5A5A5A);
            (value.*field.setFromBCD)(static_cast<unsigned char>(b));
            // The digits are not checked: 0x5A counts as 5 x 10 + 10 = 60. The highest result, 165
            // from 0xFF, still fits the byte.
            const unsigned expectedPlain = ((b >> 4) * 10 + (b & 0x0F)) & 0xFF;
            ASSERT_EQ((value.*field.get)(), expectedPlain) << "BCD byte " << b;
            ASSERT_EQ(Word(value) & ~(0xFFu << field.shift), 0x5A5A5A5Au & ~(0xFFu << field.shift));

            (value.*field.set)(static_cast<unsigned char>(b));
            ASSERT_EQ((Word(value) >> field.shift) & 0xFF, b);
            // The tens digit can pass 15 and is then cut off: 165 gives 16 x 16 + 5 = 261, which
            // leaves 0x05.
            ASSERT_EQ((value.*field.getBCD)(), ((b / 10) * 16 + b % 10) & 0xFF) << "plain " << b;
        }
    }
}

TEST(TimeCode, BcdExamples) {
    CTimeCode value;
    value.SetFromBCDMinutes(0x59);
    EXPECT_EQ(value.GetMinutes(), 59);
    EXPECT_EQ(value.GetBCDMinutes(), 0x59);
    // A byte with a digit above nine does not come back as it went in: 0x5A is stored as 60 and
    // read as 0x60.
    value.SetFromBCDSeconds(0x5A);
    EXPECT_EQ(value.GetSeconds(), 60);
    EXPECT_EQ(value.GetBCDSeconds(), 0x60);
    value.SetHours(165);
    EXPECT_EQ(value.GetBCDHours(), 0x05);
    value.SetFromBCDFrames(0xFF);
    EXPECT_EQ(value.GetFrames(), 165);
}

TEST(TimeCode, TimeWordPacksTheFields) {
    CTimeCode value(eTimeCodeFormatDropFrame);
    // The plain setters do no range check: 0x56 is 86 seconds and 0x78 is 120 frames, and both are
    // stored as given.
    value.SetHours(0x12);
    value.SetMinutes(0x34);
    value.SetSeconds(0x56);
    value.SetFrames(0x78);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x12345678);
    value.SetEncodedTimeCodeHMSF(0x01020304);
    EXPECT_EQ(value.GetHours(), 1);
    EXPECT_EQ(value.GetMinutes(), 2);
    EXPECT_EQ(value.GetSeconds(), 3);
    EXPECT_EQ(value.GetFrames(), 4);
    EXPECT_EQ(value.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
    // The word is signed 32-bit, whatever the width of long.
    value.SetHours(200);
    // 200 hours is 0xC8, which sets the top bit. The expected value is built from INT32_MIN so
    // that it is also negative where long has 64 bits.
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), static_cast<long>(INT32_MIN) + 0x48020304);
    value.SetEncodedTimeCodeHMSF(-1);
    EXPECT_EQ(value.GetHours(), 255);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), -1);
}

TEST(TimeCode, DefaultFormatAndAssignment) {
    CTimeCode value;
    EXPECT_EQ(value.GetTimeCodeFormat(), eTimeCodeFormatNonDrop);
    CTimeCode source(eTimeCodeFormatDropFrame);
    source.SetEncodedTimeCodeHMSF(0x0102031D);
    // Assignment takes over the format along with the word and returns its left side.
    CTimeCode& result = (value = source);
    EXPECT_EQ(&result, &value);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x0102031D);
    EXPECT_EQ(value.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
    PB_TIME_STRUCT a{0x11223344};
    PB_TIME_STRUCT b{0};
    EXPECT_EQ(&(b = a), &b);
    EXPECT_EQ(b.m_TimeWord, 0x11223344u);
}

// Packs the fields into a word of the given format. The parts are unsigned because hours above 127
// reach the top bit.
CTimeCode At(ETimeCodeFormat format, unsigned h, unsigned m, unsigned s, unsigned f) {
    CTimeCode value(format);
    value.SetEncodedTimeCodeHMSF(static_cast<long>(h << 24 | m << 16 | s << 8 | f));
    return value;
}

// 00:01:00:00 at 30 fps and 00:01:00;02 drop-frame are both count 1800.
TEST(TimeCode, OperatorsKeepTheLeftFormatAndCountTheRightUnderItsOwn) {
    CTimeCode nonDrop = At(eTimeCodeFormatNonDrop, 0, 1, 0, 0);
    CTimeCode dropFrame = At(eTimeCodeFormatDropFrame, 0, 1, 0, 2);
    // The labels differ, yet the values are equal, because each side is turned into a count by its
    // own format.
    EXPECT_EQ(nonDrop == dropFrame, 1);
    EXPECT_EQ(nonDrop != dropFrame, 0);
    EXPECT_EQ(nonDrop <= dropFrame, 1);
    EXPECT_EQ(nonDrop >= dropFrame, 1);
    EXPECT_EQ(nonDrop < dropFrame, 0);

    // 1800 + 1800 = 3600 frames, which is two minutes exactly without drops.
    CTimeCode sum = nonDrop + dropFrame;
    EXPECT_EQ(sum.GetTimeCodeFormat(), eTimeCodeFormatNonDrop);
    EXPECT_EQ(sum.GetEncodedTimeCodeHMSF(), 0x00020000);  // 00:02:00:00
    // The same 3600 frames labelled as drop-frame: minutes 1 and 2 skip two labels each, so the
    // frame number is 4.
    CTimeCode other = dropFrame + nonDrop;
    EXPECT_EQ(other.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
    EXPECT_EQ(other.GetEncodedTimeCodeHMSF(), 0x00020004);  // 00:02:00;04

    // 1831 frames are one minute, one second and one frame.
    CTimeCode later = nonDrop + MachctlFrameCount{31};
    EXPECT_EQ(later.GetEncodedTimeCodeHMSF(), 0x00010101);
    EXPECT_EQ(nonDrop < later, 1);
    EXPECT_EQ(later >= nonDrop, 1);

    CTimeCode accumulated = At(eTimeCodeFormatDropFrame, 0, 0, 59, 29);
    accumulated += MachctlFrameCount{1};  // the next drop-frame label after :59;29 is 01:00;02
    EXPECT_EQ(accumulated.GetEncodedTimeCodeHMSF(), 0x00010002);
    accumulated += nonDrop;
    EXPECT_EQ(accumulated.GetEncodedTimeCodeHMSF(), 0x00020004);
    EXPECT_EQ(accumulated.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
}

// A host's 32-bit count in its platform's spelling (a DWORD on Windows, where this suite is
// cross-built and run under Wine) picks the frame-count members: 30 is one second, not 30 ticks.
TEST(TimeCode, PlatformFrameCountPicksTheFrameCountMembers) {
    static_assert(sizeof(MachctlFrameCount) == 4, "a 32-bit count on every platform");
#if defined(_WIN32)
    static_assert(std::is_same<MachctlFrameCount, unsigned long>::value, "DWORD is unsigned long");
#endif
    const MachctlFrameCount oneSecond = 30;
    CTimeCode start = At(eTimeCodeFormatNonDrop, 0, 0, 1, 0);
    CTimeCode sum = start + oneSecond;
    EXPECT_EQ(sum.GetEncodedTimeCodeHMSF(), 0x00000200);
    start += oneSecond;
    EXPECT_EQ(start.GetEncodedTimeCodeHMSF(), 0x00000200);
    // The 30 frames stay one second in drop-frame too, since no label is skipped before the first
    // minute ends.
    CTimeCode built(oneSecond, eTimeCodeFormatDropFrame);
    EXPECT_EQ(built.GetEncodedTimeCodeHMSF(), 0x00000100);
    EXPECT_EQ(built.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
}

TEST(TimeCode, ScrOperatorsWrapModulo2To64) {
    CTimeCode oneSecond = At(eTimeCodeFormatNonDrop, 0, 0, 1, 0);  // 30 frames
    // Adding 2^64 - 900,000 ticks is going back one frame.
    CTimeCode back = oneSecond + (~std::uint64_t{0} - 900000 + 1);
    // 27,000,000 - 900,000 = 26,100,000 ticks, or 29 frames, 0x1D.
    EXPECT_EQ(back.GetEncodedTimeCodeHMSF(), 0x0000001D);
    EXPECT_EQ(back.GetTimeCodeFormat(), eTimeCodeFormatNonDrop);
    // The 64-bit type picks the tick operator, so this adds 30 frames.
    oneSecond += std::uint64_t{27000000};
    EXPECT_EQ(oneSecond.GetEncodedTimeCodeHMSF(), 0x00000200);
}

TEST(TimeCode, ProductsWrapModulo2To32) {
    // 27,647,999 (255:59:59:29) x 156 = 4,313,087,844, which wraps to 18,120,548.
    CTimeCode value = At(eTimeCodeFormatNonDrop, 255, 59, 59, 29);
    // The wrapped product lies below 2^31, so it is a positive count and in range, and no clamping
    // takes place.
    value *= 156;
    EXPECT_EQ(value.GetTotalFrames(), 18120548);
    // A product that wraps into the negative range is clamped like any negative count.
    CTimeCode negative = At(eTimeCodeFormatNonDrop, 255, 59, 59, 29);
    // 2,764,799,900 is above 2^31 and reads as -1,530,167,396 in signed 32 bits.
    negative *= 100;
    EXPECT_EQ(negative.GetTotalFrames(), 0);
    CTimeCode zero = At(eTimeCodeFormatNonDrop, 1, 0, 0, 0);
    zero *= 0;
    EXPECT_EQ(zero.GetTotalFrames(), 0);
}

TEST(TimeCode, DivisionTruncatesAndIgnoresZero) {
    CTimeCode value = At(eTimeCodeFormatNonDrop, 0, 0, 0, 7);
    value /= 2;
    EXPECT_EQ(value.GetTotalFrames(), 3);
    // Division by zero leaves the value as it was.
    value /= 0;
    EXPECT_EQ(value.GetTotalFrames(), 3);
}

}  // namespace
