/** @file */
/// @class CSerialPort
/// CSerialPort: a byte pipe opened by port index, with queue sizes and line settings.
///
/// The base class does no input or output: every virtual operation fails at once with its own
/// code. CRS422Port is the implementation. The virtual operations are declared in slot order.
#ifndef MACHCTL_SERIAL_SERIALPORT_H
#define MACHCTL_SERIAL_SERIALPORT_H

#include <cstddef>

#include "machine/Export.h"
#include "machine/MachineDefs.h"

class MACHCTL_API CSerialPort {
  public:
    /// Not open, index -1, queue sizes 0, line settings -1 (not configured).
    CSerialPort();
    /// A copy of the other object.
    CSerialPort(const CSerialPort& other);
    /// Assigns a copy of the other object.
    CSerialPort& operator=(const CSerialPort& other);

    virtual long FlushInputBuffer();                                   ///< Virtual slot 0.
    virtual long ReceiveBytesSync(unsigned char* buffer, long count);  ///< Virtual slot 1.
    virtual long SendBytesSync(unsigned char* bytes, long count);      ///< Virtual slot 2.
    virtual long ClosePort();                                          ///< Virtual slot 3.
    virtual long ConfigureSerialPort(ESpeed speed, EParity parity, EStopBits stopBits,
                                     EDataBits dataBits);                      ///< Virtual slot 4.
    virtual long SetSerialPortBufferSizes(long inputBytes, long outputBytes);  ///< Virtual slot 5.
    virtual ~CSerialPort();                                                    ///< Virtual slot 6.
    virtual long OpenPort(long portIndex);                                     ///< Virtual slot 7.

    /// The stored index and line settings; -1 until set.
    ///@{
    long GetPortIndex();
    ESpeed GetSpeed();
    EParity GetParity();
    EStopBits GetStopBits();
    EDataBits GetDataBits();
    ///@}
    /// Set once an open succeeded; closing leaves it set.
    unsigned char IsPortOpen();

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  protected:
    /// The index last opened, the queue sizes asked for, the open flag and the line settings.
    ///@{
    long m_PortIndex;
    long m_InputQueueSize;
    long m_OutputQueueSize;
    unsigned char m_PortOpen;
    EDataBits m_DataBits;
    EStopBits m_StopBits;
    EParity m_Parity;
    ESpeed m_Speed;
    ///@}
};

#endif
