// Plays for two seconds, reading the tape timecode twice a second, then stops.
//
//   play_timecode PORT
#include <chrono>
#include <cstdio>
#include <thread>

#include "ExampleHost.h"

int main(int argc, char** argv) {
    CSonyMachine deck;
    if (!ConnectToDeck(deck, argc, argv)) {
        return 1;
    }
    CTimeCode start;
    long result = deck.GetTimeCode(start);
    if (result == 0) {
        result = deck.Play();
    }
    if (result != 0) {
        std::printf("the deck refused: code 0x%08lX\n", static_cast<unsigned long>(result));
        return 1;
    }
    CTimeCode now;
    for (int reading = 0; reading < 4; ++reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (deck.GetTimeCode(now) == 0) {
            std::printf("timecode %s\n", TimeCodeText(now).c_str());
        }
    }
    deck.Stop();
    // Frame counts compare and subtract across minutes and drop-frame gaps.
    const long played = now.GetTotalFrames() - start.GetTotalFrames();
    std::printf("played %ld frames from %s\n", played, TimeCodeText(start).c_str());
    return played > 0 ? 0 : 1;
}
