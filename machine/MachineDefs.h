/// @file
/// Result codes and the enumerations shared by every machine class.
///
/// A result is a long: 0 is success, anything else a failure. The library's own codes carry
/// 0xC10E in their upper 16 bits, so they are negative 32-bit values; they are defined here as
/// those negative numbers so that they compare negative even where long is 64 bits wide.
///
/// Declared from the rows of machine/MachineCodes.inc:
/// @include machine/MachineCodes.inc
#ifndef MACHCTL_MACHINE_MACHINEDEFS_H
#define MACHCTL_MACHINE_MACHINEDEFS_H

#include <cstdint>

namespace machctl_detail {
/// 0xC10E0000 | condition as a signed 32-bit value, formed without an out-of-range conversion.
constexpr long MachineErrorCode(std::uint32_t condition) {
    return static_cast<long>(static_cast<std::int64_t>(0xC10E0000u | condition) - 0x100000000LL);
}
}  // namespace machctl_detail

/// The library's own result codes, 0xC10E0000 | condition as negative 32-bit values: every
/// machine's rows of MachineCodes.inc, MACHERR_OUT_OF_MEMORY (0x0002) to MACHERR_TIMECODE_CHECKSUM
/// (0x0020).
#define MACHCTL_MACHINE_CODE(condition, name, text) \
    const long MACHERR_##name = machctl_detail::MachineErrorCode(condition);
#define MACHCTL_SONY_DECK_CODE(condition, name, text)
#include "machine/MachineCodes.inc"
#undef MACHCTL_MACHINE_CODE
#undef MACHCTL_SONY_DECK_CODE

/// Transport state of a machine. 7 is unused: cue-up complete is 8.
enum EMachineState : std::int32_t {
    eMachineStateUnknown = -1,
    eMachineStatePlay = 0,
    eMachineStateStop = 1,
    eMachineStateRewind = 2,
    eMachineStateFastForward = 3,
    eMachineStatePause = 4,
    eMachineStateShuttle = 5,
    eMachineStateJog = 6,
    eMachineStateCued = 8,
    eMachineStateNoTape = 9
};

/// Kind of machine behind a serial port.
enum ESerialMachineType : std::int32_t {
    eSerialMachineUnknown = 0,
    eSerialMachineSony = 1,
    eSerialMachineGenericDVcr = 2
};

/// Line settings (speed, parity, stop bits, data bits). The values go unchanged into the operating
/// system's line-settings record; -1 means "not configured yet" and is never applied.
///@{
enum ESpeed : std::int32_t { eSpeedNotSet = -1, eSpeed38400 = 38400 };
enum EParity : std::int32_t { eParityNotSet = -1, eParityOdd = 1 };
enum EStopBits : std::int32_t { eStopBitsNotSet = -1, eStopBitsOne = 0 };
enum EDataBits : std::int32_t { eDataBitsNotSet = -1, eDataBits8 = 8 };
///@}

/// Timecode format of a timecode value, shared with the support library.
enum ETimeCodeFormat : std::int32_t {
    eTimeCodeFormatNonDrop = 0,
    eTimeCodeFormatDropFrame = 1,
    eTimeCodeFormatUndetermined = 4
};
/// Two more formats of the support library, the 625/50 and film rates an extended Sony machine
/// tags its readings with. Constants rather than enumerators, so that a host's switch over the
/// three formats above stays complete.
///@{
constexpr ETimeCodeFormat eTimeCodeFormat25 = static_cast<ETimeCodeFormat>(2);  ///< 25 fps
constexpr ETimeCodeFormat eTimeCodeFormat24 = static_cast<ETimeCodeFormat>(3);  ///< 24 fps
///@}

#endif
