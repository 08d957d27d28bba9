// The timecode support library: what each format means.
//
// Format 1 (eTimeCodeFormatDropFrame) is 29.97 fps drop-frame counting: labels 00 and 01 are
// skipped at the start of every minute except each tenth. Format 2 (eTimeCodeFormat25) counts
// 25 fps and format 3 (eTimeCodeFormat24) 24 fps, both without drops. Every other format value,
// 0 and 4 (undetermined) included, counts 30 fps without drops.
//
// Counts run from 0 (00:00:00:00) to the last frame of hour 255, the largest time the hours
// byte can hold. SetFromTotalFrames clamps: a negative count gives 00:00:00:00 and a count past
// the end gives 255:59:59 and the format's last frame (29, 24 or 23). For drop-frame values
// GetTotalFrames of a label that does not exist (00:01:00;00) is computed by the same formula and
// lands on a neighbouring frame.
//
// An SCR counts 27 MHz ticks from 00:00:00:00: 900,000 a frame at 30 fps, 900,900 at
// 29.97 fps, 1,080,000 at 25 fps and 1,125,000 at 24 fps. SetFromSCR keeps whole frames (the
// remainder is dropped) and clamps like SetFromTotalFrames.
//
// The support library stands alone: it reads and writes the time word itself and calls none of
// the members that the machine-control library provides.
#include "timecode/TimeCode.h"

#include "timecode/Signed32.h"

namespace {

const long kNominalFramesPerSecond = 30;  // of 30 fps and drop-frame counting alike
const long kHoursRepresentable = 256;

// Drop-frame: 2 labels dropped in 9 of every 10 minutes.
const long kDropFramesPerMinuteNominal = 60 * kNominalFramesPerSecond;
const long kDroppedPerMinute = 2;
const long kDropFramesPerTenMinutes =
    10 * kDropFramesPerMinuteNominal - 9 * kDroppedPerMinute;                       // 17982
const long kDropFramesPerMinute = kDropFramesPerMinuteNominal - kDroppedPerMinute;  // 1798
const long kDropFramesPerHour = 6 * kDropFramesPerTenMinutes;                       // 107892

const std::uint64_t kScrTicksPerSecond = 27000000;
const std::uint64_t kScrTicksPerDropFrame = 900900;

bool IsDropFrame(ETimeCodeFormat format) {
    return format == eTimeCodeFormatDropFrame;
}

long FramesPerSecond(ETimeCodeFormat format) {
    if (format == eTimeCodeFormat25) {
        return 25;
    }
    return format == eTimeCodeFormat24 ? 24 : kNominalFramesPerSecond;
}

long LastCount(ETimeCodeFormat format) {
    const long perHour = IsDropFrame(format) ? kDropFramesPerHour : 3600 * FramesPerSecond(format);
    return kHoursRepresentable * perHour - 1;
}

std::uint64_t ScrTicksPerFrame(ETimeCodeFormat format) {
    return IsDropFrame(format)
               ? kScrTicksPerDropFrame
               : kScrTicksPerSecond / static_cast<std::uint64_t>(FramesPerSecond(format));
}

// Turns a drop-frame count into the count of the same label in 30 fps counting.
long DropCountToLabelCount(long count) {
    const long tens = count / kDropFramesPerTenMinutes;
    const long rest = count % kDropFramesPerTenMinutes;
    const long laterMinutes =
        rest >= kDroppedPerMinute ? (rest - kDroppedPerMinute) / kDropFramesPerMinute : 0;
    return count + 9 * kDroppedPerMinute * tens + kDroppedPerMinute * laterMinutes;
}

unsigned char FieldOf(std::uint32_t word, unsigned shift) {
    return static_cast<unsigned char>((word >> shift) & 0xFF);
}

std::uint32_t WordOf(long hours, long minutes, long seconds, long frames) {
    return static_cast<std::uint32_t>(hours) << 24 | static_cast<std::uint32_t>(minutes) << 16 |
           static_cast<std::uint32_t>(seconds) << 8 | static_cast<std::uint32_t>(frames);
}

}  // namespace

CTimeCode::CTimeCode(ETimeCodeFormat format) : m_EncodedTimeCodeHMSF(0), m_TimeCodeFormat(format) {}

CTimeCode::CTimeCode(CTimeCode& other)
    : m_EncodedTimeCodeHMSF(other.m_EncodedTimeCodeHMSF),
      m_TimeCodeFormat(other.m_TimeCodeFormat) {}

CTimeCode::CTimeCode(MachctlFrameCount totalFrames, ETimeCodeFormat format)
    : m_EncodedTimeCodeHMSF(0), m_TimeCodeFormat(format) {
    SetFromTotalFrames(machctl::ToSigned32(totalFrames));
}

CTimeCode::CTimeCode(std::uint64_t scr, ETimeCodeFormat format)
    : m_EncodedTimeCodeHMSF(0), m_TimeCodeFormat(format) {
    SetFromSCR(scr);
}

CTimeCode::~CTimeCode() {}

void CTimeCode::SetTimeCodeFormat(ETimeCodeFormat format) {
    m_TimeCodeFormat = format;
}

long CTimeCode::GetTotalFrames() {
    const long rate = FramesPerSecond(m_TimeCodeFormat);
    const long hours = FieldOf(m_EncodedTimeCodeHMSF, 24);
    const long minutes = FieldOf(m_EncodedTimeCodeHMSF, 16);
    const long labelCount =
        (hours * 3600 + minutes * 60 + FieldOf(m_EncodedTimeCodeHMSF, 8)) * rate +
        FieldOf(m_EncodedTimeCodeHMSF, 0);
    if (!IsDropFrame(m_TimeCodeFormat)) {
        return labelCount;
    }
    const long totalMinutes = 60 * hours + minutes;
    return labelCount - kDroppedPerMinute * (totalMinutes - totalMinutes / 10);
}

void CTimeCode::SetFromTotalFrames(long totalFrames) {
    long count = totalFrames < 0 ? 0 : totalFrames;
    if (count > LastCount(m_TimeCodeFormat)) {
        count = LastCount(m_TimeCodeFormat);
    }
    const long rate = FramesPerSecond(m_TimeCodeFormat);
    const long label = IsDropFrame(m_TimeCodeFormat) ? DropCountToLabelCount(count) : count;
    m_EncodedTimeCodeHMSF =
        WordOf(label / (3600 * rate), label / (60 * rate) % 60, label / rate % 60, label % rate);
}

std::uint64_t CTimeCode::GetSCR() {
    // Counts from the fields are never negative.
    return static_cast<std::uint64_t>(GetTotalFrames()) * ScrTicksPerFrame(m_TimeCodeFormat);
}

void CTimeCode::SetFromSCR(std::uint64_t scr) {
    const std::uint64_t frames = scr / ScrTicksPerFrame(m_TimeCodeFormat);
    const std::uint64_t last = static_cast<std::uint64_t>(LastCount(m_TimeCodeFormat));
    SetFromTotalFrames(static_cast<long>(frames < last ? frames : last));
}
