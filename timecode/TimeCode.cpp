// The small members of CTimeCode that this library provides.
#include "timecode/TimeCode.h"

#include "timecode/Signed32.h"

namespace {

// Each shift is a multiple of 8 below 32, so SetField and GetField move exactly one whole byte and
// neighbouring fields never overlap.
const unsigned kHoursShift = 24;
const unsigned kMinutesShift = 16;
const unsigned kSecondsShift = 8;
const unsigned kFramesShift = 0;

// The largest result is 15 * 10 + 15 = 165, so the cast back to a byte loses nothing.
unsigned char FromBCD(unsigned char bcd) {
    return static_cast<unsigned char>((bcd >> 4) * 10 + (bcd & 0x0F));
}

// Values to 99 give two decimal digits (59 gives 0x59); 100 gives 0xA0, and from 160 the tens
// digit overflows the byte and is cut, so 0xFF read in through FromBCD does not come back.
unsigned char ToBCD(unsigned char value) {
    return static_cast<unsigned char>(((value / 10) * 16 + value % 10) & 0xFF);
}

}  // namespace

void CTimeCode::SetField(unsigned shift, unsigned char value) {
    // The byte is widened to unsigned before the shift: as a promoted int, an hours value of 128
    // or more would be shifted into the sign bit.
    m_EncodedTimeCodeHMSF =
        (m_EncodedTimeCodeHMSF & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
}

unsigned char CTimeCode::GetField(unsigned shift) {
    return static_cast<unsigned char>((m_EncodedTimeCodeHMSF >> shift) & 0xFF);
}

MachctlFrameCount CTimeCode::CountBits() {
    return static_cast<std::uint32_t>(GetTotalFrames());
}

std::int32_t CTimeCode::SignedCount() {
    return machctl::ToSigned32(CountBits());
}

void CTimeCode::SetHours(unsigned char hours) {
    SetField(kHoursShift, hours);
}
void CTimeCode::SetMinutes(unsigned char minutes) {
    SetField(kMinutesShift, minutes);
}
void CTimeCode::SetSeconds(unsigned char seconds) {
    SetField(kSecondsShift, seconds);
}
void CTimeCode::SetFrames(unsigned char frames) {
    SetField(kFramesShift, frames);
}
unsigned char CTimeCode::GetHours() {
    return GetField(kHoursShift);
}
unsigned char CTimeCode::GetMinutes() {
    return GetField(kMinutesShift);
}
unsigned char CTimeCode::GetSeconds() {
    return GetField(kSecondsShift);
}
unsigned char CTimeCode::GetFrames() {
    return GetField(kFramesShift);
}

// The BCD setters decode before storing, so the word holds plain numbers: 0x59 is kept as 59,
// which is 0x3B.
void CTimeCode::SetFromBCDHours(unsigned char bcd) {
    SetHours(FromBCD(bcd));
}
void CTimeCode::SetFromBCDMinutes(unsigned char bcd) {
    SetMinutes(FromBCD(bcd));
}
void CTimeCode::SetFromBCDSeconds(unsigned char bcd) {
    SetSeconds(FromBCD(bcd));
}
void CTimeCode::SetFromBCDFrames(unsigned char bcd) {
    SetFrames(FromBCD(bcd));
}
unsigned char CTimeCode::GetBCDHours() {
    return ToBCD(GetHours());
}
unsigned char CTimeCode::GetBCDMinutes() {
    return ToBCD(GetMinutes());
}
unsigned char CTimeCode::GetBCDSeconds() {
    return ToBCD(GetSeconds());
}
unsigned char CTimeCode::GetBCDFrames() {
    return ToBCD(GetFrames());
}

long CTimeCode::GetEncodedTimeCodeHMSF() {
    // Hours of 128 or more set the top bit and come out negative, the same whether long has 32 or
    // 64 bits.
    return machctl::ToSigned32(m_EncodedTimeCodeHMSF);
}

void CTimeCode::SetEncodedTimeCodeHMSF(long encoded) {
    m_EncodedTimeCodeHMSF = static_cast<std::uint32_t>(encoded);
}

ETimeCodeFormat CTimeCode::GetTimeCodeFormat() {
    return m_TimeCodeFormat;
}

CTimeCode& CTimeCode::operator=(const CTimeCode& other) {
    m_EncodedTimeCodeHMSF = other.m_EncodedTimeCodeHMSF;
    m_TimeCodeFormat = other.m_TimeCodeFormat;
    return *this;
}

CTimeCode CTimeCode::operator+(CTimeCode& other) {
    return CTimeCode(CountBits() + other.CountBits(), m_TimeCodeFormat);
}

CTimeCode CTimeCode::operator+(std::uint64_t scrAmount) {
    // Whole frames only survive: at 30 fps an amount below 900,000 ticks leaves the time
    // unchanged, however often it is added.
    return CTimeCode(GetSCR() + scrAmount, m_TimeCodeFormat);
}

CTimeCode CTimeCode::operator+(MachctlFrameCount frames) {
    // A wrapped negative works as a subtraction: count 10 plus 0xFFFFFFFF gives 9. From count 0 it
    // gives -1, which the constructor clamps to 00:00:00:00.
    return CTimeCode(CountBits() + frames, m_TimeCodeFormat);
}

CTimeCode& CTimeCode::operator+=(CTimeCode& other) {
    // Both counts are read before the word is written, so adding a value to itself doubles it.
    SetFromTotalFrames(machctl::ToSigned32(CountBits() + other.CountBits()));
    return *this;
}

CTimeCode& CTimeCode::operator+=(std::uint64_t scrAmount) {
    SetFromSCR(GetSCR() + scrAmount);
    return *this;
}

CTimeCode& CTimeCode::operator+=(MachctlFrameCount frames) {
    SetFromTotalFrames(machctl::ToSigned32(CountBits() + frames));
    return *this;
}

CTimeCode& CTimeCode::operator*=(unsigned char factor) {
    // A product past 0x7FFFFFFF reads as negative and clamps to zero: 255:59:59:29 at 30 fps times
    // 100 gives 00:00:00:00.
    SetFromTotalFrames(machctl::ToSigned32(CountBits() * factor));
    return *this;
}

CTimeCode& CTimeCode::operator/=(unsigned char divisor) {
    if (divisor != 0) {
        // C++ division truncates toward zero; the divisor is at least 1, so nothing overflows.
        SetFromTotalFrames(SignedCount() / divisor);
    }
    return *this;
}

unsigned char CTimeCode::operator==(CTimeCode& other) {
    // Formats are not compared: 01:00:00:00 at 25 fps equals 00:50:00:00 at 30 fps, both being
    // 90,000 frames.
    return SignedCount() == other.SignedCount();
}

unsigned char CTimeCode::operator!=(CTimeCode& other) {
    return SignedCount() != other.SignedCount();
}

unsigned char CTimeCode::operator<(CTimeCode& other) {
    // Across formats this orders frame numbers, not durations: one second at 24 fps (24) is less
    // than 25 frames at 30 fps.
    return SignedCount() < other.SignedCount();
}

unsigned char CTimeCode::operator<=(CTimeCode& other) {
    return SignedCount() <= other.SignedCount();
}

unsigned char CTimeCode::operator>=(CTimeCode& other) {
    return SignedCount() >= other.SignedCount();
}

PB_TIME_STRUCT& PB_TIME_STRUCT::operator=(const PB_TIME_STRUCT& other) {
    m_TimeWord = other.m_TimeWord;
    return *this;
}
