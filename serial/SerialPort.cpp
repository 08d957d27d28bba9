/*
 * Holds the fields shared by port classes and gives each operation a failing default, so a derived
 * class that leaves one out gets an error instead of a false success. The getters report stored
 * fields without asking a device; derived classes must keep them current.
 */
#include "serial/SerialPort.h"

#include "platform/LibraryHeap.h"

MACHCTL_DEFINE_LIBRARY_HEAP(CSerialPort)

CSerialPort::CSerialPort()
    : m_PortIndex(-1),
      m_InputQueueSize(0),
      m_OutputQueueSize(0),
      m_PortOpen(0),
      m_DataBits(eDataBitsNotSet),
      m_StopBits(eStopBitsNotSet),
      m_Parity(eParityNotSet),
      m_Speed(eSpeedNotSet) {}

// The open flag and index are copied too, so a copy can report itself open; a derived class must
// handle its own device handle.
CSerialPort::CSerialPort(const CSerialPort& other) = default;
CSerialPort& CSerialPort::operator=(const CSerialPort& other) = default;
// Closes nothing, since the derived part is already destroyed when this runs.
CSerialPort::~CSerialPort() {}

long CSerialPort::FlushInputBuffer() {
    return MACHERR_FLUSH_FAILED;
}
long CSerialPort::ReceiveBytesSync(unsigned char*, long) {
    return MACHERR_RECEIVE_FAILED;
}
long CSerialPort::SendBytesSync(unsigned char*, long) {
    return MACHERR_SEND_FAILED;
}
long CSerialPort::ClosePort() {
    return MACHERR_CLOSE_FAILED;
}
long CSerialPort::ConfigureSerialPort(ESpeed, EParity, EStopBits, EDataBits) {
    return MACHERR_CONFIGURE_FAILED;
}
long CSerialPort::SetSerialPortBufferSizes(long, long) {
    return MACHERR_BUFFER_SIZES_FAILED;
}
long CSerialPort::OpenPort(long) {
    return MACHERR_PORT_NOT_OPEN;
}

long CSerialPort::GetPortIndex() {
    return m_PortIndex;
}
ESpeed CSerialPort::GetSpeed() {
    return m_Speed;
}
EParity CSerialPort::GetParity() {
    return m_Parity;
}
EStopBits CSerialPort::GetStopBits() {
    return m_StopBits;
}
EDataBits CSerialPort::GetDataBits() {
    return m_DataBits;
}
unsigned char CSerialPort::IsPortOpen() {
    return m_PortOpen;
}
