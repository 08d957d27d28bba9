/*
 * Connects to a machine on a serial port and exchanges frames with it, repeating sends and reads
 * that fail. Connect opens and configures a port, raises m_CommunicationEstablished and lets
 * GetStatus decide whether the machine answers; ReleasePort undoes all of it. Commands pass from
 * SendCommandSync through ExchangeFrame to ReadReply, and need both the port and the flag.
 * QuerryHardware repeats the connect and release cycle over a range of port indexes.
 */
#include "serial_machine/SerialMachine.h"

#include <cstring>

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"
#include "platform/Platform.h"
#include "platform/RelaxedAtomic.h"
#include "serial/RS422Port.h"

MACHCTL_DEFINE_LIBRARY_HEAP(CSerialMachine)

namespace {

// If each send succeeds but no reply comes, SendCommandSync spends 5 x 5 x 10 = 250 ms in pauses,
// plus the transfer times.
const int kSendAttempts = 5;
const int kReadsPerAttempt = 5;
const std::uint32_t kReadPauseMs = 10;
// Both ends are included, so five devices are probed: index 0 and COM1 to COM4.
const long kFirstProbedIndex = 0;
const long kLastProbedIndex = 4;

}  // namespace

CSerialMachine::CSerialMachine()
    : m_NameOfDevice{},
      m_SerialPort(nullptr),
      m_SerialPortIndex(1),
      m_SerialMachineType(eSerialMachineUnknown) {
    machctl::SetDeviceName(m_NameOfDevice, machctl::kDeviceNameUnits, "SerialDevice");
}

CSerialMachine::CSerialMachine(const CSerialMachine& other)
    : CMachine(other), m_SerialPort(nullptr) {
    CopySerialFieldsFrom(other);
}

CSerialMachine& CSerialMachine::operator=(const CSerialMachine& other) {
    if (this != &other) {
        // The port held now is closed and deleted before the fields change. The self-assignment
        // test above keeps a machine from dropping its own connection here.
        ReleasePort();
        CMachine::operator=(other);
        CopySerialFieldsFrom(other);
    }
    return *this;
}

// Leaves m_SerialPort alone; each caller has already made it null.
void CSerialMachine::CopySerialFieldsFrom(const CSerialMachine& other) {
    std::memcpy(m_NameOfDevice, other.m_NameOfDevice, sizeof m_NameOfDevice);
    m_SerialPortIndex = other.m_SerialPortIndex;
    m_SerialMachineType = other.m_SerialMachineType;
    // Two machines never share a port object: the copy starts idle.
    machctl::RelaxedStore(m_CommunicationEstablished, static_cast<unsigned char>(0));
}

CSerialMachine::~CSerialMachine() {
    if (m_SerialPort != nullptr) {
        // The port's destructor finds the device already released and has nothing more to close.
        m_SerialPort->ClosePort();
        delete m_SerialPort;
        m_SerialPort = nullptr;
    }
}

// Expects that no port is held, because m_SerialPort is overwritten without a release. A failure
// may be the system's error number from OpenPort or a MACHERR code, so callers should test only
// for nonzero.
long CSerialMachine::CreateAndConfigureSerialPort() {
    CRS422Port* port = new CRS422Port;
    // The class's operator new is noexcept, so exhausted memory shows up as null with the
    // constructor skipped.
    if (port == nullptr) {
        return MACHERR_OUT_OF_MEMORY;
    }
    const long opened = port->OpenPort(m_SerialPortIndex);
    if (opened != 0) {
        delete port;
        return opened;
    }
    // Stored before the configuring call, which takes no arguments and finds the port through this
    // member.
    m_SerialPort = port;
    const long configured = ConfigureSerialPort();
    if (configured != 0) {
        delete m_SerialPort;  // the port's destructor closes the open device
        m_SerialPort = nullptr;
    }
    return configured;
}

// A derived class must override this to connect; otherwise the port just opened is deleted again.
long CSerialMachine::ConfigureSerialPort() {
    return MACHERR_CONFIGURE_FAILED;
}

// While the flag is set this returns 1 at once, without asking the machine again.
unsigned char CSerialMachine::Connect() {
    if (machctl::RelaxedLoad(m_CommunicationEstablished) != 0) {
        return 1;
    }
    if (CreateAndConfigureSerialPort() != 0) {
        return 0;
    }
    // Set before the status read: the exchange refuses to run while it is clear.
    machctl::RelaxedStore(m_CommunicationEstablished, static_cast<unsigned char>(1));
    // A port can open with nothing answering on it. Releasing it here clears the flag and the
    // pointer, so the next call starts afresh.
    if (GetStatus() != 0) {
        ReleasePort();
        return 0;
    }
    return 1;
}

unsigned char CSerialMachine::EstablishCommunication() {
    return Connect();
}

unsigned char CSerialMachine::ReAcquirePort() {
    return Connect();
}

// May be called repeatedly; without a port it does nothing.
void CSerialMachine::ReleasePort() {
    if (m_SerialPort == nullptr) {
        return;
    }
    machctl::RelaxedStore(m_CommunicationEstablished, static_cast<unsigned char>(0));
    m_SerialPort->ClosePort();
    delete m_SerialPort;
    m_SerialPort = nullptr;
}

void CSerialMachine::ReleaseHardware() {
    ReleasePort();
}

unsigned char CSerialMachine::ReAcquireHardware() {
    return ReAcquirePort();
}

void CSerialMachine::ComputeCheckSum(unsigned char* bytes, long count, unsigned char* sum) {
    unsigned char total = 0;
    for (long i = 0; i < count; ++i) {
        // The cast drops the carry, giving the sum modulo 256: 0x80 + 0x90 + 0x05 = 0x115 is kept
        // as 0x15. A count of zero or less gives 0.
        total = static_cast<unsigned char>(total + bytes[i]);
    }
    *sum = total;
}

long CSerialMachine::SendCommandSync(long sendLength, unsigned char* frame, long replyLength,
                                     unsigned char* reply) {
    return ExchangeFrame(sendLength, frame, replyLength, reply,
                         [](CSerialMachine&, long, std::uint32_t pauseMs, bool) {
                             machctl::platform::SleepMilliseconds(pauseMs);
                             return false;  // the specified schedule: 5 reads, then the purge
                         });
}

// Success means only that a read succeeded; the reply's contents are not checked here. The same
// frame goes out on each attempt, so a command whose reply was lost can reach the machine up to
// five times.
long CSerialMachine::ExchangeFrame(long sendLength, unsigned char* frame, long replyLength,
                                   unsigned char* reply, ReadPause pause) {
    if (m_SerialPort == nullptr) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (machctl::RelaxedLoad(m_CommunicationEstablished) == 0) {
        return MACHERR_NO_COMMUNICATION;
    }
    long result = 0;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        // Bytes left from an earlier frame or reply are gone before the frame is written.
        m_SerialPort->FlushInputBuffer();
        result = m_SerialPort->SendBytesSync(frame, sendLength);
        if (result != 0) {
            // A failed send is retried at once, without a pause, and the last attempt's code is
            // what the caller gets.
            continue;
        }
        result = ReadReply(reply, replyLength, pause);
        if (result == 0) {
            return 0;
        }
    }
    return result;
}

// With 10 ms pauses, a reply complete after about 25 ms is missed by the first three reads and
// taken by the fourth.
long CSerialMachine::ReadReply(unsigned char* reply, long replyLength, ReadPause pause) {
    long result = 0;
    bool whole = false;
    for (int read = 0; read < kReadsPerAttempt; ++read) {
        result = m_SerialPort->ReceiveBytesSync(reply, replyLength);
        if (result == 0) {
            return 0;
        }
        // Each pause overwrites the answer of the one before, so only the fifth, called with true
        // as its last argument, can bring about the extra read below.
        whole = pause(*this, replyLength, kReadPauseMs, read + 1 == kReadsPerAttempt);
    }
    // A reply that came in the last pause is taken instead of being purged and asked again.
    return whole ? m_SerialPort->ReceiveBytesSync(reply, replyLength) : result;
}

// The returned vector belongs to this machine and must not be deleted by the caller. Probing
// leaves m_SerialPortIndex at 4, the last index tried.
std::vector<CSerialMachineAvailability*>* CSerialMachine::QuerryHardware() {
    // A connection held now would make index 0 answer without being opened; let it go so
    // every index is probed on its own device.
    ReleaseHardware();
    for (long index = kFirstProbedIndex; index <= kLastProbedIndex; ++index) {
        // Set before connecting, because the open takes its index from this member.
        m_SerialPortIndex = index;
        if (EstablishCommunication() == 1) {
            CSerialMachineAvailability* record = new CSerialMachineAvailability;
            if (record != nullptr) {
                machctl::CopyDeviceName(record->m_NameOfDevice, machctl::kDeviceNameUnits,
                                        m_NameOfDevice, machctl::kDeviceNameUnits);
                record->m_SerialPortIndex = index;
                record->m_SerialMachineType = m_SerialMachineType;
                m_AvailableMachines.push_back(record);
            }
        }
        // Connect would report success for the next index without opening it if this connection
        // were still up.
        if (machctl::RelaxedLoad(m_CommunicationEstablished) != 0) {
            ReleaseHardware();
        }
    }
    return &m_AvailableMachines;
}

// Clears the old control bits, then sets a fixed list. No device is asked, so it works without a
// connection.
long CSerialMachine::QueryMachineCaps() {
    m_MachineCaps.MCapsClearUIControlCaps();
    m_MachineCaps.MCapsPlaySet();
    m_MachineCaps.MCapsStopSet();
    m_MachineCaps.MCapsRewindSet();
    m_MachineCaps.MCapsFastForwardSet();
    m_MachineCaps.MCapsPauseSet();
    m_MachineCaps.MCapsFrameIncSet();
    m_MachineCaps.MCapsFrameDecSet();
    m_MachineCaps.MCapsEjectSet();
    m_MachineCaps.MCapsCueSet();
    m_MachineCaps.MCapsShuttleSet();
    return 0;
}

// Null while no port is held. The machine keeps ownership, and the pointer is dead after
// ReleasePort.
CSerialPort* CSerialMachine::GetSerialPort() {
    return m_SerialPort;
}
// Takes effect at the next open; a connection already up stays on its old port until released.
void CSerialMachine::SetSerialPortIndex(long portIndex) {
    m_SerialPortIndex = portIndex;
}
ESerialMachineType CSerialMachine::GetSerialMachineType() {
    return m_SerialMachineType;
}
unsigned short* CSerialMachine::GetNameOfDevice() {
    return m_NameOfDevice;
}
