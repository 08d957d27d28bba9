// Names and sentences for the result codes and transport states.
#include <cstddef>

#include "capi/machctl_c.h"
#include "machine/MachineDefs.h"
#include "sony/SonyDeckDefs.h"

// The C names carry the values of the library's codes and states.
static_assert(MACHCTL_ERR_OUT_OF_MEMORY == MACHERR_OUT_OF_MEMORY, "code values differ");
static_assert(MACHCTL_ERR_PLAY_FAILED == MACHERR_PLAY_FAILED, "code values differ");
static_assert(MACHCTL_ERR_TIMECODE_CHECKSUM == MACHERR_TIMECODE_CHECKSUM, "code values differ");
static_assert(MACHCTL_STATE_CUED == eMachineStateCued, "state values differ");
static_assert(MACHCTL_FORMAT_UNDETERMINED == eTimeCodeFormatUndetermined, "format values differ");
static_assert(MACHCTL_FORMAT_25 == eTimeCodeFormat25 && MACHCTL_FORMAT_24 == eTimeCodeFormat24,
              "format values differ");

// Each code of the extended machine, one by one: that range has no pattern to check by.
#define MACHCTL_SAME_CODE(name) static_assert(MACHCTL_ERR_##name == MACHERR_##name, #name)
MACHCTL_SAME_CODE(RECORD_FAILED);
MACHCTL_SAME_CODE(STANDBY_ON_FAILED);
MACHCTL_SAME_CODE(PREROLL_FAILED);
MACHCTL_SAME_CODE(EDIT_ON_FAILED);
MACHCTL_SAME_CODE(EDIT_OFF_FAILED);
MACHCTL_SAME_CODE(IN_ENTRY_FAILED);
MACHCTL_SAME_CODE(OUT_ENTRY_FAILED);
MACHCTL_SAME_CODE(PREVIEW_FAILED);
MACHCTL_SAME_CODE(REVIEW_FAILED);
MACHCTL_SAME_CODE(AUTO_EDIT_FAILED);
MACHCTL_SAME_CODE(FRAME_STEP_FORWARD_FAILED);
MACHCTL_SAME_CODE(FRAME_STEP_REVERSE_FAILED);
MACHCTL_SAME_CODE(VAR_FAILED);
MACHCTL_SAME_CODE(LOCAL_DISABLE_FAILED);
MACHCTL_SAME_CODE(LOCAL_ENABLE_FAILED);
MACHCTL_SAME_CODE(DEVICE_TYPE_FAILED);
MACHCTL_SAME_CODE(RAW_COMMAND_FAILED);
MACHCTL_SAME_CODE(INVALID_ARGUMENT);
#undef MACHCTL_SAME_CODE

namespace {

struct CodeWords {
    machctl_result code;
    const char* name;
    const char* text;
};

const CodeWords kCodes[] = {
    {MACHCTL_ERR_OUT_OF_MEMORY, "MACHERR_OUT_OF_MEMORY", "The library ran out of memory."},
    {MACHCTL_ERR_PORT_SETUP_FAILED, "MACHERR_PORT_SETUP_FAILED",
     "The serial port refused its time-outs or line settings."},
    {MACHCTL_ERR_PORT_NOT_OPEN, "MACHERR_PORT_NOT_OPEN", "There is no open serial port."},
    {MACHCTL_ERR_CONFIGURE_FAILED, "MACHERR_CONFIGURE_FAILED",
     "This machine class cannot configure a serial line."},
    {MACHCTL_ERR_BUFFER_SIZES_FAILED, "MACHERR_BUFFER_SIZES_FAILED",
     "The serial port refused its queue sizes."},
    {MACHCTL_ERR_CLOSE_FAILED, "MACHERR_CLOSE_FAILED", "This port class cannot close."},
    {MACHCTL_ERR_SEND_FAILED, "MACHERR_SEND_FAILED", "Writing to the serial port failed."},
    {MACHCTL_ERR_RECEIVE_FAILED, "MACHERR_RECEIVE_FAILED",
     "The deck did not answer in time, or its answer was incomplete."},
    {MACHCTL_ERR_NO_COMMUNICATION, "MACHERR_NO_COMMUNICATION",
     "Communication with the deck is not established."},
    {MACHCTL_ERR_NOT_SUPPORTED, "MACHERR_NOT_SUPPORTED",
     "This machine does not support the operation."},
    {MACHCTL_ERR_FLUSH_FAILED, "MACHERR_FLUSH_FAILED", "Emptying the serial queues failed."},
    {MACHCTL_ERR_PLAY_FAILED, "MACHERR_PLAY_FAILED", "The deck did not acknowledge play."},
    {MACHCTL_ERR_STOP_FAILED, "MACHERR_STOP_FAILED", "The deck did not acknowledge stop."},
    {MACHCTL_ERR_REWIND_FAILED, "MACHERR_REWIND_FAILED", "The deck did not acknowledge rewind."},
    {MACHCTL_ERR_FAST_FORWARD_FAILED, "MACHERR_FAST_FORWARD_FAILED",
     "The deck did not acknowledge fast forward."},
    {MACHCTL_ERR_EJECT_FAILED, "MACHERR_EJECT_FAILED", "The deck did not acknowledge eject."},
    {MACHCTL_ERR_SHUTTLE_FAILED, "MACHERR_SHUTTLE_FAILED",
     "The deck did not acknowledge the shuttle command, or did not come to a still."},
    {MACHCTL_ERR_TIMECODE_FAILED, "MACHERR_TIMECODE_FAILED",
     "The deck's answer to the timecode request was not time data."},
    {MACHCTL_ERR_RELEASE_TAPE_FAILED, "MACHERR_RELEASE_TAPE_FAILED",
     "The deck did not acknowledge release tape."},
    {MACHCTL_ERR_STATUS_FAILED, "MACHERR_STATUS_FAILED",
     "The deck's answer to the status request was not status data."},
    {MACHCTL_ERR_CUE_FAILED, "MACHERR_CUE_FAILED", "The deck did not acknowledge the cue."},
    {MACHCTL_ERR_TIMECODE_CHECKSUM, "MACHERR_TIMECODE_CHECKSUM",
     "The deck's time data had a wrong checksum."},
    {MACHCTL_ERR_RECORD_FAILED, "MACHERR_RECORD_FAILED", "The deck did not acknowledge record."},
    {MACHCTL_ERR_STANDBY_ON_FAILED, "MACHERR_STANDBY_ON_FAILED",
     "The deck did not acknowledge standby on."},
    {MACHCTL_ERR_PREROLL_FAILED, "MACHERR_PREROLL_FAILED", "The deck did not acknowledge preroll."},
    {MACHCTL_ERR_EDIT_ON_FAILED, "MACHERR_EDIT_ON_FAILED", "The deck did not acknowledge edit on."},
    {MACHCTL_ERR_EDIT_OFF_FAILED, "MACHERR_EDIT_OFF_FAILED",
     "The deck did not acknowledge edit off."},
    {MACHCTL_ERR_IN_ENTRY_FAILED, "MACHERR_IN_ENTRY_FAILED",
     "The deck did not acknowledge the in entry."},
    {MACHCTL_ERR_OUT_ENTRY_FAILED, "MACHERR_OUT_ENTRY_FAILED",
     "The deck did not acknowledge the out entry."},
    {MACHCTL_ERR_PREVIEW_FAILED, "MACHERR_PREVIEW_FAILED", "The deck did not acknowledge preview."},
    {MACHCTL_ERR_REVIEW_FAILED, "MACHERR_REVIEW_FAILED", "The deck did not acknowledge review."},
    {MACHCTL_ERR_AUTO_EDIT_FAILED, "MACHERR_AUTO_EDIT_FAILED",
     "The deck did not acknowledge auto edit."},
    {MACHCTL_ERR_FRAME_STEP_FORWARD_FAILED, "MACHERR_FRAME_STEP_FORWARD_FAILED",
     "The deck did not acknowledge the frame step forward."},
    {MACHCTL_ERR_FRAME_STEP_REVERSE_FAILED, "MACHERR_FRAME_STEP_REVERSE_FAILED",
     "The deck did not acknowledge the frame step reverse."},
    {MACHCTL_ERR_VAR_FAILED, "MACHERR_VAR_FAILED",
     "The deck did not acknowledge the var speed command."},
    {MACHCTL_ERR_LOCAL_DISABLE_FAILED, "MACHERR_LOCAL_DISABLE_FAILED",
     "The deck did not acknowledge local disable."},
    {MACHCTL_ERR_LOCAL_ENABLE_FAILED, "MACHERR_LOCAL_ENABLE_FAILED",
     "The deck did not acknowledge local enable."},
    {MACHCTL_ERR_DEVICE_TYPE_FAILED, "MACHERR_DEVICE_TYPE_FAILED", "The deck gave no device type."},
    {MACHCTL_ERR_RAW_COMMAND_FAILED, "MACHERR_RAW_COMMAND_FAILED",
     "The raw command got no complete reply, or one with a wrong checksum."},
    {MACHCTL_ERR_INVALID_ARGUMENT, "MACHERR_INVALID_ARGUMENT",
     "An argument was missing or out of range."},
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
