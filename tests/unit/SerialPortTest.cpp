/*
 * Checks the base serial port through its public getters: a fresh port must report the
 * unconfigured values, and must report them again after each operation has been tried and has
 * failed. The copy test works the other way round and starts from a subclass with the fields
 * filled in, then reads them back through a copied and an assigned base object.
 */
#include <gtest/gtest.h>

#include "serial/SerialPort.h"

namespace {

void ExpectUnconfigured(CSerialPort& port) {
    EXPECT_EQ(port.GetPortIndex(), -1);
    EXPECT_EQ(port.IsPortOpen(), 0);
    EXPECT_EQ(port.GetSpeed(), -1);
    EXPECT_EQ(port.GetParity(), -1);
    EXPECT_EQ(port.GetStopBits(), -1);
    EXPECT_EQ(port.GetDataBits(), -1);
}

// The base class does no input or output: each operation fails with its own code and
// changes nothing.
TEST(SerialPort, EveryOperationFailsWithItsOwnCode) {
    CSerialPort port;
    ExpectUnconfigured(port);
    unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(port.OpenPort(1), MACHERR_PORT_NOT_OPEN);
    EXPECT_EQ(port.FlushInputBuffer(), MACHERR_FLUSH_FAILED);
    EXPECT_EQ(port.ReceiveBytesSync(bytes, 4), MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(port.SendBytesSync(bytes, 4), MACHERR_SEND_FAILED);
    EXPECT_EQ(port.ClosePort(), MACHERR_CLOSE_FAILED);
    EXPECT_EQ(port.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8),
              MACHERR_CONFIGURE_FAILED);
    EXPECT_EQ(port.SetSerialPortBufferSizes(1024, 1024), MACHERR_BUFFER_SIZES_FAILED);
    ExpectUnconfigured(port);
    EXPECT_EQ(bytes[0], 1);
}

// Writes the fields directly, because the base class's own open and configure calls fail and
// cannot produce a configured port.
class OpenedPort : public CSerialPort {
  public:
    OpenedPort() {
        m_PortIndex = 3;
        m_PortOpen = 1;
        m_Speed = eSpeed38400;
        m_Parity = eParityOdd;
        m_StopBits = eStopBitsOne;
        m_DataBits = eDataBits8;
    }
};

TEST(SerialPort, CopiesReportTheSourceFields) {
    OpenedPort source;
    CSerialPort copy(source);
    CSerialPort assigned;
    // Assignment replaces the fields of a port already built, a different path from the copy
    // constructor above.
    assigned = source;
    for (CSerialPort* port : {&copy, &assigned}) {
        EXPECT_EQ(port->GetPortIndex(), 3);
        EXPECT_EQ(port->IsPortOpen(), 1);
        EXPECT_EQ(port->GetSpeed(), eSpeed38400);
        EXPECT_EQ(port->GetParity(), eParityOdd);
        EXPECT_EQ(port->GetStopBits(), eStopBitsOne);
        EXPECT_EQ(port->GetDataBits(), eDataBits8);
    }
}

}  // namespace
