/*
 * Tests how a serial machine gains, uses and gives up its port, with simulated devices and a
 * simulated clock. Establishing communication opens the port at the current index, configures the
 * line and reads the status once; a failure on the way releases the port again. Commands then run
 * as exchanges that purge, write and poll for a reply of known length, with retries. Probing
 * repeats the connection attempt over indices 0 to 4 and records those that answer. Results are
 * judged by return codes, by the log of primitive calls and by the time slept.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "serial/RS422Port.h"
#include "serial_machine/DVcrGenericMachine.h"
#include "serial_machine/SerialMachine.h"
#include "tests/support/SimDevices.h"
#include "tests/support/SimTest.h"
#include "tests/support/TestNames.h"
#include "timecode/TimeCode.h"

namespace {

using machctl::sim::AttachDevice;
using machctl::sim::CallsOf;
using machctl_test::AnsweringDevice;
using machctl_test::Bytes;
using machctl_test::CountOf;
using machctl_test::Primitive;
using machctl_test::PrimitiveNames;

// A complete three-byte reply whose last byte is the checksum of the others: 0x10 + 0x01 = 0x11.
const Bytes kAck = {0x10, 0x01, 0x11};

// A serial machine with a minimal protocol: it configures its port like a 9-pin deck and its
// status read is one exchange of a 3-byte frame for a 3-byte reply.
class TestSerialMachine : public CSerialMachine {
  public:
    // The name and type set here are also what the probe copies into its records and what a copied
    // machine must carry over.
    TestSerialMachine() {
        machctl_test::SetName(m_NameOfDevice, "TestDevice");
        m_SerialMachineType = eSerialMachineSony;
    }
    using CSerialMachine::ComputeCheckSum;
    using CSerialMachine::CreateAndConfigureSerialPort;
    using CSerialMachine::SendCommandSync;

    // The reply buffer must have room for replyLength bytes, three unless stated otherwise.
    long Exchange(Bytes frame, unsigned char* reply, long replyLength = 3) {
        return SendCommandSync(static_cast<long>(frame.size()), frame.data(), replyLength, reply);
    }
    // The invariant every operation here must keep.
    bool HoldsPortExactlyWhileCommunicating() {
        return (GetSerialPort() != nullptr) == (GetCommunicationEstablished() != 0);
    }
    // Counts the status reads, which shows whether a connection was really made anew or found
    // already in place.
    int statusReads = 0;

  protected:
    // Supplies the step that a plain CSerialMachine lacks. Only the result of the line settings
    // decides success; the result of setting the buffer sizes is not passed on.
    long ConfigureSerialPort() override {
        if (m_SerialPort == nullptr) {
            return MACHERR_PORT_NOT_OPEN;
        }
        m_SerialPort->SetSerialPortBufferSizes(1024, 1024);
        return m_SerialPort->ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8);
    }
    // The frame ends in its checksum, 0x61 + 0x20 = 0x81. As an exchange is refused until the
    // machine is marked as communicating, EstablishCommunication has to set that mark before
    // calling this and take it back when the read fails.
    long GetStatus() override {
        ++statusReads;
        unsigned char reply[3];
        return Exchange({0x61, 0x20, 0x81}, reply);
    }
};

class SerialMachineTest : public SimTest {};

TEST_F(SerialMachineTest, ChecksumKeepsTheLowEightBits) {
    struct Case {
        Bytes bytes;
        unsigned char sum;
    };
    // The sum wraps at 256: 0xFF + 0x02 is 0x101, which leaves 0x01. The six-byte row stays below
    // the limit at 0x5F.
    const Case cases[] = {
        {{0x20, 0x01}, 0x21},
        {{0x61, 0x20, 0x0F}, 0x90},
        {{}, 0x00},
        {{0xFF, 0x02}, 0x01},
        {{0x24, 0x31, 0x04, 0x03, 0x02, 0x01}, 0x5F},
    };
    TestSerialMachine machine;
    for (const Case& c : cases) {
        Bytes bytes = c.bytes;
        // Starts from a value that no row expects, so the empty input proves that a zero is really
        // written.
        unsigned char sum = 0xAA;
        machine.ComputeCheckSum(bytes.data(), static_cast<long>(bytes.size()), &sum);
        EXPECT_EQ(sum, c.sum);
    }
}

TEST_F(SerialMachineTest, NewMachineIsIdleOnPortOne) {
    CSerialMachine machine;
    EXPECT_EQ(machctl_test::NameOf(machine.GetNameOfDevice()), "SerialDevice");
    EXPECT_EQ(machine.GetSerialMachineType(), eSerialMachineUnknown);
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    // The device is there, so the result 0 below does not come from a failed open. The default
    // index shows in the name COM1.
    AttachDevice(1);
    EXPECT_EQ(machine.EstablishCommunication(), 0);
    ASSERT_EQ(CountOf(Primitive::Open), 1u);
    EXPECT_EQ(CallsOf(Primitive::Open)[0].name, "COM1");
}

// A plain serial machine cannot configure its line: the device is opened, closed again, and
// nothing is written.
TEST_F(SerialMachineTest, PlainMachineNeverCommunicates) {
    auto device = AttachDevice(1);
    CSerialMachine machine;
    EXPECT_EQ(machine.EstablishCommunication(), 0);
    // The last four calls are the port's normal closing sequence. No time-outs or settings appear
    // between them and the open, because the machine gives up before touching the line.
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"Open", "SetEventMask", "DropDtr", "Purge", "Close"}));
    EXPECT_FALSE(device->open);
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    EXPECT_EQ(machine.GetCommunicationEstablished(), 0);
}

TEST_F(SerialMachineTest, EstablishOpensConfiguresAndReadsTheStatusOnce) {
    // This device answers a write with the given reply, which the status read during connecting
    // needs.
    auto device = AnsweringDevice(3, kAck);
    TestSerialMachine machine;
    machine.SetSerialPortIndex(3);
    EXPECT_EQ(machine.EstablishCommunication(), 1);
    // The reply arrives 2 ms after the write: the first poll finds nothing, the second reads.
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"Open", "SetQueueSizes", "Purge", "SetTimeouts",
                                        "ReadSettings", "WriteSettings", "Purge", "Write",
                                        "CountQueued", "CountQueued", "Read"}));
    EXPECT_EQ(machine.statusReads, 1);
    EXPECT_TRUE(machine.HoldsPortExactlyWhileCommunicating());
    ASSERT_NE(machine.GetSerialPort(), nullptr);
    EXPECT_EQ(machine.GetSerialPort()->GetPortIndex(), 3);
    EXPECT_EQ(machine.GetSerialPort()->GetSpeed(), eSpeed38400);

    machctl::sim::ClearCallLog();
    EXPECT_EQ(machine.EstablishCommunication(), 1);  // already established: nothing happens
    // Reacquiring on a live connection is as free of effects as establishing again: no call
    // reaches the device and no further status read happens.
    EXPECT_EQ(machine.ReAcquireHardware(), 1);
    EXPECT_TRUE(machctl::sim::CallLog().empty());
    EXPECT_EQ(machine.statusReads, 1);

    machine.ReleaseHardware();
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"SetEventMask", "DropDtr", "Purge", "Close"}));
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    EXPECT_TRUE(machine.HoldsPortExactlyWhileCommunicating());
    machctl::sim::ClearCallLog();
    machine.ReleaseHardware();  // idle: nothing to do
    EXPECT_TRUE(machctl::sim::CallLog().empty());
    EXPECT_EQ(machine.ReAcquireHardware(), 1);
    // The release forgot the connection completely, so reacquiring opened the port and read the
    // status a second time.
    EXPECT_EQ(machine.statusReads, 2);
}

TEST_F(SerialMachineTest, FailedStatusReadReleasesThePortAndTheNextCallStartsAgain) {
    auto device = AttachDevice(2);  // never answers
    TestSerialMachine machine;
    machine.SetSerialPortIndex(2);
    EXPECT_EQ(machine.EstablishCommunication(), 0);
    EXPECT_FALSE(device->open);
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    EXPECT_EQ(machine.GetCommunicationEstablished(), 0);
    // From now on a write is answered 1 ms later. The same machine object can then connect, which
    // shows that the failed attempt left nothing behind.
    device->onWrite = [](machctl::sim::Device& self, const Bytes&, std::uint32_t now) {
        self.Deliver(kAck, now + 1);
    };
    EXPECT_EQ(machine.EstablishCommunication(), 1);
    // The log was not cleared in between, so this counts the open of the failed attempt as well as
    // the new one.
    EXPECT_EQ(CountOf(Primitive::Open), 2u);
    EXPECT_EQ(machine.statusReads, 2);
}

TEST_F(SerialMachineTest, PortCreationFailuresLeaveNoPort) {
    struct Case {
        const char* what;
        std::function<void(machctl::sim::Device&)> arrange;
        // Kept apart from arrange because this failure is set in the heap and not on the device.
        bool failAllocation;
        long expected;
    };
    const Case cases[] = {
        {"no memory for the port", [](machctl::sim::Device&) {}, true, MACHERR_OUT_OF_MEMORY},
        {"open refused", [](machctl::sim::Device& d) { d.openError = 5; }, false, 5},
        {"line settings refused", [](machctl::sim::Device& d) { d.Fail(Primitive::WriteSettings); },
         false, MACHERR_PORT_SETUP_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machctl::sim::Reset();
        auto device = AttachDevice(1);
        c.arrange(*device);
        TestSerialMachine machine;
        // Armed after the machine has been constructed, so that the allocation that fails is the
        // one for the port.
        if (c.failAllocation) {
            machctl::sim::FailNthAllocation(1);
        }
        // Three kinds of code come through: an own code for lack of memory, the system's open
        // error 5 unchanged, and the setup error from configuring the line. In all three the port
        // must be gone afterwards.
        EXPECT_EQ(machine.CreateAndConfigureSerialPort(), c.expected);
        EXPECT_EQ(machine.GetSerialPort(), nullptr);
        EXPECT_FALSE(device->open);
    }
}

// The exchange refuses before sending anything without a port, or with one that is not yet
// marked as communicating.
TEST_F(SerialMachineTest, ExchangeNeedsAnEstablishedPort) {
    auto device = AnsweringDevice(1, kAck);
    TestSerialMachine machine;
    unsigned char reply[3];
    EXPECT_EQ(machine.Exchange({0x20, 0x01, 0x21}, reply), MACHERR_PORT_NOT_OPEN);
    // Called directly, this opens and configures the port but does not mark the machine as
    // communicating. That gives the one state in which a port exists and exchanges are still
    // refused, now with a different code.
    ASSERT_EQ(machine.CreateAndConfigureSerialPort(), 0);
    EXPECT_EQ(machine.Exchange({0x20, 0x01, 0x21}, reply), MACHERR_NO_COMMUNICATION);
    EXPECT_TRUE(device->Writes().empty());
}

struct ExchangeCase {
    const char* what;
    std::function<void(machctl::sim::Device&)> arrange;
    long expected;
    // The number of frames sent, including the resends.
    std::size_t writes;
    std::size_t reads;  // reads of the reply (queue counts on a numbered port)
    // Total time slept between polls, in simulated milliseconds.
    std::uint64_t sleptMs;
};

// A frame is sent up to five times, and after each successful send the queue is counted up to five
// times with a 10 ms sleep after a miss. A silent device thus costs 5 * 5 = 25 counts and 250 ms.
// A failed send skips the polling, so five failures cost no time at all.
TEST_F(SerialMachineTest, ExchangeRetriesFiveByFive) {
    const ExchangeCase cases[] = {
        {"a device that never answers", [](machctl::sim::Device&) {}, MACHERR_RECEIVE_FAILED, 5, 25,
         250},
        {"a reply complete 25 ms after the write",
         [](machctl::sim::Device& d) {
             // Polls at 0, 10 and 20 ms find nothing and the one at 30 ms finds the reply: four
             // counts, three sleeps, one frame.
             d.onWrite = [](machctl::sim::Device& self, const Bytes&, std::uint32_t now) {
                 self.Deliver(kAck, now + 25);
             };
         },
         0, 1, 4, 30},
        {"sends that always fail", [](machctl::sim::Device& d) { d.Fail(Primitive::Write); },
         MACHERR_SEND_FAILED, 5, 0, 0},
        {"only the second frame is answered",
         [](machctl::sim::Device& d) {
             // The counter must outlive arrange, since the handler runs later during the exchange.
             // A shared pointer keeps it alive and lets copies of the handler count together.
             auto writes = std::make_shared<int>(0);
             d.onWrite = [writes](machctl::sim::Device& self, const Bytes&, std::uint32_t now) {
                 // The first frame uses up five counts and 50 ms. The second is answered after 1
                 // ms, so its first poll misses and its second succeeds: 7 counts and 60 ms in
                 // total.
                 if (++*writes == 2) {
                     self.Deliver(kAck, now + 1);
                 }
             };
         },
         0, 2, 7, 60},
        {"a reply too short to complete",
         [](machctl::sim::Device& d) {
             // Two bytes arrive per frame where three are needed. The purge before the next frame
             // matters here: without it, fragments of two replies would add up to four bytes and
             // pass as a complete reply.
             d.onWrite = [](machctl::sim::Device& self, const Bytes&, std::uint32_t now) {
                 self.Deliver({0x10, 0x01}, now + 1);
             };
         },
         MACHERR_RECEIVE_FAILED, 5, 25, 250},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        machctl::sim::Reset();
        auto device = AnsweringDevice(1, kAck);
        TestSerialMachine machine;
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        // The automatic answer was needed for connecting only. Removing it lets the row decide how
        // the device behaves.
        device->onWrite = nullptr;
        c.arrange(*device);
        machctl::sim::ClearCallLog();
        // Connecting has already slept while waiting for the status reply, so only the difference
        // belongs to the exchange.
        const std::uint64_t sleptBefore = machctl::sim::SleptMilliseconds();
        unsigned char reply[3] = {};
        EXPECT_EQ(machine.Exchange({0x20, 0x01, 0x21}, reply), c.expected);
        EXPECT_EQ(CountOf(Primitive::Write), c.writes);
        EXPECT_EQ(CountOf(Primitive::CountQueued), c.reads);
        EXPECT_EQ(machctl::sim::SleptMilliseconds() - sleptBefore, c.sleptMs);
        // Every write is preceded by a purge of both queues.
        const std::vector<std::string> names = PrimitiveNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "Write") {
                // Stops before i - 1 can wrap around for an unsigned index of 0.
                ASSERT_GT(i, 0u);
                EXPECT_EQ(names[i - 1], "Purge");
            }
        }
        EXPECT_TRUE(machine.HoldsPortExactlyWhileCommunicating());
        // An exchange that fails after all retries reports its error but does not drop the
        // connection. Releasing the port is left to the caller.
        EXPECT_EQ(machine.GetCommunicationEstablished(), 1);  // a failed exchange keeps it
    }
}

TEST_F(SerialMachineTest, ProbeRecordsEachAnsweringIndexAndEndsIdle) {
    AnsweringDevice(0, kAck);
    // The port opens and is configured here, but the status read gets no reply, so no record is
    // made.
    AttachDevice(1);  // present but silent
    AnsweringDevice(2, kAck);
    TestSerialMachine machine;
    std::vector<CSerialMachineAvailability*>* list = machine.QuerryHardware();
    // The same list is handed out again and the second probe appends to it without clearing. A
    // caller that probes twice sees the answering indices twice.
    EXPECT_EQ(machine.QuerryHardware(), list);
    ASSERT_EQ(list->size(), 4u);  // two calls, two records each
    const long expectedIndices[] = {0, 2, 0, 2};
    for (std::size_t i = 0; i < list->size(); ++i) {
        EXPECT_EQ(machctl_test::NameOf((*list)[i]->m_NameOfDevice), "TestDevice");
        EXPECT_EQ((*list)[i]->m_SerialPortIndex, expectedIndices[i]);
        EXPECT_EQ((*list)[i]->m_SerialMachineType, eSerialMachineSony);
    }
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    EXPECT_EQ(machine.GetCommunicationEstablished(), 0);
    // The index is left at 4: the next connection tries COM4.
    machctl::sim::ClearCallLog();
    EXPECT_EQ(machine.EstablishCommunication(), 0);
    EXPECT_EQ(CallsOf(Primitive::Open)[0].name, "COM4");
}

// A connection held when the probe starts is released first, so index 0 is probed on its own
// device like every other index.
TEST_F(SerialMachineTest, ProbeOfACommunicatingMachineProbesEveryIndex) {
    auto held = AnsweringDevice(3, kAck);
    TestSerialMachine machine;
    machine.SetSerialPortIndex(3);
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    std::vector<CSerialMachineAvailability*>* list = machine.QuerryHardware();
    ASSERT_EQ(list->size(), 1u);
    // Index 3 can be probed like the others because its device was released first and could be
    // opened anew. The old connection is not restored after the probe.
    EXPECT_EQ((*list)[0]->m_SerialPortIndex, 3);
    EXPECT_FALSE(held->open);
    EXPECT_TRUE(machine.HoldsPortExactlyWhileCommunicating());
    EXPECT_EQ(machine.GetCommunicationEstablished(), 0);
}

TEST_F(SerialMachineTest, ProbeSkipsARecordThatCannotBeAllocated) {
    AnsweringDevice(2, kAck);
    TestSerialMachine machine;
    // Allocations: a port for each of indices 0, 1 and 2, then the record of index 2.
    machctl::sim::FailNthAllocation(4);
    // Index 2 answers, but its record cannot be created. The probe must drop it without storing a
    // null entry and still release the port.
    EXPECT_TRUE(machine.QuerryHardware()->empty());
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    // The armed failure strikes once, so the repeated probe records the device that was skipped
    // before.
    EXPECT_EQ(machine.QuerryHardware()->size(), 1u);
}

TEST_F(SerialMachineTest, AnyPortIndexGivesACleanFailure) {
    // Index 5 is an ordinary number without a device; the others are negative or at the limits of
    // long. No range check stops them: the name is built and the open fails.
    for (long index : {-1L, -3L, 5L, LONG_MAX, LONG_MIN}) {
        SCOPED_TRACE(index);
        machctl::sim::ClearCallLog();
        TestSerialMachine machine;
        machine.SetSerialPortIndex(index);
        EXPECT_EQ(machine.EstablishCommunication(), 0);
        EXPECT_EQ(CallsOf(Primitive::Open)[0].name, "COM" + std::to_string(index));
        EXPECT_EQ(machine.GetSerialPort(), nullptr);
    }
}

TEST_F(SerialMachineTest, CapabilitiesAreAllTenAndSendNothing) {
    TestSerialMachine machine;
    CDVcrGenericMachine generic;
    CSerialMachine plain;
    // The element type is spelled out because pointers to three different classes would not let
    // the compiler deduce one for the braced list.
    for (CSerialMachine* m : std::initializer_list<CSerialMachine*>{&machine, &generic, &plain}) {
        EXPECT_EQ(m->QueryMachineCaps(), 0);
        // 0x3FF has the ten lowest bits set, one for each capability.
        EXPECT_EQ(m->GetMachineCaps()->m_Caps, 0x3FFu);
    }
    EXPECT_TRUE(machctl::sim::CallLog().empty());
}

TEST_F(SerialMachineTest, DestroyingACommunicatingMachineClosesItsDevice) {
    auto device = AnsweringDevice(1, kAck);
    {
        TestSerialMachine machine;
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        // Leaves just the closing calls made by the machine's destructor in the log.
        machctl::sim::ClearCallLog();
    }
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"SetEventMask", "DropDtr", "Purge", "Close"}));
    EXPECT_FALSE(device->open);
}

// Two machines never share a port: copies are idle, and assignment releases the target's own
// connection.
TEST_F(SerialMachineTest, CopiesAreIdle) {
    auto one = AnsweringDevice(1, kAck);
    auto two = AnsweringDevice(2, kAck);
    TestSerialMachine source;
    ASSERT_EQ(source.EstablishCommunication(), 1);
    // The copy takes the name and type but starts without a port. Sharing the pointer would have
    // both destructors release the same port.
    TestSerialMachine copy(source);
    EXPECT_EQ(copy.GetSerialPort(), nullptr);
    EXPECT_EQ(copy.GetCommunicationEstablished(), 0);
    EXPECT_EQ(machctl_test::NameOf(copy.GetNameOfDevice()), "TestDevice");
    EXPECT_EQ(copy.GetSerialMachineType(), eSerialMachineSony);

    TestSerialMachine target;
    target.SetSerialPortIndex(2);
    ASSERT_EQ(target.EstablishCommunication(), 1);
    // The target's own port must be closed before the source's values are taken over, or device 2
    // would remain held. The source's connection is not affected.
    target = source;
    EXPECT_FALSE(two->open);
    EXPECT_TRUE(one->open);
    EXPECT_TRUE(target.HoldsPortExactlyWhileCommunicating());
    EXPECT_EQ(target.GetCommunicationEstablished(), 0);
    // It took the source's index.
    source.ReleaseHardware();
    // This works only because the source has let go of device 1; while it was connected, the open
    // would have been refused as busy.
    EXPECT_EQ(target.EstablishCommunication(), 1);
    EXPECT_TRUE(one->open);
}

TEST_F(SerialMachineTest, MachinesComeFromTheLibraryHeap) {
    // As with the ports, a failed allocation has to give null instead of an exception. One armed
    // failure covers one new expression.
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CSerialMachine, nullptr);
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CDVcrGenericMachine, nullptr);
}

// The device would answer, yet this machine never sends to it. Establishing opens COM1 and closes
// it again, and Play gives the same refusal before and after that attempt.
TEST_F(SerialMachineTest, GenericDVcrHasItsIdentityAndNoProtocol) {
    auto device = AnsweringDevice(1, kAck);
    CDVcrGenericMachine machine;
    EXPECT_EQ(machctl_test::NameOf(machine.GetNameOfDevice()), "Generic DVcr");
    EXPECT_EQ(machine.GetSerialMachineType(), eSerialMachineGenericDVcr);
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatDropFrame);
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    EXPECT_EQ(machine.Play(), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.EstablishCommunication(), 0);
    EXPECT_EQ(CallsOf(Primitive::Open)[0].name, "COM1");
    EXPECT_FALSE(device->open);
    EXPECT_TRUE(device->Writes().empty());
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    EXPECT_EQ(machine.Play(), MACHERR_NOT_SUPPORTED);
    CTimeCode timeCode;
    EXPECT_EQ(machine.GetTimeCode(timeCode), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.Shuttle(1.0), MACHERR_NOT_SUPPORTED);
    EXPECT_EQ(machine.InRemoteMode(), 0);
    EXPECT_EQ(machine.InStandByMode(), 0);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateUnknown);
    // Moves the time code format from its initial drop-frame value to undetermined.
    machine.ResetTimeCodeFormatForNextPlay();
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatUndetermined);
}

TEST_F(SerialMachineTest, GenericDVcrProbeOpensEveryDeviceAndRecordsNothing) {
    // All five probed indices get a device that would reply, so an empty result cannot be blamed
    // on silence.
    for (long index = 0; index <= 4; ++index) {
        AnsweringDevice(index, kAck);
    }
    CDVcrGenericMachine machine;
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateUnknown);
    CDVcrGenericMachine fresh;
    EXPECT_TRUE(fresh.QuerryHardware()->empty());
    EXPECT_EQ(CountOf(Primitive::Open), 5u);
    EXPECT_EQ(CountOf(Primitive::Close), 5u);
    // The probe gives up on each port while configuring the line, before a status frame could be
    // sent. That explains five opens and five closes without a single write.
    EXPECT_EQ(CountOf(Primitive::Write), 0u);
    machctl::sim::ClearCallLog();
    fresh.EstablishCommunication();
    // As with other machines, the probe leaves the index at the last one tried.
    EXPECT_EQ(CallsOf(Primitive::Open)[0].name, "COM4");
}

}  // namespace
