// A C++ host as one outside this tree builds it from the Windows kit alone: the extended deck
// (CSonyDeck) from the kit's headers, linked through its GNU import libraries. It establishes
// communication on the port it is given, then says what the deck is and where the tape stands.
//
//   kit_deck_host PORT
#include <cstdio>
#include <cstdlib>

#include "sony/SonyDeck.h"
#include "timecode/TimeCode.h"

int main(int argc, char** argv) {
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    CSonyDeck deck;
    deck.SetSerialPortIndex(port);
    if (!deck.EstablishCommunication()) {
        std::fprintf(stderr, "no deck answers on port %ld\n", port);
        return 1;
    }
    CTimeCode now;
    const long result = deck.GetTimeCode(now);
    const char* model = deck.GetModelName();
    std::printf("deck: %s (device type %04X), %s, %d fps, timecode %02u:%02u:%02u:%02u\n",
                model != nullptr ? model : "unknown", unsigned{deck.GetDeviceTypeCode()},
                SonyVideoSystemName(deck.GetVideoSystem()), int{deck.GetTapeFrameRate()},
                unsigned{now.GetHours()}, unsigned{now.GetMinutes()}, unsigned{now.GetSeconds()},
                unsigned{now.GetFrames()});
    return result == 0 ? 0 : 1;
}
