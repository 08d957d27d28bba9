/*
 * Turns the text options of the emulated deck into a DeckSettings and checks that the result hangs
 * together. ApplyDeckOption takes one key and value, hands personalities and faults to their own
 * parsers, and writes straight into the caller's settings, so the order of options counts: a later
 * one overrides an earlier one, while breaks, repeats and damage add up. Values are first checked
 * alone, for shape and range. What depends on the format or on the tape's extent waits for
 * CheckDeckSettings, which has to run after the last option; ApplyDeckOptionList does so itself, a
 * caller applying options singly must call it.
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
// In play speeds a second: from 50 x play the ramp to a still takes 50 / 50 = 1 second.
const long kHeavyRampPerSecond = 50;
const long kLongestResponseMs = 1000;
const long kSteepestRamp = 100000;
// The longest a servo takes to lock; the archive tape's deck takes half a second.
const long kLongestServoLockMs = 10000;
const long kArchiveServoLockMs = 500;
const long kDamagedServoLockMs = 300;

// The options that take a value: "--key value" for machctl-deck, "key=value" for --emulate.
const char* const kValueOptions[] = {"format",   "start",  "tape-start",  "delay",
                                     "response", "ramp",   "servo-lock",  "break",
                                     "repeat",   "damage", "personality", "fault"};

// Takes a whole decimal number within low to high, both included. On failure *value keeps what it
// held, which callers rely on when they test several options in a row with the same variable. A
// number too large for a long comes back from strtol as the type's limit, which lies outside the
// bounds used here and is refused with the rest.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
    // On empty text strtol returns 0 with end at the terminator, which would pass the test below
    // as a valid 0 wherever 0 is in range.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The end must be the end of the text, so "12x" is refused instead of being read as 12.
    if (*end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

// Checks only the shape and the widest range of each field. Frames run up to 29 whatever the
// tape's format, because the format option may come later in the list; CheckDeckSettings refuses
// frame 27 on a 25 fps tape. Leading zeros are optional, and the separator before the frames may
// be a colon, semicolon or point without choosing a format.
bool ParseLabel(const std::string& text, Label* label) {
    int h = 0, m = 0, s = 0, f = 0;
    char tail = 0;
    char sep = 0;
    // Exactly five conversions must succeed. The sixth, tail, is there to catch text after the
    // frames: "01:00:00:00x" converts six and is refused, "01:00:00" converts fewer than five.
    if (std::sscanf(text.c_str(), "%d:%d:%d%c%d%c", &h, &m, &s, &sep, &f, &tail) != 5 ||
        (sep != ':' && sep != ';' && sep != '.') || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 ||
        s > 59 || f < 0 || f > 29) {
        return false;
    }
    *label = Label{h, m, s, f};
    return true;
}

// Two numbers as N:M, each within its bounds.
bool ParsePair(const std::string& text, long lowFirst, long highFirst, long lowSecond,
               long highSecond, long* first, long* second) {
    // The first colon divides the pair. In "1:2:3" the second half is "2:3", which ParseNumber
    // refuses. *first may already be written when the second half fails, so callers use neither
    // number unless both parsed.
    const std::size_t colon = text.find(':');
    return colon != std::string::npos &&
           ParseNumber(text.substr(0, colon), lowFirst, highFirst, first) &&
           ParseNumber(text.substr(colon + 1), lowSecond, highSecond, second);
}

// LABEL@POSITION: a break in the recorded timecode.
bool ParseBreak(const std::string& text, TimecodeBreak* cut) {
    // The position follows the @, but the label is parsed first; when the position then fails, cut
    // is left half filled, so a caller may keep it only on true.
    const std::size_t at = text.find('@');
    return at != std::string::npos && ParseLabel(text.substr(0, at), &cut->label) &&
           ParseLabel(text.substr(at + 1), &cut->at);
}

// FIRST-END@POSITION: labels from FIRST up to END recorded again at POSITION.
bool ParseRepeat(const std::string& text, RepeatedStretch* repeat) {
    const std::size_t dash = text.find('-');
    const std::size_t at = text.find('@');
    // The dash has to stand before the @, or the length at - dash - 1 would wrap round, being
    // unsigned. In "10:10:00:00-10:20:00:00@01:30:00:00" the dash is at 11 and the @ at 23, which
    // gives the end label its 11 characters.
    return dash != std::string::npos && at != std::string::npos && dash < at &&
           ParseLabel(text.substr(0, dash), &repeat->first) &&
           ParseLabel(text.substr(dash + 1, at - dash - 1), &repeat->end) &&
           ParseLabel(text.substr(at + 1), &repeat->at);
}

// FROM-TO: a damaged stretch, on the continuous count.
bool ParseDamage(const std::string& text, DamagedStretch* stretch) {
    const std::size_t dash = text.find('-');
    return dash != std::string::npos && ParseLabel(text.substr(0, dash), &stretch->from) &&
           ParseLabel(text.substr(dash + 1), &stretch->to);
}

// Lays a preset over the settings as they stand and resets nothing else, so presets combine:
// pal-deck followed by film-deck keeps the colour-frame flag of the first with the format and
// device type of the second. Only the last name is remembered. An unknown name or a bad length
// returns false before anything is changed.
bool ApplyPersonality(const std::string& name, DeckSettings* settings) {
    if (name == "studio") {
        settings->timing.delayUs = 2000;
    } else if (name == "usb-adapter") {
        // The reply delay itself is not set here, so the range given holds only while the delay
        // stands at 2 ms: 2 + 14 = 16, plus up to 4 of jitter.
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
        // The prefix "short-status-" is 13 characters long, so "short-status-9" leaves "9". The
        // range ends at 15 because 16 is the configuration's default limit and would shorten
        // nothing.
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
    } else if (name == "archive-tape") {
        // The inner order is position, then label, the reverse of the LABEL@POSITION option text:
        // the first entry equals break=10:00:00:00@01:10:00:00. The lists are assigned, not
        // appended to, so breaks given before the personality are lost and those given after it
        // are added.
        settings->config.breaks = {{{1, 10, 0, 0}, {10, 0, 0, 0}}, {{2, 0, 0, 0}, {0, 40, 0, 0}}};
        // The order here is position, first label, end label. With the break at 01:10:00:00 to
        // label 10:00:00:00, the tape at 01:20:00:00 carries 10:10:00:00, so the ten minutes just
        // before 01:30:00:00 hold the same labels that are recorded again from there to
        // 01:40:00:00.
        settings->config.repeats = {{{1, 30, 0, 0}, {10, 10, 0, 0}, {10, 20, 0, 0}}};
        settings->config.servoLockUs = kArchiveServoLockMs * 1000;
    } else if (name == "damaged-tape") {
        // Two seconds of damage. In play the lock comes 300 ms past its end, which is 9 frames at
        // 30 fps, so about 01:10:02:09. Only damage, breaks and the lock time are set; repeats
        // given earlier stay.
        settings->config.damage = {{{1, 10, 0, 0}, {1, 10, 2, 0}}};
        settings->config.breaks = {{{1, 20, 0, 0}, {1, 20, 30, 0}}};
        settings->config.servoLockUs = kDamagedServoLockMs * 1000;
    } else if (name == "dvw-deck") {
        settings->config.deviceType[0] = 0xB0;  // DVW-500, 525/60
        settings->config.deviceType[1] = 0x30;
    } else {
        return false;
    }
    settings->personality = name;
    return true;
}

// Adds one fault to those already set, so several can act together. Where a number is needed its
// parsing is part of the condition: a bad number makes the branch fail, no later name matches, and
// the last else refuses it.
bool ApplyFault(const std::string& fault, DeckSettings* settings) {
    DeckFaults& faults = settings->faults;
    // The first equals sign ends the name. The option fault=pause=4:200 arrives here as
    // "pause=4:200", already cut once by ApplyDeckOptionList, and leaves "4:200" for ParsePair.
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
        faults.lateReplyUs = 50000;  // past the controller's polling window
    } else if (name == "nak") {
        faults.nakEverything = true;
    } else if (name == "drop-line" && ParseNumber(value, 0, 1000000, &count)) {
        faults.dropLineAfter = static_cast<int>(count);
    } else if (name == "drop-first" && ParseNumber(value, 0, 1000000, &count)) {
        faults.dropFirst = static_cast<unsigned>(count);
    } else if (name == "pause") {
        // N:M, a pause of M ms after the first N bytes of each reply
        long pauseMs = 0;
        // At least one byte must go out before the pause, and N may not exceed a block's capacity.
        // M may be 0, unlike the pause of a whole line below.
        if (!ParsePair(value, 1, static_cast<long>(DEVICE_BLOCK_CAPACITY), 0, kLongestFaultMs,
                       &count, &pauseMs)) {
            return false;
        }
        faults.pauseAfterBytes = static_cast<unsigned>(count);
        // At most 10000 ms, so the product of 10,000,000 us fits the 32-bit field.
        faults.pauseUs = static_cast<std::uint32_t>(pauseMs * 1000);
    } else if (name == "pause-line") {
        // N:M, after N commands the line is dead for M ms, then the deck answers again
        long pauseMs = 0;
        // N may be 0, which puts the pause before the first command, but M must be at least 1 ms.
        if (!ParsePair(value, 0, 1000000, 1, kLongestFaultMs, &count, &pauseMs)) {
            return false;
        }
        faults.pauseLineAfter = static_cast<unsigned>(count);
        faults.pauseLineUs = static_cast<std::uint32_t>(pauseMs * 1000);
    } else if (name == "ack-after" && ParseNumber(value, 1, kLongestFaultMs, &count)) {
        faults.ackAfterUs = static_cast<std::uint32_t>(count * 1000);
    } else if (name == "status-only" && ParseNumber(value, 1, 1000000, &count)) {
        faults.onlyStatusSense = static_cast<unsigned>(count);
    } else if (name == "refuse-cue" && equals == std::string::npos) {
        // Only the bare word comes here, since the test is for the equals sign and not for an
        // empty value. "refuse-cue=" goes on to the branch with a number and is refused there.
        faults.refuseCues = kRefuseEveryCue;
    } else if (name == "refuse-cue" && ParseNumber(value, 1, 1000000, &count)) {
        faults.refuseCues = static_cast<unsigned>(count);
    } else if (name == "cue-stall" && equals == std::string::npos) {
        faults.cueStall = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The names and descriptions for showing to a user. ApplyPersonality does not read this list, so a
// new personality needs a branch there, an entry here and its name in DeckOptionsHelp. The entry
// short-status-9 stands for the whole family of lengths. The list is built on the first call and
// the reference stays valid for the rest of the program.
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
        {"archive-tape",
         "an archive tape whose recorded timecode breaks: at counter 01:10:00:00 it jumps to "
         "10:00:00:00, counter 01:30:00:00 to 01:40:00:00 repeats labels 10:10:00:00 to "
         "10:20:00:00 (recorded over), at counter 02:00:00:00 it goes back to 00:40:00:00; the "
         "servo locks 500 ms after play starts"},
        {"damaged-tape",
         "a damaged tape: on counter 01:10:00:00 to 01:10:02:00 the servo unlocks and LTC and "
         "VITC hold the label before it; at counter 01:20:00:00 the labels jump 30 s ahead to "
         "01:20:30:00; the servo locks 300 ms after play starts and after the damage"},
        {"heavy-transport",
         "a transport with mass: follows each command 40 ms later, changes speed by at most "
         "50 x play a second"},
    };
    return personalities;
}

// Returns false with *error filled for an unknown key or a bad value. Options without a value
// ignore whatever value is passed. After false the settings may no longer be as they were: a
// refused number leaves number at 0, and that 0 is what its field gets.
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
            // Only the first byte changes. With the default second byte this gives 21 25, the same
            // code as pal-deck; ndf and df leave the device type as it stands.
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
        settings->timing.delayUs = static_cast<std::uint32_t>(number * 1000);
    } else if (key == "response") {
        ok = ParseNumber(value, 0, kLongestResponseMs, &number);
        settings->config.responseUs = static_cast<std::uint32_t>(number * 1000);
    } else if (key == "ramp") {
        ok = ParseNumber(value, 0, kSteepestRamp, &number);
        settings->config.rampPerSecond = static_cast<double>(number);
    } else if (key == "servo-lock") {
        ok = ParseNumber(value, 0, kLongestServoLockMs, &number);
        settings->config.servoLockUs = static_cast<std::uint32_t>(number * 1000);
    } else if (key == "break") {
        // Parsed into a local and appended only when whole, because the parser may fill one label
        // and then fail on the other. Repeat and damage do the same.
        TimecodeBreak cut;
        ok = ParseBreak(value, &cut);
        if (ok) {
            settings->config.breaks.push_back(cut);
        }
    } else if (key == "repeat") {
        RepeatedStretch repeat;
        ok = ParseRepeat(value, &repeat);
        if (ok) {
            settings->config.repeats.push_back(repeat);
        }
    } else if (key == "damage") {
        DamagedStretch stretch;
        ok = ParseDamage(value, &stretch);
        if (ok) {
            settings->config.damage.push_back(stretch);
        }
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
    // Reached by known keys only; an unknown one has returned above with its own message.
    if (!ok) {
        *error = "bad value '" + value + "' for deck option '" + key + "'";
    }
    return ok;
}

// Applies the items from left to right and stops at the first bad one, leaving the earlier ones
// applied. The check waits for the end because options lean on each other:
// "start=05:00:00:00,tape-start=04:59:00:00" is valid only once both are in. An empty list still
// has the given settings checked.
bool ApplyDeckOptionList(const std::string& list, DeckSettings* settings, std::string* error) {
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Skips the gaps that doubled or leading commas leave.
        if (item.empty()) {
            continue;
        }
        // Cuts at the first equals sign, so a value may hold one itself, as faults with a number
        // do. An item without one is a key with an empty value.
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        if (!ApplyDeckOption(key, value, settings, error)) {
            return false;
        }
    }
    return CheckDeckSettings(*settings, error);
}

// Changes nothing and reports the first problem it meets. The labels are checked first, since the
// later steps compare their counts and rely on each being a real label of the format on its proper
// place. Damage may lie across breaks and repeated stretches; it is compared only with other
// damage.
bool CheckDeckSettings(const DeckSettings& settings, std::string* error) {
    const DeckConfig& config = settings.config;
    const TapeFormat format = config.format;
    const auto text = [format](const Label& label) { return LabelText(label, format); };
    const long first = CountOf(config.tapeStart, format);
    // With the defaults at 30 fps, 00:59:00:00 is count 106200, two hours add 216000, and last is
    // 322200, or 02:59:00:00.
    const long last = first + static_cast<long>(config.lengthSeconds * FramesPerSecond(format));
    // Every label the options give: a label of the format's counting, a position on the tape.
    struct Given {
        const char* what;
        // Refers into the settings passed in, without a copy, so the list must not outlive this
        // call.
        const Label& label;
        // True for a place on the tape, which must lie between first and last. False for a
        // recorded label, which may be any label of the format: 10:00:00:00 is fine on a tape that
        // ends at 02:59:00:00.
        bool position;
    };
    std::vector<Given> given = {{"start", config.position, true}};
    for (const TimecodeBreak& cut : config.breaks) {
        given.push_back({"break", cut.label, false});
        given.push_back({"break at", cut.at, true});
    }
    for (const RepeatedStretch& repeat : config.repeats) {
        given.push_back({"repeat", repeat.first, false});
        given.push_back({"repeat", repeat.end, false});
        given.push_back({"repeat at", repeat.at, true});
    }
    for (const DamagedStretch& stretch : config.damage) {
        given.push_back({"damage", stretch.from, true});
        given.push_back({"damage", stretch.to, true});
    }
    for (const Given& g : given) {
        const long count = CountOf(g.label, format);
        // Catches what ParseLabel lets through, such as frame 27 at 25 fps or, in drop-frame,
        // 01:01:00:00, a label that counting skips.
        if (!IsLabelOf(g.label, format)) {
            *error = std::string(g.what) + " " + text(g.label) + " is no label of " +
                     FormatName(format) + " counting";
            return false;
        }
        // The value last itself passes, so that a damaged stretch, whose end is not included, can
        // reach up to the tape's end.
        if (g.position && (count < first || count > last)) {
            *error = std::string(g.what) + " " + text(g.label) +
                     " is off the tape, which runs from " + text(LabelOf(first, format)) + " to " +
                     text(LabelOf(last, format)) + " (tape-start moves it)";
            return false;
        }
    }
    // Repeated stretches run forward, end on the tape, and lie apart from each other and from
    // every break.
    std::vector<std::pair<long, long>> stretches;
    for (const RepeatedStretch& repeat : config.repeats) {
        const long at = CountOf(repeat.at, format);
        // The length comes from the labels but is laid out on the continuous count: 10:10:00:00 to
        // 10:20:00:00 is 18000 frames at 30 fps, so a repeat at 01:30:00:00 ends at 01:40:00:00.
        // Labels running past midnight give a negative length and are refused.
        const long length = CountOf(repeat.end, format) - CountOf(repeat.first, format);
        const std::string named =
            "repeat " + text(repeat.first) + "-" + text(repeat.end) + "@" + text(repeat.at);
        if (length <= 0 || at + length > last) {
            *error = named + (length <= 0 ? ": its end is not after its first label"
                                          : " runs past the tape's end");
            return false;
        }
        for (const auto& other : stretches) {
            // Both stretches exclude their end, so they overlap only if each starts before the
            // other ends. One that starts exactly where another stops is accepted.
            if (at < other.second && other.first < at + length) {
                *error = named + " overlaps another repeated stretch";
                return false;
            }
        }
        // Added after the comparison, so a stretch is never held against itself and each pair is
        // compared once. The finished list also serves the breaks below.
        stretches.push_back({at, at + length});
    }
    // Damaged stretches run forward and lie apart from each other.
    for (std::size_t i = 0; i < config.damage.size(); ++i) {
        const DamagedStretch& stretch = config.damage[i];
        const long from = CountOf(stretch.from, format);
        const long to = CountOf(stretch.to, format);
        const std::string named = "damage " + text(stretch.from) + "-" + text(stretch.to);
        if (to <= from) {
            *error = named + ": its end is not after its start";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            // The same half-open test as for repeats, against the stretches given earlier.
            if (from < CountOf(config.damage[j].to, format) &&
                CountOf(config.damage[j].from, format) < to) {
                *error = named + " overlaps another damaged stretch";
                return false;
            }
        }
    }
    for (std::size_t i = 0; i < config.breaks.size(); ++i) {
        const long at = CountOf(config.breaks[i].at, format);
        const std::string named = "break at " + text(config.breaks[i].at);
        for (std::size_t j = 0; j < i; ++j) {
            // Two breaks at one position would give that frame two labels.
            if (CountOf(config.breaks[j].at, format) == at) {
                *error = named + " is given twice";
                return false;
            }
        }
        for (const auto& stretch : stretches) {
            // The stretch's first frame counts as inside and its end does not: with a repeat from
            // 01:30:00:00 to 01:40:00:00, a break at 01:30:00:00 is refused and one at 01:40:00:00
            // is accepted.
            if (at >= stretch.first && at < stretch.second) {
                *error = named + " falls inside a repeated stretch";
                return false;
            }
        }
    }
    return true;
}

// Answers from kValueOptions, so a new option with a value must be added there as well as to
// ApplyDeckOption. An unknown key gives false like a plain switch; ApplyDeckOption is what reports
// it.
bool DeckOptionTakesValue(const std::string& key) {
    for (const char* option : kValueOptions) {
        if (key == option) {
            return true;
        }
    }
    return false;
}

// One constant string, not to be freed. The ranges and defaults in it are typed out and do not
// follow the constants above, so a changed limit must be changed here too. The 286 us a byte are
// 11 bits (start, eight data, parity, stop) at 38400 baud.
const char* DeckOptionsHelp() {
    return "  format F        tape format: ndf (30 fps, default), df (29.97 drop-frame), pal "
           "(25),\n"
           "                  film (24)\n"
           "  start TC        where the tape stands, HH:MM:SS:FF on its continuous count (the\n"
           "                  timers'; default 01:00:00:00)\n"
           "  tape-start TC   the tape's first timecode; it holds two hours (default 00:59:00:00)\n"
           "  delay MS        reply delay, 0 to 8 ms (default 2)\n"
           "  wire-speed      send replies at 38400 baud, 286 us a byte\n"
           "  response MS     the transport follows a command MS ms later, 0 to 1000 (default 0)\n"
           "  ramp X          speed changes by at most X times play a second (default 0: at once)\n"
           "  servo-lock MS   the servo locks MS ms after play speed in play or record, 0 to\n"
           "                  10000 (default 0), and unlocks in every other mode; until it\n"
           "                  locks, LTC and VITC repeat the label at which play began\n"
           "  break L@P       the recorded timecode (LTC, VITC) jumps to label L at tape position\n"
           "                  P (positions count the tape continuously, as start and the timers\n"
           "                  do); may be given again\n"
           "  repeat A-B@P    from position P the tape carries labels A up to B (not included)\n"
           "                  once more, then its labels go on as before; may be given again.\n"
           "                  A cue goes to the first position at or ahead of the tape carrying\n"
           "                  its label, else the last behind it; to a label past every one the\n"
           "                  tape carries it winds to the tape's end and stops there (end of\n"
           "                  tape); a label missing between them gets a NAK\n"
           "  damage A-B      a damaged stretch from position A up to B (not included): there\n"
           "                  the servo is unlocked and LTC and VITC repeat the last label read\n"
           "                  before it; it locks again at B (after servo-lock); may be given\n"
           "                  again\n"
           "  personality P   studio, usb-adapter, device-type, no-device-type, short-status,\n"
           "                  short-status-N (1 to 15), pal-deck, film-deck, dvw-deck,\n"
           "                  heavy-transport, archive-tape (breaks, a repeated stretch and a\n"
           "                  servo lock of 500 ms), damaged-tape (a damaged stretch at\n"
           "                  01:10:00:00 for 2 s, a 30 s jump at 01:20:00:00, a servo lock of\n"
           "                  300 ms)\n"
           "  fault F         no-reply, partial, garbage, checksum, late, nak,\n"
           "                  drop-line=N (dead after N commands), drop-first=N,\n"
           "                  pause=N:M (each reply stops M ms after its first N bytes),\n"
           "                  ack-after=M (acknowledgements M ms after the command),\n"
           "                  status-only=N (answers the Nth status sense, nothing else),\n"
           "                  pause-line=N:M (after N commands the deck hears nothing for\n"
           "                  M ms, then answers again), refuse-cue[=N] (the first N cue-ups,\n"
           "                  or every one, get a NAK), cue-stall (cue-ups are taken, the tape\n"
           "                  winds to the point, and cue-up complete never comes)\n"
           "  local           the deck's local/remote switch at local\n"
           "  cued            stands stopped at a cue point: status says stop and cue-up\n"
           "                  complete until the tape moves\n"
           "  colour-frame    time replies carry the colour-frame flag\n"
           "  no-tape         no cassette in the deck\n"
           "  trace           print every command and reply\n";
}

// A one-line summary of format, position and personality, with local and no tape named only when
// set. Faults, timing and damage are not told, and the personality is the last one applied even if
// later options changed what it set.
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
