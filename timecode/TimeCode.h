/** @file */
/// @class CTimeCode
/// CTimeCode: hours, minutes, seconds and frames in one 32-bit word, tagged with a format.
///
/// The fields are plain bytes (not BCD) and are stored as given, never checked or normalised.
/// Comparisons and arithmetic go through the signed 32-bit frame count of the support library,
/// which owns what a format means (constructors, destructor, SetTimeCodeFormat and the
/// frame-count and SCR conversions); the small members are this library's.
#ifndef MACHCTL_TIMECODE_TIMECODE_H
#define MACHCTL_TIMECODE_TIMECODE_H

#include <cstdint>

#include "machine/Export.h"
#include "machine/MachineDefs.h"

/// The unsigned 32-bit frame count of the frame-count constructor and operators, as each
/// platform spells it: on Windows unsigned long (32 bits there), so that a host's DWORD count
/// matches exactly; on LP64 std::uint32_t, since unsigned long is 64 bits there and would pick
/// the SCR overloads.
#if defined(_WIN32)
typedef unsigned long MachctlFrameCount;
#else
typedef std::uint32_t MachctlFrameCount;
#endif

class MACHCTL_SHARED_CLASS CTimeCode {
  public:
    /// Support library: a value of that format, time 00:00:00:00.
    MACHCTL_SUPPORT_API CTimeCode(ETimeCodeFormat format = eTimeCodeFormatNonDrop);
    /// A copy of the other object.
    MACHCTL_SUPPORT_API CTimeCode(CTimeCode& other);
    /// Support library: the value SetFromTotalFrames gives for the count read as signed 32-bit.
    MACHCTL_SUPPORT_API CTimeCode(MachctlFrameCount totalFrames, ETimeCodeFormat format);
    /// Support library: the value SetFromSCR gives for the SCR.
    MACHCTL_SUPPORT_API CTimeCode(std::uint64_t scr, ETimeCodeFormat format);
    MACHCTL_SUPPORT_API virtual ~CTimeCode();

    /// Support library: the format only; the time word stays as it is.
    MACHCTL_SUPPORT_API void SetTimeCodeFormat(ETimeCodeFormat format);
    /// The time as a frame count under the value's format; a later time gives a larger count.
    MACHCTL_SUPPORT_API long GetTotalFrames();
    /// Inverse of GetTotalFrames for every count the format can represent; others are clamped.
    MACHCTL_SUPPORT_API void SetFromTotalFrames(long totalFrames);
    /// 27 MHz ticks since 00:00:00:00.
    MACHCTL_SUPPORT_API std::uint64_t GetSCR();
    /// Support library: the time word from an SCR; the format is unchanged.
    MACHCTL_SUPPORT_API void SetFromSCR(std::uint64_t scr);

    /// Store one field's byte as it is (plain, not BCD; never checked).
    ///@{
    MACHCTL_API void SetHours(unsigned char hours);
    MACHCTL_API void SetMinutes(unsigned char minutes);
    MACHCTL_API void SetSeconds(unsigned char seconds);
    MACHCTL_API void SetFrames(unsigned char frames);
    ///@}
    /// Read one field's byte.
    ///@{
    MACHCTL_API unsigned char GetHours();
    MACHCTL_API unsigned char GetMinutes();
    MACHCTL_API unsigned char GetSeconds();
    MACHCTL_API unsigned char GetFrames();
    ///@}

    /// From a BCD byte b the field becomes (b >> 4) * 10 + (b & 0x0F) in 8 bits; no digit is
    /// rejected (0x5A gives 60, 0xFF gives 165).
    ///@{
    MACHCTL_API void SetFromBCDHours(unsigned char bcd);
    MACHCTL_API void SetFromBCDMinutes(unsigned char bcd);
    MACHCTL_API void SetFromBCDSeconds(unsigned char bcd);
    MACHCTL_API void SetFromBCDFrames(unsigned char bcd);
    ///@}
    /// ((v / 10) * 16 + v % 10) mod 256 of the field v: 165 gives 0x05.
    ///@{
    MACHCTL_API unsigned char GetBCDHours();
    MACHCTL_API unsigned char GetBCDMinutes();
    MACHCTL_API unsigned char GetBCDSeconds();
    MACHCTL_API unsigned char GetBCDFrames();
    ///@}

    /// Hours in bits 24-31, minutes 16-23, seconds 8-15, frames 0-7, as a signed 32-bit value.
    MACHCTL_API long GetEncodedTimeCodeHMSF();
    /// Takes the low 32 bits; the format is unchanged.
    MACHCTL_API void SetEncodedTimeCodeHMSF(long encoded);
    /// The format the conversions count under.
    MACHCTL_API ETimeCodeFormat GetTimeCodeFormat();

    /// Copies the time word and the format.
    MACHCTL_API CTimeCode& operator=(const CTimeCode& other);

    /// Sums and products of counts wrap modulo 2^32, SCR sums modulo 2^64. Every result keeps
    /// the left operand's format; the right operand's count is taken under its own format.
    ///@{
    MACHCTL_API CTimeCode operator+(CTimeCode& other);
    MACHCTL_API CTimeCode operator+(std::uint64_t scrAmount);
    MACHCTL_API CTimeCode operator+(MachctlFrameCount frames);
    MACHCTL_API CTimeCode& operator+=(CTimeCode& other);
    MACHCTL_API CTimeCode& operator+=(std::uint64_t scrAmount);
    MACHCTL_API CTimeCode& operator+=(MachctlFrameCount frames);
    MACHCTL_API CTimeCode& operator*=(unsigned char factor);
    ///@}
    /// Signed division truncating toward zero. A divisor of 0 leaves the value unchanged.
    MACHCTL_API CTimeCode& operator/=(unsigned char divisor);

    /// 1 when the relation holds between the signed 32-bit counts, else 0.
    ///@{
    MACHCTL_API unsigned char operator==(CTimeCode& other);
    MACHCTL_API unsigned char operator!=(CTimeCode& other);
    MACHCTL_API unsigned char operator<(CTimeCode& other);
    MACHCTL_API unsigned char operator<=(CTimeCode& other);
    MACHCTL_API unsigned char operator>=(CTimeCode& other);
    ///@}

  protected:
    /// The time word (as GetEncodedTimeCodeHMSF gives it) and the format.
    ///@{
    std::uint32_t m_EncodedTimeCodeHMSF;
    ETimeCodeFormat m_TimeCodeFormat;
    ///@}

  private:
    void SetField(unsigned shift, unsigned char value);
    unsigned char GetField(unsigned shift);
    /// The count as 32 bits, for sums that wrap modulo 2^32.
    MachctlFrameCount CountBits();
    /// The count as the signed 32-bit number that comparisons and division use.
    std::int32_t SignedCount();
};

/// A plain structure of one 32-bit time word.
struct MACHCTL_SHARED_CLASS PB_TIME_STRUCT {
    std::uint32_t m_TimeWord;  ///< the time word
    /// Copies the word.
    MACHCTL_API PB_TIME_STRUCT& operator=(const PB_TIME_STRUCT& other);
};

#endif
