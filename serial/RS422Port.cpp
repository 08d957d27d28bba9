/*
 * Drives one operating-system comm device through a single held handle, turning each port
 * operation into a short run of platform calls and a MACHERR code. The usual order is OpenPort,
 * then queue sizes and line configuration, then transfers, then ClosePort. The handle, not the
 * inherited open flag, decides whether a device is held: the flag survives closing and is copied
 * between objects. The stored port index also matters after opening, since it selects how
 * receiving behaves.
 */
#include "serial/RS422Port.h"

#include <cstdint>
#include <cstdio>

#include "machine/DeviceName.h"
#include "platform/LibraryHeap.h"
#include "platform/Platform.h"

namespace platform = machctl::platform;

MACHCTL_DEFINE_LIBRARY_HEAP(CRS422Port)

namespace {

// The abort flags also cancel pending transfers; this full set serves buffer setup and closing,
// while a plain flush uses the clear flags alone.
const std::uint32_t kPurgeAll = platform::kPurgeTxAbort | platform::kPurgeRxAbort |
                                platform::kPurgeTxClear | platform::kPurgeRxClear;
const std::uint32_t kPurgeQueues = platform::kPurgeTxClear | platform::kPurgeRxClear;

// A transfer of n bytes gives up after n + 10 ms.
const platform::SerialTimeouts kTimeouts = {0, 1, 10, 1, 10};

const std::uint16_t kXonXoffLimit = 100;
const std::uint8_t kXonChar = 0x11;
const std::uint8_t kXoffChar = 0x13;

// Room for "COM", a sign, the digits of any long and the terminator.
const std::size_t kDeviceNameUnits = 32;

// The longest numbered name, with a 64-bit long, takes 3 letters, a sign, 19 digits and the
// terminator: 24 of the 32 units. Index 3 gives "COM3".
void FormDeviceName(long portIndex, unsigned short (&name)[kDeviceNameUnits]) {
    char text[kDeviceNameUnits];
    if (portIndex == 0) {
        std::snprintf(text, sizeof text, "%s", "\\\\.\\EncPort1");
    } else {
        std::snprintf(text, sizeof text, "%s%ld", "COM", portIndex);
    }
    machctl::SetDeviceName(name, kDeviceNameUnits, text);
}

// A byte count the platform can move: never negative, never past 32 bits.
bool IsTransferCount(long count) {
    // The sign test must come first: -1 widened to 64 bits would become a huge value. Without the
    // upper bound, a 64-bit count of 4294967296 would narrow to 0 in the callers' casts.
    return count >= 0 && static_cast<std::uint64_t>(count) <= UINT32_MAX;
}

}  // namespace

CRS422Port::CRS422Port() : m_PortHandle(platform::kInvalidDevice) {}

// Sharing the handle would let two objects close the same device. The copied open flag may be 1
// here, which is harmless because operations test the handle.
CRS422Port::CRS422Port(const CRS422Port& other)
    : CSerialPort(other), m_PortHandle(platform::kInvalidDevice) {}

CRS422Port& CRS422Port::operator=(const CRS422Port& other) {
    // Without this test, self-assignment would close the port's own device.
    if (this != &other) {
        if (m_PortHandle != platform::kInvalidDevice) {
            CRS422Port::ClosePort();
        }
        CSerialPort::operator=(other);
    }
    return *this;
}

CRS422Port::~CRS422Port() {
    if (m_PortOpen != 0) {
        CRS422Port::ClosePort();  // this class's own close, not an override's
        m_PortOpen = 0;
    }
}

long CRS422Port::OpenPort(long portIndex) {
    // A device already held would be lost, and stay locked, if its handle were overwritten.
    if (m_PortHandle != platform::kInvalidDevice) {
        CRS422Port::ClosePort();
    }
    unsigned short name[kDeviceNameUnits];
    FormDeviceName(portIndex, name);
    std::uint32_t osError = 0;
    m_PortHandle = platform::OpenSerialDevice(portIndex, name, &osError);
    // On failure the index and open flag keep their earlier values, but a device held before the
    // call is already closed.
    if (m_PortHandle == platform::kInvalidDevice) {
        return static_cast<long>(osError);
    }
    m_PortOpen = 1;
    m_PortIndex = portIndex;
    return 0;
}

long CRS422Port::SetSerialPortBufferSizes(long inputBytes, long outputBytes) {
    if (m_PortHandle == platform::kInvalidDevice) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (!platform::SetQueueSizes(m_PortHandle, inputBytes, outputBytes)) {
        return MACHERR_BUFFER_SIZES_FAILED;
    }
    // Recorded before the purge, so the sizes stand even when the purge fails and an error is
    // returned.
    m_InputQueueSize = inputBytes;
    m_OutputQueueSize = outputBytes;
    if (!platform::PurgeQueues(m_PortHandle, kPurgeAll)) {
        return MACHERR_PORT_SETUP_FAILED;
    }
    return 0;
}

long CRS422Port::ConfigureSerialPort(ESpeed speed, EParity parity, EStopBits stopBits,
                                     EDataBits dataBits) {
    if (m_PortHandle == platform::kInvalidDevice) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (!platform::SetTimeouts(m_PortHandle, kTimeouts)) {
        return MACHERR_PORT_SETUP_FAILED;
    }
    // The settings are stored only after this succeeds, so after a failure the getters still
    // report the previous configuration.
    const long result = SetUpConnection(speed, parity, stopBits, dataBits);
    if (result != 0) {
        return result;
    }
    m_DataBits = dataBits;
    m_Speed = speed;
    m_Parity = parity;
    m_StopBits = stopBits;
    return 0;
}

long CRS422Port::SetUpConnection(ESpeed speed, EParity parity, EStopBits stopBits,
                                 EDataBits dataBits) {
    platform::LineSettings settings{};
    settings.length = sizeof settings;
    // Reading the current settings first preserves every field not assigned below.
    if (!platform::ReadLineSettings(m_PortHandle, &settings)) {
        return MACHERR_PORT_SETUP_FAILED;
    }
    settings.BaudRate = static_cast<std::uint32_t>(speed);
    settings.ByteSize = static_cast<std::uint8_t>(dataBits & 0xFF);
    settings.Parity = static_cast<std::uint8_t>(parity & 0xFF);
    settings.StopBits = static_cast<std::uint8_t>(stopBits & 0xFF);
    settings.fBinary = 1;
    settings.fParity = 1;
    settings.fOutxCtsFlow = 0;
    settings.fOutxDsrFlow = 0;
    settings.fDtrControl = platform::kDtrControlEnable;
    settings.fRtsControl = platform::kRtsControlEnable;
    // With software flow control off in both directions, 0x11 and 0x13 travel as ordinary data;
    // binary commands such as 21 13 N contain them.
    settings.fOutX = 0;
    settings.fInX = 0;
    settings.XonLim = kXonXoffLimit;
    settings.XoffLim = kXonXoffLimit;
    settings.XonChar = kXonChar;
    settings.XoffChar = kXoffChar;
    if (!platform::WriteLineSettings(m_PortHandle, settings)) {
        return MACHERR_PORT_SETUP_FAILED;
    }
    return 0;
}

long CRS422Port::ClosePort() {
    // A second close stops here, because the first one resets the handle.
    if (m_PortHandle == platform::kInvalidDevice) {
        return MACHERR_PORT_NOT_OPEN;
    }
    // Results are not examined: once a device is held, closing always lets it go.
    platform::SetLineEventMask(m_PortHandle, 0);
    // The steps up to the release need a live handle, so CloseDevice must come last.
    platform::DropDtr(m_PortHandle);
    platform::PurgeQueues(m_PortHandle, kPurgeAll);
    platform::CloseDevice(m_PortHandle);
    m_PortHandle = platform::kInvalidDevice;
    return 0;
}

long CRS422Port::SendBytesSync(unsigned char* bytes, long count) {
    if (m_PortHandle == platform::kInvalidDevice) {
        return MACHERR_PORT_NOT_OPEN;
    }
    std::uint32_t written = 0;
    // A write cut short by the time-out still counts as sent.
    if (!IsTransferCount(count) ||
        !platform::WriteDevice(m_PortHandle, bytes, static_cast<std::uint32_t>(count), &written)) {
        return MACHERR_SEND_FAILED;
    }
    return 0;
}

long CRS422Port::ReceiveBytesSync(unsigned char* buffer, long count) {
    if (m_PortHandle == platform::kInvalidDevice) {
        return MACHERR_PORT_NOT_OPEN;
    }
    if (!IsTransferCount(count)) {
        return MACHERR_RECEIVE_FAILED;
    }
    const std::uint32_t wanted = static_cast<std::uint32_t>(count);
    if (m_PortIndex != 0) {
        // Never wait for a reply that has not fully arrived: the caller polls. A driver that
        // cannot tell what is queued gives no basis to read on.
        std::uint32_t queued = 0;
        // For example, a request for 5 bytes with 4 queued fails and leaves those 4 for the next
        // poll.
        if (!platform::ClearErrorsAndCountQueued(m_PortHandle, &queued) || queued < wanted) {
            return MACHERR_RECEIVE_FAILED;
        }
    }
    std::uint32_t received = 0;
    // The received count is not passed on, so on index 0 a return of 0 does not prove the buffer
    // was filled. A 5-byte read there gives up after 15 ms.
    if (!platform::ReadDevice(m_PortHandle, buffer, wanted, &received)) {
        return MACHERR_RECEIVE_FAILED;
    }
    return 0;
}

long CRS422Port::FlushInputBuffer() {
    // No handle test: without a device the purge itself fails.
    return platform::PurgeQueues(m_PortHandle, kPurgeQueues) ? 0 : MACHERR_FLUSH_FAILED;
}

std::uint32_t CRS422Port::ReplyFlightMs() {
    return m_PortHandle != platform::kInvalidDevice ? platform::ReplyFlightMs(m_PortHandle) : 0;
}

bool CRS422Port::WaitForQueuedBytes(std::uint32_t count, std::uint32_t timeoutMs,
                                    std::uint32_t* queued) {
    // Without a device the platform call is skipped, so *queued keeps whatever the caller put
    // there.
    return m_PortHandle != platform::kInvalidDevice &&
           platform::WaitForQueuedBytes(m_PortHandle, count, timeoutMs, queued);
}
