#include "tools/machctl/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/DeckSettings.h"
#include "timecode/TimeCode.h"
#include "tools/machctl/Output.h"

namespace machctl_cli {
namespace {

const long kLargestPort = 255;

enum class Takes { Nothing, One, MaybeOne, Many };

struct CommandInfo {
    const char* name;
    Takes takes;
    const char* argument;  // the positional argument's name
    const char* argumentType;
    const char* summary;
    const char* example;
};

const CommandInfo kCommands[] = {
    {"list", Takes::Nothing, nullptr, nullptr, "list the ports 0 to 4 where a deck answers",
     "machctl list"},
    {"ports", Takes::Nothing, nullptr, nullptr,
     "list the serial devices present, without opening any", "machctl ports"},
    {"status", Takes::Nothing, nullptr, nullptr,
     "model, video system, transport state, remote and standby flags, status bits, timecode",
     "machctl --device /dev/ttyUSB0 status"},
    {"tc", Takes::Nothing, nullptr, nullptr,
     "read the tape timecode (--watch: keep reading; --timecode picks the source)",
     "machctl --timecode vitc tc --watch --count 10 --json"},
    {"play", Takes::Nothing, nullptr, nullptr, "play (20 01)", "machctl play"},
    {"stop", Takes::Nothing, nullptr, nullptr, "stop (20 00)", "machctl stop"},
    {"rew", Takes::Nothing, nullptr, nullptr, "rewind (20 20)", "machctl rew"},
    {"ff", Takes::Nothing, nullptr, nullptr, "fast forward (20 10)", "machctl ff"},
    {"eject", Takes::Nothing, nullptr, nullptr, "eject the tape (20 0F)", "machctl eject"},
    {"release", Takes::Nothing, nullptr, nullptr, "release the tape: standby off (20 04)",
     "machctl release"},
    {"standby", Takes::Nothing, nullptr, nullptr, "standby on: the tape threaded and ready (20 05)",
     "machctl standby"},
    {"pause", Takes::Nothing, nullptr, nullptr, "hold a still picture", "machctl pause"},
    {"record", Takes::Nothing, nullptr, nullptr, "record (20 02)", "machctl record"},
    {"preroll", Takes::Nothing, nullptr, nullptr, "roll up to the edit's in point (20 30)",
     "machctl preroll"},
    {"edit", Takes::One, "on|off", "WORD",
     "edit on (20 65) punches into record, edit off (20 64) out of it", "machctl edit on"},
    {"in-entry", Takes::Nothing, nullptr, nullptr,
     "take the tape's timecode as the edit's in point (40 10)", "machctl in-entry"},
    {"out-entry", Takes::Nothing, nullptr, nullptr,
     "take the tape's timecode as the edit's out point (40 11)", "machctl out-entry"},
    {"preview", Takes::Nothing, nullptr, nullptr, "preview the edit (20 40)", "machctl preview"},
    {"review", Takes::Nothing, nullptr, nullptr, "review the edit (20 41)", "machctl review"},
    {"auto-edit", Takes::Nothing, nullptr, nullptr, "record between the in and out points (20 42)",
     "machctl auto-edit"},
    {"local", Takes::One, "disable|enable", "WORD",
     "local disable (00 0C) locks the deck's panel against local control, enable (00 1D) frees "
     "it",
     "machctl local disable"},
    {"step", Takes::MaybeOne, "+|-", "DIRECTION",
     "one frame forward (+, the default: 20 14) or back (-: 20 24), then a still",
     "machctl step -"},
    {"shuttle", Takes::One, "SPEED", "DECIMAL",
     "run at SPEED times play speed (a decimal number); negative is reverse",
     "machctl shuttle -2.5"},
    {"var", Takes::One, "SPEED", "DECIMAL",
     "var speed at SPEED times play speed (21 12 / 21 22), for an edit's playback; negative is "
     "reverse, zero is refused (pause holds a still)",
     "machctl var -- -0.5"},
    {"jog", Takes::One, "FRAMES", "INTEGER",
     "move the tape by FRAMES frames (a whole number, at the tape's frame rate); negative is "
     "back",
     "machctl jog -- -10"},
    {"cue", Takes::One, "TIMECODE", "HH:MM:SS:FF",
     "cue up to HH:MM:SS:FF (--wait: until the deck reports cue-up complete)",
     "machctl cue 01:02:03:04 --wait"},
    {"raw", Takes::Many, "HEX", "BYTES",
     "send a command block (CMD-1 CMD-2 DATA..., 2 to 17 bytes in hexadecimal; the checksum is "
     "added) and show the deck's reply",
     "machctl raw 61 0C 03"},
    {"caps", Takes::Nothing, nullptr, nullptr, "the machine's capabilities", "machctl caps --json"},
    {"watch", Takes::Nothing, nullptr, nullptr,
     "a live panel: space play/stop, J K L shuttle, arrows jog, q quit", "machctl --emulate watch"},
};

const char* const kGlobalNote =
    "The global options (--port, --device, --emulate, --json, --timecode, --status-bytes, "
    "--fixed-timing) go before or after the command; machctl --help lists them.";

bool IsNumericCommand(const std::string& name) {
    return name == "shuttle" || name == "var" || name == "jog";
}

struct TimeSourceWord {
    const char* word;
    ESonyTimeSource source;
};

const TimeSourceWord kTimeSources[] = {
    {"auto", eSonyTimeSourceAuto},     {"ltc", eSonyTimeSourceLtc},
    {"vitc", eSonyTimeSourceVitc},     {"timer1", eSonyTimeSourceTimer1},
    {"timer2", eSonyTimeSourceTimer2},
};

bool ParseTimeSource(const std::string& word, ESonyTimeSource* source) {
    for (const TimeSourceWord& known : kTimeSources) {
        if (word == known.word) {
            *source = known.source;
            return true;
        }
    }
    return false;
}

// The words a command takes, and the one each stands for.
bool ParseWord(const std::string& command, std::string* argument, std::string* error) {
    struct Word {
        const char* command;
        const char* given;
        const char* meant;
    };
    const Word words[] = {
        {"edit", "on", "on"},
        {"edit", "off", "off"},
        {"local", "disable", "disable"},
        {"local", "enable", "enable"},
        {"step", "", "+"},
        {"step", "+", "+"},
        {"step", "-", "-"},
        {"step", "forward", "+"},
        {"step", "back", "-"},
    };
    for (const Word& word : words) {
        if (command == word.command && *argument == word.given) {
            *argument = word.meant;
            return true;
        }
    }
    const char* wanted = command == "edit"    ? "on or off"
                         : command == "local" ? "disable or enable"
                                              : "+ (forward) or - (back)";
    *error = command + " takes " + wanted + ", not '" + *argument + "'";
    return false;
}

bool ParseTimeCode(const std::string& text, std::uint32_t* word) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    char sep = 0, tail = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':' && c != ';') {
            return false;  // sscanf would take signs and spaces
        }
    }
    if (std::sscanf(text.c_str(), "%u:%u:%u%c%u%c", &h, &m, &s, &sep, &f, &tail) != 5 ||
        (sep != ':' && sep != ';') || h > 23 || m > 59 || s > 59 || f > 29) {
        return false;
    }
    CTimeCode value;
    value.SetHours(static_cast<unsigned char>(h));
    value.SetMinutes(static_cast<unsigned char>(m));
    value.SetSeconds(static_cast<unsigned char>(s));
    value.SetFrames(static_cast<unsigned char>(f));
    *word = value.GetEncodedTimeCodeHMSF();
    return true;
}

// A token such as -inf or -.5 after shuttle or jog would be taken for an option; say what a
// number looks like instead.
bool RefusesOptionLikeNumber(int argc, char** argv, std::string* message) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return false;
        }
        const std::string next = argv[i + 1];
        if (IsNumericCommand(arg) && next.size() > 1 && next[0] == '-' && next[1] != '-' &&
            !std::isdigit(static_cast<unsigned char>(next[1])) && next != "-h") {
            *message = "'" + next + "' is not a decimal number: " + arg +
                       " takes a number such as -2 or -0.5 (infinity and NaN are refused)";
            return true;
        }
    }
    return false;
}

bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

// Checks and converts what the parser collected as text.
bool CheckValues(const std::string& portText, const std::string& countText,
                 const std::string& timeoutText, const std::string& timeSourceText,
                 const std::string& statusBytesText, Options* options, std::string* error) {
    if (!portText.empty() && !ParseDecimalLong(portText, 0, kLargestPort, &options->port)) {
        *error = "--port takes a port index from 0 to " + std::to_string(kLargestPort) + ", not '" +
                 portText + "'";
        return false;
    }
    if (!countText.empty() && !ParseDecimalLong(countText, 1, 1000000, &options->count)) {
        *error = "--count takes a number of readings from 1 to 1000000, not '" + countText + "'";
        return false;
    }
    if (!timeoutText.empty() && !ParseDecimalLong(timeoutText, 1, 3600, &options->timeoutSeconds)) {
        *error = "--timeout takes seconds from 1 to 3600, not '" + timeoutText + "'";
        return false;
    }
    long statusBytes = options->statusBytes;
    if (!statusBytesText.empty() && !ParseDecimalLong(statusBytesText, 1, 15, &statusBytes)) {
        *error = "--status-bytes takes a number of status bytes from 1 to 15, not '" +
                 statusBytesText + "'";
        return false;
    }
    options->statusBytes = static_cast<int>(statusBytes);
    if (!timeSourceText.empty() && !ParseTimeSource(timeSourceText, &options->timeSource)) {
        *error = "--timecode takes ltc, vitc, timer1, timer2 or auto, not '" + timeSourceText + "'";
        return false;
    }
    const std::string& command = options->command;
    const bool tunesTheMachine =
        !timeSourceText.empty() || !statusBytesText.empty() || options->fixedTiming;
    if ((command == "list" || command == "ports") && tunesTheMachine) {
        *error = command +
                 " talks to no deck of its own: --timecode, --status-bytes and --fixed-timing go "
                 "with the commands that do";
        return false;
    }
    if ((command == "raw" || command == "caps") && !timeSourceText.empty()) {
        *error = "--timecode picks the source of timecode readings, and " + command + " reads none";
        return false;
    }
    const std::string& argument = options->argument;
    if ((command == "edit" || command == "local" || command == "step") &&
        !ParseWord(command, &options->argument, error)) {
        return false;
    }
    if (command == "raw" && !ParseCommandBlock(options->rawWords, &options->rawBlock, error)) {
        return false;
    }
    if (command == "var" &&
        (!ParseDecimalDouble(argument, &options->speed) || options->speed == 0)) {
        *error =
            "the var speed must be a decimal number other than zero, such as 0.5 or -2, not '" +
            argument + "' (pause holds a still picture)";
        return false;
    }
    if (command == "shuttle" && !ParseDecimalDouble(argument, &options->speed)) {
        *error =
            "the shuttle speed must be a decimal number, such as 2 or -0.5, not '" + argument + "'";
        return false;
    }
    if (command == "jog" && !ParseDecimalLong(argument, INT32_MIN, INT32_MAX, &options->frames)) {
        *error = "jog takes a whole number of frames, not '" + argument + "'";
        return false;
    }
    if (command == "cue" && !ParseTimeCode(argument, &options->targetWord)) {
        *error = "'" + argument +
                 "' is not a timecode: HH:MM:SS:FF with hours 0-23, minutes and seconds 0-59, "
                 "frames 0-29";
        return false;
    }
    if (command == "watch" && options->json) {
        *error = "watch is a panel for a terminal; --json goes with the other commands";
        return false;
    }
    return true;
}

}  // namespace

bool ParseDecimalLong(const std::string& text, long low, long high, long* value) {
    std::size_t digits = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digits == text.size()) {
        return false;
    }
    for (std::size_t i = digits; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < low || parsed > high) {
        return false;
    }
    *value = static_cast<long>(parsed);
    return true;
}

bool ParseDecimalDouble(const std::string& text, double* value) {
    std::size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    int digits = 0;
    int points = 0;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++digits;
        } else if (text[i] == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

bool ParseCommandBlock(const std::vector<std::string>& words, std::vector<unsigned char>* block,
                       std::string* error) {
    const std::size_t kShortest = 2;  // CMD-1, CMD-2
    const std::size_t kLongest = 17;  // and 15 data bytes
    block->clear();
    for (const std::string& word : words) {
        for (std::size_t i = 0; i < word.size(); i += 2) {
            const std::string pair = word.substr(i, 2);
            if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
                !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
                *error =
                    "'" + word + "' is not hexadecimal bytes: raw takes bytes such as 61 0C 03";
                return false;
            }
            if (block->size() == kLongest) {
                *error = "a command block holds at most 17 bytes (CMD-1, CMD-2 and 15 data bytes)";
                return false;
            }
            block->push_back(static_cast<unsigned char>(std::strtoul(pair.c_str(), nullptr, 16)));
        }
    }
    if (block->size() < kShortest) {
        *error = "a command block has at least CMD-1 and CMD-2";
        return false;
    }
    const std::size_t counted = (*block)[0] & 0x0Fu;
    if (counted != block->size() - kShortest) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "CMD-1 %02X says %zu data byte%s follow%s CMD-2, but %zu do: its low "
                      "nibble is the data count",
                      (*block)[0], counted, counted == 1 ? "" : "s", counted == 1 ? "s" : "",
                      block->size() - kShortest);
        *error = text;
        return false;
    }
    return true;
}

int ParseCommandLine(int argc, char** argv, Options* options) {
    const bool json = WantsJson(argc, argv);
    std::string message;
    if (RefusesOptionLikeNumber(argc, argv, &message)) {
        return UsageError(json, "", message);
    }
    CLI::App app{"Drives a Sony 9-pin video tape deck on a serial port.", "machctl"};
    app.set_version_flag("--version", std::string("machctl ") + MACHCTL_VERSION);
    app.require_subcommand(0, 1);
    app.allow_extras();  // collected and reported below, in the command's own words
    std::string portText;
    std::string countText;
    std::string timeoutText;
    std::string helpTopic;
    app.add_option("--port", portText,
                   "port index: 0 is EncPort, N is COMN (default 1); on Linux COMN opens "
                   "/dev/comN or /dev/ttyS(N-1)")
        ->type_name("N");
    CLI::Option* device = app.add_option("--device", options->device,
                                         "the device file of that port (a USB "
                                         "adapter, a pty); no other device is opened")
                              ->type_name("PATH");
    CLI::Option* emulate =
        app.add_flag("--emulate", options->emulate,
                     "--emulate[=OPTS]: run an emulated deck on a pseudo-terminal as that port; "
                     "OPTS are deck options key=value,... (below)");
    emulate->excludes(device);
    app.add_flag("--json", options->json, "print results as JSON, one object a line");
    std::string timeSourceText;
    std::string statusBytesText;
    app.add_option("--timecode", timeSourceText,
                   "the time source: ltc, vitc, timer1, timer2, or auto (the deck's choice, the "
                   "default); readings say which kind the deck returned")
        ->type_name("SOURCE");
    app.add_option("--status-bytes", statusBytesText,
                   "status bytes to ask for, 1 to 15 (default 15); for decks that return fewer")
        ->type_name("N");
    app.add_flag("--fixed-timing", options->fixedTiming,
                 "no prompt replies: pause 10 ms after each read that finds the reply "
                 "incomplete, as the plain Sony machine does");
    app.footer(std::string("Deck options for --emulate:\n") + machctl::emulator::DeckOptionsHelp() +
               "\nExit status: 0 done, 1 the machine reported a failure, 2 a usage error,\n"
               "130 or 143 stopped by SIGINT or SIGTERM. The JSON schema: docs/machctl-json.md.\n"
               "help COMMAND or COMMAND --help shows one command with an example.\n");

    CLI::Option* watch = nullptr;
    CLI::Option* wait = nullptr;
    for (const CommandInfo& info : kCommands) {
        CLI::App* sub = app.add_subcommand(info.name, info.summary);
        sub->fallthrough();
        sub->footer(std::string("Example:\n  ") + info.example + "\n\n" + kGlobalNote + "\n");
        if (info.takes == Takes::One || info.takes == Takes::MaybeOne) {
            CLI::Option* argument = sub->add_option(info.argument, options->argument, info.summary)
                                        ->type_name(info.argumentType);
            argument->required(info.takes == Takes::One);
        } else if (info.takes == Takes::Many) {
            sub->add_option(info.argument, options->rawWords, info.summary)
                ->required()
                ->type_name(info.argumentType);
        }
        if (std::strcmp(info.name, "tc") == 0) {
            watch = sub->add_flag("--watch", options->watch, "keep reading, five times a second");
            sub->add_option("--count", countText, "stop after N readings")
                ->type_name("N")
                ->needs(watch);
        }
        if (std::strcmp(info.name, "cue") == 0) {
            wait = sub->add_flag("--wait", options->wait,
                                 "wait until cue-up complete, showing progress");
            sub->add_option("--timeout", timeoutText, "give up waiting after S seconds (120)")
                ->type_name("S")
                ->needs(wait);
        }
    }
    CLI::App* help = app.add_subcommand("help", "help COMMAND: one command with an example");
    help->add_option("COMMAND", helpTopic, "the command");

    // --emulate takes its deck options only with '=', so the word after it is the command:
    // the options are taken here and the parser sees a flag.
    std::vector<std::string> arguments;
    const std::string kEmulateWith = "--emulate=";
    for (int i = argc - 1; i > 0; --i) {
        const bool optionsEnded = std::find(argv + 1, argv + i, std::string("--")) != argv + i;
        const std::string arg = argv[i];
        if (!optionsEnded && arg.rfind(kEmulateWith, 0) == 0) {
            options->emulateOptions = arg.substr(kEmulateWith.size());
            arguments.push_back("--emulate");
        } else {
            arguments.push_back(arg);
        }
    }
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::printf("machctl %s\n", MACHCTL_VERSION);
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return UsageError(json, "", error.what());
    }
    for (const CLI::App* sub : app.get_subcommands()) {
        options->command = sub->get_name();
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        if (options->command.empty()) {
            return UsageError(
                json, "",
                (first[0] == '-' ? "unknown option '" : "unknown command '") + first + "'");
        }
        return UsageError(json, options->command,
                          first[0] == '-'
                              ? "unknown option '" + first + "'"
                              : "'" + options->command + "' takes " +
                                    (options->argument.empty() ? "no arguments" : "one argument") +
                                    ", not '" + first + "'");
    }
    if (options->command == "help") {
        if (helpTopic.empty()) {
            std::printf("%s", app.help().c_str());
            return kExitOk;
        }
        try {
            std::printf("%s", app.get_subcommand(helpTopic)->help("machctl").c_str());
        } catch (const CLI::OptionNotFound&) {
            return UsageError(json, "help", "unknown command '" + helpTopic + "'");
        }
        return kExitOk;
    }
    if (options->command.empty()) {
        return UsageError(json, "", "no command given");
    }
    std::string error;
    if (!CheckValues(portText, countText, timeoutText, timeSourceText, statusBytesText, options,
                     &error)) {
        return UsageError(json, options->command, error);
    }
    return -1;
}

}  // namespace machctl_cli
