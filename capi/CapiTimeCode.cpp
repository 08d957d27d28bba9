// Timecode conversions of the C interface, through CTimeCode and the support library.
#include <cstdio>
#include <cstring>

#include "capi/CapiSupport.h"
#include "timecode/TimeCode.h"

namespace machctl {
namespace capi {

// The fields are handed over as they stand, with no range check. The format is cast unchecked too,
// so callers test it with IsKnownFormat first, as ReadCount does.
void StoreTimeCode(const machctl_timecode& value, CTimeCode* timeCode) {
    timeCode->SetHours(value.hours);
    timeCode->SetMinutes(value.minutes);
    timeCode->SetSeconds(value.seconds);
    timeCode->SetFrames(value.frames);
    timeCode->SetTimeCodeFormat(static_cast<ETimeCodeFormat>(value.format));
}

void LoadTimeCode(CTimeCode& timeCode, machctl_timecode* value) {
    value->hours = timeCode.GetHours();
    value->minutes = timeCode.GetMinutes();
    value->seconds = timeCode.GetSeconds();
    value->frames = timeCode.GetFrames();
    value->format = timeCode.GetTimeCodeFormat();
}

}  // namespace capi
}  // namespace machctl

namespace {

using machctl::capi::Guarded;
using machctl::capi::IsKnownFormat;
using machctl::capi::LoadTimeCode;
using machctl::capi::StoreTimeCode;

// Reads exactly `digits` decimal digits (or 1 to `digits` when `atMost`) at *text.
bool ReadNumber(const char** text, int digits, bool atMost, unsigned* value) {
    // On return *text stands at the first character not taken, after a failure too. Surplus digits
    // are left for the next step to trip over: "123" read as two digits gives 12, and the
    // separator expected next meets '3'.
    int count = 0;
    *value = 0;
    while (count < digits && **text >= '0' && **text <= '9') {
        *value = *value * 10 + static_cast<unsigned>(**text - '0');
        ++*text;
        ++count;
    }
    return atMost ? count > 0 : count == digits;
}

bool ReadSeparator(const char** text, const char* accepted, char* found) {
    // The end of the text must be ruled out first: strchr also matches the terminating zero of the
    // accepted set, and the step below would then move past the end.
    if (**text == '\0' || std::strchr(accepted, **text) == nullptr) {
        return false;
    }
    *found = **text;
    ++*text;
    return true;
}

// The frames of a second a label of the format can have: 30 unless it counts 25 or 24.
unsigned FramesPerSecond(int32_t format) {
    return format == MACHCTL_FORMAT_25 ? 25 : (format == MACHCTL_FORMAT_24 ? 24 : 30);
}

// A count of the timecode (frames, SCR) through the support library.
template <typename Count, typename Read>
machctl_result ReadCount(const machctl_timecode* timecode, Count* count, Read read) {
    // The pointer is tested before its format is read, and a refusal leaves *count unwritten.
    if (timecode == nullptr || count == nullptr || !IsKnownFormat(timecode->format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        CTimeCode value;
        StoreTimeCode(*timecode, &value);
        *count = read(value);
        return MACHCTL_OK;
    });
}

// A timecode of the format, set from a count through the support library.
template <typename Set>
machctl_result MakeTimeCode(int32_t format, machctl_timecode* timecode, Set set) {
    if (timecode == nullptr || !IsKnownFormat(format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        // The format is given before the count because it decides what the count means: 25 frames
        // are 00:00:01:00 at 25 fps but 00:00:00:25 at 30 fps.
        CTimeCode value(static_cast<ETimeCodeFormat>(format));
        set(value);
        LoadTimeCode(value, timecode);
        return MACHCTL_OK;
    });
}

}  // namespace

extern "C" {

machctl_result MACHCTL_C_CALL machctl_timecode_to_frames(const machctl_timecode* timecode,
                                                         int32_t* frames) {
    // Narrowing loses nothing: the last non-drop label, 255:59:59:29, is frame 27,647,999, well
    // within 32 bits.
    return ReadCount(timecode, frames,
                     [](CTimeCode& value) { return machctl::LowSigned32(value.GetTotalFrames()); });
}

machctl_result MACHCTL_C_CALL machctl_timecode_from_frames(int32_t frames, int32_t format,
                                                           machctl_timecode* timecode) {
    return MakeTimeCode(format, timecode,
                        [&](CTimeCode& value) { value.SetFromTotalFrames(frames); });
}

machctl_result MACHCTL_C_CALL machctl_timecode_to_scr(const machctl_timecode* timecode,
                                                      uint64_t* scr) {
    return ReadCount(timecode, scr, [](CTimeCode& value) { return value.GetSCR(); });
}

machctl_result MACHCTL_C_CALL machctl_timecode_from_scr(uint64_t scr, int32_t format,
                                                        machctl_timecode* timecode) {
    return MakeTimeCode(format, timecode, [&](CTimeCode& value) { value.SetFromSCR(scr); });
}

machctl_result MACHCTL_C_CALL machctl_timecode_format(const machctl_timecode* timecode, char* text,
                                                      size_t size) {
    // Done ahead of the checks so that every refusal leaves the host an empty text, provided there
    // is room for its terminator.
    if (text != nullptr && size > 0) {
        text[0] = '\0';
    }
    if (timecode == nullptr || text == nullptr || !IsKnownFormat(timecode->format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    // Exactly enough for the worst case: four 8-bit fields of three digits, three separators and
    // the terminator make 16.
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%02u:%02u:%02u%c%02u",
                  static_cast<unsigned>(timecode->hours), static_cast<unsigned>(timecode->minutes),
                  static_cast<unsigned>(timecode->seconds),
                  timecode->format == MACHCTL_FORMAT_DROP_FRAME ? ';' : ':',
                  static_cast<unsigned>(timecode->frames));
    // Equality is refused because the terminator needs a byte as well: "01:02:03:04" has 11
    // characters and takes a size of 12. A size of 0 ends here too.
    if (std::strlen(formatted) >= size) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    std::memcpy(text, formatted, std::strlen(formatted) + 1);
    return MACHCTL_OK;
}

machctl_result MACHCTL_C_CALL machctl_timecode_parse(const char* text, int32_t format,
                                                     machctl_timecode* timecode) {
    if (text == nullptr || timecode == nullptr || !IsKnownFormat(format)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    // Each field is read as at most its own number of digits, so no field can wrap.
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
    char separator = ':';
    const char* at = text;
    // The chain stops at the first part that does not fit. When all of it succeeds, separator
    // holds the last one read, the one before the frames, which decides the format below.
    const bool read = ReadNumber(&at, 3, true, &hours) && ReadSeparator(&at, ":", &separator) &&
                      ReadNumber(&at, 2, false, &minutes) && ReadSeparator(&at, ":", &separator) &&
                      ReadNumber(&at, 2, false, &seconds) &&
                      ReadSeparator(&at, ":;.", &separator) && ReadNumber(&at, 2, false, &frames);
    // The text's own mark wins over the format given: "01:00:00;12" parsed with MACHCTL_FORMAT_25
    // comes out as drop-frame, and its frames are then held to 30, not 25.
    const int32_t parsedFormat = separator == ':' ? format : MACHCTL_FORMAT_DROP_FRAME;
    // Anything left over is refused, such as the last digit of "01:00:00:100". Three digits can
    // hold up to 999, so the test against 255 is what makes the narrowing of hours below lossless.
    // At 25 fps frame 24 passes and 25 does not.
    if (!read || *at != '\0' || hours > 255 || minutes > 59 || seconds > 59 ||
        frames >= FramesPerSecond(parsedFormat)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    // Written only after every check has passed, so a text that is refused leaves the host's
    // timecode unchanged.
    timecode->hours = static_cast<uint8_t>(hours);
    timecode->minutes = static_cast<uint8_t>(minutes);
    timecode->seconds = static_cast<uint8_t>(seconds);
    timecode->frames = static_cast<uint8_t>(frames);
    timecode->format = parsedFormat;
    return MACHCTL_OK;
}

}  // extern "C"
