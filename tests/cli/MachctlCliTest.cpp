// The machctl command as a user runs it: exit statuses, readings on stdout (parsed as JSON
// where the command has --json), messages on stderr, against an emulated deck (--emulate maps
// every probed port away from the machine's own devices) or machctl-deck on a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/PositionRecord.h"
#include "emulator/PtyDeck.h"
#include "tests/support/ChildProcess.h"

namespace {

using machctl_test::ChildProcess;
using nlohmann::json;

// The words of a command line split at spaces only, so that a word may hold a newline or an
// escape; '' is an empty word.
std::vector<std::string> Words(const std::string& arguments) {
    std::vector<std::string> words{MACHCTL_CLI_PATH};
    std::istringstream stream(arguments);
    for (std::string word; std::getline(stream, word, ' ');) {
        if (word == "''") {
            words.push_back("");
        } else if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

// A test name from a command line: its letters and digits, after the row's index.
std::string RowName(std::size_t index, const std::string& arguments) {
    std::string name = std::to_string(index);
    bool gap = true;
    for (char c : arguments) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap) {
                name += '_';
            }
            name += c;
            gap = false;
        } else {
            gap = true;
        }
        if (name.size() >= 60) {
            break;
        }
    }
    return name;
}

template <typename Case>
std::string NameOfRow(const ::testing::TestParamInfo<Case>& info) {
    return RowName(info.index, info.param.arguments);
}

struct CliRun {
    int exit;
    std::string out;
    std::string err;
};

CliRun Machctl(const std::string& arguments, const std::string& input = "") {
    ChildProcess child(Words(arguments), input);
    const int exit = child.Finish();
    return {exit, child.out, child.err};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The one JSON object a line of stdout holds; a null object when it does not parse.
json Parsed(const std::string& line) {
    return json::parse(line, nullptr, false);
}

// A non-drop timecode as the JSON output gives it.
json Tc(int hours, int minutes, int seconds, int frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
    return {{"text", text},       {"hours", hours},   {"minutes", minutes},
            {"seconds", seconds}, {"frames", frames}, {"drop_frame", false}};
}

// A command that succeeds, and one key of the object it prints.
struct JsonCase {
    std::string arguments;
    const char* key;
    json value;
};

// Each row a test of its own, so that ctest spreads them.
class MachctlReading : public ::testing::TestWithParam<JsonCase> {};

TEST_P(MachctlReading, PrintsTheKey) {
    const JsonCase& c = GetParam();
    SCOPED_TRACE(c.arguments + " " + c.key);
    const CliRun run = Machctl(c.arguments);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    const json object = Parsed(run.out);
    ASSERT_TRUE(object.is_object()) << run.out;
    EXPECT_EQ(object["ok"], true);
    EXPECT_EQ(object[c.key], c.value) << run.out;
}

// machctl-deck on a pseudo-terminal of its own, tracing every command on its stderr.
class DeckProcess {
  public:
    explicit DeckProcess(const std::string& options = "") : m_Deck(DeckWords(options)) {
        m_Deck.WaitForText("\n", 5000, true);
        path = m_Deck.out.substr(0, m_Deck.out.find('\n'));
    }
    ~DeckProcess() {
        m_Deck.Signal(SIGTERM);
        m_Deck.Wait(5000);
    }
    bool Traced(const std::string& text, int boundMs) { return m_Deck.WaitForText(text, boundMs); }
    // Runs machctl on this deck, reading the deck's trace meanwhile: a trace that nobody reads
    // fills its pipe, and the deck stops answering. Bounded to a minute.
    CliRun Run(const std::string& arguments) {
        ChildProcess command(Words("--device " + path + " " + arguments));
        int exit = -1;
        for (int i = 0; i < 1500 && (exit = command.Wait(20)) == -1; ++i) {
            m_Deck.Collect(20);
        }
        return {exit, command.out, command.err};
    }
    void Signal(int signal) { m_Deck.Signal(signal); }

    std::string path;

  private:
    static std::vector<std::string> DeckWords(const std::string& options) {
        std::vector<std::string> words{MACHCTL_DECK_PATH, "--trace"};
        std::istringstream stream(options);
        for (std::string word; stream >> word;) {
            words.push_back(word);
        }
        return words;
    }
    ChildProcess m_Deck;
};

struct UsageCase {
    std::string arguments;
    const char* message;
};

// Refused before anything is sent, the device included: nothing is opened.
const UsageCase kUsageErrors[] = {
    {"--emulate cue 25:99:99:99", "is not a timecode"},
    {"--emulate cue -1:00:00:00", "is not a timecode"},
    {"--emulate shuttle fast", "must be a decimal number"},
    {"--emulate shuttle nan", "must be a decimal number"},
    {"--emulate shuttle -inf", "'-inf' is not a decimal number"},
    {"--emulate shuttle 0x10", "must be a decimal number"},
    {"--emulate shuttle 1e", "must be a decimal number"},
    {"--emulate shuttle 1e+", "must be a decimal number"},
    {"--emulate shuttle 1e3x", "must be a decimal number"},
    {"--emulate shuttle e3", "must be a decimal number"},
    {"--port -3 play", "--port takes a port index"},
    {"--port=256 play", "--port takes a port index"},
    {"--port 0x1 play", "--port takes a port index"},
    {"--emulate jog 1.5", "whole number of frames"},
    {"--emulate jog 99999999999", "whole number of frames"},
    {"--emulate jog", "FRAMES is required"},
    {"--emulate play now", "'play' takes no arguments, not 'now'"},
    {"--emulate rewind", "unknown command 'rewind'"},
    {"", "no command given"},
    {"--frobnicate play", "unknown option '--frobnicate'"},
    {"--emulate=delay=20 play", "bad value"},
    {"--emulate=start=00:10:00:00 tc", "is off the tape, which runs from 00:59:00:00"},
    {"--emulate --device /dev/null play", "excludes"},
    {"--emulate tc --count 3", "--count requires --watch"},
    {"--emulate tc --watch --count 0", "--count takes a number of readings"},
    {"--emulate cue 01:00:00:00 --timeout 5", "--timeout requires --wait"},
    {"--emulate --json watch", "--json goes with the other commands"},
    {"help frobnicate", "unknown command 'frobnicate'"},
    {"--emulate log --format xml", "--format takes jsonl or csv, not 'xml'"},
    {"--emulate log --count 0", "--count takes a number of frames from 1 to"},
    {"--emulate log --duration 1.5", "--duration takes seconds from 1 to"},
    {"--emulate log --rate 50", "--rate takes 29.97, 30, 25 or 24, not '50'"},
    {"--emulate log --output x --append --force", "give one of them"},
    {"--emulate log --force", "--force goes with --output FILE"},
    {"--emulate log --output ''", "an empty value names nothing"},
    {"--port '' --emulate tc", "--port: an empty value names nothing"},
    {"--connect-timeout '' --emulate tc", "--connect-timeout: an empty value names nothing"},
    {"--timecode '' --emulate tc", "--timecode: an empty value names nothing"},
    {"--status-bytes '' --emulate tc", "--status-bytes: an empty value names nothing"},
    {"--link-delay '' --emulate tc", "--link-delay: an empty value names nothing"},
    {"--emulate log --watch", "unknown option '--watch'"},
    {"--emulate var 0", "a decimal number other than zero"},
    {"--emulate var -inf", "'-inf' is not a decimal number"},
    {"--emulate var fast", "a decimal number other than zero"},
    {"--emulate edit maybe", "edit takes on or off, not 'maybe'"},
    {"--emulate edit", "on|off is required"},
    {"--emulate local on", "local takes disable or enable"},
    {"--emulate step sideways", "step takes + (forward) or - (back)"},
    {"--emulate step + +", "'step' takes one argument"},
    {"--emulate raw", "HEX is required"},
    {"--emulate raw zz 01", "'zz' is not hexadecimal bytes"},
    {"--emulate raw 0xzz 01", "'0xzz' is not hexadecimal bytes"},
    {"--emulate raw 123", "'123' has an odd number of hex digits"},
    {"--emulate raw 0x2 01", "'0x2' has an odd number of hex digits"},
    {"--emulate raw 61 0C", "says 1 data byte follows CMD-2, but 0 do"},
    {"--emulate raw 7F20 000102030405060708090A0B0C0D0E0F", "at most 17 bytes"},
    {"--emulate --timecode smpte tc", "--timecode takes ltc, vitc, timer1, timer2 or auto"},
    {"--emulate --status-bytes 0 status", "--status-bytes takes a number of status bytes"},
    {"--emulate --status-bytes=16 status", "from 1 to 15, not '16'"},
    {"--emulate --status-bytes 9 list", "list talks to no deck of its own"},
    {"--fixed-timing ports", "ports talks to no deck of its own"},
    {"--emulate --connect-timeout 0 status",
     "--connect-timeout takes milliseconds from 1 to 60000, not '0'"},
    {"--emulate --connect-timeout=60001 status", "from 1 to 60000, not '60001'"},
    {"--emulate --connect-timeout 1.5 status", "not '1.5'"},
    {"--emulate --link-delay 1001 status", "--link-delay takes milliseconds from 0 to 1000, not"},
    {"--emulate --link-delay=-1 tc", "from 0 to 1000, not '-1'"},
    {"--link-delay 20 ports", "ports talks to no deck of its own"},
    {"--emulate --fixed-timing --link-delay 20 tc", "--fixed-timing has none"},
    {"--emulate --timecode ltc raw 20 01", "raw reads none"},
    // Timecode fields are checked as text: none wraps modulo 2^32 into a valid field.
    {"--emulate cue 4294967296:00:00:00", "is not a timecode"},
    {"--emulate cue 01:00:00:4294967296", "is not a timecode"},
    {"--emulate cue 01:00:4294967356:00", "is not a timecode"},
    {"--emulate cue 01:00:00;00:00", "is not a timecode"},
    {"--emulate cue 01;00:00:00", "is not a timecode"},
    // So many digits that the number is infinite: refused as infinity is.
    {"--emulate shuttle " + std::string(400, '9'), "must be a decimal number"},
    {"--emulate var -1" + std::string(400, '0'), "a decimal number other than zero"},
    // An empty device path names no device: the index's default (/dev/ttyS0) is not opened.
    {"--device '' stop", "an empty path names none"},
    {"--device '' list", "an empty path names none"},
    {"--port 0 --device '' status", "an empty path names none"},
};

class MachctlUsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(MachctlUsageError, ExitsTwoBeforeAnythingIsSent) {
    const UsageCase& c = GetParam();
    SCOPED_TRACE(c.arguments);
    const CliRun run = Machctl(c.arguments);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_TRUE(run.out.empty() || Has(c.arguments, "--json")) << run.out;
    // The same error for a script: one object on stdout.
    const CliRun scripted = Machctl("--json " + std::string(c.arguments));
    EXPECT_EQ(scripted.exit, 2);
    const json object = Parsed(scripted.out);
    ASSERT_TRUE(object.is_object()) << scripted.out;
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["exit_status"], 2);
    EXPECT_TRUE(Has(object["usage_error"].get<std::string>(), c.message) ||
                Has(c.arguments, "--json"))
        << scripted.out;
}

INSTANTIATE_TEST_SUITE_P(Arguments, MachctlUsageError, ::testing::ValuesIn(kUsageErrors),
                         NameOfRow<UsageCase>);

TEST(MachctlCli, HelpAndVersion) {
    const CliRun help = Machctl("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_TRUE(Has(help.out, "Usage: machctl"));
    EXPECT_TRUE(Has(help.out, "docs/machctl-json.md"));
    const CliRun version = Machctl("--version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_TRUE(Has(version.out, "machctl ")) << version.out;
    for (const char* option : {"--timecode SOURCE", "--status-bytes N", "--fixed-timing",
                               "--connect-timeout MS", "--link-delay MS"}) {
        EXPECT_TRUE(Has(help.out, option)) << option;
    }
    for (const char* command : {"list",      "ports", "status",   "tc",        "play",    "stop",
                                "rew",       "ff",    "eject",    "release",   "pause",   "shuttle",
                                "jog",       "cue",   "caps",     "watch",     "record",  "standby",
                                "preroll",   "edit",  "in-entry", "out-entry", "preview", "review",
                                "auto-edit", "local", "step",     "var",       "raw"}) {
        SCOPED_TRACE(command);
        for (const std::string& asked :
             {std::string(command) + " --help", std::string("help ") + command}) {
            const CliRun run = Machctl(asked);
            EXPECT_EQ(run.exit, 0);
            EXPECT_TRUE(Has(run.out, std::string("Usage: machctl ") + command)) << run.out;
            EXPECT_TRUE(Has(run.out, std::string("Example:\n  machctl"))) << run.out;
        }
    }
}

// Each command against an emulated deck, as JSON.
const JsonCase kEachCommand[] = {
    {"status", "state", "stop"},
    {"status", "remote", true},
    {"tc", "timecode",
     json{{"text", "01:00:00:00"},
          {"hours", 1},
          {"minutes", 0},
          {"seconds", 0},
          {"frames", 0},
          {"drop_frame", false}}},
    {"play", "done", "play"},
    {"stop", "done", "stop"},
    {"rew", "done", "rewind"},
    {"ff", "done", "fast_forward"},
    {"eject", "done", "eject"},
    {"release", "done", "release_tape"},
    {"pause", "done", "pause"},
    {"shuttle -2.5", "speed_byte", 0x4D},
    {"shuttle 1000000000", "clamped", true},
    {"shuttle 1000000000", "speed_byte", 255},
    {"shuttle 0.5", "sent_as", "jog"},
    // One rule for every magnitude: beyond the protocol's range, clamped and said so, however
    // the number is written; the words follow the bytes sent.
    {"shuttle 1e9", "clamped", true},
    {"shuttle 1e9", "speed_byte", 255},
    {"shuttle 100000", "clamped", false},
    {"shuttle 0", "sent_as", "still"},
    {"shuttle 0", "clamped", false},
    {"shuttle 0.001", "frame", "21 11 00 32"},
    {"shuttle 0.001", "sent_as", "still"},
    {"shuttle 0.001", "effective_speed", 0.0},
    {"shuttle 0.001", "clamped", true},
    {"shuttle -- -0.001", "sent_as", "jog"},
    {"jog 3", "moved", 3},
    {"jog -- -10", "moved", -10},
    {"jog -10", "moved", -10},
    {"cue 01:00:10:00", "done", "cue"},
    {"cue 01:00:10:00 --wait", "done", "cue_up_complete"},
    {"caps", "fast_forward", true},
    {"--port 3 status", "state", "stop"},
    {"--port=3 status", "state", "stop"},
};

// Every row's command line with the words before it.
template <std::size_t N>
std::vector<JsonCase> After(const std::string& prefix, const JsonCase (&cases)[N]) {
    std::vector<JsonCase> prefixed;
    for (const JsonCase& c : cases) {
        prefixed.push_back({prefix + c.arguments, c.key, c.value});
    }
    return prefixed;
}

INSTANTIATE_TEST_SUITE_P(EachCommand, MachctlReading,
                         ::testing::ValuesIn(After("--json --emulate ", kEachCommand)),
                         NameOfRow<JsonCase>);

TEST(MachctlCli, EachCommandAgainstAnEmulatedDeckAsJson) {
    const CliRun cued = Machctl("--json --emulate cue 01:00:10:00 --wait");
    EXPECT_EQ(Parsed(cued.out)["timecode"]["text"], "01:00:10:00") << cued.out;
    const CliRun dropFrame = Machctl("--json --emulate=format=df,start=01:10:00:00 tc");
    EXPECT_EQ(Parsed(dropFrame.out)["timecode"]["text"], "01:10:00;00") << dropFrame.out;
    EXPECT_EQ(Parsed(dropFrame.out)["timecode"]["drop_frame"], true);

    const json ports = Parsed(Machctl("--json ports").out);
    EXPECT_EQ(ports["ok"], true);
    EXPECT_TRUE(ports["devices"].is_array()) << ports.dump();

    const CliRun list = Machctl("--json --emulate list");
    const json machines = Parsed(list.out)["machines"];
    ASSERT_EQ(machines.size(), 2u) << list.out;
    EXPECT_EQ(machines[0]["name"], "Sony (COM1)");
    EXPECT_EQ(machines[0]["port"], 1);
    EXPECT_EQ(machines[1]["name"], "None");

    const CliRun watch = Machctl("--json --emulate tc --watch --count 3");
    EXPECT_EQ(watch.exit, 0);
    std::istringstream lines(watch.out);
    int readings = 0;
    for (std::string line; std::getline(lines, line); ++readings) {
        EXPECT_EQ(Parsed(line)["timecode"]["text"], "01:00:00:00") << line;
        EXPECT_EQ(Parsed(line)["time_kind"], "VITC") << line;
        EXPECT_EQ(Parsed(line)["format"], "non_drop") << line;  // from the first reading on
    }
    EXPECT_EQ(readings, 3);
}

// The extended machine's readings, options and commands, against the emulator's personalities:
// a 625/50 deck shows 625/50 and counts, jogs and cues at 25 fps, a film deck at 24.
const JsonCase kDeckTypesOptionsAndTheEditTransport[] = {
    {"--emulate status", "model", "BVW-75"},
    {"--emulate status", "device_type", "20 25"},
    {"--emulate status", "video_system", "525/60"},
    {"--emulate status", "frame_rate", 30},
    {"--emulate status", "status_bytes", 15},
    {"--emulate=personality=pal-deck status", "video_system", "625/50"},
    {"--emulate=personality=pal-deck status", "device_type", "21 25"},
    {"--emulate=personality=pal-deck status", "frame_rate", 25},
    {"--emulate=personality=pal-deck status", "format", "25_fps"},
    {"--emulate=personality=pal-deck status", "colour_frame", true},
    {"--emulate=personality=film-deck status", "model", "DVR-2000"},
    // One vocabulary: a rate has the same identifier as video system and as format.
    {"--emulate=personality=film-deck status", "video_system", "24_fps"},
    {"--emulate=personality=film-deck status", "format", "24_fps"},
    {"--emulate=personality=dvw-deck status", "model", "DVW-500"},
    {"--emulate=personality=no-device-type status", "model", nullptr},
    {"--emulate=personality=no-device-type status", "video_system", "unknown"},
    {"--emulate=personality=pal-deck,start=01:00:00:20 jog 10", "timecode", Tc(1, 0, 1, 5)},
    {"--emulate=personality=pal-deck,start=01:00:00:20 jog 10", "moved", 10},
    {"--emulate=personality=film-deck,start=01:00:00:20 jog 10", "moved", 10},
    // The jog counts on across midnight; --specified keeps the library's own jog.
    {"--emulate=tape-start=23:00:00:00,start=23:59:59:25 jog 10", "timecode", Tc(0, 0, 0, 5)},
    {"--emulate=tape-start=23:00:00:00,start=23:59:59:25 jog 10", "moved", 10},
    {"--emulate jog 2 --specified", "moved", 2},
    // Across midnight the 24-hour clock wraps: the frames moved, not a day's count less them.
    {"--emulate=start=23:59:59:28,tape-start=23:00:00:00 jog 3", "moved", 3},
    {"--emulate=start=23:59:59:28,tape-start=23:00:00:00 jog 3", "timecode", Tc(0, 0, 0, 1)},
    {"--emulate=format=df,start=23:59:59:28,tape-start=23:00:00:00 jog 3", "moved", 3},
    {"--emulate=personality=pal-deck cue 01:00:05:24 --wait", "done", "cue_up_complete"},
    {"--status-bytes 9 --emulate=personality=short-status-9 status", "status_bytes", 9},
    {"--status-bytes 9 --emulate=personality=short-status-9 status", "state", "stop"},
    {"--emulate=personality=short-status-1 --status-bytes=1 status", "remote", true},
    // Fields of status bytes never read are unknown, never clear: the state needs bytes 0-2.
    {"--status-bytes 1 --emulate=personality=short-status-1 status", "state", "unknown"},
    {"--status-bytes 1 --emulate=personality=short-status-1 status", "standby", nullptr},
    {"--status-bytes 1 --emulate=personality=short-status-1 status", "servo_lock", nullptr},
    {"--status-bytes 1 --emulate=personality=short-status-1 status", "direction", nullptr},
    {"--status-bytes 2 --emulate=personality=short-status-2 status", "state", "unknown"},
    {"--status-bytes 2 --emulate=personality=short-status-2 status", "standby", true},
    {"--status-bytes 2 --emulate=personality=short-status-2 status", "cue_up_complete", nullptr},
    {"--status-bytes 2 --emulate=personality=short-status-2 cue 01:00:10:00", "done", "cue"},
    {"--status-bytes 3 --emulate=personality=short-status-3 status", "state", "stop"},
    {"--status-bytes 3 --emulate=personality=short-status-3 status", "still", false},
    {"--status-bytes 3 --emulate=personality=short-status-3 status", "eot", nullptr},
    {"--status-bytes 3 --emulate=personality=short-status-3 jog 2", "moved", 2},
    {"--status-bytes 3 --emulate=personality=short-status-3 cue 01:00:10:00 --wait", "done",
     "cue_up_complete"},
    // A drop-frame tape's target counts drop-frame; the format is known from the first reading.
    {"--emulate=format=df cue 01:02:00:02 --wait", "target",
     json{{"text", "01:02:00;02"},
          {"hours", 1},
          {"minutes", 2},
          {"seconds", 0},
          {"frames", 2},
          {"drop_frame", true}}},
    {"--emulate=format=df cue 01:10:00:00", "done", "cue"},
    {"--emulate status", "format", "non_drop"},
    {"--emulate tc", "format", "non_drop"},
    {"--emulate=format=df status", "format", "drop_frame"},
    {"--emulate --timecode ltc tc", "time_kind", "LTC"},
    {"--emulate --timecode vitc tc", "time_kind", "VITC"},
    {"--emulate --timecode timer1 tc", "time_kind", "timer-1"},
    {"--emulate --timecode timer2 tc", "time_kind", "timer-2"},
    {"--emulate --timecode auto tc", "time_kind", "VITC"},  // a still tape: VITC
    {"--emulate --fixed-timing tc", "timecode", Tc(1, 0, 0, 0)},
    {"--emulate --link-delay 200 tc", "timecode", Tc(1, 0, 0, 0)},
    {"--emulate record", "done", "record"},
    {"--emulate standby", "done", "standby_on"},
    {"--emulate preroll", "done", "preroll"},
    {"--emulate edit on", "done", "edit_on"},
    {"--emulate edit off", "done", "edit_off"},
    {"--emulate in-entry", "done", "in_entry"},
    {"--emulate out-entry", "done", "out_entry"},
    {"--emulate preview", "done", "preview"},
    {"--emulate review", "done", "review"},
    {"--emulate auto-edit", "done", "auto_edit"},
    {"--emulate local disable", "done", "local_disable"},
    {"--emulate local enable", "done", "local_enable"},
    {"--emulate step", "done", "step_forward"},
    {"--emulate step +", "timecode", Tc(1, 0, 0, 1)},
    {"--emulate step -", "done", "step_back"},
    {"--emulate step -", "timecode", Tc(0, 59, 59, 29)},
    {"--emulate var 1", "frame", "21 12 40 73"},
    {"--emulate var -- -2", "frame", "21 22 4A 8D"},
    {"--emulate var -2", "effective_speed", -std::pow(10.0, 0x4A / 32.0 - 2.0)},
    {"--emulate var 0.5", "speed_byte", 0x37},
    {"--emulate var 0.5", "sent_as", "var"},
    {"--emulate var 1000000000", "clamped", true},
    {"--emulate var 1000000000", "speed_byte", 255},
    {"--emulate raw 61 0C 01", "reply_kind", "data"},
    {"--emulate raw 61 0C 01", "reply", "74 04 00 00 00 01 79"},
    {"--emulate raw 610C01", "frame", "61 0C 01 6E"},
    {"--emulate raw 0x61 0x0C 0X01", "frame", "61 0C 01 6E"},
    {"--emulate raw 0x610C01", "frame", "61 0C 01 6E"},
    {"--emulate raw 20 01", "reply_kind", "ack"},
    {"--emulate raw 20 01", "reply_bytes", json::array({0x10, 0x01, 0x11})},
    {"--emulate raw 20 99", "reply_kind", "nak"},
    {"--emulate raw 20 99", "nak_bits", 1},
};

INSTANTIATE_TEST_SUITE_P(DeckTypesOptionsAndTheEditTransport, MachctlReading,
                         ::testing::ValuesIn(After("--json ",
                                                   kDeckTypesOptionsAndTheEditTransport)),
                         NameOfRow<JsonCase>);

TEST(MachctlCli, DeckTypesInText) {
    const CliRun text = Machctl("--emulate=personality=pal-deck status");
    EXPECT_TRUE(Has(text.out, "model:           BVW-75\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "video system:    625/50\n")) << text.out;
    const CliRun shortStatus =
        Machctl("--status-bytes 1 --emulate=personality=short-status-1 status");
    EXPECT_TRUE(Has(shortStatus.out, "state:           unknown (status bytes 1 and 2"))
        << shortStatus.out;
    EXPECT_TRUE(Has(shortStatus.out, "servo lock:      not read\n")) << shortStatus.out;
    const CliRun film = Machctl("--emulate=personality=film-deck status");
    EXPECT_TRUE(Has(film.out, "video system:    24 fps\n")) << film.out;  // words in text
    EXPECT_TRUE(Has(film.out, "format:          24 fps\n")) << film.out;
    const CliRun var = Machctl("--emulate var 1000000000");
    EXPECT_TRUE(Has(var.err, "clamped to speed byte FF")) << var.err;
    EXPECT_TRUE(Has(var.out, "frame:           21 12 FF 32")) << var.out;
}

// A raw block goes out as given with its checksum, and the deck acts on it.
TEST(MachctlCli, RawCommandRoundTrip) {
    DeckProcess deck;
    ASSERT_FALSE(deck.path.empty());
    const CliRun play = Machctl("--json --device " + deck.path + " raw 20 01");
    EXPECT_EQ(play.exit, 0) << play.err;
    EXPECT_EQ(Parsed(play.out)["reply"], "10 01 11") << play.out;
    EXPECT_TRUE(deck.Traced("<- 20 01", 5000));
    const json status = Parsed(Machctl("--json --device " + deck.path + " status").out);
    EXPECT_EQ(status["state"], "play") << status.dump();
    const CliRun text = Machctl("--device " + deck.path + " raw 61 0C 04");
    EXPECT_EQ(text.exit, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "reply kind:  data")) << text.out;
    EXPECT_TRUE(Has(text.out, "reply:       74 00 ")) << text.out;  // timer-1
}

TEST(MachctlCli, TextReadingsOnStdoutMessagesOnStderr) {
    const CliRun status = Machctl("--emulate status");
    EXPECT_EQ(status.exit, 0);
    EXPECT_TRUE(Has(status.out, "state:           stop")) << status.out;
    EXPECT_TRUE(Has(status.err, "emulating a Sony 9-pin deck")) << status.err;
    const CliRun tc = Machctl("--emulate=format=df,start=01:10:00:00 tc");
    EXPECT_TRUE(Has(tc.out, "timecode:     01:10:00;00\n")) << tc.out;
    EXPECT_TRUE(Has(tc.err, "tape at 01:10:00;00")) << tc.err;
    const CliRun clamped = Machctl("--emulate shuttle 1000000000");
    EXPECT_TRUE(Has(clamped.err, "clamped to speed byte FF, sent as shuttle +930572x"))
        << clamped.err;
    // Bytes in hexadecimal beside the frame, and speeds without an exponent.
    const CliRun fast = Machctl("--emulate shuttle 100000");
    EXPECT_TRUE(Has(fast.out, "speed:           +100000x\n")) << fast.out;
    EXPECT_TRUE(Has(fast.out, "speed byte:      E0\nframe:           21 13 E0 14\n")) << fast.out;
    const CliRun still = Machctl("--emulate shuttle 0.001");
    EXPECT_TRUE(Has(still.out, "sent as:         still\n")) << still.out;
    EXPECT_TRUE(Has(still.err, "clamped to speed byte 00, sent as still +0x")) << still.err;
    const CliRun watch = Machctl("--emulate watch", " ");
    EXPECT_EQ(watch.exit, 0) << watch.err;
    EXPECT_TRUE(Has(watch.out, "last: play: done")) << watch.out;
    EXPECT_TRUE(Has(watch.out, "BVW-75 (20 25, 525/60)")) << watch.out;
}

// A failure the deck's status explains is explained in those words, and a command that would
// move the tape is refused before it is sent.
struct ReasonCase {
    const char* arguments;
    const char* reason;
};

const ReasonCase kReasons[] = {
    {"--emulate=local play", "local mode"},
    {"--emulate=no-tape play", "No tape is threaded"},
    {"--emulate=local jog 5", "local mode"},
    {"--emulate=no-tape jog 5", "No tape is threaded"},
};

class MachctlReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(MachctlReason, SaysWhatTheDeckReports) {
    const ReasonCase& c = GetParam();
    const CliRun run = Machctl(c.arguments);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_TRUE(Has(run.err, c.reason)) << run.err;
    const json object = Parsed(Machctl(std::string("--json ") + c.arguments).out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_TRUE(Has(object["reason"].get<std::string>(), c.reason));
}

INSTANTIATE_TEST_SUITE_P(Failures, MachctlReason, ::testing::ValuesIn(kReasons),
                         NameOfRow<ReasonCase>);

TEST(MachctlCli, FailuresSayWhatTheDeckReports) {
    const json play = Parsed(Machctl("--json --emulate=local play").out);
    EXPECT_EQ(play["code_name"], "MACHERR_PLAY_FAILED");
    EXPECT_EQ(play["code"], static_cast<std::int32_t>(0xC10E0010u));
    const json checksum = Parsed(Machctl("--json --emulate=fault=checksum tc").out);
    EXPECT_EQ(checksum["code_name"], "MACHERR_TIMECODE_CHECKSUM");
}

// The extended machine's failures: each its own code, its meaning, and the NAK's bits.
struct CodeCase {
    const char* arguments;
    const char* codeName;
    std::uint32_t code;
    const char* says;
    int exit = 1;
};

const CodeCase kFailureCodes[] = {
    {"--emulate=local record", "MACHERR_RECORD_FAILED", 0xC10E0030u, "record"},
    {"--emulate=local edit on", "MACHERR_EDIT_ON_FAILED", 0xC10E0033u, "edit on"},
    {"--emulate=local auto-edit", "MACHERR_AUTO_EDIT_FAILED", 0xC10E0039u, "auto edit"},
    {"--emulate=local step", "MACHERR_FRAME_STEP_FORWARD_FAILED", 0xC10E003Au, "step"},
    {"--emulate=local step -", "MACHERR_FRAME_STEP_REVERSE_FAILED", 0xC10E003Bu, "step"},
    {"--emulate=local var 2", "MACHERR_VAR_FAILED", 0xC10E003Cu, "var"},
    {"--emulate=fault=drop-line=2 raw 20 01", "MACHERR_RAW_COMMAND_FAILED", 0xC10E0040u,
     "no complete reply"},
    // The deck gone while it cues up: the loss reported, not a cue-up that did not complete.
    {"--emulate=fault=drop-line=8 cue 01:30:00:00 --wait --timeout 5", "MACHERR_RECEIVE_FAILED",
     0xC10E000Bu, "the deck stopped answering while it cued up"},
};

class MachctlFailureCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(MachctlFailureCode, NamesItsCode) {
    const CodeCase& c = GetParam();
    const CliRun run = Machctl(c.arguments);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_TRUE(Has(run.err, c.codeName)) << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    const CliRun scripted = Machctl(std::string("--json ") + c.arguments);
    EXPECT_EQ(scripted.exit, c.exit);
    const json object = Parsed(scripted.out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["code_name"], c.codeName) << object.dump();
    EXPECT_EQ(object["code"], static_cast<std::int32_t>(c.code));
    EXPECT_NE(object["message"], "An unknown failure.");
    if (Has(c.arguments, "local")) {
        EXPECT_EQ(object["nak_bits"], 1) << object.dump();  // undefined command
        EXPECT_TRUE(Has(run.err, "nak bits: undefined command")) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, MachctlFailureCode, ::testing::ValuesIn(kFailureCodes),
                         NameOfRow<CodeCase>);

// Refused like a value no tape holds (exit 2), after connecting: a time the tape's counting has
// no label for, or a wait the status length cannot show the end of.
const UsageCase kRefusedByTheDeck[] = {
    {"--emulate=personality=pal-deck cue 01:00:05:27",
     "a tape at 25 fps holds no 01:00:05:27: its frames run from 0 to 24"},
    {"--emulate=personality=pal-deck cue 01:00:00:25", "its frames run from 0 to 24"},
    {"--emulate=personality=film-deck cue 01:00:05:24", "its frames run from 0 to 23"},
    {"--emulate=format=df cue 01:02:00:00 --wait",
     "01:02:00;00 does not exist on a drop-frame tape; the next frame is 01:02:00;02"},
    {"--emulate=format=df cue 01:02:00:01",
     "01:02:00;01 does not exist on a drop-frame tape; the next frame is 01:02:00;02"},
    {"--status-bytes 1 --emulate=personality=short-status-1 jog 2",
     "jog waits for the still picture, and the deck shows the transport state in status bytes 0 "
     "to 2: --status-bytes 1 reads too few (give --status-bytes 3 or more)"},
    {"--status-bytes 2 --emulate=personality=short-status-2 jog -- -2",
     "--status-bytes 2 reads too few"},
    {"--status-bytes 2 --emulate=personality=short-status-2 cue 01:00:10:00 --wait",
     "cue --wait waits for cue-up complete"},
};

class MachctlRefusedByTheDeck : public ::testing::TestWithParam<UsageCase> {};

TEST_P(MachctlRefusedByTheDeck, ExitsTwoWithTheReason) {
    const UsageCase& c = GetParam();
    const CliRun run = Machctl(c.arguments);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    const json object = Parsed(Machctl("--json " + c.arguments).out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["exit_status"], 2);
    EXPECT_TRUE(Has(object["usage_error"].get<std::string>(), c.message)) << object.dump();
}

INSTANTIATE_TEST_SUITE_P(Refusals, MachctlRefusedByTheDeck, ::testing::ValuesIn(kRefusedByTheDeck),
                         NameOfRow<UsageCase>);

// Every way a connection fails has its own cause, named in the user's terms with the device.
struct ConnectionCase {
    const char* arguments;  // the emulated deck's options
    const char* cause;
    const char* message;
};

const ConnectionCase kConnectionFailures[] = {
    {"fault=no-reply", "silence", "RS-422 pairs are not swapped"},
    {"fault=drop-line=0", "silence", "REMOTE/LOCAL switch"},
    {"fault=nak", "nak", "answers, but with NAK to the status request (undefined command)"},
    {"personality=short-status", "short_status", "a BVW-75 (20 25, 525/60) on /dev/pts/"},
    {"personality=short-status", "short_status",
     "answers, but with 10 status bytes where 15 were asked: --status-bytes 10"},
    {"personality=dvw-deck,personality=short-status-9", "short_status",
     "a DVW-500 (B0 30, 525/60) on /dev/pts/"},
    {"personality=pal-deck,personality=short-status-9", "short_status",
     "a BVW-75 (21 25, 625/50) on /dev/pts/"},
    {"fault=garbage", "no_block", "no 9-pin block"},
    {"fault=partial", "broken_off", "broke off after 9 of 18 bytes"},
};

class MachctlConnectionFailure : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(MachctlConnectionFailure, SaysWhy) {
    const ConnectionCase& c = GetParam();
    const CliRun run = Machctl(std::string("--emulate=") + c.arguments + " status");
    EXPECT_EQ(run.exit, 1);
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_TRUE(Has(run.err, "/dev/pts/")) << run.err;
    const json object =
        Parsed(Machctl(std::string("--json --emulate=") + c.arguments + " status").out);
    EXPECT_EQ(object["cause"], c.cause) << object.dump();
}

INSTANTIATE_TEST_SUITE_P(Connect, MachctlConnectionFailure,
                         ::testing::ValuesIn(kConnectionFailures), NameOfRow<ConnectionCase>);

// These decks connect: slow, quirky or lossy at first, but answering.
struct DeckCase {
    const char* arguments;  // the emulated deck's options
};

const DeckCase kAnsweringDecks[] = {
    {"personality=studio"},
    {"personality=usb-adapter"},
    {"personality=device-type"},
    {"personality=no-device-type"},
    {"fault=late"},
    {"fault=checksum"},
    {"fault=drop-first=3"},
};

class MachctlAnsweringDeck : public ::testing::TestWithParam<DeckCase> {};

TEST_P(MachctlAnsweringDeck, Connects) {
    EXPECT_EQ(Machctl(std::string("--emulate=") + GetParam().arguments + " status").exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Connect, MachctlAnsweringDeck, ::testing::ValuesIn(kAnsweringDecks),
                         NameOfRow<DeckCase>);

// Every way a connection fails has its own cause, named in the user's terms with the device.
TEST(MachctlCli, ConnectionFailuresSayWhy) {
    EXPECT_EQ(Parsed(Machctl("--json --emulate=fault=nak --port 0 status").out)["cause"],
              "no_answer");
    // The decoded bits and the model, for scripts; the status length the machine asked for.
    const json nak = Parsed(Machctl("--json --emulate=fault=nak status").out);
    EXPECT_EQ(nak["nak_bits"], 1) << nak.dump();
    const json shortStatus =
        Parsed(Machctl("--json --status-bytes 12 --emulate=personality=short-status-9 tc").out);
    EXPECT_EQ(shortStatus["device_type"], "20 25") << shortStatus.dump();
    EXPECT_EQ(shortStatus["status_bytes"], 9);
    EXPECT_TRUE(Has(shortStatus["message"], "9 status bytes where 12 were asked"));

    // The open failures, on the device files they happen with.
    char regularFile[] = "/tmp/machctl-cli-test-XXXXXX";
    const int file = mkstemp(regularFile);
    ASSERT_GE(file, 0);
    close(file);
    const CliRun missing = Machctl("--json --device /nonexistent/ttyUSB9 status");
    EXPECT_EQ(Parsed(missing.out)["cause"], "no_such_device");
    EXPECT_TRUE(Has(Parsed(missing.out)["message"], "no such device: /nonexistent/ttyUSB9"));
    EXPECT_EQ(
        Parsed(Machctl(std::string("--json --device ") + regularFile + " status").out)["cause"],
        "not_serial");
    // A file a user may not write is still no serial device: no advice about groups.
    ASSERT_EQ(chmod(regularFile, 0444), 0);
    ChildProcess readOnly(
        {MACHCTL_UNPRIVILEGED, MACHCTL_CLI_PATH, "--json", "--device", regularFile, "status"});
    if (readOnly.Finish() != 77) {
        const json object = Parsed(readOnly.out);
        EXPECT_EQ(object["cause"], "not_serial") << readOnly.out;
        EXPECT_TRUE(Has(object["message"], "is not a serial device but a regular file"))
            << readOnly.out;
        EXPECT_FALSE(Has(readOnly.out, "dialout")) << readOnly.out;
    }
    unlink(regularFile);

    std::string path;
    int held = -1;
    const int master = machctl::emulator::OpenPseudoTerminal(&path, &held);
    ASSERT_GE(master, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // another program holds the device
    const CliRun busy = Machctl("--device " + path + " status");
    EXPECT_EQ(busy.exit, 1);
    EXPECT_TRUE(Has(busy.err, path + " (port 1) is in use by another program")) << busy.err;
    // The holder named from /proc: this test's process.
    EXPECT_TRUE(Has(busy.err, "(pid " + std::to_string(getpid()) + ", ")) << busy.err;
    const json holder = Parsed(Machctl("--json --device " + path + " status").out);
    EXPECT_EQ(holder["holder_pid"], getpid()) << holder.dump();
    if (geteuid() == 0) {
        // A user sees no other user's descriptors: the message says no more, and no less.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ChildProcess hidden({MACHCTL_UNPRIVILEGED, MACHCTL_CLI_PATH, "--device", path, "status"});
        const int hiddenExit = hidden.Finish();
        if (hiddenExit != 77) {
            EXPECT_EQ(hiddenExit, 1);
            EXPECT_TRUE(Has(hidden.err, path + " (port 1) is in use by another program\n"))
                << hidden.err;
        }
    }
    flock(held, LOCK_UN);

    // A user outside the device's group: as root, the program runs as nobody and the device is
    // given to root and to group tty (5). Joining the group is the advice only where the group
    // may read and write the device.
    if (geteuid() != 0) {
        close(master);
        close(held);
        GTEST_SKIP() << "a device another user may not open needs root to set up";
    }
    ASSERT_EQ(chown(path.c_str(), 0, 5), 0);
    struct Denied {
        mode_t mode;
        const char* advice;
    };
    const Denied denials[] = {
        {0660, "sudo usermod -aG "},
        {0600, "only (group '"},
    };
    for (const Denied& c : denials) {
        SCOPED_TRACE(c.advice);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        ChildProcess denied({MACHCTL_UNPRIVILEGED, MACHCTL_CLI_PATH, "--device", path, "status"});
        const int deniedExit = denied.Finish();
        if (deniedExit == 77) {
            close(master);
            close(held);
            GTEST_SKIP() << denied.err;
        }
        EXPECT_EQ(deniedExit, 1);
        EXPECT_TRUE(Has(denied.err, "permission denied: " + path)) << denied.err;
        EXPECT_TRUE(Has(denied.err, c.advice)) << denied.err;
    }
    close(master);
    close(held);
}

// A silent deck is reported while the library's call is still blocked; Ctrl-C ends with 130.
TEST(MachctlCli, TimecodeWatchSaysWhenTheDeckFallsSilent) {
    ChildProcess watch(Words("--json --emulate=fault=drop-line=12 tc --watch"));
    ASSERT_TRUE(watch.WaitForText("\"no_answer_since\"", 10000, true)) << watch.out;
    std::istringstream lines(watch.out);
    std::string line;
    int readings = 0;
    while (std::getline(lines, line) && !Has(line, "no_answer_since")) {
        EXPECT_EQ(Parsed(line)["ok"], true) << line;
        ++readings;
    }
    EXPECT_GT(readings, 0);
    EXPECT_EQ(Parsed(line)["ok"], false) << line;
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(2000), 130);

    // A deck that stops (SIGSTOP) and goes on again is read again.
    DeckProcess deck;
    ChildProcess resumed(Words("--json --device " + deck.path + " tc --watch"));
    ASSERT_TRUE(resumed.WaitForText("\"ok\":true", 10000, true));
    deck.Signal(SIGSTOP);
    ASSERT_TRUE(resumed.WaitForText("no_answer_since", 10000, true)) << resumed.out;
    const std::size_t silentAt = resumed.out.size();
    deck.Signal(SIGCONT);
    for (int i = 0; i < 150 && resumed.out.find("\"ok\":true", silentAt) == std::string::npos;
         ++i) {
        resumed.WaitForText("\n", 100, true);
        resumed.Collect(100);
    }
    EXPECT_NE(resumed.out.find("\"ok\":true", silentAt), std::string::npos) << resumed.out;
    resumed.Signal(SIGTERM);
    EXPECT_EQ(resumed.Wait(2000), 143);
}

// machctl log over a real pseudo-terminal: the archive tape played through its break and its
// repeated stretch; the log marks each where the tape has it.
struct LogCase {
    const char* start;   // where the tape stands when play begins
    const char* held;    // its label, which repeats until the servo locks
    const char* before;  // the last label before the discontinuity
    const char* after;   // the first label of it
    const char* verdict;
};

const LogCase kTapeDiscontinuities[] = {
    {"01:09:59:00", "01:09:59:00", "01:09:59:29", "10:00:00:00", "jump"},
    {"01:29:59:00", "10:19:59:00", "10:19:59:29", "10:10:00:00", "backwards"},
};

class MachctlLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(MachctlLog, MarksTheTapesDiscontinuityWhereItIs) {
    const LogCase& c = GetParam();
    const int kFrames = 45;  // the servo's hold (half a second), the break a second on, and more
    DeckProcess deck(std::string("--personality archive-tape --start ") + c.start);
    ASSERT_EQ(deck.Run("play").exit, 0);
    const CliRun log = deck.Run("log --count " + std::to_string(kFrames));
    ASSERT_EQ(log.exit, 0) << log.err;
    std::vector<json> frames;
    json summary;
    bool moved = false;
    std::istringstream lines(log.out);
    for (std::string line; std::getline(lines, line);) {
        const json object = Parsed(line);
        ASSERT_TRUE(object.is_object()) << line;
        if (object["kind"] == "summary") {
            summary = object;
        } else if (object["kind"] == "frame") {
            frames.push_back(object);
            const std::string verdict = object["continuity"];
            // Until the servo locks the label at which play began repeats, then the labels
            // catch up with the tape (a jump, when the hold was seen) and follow it but at the
            // tape's discontinuity, however late the monitor's reads come on a loaded machine.
            if (object["timecode"] == std::string(c.held)) {
                EXPECT_TRUE(verdict == "repeat" || verdict == "first") << line;
            } else if (!moved) {
                moved = true;
            } else if (object["timecode"] != std::string(c.after)) {
                EXPECT_EQ(verdict, "follows") << line;
            }
        }
    }
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames)) << log.out;
    EXPECT_EQ(frames.front()["continuity"], "first");
    // The discontinuity: the first label of the new stretch, the one before it the last of the
    // old one.
    std::size_t at = 0;
    while (at < frames.size() && frames[at]["timecode"] != c.after) {
        ++at;
    }
    ASSERT_TRUE(at > 0 && at < frames.size()) << log.out;
    EXPECT_EQ(frames[at]["continuity"], c.verdict) << frames[at];
    EXPECT_EQ(frames[at - 1]["timecode"], c.before) << frames[at - 1];
    EXPECT_EQ(frames[at]["state"], "play");
    EXPECT_EQ(frames[at]["servo_lock"], true);
    // The summary counts what the lines show; it is on stderr too.
    json counted = {{"repeat", 0}, {"jump", 0}, {"backwards", 0}};
    for (const json& frame : frames) {
        const std::string verdict = frame["continuity"];
        if (counted.contains(verdict)) {
            counted[verdict] = counted[verdict].get<int>() + 1;
        }
    }
    EXPECT_EQ(summary["frames"], kFrames) << log.out;
    EXPECT_EQ(summary["repeats"], counted["repeat"]);
    EXPECT_EQ(summary["jumps"], counted["jump"]);
    EXPECT_EQ(summary["backwards"], counted["backwards"]);
    EXPECT_EQ(summary["ended_by"], "count");
    EXPECT_TRUE(Has(log.err, "machctl log: " + std::to_string(kFrames) + " frames")) << log.err;
}

INSTANTIATE_TEST_SUITE_P(ArchiveTape, MachctlLog, ::testing::ValuesIn(kTapeDiscontinuities),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                             return RowName(info.index, info.param.verdict);
                         });

// The lines of a file.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A CSV row's fields, quotes taken off.
std::vector<std::string> CsvFields(const std::string& row) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '"') {
            quoted = !quoted;
            if (!quoted && i + 1 < row.size() && row[i + 1] == '"') {
                fields.back() += '"';
            }
        } else if (row[i] == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += row[i];
        }
    }
    return fields;
}

// A CSV log to a file: one header, rows of its columns; an existing file is kept unless
// --append or --force says otherwise, and --append writes no second header.
TEST(MachctlCli, LogWritesCsvAndKeepsAnExistingFile) {
    DeckProcess deck;
    char dir[] = "/tmp/machctl-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/tape.csv";
    const std::string command = "log --format csv --user-bits --output " + path;
    ASSERT_EQ(deck.Run(command + " --count 10").exit, 0);
    const std::vector<std::string> rows = FileLines(path);
    ASSERT_GE(rows.size(), 12u);  // the header, the first status's transport row, ten frames
    const std::vector<std::string> header = CsvFields(rows[0]);
    ASSERT_EQ(header.front(), "kind");
    int frames = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> fields = CsvFields(rows[i]);
        ASSERT_EQ(fields.size(), header.size()) << rows[i];
        if (fields[0] == "frame") {
            ++frames;
            EXPECT_EQ(fields[3], "01:00:00:00") << rows[i];  // a stopped tape
            EXPECT_EQ(fields[7].size(), 8u) << rows[i];      // the user bits
            EXPECT_EQ(fields[10], frames == 1 ? "first" : "follows") << rows[i];
        }
    }
    EXPECT_EQ(frames, 10);

    const CliRun refused = deck.Run(command + " --count 3");
    EXPECT_EQ(refused.exit, 2) << refused.err;
    EXPECT_TRUE(Has(refused.err, "exists: give --append")) << refused.err;
    EXPECT_EQ(FileLines(path), rows);
    ASSERT_EQ(deck.Run(command + " --count 3 --append").exit, 0);
    const std::vector<std::string> appended = FileLines(path);
    ASSERT_GT(appended.size(), rows.size() + 3);
    for (std::size_t i = 1; i < appended.size(); ++i) {
        EXPECT_NE(appended[i], rows[0]) << "a second header at row " << i;
    }
    ASSERT_EQ(deck.Run(command + " --count 3 --force").exit, 0);
    EXPECT_LT(FileLines(path).size(), rows.size());
    std::remove(path.c_str());
    rmdir(dir);
}

// machctl-deck --position-log, the archive tape played through its break and stopped: where
// the tape stood, the play between the moments before and after machctl sent it, the break
// passed at counter 01:10:00:00 with its label, and the stop, each a line.
TEST(MachctlCli, DeckWritesItsPositionRecord) {
    namespace emulator = machctl::emulator;
    char dir[] = "/tmp/machctl-positions-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/positions";
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    {
        DeckProcess deck("--personality archive-tape --start 01:09:59:00 --position-log " + path);
        before = emulator::MonotonicNs();
        ASSERT_EQ(deck.Run("play").exit, 0);
        after = emulator::MonotonicNs();
        ASSERT_EQ(deck.Run("log --count 45").exit, 0);  // a second and a half: past the break
        ASSERT_EQ(deck.Run("stop").exit, 0);
    }
    std::vector<emulator::PositionMark> record;
    std::string error;
    ASSERT_TRUE(emulator::ReadPositionRecord(path, &record, &error)) << error;
    std::string lines;
    for (const emulator::PositionMark& mark : record) {
        lines += emulator::PositionLine(mark, emulator::TapeFormat::NonDrop30) + "\n";
    }
    ASSERT_EQ(record.size(), 4u) << lines;
    EXPECT_EQ(record[0].mode, emulator::Transport::Stop) << lines;
    EXPECT_EQ(record[1].mode, emulator::Transport::Play) << lines;
    EXPECT_GE(record[1].atUs * 1000, before) << lines;
    EXPECT_LE(record[1].atUs * 1000, after) << lines;
    EXPECT_EQ(std::floor(record[2].position),
              emulator::CountOf({1, 10, 0, 0}, emulator::TapeFormat::NonDrop30))
        << lines;
    EXPECT_EQ(record[2].label.hours, 10) << lines;
    EXPECT_EQ(record[3].mode, emulator::Transport::Stop) << lines;
    std::remove(path.c_str());
    rmdir(dir);
}

// The capture probe: a line a run, appended, "NS HOOK NAME" with the time it started between
// the moments before and after the run, control bytes of a name as '?'.
TEST(MachctlCli, TheCaptureProbeWritesWhenItStarted) {
    char dir[] = "/tmp/machctl-probe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/hooks";
    const std::string probe = std::string(MACHCTL_CAPTURE_PROBE_PATH) + " " + path;
    const std::uint64_t before = machctl::emulator::MonotonicNs();
    ChildProcess start({"/bin/sh", "-c", "MACHCTL_HOOK=start MACHCTL_CLIP_NAME='reel 1' " + probe});
    ASSERT_EQ(start.Wait(5000), 0) << start.err;
    const std::uint64_t after = machctl::emulator::MonotonicNs();
    ChildProcess stop(
        {"/bin/sh", "-c", "MACHCTL_HOOK=stop MACHCTL_CLIP_NAME=\"$(printf 'a\\tb')\" " + probe});
    ASSERT_EQ(stop.Wait(5000), 0) << stop.err;
    const std::vector<std::string> lines = FileLines(path);
    ASSERT_EQ(lines.size(), 2u);
    const std::size_t space = lines[0].find(' ');
    const std::uint64_t started = std::stoull(lines[0].substr(0, space));
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);
    EXPECT_EQ(lines[0].substr(space), " start reel 1");
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " stop a?b");
    ChildProcess usage({MACHCTL_CAPTURE_PROBE_PATH});
    EXPECT_EQ(usage.Wait(5000), 2);
    std::remove(path.c_str());
    rmdir(dir);
}

// Ctrl-C ends the log cleanly: its lines so far, the summary last, and 130.
TEST(MachctlCli, LogEndsOnSigintWithTheSummary) {
    DeckProcess deck;
    ChildProcess log(Words("--device " + deck.path + " log"));
    ASSERT_TRUE(log.WaitForText("\"kind\":\"frame\"", 10000, true)) << log.err;
    log.Signal(SIGINT);
    EXPECT_EQ(log.Wait(2000), 130) << log.err;
    log.Collect(100);
    std::istringstream lines(log.out);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(Parsed(line).is_object()) << line;
        last = line;
    }
    const json summary = Parsed(last);
    EXPECT_EQ(summary["kind"], "summary") << log.out;
    EXPECT_EQ(summary["ended_by"], "SIGINT");
    EXPECT_GE(summary["frames"], 1);
    EXPECT_TRUE(Has(log.err, "(ended by SIGINT)")) << log.err;
}

struct SignalCase {
    const char* arguments;
    const char* traced;  // the command that shows the operation under way
    int signal;
};

const SignalCase kLongOperations[] = {
    {"jog 1000", "<- 21 11", SIGINT},
    {"jog 1000", "<- 21 11", SIGTERM},
    {"jog -- -1000", "<- 21 21", SIGTERM},
    {"cue 01:30:00:00 --wait", "<- 24 31", SIGINT},
    {"cue 01:30:00:00 --wait", "<- 24 31", SIGTERM},
    {"tc --watch", "<- 61 0C", SIGINT},
};

class MachctlLongOperation : public ::testing::TestWithParam<SignalCase> {};

// The command line run as an unprivileged user (as is when the suite is no root).
std::vector<std::string> AsUser(const std::string& arguments) {
    std::vector<std::string> words = Words(arguments);
    words.insert(words.begin(), MACHCTL_UNPRIVILEGED);
    return words;
}

// SIGINT and SIGTERM stop the tape and end the command, and the port is given
// up: a user's next run opens it at once. The exclusive hold (TIOCEXCL) left on a device turns
// away every later open but root's, so both runs are a user's.
TEST_P(MachctlLongOperation, StopsOnSignalsAndFreesThePort) {
    const SignalCase& c = GetParam();
    SCOPED_TRACE(std::string(c.arguments) + " " + strsignal(c.signal));
    DeckProcess deck;
    ASSERT_FALSE(deck.path.empty());
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(deck.path.c_str(), 0666), 0);  // root's pty, for nobody to open
    }
    ChildProcess command(AsUser("--device " + deck.path + " " + c.arguments));
    if (!deck.Traced(c.traced, 10000)) {
        if (command.Wait(1000) == 77) {
            GTEST_SKIP() << command.err;
        }
        FAIL() << command.err;
    }
    command.Signal(c.signal);
    // The bound guards against a hang; how soon it ends is no figure a loaded machine keeps.
    EXPECT_EQ(command.Wait(10000), 128 + c.signal) << command.err;
    ChildProcess next(AsUser("--json --device " + deck.path + " status"));
    EXPECT_EQ(next.Finish(), 0) << next.err;
    const json status = Parsed(next.out);
    EXPECT_EQ(status["state"], "stop") << next.out << next.err;
}
INSTANTIATE_TEST_SUITE_P(Signals, MachctlLongOperation, ::testing::ValuesIn(kLongOperations),
                         NameOfRow<SignalCase>);

// A jog from a moving tape counts its frames from the still point its pause comes to, not from
// a reading taken while the tape still ran.
struct MovingCase {
    const char* before;  // what sets the tape moving
    const char* jog;
    long moved;
};

const MovingCase kFromAMovingTape[] = {
    {"shuttle 5", "jog -- -10", -10},
    {"shuttle -- -5", "jog 10", 10},
    {"cue 01:30:00:00", "jog -- -10", -10},
};

class MachctlJogFromAMovingTape : public ::testing::TestWithParam<MovingCase> {};

TEST_P(MachctlJogFromAMovingTape, CountsFromTheStillPoint) {
    const MovingCase& c = GetParam();
    DeckProcess deck;
    ASSERT_FALSE(deck.path.empty());
    ASSERT_EQ(deck.Run(c.before).exit, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tape at speed
    const CliRun jog = deck.Run(std::string("--json ") + c.jog);
    EXPECT_EQ(jog.exit, 0) << jog.err;
    EXPECT_EQ(Parsed(jog.out)["moved"], c.moved) << jog.out;
}

INSTANTIATE_TEST_SUITE_P(Jog, MachctlJogFromAMovingTape, ::testing::ValuesIn(kFromAMovingTape),
                         [](const ::testing::TestParamInfo<MovingCase>& info) {
                             return RowName(info.index,
                                            std::string(info.param.before) + " " + info.param.jog);
                         });

// Text output shows control characters as escapes, as JSON does; the JSON keeps the text.
struct EscapeCase {
    const char* arguments;
    int exit;
    const char* shown;     // on stderr, escaped
    const char* key;       // the JSON key that holds the text as given
    const char* verbatim;  // a part of its value
};

const EscapeCase kControlCharacters[] = {
    {"--device /nonexistent/a\x1b[2J\nfake:forged status", 1,
     "/nonexistent/a\\e[2J\\nfake:forged\n", "device", "/nonexistent/a\x1b[2J\nfake:"},
    {"--device /nonexistent/b\x1b]0;title\x07 status", 1,
     "no such device: /nonexistent/b\\e]0;title\\x07", "message", "b\x1b]0;title\x07"},
    // Bytes that are no UTF-8: the text keeps them, JSON shows U+FFFD (and does not throw).
    {"--device /nonexistent/c\xff\xfe status", 1, "/nonexistent/c\xff\xfe (port 1)", "device",
     "/nonexistent/c\xef\xbf\xbd"},
    {"--emulate edit on\x1b[31m\rred", 2, "not 'on\\e[31m\\rred'", "usage_error",
     "on\x1b[31m\rred"},
    {"--emulate cue 01:00:00:00\n\xc2\x9b"
     "2J",
     2, "'01:00:00:00\\n\\u009B2J' is not", "usage_error", "01:00:00:00\n"},
};

class MachctlTextOutput : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MachctlTextOutput, ShowsControlCharactersEscaped) {
    const EscapeCase& c = GetParam();
    const CliRun run = Machctl(c.arguments);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_TRUE(Has(run.err, c.shown)) << run.err;
    for (char control : {'\x1b', '\r', '\x07'}) {
        EXPECT_FALSE(Has(run.err, std::string(1, control))) << run.err;
    }
    EXPECT_FALSE(Has(run.err, "\xc2\x9b")) << run.err;
    EXPECT_FALSE(Has(run.err, "\nfake:")) << run.err;  // no forged line
    const json object = Parsed(Machctl(std::string("--json ") + c.arguments).out);
    ASSERT_TRUE(object.is_object() && object[c.key].is_string());
    EXPECT_TRUE(Has(object[c.key].get<std::string>(), c.verbatim)) << object.dump();
}

INSTANTIATE_TEST_SUITE_P(Escapes, MachctlTextOutput, ::testing::ValuesIn(kControlCharacters),
                         NameOfRow<EscapeCase>);

}  // namespace
