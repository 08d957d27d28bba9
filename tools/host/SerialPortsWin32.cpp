// Serial ports on Windows: the COM ports the system knows are the values of the registry's
// SERIALCOMM map (kernel device -> COMn); the Ports device class gives their friendly names and
// drivers where the devices are installed. Nothing is opened to list them. --device takes COMn
// or a network address, and an open's GetLastError says why it failed.
// winsock2.h before windows.h, which would bring the older winsock.h.
#include <winsock2.h>

#include <windows.h>

// initguid.h first: this file defines GUID_DEVCLASS_PORTS rather than linking it.
#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "serial/SerialPortPaths.h"
#include "tools/host/SerialPorts.h"
#include "tools/host/Win32Text.h"

namespace machctl_host {
namespace {

const wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char kComPrefix[] = "COM";
const char kDeviceNamespace[] = "\\\\.\\";
// Index 0's device, as the library opens it.
const char kEncPort[] = "\\\\.\\EncPort1";
// More than any path or address the library maps to an index.
const unsigned long kLongestMapped = 4096;
// Digits enough for any port number Windows gives; more is no port.
const std::size_t kMostPortDigits = 9;

// A registry string's characters: its data need not end in a terminator, or may end in more.
std::string RegistryText(const std::wstring& data, DWORD bytes) {
    std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), data.size());
    while (units > 0 && data[units - 1] == L'\0') {
        --units;
    }
    return Utf8Text(data.substr(0, units));
}

// The number n of "COMn" or "\\.\COMn" (any case), n from 1 without leading zeros; 0 for any
// other name.
long ComPortNumber(const std::string& name) {
    std::string rest = name;
    if (rest.compare(0, sizeof kDeviceNamespace - 1, kDeviceNamespace) == 0) {
        rest.erase(0, sizeof kDeviceNamespace - 1);
    }
    const std::size_t prefix = sizeof kComPrefix - 1;
    if (rest.size() <= prefix || rest.size() > prefix + kMostPortDigits || rest[prefix] == '0') {
        return 0;
    }
    for (std::size_t i = 0; i < prefix; ++i) {
        if (std::toupper(static_cast<unsigned char>(rest[i])) != kComPrefix[i]) {
            return 0;
        }
    }
    long number = 0;
    for (std::size_t i = prefix; i < rest.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) {
            return 0;
        }
        number = number * 10 + (rest[i] - '0');
    }
    return number;
}

struct InstalledPort {
    std::string friendlyName;
    std::string service;
};

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
    std::wstring value(256, L'\0');
    DWORD bytes = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(
            set, device, property, nullptr, reinterpret_cast<BYTE*>(&value[0]),
            static_cast<DWORD>(value.size() * sizeof(wchar_t)), &bytes)) {
        return "";
    }
    return RegistryText(value, bytes);
}

// The installed devices of the Ports class by their port name (the PortName value of each
// device's key): their friendly names and the services that drive them. Empty where the system
// has no such devices installed.
std::map<std::string, InstalledPort> InstalledPorts() {
    std::map<std::string, InstalledPort> ports;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return ports;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        std::wstring portName(64, L'\0');
        DWORD bytes = static_cast<DWORD>(portName.size() * sizeof(wchar_t));
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type,
                             reinterpret_cast<BYTE*>(&portName[0]), &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        if (named) {
            ports[RegistryText(portName, bytes)] = {
                DeviceProperty(set, &device, SPDRP_FRIENDLYNAME),
                DeviceProperty(set, &device, SPDRP_SERVICE)};
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// COM ports by their numbers, other names after them by their text.
bool ComesBefore(const SerialDevice& a, const SerialDevice& b) {
    const long left = ComPortNumber(a.path);
    const long right = ComPortNumber(b.path);
    if ((left == 0) != (right == 0)) {
        return left != 0;
    }
    return left != right ? left < right : a.path < b.path;
}

}  // namespace

const char* const kDeviceHelp =
    "a COM port (COM12 or \\\\.\\COM12, which is then port 12) or a device server's address "
    "(rfc2217://HOST:PORT, tcp://HOST:PORT); no other device is opened";

const NetworkErrors kNetworkErrors = {WSAECONNREFUSED, WSAETIMEDOUT, WSAEHOSTUNREACH,
                                      WSAENETUNREACH};

const char* const kRefusesLineSettings =
    " is not a serial port: it opens, but refuses the line settings of a 9-pin deck (38400 baud "
    "8O1)";

std::vector<SerialDevice> SystemSerialDevices() {
    std::vector<SerialDevice> devices;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return devices;  // no serial port at all: Windows makes the key with the first
    }
    DWORD longestName = 0;
    DWORD longestData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &longestName, &longestData, nullptr, nullptr);
    const std::map<std::string, InstalledPort> installed = InstalledPorts();
    std::wstring name(longestName + 1, L'\0');
    std::wstring data(longestData / sizeof(wchar_t) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameUnits = static_cast<DWORD>(name.size());
        DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG read = RegEnumValueW(key, index, &name[0], &nameUnits, nullptr, &type,
                                        reinterpret_cast<BYTE*>(&data[0]), &dataBytes);
        if (read == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (read != ERROR_SUCCESS || type != REG_SZ) {
            continue;  // a value changed under the walk, or one that names no port
        }
        SerialDevice device;
        device.path = RegistryText(data, dataBytes);
        device.kernelDevice = Utf8Text(name.substr(0, nameUnits));
        const auto found = installed.find(device.path);
        if (found != installed.end()) {
            device.description = found->second.friendlyName;
            device.driver = found->second.service;
        }
        devices.push_back(device);
    }
    RegCloseKey(key);
    std::sort(devices.begin(), devices.end(), ComesBefore);
    return devices;
}

bool ReadDeviceName(const std::string& name, long* systemPort, std::string* error) {
    *systemPort = -1;
    if (MachctlIsNetworkAddress(name.c_str()) != 0) {
        return true;
    }
    const long number = ComPortNumber(name);
    if (number == 0) {
        *error =
            "--device takes a COM port (COM12, \\\\.\\COM12) or a device server's address "
            "(rfc2217://HOST:PORT, tcp://HOST:PORT) on Windows, not '" +
            name + "'";
        return false;
    }
    *systemPort = number;
    return true;
}

const char* EmulationRefusal() {
    return "--emulate runs an emulated deck on a pseudo-terminal, and Windows has none: run "
           "machctl-deck.exe --tty COMn on one end of a virtual COM port pair (a null-modem "
           "emulator) and give machctl the other end (--port N)";
}

std::string PortDevice(long port) {
    char mapped[kLongestMapped];
    if (MachctlSerialPortPath(port, mapped, sizeof mapped) != 0) {
        return mapped;
    }
    return port == 0 ? kEncPort : kComPrefix + std::to_string(port);
}

const char* UnnamedPortPath() {
    // No ":PORT", so the open refuses it as no address at once, before any name is looked up.
    return MACHCTL_RAW_TCP_PREFIX "machctl-unnamed-port";
}

OpenFailure JudgeOpenError(long error, const std::string&) {
    OpenFailure failure;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            failure.fault = OpenFault::kNoSuchDevice;
            failure.detail = " (machctl ports lists the COM ports Windows knows)";
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            // A COM port opens for one program at a time, and Windows refuses the next with
            // access denied; it has no call that says which program holds the port.
            failure.fault = OpenFault::kInUse;
            failure.detail = " (Windows denies the access and does not say which program holds it)";
            break;
        default:
            break;
    }
    return failure;
}

}  // namespace machctl_host
