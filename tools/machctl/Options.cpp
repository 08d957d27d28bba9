/*
 * Turns the command line into a filled Options, or prints help or a usage error and gives back an
 * exit status. ParseCommandLine first scans the raw words for what the parser could not report
 * well, then runs a CLI11 parser built from the command table. Numeric values and the time source
 * are collected as text and checked after the parse, global options before the command's own, so
 * that the messages are in machctl's wording. The parser writes straight into the Options and
 * Texts given to BuildParser, so both must outlive it.
 */
#include "tools/machctl/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "emulator/DeckSettings.h"
#include "tools/host/SerialPorts.h"
#include "tools/machctl/CommandTable.h"
#include "tools/machctl/Output.h"

namespace machctl_cli {
namespace {

// Bounds both --port and a port number read from a --device name.
const long kLargestPort = 255;

// The list is kept by hand: a global option added to BuildParser has to be added here too.
const char* const kGlobalNote =
    "The global options (--port, --device, --connect-timeout, --emulate, --json, --timecode, "
    "--status-bytes, --fixed-timing, --link-delay) go before or after the command; machctl "
    "--help lists them.";

struct TimeSourceWord {
    const char* word;
    ESonyTimeSource source;
};

// The words also stand in the help for --timecode and in CheckGlobalValues' message, which must
// change along with a new row.
const TimeSourceWord kTimeSources[] = {
    {"auto", eSonyTimeSourceAuto},     {"ltc", eSonyTimeSourceLtc},
    {"vitc", eSonyTimeSourceVitc},     {"timer1", eSonyTimeSourceTimer1},
    {"timer2", eSonyTimeSourceTimer2},
};

// What the parser collects as text, checked once it has parsed.
struct Texts {
    // In these strings empty means not given. RefuseEmpty keeps that true for the options by
    // turning away a value that is empty.
    std::string port;
    std::string connectTimeout;
    std::string timeSource;
    std::string statusBytes;
    std::string linkDelay;
    // One string does for every command, because the parser accepts at most one command in a run.
    std::string flagValue;  // the value of the command's own option: --count, --timeout
    std::string helpTopic;
    // Kept so that CheckGlobalValues can ask whether --device was given at all, which its text
    // cannot tell when the path is empty.
    CLI::Option* device = nullptr;
};

// An option's value that is empty would read as the option not given: it is refused.
std::string RefuseEmpty(const std::string& value) {
    // For a CLI11 check, an empty result means the value is accepted and other text is the error
    // message.
    return value.empty() ? std::string("an empty value names nothing") : std::string();
}

// The parser: the global options, then a subcommand for each row of the command table.
std::unique_ptr<CLI::App> BuildParser(Options* options, Texts* texts) {
    auto app = std::make_unique<CLI::App>("Drives a Sony 9-pin video tape deck on a serial port.",
                                          "machctl");
    app->set_version_flag("--version", std::string("machctl ") + MACHCTL_VERSION);
    // No command at all is let through here, so that ParseCommandLine can report it in its own
    // words.
    app->require_subcommand(0, 1);
    app->allow_extras();  // collected and reported below, in the command's own words
    app->add_option("--port", texts->port,
                    "port index: 0 is EncPort, N is COMN (default 1); on Linux COMN opens "
                    "/dev/comN or /dev/ttyS(N-1)")
        ->type_name("N")
        ->check(RefuseEmpty, "");
    // This one writes into options directly and has no RefuseEmpty check; CheckGlobalValues
    // refuses the empty path with a message that says what the option takes.
    texts->device =
        app->add_option("--device", options->device, machctl_host::kDeviceHelp)->type_name("PATH");
    app->add_option("--connect-timeout", texts->connectTimeout,
                    "how long a device server's address may take to connect, its host name "
                    "looked up (and for rfc2217:// as long again to negotiate), " +
                        std::to_string(MACHCTL_CONNECT_TIMEOUT_MIN_MS) + " to " +
                        std::to_string(MACHCTL_CONNECT_TIMEOUT_MAX_MS) + " (default " +
                        std::to_string(MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS) + ")")
        ->type_name("MS")
        ->check(RefuseEmpty, "");
    // A plain flag to the parser: ArgumentsForTheParser has already cut off any =OPTS. Giving it
    // together with --device is a parse error.
    app->add_flag("--emulate", options->emulate,
                  "--emulate[=OPTS]: run an emulated deck on a pseudo-terminal as that port; "
                  "OPTS are deck options key=value,... (below)")
        ->excludes(texts->device);
    app->add_flag("--json", options->json, "print results as JSON, one object a line");
    app->add_option("--timecode", texts->timeSource,
                    "the time source: ltc, vitc, timer1, timer2, or auto (the deck's choice, the "
                    "default); readings say which kind the deck returned")
        ->type_name("SOURCE")
        ->check(RefuseEmpty, "");
    app->add_option("--status-bytes", texts->statusBytes,
                    "status bytes to ask for, 1 to 15 (default 15); for decks that return fewer")
        ->type_name("N")
        ->check(RefuseEmpty, "");
    app->add_flag("--fixed-timing", options->fixedTiming,
                  "no prompt replies: pause 10 ms after each read that finds the reply "
                  "incomplete, as the plain Sony machine does");
    app->add_option("--link-delay", texts->linkDelay,
                    "wait up to this many milliseconds more for a reply before giving it up, 0 "
                    "to " +
                        std::to_string(SONY_REPLY_ALLOWANCE_MAX) +
                        ", for a slow link to a device server (default: " +
                        std::to_string(SONY_NETWORK_REPLY_ALLOWANCE) +
                        " for a network address, 0 for a device file); not with --fixed-timing")
        ->type_name("MS")
        ->check(RefuseEmpty, "");
    app->footer(std::string("Deck options for --emulate:\n") +
                machctl::emulator::DeckOptionsHelp() +
                "\nExit status: 0 done, 1 the machine reported a failure, 2 a usage error,\n"
                "3 a capture ended with a clip not done, 130 or 143 stopped by SIGINT or\n"
                "SIGTERM. The JSON schema: docs/machctl-json.md.\n"
                "help COMMAND or COMMAND --help shows one command with an example.\n");

    for (const CommandRow& row : CommandTable()) {
        CLI::App* sub = app->add_subcommand(row.name, row.summary);
        // Hands options the subcommand doesn't know up to the main parser. Without it, --json
        // would work before the command but not after it.
        sub->fallthrough();
        sub->footer(std::string("Example:\n  ") + row.example + "\n\n" + kGlobalNote + "\n");
        // A command that takes bytes gathers its words in rawWords; the others that take something
        // put it in argument.
        if (row.takes == Takes::Bytes) {
            sub->add_option(row.argument, options->rawWords, row.summary)
                ->required()
                ->type_name(row.argumentType);
        } else if (row.takes != Takes::Nothing) {
            // MaybeWord is the one kind whose argument may be left out.
            sub->add_option(row.argument, options->argument, row.summary)
                ->type_name(row.argumentType)
                ->required(row.takes != Takes::MaybeWord);
        }
        for (const CommandOption& option : row.options) {
            // A row sets either text, for an option with a value, or set, for a flag; a null text
            // selects the flag. Both are member pointers, so the table says which field of Options
            // is filled.
            if (option.text != nullptr) {
                sub->add_option(option.name, options->*option.text, option.help)
                    ->type_name(option.valueType)
                    ->check(RefuseEmpty, "");
            } else {
                sub->add_flag(option.name, options->*option.set, option.help);
            }
        }
        if (row.flag != nullptr) {
            CLI::Option* flag =
                sub->add_flag(row.flag->flag, options->*row.flag->set, row.flag->flagHelp);
            // The companion value is an error without its flag. It waits in flagValue as text
            // until CheckCommandValues tests it against the row's limits.
            if (row.flag->value != nullptr) {
                sub->add_option(row.flag->value, texts->flagValue, row.flag->valueHelp)
                    ->type_name(row.flag->valueType)
                    ->needs(flag);
            }
        }
    }
    // Added apart from the table's rows. Its topic is not required, so help alone shows the
    // general text.
    CLI::App* help = app->add_subcommand(kHelpCommand, "help COMMAND: one command with an example");
    help->add_option("COMMAND", texts->helpTopic, "the command");
    return app;
}

// A token such as -inf or -.5 after shuttle or jog would be taken for an option; say what a
// number looks like instead.
bool RefusesOptionLikeNumber(int argc, char** argv, std::string* message) {
    // Looks at each word with the one after it, so the last word is never taken as a command here:
    // nothing follows it.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        // After -- the words are no longer options, so none can be mistaken for one.
        if (arg == "--") {
            return false;
        }
        const CommandRow* row = FindCommand(arg);
        const std::string next = argv[i + 1];
        // After a command that takes a number, -inf and -.5 are caught. -2 passes for its digit,
        // --json for its second dash, a lone dash for its length, and -h because it asks for help.
        if (row != nullptr && row->takes == Takes::Number && next.size() > 1 && next[0] == '-' &&
            next[1] != '-' && !std::isdigit(static_cast<unsigned char>(next[1])) && next != "-h") {
            *message = "'" + next + "' is not a decimal number: " + arg +
                       " takes a number such as -2 or -0.5 (infinity and NaN are refused)";
            return true;
        }
    }
    return false;
}

// Reads the raw words because an error may have to be printed before the parser has set
// options->json, or when it stops halfway. A --json after -- doesn't count.
bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

// --emulate takes its deck options only with '=', so the word after it is the command: the
// options are taken here and the parser sees a flag. CLI11 takes the words last first.
std::vector<std::string> ArgumentsForTheParser(int argc, char** argv, Options* options) {
    std::vector<std::string> arguments;
    const std::string kEmulateWith = "--emulate=";
    // Walks from the last word to the first, leaving out the program's name: --emulate=a=b play
    // gives the vector play, --emulate and the deck options a=b.
    for (int i = argc - 1; i > 0; --i) {
        // Going backwards, the loop hasn't yet met an earlier --, so the words before this one are
        // searched each time.
        const bool optionsEnded = std::find(argv + 1, argv + i, std::string("--")) != argv + i;
        const std::string arg = argv[i];
        // Only the prefix is cut off, so the = signs within the deck options are kept.
        if (!optionsEnded && arg.rfind(kEmulateWith, 0) == 0) {
            options->emulateOptions = arg.substr(kEmulateWith.size());
            arguments.push_back("--emulate");
        } else {
            arguments.push_back(arg);
        }
    }
    return arguments;
}

// --device: a path or address for --port's index, or the system's own name of a port, which
// is then the index.
bool CheckDeviceName(const Texts& texts, Options* options, std::string* error) {
    // A value still negative after the call means the text was a path or address and not a port's
    // own name.
    long systemPort = -1;
    if (!machctl_host::ReadDeviceName(options->device, &systemPort, error)) {
        return false;
    }
    if (systemPort < 0) {
        return true;
    }
    if (systemPort > kLargestPort) {
        *error = "--device " + options->device + " is port " + std::to_string(systemPort) +
                 ", and ports run from 1 to " + std::to_string(kLargestPort);
        return false;
    }
    // The numbers are compared only when --port was typed, so the default port never conflicts.
    // For a device that is port 3, no --port or --port 3 gives 3, and --port 4 is refused.
    if (!texts.port.empty() && options->port != systemPort) {
        *error = "--device " + options->device + " is port " + std::to_string(systemPort) +
                 ", and --port names port " + std::to_string(options->port) + ": give one of them";
        return false;
    }
    options->port = systemPort;
    return true;
}

// The global options' values.
bool CheckGlobalValues(const Texts& texts, Options* options, std::string* error) {
    // Must come before the device check, which compares options->port with the number in the
    // device's name.
    if (!texts.port.empty() && !ParseDecimalLong(texts.port, 0, kLargestPort, &options->port)) {
        *error = "--port takes a port index from 0 to " + std::to_string(kLargestPort) + ", not '" +
                 texts.port + "'";
        return false;
    }
    // The option was given but its text is empty; the test below would take that for no device at
    // all.
    if (texts.device->count() > 0 && options->device.empty()) {
        *error = std::string("--device takes ") + machctl_host::kDeviceHelp +
                 "; an empty path names none";
        return false;
    }
    if (!options->device.empty() && !CheckDeviceName(texts, options, error)) {
        return false;
    }
    // A null refusal means emulation can run here; otherwise the text returned is the message
    // itself.
    if (options->emulate && machctl_host::EmulationRefusal() != nullptr) {
        *error = machctl_host::EmulationRefusal();
        return false;
    }
    // Parsed into a long and narrowed only after the range check; with no text given, the value in
    // options stays.
    long connectTimeout = 0;
    if (!texts.connectTimeout.empty()) {
        if (!ParseDecimalLong(texts.connectTimeout, MACHCTL_CONNECT_TIMEOUT_MIN_MS,
                              MACHCTL_CONNECT_TIMEOUT_MAX_MS, &connectTimeout)) {
            *error = "--connect-timeout takes milliseconds from " +
                     std::to_string(MACHCTL_CONNECT_TIMEOUT_MIN_MS) + " to " +
                     std::to_string(MACHCTL_CONNECT_TIMEOUT_MAX_MS) + ", not '" +
                     texts.connectTimeout + "'";
            return false;
        }
        options->connectTimeoutMs = static_cast<std::uint32_t>(connectTimeout);
    }
    // Starts from the value already in options, so the assignment after the check changes nothing
    // when the option is absent. From 1 to 15, the cast to int loses nothing.
    long statusBytes = options->statusBytes;
    if (!texts.statusBytes.empty() && !ParseDecimalLong(texts.statusBytes, 1, 15, &statusBytes)) {
        *error = "--status-bytes takes a number of status bytes from 1 to 15, not '" +
                 texts.statusBytes + "'";
        return false;
    }
    options->statusBytes = static_cast<int>(statusBytes);
    if (!texts.linkDelay.empty() &&
        !ParseDecimalLong(texts.linkDelay, 0, SONY_REPLY_ALLOWANCE_MAX, &options->linkDelay)) {
        *error = "--link-delay takes milliseconds from 0 to " +
                 std::to_string(SONY_REPLY_ALLOWANCE_MAX) + ", not '" + texts.linkDelay + "'";
        return false;
    }
    // Tests the text and not the number, so --link-delay 0 with --fixed-timing is refused as well.
    if (!texts.linkDelay.empty() && options->fixedTiming) {
        *error =
            "--link-delay lengthens the prompt replies' last wait, and --fixed-timing has none: "
            "give one of them";
        return false;
    }
    if (!texts.timeSource.empty() && !ParseTimeSource(texts.timeSource, &options->timeSource)) {
        *error =
            "--timecode takes ltc, vitc, timer1, timer2 or auto, not '" + texts.timeSource + "'";
        return false;
    }
    return true;
}

// The options against what the command does, then its own option and its argument.
bool CheckCommandValues(const Texts& texts, Options* options, std::string* error) {
    // options->row must not be null: ParseCommandLine deals with a missing command and with help
    // before it calls this.
    const CommandRow& row = *options->row;
    const std::string& command = options->command;
    // What counts is whether an option was typed, not its value: --timecode auto is refused for a
    // command without a deck even though auto is the default.
    const bool tunesTheMachine = !texts.timeSource.empty() || !texts.statusBytes.empty() ||
                                 options->fixedTiming || !texts.linkDelay.empty();
    if ((row.traits & kTalksToDeck) == 0 && tunesTheMachine) {
        *error = command +
                 " talks to no deck of its own: --timecode, --status-bytes, --fixed-timing and "
                 "--link-delay go with the commands that do";
        return false;
    }
    if ((row.traits & kReadsTime) == 0 && !texts.timeSource.empty()) {
        *error = "--timecode picks the source of timecode readings, and " + command + " reads none";
        return false;
    }
    if ((row.traits & kPanel) != 0 && options->json) {
        *error = command + " is a panel for a terminal; --json goes with the other commands";
        return false;
    }
    const FlagOption* flag = row.flag;
    // The text can be there only if the flag is too, as the parser ties them. The number goes into
    // the field of Options that the row points to.
    if (flag != nullptr && !texts.flagValue.empty() &&
        !ParseDecimalLong(texts.flagValue, flag->low, flag->high, &(options->*flag->number))) {
        *error = std::string(flag->value) + " takes " + flag->valueMeaning + " from " +
                 std::to_string(flag->low) + " to " + std::to_string(flag->high) + ", not '" +
                 texts.flagValue + "'";
        return false;
    }
    // The command's own parse step comes last, when the global values have been checked and
    // stored. A null one means there is nothing more to check.
    return row.parse == nullptr || row.parse(options, error);
}

// What the parser left over: an unknown option, command or argument.
int ReportExtras(const std::vector<std::string>& extras, const Options& options, bool json) {
    // Needs at least one extra, and reports only the first.
    const std::string& first = extras.front();
    const bool option = first[0] == '-';
    // With no command recognised, a word without a dash is taken for a mistyped command.
    if (options.command.empty()) {
        return UsageError(json, "",
                          (option ? "unknown option '" : "unknown command '") + first + "'");
    }
    // A null row falls to "one argument", which is also what help takes.
    const bool takesNone = options.row != nullptr && options.row->takes == Takes::Nothing;
    return UsageError(json, options.command,
                      option ? "unknown option '" + first + "'"
                             : "'" + options.command + "' takes " +
                                   (takesNone ? "no arguments" : "one argument") + ", not '" +
                                   first + "'");
}

int ShowHelp(CLI::App& app, const std::string& topic, bool json) {
    // The help is plain text even under --json; json only shapes the error for an unknown topic.
    if (topic.empty()) {
        std::printf("%s", app.help().c_str());
        return kExitOk;
    }
    try {
        // The argument goes before the subcommand's name in the usage line, as in machctl shuttle.
        // An unknown topic makes get_subcommand throw.
        std::printf("%s", app.get_subcommand(topic)->help("machctl").c_str());
    } catch (const CLI::OptionNotFound&) {
        return UsageError(json, kHelpCommand, "unknown command '" + topic + "'");
    }
    return kExitOk;
}

}  // namespace

// The match is exact, case included, and source is untouched when no word fits.
bool ParseTimeSource(const std::string& word, ESonyTimeSource* source) {
    for (const TimeSourceWord& known : kTimeSources) {
        if (word == known.word) {
            *source = known.source;
            return true;
        }
    }
    return false;
}

// Builds a parser that is never run, just to read its options, so the list can't drift from what
// is accepted. The subcommands' own options are not among them.
std::vector<std::string> GlobalOptionSynopses() {
    Options options;
    Texts texts;
    const std::unique_ptr<CLI::App> app = BuildParser(&options, &texts);
    std::vector<std::string> synopses;
    for (const CLI::Option* option : app->get_options()) {
        const std::string name = option->get_name(false, true);
        if (name.rfind("--", 0) != 0 || name == "--help" || name == "--version") {
            continue;
        }
        const std::string type = option->get_type_name();
        // A type size of 0 marks a flag, which is listed bare: --json, but --port N.
        synopses.push_back(option->get_type_size() == 0 || type.empty() ? name : name + " " + type);
    }
    return synopses;
}

// Gives -1 when options is complete and the command should run; any other result is the exit
// status, with the help or error already printed.
int ParseCommandLine(int argc, char** argv, Options* options) {
    const bool json = WantsJson(argc, argv);
    std::string message;
    // Goes before the parser, which would call -.5 an unknown option.
    if (RefusesOptionLikeNumber(argc, argv, &message)) {
        return UsageError(json, "", message);
    }
    Texts texts;
    const std::unique_ptr<CLI::App> app = BuildParser(options, &texts);
    try {
        app->parse(ArgumentsForTheParser(argc, argv, options));
    } catch (const CLI::CallForHelp&) {
        // CLI11 gives the chosen subcommand's help if there is one, so this serves both machctl
        // --help and a command followed by --help. This handler and the version's must stand
        // before ParseError, their base class.
        std::printf("%s", app->help().c_str());
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::printf("machctl %s\n", MACHCTL_VERSION);
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return UsageError(json, "", error.what());
    }
    // Runs once or not at all, since at most one command is accepted; with none, command stays
    // empty for the tests below.
    for (const CLI::App* sub : app->get_subcommands()) {
        options->command = sub->get_name();
        options->row = FindCommand(options->command);
    }
    const std::vector<std::string> extras = app->remaining();
    // Comes before the test for a missing command, so a lone mistyped word is named instead of
    // being answered with "no command given".
    if (!extras.empty()) {
        return ReportExtras(extras, *options, json);
    }
    // Handled before the value checks, which need a row from the command table.
    if (options->command == kHelpCommand) {
        return ShowHelp(*app, texts.helpTopic, json);
    }
    if (options->command.empty()) {
        return UsageError(json, "", "no command given");
    }
    std::string error;
    // The second check runs only if the first passes, so a single error is reported.
    if (!CheckGlobalValues(texts, options, &error) || !CheckCommandValues(texts, options, &error)) {
        return UsageError(json, options->command, error);
    }
    return -1;
}

}  // namespace machctl_cli
