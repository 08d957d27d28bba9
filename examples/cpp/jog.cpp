// Moves the tape by a number of frames, forward or back, and reports where it landed.
//
//   jog PORT FRAMES
#include <cstdio>
#include <cstdlib>

#include "ExampleHost.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT FRAMES (negative is back)\n", argv[0]);
        return 2;
    }
    const long frames = std::strtol(argv[2], nullptr, 10);
    CSonyMachine deck;
    if (!ConnectToDeck(deck, argc, argv)) {
        return 1;
    }
    CTimeCode before;
    CTimeCode after;
    if (deck.GetTimeCode(before) != 0) {
        std::printf("no timecode to start from\n");
        return 1;
    }
    // Jog pauses the tape, runs it at jog speed and pauses again on the target frame.
    const long result = deck.Jog(frames);
    if (result != 0 || deck.GetTimeCode(after) != 0) {
        std::printf("jog failed: code 0x%08lX\n", static_cast<unsigned long>(result));
        return 1;
    }
    std::printf("jogged from %s to %s: %ld frames\n", TimeCodeText(before).c_str(),
                TimeCodeText(after).c_str(), after.GetTotalFrames() - before.GetTotalFrames());
    return 0;
}
