// Names and sentences for the result codes and transport states.
#include <cstddef>

#include "capi/machctl_c.h"
#include "machine/MachineDefs.h"
#include "sony/SonyDeckDefs.h"

// The C names carry the values of the library's states and formats.
static_assert(MACHCTL_STATE_CUED == eMachineStateCued, "state values differ");
static_assert(MACHCTL_FORMAT_UNDETERMINED == eTimeCodeFormatUndetermined, "format values differ");
static_assert(MACHCTL_FORMAT_25 == eTimeCodeFormat25 && MACHCTL_FORMAT_24 == eTimeCodeFormat24,
              "format values differ");

// Every code of the table has its C name, with the value of its C++ constant.
#define MACHCTL_MACHINE_CODE(condition, name, text) \
    static_assert(MACHCTL_ERR_##name == MACHERR_##name, "MACHCTL_ERR_" #name " differs");
#define MACHCTL_SONY_DECK_CODE(condition, name, text) MACHCTL_MACHINE_CODE(condition, name, text)
#include "machine/MachineCodes.inc"
#undef MACHCTL_MACHINE_CODE
#undef MACHCTL_SONY_DECK_CODE

namespace {

struct CodeWords {
    machctl_result code;
    const char* name;
    const char* text;
};

// The named codes in the table's order, which is the order of their conditions.
const CodeWords kCodes[] = {
#define MACHCTL_MACHINE_CODE(condition, name, text) \
    {MACHCTL_CODE(condition), "MACHERR_" #name, text},
#define MACHCTL_SONY_DECK_CODE(condition, name, text) MACHCTL_MACHINE_CODE(condition, name, text)
#include "machine/MachineCodes.inc"
#undef MACHCTL_MACHINE_CODE
#undef MACHCTL_SONY_DECK_CODE
};

const CodeWords* FindCode(machctl_result code) {
    for (const CodeWords& words : kCodes) {
        if (words.code == code) {
            return &words;
        }
    }
    return nullptr;
}

const char* const kStateNames[] = {"play",    "stop", "rewind", "fast forward", "pause",
                                   "shuttle", "jog",  nullptr,  "cued",         "no tape"};

}  // namespace

extern "C" {

const char* MACHCTL_C_CALL machctl_code_name(machctl_result code) {
    const CodeWords* words = FindCode(code);
    return words != nullptr ? words->name : nullptr;
}

const char* MACHCTL_C_CALL machctl_code_text(machctl_result code) {
    if (code == MACHCTL_OK) {
        return "Success.";
    }
    if (const CodeWords* words = FindCode(code)) {
        return words->text;
    }
    if (code > 0) {
        return "The serial device could not be opened (the code is the system's error number).";
    }
    return "An unknown failure.";
}

int32_t MACHCTL_C_CALL machctl_code_count(void) {
    return static_cast<int32_t>(sizeof kCodes / sizeof kCodes[0]);
}

machctl_result MACHCTL_C_CALL machctl_code_at(int32_t index) {
    if (index < 0 || index >= machctl_code_count()) {
        return MACHCTL_OK;
    }
    return kCodes[index].code;
}

const char* MACHCTL_C_CALL machctl_state_name(int32_t state) {
    const std::size_t count = sizeof kStateNames / sizeof kStateNames[0];
    if (state < 0 || static_cast<std::size_t>(state) >= count || kStateNames[state] == nullptr) {
        return "unknown";
    }
    return kStateNames[state];
}

}  // extern "C"
