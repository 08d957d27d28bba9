// Line settings of the POSIX backend on termios: the Win32 line-settings record stored into
// and read back from a terminal's attributes, and the modem lines.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "platform/PosixBackend.h"

namespace machctl {
namespace platform {

namespace {

// Pairs a baud rate as a plain number with the termios code for it, so that one table serves both
// directions: SpeedCode searches it by rate, BaudOf by code.
struct SpeedEntry {
    std::uint32_t baud;
    speed_t code;
};

// A rate missing here makes WriteLineSettings fail, and a terminal already running at one reads
// back as 0.
const SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Leaves *code alone when the rate is not listed; the caller must test the result before using it.
bool SpeedCode(std::uint32_t baud, speed_t* code) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baud) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

// Returns 0 for a code outside the table, B0 included, so 0 stands for a rate that cannot be
// named.
std::uint32_t BaudOf(speed_t code) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == code) {
            return entry.baud;
        }
    }
    return 0;
}

// TIOCMBIS and TIOCMBIC touch only the bits given in line, so raising or dropping DTR leaves RTS
// as it was, and the reverse.
void SetModemLine(int fd, int line, bool raised) {
    // A pseudo-terminal has no modem lines; the settings still apply.
    ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

}  // namespace

// On failure errno still holds the reason, which OpenSerialDevice reads right after the call;
// nothing may run in between that could overwrite it.
bool MakeRaw(int fd) {
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) {
        return false;
    }
    cfmakeraw(&raw);
    // CLOCAL keeps the line usable without a carrier signal and CREAD turns the receiver on. Flow
    // control is then cleared explicitly, since cfmakeraw does not cover all of it, and a data
    // byte equal to XON or XOFF must pass as data.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

// Starts from the settings last written and overwrites what termios can report, so fields with no
// counterpart there, such as fDtrControl and fRtsControl, come back as the caller last set them.
bool ReadLineSettings(DeviceHandle handle, LineSettings* settings) {
    PosixDevice* device = DeviceOf(handle);
    termios attributes{};
    if (device == nullptr ||
        (device->network == nullptr && tcgetattr(device->fd, &attributes) != 0)) {
        return false;
    }
    // The length belongs to the caller's record and must survive the copy of the kept one.
    const std::uint32_t length = settings->length;
    *settings = device->kept;
    settings->length = length;
    if (device->network != nullptr) {
        return true;  // a network line holds the settings as last written
    }
    settings->BaudRate = BaudOf(cfgetospeed(&attributes));
    switch (attributes.c_cflag & CSIZE) {
        case CS5:
            settings->ByteSize = 5;
            break;
        case CS6:
            settings->ByteSize = 6;
            break;
        case CS7:
            settings->ByteSize = 7;
            break;
        default:
            settings->ByteSize = 8;
            break;
    }
    // Without PARENB there is no parity (0); with it, PARODD tells odd (1) from even (2).
    settings->Parity = (attributes.c_cflag & PARENB) == 0   ? 0
                       : (attributes.c_cflag & PARODD) != 0 ? 1
                                                            : 2;
    // The record counts in its own codes: 0 is one stop bit, 2 is two.
    settings->StopBits = (attributes.c_cflag & CSTOPB) != 0 ? 2 : 0;
    settings->fBinary = 1;
    settings->fParity = (attributes.c_iflag & INPCK) != 0 ? 1 : 0;
    settings->fOutxCtsFlow = (attributes.c_cflag & CRTSCTS) != 0 ? 1 : 0;
    settings->fOutxDsrFlow = 0;
    settings->fOutX = (attributes.c_iflag & IXON) != 0 ? 1 : 0;
    settings->fInX = (attributes.c_iflag & IXOFF) != 0 ? 1 : 0;
    settings->XonChar = attributes.c_cc[VSTART];
    settings->XoffChar = attributes.c_cc[VSTOP];
    return true;
}

// Checks the whole request before changing anything, edits the terminal's current attributes so
// that unrelated flags survive, then reads them back. Only settings that pass the read-back become
// the kept ones.
bool WriteLineSettings(DeviceHandle handle, const LineSettings& settings) {
    PosixDevice* device = DeviceOf(handle);
    if (device != nullptr && device->network != nullptr) {
        return WriteNetworkSettings(device, settings);
    }
    termios attributes{};
    speed_t speed = B0;
    if (device == nullptr || tcgetattr(device->fd, &attributes) != 0 ||
        !SpeedCode(settings.BaudRate, &speed)) {
        return false;
    }
    // What termios cannot do fails the call rather than being quietly approximated.
    if (settings.ByteSize < 5 || settings.ByteSize > 8 || settings.Parity > 2 ||
        (settings.StopBits != 0 && settings.StopBits != 2) || settings.fOutxDsrFlow != 0 ||
        settings.fDtrControl > kDtrControlEnable || settings.fRtsControl > kRtsControlEnable) {
        return false;
    }
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The old bits must go before the new ones are ORed in: the size is a field of several bits,
    // and CS7 ORed onto CS8 would still read as CS8.
    attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // The range check above keeps the index within 0 to 3: a ByteSize of 7 picks kSizes[2], CS7.
    attributes.c_cflag |= kSizes[settings.ByteSize - 5] | CLOCAL | CREAD;
    if (settings.Parity != 0) {
        attributes.c_cflag |= PARENB | (settings.Parity == 1 ? PARODD : 0);
    }
    if (settings.StopBits == 2) {
        attributes.c_cflag |= CSTOPB;
    }
    if (settings.fOutxCtsFlow != 0) {
        attributes.c_cflag |= CRTSCTS;
    }
    attributes.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
    attributes.c_iflag |= (settings.fParity != 0 ? INPCK : 0) | (settings.fOutX != 0 ? IXON : 0) |
                          (settings.fInX != 0 ? IXOFF : 0);
    attributes.c_cc[VSTART] = settings.XonChar;
    attributes.c_cc[VSTOP] = settings.XoffChar;
    if (cfsetispeed(&attributes, speed) != 0 || cfsetospeed(&attributes, speed) != 0) {
        return false;
    }
    // A pseudo-terminal, having no line to frame, forces CS8 and clears PARENB, and the C
    // library then reports EINVAL although everything else was applied. So EINVAL is judged
    // by what the device holds now, like a success: tcsetattr succeeds when any change took.
    if (tcsetattr(device->fd, TCSANOW, &attributes) != 0 && errno != EINVAL) {
        return false;
    }
    // CSIZE and PARENB are left out of the comparison because a pseudo-terminal overrides both;
    // judging them would fail a 7-bit or parity setting there.
    const tcflag_t kJudgedControl = PARODD | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    const tcflag_t kJudgedInput = INPCK | IXON | IXOFF;
    termios applied{};
    if (tcgetattr(device->fd, &applied) != 0 || cfgetospeed(&applied) != speed ||
        (applied.c_cflag & kJudgedControl) != (attributes.c_cflag & kJudgedControl) ||
        (applied.c_iflag & kJudgedInput) != (attributes.c_iflag & kJudgedInput)) {
        return false;
    }
    // Reached only once the read-back has matched, so a refused setting moves neither modem line.
    SetModemLine(device->fd, TIOCM_DTR, settings.fDtrControl == kDtrControlEnable);
    SetModemLine(device->fd, TIOCM_RTS, settings.fRtsControl == kRtsControlEnable);
    // ReadLineSettings starts from this copy, and the transfers compute the time of a byte on the
    // wire from it.
    device->kept = settings;
    return true;
}

bool SetLineEventMask(DeviceHandle handle, std::uint32_t) {
    return DeviceOf(handle) != nullptr;  // no line events are ever monitored here
}

// Unlike SetModemLine, reports the ioctl's result, so a terminal without modem lines returns
// false. The kept settings are not touched: a later read still gives fDtrControl as last written.
bool DropDtr(DeviceHandle handle) {
    PosixDevice* device = DeviceOf(handle);
    if (device != nullptr && device->network != nullptr) {
        return DropNetworkDtr(device);
    }
    int line = TIOCM_DTR;
    return device != nullptr && ioctl(device->fd, TIOCMBIC, &line) == 0;
}

}  // namespace platform
}  // namespace machctl
