/** @file */
/// @class CRS422Port
/// CRS422Port: the serial port on the operating system's comm device.
///
/// Port index 0 is the device "\\.\EncPort1", index n the comm port COMn. Every operation is a
/// short fixed sequence of platform calls on the held device. A device is held by exactly one
/// port object: copies hold none.
#ifndef MACHCTL_SERIAL_RS422PORT_H
#define MACHCTL_SERIAL_RS422PORT_H

#include <cstdint>

#include "serial/SerialPort.h"

class MACHCTL_API CRS422Port : public CSerialPort {
  public:
    CRS422Port();
    /// The copy takes the fields but no device.
    CRS422Port(const CRS422Port& other);
    /// Closes a device this port holds, then takes the other's fields but no device.
    CRS422Port& operator=(const CRS422Port& other);

    /// Discards the bytes queued in both directions (nothing pending is aborted).
    long FlushInputBuffer() override;
    /// Numbered ports: fails at once, reading nothing, while fewer than count bytes are queued.
    /// Index 0: reads within the time-out and succeeds whatever arrived.
    long ReceiveBytesSync(unsigned char* buffer, long count) override;
    long SendBytesSync(unsigned char* bytes, long count) override;
    /// Drops DTR, purges and releases the device; the flag, index and settings stay.
    long ClosePort() override;
    /// Time-outs of count + 10 ms for every transfer, then the line settings.
    long ConfigureSerialPort(ESpeed speed, EParity parity, EStopBits stopBits,
                             EDataBits dataBits) override;
    long SetSerialPortBufferSizes(long inputBytes, long outputBytes) override;
    ~CRS422Port() override;
    /// Returns 0 or the operating system's error number for the failed open. A device this
    /// port already holds is closed first.
    long OpenPort(long portIndex) override;
    /// Waits until at least count bytes are queued or timeoutMs milliseconds have passed,
    /// ending within about a millisecond of the arrival, and reports the bytes then queued in
    /// *queued. False, at once, without a device or when the system cannot tell.
    bool WaitForQueuedBytes(std::uint32_t count, std::uint32_t timeoutMs, std::uint32_t* queued);
    /// How long a reply can still be on its way after it is due: a device server's round trip
    /// (at least 1 ms) on a network address, 0 on a local port or without a device.
    std::uint32_t ReplyFlightMs();

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  protected:
    /// The line settings alone; called by ConfigureSerialPort.
    virtual long SetUpConnection(ESpeed speed, EParity parity, EStopBits stopBits,
                                 EDataBits dataBits);

    std::intptr_t m_PortHandle;  ///< the held device, or the platform's invalid handle
};

#endif
