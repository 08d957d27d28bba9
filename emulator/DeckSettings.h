// Everything that makes up an emulated deck, and its options as a user gives them.
//
// Options are key/value pairs, the same for every runner: machctl-deck takes them as
// "--key value" (or "--flag"), machctl --emulate as "key=value,key,...". No value holds a
// comma: a list is an option given again (break=...,break=...).
#ifndef MACHCTL_EMULATOR_DECKSETTINGS_H
#define MACHCTL_EMULATOR_DECKSETTINGS_H

#include <string>
#include <vector>

#include "emulator/EmulatedDeck.h"

namespace machctl {
namespace emulator {

struct DeckSettings {
    DeckConfig config;
    ReplyTiming timing;
    DeckFaults faults;
    std::string personality = "studio";
    bool trace = false;  // runners print every command and reply
};

// Named presets of real decks' behaviour.
struct Personality {
    const char* name;
    const char* description;
};
const std::vector<Personality>& Personalities();

// Applies one option; false with a message when the key or value is not understood.
bool ApplyDeckOption(const std::string& key, const std::string& value, DeckSettings* settings,
                     std::string* error);
// False with a message when the settings describe no tape the deck can hold: a start off the
// tape, or a label the tape's counting skips.
bool CheckDeckSettings(const DeckSettings& settings, std::string* error);
// True for the options that take a value (the others are flags).
bool DeckOptionTakesValue(const std::string& key);
// Applies "key=value,key,..." as given to machctl --emulate, then checks the result.
bool ApplyDeckOptionList(const std::string& list, DeckSettings* settings, std::string* error);
// The options, for a --help text.
const char* DeckOptionsHelp();
// One line saying what deck this is.
std::string DescribeDeck(const DeckSettings& settings);

}  // namespace emulator
}  // namespace machctl

#endif
