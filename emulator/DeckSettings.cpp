/*
 * Turns textual deck options into a DeckSettings record and checks that the result describes a
 * deck that can run. An option list is cut into key and value pairs, each pair is applied to the
 * same record, and personalities and faults are named bundles that write into its config, timing
 * and faults parts. Since options overwrite fields in the order given, a later one wins over an
 * earlier one that touches the same field. The start position is checked against format and tape
 * only after the last option, so those may come in either order. The remaining functions supply
 * the help text, the personality table and a one-line description.
 */
#include "emulator/DeckSettings.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace machctl {
namespace emulator {
namespace {

// The protocol asks for a reply within 9 ms; slower decks are faults or personalities.
const unsigned kLongestDelayMs = 8;
// The longest pause or late acknowledgement a fault gives: far past any controller's wait.
const long kLongestFaultMs = 10000;
// A transport with mass: it follows a command a frame or so later and comes down from full
// shuttle to a still in a second. The longest response and the steepest ramp an option takes.
const long kHeavyResponseMs = 40;
const long kHeavyRampPerSecond = 50;
const long kLongestResponseMs = 1000;
const long kSteepestRamp = 100000;

// Accepts a whole decimal number within low to high, both ends included, and writes *value only on
// success. Callers lean on that: their number keeps its initial 0 after a refusal.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Text without digits leaves end at its first character, and "8x" leaves it at the x, so both
    // fail the first test. A number too big for long comes back from strtol as the largest or
    // smallest long, which the range test refuses as long as the caller's bounds lie inside those
    // extremes.
    if (*end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

// Reads HH:MM:SS:FF with a colon, semicolon or dot before the frames. The format is not known
// here, so frames up to 29 pass even for 24 or 25 fps; CheckDeckSettings later tests the start
// position against the format's own counting. A refused text leaves *label as it was.
bool ParseLabel(const std::string& text, Label* label) {
    int h = 0, m = 0, s = 0, f = 0;
    char tail = 0;
    char sep = 0;
    // Exactly five conversions must succeed. The sixth, tail, exists to catch trailing text:
    // "01:00:00:00x" converts six and is refused, while "01:00:00" stops short of five.
    if (std::sscanf(text.c_str(), "%d:%d:%d%c%d%c", &h, &m, &s, &sep, &f, &tail) != 5 ||
        (sep != ':' && sep != ';' && sep != '.') || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 ||
        s > 59 || f < 0 || f > 29) {
        return false;
    }
    *label = Label{h, m, s, f};
    return true;
}

// Writes just the fields that make up the named personality and resets nothing else, so several
// can be stacked: pal-deck followed by short-status keeps the 25 fps tape and also limits the
// status bytes.
bool ApplyPersonality(const std::string& name, DeckSettings* settings) {
    if (name == "studio") {
        settings->timing.delayUs = 2000;
    } else if (name == "usb-adapter") {
        // This branch leaves delayUs alone, so the 16 to 20 ms hold only while the delay is 2 ms.
        settings->faults.lateReplyUs = 14000;  // with the 2 ms delay: 16 to 20 ms late
        settings->timing.jitterUs = 4000;
    } else if (name == "device-type") {
        settings->config.answersDeviceType = true;
    } else if (name == "no-device-type") {
        settings->config.answersDeviceType = false;
    } else if (name == "short-status") {
        settings->config.statusBytesLimit = 10;
    } else if (name.rfind("short-status-", 0) == 0) {
        long count = 0;
        // The prefix is 13 characters long, so "short-status-9" leaves "9". A bare "short-status-"
        // leaves an empty text, which ParseNumber refuses. The limit stops at 15 because 16 is the
        // full set of status bytes.
        if (!ParseNumber(name.substr(13), 1, 15, &count)) {
            return false;
        }
        settings->config.statusBytesLimit = static_cast<int>(count);
    } else if (name == "pal-deck") {
        settings->config.format = TapeFormat::Pal25;
        settings->config.deviceType[0] = 0x21;  // BVW-75, 625/50
        settings->config.deviceType[1] = 0x25;
        settings->config.colourFrame = true;
    } else if (name == "film-deck") {
        settings->config.format = TapeFormat::Film24;
        settings->config.deviceType[0] = 0x32;  // DVR-2000, 24 fps
        settings->config.deviceType[1] = 0x10;
    } else if (name == "heavy-transport") {
        settings->config.responseUs = kHeavyResponseMs * 1000;
        settings->config.rampPerSecond = kHeavyRampPerSecond;
    } else if (name == "dvw-deck") {
        settings->config.deviceType[0] = 0xB0;  // DVW-500, 525/60
        settings->config.deviceType[1] = 0x30;
    } else {
        return false;
    }
    // Reached only for a known name. With stacked personalities the last name is the one kept and
    // shown by DescribeDeck, though the fields set by the earlier ones stay.
    settings->personality = name;
    return true;
}

// Each fault sets fields of its own, so repeated fault options add up. For the faults that take a
// number, the parse is part of the branch condition: a missing or out-of-range number falls
// through to the final else and is refused like an unknown name.
bool ApplyFault(const std::string& fault, DeckSettings* settings) {
    DeckFaults& faults = settings->faults;
    // Without an equals sign find gives npos, and substr(0, npos) takes the whole text as the
    // name, leaving the value empty.
    const std::size_t equals = fault.find('=');
    const std::string name = fault.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : fault.substr(equals + 1);
    long count = 0;
    if (name == "no-reply") {
        faults.noReply = true;
    } else if (name == "partial") {
        faults.partialReply = true;
    } else if (name == "garbage") {
        faults.garbage = true;
    } else if (name == "checksum") {
        faults.wrongChecksum = true;
    } else if (name == "late") {
        // Shares its field with the usb-adapter personality, so whichever of the two comes later
        // sets the lateness.
        faults.lateReplyUs = 50000;  // past the controller's polling window
    } else if (name == "nak") {
        faults.nakEverything = true;
    } else if (name == "drop-line" && ParseNumber(value, 0, 1000000, &count)) {
        faults.dropLineAfter = static_cast<int>(count);
    } else if (name == "drop-first" && ParseNumber(value, 0, 1000000, &count)) {
        faults.dropFirst = static_cast<unsigned>(count);
    } else if (name == "pause") {
        // N:M, a pause of M ms after the first N bytes of each reply
        const std::size_t colon = value.find(':');
        // For "3:500" the first number becomes count 3 and the second pauseMs 500, stored as
        // 500000 us. Both parts must parse before either fault field is written.
        long pauseMs = 0;
        if (colon == std::string::npos ||
            !ParseNumber(value.substr(0, colon), 1, static_cast<long>(kLongestBlock), &count) ||
            !ParseNumber(value.substr(colon + 1), 0, kLongestFaultMs, &pauseMs)) {
            return false;
        }
        faults.pauseAfterBytes = static_cast<unsigned>(count);
        faults.pauseUs = static_cast<std::uint32_t>(pauseMs * 1000);
    } else if (name == "ack-after" && ParseNumber(value, 1, kLongestFaultMs, &count)) {
        faults.ackAfterUs = static_cast<std::uint32_t>(count * 1000);
    } else if (name == "status-only" && ParseNumber(value, 1, 1000000, &count)) {
        faults.onlyStatusSense = static_cast<unsigned>(count);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. It only describes: a new personality also needs its branch in ApplyPersonality and its
// name in DeckOptionsHelp.
const std::vector<Personality>& Personalities() {
    static const std::vector<Personality> personalities = {
        {"studio", "a studio VTR: replies 2 ms after each command"},
        {"usb-adapter", "a deck behind a USB-RS422 adapter: replies arrive 16 to 20 ms late"},
        {"device-type", "answers the device type request (00 11) with its model code"},
        {"no-device-type", "refuses the device type request with a NAK"},
        {"short-status", "returns at most 10 status bytes, however many are asked for"},
        {"short-status-9",
         "returns at most 9 status bytes; short-status-1 to -15 give each length"},
        {"pal-deck", "a 625/50 deck (BVW-75, 21 25) with a 25 fps tape, colour-framed"},
        {"film-deck", "a 24 fps deck (DVR-2000, 32 10) with a 24 fps tape"},
        {"dvw-deck", "a 525/60 deck of another model code (DVW-500, B0 30)"},
        {"heavy-transport",
         "a transport with mass: follows each command 40 ms later, changes speed by at most "
         "50 x play a second"},
    };
    return personalities;
}

// Applies one option. An unknown key returns at once with its own message, while a bad value sets
// ok to false and gets the shared message at the end. Options that act as switches, such as local
// or trace, ignore their value. The settings may already be changed when this returns false, so a
// caller should not go on with them. It does not check start against the tape; call
// CheckDeckSettings after the last option.
bool ApplyDeckOption(const std::string& key, const std::string& value, DeckSettings* settings,
                     std::string* error) {
    long number = 0;
    bool ok = true;
    if (key == "format") {
        if (value == "ndf" || value == "30") {
            settings->config.format = TapeFormat::NonDrop30;
        } else if (value == "df" || value == "29.97") {
            settings->config.format = TapeFormat::DropFrame2997;
        } else if (value == "pal" || value == "25") {
            settings->config.format = TapeFormat::Pal25;
            // Changes the first byte alone; the default 20 25 becomes 21 25.
            settings->config.deviceType[0] = 0x21;  // a 625-line model
        } else if (value == "film") {
            settings->config.format = TapeFormat::Film24;
            settings->config.deviceType[0] = 0x22;  // a 24 fps model
        } else {
            ok = false;
        }
    } else if (key == "start") {
        ok = ParseLabel(value, &settings->config.position);
    } else if (key == "tape-start") {
        ok = ParseLabel(value, &settings->config.tapeStart);
    } else if (key == "delay") {
        ok = ParseNumber(value, 0, kLongestDelayMs, &number);
        // After a refused number this stores 0, as number was never written; ok is false then and
        // the caller learns of it. The response and ramp options work the same way.
        settings->timing.delayUs = static_cast<std::uint32_t>(number * 1000);
    } else if (key == "response") {
        ok = ParseNumber(value, 0, kLongestResponseMs, &number);
        settings->config.responseUs = static_cast<std::uint32_t>(number * 1000);
    } else if (key == "ramp") {
        ok = ParseNumber(value, 0, kSteepestRamp, &number);
        settings->config.rampPerSecond = static_cast<double>(number);
    } else if (key == "wire-speed") {
        settings->timing.wireSpeed = true;
    } else if (key == "personality") {
        ok = ApplyPersonality(value, settings);
    } else if (key == "fault") {
        ok = ApplyFault(value, settings);
    } else if (key == "local") {
        settings->config.local = true;
    } else if (key == "cued") {
        settings->config.cuedInStop = true;
    } else if (key == "colour-frame") {
        settings->config.colourFrame = true;
    } else if (key == "no-tape") {
        settings->config.cassetteIn = false;
    } else if (key == "trace") {
        settings->trace = true;
    } else {
        *error = "unknown deck option '" + key + "'";
        return false;
    }
    if (!ok) {
        *error = "bad value '" + value + "' for deck option '" + key + "'";
    }
    return ok;
}

// Applies a comma-separated list from left to right and stops at the first bad item, with the
// earlier items already applied. Spaces are not trimmed, so a blank after a comma becomes part of
// the key and makes it unknown.
bool ApplyDeckOptionList(const std::string& list, DeckSettings* settings, std::string* error) {
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Lets doubled or leading commas pass, as in "local,,trace".
        if (item.empty()) {
            continue;
        }
        // Splits at the first equals sign only, so "fault=pause=3:500" gives the key fault and the
        // value "pause=3:500", which ApplyFault splits again.
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        if (!ApplyDeckOption(key, value, settings, error)) {
            return false;
        }
    }
    // Must wait until the list is done: start, tape-start and format depend on one another, and a
    // check after each item would refuse lists that end up consistent.
    return CheckDeckSettings(*settings, error);
}

bool CheckDeckSettings(const DeckSettings& settings, std::string* error) {
    const DeckConfig& config = settings.config;
    const Label& label = config.position;
    // Converts the label to a frame count and back. A label the format does not have, such as
    // frame 27 at 25 fps, cannot come back unchanged, and the comparison below catches it.
    const Label counted = LabelOf(CountOf(label, config.format), config.format);
    if (counted.hours != label.hours || counted.minutes != label.minutes ||
        counted.seconds != label.seconds || counted.frames != label.frames) {
        *error = "start " + LabelText(label, config.format) + " is no label of " +
                 FormatName(config.format) + " counting";
        return false;
    }
    // With the default settings the tape starts at 59 x 60 x 30 = 106200 and holds 7200 x 30 =
    // 216000 frames, so last is 322200, or 02:59:00:00. The default start, 01:00:00:00, is frame
    // 108000 and lies inside. The cast drops a fraction of a frame at rates that are not whole.
    const long first = CountOf(config.tapeStart, config.format);
    const long last =
        first + static_cast<long>(config.lengthSeconds * FramesPerSecond(config.format));
    const long start = CountOf(config.position, config.format);
    // Both ends count as on the tape. Asking for a start of 00:10:00:00 alone is refused, because
    // the default tape begins at 00:59:00:00; tape-start has to move as well.
    if (start < first || start > last) {
        *error = "start " + LabelText(config.position, config.format) +
                 " is off the tape, which runs from " +
                 LabelText(LabelOf(first, config.format), config.format) + " to " +
                 LabelText(LabelOf(last, config.format), config.format) + " (tape-start moves it)";
        return false;
    }
    return true;
}

// The ranges here are typed by hand, so they must be changed together with the limits they repeat,
// such as kLongestDelayMs, kLongestResponseMs and the 1 to 15 of short-status-N.
const char* DeckOptionsHelp() {
    return "  format F        tape format: ndf (30 fps, default), df (29.97 drop-frame), pal "
           "(25),\n"
           "                  film (24)\n"
           "  start TC        timecode the tape stands at, HH:MM:SS:FF (default 01:00:00:00)\n"
           "  tape-start TC   the tape's first timecode; it holds two hours (default 00:59:00:00)\n"
           "  delay MS        reply delay, 0 to 8 ms (default 2)\n"
           "  wire-speed      send replies at 38400 baud, 286 us a byte\n"
           "  response MS     the transport follows a command MS ms later, 0 to 1000 (default 0)\n"
           "  ramp X          speed changes by at most X times play a second (default 0: at once)\n"
           "  personality P   studio, usb-adapter, device-type, no-device-type, short-status,\n"
           "                  short-status-N (1 to 15), pal-deck, film-deck, dvw-deck,\n"
           "                  heavy-transport\n"
           "  fault F         no-reply, partial, garbage, checksum, late, nak,\n"
           "                  drop-line=N (dead after N commands), drop-first=N,\n"
           "                  pause=N:M (each reply stops M ms after its first N bytes),\n"
           "                  ack-after=M (acknowledgements M ms after the command),\n"
           "                  status-only=N (answers the Nth status sense, nothing else)\n"
           "  local           the deck's local/remote switch at local\n"
           "  cued            stands stopped at a cue point: status says stop and cue-up\n"
           "                  complete until the tape moves\n"
           "  colour-frame    time replies carry the colour-frame flag\n"
           "  no-tape         no cassette in the deck\n"
           "  trace           print every command and reply\n";
}

// Shows the format, start position, last personality applied and, where set, the local switch and
// the missing tape. Faults, timing and the other options do not appear, so two differently
// configured decks can have the same description.
std::string DescribeDeck(const DeckSettings& settings) {
    std::string text = "Sony 9-pin deck, ";
    text += FormatName(settings.config.format);
    text += " tape at " + LabelText(settings.config.position, settings.config.format);
    text += ", " + settings.personality;
    if (settings.config.local) {
        text += ", local";
    }
    if (!settings.config.cassetteIn) {
        text += ", no tape";
    }
    return text;
}

}  // namespace emulator
}  // namespace machctl
