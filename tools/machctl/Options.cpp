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

struct CommandInfo {
    const char* name;
    const char* argument;  // the positional argument's name, or null
    const char* argumentType;
    const char* summary;
    const char* example;
};

const CommandInfo kCommands[] = {
    {"list", nullptr, nullptr, "list the ports 0 to 4 where a deck answers", "machctl list"},
    {"ports", nullptr, nullptr, "list the serial devices present, without opening any",
     "machctl ports"},
    {"status", nullptr, nullptr, "transport state, remote and standby flags, status bits, timecode",
     "machctl --device /dev/ttyUSB0 status"},
    {"tc", nullptr, nullptr, "read the tape timecode (--watch: keep reading)",
     "machctl tc --watch --count 10 --json"},
    {"play", nullptr, nullptr, "play", "machctl play"},
    {"stop", nullptr, nullptr, "stop", "machctl stop"},
    {"rew", nullptr, nullptr, "rewind", "machctl rew"},
    {"ff", nullptr, nullptr, "fast forward", "machctl ff"},
    {"eject", nullptr, nullptr, "eject the tape", "machctl eject"},
    {"release", nullptr, nullptr, "release the tape (standby off)", "machctl release"},
    {"pause", nullptr, nullptr, "hold a still picture", "machctl pause"},
    {"shuttle", "SPEED", "DECIMAL",
     "run at SPEED times play speed (a decimal number); negative is reverse",
     "machctl shuttle -2.5"},
    {"jog", "FRAMES", "INTEGER",
     "move the tape by FRAMES frames (a whole number); negative is back", "machctl jog -- -10"},
    {"cue", "TIMECODE", "HH:MM:SS:FF",
     "cue up to HH:MM:SS:FF (--wait: until the deck reports cue-up complete)",
     "machctl cue 01:02:03:04 --wait"},
    {"caps", nullptr, nullptr, "the machine's capabilities", "machctl caps --json"},
    {"watch", nullptr, nullptr, "a live panel: space play/stop, J K L shuttle, arrows jog, q quit",
     "machctl --emulate watch"},
};

const char* const kGlobalNote =
    "The global options (--port, --device, --emulate, --json) go before or after the command; "
    "machctl --help lists them.";

bool IsNumericCommand(const std::string& name) {
    return name == "shuttle" || name == "jog";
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
                 const std::string& timeoutText, Options* options, std::string* error) {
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
    const std::string& command = options->command;
    const std::string& argument = options->argument;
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
        if (info.argument != nullptr) {
            sub->add_option(info.argument, options->argument, info.summary)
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
    if (!CheckValues(portText, countText, timeoutText, options, &error)) {
        return UsageError(json, options->command, error);
    }
    return -1;
}

}  // namespace machctl_cli
