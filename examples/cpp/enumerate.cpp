// Lists the ports where a Sony machine answers, then connects to the first one found.
//
//   enumerate [INDEX=PATH ...]
//
// On POSIX, INDEX=PATH says which device file a port index opens (1=/dev/ttyUSB0); an index
// not named opens /dev/comN when it exists, else /dev/ttyS(N-1). Windows probes
// \\.\EncPort1 and COM1 to COM4.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/Machine.h"
#include "sony/SonyMachine.h"
#ifndef _WIN32
#include "serial/SerialPortPaths.h"
#endif

// Display names are UTF-16; the library's own are ASCII.
static std::string Narrow(const unsigned short* name) {
    std::string text;
    for (int i = 0; i < 32 && name[i] != 0; ++i) {
        text += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    }
    return text;
}

// Applies the INDEX=PATH arguments; Windows names its ports itself and takes none.
static bool MapPorts(int argc, char** argv) {
#ifdef _WIN32
    (void)argv;
    return argc == 1;
#else
    for (int i = 1; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (equals == nullptr ||
            !MachctlMapSerialPort(std::strtol(argv[i], nullptr, 10), equals + 1)) {
            return false;
        }
    }
    return true;
#endif
}

int main(int argc, char** argv) {
    if (!MapPorts(argc, argv)) {
        std::fprintf(stderr, "usage: %s [INDEX=PATH ...]\n", argv[0]);
        return 2;
    }
    CMachine host;  // a plain machine enumerates; the list lives as long as it does
    long firstPort = -1;
    for (CSerialMachineAvailability* record : *host.QuerryHardware()) {
        std::printf("found \"%s\"\n", Narrow(record->m_NameOfDevice).c_str());
        if (firstPort < 0 && record->m_SerialMachineType == eSerialMachineSony) {
            firstPort = record->m_SerialPortIndex;
        }
    }
    if (firstPort < 0) {
        std::printf("no deck answered\n");
        return 1;
    }
    CSonyMachine deck;
    deck.SetSerialPortIndex(firstPort);
    if (!deck.EstablishCommunication()) {
        std::printf("the deck on port %ld no longer answers\n", firstPort);
        return 1;
    }
    std::printf("connected to port %ld: state %d, remote %s\n", firstPort,
                static_cast<int>(deck.GetDeviceState()), deck.InRemoteMode() ? "yes" : "no");
    return 0;
}
