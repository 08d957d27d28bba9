#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/Machine.h"
#include "sony/SonyMachine.h"
#include "tests/support/ScriptedDeck.h"
#include "tests/support/SimTest.h"
#include "tests/support/TestNames.h"

namespace {

using machctl_test::ScriptedDeck;

struct Entry {
    std::string name;
    long index;
    ESerialMachineType type;
    bool operator==(const Entry& other) const {
        return name == other.name && index == other.index && type == other.type;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << '"' << e.name << "\" " << e.index << ' ' << e.type;
}

std::vector<Entry> Entries(std::vector<CSerialMachineAvailability*>* list) {
    std::vector<Entry> entries;
    for (CSerialMachineAvailability* record : *list) {
        entries.push_back({machctl_test::NameOf(record->m_NameOfDevice), record->m_SerialPortIndex,
                           record->m_SerialMachineType});
    }
    return entries;
}

const Entry kNoneAvailable = {"None Available", -1, eSerialMachineUnknown};
const Entry kNone = {"None", -1, eSerialMachineUnknown};

class EnumerationTest : public SimTest {};

TEST_F(EnumerationTest, NoMachineAnywhere) {
    CMachine host;
    EXPECT_EQ(Entries(host.QuerryHardware()), std::vector<Entry>{kNoneAvailable});
    EXPECT_EQ(Entries(host.QuerryHardware()), (std::vector<Entry>{kNoneAvailable, kNone}));
}

TEST_F(EnumerationTest, MachinesOnTheEncPortAndOnComTwo) {
    ScriptedDeck enc(0);
    ScriptedDeck com2(2);
    machctl::sim::AttachDevice(1);  // a device that does not answer
    CMachine host;
    EXPECT_EQ(Entries(host.QuerryHardware()),
              (std::vector<Entry>{{"Sony (EncPort)", 0, eSerialMachineSony},
                                  {"Sony (COM2)", 2, eSerialMachineSony},
                                  kNone}));
    // Every port probed was released again.
    EXPECT_FALSE(enc.device->open);
    EXPECT_FALSE(com2.device->open);
}

TEST_F(EnumerationTest, EachCallAppendsAndEarlierRecordsStay) {
    ScriptedDeck com2(2);
    CMachine host;
    std::vector<CSerialMachineAvailability*>* list = host.QuerryHardware();
    CSerialMachineAvailability* first = (*list)[0];
    EXPECT_EQ(host.QuerryHardware(), list);
    EXPECT_EQ((*list)[0], first);
    const Entry com2Entry = {"Sony (COM2)", 2, eSerialMachineSony};
    EXPECT_EQ(Entries(list), (std::vector<Entry>{com2Entry, kNone, com2Entry, kNone}));
}

// "None Available" needs a list that is empty and has never held an entry: a list emptied by
// an assignment from a machine with no records once held some, so its final entry is "None".
TEST_F(EnumerationTest, AListEmptiedByAssignmentOnceHeldAnEntry) {
    CMachine host;
    {
        ScriptedDeck com2(2);
        host.QuerryHardware();
    }
    const CMachine empty;
    host = empty;
    ASSERT_TRUE(host.QuerryHardware() != nullptr);
    EXPECT_EQ(Entries(host.QuerryHardware()), (std::vector<Entry>{kNone, kNone}));
    // A copy of a machine with an empty list starts a list of its own that never held one.
    CMachine copy(empty);
    EXPECT_EQ(Entries(copy.QuerryHardware()), std::vector<Entry>{kNoneAvailable});
}

TEST_F(EnumerationTest, EveryComIndexGetsItsSuffix) {
    std::vector<std::unique_ptr<ScriptedDeck>> decks;
    for (long index = 1; index <= 4; ++index) {
        decks.push_back(std::make_unique<ScriptedDeck>(index));
    }
    CMachine host;
    std::vector<Entry> entries = Entries(host.QuerryHardware());
    ASSERT_EQ(entries.size(), 5u);
    for (long index = 1; index <= 4; ++index) {
        EXPECT_EQ(entries[index - 1].name, "Sony (COM" + std::to_string(index) + ")");
    }
}

// A port that a machine of the host holds open cannot be probed, so it is not listed.
TEST_F(EnumerationTest, APortHeldOpenIsMissing) {
    ScriptedDeck com1(1);
    ScriptedDeck com3(3);
    CSonyMachine busy;
    busy.SetSerialPortIndex(1);
    ASSERT_EQ(busy.EstablishCommunication(), 1);
    CMachine host;
    EXPECT_EQ(Entries(host.QuerryHardware()),
              (std::vector<Entry>{{"Sony (COM3)", 3, eSerialMachineSony}, kNone}));
    EXPECT_TRUE(com1.device->open);
}

// A record that cannot be allocated is left out. The allocations of one call: the probe's
// lock, a port for each of the five indices with the probe's record behind index 2's, then
// the copy of that record and the final entry.
TEST_F(EnumerationTest, ARecordThatCannotBeAllocatedIsLeftOut) {
    ScriptedDeck com2(2);
    CMachine host;
    machctl::sim::FailNthAllocation(8);
    EXPECT_EQ(Entries(host.QuerryHardware()), std::vector<Entry>{kNoneAvailable});
    machctl::sim::FailNthAllocation(9);
    EXPECT_EQ(Entries(host.QuerryHardware()),
              (std::vector<Entry>{kNoneAvailable, {"Sony (COM2)", 2, eSerialMachineSony}}));
}

// On a serial machine slot 15 is the probe itself: its own name, no suffix, no final entry.
TEST_F(EnumerationTest, ASonyMachineListsItsOwnProbe) {
    ScriptedDeck com2(2);
    CSonyMachine sony;
    EXPECT_EQ(Entries(sony.QuerryHardware()),
              (std::vector<Entry>{{"Sony", 2, eSerialMachineSony}}));
    CMachine& asMachine = sony;
    EXPECT_EQ(Entries(asMachine.CMachine::QuerryHardware()),
              (std::vector<Entry>{
                  {"Sony", 2, eSerialMachineSony}, {"Sony (COM2)", 2, eSerialMachineSony}, kNone}));
}

}  // namespace
