// The table of machctl's commands: one row a command, from which the parser, --help, the
// names in the JSON output and the man page's synopsis all come.
//
// A new command is a row in kCommandTable (CommandTable.cpp) and the function that runs it in
// the file of its family (Families.h declares them).
#ifndef MACHCTL_TOOLS_MACHCTL_COMMANDTABLE_H
#define MACHCTL_TOOLS_MACHCTL_COMMANDTABLE_H

#include <string>
#include <vector>

#include "sony/SonyDeck.h"

namespace machctl_cli {

class Session;
struct Options;

// What follows the command's name.
enum class Takes {
    Nothing,
    Word,       // one word of the row's words
    MaybeWord,  // one of them, or none
    Number,     // a signed number: a leading '-' is the number's, not an option's
    Text,       // one argument the row's parse function reads
    Bytes,      // one or more words of hexadecimal bytes
};

// Whether the command runs long (SIGINT and SIGTERM then stop the tape and end it).
enum class Runs { Briefly, Long, LongWhenFlagged };

// What a command does besides its own work.
enum Traits : unsigned {
    kTalksToDeck = 1u << 0,  // connects first; the machine's settings apply
    kReadsTime = 1u << 1,    // --timecode applies
    kPanel = 1u << 2,        // a panel for a terminal: no --json
};

// A word a transport command takes and the library call it makes.
struct TransportWord {
    const char* given;  // as typed; "" when the word is left out
    const char* done;   // what the result says was done: "edit on"
    long (CSonyDeck::*operation)();
};

// A flag of the command's own and the option that goes only with it: tc --watch --count N,
// cue --wait --timeout S; or a flag alone: jog --specified.
struct FlagOption {
    const char* flag;
    const char* flagHelp;
    bool Options::*set;
    const char* value;  // null: the flag takes no value (jog --specified)
    const char* valueType;
    const char* valueHelp;
    const char* valueMeaning;  // "seconds", for the message of a value out of range
    long low;
    long high;
    long Options::*number;
};

// The options of a command's own beyond its flag (log --output FILE, --user-bits): each goes
// into Options as typed (a value) or set (a flag), and the row's parse function checks them.
struct CommandOption {
    const char* name;       // "--output"
    const char* valueType;  // "FILE"; null for a flag
    const char* help;
    std::string Options::*text;  // a value's place, or null
    bool Options::*set;          // a flag's place, or null
};

struct CommandRow {
    const char* name;
    Takes takes;
    const char* argument;      // the argument in help and synopsis: "SPEED", "on|off"
    const char* argumentType;  // its kind in help: "DECIMAL"
    const char* summary;
    const char* example;
    // Checks the argument (Options::argument, or rawWords for Bytes) into Options; null when
    // the words, or nothing, are all it takes.
    bool (*parse)(Options* options, std::string* error);
    // Runs the command: on the connected deck when the row has kTalksToDeck.
    int (*run)(Session& session);
    Runs runs;
    unsigned traits;
    const FlagOption* flag;            // or null
    const char* wanted;                // the words in a message: "on or off"
    std::vector<TransportWord> words;  // the words it takes and their calls, for transports
    std::vector<CommandOption> options;
};

const std::vector<CommandRow>& CommandTable();
// The row of a command name, or null.
const CommandRow* FindCommand(const std::string& name);
// The word of the row that the text names, or null.
const TransportWord* FindWord(const CommandRow& row, const std::string& given);
bool RunsLong(const CommandRow& row, const Options& options);

// The help command: help COMMAND shows one command.
extern const char* const kHelpCommand;
// One command as the synopsis shows it: "cue HH:MM:SS:FF [--wait [--timeout S]]".
std::string Synopsis(const CommandRow& row);
// Every command's synopsis, the help command's last.
std::vector<std::string> CommandSynopses();

}  // namespace machctl_cli

#endif
