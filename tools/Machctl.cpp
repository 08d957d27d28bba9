// machctl: drives a Sony 9-pin deck through the machine-control library.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/DeckSettings.h"
#include "emulator/PtyDeck.h"
#include "machine/Machine.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"
#include "tools/Describe.h"

namespace {

using machctl_tools::CodeName;
using machctl_tools::CodeSentence;
using machctl_tools::StateName;
using machctl_tools::TimeCodeText;

const int kExitOk = 0;
const int kExitMachineFailure = 1;
const int kExitUsage = 2;
const long kLargestPort = 255;
const long kProbedPorts = 5;  // enumeration tries 0 to 4

// Set by the signal handler and polled by the two repeating commands, tc --watch and watch, which
// then leave their loops and return normally, so destructors still run.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted = true;
}

// Filled by ParseArguments, completed by CheckArguments, and only read from then on: Session holds
// it by const reference.
struct Options {
    long port = 1;
    std::string device;
    bool emulate = false;
    std::string emulateOptions;
    bool json = false;
    bool help = false;
    bool watch = false;  // tc --watch
    // A negative count means no limit; the parser accepts only 1 and up, so -1 also shows that
    // --count was not given.
    long count = -1;     // tc --watch --count N: stop after N readings
    std::string command;
    std::vector<std::string> arguments;
    // The argument, checked and parsed once before anything is sent.
    double speed = 0;
    long frames = 0;
    long targetWord = 0;  // the cue target's time word
};

struct CommandInfo {
    const char* name;
    const char* arguments;
    const char* summary;
};

// Serves the name lookup and both help texts. A new entry also needs a branch in Session::Run, or
// the command would connect, do nothing and report success; if it takes an argument,
// CheckArguments must count it too.
const CommandInfo kCommands[] = {
    {"list", "", "list the ports 0 to 4 where a deck answers"},
    {"status", "", "transport state, remote and standby flags, timecode"},
    {"tc", "[--watch [--count N]]", "read the tape timecode (--watch: keep reading)"},
    {"play", "", "play"},
    {"stop", "", "stop"},
    {"rew", "", "rewind"},
    {"ff", "", "fast forward"},
    {"eject", "", "eject the tape"},
    {"release", "", "release the tape (standby off)"},
    {"pause", "", "hold a still picture"},
    {"shuttle", "SPEED", "run at SPEED times play speed; negative is reverse"},
    {"jog", "FRAMES", "move the tape by FRAMES frames; negative is back"},
    {"cue", "HH:MM:SS:FF", "cue up to a timecode"},
    {"caps", "", "the machine's capabilities"},
    {"watch", "", "a live panel: space play/stop, J K L shuttle, arrows jog, q quit"},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole run.
const CommandInfo* FindCommand(const std::string& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: machctl [options] COMMAND [arguments]\n"
                 "\n"
                 "Drives a Sony 9-pin video tape deck on a serial port.\n"
                 "\n"
                 "Commands:\n");
    for (const CommandInfo& info : kCommands) {
        std::fprintf(out, "  %-8s %-22s %s\n", info.name, info.arguments, info.summary);
    }
    std::fprintf(out,
                 "\n"
                 "Options:\n"
                 "  --port N          port index: 0 is \\\\.\\EncPort1, N is COMN (default 1)\n"
                 "  --device PATH     the device file of that port (a USB adapter, a pty)\n"
                 "  --emulate[=OPTS]  run an emulated deck on a pseudo-terminal as that port;\n"
                 "                    OPTS are deck options as key=value,... (see below)\n"
                 "  --json            print results as JSON\n"
                 "  --help            this text; COMMAND --help for one command\n"
                 "\n"
                 "Deck options for --emulate:\n%s"
                 "\n"
                 "Exit status: 0 done, 1 the machine reported a failure, 2 a usage error.\n",
                 machctl::emulator::DeckOptionsHelp());
}

void CommandUsage(const CommandInfo& info) {
    std::printf("usage: machctl [options] %s %s\n\n  %s.\n\nRun machctl --help for the options.\n",
                info.name, info.arguments, info.summary);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "machctl: %s\n", message.c_str());
    std::fprintf(stderr, "Run 'machctl --help' for usage.\n");
    return kExitUsage;
}

// Accepts a decimal number only if the whole string is used and it lies within low and high, both
// included. *value is written on success alone, so a default such as port 1 survives a refused
// text.
bool ParseLong(const std::string& text, long low, long high, long* value) {
    if (text.empty()) {
        return false;
    }
    // strtol sets errno on overflow but never clears it, so a leftover value from an earlier call
    // would look like a failure here.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseSpeed(const std::string& text, double* speed) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // For "2x" the end pointer stops at the x and the text is refused. strtod also accepts "inf"
    // and "nan", and turns 1e999 into infinity; the finite test keeps these from reaching the deck
    // as a speed.
    if (*end != '\0' || !std::isfinite(parsed)) {
        return false;
    }
    *speed = parsed;
    return true;
}

// Sets the four fields of *value only when the whole text is valid; a refused text leaves it
// untouched.
bool ParseTimeCode(const std::string& text, CTimeCode* value) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    char sep = 0, tail = 0;
    // The sixth conversion exists to catch trailing characters: "01:02:03:04" fills five items and
    // passes, "01:02:03:04x" fills six and fails. Either separator before the frames is accepted
    // and gives the same fields.
    if (std::sscanf(text.c_str(), "%u:%u:%u%c%u%c", &h, &m, &s, &sep, &f, &tail) != 5 ||
        (sep != ':' && sep != ';') || h > 23 || m > 59 || s > 59 || f > 29) {
        return false;
    }
    value->SetHours(static_cast<unsigned char>(h));
    value->SetMinutes(static_cast<unsigned char>(m));
    value->SetSeconds(static_cast<unsigned char>(s));
    value->SetFrames(static_cast<unsigned char>(f));
    return true;
}

// A token such as -5 or -0.5 is an argument, not an option.
bool LooksLikeNumber(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

// Returns kExitOk, which is 0, or the exit status of a usage error that is already printed, so the
// caller can test the result as a failure flag.
int ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Words and negative numbers are positional: the first becomes the command and later ones
        // its arguments, so options may stand before or after them. In "shuttle -0.5" the second
        // token lands here, while a lone "-" goes on to be refused as an unknown option.
        if (arg.rfind("--", 0) != 0 && (arg.empty() || arg[0] != '-' || LooksLikeNumber(arg))) {
            if (options->command.empty()) {
                options->command = arg;
            } else {
                options->arguments.push_back(arg);
            }
            continue;
        }
        // Takes the next token as the option's value, whatever it looks like, and advances i so
        // the loop does not see it again: "--port --json" tries to read "--json" as a number and
        // fails. At the end of the line it returns false and leaves *out alone.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--watch") {
            options->watch = true;
        } else if (arg == "--emulate") {
            options->emulate = true;
        } else if (arg.rfind("--emulate=", 0) == 0) {
            options->emulate = true;
            // 10 is the length of "--emulate=", so what remains is the option list alone, possibly
            // empty.
            options->emulateOptions = arg.substr(10);
        } else if (arg == "--port") {
            if (!value(&text) || !ParseLong(text, 0, kLargestPort, &options->port)) {
                return UsageError("--port takes a port index from 0 to " +
                                  std::to_string(kLargestPort) + ", not '" + text + "'");
            }
        } else if (arg == "--device") {
            if (!value(&options->device) || options->device.empty()) {
                return UsageError("--device takes the path of a serial device");
            }
        } else if (arg == "--count") {
            if (!value(&text) || !ParseLong(text, 1, 1000000, &options->count)) {
                return UsageError("--count takes a number of readings, not '" + text + "'");
            }
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    // Tested after the loop so that the conflict is found in whichever order the two options were
    // given.
    if (!options->device.empty() && options->emulate) {
        return UsageError("--device and --emulate both name the port's device; give one");
    }
    return kExitOk;
}

// ---- Output --------------------------------------------------------------------------------

std::string JsonString(const std::string& text) {
    // Bytes are compared as unsigned, so those of 0x80 and above, as in UTF-8 text, are copied
    // unchanged; as signed chars they would be negative and be taken for control characters.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A result as fields, printed as "key: value" lines or as one JSON object.
class Report {
  public:
    explicit Report(bool json) : m_Json(json) {}
    // Both printed forms are stored when the field is added, and fields come out in the order of
    // these calls. Returning the object lets calls be chained.
    Report& Text(const std::string& key, const std::string& value) {
        m_Fields.push_back({key, JsonString(value), value});
        return *this;
    }
    // The json argument is printed as it stands, so the caller must pass a valid JSON value;
    // Text() quotes its value before storing it.
    Report& Raw(const std::string& key, const std::string& json, const std::string& words) {
        m_Fields.push_back({key, json, words});
        return *this;
    }
    Report& Flag(const std::string& key, bool value) {
        return Raw(key, value ? "true" : "false", value ? "yes" : "no");
    }
    void Print() {
        if (m_Json) {
            std::string line = "{";
            for (std::size_t i = 0; i < m_Fields.size(); ++i) {
                line += (i ? ", " : "") + JsonString(m_Fields[i].key) + ": " + m_Fields[i].json;
            }
            std::printf("%s}\n", line.c_str());
        } else {
            for (const Field& field : m_Fields) {
                std::printf("%-10s %s\n", (field.key + ":").c_str(), field.words.c_str());
            }
        }
        // Output to a pipe is normally held back until a buffer fills; the flush lets a reader of
        // tc --watch get each reading as it is made.
        std::fflush(stdout);
        // Emptying the list lets one Report serve many readings; otherwise each tc --watch line
        // would repeat all the earlier ones.
        m_Fields.clear();
    }

  private:
    struct Field {
        std::string key;
        std::string json;
        std::string words;
    };
    bool m_Json;
    std::vector<Field> m_Fields;
};

// ---- The emulated deck ---------------------------------------------------------------------

class Emulation {
  public:
    // Destroying a std::thread that is still joinable ends the program, so the thread must be
    // joined before the members go.
    ~Emulation() { Stop(); }
    // Settings are checked first, then the terminal is opened, and the thread starts last, when
    // all it uses exists. On false, *error holds the message and no thread is running; a
    // successful start makes Path() and Description() usable.
    bool Start(const std::string& options, std::string* error) {
        machctl::emulator::DeckSettings settings;
        if (!machctl::emulator::ApplyDeckOptionList(options, &settings, error)) {
            return false;
        }
        m_Master = machctl::emulator::OpenPseudoTerminal(&m_Path, &m_HeldSlave);
        if (m_Master < 0) {
            *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        m_Deck = std::make_unique<machctl::emulator::EmulatedDeck>(settings.config, settings.timing,
                                                                   settings.faults);
        // The thread reaches the descriptor, the deck and the stop flag through this object, which
        // must therefore stay in place until Stop() has joined it. The trace flag is copied
        // because settings is a local that ends with Start().
        m_Thread = std::thread([this, trace = settings.trace] {
            machctl::emulator::ServeDeck(m_Master, *m_Deck, m_Stop, trace ? stderr : nullptr);
        });
        m_Description = machctl::emulator::DescribeDeck(settings);
        return true;
    }
    // Works after a failed or missing Start() and when called twice: joinable() and the -1
    // descriptors show what is left to do.
    void Stop() {
        if (m_Thread.joinable()) {
            // The flag must be set before the join, which waits for ServeDeck to return. The
            // descriptors are closed only after that, so the thread never works on a number that
            // was closed or given to another file.
            m_Stop = true;
            m_Thread.join();
        }
        if (m_Master >= 0) {
            close(m_Master);
            m_Master = -1;
        }
        if (m_HeldSlave >= 0) {
            close(m_HeldSlave);
            m_HeldSlave = -1;
        }
    }
    const std::string& Path() const { return m_Path; }
    const std::string& Description() const { return m_Description; }

  private:
    int m_Master = -1;
    // Kept open until Stop(). On Linux, reading a pseudo-terminal's master fails while no slave is
    // open, so one held here keeps the line up even when the port itself is closed.
    int m_HeldSlave = -1;
    std::string m_Path;
    std::string m_Description;
    std::unique_ptr<machctl::emulator::EmulatedDeck> m_Deck;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// ---- Commands ------------------------------------------------------------------------------

class Session {
  public:
    // The options are held by reference and must outlive the session.
    Session(const Options& options) : m_Options(options), m_Report(options.json) {}

    int Run();

  private:
    int List();
    int Connect();
    int Status();
    int TimeCode();
    int Transport(const std::string& name, const std::function<long()>& operation);
    int Caps();
    int Watch();
    int Fail(const std::string& what, long code);
    std::string Reason();
    std::string PortName() const;

    const Options& m_Options;
    Report m_Report;
    // Null until Connect() runs. Reason() tests for this because Connect() can itself call Fail().
    std::unique_ptr<CSonyMachine> m_Machine;
};

std::string Session::PortName() const {
    // Port 0 has a name of its own; the others follow the number, so 3 gives COM3.
    return m_Options.port == 0 ? std::string("EncPort") : "COM" + std::to_string(m_Options.port);
}

// What the deck's status says about a failure, in a person's words.
std::string Session::Reason() {
    // An empty string means there is nothing to add. The connection is tested first, since the
    // questions below need a deck that answers.
    if (m_Machine == nullptr || m_Machine->GetCommunicationEstablished() == 0) {
        return "";
    }
    // Local mode is reported before the tape state, so a deck with both conditions is described by
    // its remote switch alone.
    if (m_Machine->InRemoteMode() == 0) {
        return "The deck is in local mode: its remote switch is off.";
    }
    if (m_Machine->GetDeviceState() == eMachineStateNoTape) {
        return m_Machine->InStandByMode() != 0
                   ? "There is no tape in the deck."
                   : "No tape is threaded: the deck is out of standby, or has no tape.";
    }
    return "";
}

// Prints the whole failure report and returns the exit status, so a command can end with "return
// Fail(...)". The field "reason" appears only when the deck's status offers one.
int Session::Fail(const std::string& what, long code) {
    const std::string reason = Reason();
    m_Report.Text("command", m_Options.command).Flag("ok", false).Text("failed", what);
    m_Report.Text("code", CodeName(code)).Text("meaning", CodeSentence(code));
    if (!reason.empty()) {
        m_Report.Text("reason", reason);
    }
    m_Report.Print();
    return kExitMachineFailure;
}

int Session::Connect() {
    m_Machine.reset(new CSonyMachine);
    if (m_Machine == nullptr) {
        return Fail("create the machine", MACHERR_OUT_OF_MEMORY);
    }
    // The index has to be set before communication is established, because that is the port to be
    // opened.
    m_Machine->SetSerialPortIndex(m_Options.port);
    // Zero means failure here, the reverse of the transport calls, where zero is success. The call
    // gives no result code to look up, so the report is built here and not by Fail().
    if (m_Machine->EstablishCommunication() == 0) {
        m_Report.Text("command", m_Options.command).Flag("ok", false);
        m_Report.Text("failed", "no Sony 9-pin deck answers on " + PortName());
        m_Report.Print();
        return kExitMachineFailure;
    }
    return kExitOk;
}

int Session::List() {
    // Listing uses a machine object of its own and never calls Connect(), so it works with no deck
    // on the chosen port. The records are read while host is still alive.
    CMachine host;
    std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
    if (m_Options.json) {
        // Built by hand because Report prints one flat object and this result holds an array of
        // objects.
        std::string line = "{\"command\": \"list\", \"ok\": true, \"machines\": [";
        for (std::size_t i = 0; i < found->size(); ++i) {
            CSerialMachineAvailability* record = (*found)[i];
            const std::string name = machctl_tools::DeviceNameText(record->m_NameOfDevice);
            line += (i ? ", " : "") + std::string("{\"name\": ") + JsonString(name) +
                    ", \"port\": " + std::to_string(record->m_SerialPortIndex) +
                    ", \"type\": " + std::to_string(record->m_SerialMachineType) + "}";
        }
        std::printf("%s]}\n", line.c_str());
        return kExitOk;
    }
    for (CSerialMachineAvailability* record : *found) {
        const std::string name = machctl_tools::DeviceNameText(record->m_NameOfDevice);
        // A negative index means the entry has no port to show, so only its name is printed; the
        // JSON form keeps the number as it is.
        if (record->m_SerialPortIndex < 0) {
            std::printf("%s\n", name.c_str());
        } else {
            std::printf("%-16s port %ld\n", name.c_str(), record->m_SerialPortIndex);
        }
    }
    return kExitOk;
}

int Session::Status() {
    const EMachineState state = m_Machine->GetDeviceState();
    const unsigned char remote = m_Machine->InRemoteMode();
    const unsigned char standBy = m_Machine->InStandByMode();
    CTimeCode timeCode;
    // A timecode that cannot be read does not fail the command: the report says "unreadable" and
    // the exit status stays 0, because the state and flags are still of use.
    const long read = m_Machine->GetTimeCode(timeCode);
    m_Report.Text("command", "status").Flag("ok", true).Text("state", StateName(state));
    m_Report.Flag("remote", remote != 0).Flag("standby", standBy != 0);
    m_Report.Text("timecode", read == 0 ? TimeCodeText(timeCode) : "unreadable");
    m_Report.Text("format", machctl_tools::FormatName(m_Machine->GetCurrentTimeCodeFormat()));
    m_Report.Print();
    return kExitOk;
}

int Session::TimeCode() {
    long readings = 0;
    // The test comes last, so one reading is made even without --watch. With --count 3 the loop
    // goes round after readings 1 and 2 and ends after the third. A failed reading ends the watch
    // at once, while an interrupt ends it with success.
    do {
        CTimeCode timeCode;
        const long result = m_Machine->GetTimeCode(timeCode);
        if (result != 0) {
            return Fail("read the timecode", result);
        }
        m_Report.Text("command", "tc").Flag("ok", true).Text("timecode", TimeCodeText(timeCode));
        m_Report.Text("format", machctl_tools::FormatName(m_Machine->GetCurrentTimeCodeFormat()));
        m_Report.Print();
        ++readings;
        if (m_Options.watch) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } while (m_Options.watch && !g_interrupted &&
             (m_Options.count < 0 || readings < m_Options.count));
    return kExitOk;
}

// Runs one deck operation and reports it. The operation comes as a callable so that all transport
// commands share the same handling of failure; it must return 0 for success or a code that Fail()
// can explain.
int Session::Transport(const std::string& name, const std::function<long()>& operation) {
    const long result = operation();
    if (result != 0) {
        return Fail(name, result);
    }
    m_Report.Text("command", m_Options.command).Flag("ok", true).Text("done", name);
    CTimeCode timeCode;
    // The timecode is an extra after a command that has already succeeded, so a failed reading
    // only leaves the field out.
    if (m_Machine->GetTimeCode(timeCode) == 0) {
        m_Report.Text("timecode", TimeCodeText(timeCode));
    }
    m_Report.Print();
    return kExitOk;
}

int Session::Caps() {
    // The query comes before the flags are fetched, so that the report shows what it found.
    m_Machine->QueryMachineCaps();
    CMachineCaps* caps = m_Machine->GetMachineCaps();
    const std::pair<const char*, unsigned char> all[] = {
        {"play", caps->MCapsPlayAvailable()},
        {"stop", caps->MCapsStopAvailable()},
        {"rewind", caps->MCapsRewindAvailable()},
        {"fast forward", caps->MCapsFastForwardAvailable()},
        {"pause", caps->MCapsPauseAvailable()},
        {"frame +1", caps->MCapsFrameIncAvailable()},
        {"frame -1", caps->MCapsFrameDecAvailable()},
        {"eject", caps->MCapsEjectAvailable()},
        {"cue", caps->MCapsCueAvailable()},
        {"shuttle", caps->MCapsShuttleAvailable()},
    };
    m_Report.Text("command", "caps").Flag("ok", true);
    // The flags are bytes, and any nonzero value counts as yes.
    for (const auto& cap : all) {
        m_Report.Flag(cap.first, cap.second != 0);
    }
    m_Report.Print();
    return kExitOk;
}

int Session::Run() {
    const std::string& command = m_Options.command;
    // Handled before Connect(), which would otherwise refuse to list anything when the chosen port
    // has no deck.
    if (command == "list") {
        return List();
    }
    // Any nonzero status ends the run here; the failure has been printed by then. Past this point
    // m_Machine is not null.
    if (const int failed = Connect()) {
        return failed;
    }
    const std::vector<std::string>& args = m_Options.arguments;
    CSonyMachine& machine = *m_Machine;
    int result = kExitOk;
    if (command == "status") {
        result = Status();
    } else if (command == "tc") {
        result = TimeCode();
    } else if (command == "play") {
        result = Transport("play", [&] { return machine.Play(); });
    } else if (command == "stop") {
        result = Transport("stop", [&] { return machine.Stop(); });
    } else if (command == "rew") {
        result = Transport("rewind", [&] { return machine.Rewind(); });
    } else if (command == "ff") {
        result = Transport("fast forward", [&] { return machine.FastForward(); });
    } else if (command == "eject") {
        result = Transport("eject", [&] { return machine.Eject(); });
    } else if (command == "release") {
        result = Transport("release tape", [&] { return machine.ReleaseTape(); });
    } else if (command == "pause") {
        result = Transport("pause", [&] { return machine.Pause(); });
    } else if (command == "shuttle") {
        // Indexing args is valid because CheckArguments has made sure that shuttle, jog and cue
        // have exactly one argument. The text is used for the wording and the parsed number for
        // the deck.
        result = Transport("shuttle at " + args[0] + "x",
                           [&] { return machine.Shuttle(m_Options.speed); });
    } else if (command == "jog") {
        result = Transport("jog by " + args[0] + " frames",
                           [&] { return machine.Jog(m_Options.frames); });
    } else if (command == "cue") {
        CTimeCode target;
        // Rebuilds the target from the word that CheckArguments stored, so the text is not parsed
        // a second time.
        target.SetEncodedTimeCodeHMSF(m_Options.targetWord);
        result = Transport("cue to " + args[0], [&] { return machine.Cue(target); });
    } else if (command == "caps") {
        result = Caps();
    } else if (command == "watch") {
        result = Watch();
    }
    // The branches store their result instead of returning, so the hardware is released after a
    // failed command as well as after a successful one.
    machine.ReleaseHardware();
    return result;
}

// ---- watch ---------------------------------------------------------------------------------

class RawTerminal {
  public:
    RawTerminal() {
        // Piped input is not a terminal and has no settings to change. The saved settings are
        // static because Restore() also runs as an exit handler, which has no object to work on.
        m_Active = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &s_Saved) == 0;
        if (m_Active) {
            termios raw = s_Saved;
            // Without ICANON keys arrive without Enter, and without ECHO they do not spoil the
            // panel. Without ISIG Ctrl-C no longer raises a signal but arrives as byte 3, which
            // Watch() treats as quit.
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
            // With both values 0, read returns at once with whatever is waiting, even nothing; the
            // waiting is left to poll in Watch().
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            // The destructor does not run for a local object when exit() is called, so the handler
            // covers that path.
            std::atexit(Restore);
        }
        std::printf("\033[?25l");  // hide the cursor while the panel runs
    }
    ~RawTerminal() { Restore(); }
    // Both the destructor and the exit handler call this. exchange returns the previous value, so
    // the first call does the work and later ones do nothing. The flag lasts for the whole
    // process, so only one RawTerminal can be restored per run.
    static void Restore() {
        static std::atomic<bool> restored{false};
        if (!restored.exchange(true)) {
            if (isatty(STDIN_FILENO)) {
                tcsetattr(STDIN_FILENO, TCSANOW, &s_Saved);
            }
            std::printf("\033[?25h\n");
            std::fflush(stdout);
        }
    }

  private:
    bool m_Active = false;
    static termios s_Saved;
};

termios RawTerminal::s_Saved{};

// Each round redraws the panel, waits briefly for keys and acts on them. Failed deck calls appear
// on the "last" line and do not end the panel or change the exit status.
int Session::Watch() {
    RawTerminal terminal;
    const double ladder[] = {1, 2, 4, 8, 16, 32};
    int step = -1;  // position on the J/L ladder; -1 when not shuttling
    int direction = 0;
    std::string last = "ready";
    bool quit = false;
    // The panel, redrawn in place.
    auto draw = [&] {
        CTimeCode timeCode;
        // A failed read shows dashes instead of stopping the panel.
        const long timeRead = m_Machine->GetTimeCode(timeCode);
        const EMachineState state = m_Machine->GetDeviceState();
        std::printf("\033[H\033[2J");
        std::printf("machctl watch: Sony on %s\r\n\r\n", PortName().c_str());
        std::printf("  Timecode  %s  (%s)\r\n",
                    timeRead == 0 ? TimeCodeText(timeCode).c_str() : "--:--:--:--",
                    machctl_tools::FormatName(m_Machine->GetCurrentTimeCodeFormat()));
        std::printf("  State     %s\r\n", StateName(state));
        std::printf("  Remote    %-5s  Standby  %s\r\n", m_Machine->InRemoteMode() ? "yes" : "no",
                    m_Machine->InStandByMode() ? "yes" : "no");
        std::printf("  Shuttle   %+.2fx\r\n\r\n", m_Machine->GetShuttleSpeed());
        std::printf(
            "  space play/stop   J/K/L reverse/pause/forward   <- -> jog a frame   q quit\r\n");
        std::printf("  last: %s\r\n", last.c_str());
        std::fflush(stdout);
        // The state is returned so that the space key acts on the same state the user was shown.
        return state;
    };
    while (!quit && !g_interrupted) {
        const EMachineState state = draw();
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The wait sets the pace: with no key pressed, the panel is redrawn after about 100 ms. A
        // signal makes poll return -1, which also leads back to the loop test, where the interrupt
        // flag is seen.
        if (poll(&input, 1, 100) <= 0) {
            continue;
        }
        unsigned char keys[8];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n <= 0) {
            // Zero bytes from a terminal only mean that no key was waiting, but from a pipe they
            // mean the input has ended, and going on would loop forever.
            quit = !isatty(STDIN_FILENO);  // end of piped input
            continue;
        }
        long result = 0;
        std::string action;
        // One read can bring several keys. They are carried out in order, and the last recognized
        // one supplies the text and result shown.
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char key = keys[i];
            if (key == 'q' || key == 'Q' || key == 3) {
                quit = true;
            } else if (key == ' ') {
                action = state == eMachineStatePlay ? "stop" : "play";
                result = state == eMachineStatePlay ? m_Machine->Stop() : m_Machine->Play();
                // Leaving shuttle resets the ladder, so the next J or L starts again at 1x.
                step = -1;
            } else if (key == 'k' || key == 'K') {
                action = "pause";
                result = m_Machine->Pause();
                step = -1;
            } else if (key == 'j' || key == 'J' || key == 'l' || key == 'L') {
                // Each press in the same direction goes one rung faster.
                const int wanted = (key == 'l' || key == 'L') ? 1 : -1;
                // From rest, L gives step 0 and 1x, and a second L gives step 1 and 2x; at step 5
                // further presses stay at 32x. J then differs from the stored direction, so it
                // starts at step 0, which is -1x.
                step = wanted == direction && step >= 0 ? (step < 5 ? step + 1 : 5) : 0;
                direction = wanted;
                action = "shuttle";
                result = m_Machine->Shuttle(direction * ladder[step]);
            } else if (key == 0x1B && i + 2 < n && keys[i + 1] == '[' &&
                       (keys[i + 2] == 'C' || keys[i + 2] == 'D')) {
                // An arrow key sends three bytes, ESC [ C for right and ESC [ D for left, and is
                // recognized only when all three came in the same read.
                action = keys[i + 2] == 'C' ? "jog +1" : "jog -1";
                result = m_Machine->Jog(keys[i + 2] == 'C' ? 1 : -1);
                // Steps over the bracket and the letter, which belong to this key.
                i += 2;
            }
        }
        // Keys without a meaning leave action empty, so the previous message stays on the panel.
        if (!action.empty()) {
            last = action + (result == 0 ? ": done" : ": " + CodeName(result));
        }
    }
    // One more drawing shows the outcome of the last key, since the loop ends before it would be
    // drawn.
    draw();
    return kExitOk;
}

// Must run after FindCommand has accepted the name, because the message below uses the table entry
// without testing for null. On success the parsed values are in the options; on failure *error
// holds the message.
bool CheckArguments(Options* checked, std::string* error) {
    Options& options = *checked;
    const std::string& command = options.command;
    const std::size_t wanted =
        (command == "shuttle" || command == "jog" || command == "cue") ? 1 : 0;
    if (options.arguments.size() != wanted) {
        *error = "'" + command + "' takes " +
                 (wanted ? std::string("one argument: ") + FindCommand(command)->arguments
                         : std::string("no arguments"));
        return false;
    }
    // A count of 0 or more can only come from --count, as the default is -1.
    if ((options.watch || options.count >= 0) && command != "tc") {
        *error = "--watch and --count go with 'tc'";
        return false;
    }
    CTimeCode target;
    // Each condition parses as well as tests, storing its number in the options on success. The
    // final branch is reached when the command's own argument was accepted, or when it takes none.
    if (command == "shuttle" && !ParseSpeed(options.arguments[0], &options.speed)) {
        *error = "the shuttle speed must be a number, such as 2 or -0.5, not '" +
                 options.arguments[0] + "'";
    } else if (command == "jog" &&
               !ParseLong(options.arguments[0], INT32_MIN, INT32_MAX, &options.frames)) {
        *error = "jog takes a whole number of frames, not '" + options.arguments[0] + "'";
    } else if (command == "cue" && !ParseTimeCode(options.arguments[0], &target)) {
        *error = "'" + options.arguments[0] +
                 "' is not a timecode: HH:MM:SS:FF with hours 0-23, minutes and seconds 0-59, "
                 "frames 0-29";
    } else {
        // Stored for all commands, but only cue reads it; for the others it is just the word of an
        // untouched CTimeCode.
        options.targetWord = target.GetEncodedTimeCodeHMSF();
        return true;
    }
    return false;
}

}  // namespace

// The command line is checked in full before a port is mapped or opened, so a typing mistake never
// moves a tape.
int main(int argc, char** argv) {
    Options options;
    if (const int failed = ParseArguments(argc, argv, &options)) {
        return failed;
    }
    if (options.command.empty()) {
        if (options.help) {
            Usage(stdout);
            return kExitOk;
        }
        return UsageError("no command given");
    }
    const CommandInfo* info = FindCommand(options.command);
    if (info == nullptr) {
        return UsageError("unknown command '" + options.command + "'");
    }
    // Help comes before the argument check, so "shuttle --help" works without a speed; an unknown
    // command is still an error.
    if (options.help) {
        CommandUsage(*info);
        return kExitOk;
    }
    std::string error;
    if (!CheckArguments(&options, &error)) {
        return UsageError(error);
    }

    // Declared before the session so that it is destroyed after it: the machine object goes away
    // while the emulated deck is still there to answer.
    Emulation emulation;
    if (options.emulate) {
        if (!emulation.Start(options.emulateOptions, &error)) {
            return UsageError(error);
        }
        // Only the emulated deck is probed or opened: no other device of this machine.
        for (long index = 0; index < kProbedPorts; ++index) {
            MachctlMapSerialPort(index, "/nonexistent/machctl-emulated-session");
        }
        // Has to follow the loop, which has just pointed ports 0 to 4 at a path that cannot be
        // opened; with the default port 1 this call replaces one of those entries.
        MachctlMapSerialPort(options.port, emulation.Path().c_str());
        // The notice goes to stderr, so standard output carries only the command's results.
        if (!options.json) {
            std::fprintf(stderr, "machctl: emulating a %s on %s as port %ld\n",
                         emulation.Description().c_str(), emulation.Path().c_str(), options.port);
        }
    } else if (!options.device.empty() &&
               MachctlMapSerialPort(options.port, options.device.c_str()) == 0) {
        return UsageError("the device path is too long");
    }

    // With these handlers Ctrl-C or a termination request only sets the flag, so the repeating
    // commands can finish their round, restore the terminal and release the deck.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Session session(options);
    return session.Run();
}
