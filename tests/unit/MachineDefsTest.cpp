/*
 * Pins the numeric values of the result codes and enumerations, so that renumbering one fails a
 * test or the build. The codes run through a table and one loop that checks sign, bits and range;
 * the enumerators are compared one by one, and their sizes are checked at compile time.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/MachineDefs.h"

namespace {

// `code` is a long so that its sign survives into the checks, while `expectedBits` is unsigned
// because patterns with the top bit set don't fit a signed 32-bit integer.
struct CodeCase {
    const char* name;
    long code;
    std::uint32_t expectedBits;
};

// The numbers have gaps, for example from 4 to 7 and from 0x19 to 0x20, so a code can't be worked
// out from its position.
const CodeCase kCodes[] = {
    {"MACHERR_OUT_OF_MEMORY", MACHERR_OUT_OF_MEMORY, 0xC10E0002},
    {"MACHERR_PORT_SETUP_FAILED", MACHERR_PORT_SETUP_FAILED, 0xC10E0003},
    {"MACHERR_PORT_NOT_OPEN", MACHERR_PORT_NOT_OPEN, 0xC10E0004},
    {"MACHERR_CONFIGURE_FAILED", MACHERR_CONFIGURE_FAILED, 0xC10E0007},
    {"MACHERR_BUFFER_SIZES_FAILED", MACHERR_BUFFER_SIZES_FAILED, 0xC10E0008},
    {"MACHERR_CLOSE_FAILED", MACHERR_CLOSE_FAILED, 0xC10E0009},
    {"MACHERR_SEND_FAILED", MACHERR_SEND_FAILED, 0xC10E000A},
    {"MACHERR_RECEIVE_FAILED", MACHERR_RECEIVE_FAILED, 0xC10E000B},
    {"MACHERR_NO_COMMUNICATION", MACHERR_NO_COMMUNICATION, 0xC10E000C},
    {"MACHERR_NOT_SUPPORTED", MACHERR_NOT_SUPPORTED, 0xC10E000D},
    {"MACHERR_FLUSH_FAILED", MACHERR_FLUSH_FAILED, 0xC10E000E},
    {"MACHERR_PLAY_FAILED", MACHERR_PLAY_FAILED, 0xC10E0010},
    {"MACHERR_STOP_FAILED", MACHERR_STOP_FAILED, 0xC10E0011},
    {"MACHERR_REWIND_FAILED", MACHERR_REWIND_FAILED, 0xC10E0012},
    {"MACHERR_FAST_FORWARD_FAILED", MACHERR_FAST_FORWARD_FAILED, 0xC10E0013},
    {"MACHERR_EJECT_FAILED", MACHERR_EJECT_FAILED, 0xC10E0014},
    {"MACHERR_SHUTTLE_FAILED", MACHERR_SHUTTLE_FAILED, 0xC10E0015},
    {"MACHERR_TIMECODE_FAILED", MACHERR_TIMECODE_FAILED, 0xC10E0016},
    {"MACHERR_RELEASE_TAPE_FAILED", MACHERR_RELEASE_TAPE_FAILED, 0xC10E0017},
    {"MACHERR_STATUS_FAILED", MACHERR_STATUS_FAILED, 0xC10E0018},
    {"MACHERR_CUE_FAILED", MACHERR_CUE_FAILED, 0xC10E0019},
    {"MACHERR_TIMECODE_CHECKSUM", MACHERR_TIMECODE_CHECKSUM, 0xC10E0020},
};

// The codes must keep their 32-bit pattern and compare negative whatever the width of long.
TEST(ResultCodes, CarryTheirBitsAndAreNegative) {
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.name);
        // In a 64-bit long, 0xC10E0002 kept as a positive number would be 3238920194 and would
        // slip past callers that test for a negative result. Sign-extended it is -1056047102.
        EXPECT_LT(c.code, 0);
        // The conversion to unsigned works modulo 2^32, so it yields the same low 32 bits for
        // either width of long.
        EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.expectedBits);
        // This bound rejects a wide negative value whose low half is right but whose upper half
        // isn't plain sign extension.
        EXPECT_GE(c.code, static_cast<long>(INT32_MIN));
    }
}

TEST(Enumerations, HoldTheirInterfaceValues) {
    EXPECT_EQ(eMachineStateUnknown, -1);
    EXPECT_EQ(eMachineStatePlay, 0);
    EXPECT_EQ(eMachineStateStop, 1);
    EXPECT_EQ(eMachineStateRewind, 2);
    EXPECT_EQ(eMachineStateFastForward, 3);
    EXPECT_EQ(eMachineStatePause, 4);
    EXPECT_EQ(eMachineStateShuttle, 5);
    EXPECT_EQ(eMachineStateJog, 6);
    // The value 7 is skipped here, so these states can't be renumbered in sequence.
    EXPECT_EQ(eMachineStateCued, 8);
    EXPECT_EQ(eMachineStateNoTape, 9);
    EXPECT_EQ(eSerialMachineUnknown, 0);
    EXPECT_EQ(eSerialMachineSony, 1);
    EXPECT_EQ(eSerialMachineGenericDVcr, 2);
    EXPECT_EQ(eSpeed38400, 38400);
    EXPECT_EQ(eParityOdd, 1);
    EXPECT_EQ(eStopBitsOne, 0);
    EXPECT_EQ(eDataBits8, 8);
    EXPECT_EQ(eTimeCodeFormatNonDrop, 0);
    EXPECT_EQ(eTimeCodeFormatDropFrame, 1);
    EXPECT_EQ(eTimeCodeFormatUndetermined, 4);
    // 32-bit enumerations that can hold the "not configured" value.
    static_assert(sizeof(EMachineState) == 4 && sizeof(ETimeCodeFormat) == 4, "32-bit");
    static_assert(sizeof(ESpeed) == 4 && sizeof(EParity) == 4, "32-bit");
    static_assert(sizeof(EStopBits) == 4 && sizeof(EDataBits) == 4, "32-bit");
    // Comparing as ESpeed instead of as int gives the same answer whether the enumeration is
    // stored signed or unsigned.
    EXPECT_EQ(static_cast<ESpeed>(-1), eSpeedNotSet);
}

}  // namespace
