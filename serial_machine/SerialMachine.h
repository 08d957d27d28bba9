/** @file */
/// @class CSerialMachine
/// CSerialMachine: a machine reached over a serial port.
///
/// It owns the port object and its lifecycle, computes frame checksums, exchanges a frame for a
/// reply of known length with retries, establishes and releases communication, probes the port
/// indices 0 to 4 and reports its capabilities. It knows no protocol: a concrete machine
/// overrides ConfigureSerialPort and GetStatus. Outside these operations a port object exists
/// exactly while communication is established.
#ifndef MACHCTL_SERIAL_MACHINE_SERIALMACHINE_H
#define MACHCTL_SERIAL_MACHINE_SERIALMACHINE_H

#include <cstdint>

#include "machine/Machine.h"
#include "serial/SerialPort.h"

class MACHCTL_API CSerialMachine : public CMachine {
  public:
    /// Port index 1, name "SerialDevice", type eSerialMachineUnknown, no port.
    CSerialMachine();
    /// A copy is idle: it holds no port and is not communicating.
    CSerialMachine(const CSerialMachine& other);
    /// Releases this machine's own connection first; the machine is idle afterwards.
    CSerialMachine& operator=(const CSerialMachine& other);

    ~CSerialMachine() override;
    /// 1 when communication is (or already was) established, else 0 with the machine idle.
    unsigned char EstablishCommunication() override;
    void ReleaseHardware() override;
    unsigned char ReAcquireHardware() override;
    /// Probes indices 0 to 4 and appends a record for each that answers. An existing
    /// connection is released first. The machine ends idle with port index 4.
    std::vector<CSerialMachineAvailability*>* QuerryHardware() override;
    /// Sets all ten capabilities; sends nothing.
    long QueryMachineCaps() override;

  protected:
    /// Writes the frame and polls for a reply of exactly replyLength bytes: at most 5 writes,
    /// each followed by at most 5 reads with a 10 ms pause after each failed read.
    virtual long SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                                 unsigned char* reply);  ///< Virtual slot 22.
    /// The low 8 bits of the sum of the bytes (virtual slot 23).
    virtual void ComputeCheckSum(unsigned char* bytes, long count, unsigned char* sum);
    /// Establishes communication exactly as EstablishCommunication does.
    virtual unsigned char ReAcquirePort();  ///< Virtual slot 24.
    /// With a port object: clears the communication flag, then closes and destroys the port.
    virtual void ReleasePort();  ///< Virtual slot 25.
    /// Refuses: a plain serial machine does not know how to configure its line.
    virtual long ConfigureSerialPort();           ///< Virtual slot 26.
    virtual long CreateAndConfigureSerialPort();  ///< Virtual slot 27.

    /// The exchange of SendCommandSync with its pause after a failed read supplied by the caller:
    /// the pause is told the reply length, the fixed pause (it must end by then) and whether it
    /// follows the last read of the current write. It returns true when the whole reply is
    /// queued as it ends; SendCommandSync's own pause always returns false.
    using ReadPause = bool (*)(CSerialMachine& machine, long replyLength, std::uint32_t pauseMs,
                               bool lastPause);
    /// SendCommandSync's attempts and resends, pausing with the given routine.
    long ExchangeFrame(long sendLength, unsigned char* frame, long replyLength,
                       unsigned char* reply, ReadPause pause);
    /// The reads of one write: at most 5 reads of exactly replyLength bytes, pausing with the
    /// given routine after each that fails; 0 or the last read's code. When the pause after the
    /// fifth read reports the whole reply queued, it is read once more rather than left to the
    /// purge before the next write.
    long ReadReply(unsigned char* reply, long replyLength, ReadPause pause);

  public:
    /// The port object while communication is established, else null.
    CSerialPort* GetSerialPort();
    /// The index the next connection opens; an established one keeps its port.
    void SetSerialPortIndex(long portIndex);
    /// The machine's type and its device name (UTF-16, zero-terminated within 32 units).
    ///@{
    ESerialMachineType GetSerialMachineType();
    unsigned short* GetNameOfDevice();
    ///@}

    /// Allocates from the library's own heap: null when it is exhausted, never a throw.
    static void* operator new(std::size_t bytes) noexcept;
    /// Returns the block to the library's own heap.
    static void operator delete(void* block) noexcept;

  protected:
    /// The device name (UTF-16, zero-terminated), the owned port, its index and machine type.
    ///@{
    unsigned short m_NameOfDevice[32];
    CSerialPort* m_SerialPort;
    long m_SerialPortIndex;
    ESerialMachineType m_SerialMachineType;
    ///@}

  private:
    unsigned char Connect();
    void CopySerialFieldsFrom(const CSerialMachine& other);
};

#endif
