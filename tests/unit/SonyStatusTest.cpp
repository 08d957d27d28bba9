/*
 * Holds the status record against two tables. One is generated by including SonyStatusBits.inc
 * under a local macro, the other is written by hand, so the expected positions of the named bits
 * do not come from the list being tested. The first test compares the tables, the second drives
 * the getters through setters chosen by byte number, and the last works through a few values by
 * hand. Each test makes its own records, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sony/SonyStatus.h"

namespace {

// A row of the include list. The getter is held as a member pointer so that one loop can call them
// all; what it returns is the bit's mask, not 0 or 1.
struct Bit {
    const char* name;
    unsigned char (CSonyStatus::*get)();
    int byte;
    int bit;
};

// The macro takes the text and the getter from the same token, so the two cannot disagree, and a
// row naming a getter the class lacks does not compile.
const Bit kBits[] = {
#define MACHCTL_SONY_STATUS_BIT(name, byte, bit) {#name, &CSonyStatus::name, byte, bit},
#include "sony/SonyStatusBits.inc"
#undef MACHCTL_SONY_STATUS_BIT
};

// The bits with names of their own, by byte and bit; every other bit has the generic name.
const std::map<std::string, std::pair<int, int>> kNamedBits = {
    {"IsLocalControlSet", {0, 0}},
    {"IsHardErrorSet", {0, 2}},
    {"IsTapeTroubleSet", {0, 3}},
    {"IsServoRefMissingSet", {0, 4}},
    {"IsTapeUnthreadedSet", {0, 5}},
    {"IsPlaySet", {1, 0}},
    {"IsRecSet", {1, 1}},
    {"IsFastForwardSet", {1, 2}},
    {"IsRewindSet", {1, 3}},
    {"IsEjectSet", {1, 4}},
    {"IsStopSet", {1, 5}},
    {"IsTensionReleaseSet", {1, 6}},
    {"IsStandBySet", {1, 7}},
    {"IsCueUpSet", {2, 0}},
    {"IsStillSet", {2, 1}},
    {"IsTapeDirectionBackwardsSet", {2, 2}},
    {"IsVarispeedSet", {2, 3}},
    {"IsJogSet", {2, 4}},
    {"IsShuttleSet", {2, 5}},
    {"IsTSOModeSet", {2, 6}},
    {"IsServoLockSet", {2, 7}},
    {"IsInSet", {3, 0}},
    {"IsOutSet", {3, 1}},
    {"IsAInSet", {3, 2}},
    {"IsAOutSet", {3, 3}},
    {"IsAutoModeSet", {3, 7}},
    {"IsPreRollSet", {4, 0}},
    {"IsPreviewSet", {4, 1}},
    {"IsAutoEditSet", {4, 2}},
    {"IsReviewSet", {4, 3}},
    {"IsEditSet", {4, 4}},
    {"IsFullEEOn", {4, 6}},
    {"IsSelEEOn", {4, 7}},
    {"IsAudio1RecEnableSet", {5, 0}},
    {"IsAudio2RecEnableSet", {5, 1}},
    {"IsTimeCodeRecEnableSet", {5, 2}},
    {"IsVideoRecEnableSet", {5, 4}},
    {"IsAssembleEditSet", {5, 5}},
    {"IsInsertEditSet", {5, 6}},
    {"IsInOutStatusSet", {7, 0}},
    {"IsAudioSplitEditSet", {7, 5}},
    {"IsVariableMemoryActiveSet", {7, 6}},
    {"IsVariableMemorySet", {7, 7}},
    {"IsRecordInhibitSet", {8, 0}},
    {"IsColorFrameLockSet", {8, 3}},
    {"IsEndOfTapeSet", {8, 4}},
    {"IsLostLockSet", {8, 6}},
};

using Setter = void (CSonyStatus::*)(unsigned char);
// The index is the data byte's number, so the order matters: entry 10 has to be SetDataA.
const Setter kSetters[16] = {
    &CSonyStatus::SetData0, &CSonyStatus::SetData1, &CSonyStatus::SetData2, &CSonyStatus::SetData3,
    &CSonyStatus::SetData4, &CSonyStatus::SetData5, &CSonyStatus::SetData6, &CSonyStatus::SetData7,
    &CSonyStatus::SetData8, &CSonyStatus::SetData9, &CSonyStatus::SetDataA, &CSonyStatus::SetDataB,
    &CSonyStatus::SetDataC, &CSonyStatus::SetDataD, &CSonyStatus::SetDataE, &CSonyStatus::SetDataF};

// The byte must be 0 to 15, since it indexes kSetters unchecked.
void SetByte(CSonyStatus& status, int byte, unsigned char value) {
    const Setter setter = kSetters[byte];
    (status.*setter)(value);
}

TEST(SonyStatus, EveryBitHasItsNameAndOneGetter) {
    // Sixteen bytes of eight bits.
    ASSERT_EQ(sizeof kBits / sizeof kBits[0], 128u);
    std::map<std::pair<int, int>, std::string> byPosition;
    for (const Bit& bit : kBits) {
        // emplace reports false when the position is already taken, which exposes two rows with
        // the same byte and bit.
        EXPECT_TRUE(byPosition.emplace(std::make_pair(bit.byte, bit.bit), bit.name).second)
            << bit.name << " shares its bit";
        const auto named = kNamedBits.find(bit.name);
        if (named != kNamedBits.end()) {
            EXPECT_EQ(named->second, std::make_pair(bit.byte, bit.bit)) << bit.name;
        } else {
            // %X writes bytes 10 to 15 as A to F, so byte 15, bit 7 becomes IsDataFBit7Set.
            char generic[32];
            std::snprintf(generic, sizeof generic, "IsData%XBit%dSet", bit.byte, bit.bit);
            EXPECT_EQ(std::string(bit.name), generic);
        }
    }
    EXPECT_EQ(byPosition.size(), 128u);
}

// Each getter answers with its own mask and sees no other bit.
TEST(SonyStatus, GettersReturnTheirMaskAndNothingElse) {
    for (const Bit& bit : kBits) {
        SCOPED_TRACE(bit.name);
        CSonyStatus status;
        EXPECT_EQ((status.*bit.get)(), 0);
        // Sets the whole record to ones except the bit under test; for bit 3 its byte becomes
        // 0xF7. A getter with too wide a mask or the wrong byte would answer nonzero.
        for (int byte = 0; byte < 16; ++byte) {
            SetByte(status, byte,
                    byte == bit.byte ? static_cast<unsigned char>(~(1u << bit.bit)) : 0xFF);
        }
        EXPECT_EQ((status.*bit.get)(), 0);
        // The reverse case within the byte: one bit on, its seven neighbours off, while the other
        // fifteen bytes stay at 0xFF.
        SetByte(status, bit.byte, static_cast<unsigned char>(1u << bit.bit));
        EXPECT_EQ((status.*bit.get)(), 1u << bit.bit);
        status.ResetStatus();
        EXPECT_EQ((status.*bit.get)(), 0);
    }
}

TEST(SonyStatus, Examples) {
    CSonyStatus status;
    status.SetData1(0x80);
    EXPECT_EQ(status.IsStandBySet(), 128);
    EXPECT_EQ(status.IsPlaySet(), 0);
    status.SetDataF(0xFF);
    EXPECT_EQ(status.IsDataFBit0Set(), 1);
    EXPECT_EQ(status.IsDataFBit7Set(), 128);
    // 0x21 is bits 0 and 5, hence the masks 1 and 32 below.
    status.SetData0(0x21);
    EXPECT_EQ(status.IsLocalControlSet(), 1);
    EXPECT_EQ(status.IsTapeUnthreadedSet(), 32);
    CSonyStatus copy;
    CSonyStatus& assigned = (copy = status);
    EXPECT_EQ(&assigned, &copy);
    for (int byte = 0; byte < 16; ++byte) {
        EXPECT_EQ(copy.m_Data[byte], status.m_Data[byte]);
    }
    // A further data member or a virtual function would make the class larger and stop the build
    // here.
    static_assert(sizeof(CSonyStatus) == 16, "the record is its 16 bytes");
}

}  // namespace
