/*
 * Drives CRS422Port against simulated serial devices and checks two things after a step: the code
 * the port returned and the primitive calls that reached the device layer. A test attaches a
 * device under an index, opens a port on that index, then injects failures or queued bytes through
 * the device object. The call log is shared by the port objects of a test, so it is cleared just
 * before the step under test. A failure set with Fail stays in force until it is switched off
 * again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "serial/RS422Port.h"
#include "tests/support/SimDevices.h"
#include "tests/support/SimTest.h"

namespace {

using machctl::sim::AttachDevice;
using machctl::sim::CallsOf;
using machctl_test::Bytes;
using machctl_test::CountOf;
using machctl_test::Primitive;
using machctl_test::PrimitiveNames;

// Exposes the queue sizes, which have no public accessor.
class PortProbe : public CRS422Port {
  public:
    long InputQueueSize() { return m_InputQueueSize; }
    long OutputQueueSize() { return m_OutputQueueSize; }
};

class RS422PortTest : public SimTest {
  protected:
    // Uses 38400 baud, odd parity, one stop bit and eight data bits. The tests that inspect the
    // device afterwards rely on these as 38400, 1, 0 and 8.
    long Configure(CRS422Port& port) {
        return port.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8);
    }
};

// Index 0 maps to a fixed device name, while the other indices tried here, negative ones included,
// become COM followed by the decimal number. Result 2 is the Windows code for a file that was not
// found.
TEST_F(RS422PortTest, OpenFormsTheDeviceNameOfAnyIndex) {
    AttachDevice(0);
    AttachDevice(3);
    struct Case {
        long index;
        std::string name;
        long result;
    };
    // Devices exist at 0 and 3 only, so the other rows must fail in the open itself and not in
    // building the name. LONG_MIN gives the longest name: with a 64-bit long it has 23 characters
    // before the terminator, which any name buffer has to hold.
    const Case cases[] = {
        {0, "\\\\.\\EncPort1", 0},
        {3, "COM3", 0},
        {12, "COM12", 2},
        {-3, "COM-3", 2},
        {LONG_MAX, "COM" + std::to_string(LONG_MAX), 2},
        {LONG_MIN, "COM" + std::to_string(LONG_MIN), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port of the previous round may have logged its closing calls when it was destroyed.
        // Without this the log would hold more than the one open counted below.
        machctl::sim::ClearCallLog();
        CRS422Port port;
        EXPECT_EQ(port.OpenPort(c.index), c.result);
        ASSERT_EQ(CountOf(Primitive::Open), 1u);
        EXPECT_EQ(CallsOf(Primitive::Open)[0].name, c.name);
        EXPECT_EQ(port.IsPortOpen(), c.result == 0 ? 1 : 0);
        // A port that failed to open reports index -1, not the index that was asked for.
        EXPECT_EQ(port.GetPortIndex(), c.result == 0 ? c.index : -1);
    }
}

TEST_F(RS422PortTest, OpenReturnsTheSystemErrorAndAHeldPortIsBusy) {
    auto device = AttachDevice(2);
    // The system's error number must come back unchanged, without being mapped to one of the
    // MACHERR codes.
    device->openError = 31;
    CRS422Port refused;
    EXPECT_EQ(refused.OpenPort(2), 31);
    device->openError = 0;
    CRS422Port holder;
    ASSERT_EQ(holder.OpenPort(2), 0);
    CRS422Port second;
    EXPECT_EQ(second.OpenPort(2), 5);  // access denied: held exclusively
    EXPECT_EQ(second.IsPortOpen(), 0);
}

TEST_F(RS422PortTest, OpeningAgainReleasesTheHeldDevice) {
    auto first = AttachDevice(1);
    auto second = AttachDevice(2);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(1), 0);
    // Opening a second index on the same object has to close the first device before its handle is
    // replaced. Otherwise that device would stay held with no object left to release it.
    ASSERT_EQ(port.OpenPort(2), 0);
    EXPECT_FALSE(first->open);
    EXPECT_TRUE(second->open);
    EXPECT_EQ(port.GetPortIndex(), 2);
    // A second object can get index 1 now. Had the first device still been held, this open would
    // return 5, as for a busy port.
    CRS422Port other;
    EXPECT_EQ(other.OpenPort(1), 0);  // free again
}

// Without a device every operation but the purge says "not open"; the purge itself fails.
TEST_F(RS422PortTest, OperationsWithoutADevice) {
    AttachDevice(1);
    // One port has held a device and given it back, the other never had one. Both must answer
    // alike, so the loop runs the same calls on each.
    CRS422Port closed;
    ASSERT_EQ(closed.OpenPort(1), 0);
    ASSERT_EQ(closed.ClosePort(), 0);
    CRS422Port fresh;
    unsigned char bytes[3] = {};
    for (CRS422Port* port : {&fresh, &closed}) {
        machctl::sim::ClearCallLog();
        EXPECT_EQ(port->SetSerialPortBufferSizes(1024, 1024), MACHERR_PORT_NOT_OPEN);
        EXPECT_EQ(Configure(*port), MACHERR_PORT_NOT_OPEN);
        EXPECT_EQ(port->ClosePort(), MACHERR_PORT_NOT_OPEN);
        EXPECT_EQ(port->SendBytesSync(bytes, 3), MACHERR_PORT_NOT_OPEN);
        EXPECT_EQ(port->ReceiveBytesSync(bytes, 3), MACHERR_PORT_NOT_OPEN);
        EXPECT_EQ(port->FlushInputBuffer(), MACHERR_FLUSH_FAILED);
        // The refused operations return before they reach the device layer, while the flush passes
        // its purge on without checking for a device. That is why a single Purge is logged and why
        // the flush has its own error code.
        EXPECT_EQ(PrimitiveNames(), std::vector<std::string>{"Purge"});
    }
    // The open flag and the index describe the last successful open and survive ClosePort. To
    // learn whether a device is still held, go by the return codes of the operations.
    EXPECT_EQ(closed.IsPortOpen(), 1);
    EXPECT_EQ(closed.GetPortIndex(), 1);
}

TEST_F(RS422PortTest, BufferSizesAreSetThenBothQueuesPurged) {
    auto device = AttachDevice(1);
    PortProbe port;
    ASSERT_EQ(port.OpenPort(1), 0);
    machctl::sim::ClearCallLog();
    EXPECT_EQ(port.SetSerialPortBufferSizes(1024, 512), 0);
    // The extra parentheses are needed because the preprocessor would split the braced list at its
    // commas and see too many macro arguments. One-element lists do without them.
    ASSERT_EQ(PrimitiveNames(), (std::vector<std::string>{"SetQueueSizes", "Purge"}));
    EXPECT_EQ(CallsOf(Primitive::SetQueueSizes)[0].args, (std::vector<long>{1024, 512}));
    EXPECT_EQ(CallsOf(Primitive::Purge)[0].args, std::vector<long>{0x0F});
    EXPECT_EQ(port.InputQueueSize(), 1024);
    EXPECT_EQ(port.OutputQueueSize(), 512);
}

TEST_F(RS422PortTest, BufferSizeFailures) {
    auto device = AttachDevice(1);
    PortProbe port;
    ASSERT_EQ(port.OpenPort(1), 0);
    // A refused size request must leave the remembered sizes at their initial 0. The second half
    // lets the sizes through and refuses the purge, which gives a different code and keeps 1024.
    device->Fail(Primitive::SetQueueSizes);
    EXPECT_EQ(port.SetSerialPortBufferSizes(1024, 1024), MACHERR_BUFFER_SIZES_FAILED);
    EXPECT_EQ(port.InputQueueSize(), 0);
    device->Fail(Primitive::SetQueueSizes, false);
    device->Fail(Primitive::Purge);
    EXPECT_EQ(port.SetSerialPortBufferSizes(1024, 1024), MACHERR_PORT_SETUP_FAILED);
    EXPECT_EQ(port.InputQueueSize(), 1024);  // the sizes were accepted before the purge
}

TEST_F(RS422PortTest, ConfigureAppliesTimeoutsAndTheLineSettings) {
    auto device = AttachDevice(1);
    // Members the class does not set must be written back as the driver reported them.
    device->settings.fDsrSensitivity = 1;
    device->settings.fTXContinueOnXoff = 1;
    device->settings.fErrorChar = 1;
    device->settings.fNull = 1;
    device->settings.fAbortOnError = 1;
    device->settings.ErrorChar = 0x3F;
    device->settings.EofChar = 0x1A;
    device->settings.EvtChar = 0x0D;
    // Both flow control flags start switched on, so finding them at 0 later proves that the class
    // clears them and does not merely leave a zero alone.
    device->settings.fOutxCtsFlow = 1;
    device->settings.fOutX = 1;
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(1), 0);
    machctl::sim::ClearCallLog();
    EXPECT_EQ(Configure(port), 0);
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"SetTimeouts", "ReadSettings", "WriteSettings"}));
    // A multiplier of 1 and a constant of 10 allow a read of three bytes 3 * 1 + 10 = 13 ms. The
    // test of index 0 measures this wait.
    EXPECT_EQ(CallsOf(Primitive::SetTimeouts)[0].args, (std::vector<long>{0, 1, 10, 1, 10}));
    EXPECT_EQ(CallsOf(Primitive::ReadSettings)[0].args,
              std::vector<long>{static_cast<long>(sizeof(machctl::platform::LineSettings))});
    // Refers to what the device holds after the write, so the checks below see the applied
    // settings and not the port's own record of them.
    const machctl::platform::LineSettings& s = device->settings;
    EXPECT_EQ(s.BaudRate, 38400u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, 1);
    // The driver's code for one stop bit is 0, not 1.
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_EQ(s.fBinary, 1);
    EXPECT_EQ(s.fParity, 1);
    EXPECT_EQ(s.fOutxCtsFlow, 0);
    EXPECT_EQ(s.fOutxDsrFlow, 0);
    EXPECT_EQ(s.fDtrControl, 1);
    EXPECT_EQ(s.fRtsControl, 1);
    EXPECT_EQ(s.fOutX, 0);
    EXPECT_EQ(s.fInX, 0);
    EXPECT_EQ(s.XonLim, 100);
    EXPECT_EQ(s.XoffLim, 100);
    // The standard XON and XOFF characters are filled in even though software flow control is off
    // in both directions.
    EXPECT_EQ(s.XonChar, 0x11);
    EXPECT_EQ(s.XoffChar, 0x13);
    // These eight members keep the values planted above. This works only because the settings are
    // read first, changed in place and then written back; starting from a blank structure would
    // lose them.
    EXPECT_EQ(s.fDsrSensitivity, 1);
    EXPECT_EQ(s.fTXContinueOnXoff, 1);
    EXPECT_EQ(s.fErrorChar, 1);
    EXPECT_EQ(s.fNull, 1);
    EXPECT_EQ(s.fAbortOnError, 1);
    EXPECT_EQ(s.ErrorChar, 0x3F);
    EXPECT_EQ(s.EofChar, 0x1A);
    EXPECT_EQ(s.EvtChar, 0x0D);
    EXPECT_EQ(port.GetSpeed(), 38400);
    EXPECT_EQ(port.GetParity(), 1);
    EXPECT_EQ(port.GetStopBits(), 0);
    EXPECT_EQ(port.GetDataBits(), 8);
}

TEST_F(RS422PortTest, LineSettingValuesKeepTheirLowEightBits) {
    auto device = AttachDevice(1);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(1), 0);
    // Parity 0x102 becomes 2, stop bits 0x202 become 2 and data bits 0x307 become 7, as these
    // fields are one byte wide. The speed is not cut: 9600 is 0x2580 and arrives whole.
    EXPECT_EQ(
        port.ConfigureSerialPort(static_cast<ESpeed>(9600), static_cast<EParity>(0x102),
                                 static_cast<EStopBits>(0x202), static_cast<EDataBits>(0x307)),
        0);
    EXPECT_EQ(device->settings.BaudRate, 9600u);
    EXPECT_EQ(device->settings.Parity, 2);
    EXPECT_EQ(device->settings.StopBits, 2);
    EXPECT_EQ(device->settings.ByteSize, 7);
}

// Each refused step gives its code; the stored settings change only when all applied.
TEST_F(RS422PortTest, ConfigureFailures) {
    const Primitive failing[] = {Primitive::SetTimeouts, Primitive::ReadSettings,
                                 Primitive::WriteSettings};
    for (Primitive primitive : failing) {
        SCOPED_TRACE(machctl::sim::PrimitiveName(primitive));
        machctl::sim::Reset();
        // A new device per round keeps the failure set for one primitive from affecting the next.
        auto device = AttachDevice(1);
        CRS422Port port;
        ASSERT_EQ(port.OpenPort(1), 0);
        device->Fail(primitive);
        EXPECT_EQ(Configure(port), MACHERR_PORT_SETUP_FAILED);
        // The getters answer -1 as long as no configuration has succeeded. When WriteSettings
        // fails, the new values have already been prepared, yet they must not show up here.
        EXPECT_EQ(port.GetSpeed(), -1);
        EXPECT_EQ(port.GetParity(), -1);
        EXPECT_EQ(port.GetStopBits(), -1);
        EXPECT_EQ(port.GetDataBits(), -1);
        // A line-settings failure comes after the time-outs were applied.
        EXPECT_EQ(device->timeouts.readTotalConstant,
                  primitive == Primitive::SetTimeouts ? 0u : 10u);
    }
}

TEST_F(RS422PortTest, CloseDropsDtrPurgesAndReleasesWhateverTheCallsReport) {
    auto device = AttachDevice(4);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(4), 0);
    machctl::sim::ClearCallLog();
    // All four closing calls are made to fail at once. ClosePort must still run through them in
    // order and return 0, because stopping at the first failure would leave the device held.
    for (Primitive primitive :
         {Primitive::SetEventMask, Primitive::DropDtr, Primitive::Purge, Primitive::Close}) {
        device->Fail(primitive);
    }
    EXPECT_EQ(port.ClosePort(), 0);
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"SetEventMask", "DropDtr", "Purge", "Close"}));
    EXPECT_EQ(CallsOf(Primitive::SetEventMask)[0].args, std::vector<long>{0});
    EXPECT_EQ(CallsOf(Primitive::Purge)[0].args, std::vector<long>{0x0F});
    EXPECT_FALSE(device->open);
    // The handle is forgotten by the first close even though the Close call reported failure, so
    // the device cannot be closed twice.
    EXPECT_EQ(port.ClosePort(), MACHERR_PORT_NOT_OPEN);
    EXPECT_EQ(port.IsPortOpen(), 1);
    EXPECT_EQ(port.GetPortIndex(), 4);
}

TEST_F(RS422PortTest, DestroyingAnOpenPortClosesIt) {
    auto device = AttachDevice(1);
    {
        CRS422Port port;
        ASSERT_EQ(port.OpenPort(1), 0);
        // Clearing the log as the last statement of the block leaves just the destructor's calls
        // in it.
        machctl::sim::ClearCallLog();
    }
    EXPECT_EQ(PrimitiveNames(),
              (std::vector<std::string>{"SetEventMask", "DropDtr", "Purge", "Close"}));
    EXPECT_TRUE(device->dtrDropped);
    EXPECT_FALSE(device->open);
    {
        // After an explicit ClosePort the destructor has nothing to release and must not touch the
        // device layer again.
        CRS422Port port;
        ASSERT_EQ(port.OpenPort(1), 0);
        ASSERT_EQ(port.ClosePort(), 0);
        machctl::sim::ClearCallLog();
    }
    EXPECT_TRUE(machctl::sim::CallLog().empty());
}

TEST_F(RS422PortTest, SendWritesTheBytes) {
    auto device = AttachDevice(1);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(1), 0);
    unsigned char frame[] = {0x20, 0x01, 0x21};
    EXPECT_EQ(port.SendBytesSync(frame, 3), 0);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x20, 0x01, 0x21}}));
    // Three bytes are offered again with the write refused, which must surface as a send error and
    // not as a short success.
    device->Fail(Primitive::Write);
    EXPECT_EQ(port.SendBytesSync(frame, 3), MACHERR_SEND_FAILED);
}

// A count the device cannot take (negative, or past 32 bits) moves nothing.
TEST_F(RS422PortTest, ImpossibleCountsMoveNothing) {
    auto device = AttachDevice(1);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(1), 0);
    machctl::sim::ClearCallLog();
    unsigned char bytes[3] = {};
    EXPECT_EQ(port.SendBytesSync(bytes, -1), MACHERR_SEND_FAILED);
    EXPECT_EQ(port.ReceiveBytesSync(bytes, -1), MACHERR_RECEIVE_FAILED);
    // Where long has 32 bits, as on Windows, such a count cannot be expressed and the check does
    // not apply.
    if (sizeof(long) > 4) {
        // The low 32 bits of this value are 3. A port that merely narrowed the count would move
        // three bytes and report success.
        const long tooLarge = static_cast<long>(0x100000003LL);
        EXPECT_EQ(port.SendBytesSync(bytes, tooLarge), MACHERR_SEND_FAILED);
        EXPECT_EQ(port.ReceiveBytesSync(bytes, tooLarge), MACHERR_RECEIVE_FAILED);
    }
    // The counts are rejected before any primitive runs; the receive does not even ask how much is
    // queued.
    EXPECT_TRUE(machctl::sim::CallLog().empty());
}

TEST_F(RS422PortTest, NumberedPortReadsOnlyACompleteReply) {
    auto device = AttachDevice(2);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(2), 0);
    // Two of the three wanted bytes have arrived. The second argument is the arrival time on the
    // simulated clock, so 0 means they are there already.
    device->Deliver({0x10, 0x01}, 0);
    unsigned char reply[3] = {};
    machctl::sim::ClearCallLog();
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(PrimitiveNames(), std::vector<std::string>{"CountQueued"});  // nothing read
    EXPECT_EQ(machctl::sim::TickCount(), 0u);                              // no waiting
    EXPECT_EQ(device->QueuedNow(), 2u);

    // The queue now holds 10 01 11 74 04. The read takes the first three, so a fragment left by an
    // earlier attempt becomes the start of the next reply unless the caller flushes in between.
    device->Deliver({0x11, 0x74, 0x04}, 0);
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), 0);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x10, 0x01, 0x11}));
    EXPECT_EQ(device->QueuedNow(), 2u);  // the bytes behind the reply stay queued
}

TEST_F(RS422PortTest, NumberedPortFailsWhenTheQueueCannotBeCounted) {
    auto device = AttachDevice(2);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(2), 0);
    device->Deliver({0x10, 0x01, 0x11}, 0);
    // The whole reply is waiting, but without a count the port must not risk a read. The bytes
    // therefore stay queued.
    device->Fail(Primitive::CountQueued);
    unsigned char reply[3] = {};
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(CountOf(Primitive::Read), 0u);
    EXPECT_EQ(device->QueuedNow(), 3u);
    device->Fail(Primitive::CountQueued, false);
    // Now the count succeeds and the read itself fails. Both causes give the same code to the
    // caller.
    device->Fail(Primitive::Read);
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), MACHERR_RECEIVE_FAILED);
}

// Index 0 reads without asking what is queued and succeeds whatever arrived in time.
TEST_F(RS422PortTest, EncPortReadSucceedsWhateverArrived) {
    auto device = AttachDevice(0);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(0), 0);
    // The time-outs set here bound the read below; the 13 ms checked later depends on them.
    ASSERT_EQ(Configure(port), 0);
    device->Deliver({0x10}, 0);
    machctl::sim::ClearCallLog();
    unsigned char reply[3] = {};
    // A return of 0 on this index does not tell how many bytes came in: one of three arrived here.
    // The caller has to judge the reply by its content.
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), 0);
    EXPECT_EQ(PrimitiveNames(), std::vector<std::string>{"Read"});
    EXPECT_EQ(CallsOf(Primitive::Read)[0].args, std::vector<long>{3});
    EXPECT_EQ(reply[0], 0x10);
    EXPECT_EQ(machctl::sim::TickCount(), 13u);  // the read waited its whole 3 + 10 ms
    device->Fail(Primitive::Read);
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), MACHERR_RECEIVE_FAILED);
}

TEST_F(RS422PortTest, FlushEmptiesBothQueuesWithoutAborting) {
    auto device = AttachDevice(1);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(1), 0);
    device->Deliver({1, 2, 3}, 0);
    machctl::sim::ClearCallLog();
    EXPECT_EQ(port.FlushInputBuffer(), 0);
    // Compared with the 0x0F used on closing and after resizing, the two low bits that abort
    // pending transfers are missing. The clearing bits for both queues remain.
    EXPECT_EQ(CallsOf(Primitive::Purge)[0].args, std::vector<long>{0x0C});
    EXPECT_EQ(device->QueuedNow(), 0u);
    device->Fail(Primitive::Purge);
    EXPECT_EQ(port.FlushInputBuffer(), MACHERR_FLUSH_FAILED);
}

// A device is held by one port object only: copies hold none, and assignment closes the
// target's own device first.
TEST_F(RS422PortTest, CopiesHoldNoDevice) {
    auto one = AttachDevice(1);
    auto two = AttachDevice(2);
    CRS422Port source;
    ASSERT_EQ(source.OpenPort(1), 0);
    {
        // The copy takes over the open flag and the index but not the handle. Its destruction at
        // the end of the block must therefore leave the source's device open, which is checked
        // right after.
        CRS422Port copy(source);
        EXPECT_EQ(copy.IsPortOpen(), 1);
        EXPECT_EQ(copy.GetPortIndex(), 1);
        EXPECT_EQ(copy.ClosePort(), MACHERR_PORT_NOT_OPEN);
    }
    EXPECT_TRUE(one->open);
    CRS422Port target;
    ASSERT_EQ(target.OpenPort(2), 0);
    target = source;
    EXPECT_FALSE(two->open);
    EXPECT_EQ(target.GetPortIndex(), 1);
    EXPECT_EQ(target.ClosePort(), MACHERR_PORT_NOT_OPEN);
    // The source still owns its device after being copied and assigned from, so its own close
    // succeeds.
    EXPECT_EQ(source.ClosePort(), 0);
}

TEST_F(RS422PortTest, PortsComeFromTheLibraryHeap) {
    // Makes the next allocation from the library heap fail. The new expression can yield null,
    // skipping the constructor, only because the class's operator new does not throw; the global
    // one would throw std::bad_alloc.
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CRS422Port, nullptr);
    // The armed failure was used up by the allocation above and has to be set again.
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CSerialPort, nullptr);
}

}  // namespace
