#include "tools/machctl/Ports.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "emulator/DeckSettings.h"
#include "emulator/PtyDeck.h"
#include "machine/Machine.h"
#include "serial/SerialPortPaths.h"
#include "tools/Describe.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Session.h"

namespace machctl_cli {
namespace {

const char kNowhere[] = "/nonexistent/machctl-unnamed-port";

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    char* resolved = realpath(path.c_str(), target);
    return resolved != nullptr ? resolved : "";
}

std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(slash + 1);
}

// The kernel driver behind a tty, from sysfs; empty when it has none (a virtual terminal).
// Since Linux 6.5 a UART's tty hangs from the serial core's own devices ("port" under "ctrl", on
// the serial-base bus); the driver a user knows (serial8250, 8250_pnp's "serial") is the one
// of the first device above them.
std::string DriverOf(const std::string& sys, const std::string& name) {
    std::string device = LinkTarget(sys + "/class/tty/" + name + "/device");
    for (int level = 0; level < 4 && !device.empty() &&
                        LastComponent(LinkTarget(device + "/subsystem")) == "serial-base";
         ++level) {
        device.erase(device.rfind('/'));
    }
    return device.empty() ? "" : LastComponent(LinkTarget(device + "/driver"));
}

std::string UartType(const std::string& sys, const std::string& name) {
    std::string type;
    if (std::FILE* file = std::fopen((sys + "/class/tty/" + name + "/type").c_str(), "r")) {
        char line[16] = {};
        if (std::fgets(line, sizeof line, file) != nullptr) {
            type.assign(line, strcspn(line, "\n"));
        }
        std::fclose(file);
    }
    return type;
}

bool IsSerialName(const std::string& name) {
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS", "ttyAMA", "ttyXR"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ConfineToDevice(long port, const std::string& path) {
    for (long index = 0; index < kProbedPorts; ++index) {
        MachctlMapSerialPort(index, kNowhere);
    }
    return MachctlMapSerialPort(port, path.c_str()) != 0;
}

bool IsConfinedAway(long port) {
    return DevicePathOf(port) == kNowhere;
}

std::string DevicePathOf(long port) {
    char path[PATH_MAX];
    return MachctlSerialPortPath(port, path, sizeof path) != 0 ? path : "";
}

std::string PortText(long port) {
    return DevicePathOf(port) + " (port " + std::to_string(port) + ")";
}

std::vector<SerialDevice> FindSerialDevices(const std::string& root) {
    const std::string top = root == "/" ? "" : root;
    const std::string sys = top + "/sys";
    // The stable names first: /dev/serial/by-id links, by the device they lead to.
    const std::string resolvedTop = top.empty() ? "" : LinkTarget(top);
    std::map<std::string, std::vector<std::string>> aliases;
    for (const std::string& link : Entries(top + "/dev/serial/by-id")) {
        const std::string target = LinkTarget(top + "/dev/serial/by-id/" + link);
        if (target.compare(0, resolvedTop.size(), resolvedTop) == 0) {
            aliases[target.substr(resolvedTop.size())].push_back("/dev/serial/by-id/" + link);
        }
    }
    std::vector<SerialDevice> devices;
    for (const std::string& name : Entries(sys + "/class/tty")) {
        const std::string driver = DriverOf(sys, name);
        // Entries without a driver, or with UART type 0, are the kernel's unused placeholders.
        if (!IsSerialName(name) || driver.empty() || UartType(sys, name) == "0") {
            continue;
        }
        const std::string path = "/dev/" + name;
        devices.push_back({path, driver, aliases[path]});
    }
    return devices;
}

int ListSerialDevices(bool json) {
    nlohmann::json devices = nlohmann::json::array();
    for (const SerialDevice& device : FindSerialDevices("/")) {
        devices.push_back(
            {{"device", device.path}, {"driver", device.driver}, {"by_id", device.byId}});
    }
    if (json) {
        nlohmann::json result = {{"command", "ports"}, {"ok", true}, {"devices", devices}};
        std::printf("%s\n", JsonLine(result).c_str());
        return kExitOk;
    }
    if (devices.empty()) {
        std::printf("no serial devices found\n");
    }
    for (const nlohmann::json& device : devices) {
        std::printf("%-16s %s\n", TerminalText(device["device"].get<std::string>()).c_str(),
                    TerminalText(device["driver"].get<std::string>()).c_str());
        for (const nlohmann::json& alias : device["by_id"]) {
            std::printf("  %s\n", TerminalText(alias.get<std::string>()).c_str());
        }
    }
    return kExitOk;
}

Emulation::~Emulation() {
    if (m_Thread.joinable()) {
        m_Stop = true;
        m_Thread.join();
    }
    if (m_Deck != nullptr) {
        m_Deck->Device().Close();
    }
}

bool Emulation::Start(const std::string& options, std::string* error) {
    machctl::emulator::DeckSettings settings;
    if (!machctl::emulator::ApplyDeckOptionList(options, &settings, error)) {
        return false;
    }
    m_Deck = std::make_unique<machctl::emulator::EmulatedDeck>(settings.config, settings.timing,
                                                               settings.faults);
    std::string lineError;
    if (!machctl::emulator::OpenDeckLine(*m_Deck, "pty", &lineError)) {
        *error = lineError;  // it names the pseudo-terminal and the reason
        return false;
    }
    m_Path = m_Deck->Device().LinePath();
    m_Thread = std::thread([this, trace = settings.trace] {
        machctl::emulator::ServeDeck(*m_Deck, m_Stop, trace ? stderr : nullptr);
    });
    m_Description = machctl::emulator::DescribeDeck(settings);
    return true;
}

int RunPorts(Session& session) {
    return ListSerialDevices(session.Given().json);
}

int RunList(Session& session) {
    const bool json = session.Given().json;
    nlohmann::json probed = nlohmann::json::array();
    for (long index = 0; index < kProbedPorts; ++index) {
        const std::string path = IsConfinedAway(index) ? "" : DevicePathOf(index);
        probed.push_back(
            {{"port", index}, {"device", path.empty() ? nlohmann::json() : nlohmann::json(path)}});
        if (!json) {
            Note("port " + std::to_string(index) + ": " +
                 (path.empty() ? std::string("nothing (only the named device is opened)")
                               : "probing " + path));
        }
    }
    CMachine host;
    std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
    nlohmann::json machines = nlohmann::json::array();
    for (CSerialMachineAvailability* record : *found) {
        const std::string name = machctl_tools::DeviceNameText(record->m_NameOfDevice);
        machines.push_back({{"name", name},
                            {"port", record->m_SerialPortIndex},
                            {"type", static_cast<int>(record->m_SerialMachineType)}});
        if (!json) {
            if (record->m_SerialPortIndex < 0) {
                std::printf("%s\n", TerminalText(name).c_str());
            } else {
                std::printf("%-16s port %ld on %s\n", TerminalText(name).c_str(),
                            record->m_SerialPortIndex,
                            TerminalText(DevicePathOf(record->m_SerialPortIndex)).c_str());
            }
        }
    }
    if (json) {
        const nlohmann::json result = {
            {"command", "list"}, {"ok", true}, {"probed", probed}, {"machines", machines}};
        std::printf("%s\n", JsonLine(result).c_str());
    }
    return kExitOk;
}

}  // namespace machctl_cli
