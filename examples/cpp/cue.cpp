// Cues the tape to a timecode and waits until the deck reports cue-up complete.
//
//   cue PORT HH:MM:SS:FF
#include <chrono>
#include <cstdio>
#include <thread>

#include "ExampleHost.h"

int main(int argc, char** argv) {
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
    if (argc < 3 || std::sscanf(argv[2], "%u:%u:%u:%u", &hours, &minutes, &seconds, &frames) != 4 ||
        hours > 23 || minutes > 59 || seconds > 59 || frames > 29) {
        std::fprintf(stderr, "usage: %s PORT HH:MM:SS:FF\n", argv[0]);
        return 2;
    }
    CSonyMachine deck;
    if (!ConnectToDeck(deck, argc, argv)) {
        return 1;
    }
    CTimeCode target;
    target.SetHours(static_cast<unsigned char>(hours));
    target.SetMinutes(static_cast<unsigned char>(minutes));
    target.SetSeconds(static_cast<unsigned char>(seconds));
    target.SetFrames(static_cast<unsigned char>(frames));
    const long result = deck.Cue(target);  // returns once the deck took the command
    if (result != 0) {
        std::printf("cue refused: code 0x%08lX\n", static_cast<unsigned long>(result));
        return 1;
    }
    std::printf("cueing to %s\n", TimeCodeText(target).c_str());
    // The seek takes as long as the tape needs; the state says when it is done.
    for (int waited = 0; waited < 300; ++waited) {
        if (deck.GetDeviceState() == eMachineStateCued) {
            CTimeCode now;
            deck.GetTimeCode(now);
            std::printf("cue-up complete at %s\n", TimeCodeText(now).c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("no cue-up within 30 seconds\n");
    return 1;
}
