// What the examples share: open the deck named on the command line and print timecode.
#ifndef MACHCTL_EXAMPLES_EXAMPLEHOST_H
#define MACHCTL_EXAMPLES_EXAMPLEHOST_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"
#ifndef _WIN32
#include "serial/SerialPortPaths.h"
#endif

// Establishes communication with the Sony machine on the port argv[1] names. On Windows that
// is a port index (1 for COM1); on POSIX it is a device file (a tty, a USB adapter, the path
// machctl-deck prints), which the host maps to port 1.
inline bool ConnectToDeck(CSonyMachine& deck, int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [arguments]\n", argv[0]);
        return false;
    }
#ifdef _WIN32
    deck.SetSerialPortIndex(std::strtol(argv[1], nullptr, 10));
#else
    MachctlMapSerialPort(1, argv[1]);
    deck.SetSerialPortIndex(1);
#endif
    if (!deck.EstablishCommunication()) {
        std::fprintf(stderr, "%s: no deck answers on %s\n", argv[0], argv[1]);
        return false;
    }
    return true;
}

// HH:MM:SS:FF, with ';' before the frames of drop-frame timecode.
inline std::string TimeCodeText(CTimeCode& timeCode) {
    char text[24];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", unsigned{timeCode.GetHours()},
                  unsigned{timeCode.GetMinutes()}, unsigned{timeCode.GetSeconds()},
                  timeCode.GetTimeCodeFormat() == eTimeCodeFormatDropFrame ? ';' : ':',
                  unsigned{timeCode.GetFrames()});
    return text;
}

#endif
