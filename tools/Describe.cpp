/*
 * Puts result codes, transport states, timecodes and device details into words. A code goes first
 * to the library's own table; only when that has no name for it do CodeIdentifier and CodeSentence
 * ask the system's errors, and a fixed phrase comes last. Text that has to be formatted is built
 * in a local buffer and returned as a std::string copy, while names from fixed tables are returned
 * as plain pointers.
 */
#include "tools/Describe.h"

#include <cstdint>
#include <cstdio>

#include "capi/machctl_c.h"
#include "sony/SonyBlock.h"
#include "sony/SonyDeck.h"
#include "timecode/Signed32.h"
#include "timecode/TimeCode.h"
#include "tools/host/SystemErrors.h"

namespace machctl_tools {
namespace {

// Only the low 32 bits are looked up, so where long has 64 bits, 0xC10E0010 finds the same entry
// whether it arrives sign-extended or as a positive number. Null means the table has no such code,
// and the callers branch on that.
const char* LibraryCodeName(long code) {
    return machctl_code_name(machctl::LowSigned32(code));
}

const char* LibraryCodeText(long code) {
    return LibraryCodeName(code) != nullptr ? machctl_code_text(machctl::LowSigned32(code))
                                            : nullptr;
}

}  // namespace

// The library's own table of code names and sentences, through its C interface.
std::string CodeName(long code) {
    char text[96];
    if (const char* name = LibraryCodeName(code)) {
        // The cast to 32 bits drops the sign extension of a 64-bit long, so a negative code prints
        // eight hex digits and not sixteen.
        std::snprintf(text, sizeof text, "%s (0x%08lX)", name,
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
    if (const char* name = LibraryCodeName(code)) {
        return name;
    }
    const char* name = machctl_host::SystemErrorName(code);
    return name != nullptr ? name : "unknown";
}

std::string CodeSentence(long code) {
    if (const char* text = LibraryCodeText(code)) {
        return text;
    }
    const std::string system = machctl_host::SystemErrorWords(code);
    if (!system.empty()) {
        return "The serial device could not be opened: " + system + ".";
    }
    return "An unknown failure.";
}

const char* StateName(EMachineState state) {
    return machctl_state_name(state);
}

std::string TimeCodeText(CTimeCode& timeCode) {
    char text[16];
    // The remainder keeps each field at two digits, since a field byte can hold up to 255: 165
    // prints as 65. The text is thus always 11 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", timeCode.GetHours() % 100u,
                  timeCode.GetMinutes() % 100u, timeCode.GetSeconds() % 100u,
                  timeCode.GetTimeCodeFormat() == eTimeCodeFormatDropFrame ? ';' : ':',
                  timeCode.GetFrames() % 100u);
    return text;
}

std::string DeviceNameText(const unsigned short* name) {
    std::string text;
    // A name that fills all 32 units has no terminating zero, so the count must be tested before
    // the unit is read.
    for (int unit = 0; unit < 32 && name[unit] != 0; ++unit) {
        text += static_cast<char>(name[unit] < 0x80 ? name[unit] : '?');
    }
    return text;
}

const char* FormatName(ETimeCodeFormat format) {
    if (format == eTimeCodeFormat25) {
        return "25 fps";
    }
    if (format == eTimeCodeFormat24) {
        return "24 fps";
    }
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

std::string DeviceTypeText(unsigned char d1, unsigned char d2) {
    const ESonyVideoSystem system = SonyVideoSystemOf(d1);
    // The video system comes from the first byte alone, so it is still shown when the pair matches
    // no known model.
    const char* model = SonyModelName(d1, d2);
    char text[96];
    std::snprintf(text, sizeof text, "%s (%02X %02X, %s)",
                  model != nullptr ? model : "an unknown model", d1, d2,
                  SonyVideoSystemName(system));
    return text;
}

std::string NakText(unsigned char bits) {
    char text[128];
    SonyNakText(bits, text, sizeof text);
    return text;
}

}  // namespace machctl_tools
