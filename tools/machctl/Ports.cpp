/*
 * Ties port numbers to device paths, lists serial devices and the machines found on them, and runs
 * an emulated deck on a pseudo-terminal. ConfineToDevice changes the library's port map;
 * IsConfinedAway and RunList see the result through DevicePathOf, so it has to run before a
 * listing for the listing to respect it. The two listings collect their results as JSON and print
 * either that or text for a person. Emulation opens its line first and then serves it on a thread
 * of its own, which the destructor stops.
 */
#include "tools/machctl/Ports.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "emulator/DeckSettings.h"
#include "emulator/PtyDeck.h"
#include "machine/Machine.h"
#include "serial/SerialPortPaths.h"
#include "tools/Describe.h"
#include "tools/host/SerialPorts.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Options.h"
#include "tools/machctl/Output.h"
#include "tools/machctl/Session.h"

namespace machctl_cli {

bool ConfineToDevice(long port, const std::string& path) {
    // Blocks all probed ports first, then the code below opens one. In the other order this loop
    // would overwrite the chosen port's mapping as well.
    for (long index = 0; index < kProbedPorts; ++index) {
        MachctlMapSerialPort(index, machctl_host::UnnamedPortPath());
    }
    long systemPort = -1;
    std::string unknownName;
    // The mapping is removed only if path is the system's name for this same port. A name that
    // belongs to another port number is mapped explicitly, like any other path.
    if (machctl_host::ReadDeviceName(path, &systemPort, &unknownName) && systemPort == port) {
        return MachctlMapSerialPort(port, nullptr) != 0;  // the system's own name opens it
    }
    return MachctlMapSerialPort(port, path.c_str()) != 0;
}

bool IsConfinedAway(long port) {
    return DevicePathOf(port) == machctl_host::UnnamedPortPath();
}

std::string DevicePathOf(long port) {
    return machctl_host::PortDevice(port);
}

std::string PortText(long port) {
    return DevicePathOf(port) + " (port " + std::to_string(port) + ")";
}

int ListSerialDevices(bool json) {
    nlohmann::json devices = nlohmann::json::array();
    for (const machctl_host::SerialDevice& device : machctl_host::SystemSerialDevices()) {
        // driver is present even when it is not known, as null, while description and
        // kernel_device are left out when empty.
        nlohmann::json entry = {
            {"device", device.path},
            {"driver", device.driver.empty() ? nlohmann::json() : nlohmann::json(device.driver)},
            {"by_id", device.byId}};
        if (!device.description.empty()) {
            entry["description"] = device.description;
        }
        if (!device.kernelDevice.empty()) {
            entry["kernel_device"] = device.kernelDevice;
        }
        devices.push_back(entry);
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
        const nlohmann::json& driver = device["driver"];
        std::printf("%-16s %s\n", TerminalText(device["device"].get<std::string>()).c_str(),
                    driver.is_null() ? "(driver not known)"
                                     : TerminalText(driver.get<std::string>()).c_str());
        // Asks with contains first because indexing a const JSON object with an absent key is
        // undefined.
        for (const char* more : {"description", "kernel_device"}) {
            if (device.contains(more)) {
                std::printf("  %s\n", TerminalText(device[more].get<std::string>()).c_str());
            }
        }
        for (const nlohmann::json& alias : device["by_id"]) {
            std::printf("  %s\n", TerminalText(alias.get<std::string>()).c_str());
        }
    }
    return kExitOk;
}

Emulation::~Emulation() {
    if (m_Thread.joinable()) {
        // The order matters: the flag ends ServeDeck, join waits until the thread has left the
        // deck, and only then is the device closed. Closing it earlier would take the line away
        // from a thread still using it.
        m_Stop = true;
        m_Thread.join();
    }
    // Outside the thread's test because a Start that failed to open the line leaves a deck but no
    // thread.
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
    // trace is copied because settings is gone once Start returns. The thread also holds this, so
    // the Emulation must stay at its address while the thread runs.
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
        // An empty path marks a port that is confined away; it becomes null in the JSON and
        // "nothing" in the note.
        const std::string path = IsConfinedAway(index) ? "" : DevicePathOf(index);
        probed.push_back(
            {{"port", index}, {"device", path.empty() ? nlohmann::json() : nlohmann::json(path)}});
        if (!json) {
            // Progress goes to stderr, which leaves stdout to the machines found.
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
            // A record with a negative index has no port to look up, so its name is printed alone.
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
    // Finding no machine is still a success: the JSON has an empty machines array, and the text
    // form prints nothing on stdout.
    return kExitOk;
}

}  // namespace machctl_cli
