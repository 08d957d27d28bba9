/// @file
/// Result codes and enumerations of CSonyDeck, the extended Sony machine.
///
/// The codes are the extended machine's rows of MachineCodes.inc, MACHERR_RECORD_FAILED (0x0030)
/// to MACHERR_CAPTURE_FILE_FAILED (0x0042): the same 0xC10E upper half as every machine's codes, in
/// a range of their own. Each new transport command fails with its own code after its last
/// refused or unanswered attempt.
///
/// Declared from the rows of machine/MachineCodes.inc:
/// @include machine/MachineCodes.inc
#ifndef MACHCTL_SONY_SONYDECKDEFS_H
#define MACHCTL_SONY_SONYDECKDEFS_H

#include <cstdint>

#include "machine/MachineDefs.h"

#define MACHCTL_MACHINE_CODE(condition, name, text)
#define MACHCTL_SONY_DECK_CODE(condition, name, text) \
    const long MACHERR_##name = machctl_detail::MachineErrorCode(condition);
#include "machine/MachineCodes.inc"
#undef MACHCTL_MACHINE_CODE
#undef MACHCTL_SONY_DECK_CODE

/// The status bytes that decide the transport state: byte 0 (tape out), 1 (play, stop, eject
/// ...) and 2 (still, shuttle, jog, cue-up complete). A status length below it leaves the state
/// unknown.
const int SONY_STATE_STATUS_BYTES = 3;

/// The reply allowance (CSonyDeck::SetReplyAllowance), in milliseconds.
///@{
/// The port's own: SONY_NETWORK_REPLY_ALLOWANCE for a port index mapped to a network address,
/// 0 for a local device.
const long SONY_REPLY_ALLOWANCE_DEFAULT = -1;
/// The longest: with it, a deck that never answers makes an exchange of five writes last 5.25 s
/// instead of 250 ms, and no operation waits much more than it does on a dead line.
const long SONY_REPLY_ALLOWANCE_MAX = 1000;
/// A device server adds its network's round trip and its own packing delay (ser2net's
/// chardelay, up to 20 ms) to every reply. Measured through ser2net (bench/results.md): without
/// an allowance prompt replies fail from a round trip of about 40 ms, with this one they carry
/// links up to about 90 ms, and a deck that never answers costs 50 ms more a write.
const long SONY_NETWORK_REPLY_ALLOWANCE = 50;
///@}

/// Video system of a deck, from the low nibble of its device type's first byte.
enum ESonyVideoSystem : std::int32_t {
    eSonyVideoSystemUnknown = -1,
    eSonyVideoSystem525 = 0,  ///< 525/60
    eSonyVideoSystem625 = 1,  ///< 625/50
    eSonyVideoSystem24 = 2    ///< 24 fps
};

/// Frame rate of the tape, in frames a second; unknown counts as 30.
enum ESonyFrameRate : std::int32_t {
    eSonyFrameRateUnknown = 0,
    eSonyFrameRate24 = 24,
    eSonyFrameRate25 = 25,
    eSonyFrameRate30 = 30  ///< 30 fps and 29.97 fps drop-frame alike
};

/// The time source of a current time sense: the data byte of 61 0C D.
enum ESonyTimeSource : std::int32_t {
    eSonyTimeSourceLtc = 0x01,
    eSonyTimeSourceVitc = 0x02,
    eSonyTimeSourceAuto = 0x03,  ///< the deck's choice
    eSonyTimeSourceTimer1 = 0x04,
    eSonyTimeSourceTimer2 = 0x08,
    eSonyTimeSourceLtcUserBits = 0x10,
    eSonyTimeSourceVitcUserBits = 0x20
};

/// The kind of time data the deck returned: CMD-2 of its 74 xx reply.
///@{
const unsigned char SONY_TIME_KIND_NONE = 0xFF;  ///< no reading yet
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
///@}

/// NAK error bits (11 12 E).
///@{
const unsigned char SONY_NAK_UNDEFINED_COMMAND = 0x01;
const unsigned char SONY_NAK_CHECKSUM_ERROR = 0x04;
const unsigned char SONY_NAK_PARITY_ERROR = 0x10;
const unsigned char SONY_NAK_OVERRUN = 0x20;
const unsigned char SONY_NAK_FRAMING_ERROR = 0x40;
const unsigned char SONY_NAK_TIME_OUT = 0x80;
///@}

/// What a raw command got back.
enum ESonyReplyKind : std::int32_t {
    eSonyReplyNone = 0,  ///< no complete reply
    eSonyReplyAck = 1,   ///< Command block `10 01`.
    eSonyReplyNak = 2,   ///< 11 12 E
    eSonyReplyData = 3   ///< any other block
};

#endif
