#include "tools/Describe.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "timecode/TimeCode.h"

namespace machctl_tools {
namespace {

struct CodeWords {
    long code;
    const char* name;
    const char* sentence;
};

const CodeWords kCodes[] = {
    {MACHERR_OUT_OF_MEMORY, "MACHERR_OUT_OF_MEMORY", "The library ran out of memory."},
    {MACHERR_PORT_SETUP_FAILED, "MACHERR_PORT_SETUP_FAILED",
     "The serial port refused its time-outs or line settings."},
    {MACHERR_PORT_NOT_OPEN, "MACHERR_PORT_NOT_OPEN", "There is no open serial port."},
    {MACHERR_CONFIGURE_FAILED, "MACHERR_CONFIGURE_FAILED",
     "This machine class cannot configure a serial line."},
    {MACHERR_BUFFER_SIZES_FAILED, "MACHERR_BUFFER_SIZES_FAILED",
     "The serial port refused its queue sizes."},
    {MACHERR_CLOSE_FAILED, "MACHERR_CLOSE_FAILED", "This port class cannot close."},
    {MACHERR_SEND_FAILED, "MACHERR_SEND_FAILED", "Writing to the serial port failed."},
    {MACHERR_RECEIVE_FAILED, "MACHERR_RECEIVE_FAILED",
     "The deck did not answer in time, or its answer was incomplete."},
    {MACHERR_NO_COMMUNICATION, "MACHERR_NO_COMMUNICATION",
     "Communication with the deck is not established."},
    {MACHERR_NOT_SUPPORTED, "MACHERR_NOT_SUPPORTED",
     "This machine does not support the operation."},
    {MACHERR_FLUSH_FAILED, "MACHERR_FLUSH_FAILED", "Emptying the serial queues failed."},
    {MACHERR_PLAY_FAILED, "MACHERR_PLAY_FAILED", "The deck did not acknowledge play."},
    {MACHERR_STOP_FAILED, "MACHERR_STOP_FAILED", "The deck did not acknowledge stop."},
    {MACHERR_REWIND_FAILED, "MACHERR_REWIND_FAILED", "The deck did not acknowledge rewind."},
    {MACHERR_FAST_FORWARD_FAILED, "MACHERR_FAST_FORWARD_FAILED",
     "The deck did not acknowledge fast forward."},
    {MACHERR_EJECT_FAILED, "MACHERR_EJECT_FAILED", "The deck did not acknowledge eject."},
    {MACHERR_SHUTTLE_FAILED, "MACHERR_SHUTTLE_FAILED",
     "The deck did not acknowledge the shuttle command, or did not come to a still."},
    {MACHERR_TIMECODE_FAILED, "MACHERR_TIMECODE_FAILED",
     "The deck's answer to the timecode request was not time data."},
    {MACHERR_RELEASE_TAPE_FAILED, "MACHERR_RELEASE_TAPE_FAILED",
     "The deck did not acknowledge release tape."},
    {MACHERR_STATUS_FAILED, "MACHERR_STATUS_FAILED",
     "The deck's answer to the status request was not status data."},
    {MACHERR_CUE_FAILED, "MACHERR_CUE_FAILED", "The deck did not acknowledge the cue."},
    {MACHERR_TIMECODE_CHECKSUM, "MACHERR_TIMECODE_CHECKSUM",
     "The deck's time data had a wrong checksum."},
};

const CodeWords* Find(long code) {
    for (const CodeWords& words : kCodes) {
        if (words.code == code) {
            return &words;
        }
    }
    return nullptr;
}

}  // namespace

std::string CodeName(long code) {
    char text[96];
    if (const CodeWords* words = Find(code)) {
        std::snprintf(text, sizeof text, "%s (0x%08lX)", words->name,
                      static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
    } else if (code > 0) {
        std::snprintf(text, sizeof text, "system error %ld", code);
    } else {
        std::snprintf(text, sizeof text, "code 0x%08lX",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
    }
    return text;
}

std::string CodeIdentifier(long code) {
    if (const CodeWords* words = Find(code)) {
        return words->name;
    }
    const char* name = code > 0 && code < 4096 ? strerrorname_np(static_cast<int>(code)) : nullptr;
    return name != nullptr ? name : "unknown";
}

std::string CodeSentence(long code) {
    if (const CodeWords* words = Find(code)) {
        return words->sentence;
    }
    if (code > 0 && code < 4096) {
        return std::string("The serial device could not be opened: ") +
               std::strerror(static_cast<int>(code)) + ".";
    }
    return "An unknown failure.";
}

const char* StateName(EMachineState state) {
    switch (state) {
        case eMachineStateUnknown:
            return "unknown";
        case eMachineStatePlay:
            return "play";
        case eMachineStateStop:
            return "stop";
        case eMachineStateRewind:
            return "rewind";
        case eMachineStateFastForward:
            return "fast forward";
        case eMachineStatePause:
            return "pause";
        case eMachineStateShuttle:
            return "shuttle";
        case eMachineStateJog:
            return "jog";
        case eMachineStateCued:
            return "cued";
        case eMachineStateNoTape:
            return "no tape";
    }
    return "unknown";
}

std::string TimeCodeText(CTimeCode& timeCode) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", timeCode.GetHours() % 100u,
                  timeCode.GetMinutes() % 100u, timeCode.GetSeconds() % 100u,
                  timeCode.GetTimeCodeFormat() == eTimeCodeFormatDropFrame ? ';' : ':',
                  timeCode.GetFrames() % 100u);
    return text;
}

std::string DeviceNameText(const unsigned short* name) {
    std::string text;
    for (int unit = 0; unit < 32 && name[unit] != 0; ++unit) {
        text += static_cast<char>(name[unit] < 0x80 ? name[unit] : '?');
    }
    return text;
}

const char* FormatName(ETimeCodeFormat format) {
    switch (format) {
        case eTimeCodeFormatNonDrop:
            return "non-drop";
        case eTimeCodeFormatDropFrame:
            return "drop-frame";
        case eTimeCodeFormatUndetermined:
            return "undetermined";
    }
    return "undetermined";
}

}  // namespace machctl_tools
