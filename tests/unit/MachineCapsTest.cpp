/*
 * Checks a set of ten capability bits and a record holding a device name, a port index and a
 * machine type. One table ties each capability's setter and query to its mask, so the first two
 * tests loop over it instead of naming methods. A small subclass lets a third test try masks of
 * several bits. The record tests start from a default record, write its fields directly and
 * compare what each way of copying carries over.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine/MachineCaps.h"
#include "machine/SerialMachineAvailability.h"
#include "tests/support/TestNames.h"

namespace {

// Member pointers let one loop drive any capability, and `name` only labels failures.
struct Capability {
    const char* name;
    void (CMachineCaps::*set)();
    unsigned char (CMachineCaps::*available)();
    std::uint32_t mask;
};

// The masks must be ten different single bits. A new capability needs a row here and a wider total
// in the test that expects 0x3FF.
const Capability kCapabilities[] = {
    {"play", &CMachineCaps::MCapsPlaySet, &CMachineCaps::MCapsPlayAvailable, MCAPS_PLAY},
    {"stop", &CMachineCaps::MCapsStopSet, &CMachineCaps::MCapsStopAvailable, MCAPS_STOP},
    {"rewind", &CMachineCaps::MCapsRewindSet, &CMachineCaps::MCapsRewindAvailable, MCAPS_REWIND},
    {"fast forward", &CMachineCaps::MCapsFastForwardSet, &CMachineCaps::MCapsFastForwardAvailable,
     MCAPS_FAST_FORWARD},
    {"pause", &CMachineCaps::MCapsPauseSet, &CMachineCaps::MCapsPauseAvailable, MCAPS_PAUSE},
    {"frame inc", &CMachineCaps::MCapsFrameIncSet, &CMachineCaps::MCapsFrameIncAvailable,
     MCAPS_FRAME_INC},
    {"frame dec", &CMachineCaps::MCapsFrameDecSet, &CMachineCaps::MCapsFrameDecAvailable,
     MCAPS_FRAME_DEC},
    {"eject", &CMachineCaps::MCapsEjectSet, &CMachineCaps::MCapsEjectAvailable, MCAPS_EJECT},
    {"cue", &CMachineCaps::MCapsCueSet, &CMachineCaps::MCapsCueAvailable, MCAPS_CUE},
    {"shuttle", &CMachineCaps::MCapsShuttleSet, &CMachineCaps::MCapsShuttleAvailable,
     MCAPS_SHUTTLE},
};

// Each set operation raises its own bit alone, and each query answers exactly for its bit.
TEST(MachineCaps, EachCapabilityIsItsOwnBit) {
    for (const Capability& capability : kCapabilities) {
        SCOPED_TRACE(capability.name);
        // A fresh object for each row keeps bits raised by earlier rows out of the exact
        // comparison with the mask.
        CMachineCaps caps;
        (caps.*capability.set)();
        EXPECT_EQ(caps.m_Caps, capability.mask);
        for (const Capability& other : kCapabilities) {
            // Rows are told apart by address, which works because both loops take references into
            // the same array; loop copies would never compare equal.
            EXPECT_EQ((caps.*other.available)(), &other == &capability ? 1 : 0) << other.name;
        }
    }
}

TEST(MachineCaps, AllTenThenClearedAndCopied) {
    CMachineCaps caps;
    for (const Capability& capability : kCapabilities) {
        // Querying before setting on one growing object shows that none of the earlier setters
        // raised this bit.
        EXPECT_EQ((caps.*capability.available)(), 0);
        (caps.*capability.set)();
    }
    // Ten bits at positions 0 to 9 add up to 1024 - 1 = 0x3FF.
    EXPECT_EQ(caps.m_Caps, 0x3FFu);
    CMachineCaps copy(caps);
    CMachineCaps assigned;
    assigned = caps;
    EXPECT_EQ(copy.m_Caps, 0x3FFu);
    EXPECT_EQ(assigned.m_Caps, 0x3FFu);
    caps.MCapsClearUIControlCaps();
    EXPECT_EQ(caps.m_Caps, 0u);
}

class CapsProbe : public CMachineCaps {
  public:
    using CMachineCaps::CheckAvailable;
};

TEST(MachineCaps, CheckAvailableNeedsEveryBitOfTheMask) {
    CapsProbe caps;
    caps.MCapsPlaySet();
    caps.MCapsCueSet();
    EXPECT_EQ(caps.CheckAvailable(MCAPS_PLAY | MCAPS_CUE), 1);
    // Only play of the two is set, so a check satisfied by any shared bit would wrongly answer 1.
    EXPECT_EQ(caps.CheckAvailable(MCAPS_PLAY | MCAPS_STOP), 0);
    // An empty mask asks for nothing and is met by any set, even an empty one.
    EXPECT_EQ(caps.CheckAvailable(0), 1);
}

TEST(SerialMachineAvailability, DefaultsToNoneAvailable) {
    CSerialMachineAvailability record;
    EXPECT_EQ(machctl_test::NameOf(record.m_NameOfDevice), "None Available");
    EXPECT_EQ(record.m_SerialPortIndex, -1);
    EXPECT_EQ(record.m_SerialMachineType, eSerialMachineUnknown);
}

TEST(SerialMachineAvailability, CopyFromTakesNameIndexAndType) {
    CSerialMachineAvailability source;
    machctl_test::SetName(source.m_NameOfDevice, "Sony (COM1)");
    source.m_SerialPortIndex = 1;
    source.m_SerialMachineType = eSerialMachineSony;
    // The target's defaults differ from the source in all three fields, so each check below passes
    // only if its field was copied.
    CSerialMachineAvailability target;
    target.CopyFrom(&source);
    EXPECT_EQ(machctl_test::NameOf(target.m_NameOfDevice), "Sony (COM1)");
    EXPECT_EQ(target.m_SerialPortIndex, 1);
    EXPECT_EQ(target.m_SerialMachineType, eSerialMachineSony);
}

// A source name with no terminator in its 32 units must not run past either field.
TEST(SerialMachineAvailability, CopyFromAnUnterminatedNameStaysInTheField) {
    CSerialMachineAvailability source;
    for (unsigned short& unit : source.m_NameOfDevice) {
        unit = 'X';
    }
    CSerialMachineAvailability target;
    target.CopyFrom(&source);
    // The last of the 32 units is given up for the terminator, which leaves 31 characters.
    EXPECT_EQ(machctl_test::NameOf(target.m_NameOfDevice), std::string(31, 'X'));
    EXPECT_EQ(target.m_NameOfDevice[31], 0);
}

// Copying keeps the whole field, including what stands behind the terminator.
TEST(SerialMachineAvailability, CopyAndAssignmentTakeAllThirtyTwoUnits) {
    CSerialMachineAvailability source;
    // "None Available" ends at unit 14, so a copy that stopped at the terminator would lose this
    // value.
    source.m_NameOfDevice[31] = 0x1234;
    source.m_SerialPortIndex = 7;
    source.m_SerialMachineType = eSerialMachineGenericDVcr;
    CSerialMachineAvailability copy(source);
    CSerialMachineAvailability assigned;
    assigned = source;
    for (CSerialMachineAvailability* record : {&copy, &assigned}) {
        EXPECT_EQ(record->m_NameOfDevice[31], 0x1234);
        EXPECT_EQ(machctl_test::NameOf(record->m_NameOfDevice), "None Available");
        EXPECT_EQ(record->m_SerialPortIndex, 7);
        EXPECT_EQ(record->m_SerialMachineType, eSerialMachineGenericDVcr);
    }
}

}  // namespace
