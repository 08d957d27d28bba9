// Result codes and enumerations of CSonyDeck, the extended Sony machine.
//
// The codes follow the library's table (MachineDefs.h, conditions 0x0002 to 0x0020) with the
// same 0xC10E upper half, in a range of their own from 0x0030 so the two never meet. Each new
// transport command fails with its own code after its last refused or unanswered attempt.
#ifndef MACHCTL_SONY_SONYDECKDEFS_H
#define MACHCTL_SONY_SONYDECKDEFS_H

#include <cstdint>

#include "machine/MachineDefs.h"

const long MACHERR_RECORD_FAILED = machctl_detail::MachineErrorCode(0x0030);              // 20 02
const long MACHERR_STANDBY_ON_FAILED = machctl_detail::MachineErrorCode(0x0031);          // 20 05
const long MACHERR_PREROLL_FAILED = machctl_detail::MachineErrorCode(0x0032);             // 20 30
const long MACHERR_EDIT_ON_FAILED = machctl_detail::MachineErrorCode(0x0033);             // 20 65
const long MACHERR_EDIT_OFF_FAILED = machctl_detail::MachineErrorCode(0x0034);            // 20 64
const long MACHERR_IN_ENTRY_FAILED = machctl_detail::MachineErrorCode(0x0035);            // 40 10
const long MACHERR_OUT_ENTRY_FAILED = machctl_detail::MachineErrorCode(0x0036);           // 40 11
const long MACHERR_PREVIEW_FAILED = machctl_detail::MachineErrorCode(0x0037);             // 20 40
const long MACHERR_REVIEW_FAILED = machctl_detail::MachineErrorCode(0x0038);              // 20 41
const long MACHERR_AUTO_EDIT_FAILED = machctl_detail::MachineErrorCode(0x0039);           // 20 42
const long MACHERR_FRAME_STEP_FORWARD_FAILED = machctl_detail::MachineErrorCode(0x003A);  // 20 14
const long MACHERR_FRAME_STEP_REVERSE_FAILED = machctl_detail::MachineErrorCode(0x003B);  // 20 24
const long MACHERR_VAR_FAILED = machctl_detail::MachineErrorCode(0x003C);            // 21 12 / 22
const long MACHERR_LOCAL_DISABLE_FAILED = machctl_detail::MachineErrorCode(0x003D);  // 00 0C
const long MACHERR_LOCAL_ENABLE_FAILED = machctl_detail::MachineErrorCode(0x003E);   // 00 1D
const long MACHERR_DEVICE_TYPE_FAILED = machctl_detail::MachineErrorCode(0x003F);    // 00 11
// A raw command block got no complete reply, or one with a wrong checksum.
const long MACHERR_RAW_COMMAND_FAILED = machctl_detail::MachineErrorCode(0x0040);
// An argument outside what the operation or the tape can take: a status length outside 1 to
// 15, a raw block of the wrong size, a time source the protocol does not have, a var speed of
// zero, a cue point the tape's frame rate cannot hold.
const long MACHERR_INVALID_ARGUMENT = machctl_detail::MachineErrorCode(0x0041);

// Video system of a deck, from the low nibble of its device type's first byte.
enum ESonyVideoSystem : std::int32_t {
    eSonyVideoSystemUnknown = -1,
    eSonyVideoSystem525 = 0,  // 525/60
    eSonyVideoSystem625 = 1,  // 625/50
    eSonyVideoSystem24 = 2    // 24 fps
};

// Frame rate of the tape, in frames a second; unknown counts as 30.
enum ESonyFrameRate : std::int32_t {
    eSonyFrameRateUnknown = 0,
    eSonyFrameRate24 = 24,
    eSonyFrameRate25 = 25,
    eSonyFrameRate30 = 30  // 30 fps and 29.97 fps drop-frame alike
};

// The time source of a current time sense: the data byte of 61 0C D.
enum ESonyTimeSource : std::int32_t {
    eSonyTimeSourceLtc = 0x01,
    eSonyTimeSourceVitc = 0x02,
    eSonyTimeSourceAuto = 0x03,  // the deck's choice
    eSonyTimeSourceTimer1 = 0x04,
    eSonyTimeSourceTimer2 = 0x08,
    eSonyTimeSourceLtcUserBits = 0x10,
    eSonyTimeSourceVitcUserBits = 0x20
};

// The kind of time data the deck returned: CMD-2 of its 74 xx reply.
const unsigned char SONY_TIME_KIND_NONE = 0xFF;  // no reading yet
const unsigned char SONY_TIME_KIND_TIMER1 = 0x00;
const unsigned char SONY_TIME_KIND_TIMER2 = 0x01;
const unsigned char SONY_TIME_KIND_LTC = 0x04;
const unsigned char SONY_TIME_KIND_LTC_USER_BITS = 0x05;
const unsigned char SONY_TIME_KIND_VITC = 0x06;
const unsigned char SONY_TIME_KIND_VITC_USER_BITS = 0x07;
const unsigned char SONY_TIME_KIND_CORRECTED_LTC = 0x14;
const unsigned char SONY_TIME_KIND_HOLD_LTC_USER_BITS = 0x15;
const unsigned char SONY_TIME_KIND_HOLD_VITC = 0x16;
const unsigned char SONY_TIME_KIND_HOLD_VITC_USER_BITS = 0x17;

// NAK error bits (11 12 E).
const unsigned char SONY_NAK_UNDEFINED_COMMAND = 0x01;
const unsigned char SONY_NAK_CHECKSUM_ERROR = 0x04;
const unsigned char SONY_NAK_PARITY_ERROR = 0x10;
const unsigned char SONY_NAK_OVERRUN = 0x20;
const unsigned char SONY_NAK_FRAMING_ERROR = 0x40;
const unsigned char SONY_NAK_TIME_OUT = 0x80;

// What a raw command got back.
enum ESonyReplyKind : std::int32_t {
    eSonyReplyNone = 0,  // no complete reply
    eSonyReplyAck = 1,   // 10 01
    eSonyReplyNak = 2,   // 11 12 E
    eSonyReplyData = 3   // any other block
};

#endif
