// The extended machine's operations of the C handle: device type, frame rate, refusals,
// status length, time source, the edit and record commands, raw blocks, prompt replies, the
// reply allowance and the line's health. Settings and readings are taken under the machine's lock.
#include <cstring>

#include "capi/CapiDeck.h"

// The C names carry the values of the extended machine's enumerations.
static_assert(MACHCTL_VIDEO_625_50 == eSonyVideoSystem625 &&
                  MACHCTL_VIDEO_UNKNOWN == eSonyVideoSystemUnknown,
              "video system values differ");
// The functions below hand these numbers across with a plain static_cast and no translation table,
// so a value that drifted apart would change its meaning silently. The asserts turn that into a
// build error.
static_assert(MACHCTL_FRAME_RATE_UNKNOWN == eSonyFrameRateUnknown, "frame rate values differ");
static_assert(MACHCTL_TIME_SOURCE_VITC_USER_BITS == eSonyTimeSourceVitcUserBits,
              "time source values differ");
static_assert(MACHCTL_TIME_KIND_HOLD_VITC == SONY_TIME_KIND_HOLD_VITC &&
                  MACHCTL_TIME_KIND_NONE == SONY_TIME_KIND_NONE,
              "time kind values differ");
// The refusal bits leave machctl_deck_last_nak_bits as a raw byte, so callers test them directly
// against the C constants.
static_assert(MACHCTL_NAK_TIME_OUT == SONY_NAK_TIME_OUT, "NAK bits differ");
// machctl_deck_raw_command stores the machine's reply kind in the caller's int32_t unchanged,
// which relies on the two enumerations agreeing.
static_assert(MACHCTL_REPLY_DATA == eSonyReplyData, "reply kinds differ");
static_assert(MACHCTL_REPLY_ALLOWANCE_DEFAULT == SONY_REPLY_ALLOWANCE_DEFAULT &&
                  MACHCTL_REPLY_ALLOWANCE_MAX == SONY_REPLY_ALLOWANCE_MAX,
              "reply allowance values differ");
// The sum is 2 + 15 + 1 = 18. The raw command below depends on it twice: as the size every reply
// buffer must have, and as the bound a command block must stay under.
static_assert(MACHCTL_RAW_BLOCK_MAX == 18, "CMD-1, CMD-2, 15 data bytes, checksum");

namespace {

using machctl::capi::CopyText;
using machctl::capi::OnDeckLocked;
using machctl::capi::QueryDeckLocked;
using machctl::capi::Result;

// A transport command of the extended machine, by its member.
machctl_result Command(machctl_deck* deck, long (CSonyDeck::*command)()) {
    // OnDeck refuses a null handle before the member is called, and Result turns the machine's
    // long into the C result type. Unlike the settings and readings, a command does not take the
    // machine's lock at this level.
    return machctl::capi::OnDeck(
        deck, [&](machctl_deck& machine) { return Result((machine.*command)()); });
}

// The unknown rate counts as valid, so a caller can set a tape's rate back to unknown after having
// chosen one.
bool IsFrameRate(int32_t rate) {
    return rate == eSonyFrameRateUnknown || rate == eSonyFrameRate24 || rate == eSonyFrameRate25 ||
           rate == eSonyFrameRate30;
}

}  // namespace

extern "C" {

const char* MACHCTL_C_CALL machctl_video_system_name(int32_t system) {
    return SonyVideoSystemName(static_cast<ESonyVideoSystem>(system));
}

const char* MACHCTL_C_CALL machctl_time_kind_name(int32_t kind) {
    // The range is tested before the cast because narrowing would wrap: 256 would become 0 and -1
    // would become 255, and each would get the name of another kind.
    return kind < 0 || kind > 0xFF ? "unknown" : SonyTimeKindName(static_cast<unsigned char>(kind));
}

// ---- Device type and frame rate --------------------------------------------------------------

machctl_result MACHCTL_C_CALL machctl_deck_request_device_type(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::RequestDeviceType);
}

// This reading can fail for want of a value, which a QueryDeckLocked query cannot report, so it
// checks its pointer itself. On failure *code keeps what the caller had in it.
machctl_result MACHCTL_C_CALL machctl_deck_device_type(machctl_deck* deck, uint16_t* code) {
    if (code == nullptr) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        // The test and the read share one hold of the lock, so the code fetched belongs to the
        // device type that was just found present.
        if (machine.HasDeviceType() == 0) {
            return MACHCTL_ERR_DEVICE_TYPE_FAILED;
        }
        *code = machine.GetDeviceTypeCode();
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_model_name(machctl_deck* deck, char* name, size_t size) {
    // A size of 0 leaves no room even for the terminator, so it is refused like a null buffer.
    if (name == nullptr || size == 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        // A machine without a model name gives an empty text instead of passing null to CopyText.
        // The copy is made while the lock is held, so the model pointer is not used after its
        // release. If CopyText answers false, the caller gets the invalid argument code.
        const char* model = machine.GetModelName();
        return CopyText(model != nullptr ? model : "", name, size) ? MACHCTL_OK
                                                                   : MACHCTL_ERR_INVALID_ARGUMENT;
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_video_system(machctl_deck* deck, int32_t* system) {
    // A null handle is refused before the lock is tried, a null result pointer only once it is
    // held; both give MACHCTL_ERR_INVALID_ARGUMENT. If the lock cannot be taken, the caller's
    // variable is left as it was.
    return QueryDeckLocked(deck, system, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetVideoSystem());
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_set_tape_frame_rate(machctl_deck* deck, int32_t rate) {
    // The rate must be checked here, before the cast, because the call to SetTapeFrameRate below
    // yields no code that could report a refusal.
    if (!IsFrameRate(rate)) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        machine.SetTapeFrameRate(static_cast<ESonyFrameRate>(rate));
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_tape_frame_rate(machctl_deck* deck, int32_t* rate) {
    return QueryDeckLocked(deck, rate, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetTapeFrameRate());
    });
}

// ---- Refusals, status length, time source ----------------------------------------------------

machctl_result MACHCTL_C_CALL machctl_deck_last_nak_bits(machctl_deck* deck, uint8_t* bits) {
    return QueryDeckLocked(deck, bits,
                           [](machctl_deck& machine) { return machine.GetLastNakBits(); });
}

machctl_result MACHCTL_C_CALL machctl_deck_last_nak_text(machctl_deck* deck, char* text,
                                                         size_t size) {
    if (text == nullptr || size == 0) {
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        // The answer is compared as a length without its terminator, so it must be strictly less
        // than the size: an answer of 7 passes with a buffer of 8, while 8 does not.
        return machine.GetLastNakText(text, size) < size ? MACHCTL_OK
                                                         : MACHCTL_ERR_INVALID_ARGUMENT;
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_set_status_length(machctl_deck* deck, int32_t count) {
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        // The count is not judged here. SetStatusLength answers a code of its own, and Result
        // carries it to the caller.
        return Result(machine.SetStatusLength(static_cast<int>(count)));
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_status_length(machctl_deck* deck, int32_t* count) {
    return QueryDeckLocked(deck, count, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetStatusLength());
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_set_time_source(machctl_deck* deck, int32_t source) {
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        return Result(machine.SetTimeSource(static_cast<ESonyTimeSource>(source)));
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_time_source(machctl_deck* deck, int32_t* source) {
    return QueryDeckLocked(deck, source, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetTimeSource());
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_last_time_reading(machctl_deck* deck,
                                                             machctl_time_reading* reading) {
    // The three fields are gathered in a local under one hold of the lock and stored together, so
    // kind, flag and data describe the same reading.
    return QueryDeckLocked(deck, reading, [](machctl_deck& machine) {
        machctl_time_reading last;
        last.kind = machine.GetLastTimeKind();
        last.colour_frame = machine.LastTimeIsColourFrame() != 0 ? 1 : 0;
        last.data = machine.GetLastTimeData();
        return last;
    });
}

// ---- More transport --------------------------------------------------------------------------

machctl_result MACHCTL_C_CALL machctl_deck_record(machctl_deck* deck) {
    // This and the following commands differ only in the member they name; the handle check and
    // the conversion of the result are shared in Command.
    return Command(deck, &CSonyDeck::Record);
}

machctl_result MACHCTL_C_CALL machctl_deck_standby_on(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::StandbyOn);
}

machctl_result MACHCTL_C_CALL machctl_deck_preroll(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::Preroll);
}

machctl_result MACHCTL_C_CALL machctl_deck_edit_on(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::EditOn);
}

machctl_result MACHCTL_C_CALL machctl_deck_edit_off(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::EditOff);
}

machctl_result MACHCTL_C_CALL machctl_deck_in_entry(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::InEntry);
}

machctl_result MACHCTL_C_CALL machctl_deck_out_entry(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::OutEntry);
}

machctl_result MACHCTL_C_CALL machctl_deck_preview(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::Preview);
}

machctl_result MACHCTL_C_CALL machctl_deck_review(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::Review);
}

machctl_result MACHCTL_C_CALL machctl_deck_auto_edit(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::AutoEdit);
}

machctl_result MACHCTL_C_CALL machctl_deck_frame_step_forward(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::FrameStepForward);
}

machctl_result MACHCTL_C_CALL machctl_deck_frame_step_reverse(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::FrameStepReverse);
}

machctl_result MACHCTL_C_CALL machctl_deck_local_disable(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::LocalDisable);
}

machctl_result MACHCTL_C_CALL machctl_deck_local_enable(machctl_deck* deck) {
    return Command(deck, &CSonyDeck::LocalEnable);
}

machctl_result MACHCTL_C_CALL machctl_deck_var(machctl_deck* deck, double speed) {
    // Command only takes members without arguments, so the speed needs its own lambda; otherwise
    // the path is the same. The speed reaches the machine as given.
    return machctl::capi::OnDeck(deck,
                                 [&](machctl_deck& machine) { return Result(machine.Var(speed)); });
}

// ---- Raw command blocks ----------------------------------------------------------------------

machctl_result MACHCTL_C_CALL machctl_deck_raw_command(machctl_deck* deck, const uint8_t* block,
                                                       size_t length, uint8_t* reply,
                                                       size_t reply_size, size_t* reply_length,
                                                       int32_t* kind) {
    // Both outputs are reset before any check, so an early return, a null handle included, leaves
    // a length of 0 and no reply kind. Each pointer is tested on its own because the argument
    // check comes later.
    if (reply_length != nullptr) {
        *reply_length = 0;
    }
    if (kind != nullptr) {
        *kind = MACHCTL_REPLY_NONE;
    }
    // Checked here as well as by the machine: a size_t does not fit its long on every target.
    if (block == nullptr || length < 2 || length >= MACHCTL_RAW_BLOCK_MAX || reply == nullptr ||
        reply_size < MACHCTL_RAW_BLOCK_MAX || reply_length == nullptr || kind == nullptr) {
        // Accepted blocks have 2 to 17 bytes: both command bytes and up to 15 of data. A length of
        // 18 is refused, as it would fill the place kept for the checksum.
        return MACHCTL_ERR_INVALID_ARGUMENT;
    }
    return machctl::capi::OnDeck(deck, [&](machctl_deck& machine) {
        // The machine writes a long and its own enumeration, so locals of those types receive them
        // and are converted afterwards. Their starting values stand for no reply if the call
        // returns without setting them.
        long answered = 0;
        ESonyReplyKind replyKind = eSonyReplyNone;
        // The machine is told 18 bytes, not reply_size: the check above has made sure of that
        // many, and a larger buffer gains nothing.
        const long result = machine.SendRawCommand(block, static_cast<long>(length), reply,
                                                   MACHCTL_RAW_BLOCK_MAX, &answered, &replyKind);
        *reply_length = static_cast<size_t>(answered);
        *kind = replyKind;
        // Length and kind are already stored whatever the result is, so a caller who gets an error
        // code can still see what kind of reply the machine reported.
        return Result(result);
    });
}

// ---- Prompt replies and the line's health ----------------------------------------------------

machctl_result MACHCTL_C_CALL machctl_deck_set_prompt_replies(machctl_deck* deck, int on) {
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        // Any nonzero value counts as on, so 5 reaches the machine as 1; the query below likewise
        // answers just 0 or 1.
        machine.SetPromptReplies(on != 0 ? 1 : 0);
        return MACHCTL_OK;
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_prompt_replies(machctl_deck* deck, int* on) {
    return QueryDeckLocked(
        deck, on, [](machctl_deck& machine) { return machine.GetPromptReplies() != 0 ? 1 : 0; });
}

machctl_result MACHCTL_C_CALL machctl_deck_set_reply_allowance(machctl_deck* deck,
                                                               int32_t milliseconds) {
    return OnDeckLocked(deck, [&](machctl_deck& machine) {
        // A long has at least 32 bits, so the widening loses nothing. The limits are left to
        // SetReplyAllowance, whose code is passed on.
        return Result(machine.SetReplyAllowance(static_cast<long>(milliseconds)));
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_reply_allowance(machctl_deck* deck,
                                                           int32_t* milliseconds) {
    return QueryDeckLocked(deck, milliseconds, [](machctl_deck& machine) {
        return static_cast<int32_t>(machine.GetReplyAllowance());
    });
}

machctl_result MACHCTL_C_CALL machctl_deck_line_health(machctl_deck* deck,
                                                       machctl_line_health* health) {
    return QueryDeckLocked(deck, health, [](machctl_deck& machine) {
        machctl_line_health now;
        // The outcome of the last exchange is data here. The function itself can return MACHCTL_OK
        // while this field holds a failure, so callers must look at both.
        now.last_exchange = Result(machine.GetLastExchangeResult());
        // Preset so that the field has a defined value when there has been no good reply. A tick
        // of 0 alone proves nothing; has_reply tells the two cases apart.
        now.last_reply_tick = 0;
        now.has_reply = machine.GetLastGoodReplyTick(&now.last_reply_tick) != 0 ? 1 : 0;
        // Read last and under the same lock as the reply's tick, so both belong to one moment of
        // the machine and the caller needs no clock call of its own.
        now.now_tick = machctl::platform::TickCountMilliseconds();
        return now;
    });
}

}  // extern "C"
