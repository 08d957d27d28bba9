// Pins for faults that the tests of each Part once let through: each test here fails when the
// behaviour it names is changed in the way its comment says.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/MachineCaps.h"
#include "serial_machine/SerialMachine.h"
#include "tests/support/SonyTestMachine.h"
#include "tests/support/TestNames.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::Bytes;
using machctl_test::WithChecksum;

// The library's codes are negative 32-bit values whatever the width of long.
long Code(std::uint32_t word) {
    return static_cast<std::int32_t>(word);
}

Bytes StatusWith(std::vector<std::pair<int, int>> bits) {
    Bytes reply = {0x7F, 0x20};
    reply.resize(17, 0);
    for (const auto& bit : bits) {
        reply[2 + bit.first] |= static_cast<unsigned char>(1u << bit.second);
    }
    return WithChecksum(reply);
}

class FaultPinTest : public SonyTest {};

// The state table's rows in order, each with one status bit that makes it hold (byte, bit);
// for every pair of neighbours set together, the upper row decides. Swapping two rows, or
// moving one above another, breaks a pair.
TEST_F(FaultPinTest, OfTwoNeighbouringStateRowsTheUpperDecides) {
    const EMachineState kBefore = eMachineStateUnknown;
    struct Row {
        const char* what;
        std::vector<std::pair<int, int>> bits;
        EMachineState state;
    };
    const Row rows[] = {
        {"cued", {{2, 0}, {1, 5}}, eMachineStateCued},
        {"shuttle", {{2, 5}}, eMachineStateShuttle},
        {"stop", {{1, 5}}, eMachineStateStop},
        {"still", {{2, 1}}, eMachineStatePause},
        {"play", {{1, 0}}, eMachineStatePlay},
        {"fast forward", {{1, 2}}, eMachineStateFastForward},
        {"rewind", {{1, 3}}, eMachineStateRewind},
        {"record", {{1, 1}}, kBefore},
        {"eject", {{1, 4}}, eMachineStateNoTape},
        {"jog", {{2, 4}}, eMachineStateJog},
    };
    Connect();
    for (std::size_t i = 0; i + 1 < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(std::string(rows[i].what) + " above " + rows[i + 1].what);
        std::vector<std::pair<int, int>> bits = rows[i].bits;
        bits.insert(bits.end(), rows[i + 1].bits.begin(), rows[i + 1].bits.end());
        machine.Prime(kBefore);
        deck->Script(0x61, 0x20, {StatusWith(bits)});
        EXPECT_EQ(machine.GetStatus(), 0);
        EXPECT_EQ(machine.State(), rows[i].state);
    }
}

TEST_F(FaultPinTest, TheSonyPortHas1024ByteQueues) {
    Connect();
    EXPECT_EQ(deck->device->inputQueueSize, 1024);
    EXPECT_EQ(deck->device->outputQueueSize, 1024);
}

class PlainSerialMachine : public CSerialMachine {
  public:
    using CSerialMachine::ConfigureSerialPort;
};

TEST_F(FaultPinTest, ThePlainSerialMachineRefusesToConfigureWithItsCode) {
    PlainSerialMachine plain;
    EXPECT_EQ(plain.ConfigureSerialPort(), Code(0xC10E0007u));
}

// Masks as the capability table gives them, not as the header names them.
TEST_F(FaultPinTest, CapabilityMasksAreTheTablesValues) {
    struct Mask {
        void (CMachineCaps::*set)();
        std::uint32_t word;
    };
    const Mask masks[] = {
        {&CMachineCaps::MCapsPlaySet, 0x001},     {&CMachineCaps::MCapsStopSet, 0x002},
        {&CMachineCaps::MCapsRewindSet, 0x004},   {&CMachineCaps::MCapsFastForwardSet, 0x008},
        {&CMachineCaps::MCapsPauseSet, 0x010},    {&CMachineCaps::MCapsFrameIncSet, 0x020},
        {&CMachineCaps::MCapsFrameDecSet, 0x040}, {&CMachineCaps::MCapsEjectSet, 0x080},
        {&CMachineCaps::MCapsCueSet, 0x100},      {&CMachineCaps::MCapsShuttleSet, 0x200},
    };
    for (const Mask& mask : masks) {
        CMachineCaps caps;
        (caps.*mask.set)();
        EXPECT_EQ(caps.m_Caps, mask.word);
    }
}

// A copy, and an assignment, take every field of the machine but its port and lock.
TEST_F(FaultPinTest, CopiesTakeEveryField) {
    Connect();
    deck->status[0] = 0x00;                                                // remote
    deck->status[1] = 0x80;                                                // standby
    deck->status[2] = 0x02;                                                // still
    deck->timeReply = WithChecksum({0x74, 0x04, 0x44, 0x03, 0x02, 0x01});  // drop-frame
    ASSERT_EQ(machine.GetStatus(), 0);
    CTimeCode value;
    ASSERT_EQ(machine.GetTimeCode(value), 0);
    machine.Shuttle(-2.5);
    machine.QueryMachineCaps();
    machine.SetSerialPortIndex(3);
    auto expectSame = [](SonyProbe& copy) {
        EXPECT_EQ(copy.State(), eMachineStatePause);
        EXPECT_EQ(copy.Remote(), 1);
        EXPECT_EQ(copy.StandBy(), 1);
        EXPECT_EQ(copy.GetShuttleSpeed(), -2.5);
        EXPECT_EQ(copy.GetCurrentTimeCodeFormat(), eTimeCodeFormatDropFrame);
        EXPECT_EQ(copy.GetMachineCaps()->m_Caps, 0x3FFu);
        EXPECT_EQ(copy.Status().m_Data[1], 0x80);
        EXPECT_EQ(copy.Status().m_Data[2], 0x02);
        EXPECT_EQ(copy.GetSerialMachineType(), eSerialMachineSony);
        EXPECT_EQ(machctl_test::NameOf(copy.GetNameOfDevice()), "Sony");
        EXPECT_EQ(copy.GetCommunicationEstablished(), 0);
        EXPECT_EQ(copy.GetSerialPort(), nullptr);
    };
    SonyProbe copied(machine);
    expectSame(copied);
    SonyProbe assigned;
    assigned = machine;
    expectSame(assigned);
}

}  // namespace
