// A host that tells its user why a deck will not move: local mode, no tape, standby.
//
//   local_no_tape PORT
#include <cstdio>

#include "ExampleHost.h"

int main(int argc, char** argv) {
    CSonyMachine deck;
    if (!ConnectToDeck(deck, argc, argv)) {
        return 1;
    }
    // Each question reads the deck's status afresh.
    const bool remote = deck.InRemoteMode() != 0;
    const bool tape = deck.GetDeviceState() != eMachineStateNoTape;
    std::printf("control: %s\n", remote ? "remote" : "local (the deck's switch is at local)");
    std::printf("tape: %s\n", tape ? "loaded" : "no tape");
    std::printf("standby: %s\n", deck.InStandByMode() ? "on" : "off");

    const long result = deck.Play();
    if (result == 0) {
        std::printf("play: acknowledged\n");
    } else if (result == MACHERR_PLAY_FAILED) {
        std::printf("play: refused by the deck%s%s\n", remote ? "" : ", it is in local mode",
                    tape ? "" : ", it has no tape");
    } else {
        std::printf("play: no answer (code 0x%08lX)\n", static_cast<unsigned long>(result));
    }
    return remote && tape ? 0 : 3;  // 3: the deck cannot be driven now
}
