#include "tools/Describe.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capi/machctl_c.h"
#include "sony/SonyDeck.h"
#include "timecode/Signed32.h"
#include "timecode/TimeCode.h"

namespace machctl_tools {
namespace {

struct DeckCodeWords {
    long code;
    const char* name;
    const char* text;
};

// The extended Sony machine's codes, for a C interface whose table does not name them; the
// library's table is asked first and wins.
const DeckCodeWords kDeckCodes[] = {
    {MACHERR_RECORD_FAILED, "MACHERR_RECORD_FAILED", "The deck did not acknowledge record."},
    {MACHERR_STANDBY_ON_FAILED, "MACHERR_STANDBY_ON_FAILED",
     "The deck did not acknowledge standby on."},
    {MACHERR_PREROLL_FAILED, "MACHERR_PREROLL_FAILED", "The deck did not acknowledge preroll."},
    {MACHERR_EDIT_ON_FAILED, "MACHERR_EDIT_ON_FAILED", "The deck did not acknowledge edit on."},
    {MACHERR_EDIT_OFF_FAILED, "MACHERR_EDIT_OFF_FAILED", "The deck did not acknowledge edit off."},
    {MACHERR_IN_ENTRY_FAILED, "MACHERR_IN_ENTRY_FAILED",
     "The deck did not acknowledge the in entry."},
    {MACHERR_OUT_ENTRY_FAILED, "MACHERR_OUT_ENTRY_FAILED",
     "The deck did not acknowledge the out entry."},
    {MACHERR_PREVIEW_FAILED, "MACHERR_PREVIEW_FAILED", "The deck did not acknowledge preview."},
    {MACHERR_REVIEW_FAILED, "MACHERR_REVIEW_FAILED", "The deck did not acknowledge review."},
    {MACHERR_AUTO_EDIT_FAILED, "MACHERR_AUTO_EDIT_FAILED",
     "The deck did not acknowledge auto edit."},
    {MACHERR_FRAME_STEP_FORWARD_FAILED, "MACHERR_FRAME_STEP_FORWARD_FAILED",
     "The deck did not acknowledge the frame step forward."},
    {MACHERR_FRAME_STEP_REVERSE_FAILED, "MACHERR_FRAME_STEP_REVERSE_FAILED",
     "The deck did not acknowledge the frame step back."},
    {MACHERR_VAR_FAILED, "MACHERR_VAR_FAILED", "The deck did not acknowledge var speed."},
    {MACHERR_LOCAL_DISABLE_FAILED, "MACHERR_LOCAL_DISABLE_FAILED",
     "The deck did not acknowledge local disable."},
    {MACHERR_LOCAL_ENABLE_FAILED, "MACHERR_LOCAL_ENABLE_FAILED",
     "The deck did not acknowledge local enable."},
    {MACHERR_DEVICE_TYPE_FAILED, "MACHERR_DEVICE_TYPE_FAILED",
     "The deck did not answer the device type request."},
    {MACHERR_RAW_COMMAND_FAILED, "MACHERR_RAW_COMMAND_FAILED",
     "The command block got no complete reply, or one with a wrong checksum."},
};

const DeckCodeWords* FindDeckCode(long code) {
    for (const DeckCodeWords& words : kDeckCodes) {
        if (words.code == code) {
            return &words;
        }
    }
    return nullptr;
}

const char* LibraryCodeName(long code) {
    if (const char* name = machctl_code_name(machctl::LowSigned32(code))) {
        return name;
    }
    const DeckCodeWords* words = FindDeckCode(code);
    return words != nullptr ? words->name : nullptr;
}

const char* LibraryCodeText(long code) {
    if (machctl_code_name(machctl::LowSigned32(code)) != nullptr) {
        return machctl_code_text(machctl::LowSigned32(code));
    }
    const DeckCodeWords* words = FindDeckCode(code);
    return words != nullptr ? words->text : nullptr;
}

}  // namespace

// The library's own table of code names and sentences, through its C interface.
std::string CodeName(long code) {
    char text[96];
    if (const char* name = LibraryCodeName(code)) {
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
    const char* name = code > 0 && code < 4096 ? strerrorname_np(static_cast<int>(code)) : nullptr;
    return name != nullptr ? name : "unknown";
}

std::string CodeSentence(long code) {
    if (const char* text = LibraryCodeText(code)) {
        return text;
    }
    if (code > 0 && code < 4096) {
        return std::string("The serial device could not be opened: ") +
               std::strerror(static_cast<int>(code)) + ".";
    }
    return "An unknown failure.";
}

const char* StateName(EMachineState state) {
    return machctl_state_name(state);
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
    // The low nibble of D1 is the video system: 0 525/60, 1 625/50, 2 24 fps.
    const unsigned nibble = d1 & 0x0Fu;
    const ESonyVideoSystem system =
        nibble <= 2 ? static_cast<ESonyVideoSystem>(nibble) : eSonyVideoSystemUnknown;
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
