/*
 * Builds the constant table that describes each command: the argument it takes, its help text, its
 * parse and run functions, how long it runs and which options are its own. Small builder functions
 * fill the rows. The lookups hand out pointers into the table, and the synopses are rendered from
 * the same rows, so usage text follows a changed row by itself. The table is filled during static
 * initialization, so the functions here must not be called from another file's static initializer,
 * which could find it still empty.
 */
#include "tools/machctl/CommandTable.h"

#include <utility>

#include "tools/host/ServeHost.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Options.h"

namespace machctl_cli {
namespace {

// The fields are filled by position, and several neighbours are plain strings, so two swapped
// texts would still compile. Options::watch also decides through RunsLong whether tc counts as a
// long command: tc alone is brief, tc --watch is long. The last three fields are the range for N,
// 1 to 1000000, and the place it is stored.
const FlagOption kWatchFlag = {"--watch",
                               "keep reading, five times a second",
                               &Options::watch,
                               "--count",
                               "N",
                               "stop after N readings",
                               "a number of readings",
                               1,
                               1000000,
                               &Options::count};

// Setting Options::wait makes cue a long command, so RunMachctl installs the stop signals for cue
// --wait but not for a plain cue. The 120 is help text only; nothing in this table sets a default,
// so a changed default needs this text changed too. The range for S is 1 to 3600.
const FlagOption kWaitFlag = {"--wait",
                              "wait until cue-up complete, showing progress",
                              &Options::wait,
                              "--timeout",
                              "S",
                              "give up waiting after S seconds (120)",
                              "seconds",
                              1,
                              3600,
                              &Options::timeoutSeconds};

// A flag that takes no value: the null value field is what Synopsis tests, giving "jog FRAMES
// [--specified]". The zero range and the null number go with that and have no meaning of their
// own. The jog row is Runs::Long already, so this flag does not affect RunsLong.
const FlagOption kSpecifiedFlag = {
    "--specified",
    "CSonyMachine's jog: a run at 0.05 x play under timecode control (about 0.8 s a frame)",
    &Options::specified,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    0,
    nullptr};

// Also a flag without a value. The serve row is Runs::Briefly, so RunsLong never looks at
// Options::serveCheck.
const FlagOption kCheckFlag = {"--check",
                               "read the config and say what is wrong in it, with the line; "
                               "serve nothing",
                               &Options::serveCheck,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               0,
                               0,
                               nullptr};

// The traits of a command that connects and also honours --timecode. Rows such as raw and caps use
// kTalksToDeck alone, since they read no timecode, and watch adds kPanel on top.
const unsigned kDeck = kTalksToDeck | kReadsTime;

using Parse = bool (*)(Options*, std::string*);
using Run = int (*)(Session&);

// Fills the fields every row shares. The parse function may be null when there is nothing to
// check, and flag defaults to null. What is left empty here, the wanted text, the words and the
// options, is set afterwards by the builders that need it.
CommandRow Command(const char* name, Takes takes, const char* argument, const char* argumentType,
                   const char* summary, const char* example, Parse parse, Run run, Runs runs,
                   unsigned traits, const FlagOption* flag = nullptr) {
    // This is aggregate initialization, so the order must follow the fields of CommandRow exactly.
    // The null is wanted, and the two empty braces are words and options.
    return {name, takes, argument, argumentType, summary, example, parse,
            run,  runs,  traits,   flag,         nullptr, {},      {}};
}

// A transport command that takes no argument: one library call.
CommandRow Transport(const char* name, const char* summary, const char* example, const char* done,
                     long (CSonyDeck::*operation)()) {
    // Transport commands share one parse and one run function; only the row's words tell them
    // apart. Both overloads set Runs::Briefly, so none of these commands gets the stop signals.
    CommandRow row = Command(name, Takes::Nothing, nullptr, nullptr, summary, example,
                             ParseTransportWord, RunTransport, Runs::Briefly, kDeck);
    // The empty word stands for an argument left out, so FindWord finds this entry when nothing
    // follows the name. Callers may pass a member of the base class, such as &CMachine::Play: a
    // pointer to a base member converts implicitly to one of CSonyDeck, and a virtual function is
    // still dispatched to its override.
    row.words = {{"", done, operation}};
    return row;
}

// A transport command whose word picks the call; wanted names the words in a message.
CommandRow Transport(const char* name, Takes takes, const char* argument, const char* argumentType,
                     const char* summary, const char* example, const char* wanted,
                     std::vector<TransportWord> words) {
    // The second parameter's type, Takes here and a string above, picks between the two overloads.
    // Takes::Word makes the word required in the synopsis, and Takes::MaybeWord puts it in
    // brackets.
    CommandRow row = Command(name, takes, argument, argumentType, summary, example,
                             ParseTransportWord, RunTransport, Runs::Briefly, kDeck);
    // Set only for commands with a choice of words; in the single-call rows above it stays null,
    // so code that prints it must know which kind of row it has.
    row.wanted = wanted;
    // The list came in by value, so it can be moved into the row instead of copied.
    row.words = std::move(words);
    return row;
}

// log's options; ParseLogOptions checks them.
CommandRow Log() {
    // Runs::Long without a flag: log gets the stop signals whichever options are given, even when
    // --count or --duration would end it.
    CommandRow row = Command("log", Takes::Nothing, nullptr, nullptr,
                             "log every frame's timecode, continuity and transport to a file "
                             "(JSON lines or CSV), with the deck's events; a summary at the end",
                             "machctl log --output tape42.jsonl --user-bits", ParseLogOptions,
                             RunLog, Runs::Long, kDeck);
    // Each entry names exactly one destination: a string member when the option takes a value, a
    // bool member when it is a flag, with the other null. Numbers such as --count and --rate are
    // stored as typed, so a bad one is not noticed until ParseLogOptions reads it.
    row.options = {
        {"--output", "FILE",
         "write to FILE (default: standard output); an existing FILE is refused unless "
         "--append or --force",
         &Options::logOutput, nullptr},
        {"--append", nullptr, "add to an existing FILE (CSV: without a second header)", nullptr,
         &Options::logAppend},
        {"--force", nullptr, "replace an existing FILE", nullptr, &Options::logForce},
        {"--format", "jsonl|csv", "JSON lines (the default) or CSV", &Options::logFormatText,
         nullptr},
        {"--user-bits", nullptr,
         "read each frame's user bits too (of --timecode's source, LTC "
         "unless it is vitc)",
         nullptr, &Options::logUserBits},
        {"--count", "N", "stop after N frames", &Options::logCountText, nullptr},
        {"--duration", "S", "stop after S seconds", &Options::logDurationText, nullptr},
        {"--rate", "29.97|30|25|24", "read at this frame rate (default: the tape's)",
         &Options::logRateText, nullptr},
    };
    return row;
}

// capture's options; ParseCaptureOptions checks them and reads the list.
CommandRow Capture() {
    // The list file is the one positional argument, so it goes through Options::argument, while
    // everything else is in the options below. Their order here is also their order in the
    // synopsis.
    CommandRow row = Command("capture", Takes::Text, "LIST", "FILE",
                             "capture the clips of a list (CSV name,in,out[,preroll,postroll] or a "
                             "CMX 3600 EDL) in order: cue, play, run --on-start at each in-point "
                             "and --on-stop at each out-point; a sidecar a clip and a summary",
                             "machctl capture tape42.csv --output /archive/tape42 --on-start "
                             "./start-recorder --on-stop ./stop-recorder",
                             ParseCaptureOptions, RunCapture, Runs::Long, kDeck);
    // The defaults in parentheses, such as 5 seconds of preroll or 300 for a cue-up, are only help
    // text. The values themselves are not set here, so the two must be kept in step by hand.
    row.options = {
        {"--output", "DIR",
         "write the sidecars, capture-summary.json and capture.log into DIR (default: the "
         "current directory; made when missing)",
         &Options::captureOutput, nullptr},
        {"--on-start", "CMD",
         "run CMD with /bin/sh at each clip's in-point (less --handles), not waited for; "
         "MACHCTL_CLIP_NAME and the others (docs/capture.md) say which clip",
         &Options::captureOnStart, nullptr},
        {"--on-stop", "CMD",
         "run CMD at each clip's out-point (plus --handles) and where a clip "
         "ends early",
         &Options::captureOnStop, nullptr},
        {"--preroll", "S",
         "seconds of tape before the in-point, for the servo to lock (5; a "
         "list's own preroll column wins)",
         &Options::capturePrerollText, nullptr},
        {"--postroll", "S", "seconds the tape plays on after the out-point (1)",
         &Options::capturePostrollText, nullptr},
        {"--handles", "N",
         "frames before the in-point to start and after the out-point to stop "
         "(0)",
         &Options::captureHandlesText, nullptr},
        {"--cue-timeout", "S", "seconds a cue-up may take before it is tried once more (300)",
         &Options::captureCueTimeoutText, nullptr},
        {"--lock-timeout", "S",
         "seconds after play for the servo to lock and the timecode to "
         "run before the clip is cued once more (10)",
         &Options::captureLockTimeoutText, nullptr},
        {"--keep-going", nullptr,
         "a clip that fails is skipped and the run goes on (without it "
         "the run stops)",
         nullptr, &Options::captureKeepGoing},
        {"--split-on-break", nullptr,
         "a timecode break inside a clip ends it and starts a new "
         "part there, with its own sidecar and hooks",
         nullptr, &Options::captureSplitOnBreak},
        {"--resume", nullptr, "skip the clips whose sidecars in DIR say they were done", nullptr,
         &Options::captureResume},
        {"--rewind", nullptr, "rewind the tape when the run ends", nullptr,
         &Options::captureRewind},
        {"--dry-run", nullptr,
         "check the list against the tape (its rate, in before out, "
         "overlaps) and end; the tape does not move",
         nullptr, &Options::captureDryRun},
    };
    return row;
}

// serve, with --check, --rotate-token and the Windows service's options.
CommandRow Serve() {
    // The row keeps a bare pointer to this text, so the string must live as long as the table. It
    // is static for that reason; an ordinary local would leave the summary dangling once Serve
    // returns.
    static const std::string summary =
        std::string(
            "serve the decks of the config file on the network (the HyperDeck protocol, "
            "HTTP, a panel) ") +
        machctl_host::ServeStopsOn();
    // Static for the same reason as the summary: the option's help below points into it.
    static const std::string rotateHelp =
        std::string("write a new bearer token into the config's token_file and serve nothing; ") +
        machctl_host::ReloadHint();
    // No parse function and no traits: serve does not need a connected deck of its own before it
    // runs. As Runs::Briefly it also keeps RunMachctl from installing the signals that stop the
    // tape.
    CommandRow row = Command("serve", Takes::Text, "CONFIG", "FILE", summary.c_str(),
                             "machctl serve /etc/machctl/serve.toml", nullptr, RunServe,
                             Runs::Briefly, 0, &kCheckFlag);
    // --check is the row's flag, so it comes before these in the synopsis. The Windows entries are
    // listed on every platform, as nothing here is compiled conditionally.
    row.options = {
        {"--rotate-token", nullptr, rotateHelp.c_str(), nullptr, &Options::serveRotateToken},
        {"--install-service", nullptr,
         "Windows: install the service that serves the config from the next boot on (run it "
         "as an administrator)",
         nullptr, &Options::serveInstallService},
        {"--remove-service", nullptr, "Windows: stop and remove the service (CONFIG is not read)",
         nullptr, &Options::serveRemoveService},
        {"--service", nullptr,
         "Windows: run as the service manager's service (the command --install-service "
         "installs)",
         nullptr, &Options::serveAsService},
    };
    return row;
}

// One row a command, in the order --help lists them.
const std::vector<CommandRow> kCommandTable = {
    Command("list", Takes::Nothing, nullptr, nullptr, "list the ports 0 to 4 where a deck answers",
            "machctl list", nullptr, RunList, Runs::Briefly, 0),
    Command("ports", Takes::Nothing, nullptr, nullptr,
            "list the serial devices present, without opening any", "machctl ports", nullptr,
            RunPorts, Runs::Briefly, 0),
    Command("status", Takes::Nothing, nullptr, nullptr,
            "model, video system, transport state, remote and standby flags, status bits, "
            "timecode",
            "machctl --device /dev/ttyUSB0 status", nullptr, RunStatus, Runs::Briefly, kDeck),
    Command("tc", Takes::Nothing, nullptr, nullptr,
            "read the tape timecode (--watch: keep reading; --timecode picks the source)",
            "machctl --timecode vitc tc --watch --count 10 --json", nullptr, RunTimeCode,
            Runs::LongWhenFlagged, kDeck, &kWatchFlag),
    Log(),
    Capture(),
    Transport("play", "play (20 01)", "machctl play", "play", &CMachine::Play),
    Transport("stop", "stop (20 00)", "machctl stop", "stop", &CMachine::Stop),
    Transport("rew", "rewind (20 20)", "machctl rew", "rewind", &CMachine::Rewind),
    Transport("ff", "fast forward (20 10)", "machctl ff", "fast forward", &CMachine::FastForward),
    Transport("eject", "eject the tape (20 0F)", "machctl eject", "eject", &CMachine::Eject),
    Transport("release", "release the tape: standby off (20 04)", "machctl release", "release tape",
              &CMachine::ReleaseTape),
    Transport("standby", "standby on: the tape threaded and ready (20 05)", "machctl standby",
              "standby on", &CSonyDeck::StandbyOn),
    Transport("pause", "hold a still picture", "machctl pause", "pause", &CMachine::Pause),
    Transport("record", "record (20 02)", "machctl record", "record", &CSonyDeck::Record),
    Transport("preroll", "roll up to the edit's in point (20 30)", "machctl preroll", "preroll",
              &CSonyDeck::Preroll),
    Transport("edit", Takes::Word, "on|off", "WORD",
              "edit on (20 65) punches into record, edit off (20 64) out of it", "machctl edit on",
              "on or off",
              {{"on", "edit on", &CSonyDeck::EditOn}, {"off", "edit off", &CSonyDeck::EditOff}}),
    Transport("in-entry", "take the tape's timecode as the edit's in point (40 10)",
              "machctl in-entry", "in entry", &CSonyDeck::InEntry),
    Transport("out-entry", "take the tape's timecode as the edit's out point (40 11)",
              "machctl out-entry", "out entry", &CSonyDeck::OutEntry),
    Transport("preview", "preview the edit (20 40)", "machctl preview", "preview",
              &CSonyDeck::Preview),
    Transport("review", "review the edit (20 41)", "machctl review", "review", &CSonyDeck::Review),
    Transport("auto-edit", "record between the in and out points (20 42)", "machctl auto-edit",
              "auto edit", &CSonyDeck::AutoEdit),
    Transport("local", Takes::Word, "disable|enable", "WORD",
              "local disable (00 0C) locks the deck's panel against local control, enable "
              "(00 1D) frees it",
              "machctl local disable", "disable or enable",
              {{"disable", "local disable", &CSonyDeck::LocalDisable},
               {"enable", "local enable", &CSonyDeck::LocalEnable}}),
    Transport("step", Takes::MaybeWord, "+|-", "DIRECTION",
              "one frame forward (+, the default: 20 14) or back (-: 20 24), then a still",
              "machctl step -", "+ (forward) or - (back)",
              {{"", "step forward", &CSonyDeck::FrameStepForward},
               {"+", "step forward", &CSonyDeck::FrameStepForward},
               {"-", "step back", &CSonyDeck::FrameStepReverse},
               {"forward", "step forward", &CSonyDeck::FrameStepForward},
               {"back", "step back", &CSonyDeck::FrameStepReverse}}),
    Command("shuttle", Takes::Number, "SPEED", "DECIMAL",
            "run at SPEED times play speed (a decimal number); negative is reverse",
            "machctl shuttle -2.5", ParseShuttleSpeed, RunShuttle, Runs::Briefly, kDeck),
    Command("var", Takes::Number, "SPEED", "DECIMAL",
            "var speed at SPEED times play speed (21 12 / 21 22), for an edit's playback; "
            "negative is reverse, zero is refused (pause holds a still)",
            "machctl var -0.5", ParseVarSpeed, RunVar, Runs::Briefly, kDeck),
    Command("jog", Takes::Number, "FRAMES", "INTEGER",
            "move the tape by FRAMES frames (a whole number, at the tape's frame rate) and land "
            "on the frame, about as fast as a jog wheel; negative is back",
            "machctl jog -10", ParseFrames, RunJog, Runs::Long, kDeck, &kSpecifiedFlag),
    Command("cue", Takes::Text, "TIMECODE", "HH:MM:SS:FF",
            "cue up to HH:MM:SS:FF (--wait: until the deck reports cue-up complete)",
            "machctl cue 01:02:03:04 --wait", ParseCueTarget, RunCue, Runs::LongWhenFlagged, kDeck,
            &kWaitFlag),
    Command("raw", Takes::Bytes, "HEX", "BYTES",
            "send a command block (CMD-1 CMD-2 DATA..., 2 to 17 bytes in hexadecimal; the "
            "checksum is added) and show the deck's reply",
            "machctl raw 61 0C 03", ParseRawBlock, RunRaw, Runs::Briefly, kTalksToDeck),
    Command("caps", Takes::Nothing, nullptr, nullptr, "the machine's capabilities",
            "machctl caps --json", nullptr, RunCaps, Runs::Briefly, kTalksToDeck),
    Command("watch", Takes::Nothing, nullptr, nullptr,
            "a live panel: space play/stop, J K L shuttle, arrows jog, q quit",
            "machctl --emulate watch", nullptr, RunWatch, Runs::Long, kDeck | kPanel),
    Serve(),
};

}  // namespace

// A const at namespace scope is normally private to its file; the extern declaration in the header
// is what lets others link to it. The word has no row in the table.
const char* const kHelpCommand = "help";

// The table is const and never resized, so references and pointers to its rows stay valid until
// the program ends.
const std::vector<CommandRow>& CommandTable() {
    return kCommandTable;
}

// The match is exact and case-sensitive: "tc" finds its row, "TC" and "t" give null. "help" gives
// null as well, so a caller has to compare with kHelpCommand itself.
const CommandRow* FindCommand(const std::string& name) {
    for (const CommandRow& row : kCommandTable) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// An empty text matches only a row that lists an empty word. For step it means one frame forward;
// for edit, whose words are on and off, it gives null. Words may go beyond those the synopsis
// shows: step also takes "forward" and "back".
const TransportWord* FindWord(const CommandRow& row, const std::string& given) {
    for (const TransportWord& word : row.words) {
        if (given == word.given) {
            return &word;
        }
    }
    return nullptr;
}

// The flag counts only for LongWhenFlagged rows, and the null test guards the member access after
// it. The arrow binds before the pointer-to-member operator, so the last term reads the bool in
// options that the row's flag names.
bool RunsLong(const CommandRow& row, const Options& options) {
    return row.runs == Runs::Long ||
           (row.runs == Runs::LongWhenFlagged && row.flag != nullptr && options.*row.flag->set);
}

// Brackets mark what may be left out. Examples from the table: "step [+|-]", "raw HEX...", "jog
// FRAMES [--specified]" and "tc [--watch [--count N]]".
std::string Synopsis(const CommandRow& row) {
    std::string text = row.name;
    // There is no default case, so compilers that check enum switches can warn when Takes gains a
    // value; until it is handled here, its argument would be missing from the text.
    switch (row.takes) {
        case Takes::Nothing:
            break;
        case Takes::MaybeWord:
            text += std::string(" [") + row.argument + "]";
            break;
        case Takes::Bytes:
            text += std::string(" ") + row.argument + "...";
            break;
        case Takes::Word:
        case Takes::Number:
        case Takes::Text:
            text += std::string(" ") + row.argument;
            break;
    }
    if (row.flag != nullptr && row.flag->value == nullptr) {
        text += std::string(" [") + row.flag->flag + "]";
    } else if (row.flag != nullptr) {
        // The inner brackets sit inside the outer ones because the value option goes only with its
        // flag: --count without --watch is not a form the synopsis offers.
        text += std::string(" [") + row.flag->flag + " [" + row.flag->value + " " +
                row.flag->valueType + "]]";
    }
    for (const CommandOption& option : row.options) {
        // The conditional needs its own parentheses, since it binds more loosely than the plus
        // signs. A value option gives " [--output FILE]", a flag " [--append]".
        text += std::string(" [") + option.name +
                (option.valueType != nullptr ? std::string(" ") + option.valueType : "") + "]";
    }
    return text;
}

std::vector<std::string> CommandSynopses() {
    std::vector<std::string> synopses;
    for (const CommandRow& row : kCommandTable) {
        synopses.push_back(Synopsis(row));
    }
    // Added by hand because help has no row for the loop to find.
    synopses.push_back(std::string(kHelpCommand) + " COMMAND");
    return synopses;
}

}  // namespace machctl_cli
