// The tools' view of this system's serial ports: which ports it knows, what --device names, and
// why a port did not open. One implementation per system: SerialPortsPosix.cpp (sysfs, device
// files, errno) and SerialPortsWin32.cpp (the registry's SERIALCOMM map, COMn, GetLastError).
#ifndef MACHCTL_TOOLS_HOST_SERIALPORTS_H
#define MACHCTL_TOOLS_HOST_SERIALPORTS_H

#include <string>
#include <vector>

namespace machctl_host {

// A serial device the system lists; finding it opens nothing.
struct SerialDevice {
    std::string path;    // what --device takes: "/dev/ttyUSB0", "COM3"
    std::string driver;  // the driver that serves it ("ftdi_sio", "usbser"); empty: not known
    std::vector<std::string> byId;  // the stable /dev/serial/by-id names that lead to it
    std::string description;        // the device's friendly name ("USB Serial Device (COM3)")
    std::string kernelDevice;       // the kernel's device behind the name ("\Device\Serial0")
};

// The serial devices this system lists, in the order of their names (COM2 before COM10).
std::vector<SerialDevice> SystemSerialDevices();
// POSIX only: the serial devices of the tree at root ("/" for this system; a test passes a tree
// of its own): root/sys/class/tty and root/dev/serial/by-id are read.
std::vector<SerialDevice> FindSerialDevices(const std::string& root);

// The help of --device: what this system's device names are.
extern const char* const kDeviceHelp;

// Reads --device NAME. True with *systemPort -1 when NAME is a path or address that the port
// index is mapped to; true with *systemPort n (1 or more) when NAME is the system's own name of
// port n (Windows: COMn, \\.\COMn, any case); false with the reason in *error when this system
// has no device of that name.
bool ReadDeviceName(const std::string& name, long* systemPort, std::string* error);

// Null where --emulate works; else why it does not and what to do instead.
const char* EmulationRefusal();

// The device the index opens now: the path or address mapped to it, else the system's own name.
std::string PortDevice(long port);
// What an index is mapped to so that it opens nothing: its open fails at once, touching no
// device and no network.
const char* UnnamedPortPath();

// This system's error numbers for a connection to a device server that failed.
struct NetworkErrors {
    long refused;
    long timedOut;
    long hostUnreachable;
    long networkUnreachable;
};
extern const NetworkErrors kNetworkErrors;

// Why a local device did not open, as the diagnosis tells the user.
enum class OpenFault {
    kNoSuchDevice,
    kPermissionDenied,
    kInUse,
    kNotSerial,
    kOther,  // the system's own words for the number
};

struct OpenFailure {
    OpenFault fault = OpenFault::kOther;
    // Words that end the message: what to do, what the path is instead, who holds it.
    std::string detail;
    long holderPid = 0;  // kInUse: the process that holds the device, when the system shows it
    std::string holderName;
};

// Judges the system's error number from the open of the local device path (errno on POSIX,
// GetLastError's on Windows).
OpenFailure JudgeOpenError(long error, const std::string& path);

// The message's end for a port that opens but refuses the line settings of a 9-pin deck.
extern const char* const kRefusesLineSettings;

}  // namespace machctl_host

#endif
