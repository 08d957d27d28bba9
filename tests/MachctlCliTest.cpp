// The machctl command as a user runs it: exit statuses, readings on stdout (parsed as JSON
// where the command has --json), messages on stderr, against an emulated deck (--emulate maps
// every probed port away from the machine's own devices) or machctl-deck on a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/PtyDeck.h"
#include "tests/ChildProcess.h"

namespace {

using machctl_test::ChildProcess;
using nlohmann::json;

// Splits on white space with no quoting, so an argument in these tests cannot contain a space. An
// empty string leaves just the program path, which is how the "no command given" case is made.
std::vector<std::string> Words(const std::string& arguments) {
    std::vector<std::string> words{MACHCTL_CLI_PATH};
    std::istringstream stream(arguments);
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

struct CliRun {
    int exit;
    std::string out;
    std::string err;
};

// Runs the command to its end before its two texts are copied. The input is handed to the child
// process; the watch test uses it to press a key.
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
    // The third argument turns exceptions off: bad text gives a discarded value, for which
    // is_object() is false, so a test can fail with the output printed and not with a parse
    // exception.
    return json::parse(line, nullptr, false);
}

// machctl-deck on a pseudo-terminal of its own, tracing every command on its stderr.
class DeckProcess {
  public:
    // The deck prints its device path as its first line, so the constructor waits up to 5 seconds
    // for a newline on stdout. If none comes, find gives npos and path takes whatever was printed,
    // possibly nothing; the signal test asserts that it is not empty.
    explicit DeckProcess(const std::string& options = "") : m_Deck(DeckWords(options)) {
        m_Deck.WaitForText("\n", 5000, true);
        path = m_Deck.out.substr(0, m_Deck.out.find('\n'));
    }
    // The deck is ended by SIGTERM and given 5 seconds to go. A deck held by SIGSTOP acts on
    // SIGTERM only after SIGCONT.
    ~DeckProcess() {
        m_Deck.Signal(SIGTERM);
        m_Deck.Wait(5000);
    }
    // Searches stderr, where --trace writes; the calls that pass a third argument of true look at
    // stdout.
    bool Traced(const std::string& text, int boundMs) { return m_Deck.WaitForText(text, boundMs); }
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

TEST(MachctlCli, UsageErrorsExitTwoBeforeAnythingIsSent) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    // nan, -inf, 0x10 and 1e3 are all forms that strtod accepts, so these rows hold the command to
    // plain decimals. 99999999999 is a whole number but does not fit in 32 bits, and is refused
    // with the same message as 1.5.
    const Case cases[] = {
        {"--emulate cue 25:99:99:99", "is not a timecode"},
        {"--emulate cue -1:00:00:00", "is not a timecode"},
        {"--emulate shuttle fast", "must be a decimal number"},
        {"--emulate shuttle nan", "must be a decimal number"},
        {"--emulate shuttle -inf", "'-inf' is not a decimal number"},
        {"--emulate shuttle 0x10", "must be a decimal number"},
        {"--emulate shuttle 1e3", "must be a decimal number"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Machctl(c.arguments);
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        // The row that carries --json itself gets its error object on stdout even in this first
        // run, so it is exempt from the empty stdout check.
        EXPECT_TRUE(run.out.empty() || Has(c.arguments, "--json")) << run.out;
        // The same error for a script: one object on stdout.
        const CliRun scripted = Machctl("--json " + std::string(c.arguments));
        EXPECT_EQ(scripted.exit, 2);
        const json object = Parsed(scripted.out);
        // ASSERT, because the lines below index into the object. It leaves the whole test, so a
        // row that prints no object also ends the rows after it.
        ASSERT_TRUE(object.is_object()) << scripted.out;
        EXPECT_EQ(object["ok"], false);
        EXPECT_EQ(object["exit_status"], 2);
        // The message is compared except for the row with its own --json. The left side is
        // evaluated first, so usage_error has to be a string in that row too.
        EXPECT_TRUE(Has(object["usage_error"].get<std::string>(), c.message) ||
                    Has(c.arguments, "--json"))
            << scripted.out;
    }
}

TEST(MachctlCli, HelpAndVersion) {
    const CliRun help = Machctl("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_TRUE(Has(help.out, "Usage: machctl"));
    EXPECT_TRUE(Has(help.out, "docs/machctl-json.md"));
    const CliRun version = Machctl("--version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_TRUE(Has(version.out, "machctl ")) << version.out;
    for (const char* command :
         {"list", "ports", "status", "tc", "play", "stop", "rew", "ff", "eject", "release", "pause",
          "shuttle", "jog", "cue", "caps", "watch"}) {
        SCOPED_TRACE(command);
        // Both spellings, "play --help" and "help play", are held to the same usage line and to an
        // example.
        for (const std::string& asked :
             {std::string(command) + " --help", std::string("help ") + command}) {
            const CliRun run = Machctl(asked);
            EXPECT_EQ(run.exit, 0);
            EXPECT_TRUE(Has(run.out, std::string("Usage: machctl ") + command)) << run.out;
            EXPECT_TRUE(Has(run.out, std::string("Example:\n  machctl"))) << run.out;
        }
    }
}

TEST(MachctlCli, EachCommandAgainstAnEmulatedDeckAsJson) {
    struct Case {
        const char* arguments;
        const char* key;
        // A json value, so one table can expect strings, booleans, numbers and whole objects. The
        // comparison includes the type: true does not equal 1, and the timecode row also fails if
        // the command adds or drops a key.
        json value;
    };
    // By the speed law N = 32 x (2 + log10(speed)). For 2.5 that is 76.7, rounded to 77 or 0x4D,
    // and the sign is not part of the byte. For 1000000000 it is 352, past the largest byte, hence
    // 255 and "clamped". "jog -10" has to be read as a number and not as an option, with or
    // without the "--" before it.
    const Case cases[] = {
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
        {"jog 3", "moved", 3},
        {"jog -- -10", "moved", -10},
        {"jog -10", "moved", -10},
        {"cue 01:00:10:00", "done", "cue"},
        {"cue 01:00:10:00 --wait", "done", "cue_up_complete"},
        {"caps", "fast_forward", true},
        {"--port 3 status", "state", "stop"},
        {"--port=3 status", "state", "stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Machctl(std::string("--json --emulate ") + c.arguments);
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        const json object = Parsed(run.out);
        ASSERT_TRUE(object.is_object()) << run.out;
        EXPECT_EQ(object["ok"], true);
        EXPECT_EQ(object[c.key], c.value) << run.out;
    }
    // With --wait the result carries a reading, which has to equal the target: the command may not
    // return while the tape is still on its way.
    const CliRun cued = Machctl("--json --emulate cue 01:00:10:00 --wait");
    EXPECT_EQ(Parsed(cued.out)["timecode"]["text"], "01:00:10:00") << cued.out;
    // Minute 10 is one in which drop-frame counting skips no labels, so frame 00 exists there. The
    // semicolon before the frames marks the format in the text.
    const CliRun dropFrame = Machctl("--json --emulate=format=df,start=01:10:00:00 tc");
    EXPECT_EQ(Parsed(dropFrame.out)["timecode"]["text"], "01:10:00;00") << dropFrame.out;
    EXPECT_EQ(Parsed(dropFrame.out)["timecode"]["drop_frame"], true);

    // The devices depend on the host that runs the test, so just the type of the list is checked.
    const json ports = Parsed(Machctl("--json ports").out);
    EXPECT_EQ(ports["ok"], true);
    EXPECT_TRUE(ports["devices"].is_array()) << ports.dump();

    const CliRun list = Machctl("--json --emulate list");
    const json machines = Parsed(list.out)["machines"];
    // The list holds the emulated deck and a closing "None" entry. ASSERT guards the indexing
    // below.
    ASSERT_EQ(machines.size(), 2u) << list.out;
    EXPECT_EQ(machines[0]["name"], "Sony (COM1)");
    EXPECT_EQ(machines[0]["port"], 1);
    EXPECT_EQ(machines[1]["name"], "None");

    const CliRun watch = Machctl("--json --emulate tc --watch --count 3");
    EXPECT_EQ(watch.exit, 0);
    std::istringstream lines(watch.out);
    int readings = 0;
    // Each reading is a JSON object on a line of its own. The tape is stopped, so all three show
    // its start.
    for (std::string line; std::getline(lines, line); ++readings) {
        EXPECT_EQ(Parsed(line)["timecode"]["text"], "01:00:00:00") << line;
    }
    EXPECT_EQ(readings, 3);
}

TEST(MachctlCli, TextReadingsOnStdoutMessagesOnStderr) {
    const CliRun status = Machctl("--emulate status");
    EXPECT_EQ(status.exit, 0);
    EXPECT_TRUE(Has(status.out, "state:           stop")) << status.out;
    EXPECT_TRUE(Has(status.err, "emulating a Sony 9-pin deck")) << status.err;
    const CliRun tc = Machctl("--emulate=format=df,start=01:10:00:00 tc");
    EXPECT_TRUE(Has(tc.out, "timecode: 01:10:00;00")) << tc.out;
    EXPECT_TRUE(Has(tc.err, "tape at 01:10:00;00")) << tc.err;
    const CliRun clamped = Machctl("--emulate shuttle 1000000000");
    EXPECT_TRUE(Has(clamped.err, "clamped to speed byte 255")) << clamped.err;
    // The single space on stdin is the key press that the expected text reports as a play; the
    // command then has to end with 0 without a signal.
    const CliRun watch = Machctl("--emulate watch", " ");
    EXPECT_EQ(watch.exit, 0) << watch.err;
    EXPECT_TRUE(Has(watch.out, "last: play: done")) << watch.out;
}

// A failure the deck's status explains is explained in those words, and a command that would
// move the tape is refused before it is sent.
TEST(MachctlCli, FailuresSayWhatTheDeckReports) {
    struct Case {
        const char* arguments;
        const char* reason;
    };
    const Case cases[] = {
        {"--emulate=local play", "local mode"},
        {"--emulate=no-tape play", "No tape is threaded"},
        {"--emulate=local jog 5", "local mode"},
        {"--emulate=no-tape jog 5", "No tape is threaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Machctl(c.arguments);
        // Exit status 1 means that the command was understood but failed, as opposed to 2 for a
        // usage error.
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_TRUE(Has(run.err, c.reason)) << run.err;
        const json object = Parsed(Machctl(std::string("--json ") + c.arguments).out);
        EXPECT_EQ(object["ok"], false);
        EXPECT_TRUE(Has(object["reason"].get<std::string>(), c.reason));
    }
    const json play = Parsed(Machctl("--json --emulate=local play").out);
    EXPECT_EQ(play["code_name"], "MACHERR_PLAY_FAILED");
    // The JSON carries the code as a signed 32-bit number: 0xC10E0010 is 3238920208 unsigned and
    // appears as -1056047088.
    EXPECT_EQ(play["code"], static_cast<std::int32_t>(0xC10E0010u));
    // The same fault lets "status" succeed in the connection test below; it shows when a timecode
    // is read.
    const json checksum = Parsed(Machctl("--json --emulate=fault=checksum tc").out);
    EXPECT_EQ(checksum["code_name"], "MACHERR_TIMECODE_CHECKSUM");
}

// Every way a connection fails has its own cause, named in the user's terms with the device.
TEST(MachctlCli, ConnectionFailuresSayWhy) {
    struct Case {
        const char* emulate;
        const char* cause;
        const char* message;
    };
    // The 18 bytes of a full status reply are two command bytes, 15 status bytes and a checksum.
    // The partial deck stops halfway, at 9, while the short-status deck sends a complete block
    // that holds fewer status bytes than were asked for.
    const Case cases[] = {
        {"fault=no-reply", "silence", "RS-422 pairs are not swapped"},
        {"fault=drop-line=0", "silence", "REMOTE/LOCAL switch"},
        {"fault=nak", "nak", "answers NAK to the status request (undefined command)"},
        {"personality=short-status", "short_status", "answers with 10 status bytes where 15"},
        {"fault=garbage", "no_block", "no 9-pin block"},
        {"fault=partial", "broken_off", "broke off after 9 of 18 bytes"},
    };
    // Asked on port 0, the same NAK fault is reported as "no_answer" and not as "nak", so the
    // cause depends on the port as well as on the deck.
    EXPECT_EQ(Parsed(Machctl("--json --emulate=fault=nak --port 0 status").out)["cause"],
              "no_answer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulate);
        const CliRun run = Machctl(std::string("--emulate=") + c.emulate + " status");
        EXPECT_EQ(run.exit, 1);
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        // The emulated deck sits on a pseudo-terminal, so the device named in the message is one
        // under /dev/pts/.
        EXPECT_TRUE(Has(run.err, "/dev/pts/")) << run.err;
        const json object =
            Parsed(Machctl(std::string("--json --emulate=") + c.emulate + " status").out);
        EXPECT_EQ(object["cause"], c.cause) << object.dump();
    }
    // These decks connect: slow, quirky or lossy at first, but answering.
    for (const char* emulate :
         {"personality=studio", "personality=usb-adapter", "personality=device-type",
          "personality=no-device-type", "fault=late", "fault=checksum", "fault=drop-first=3"}) {
        SCOPED_TRACE(emulate);
        EXPECT_EQ(Machctl(std::string("--emulate=") + emulate + " status").exit, 0);
    }

    // The open failures, on the device files they happen with.
    char regularFile[] = "/tmp/machctl-cli-test-XXXXXX";
    // mkstemp writes the final name over the X characters, so the template has to be a writable
    // array. The file must exist while the command runs, since a missing one would give
    // "no_such_device" instead of "not_serial".
    const int file = mkstemp(regularFile);
    ASSERT_GE(file, 0);
    close(file);
    const CliRun missing = Machctl("--json --device /nonexistent/ttyUSB9 status");
    EXPECT_EQ(Parsed(missing.out)["cause"], "no_such_device");
    EXPECT_TRUE(Has(Parsed(missing.out)["message"], "no such device: /nonexistent/ttyUSB9"));
    EXPECT_EQ(
        Parsed(Machctl(std::string("--json --device ") + regularFile + " status").out)["cause"],
        "not_serial");
    unlink(regularFile);

    std::string path;
    int held = -1;
    const int master = machctl::emulator::OpenPseudoTerminal(&path, &held);
    ASSERT_GE(master, 0);
    // flock locks belong to an open file description, so this lock conflicts with the command's
    // own open of the same path.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // another program holds the device
    const CliRun busy = Machctl("--device " + path + " status");
    EXPECT_EQ(busy.exit, 1);
    EXPECT_TRUE(Has(busy.err, path + " (port 1) is in use by another program")) << busy.err;
    // Released before the next check, which would otherwise meet the lock as well as the file
    // mode.
    flock(held, LOCK_UN);

    // A user outside the device's group; as root, the program runs as nobody.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ChildProcess denied({MACHCTL_UNPRIVILEGED, MACHCTL_CLI_PATH, "--device", path, "status"});
    const int deniedExit = denied.Finish();
    // Closed only after the denied run has ended, because closing the master hangs up the
    // terminal, and before the skip below, which returns from the test.
    close(master);
    close(held);
    // An exit status of 77 skips the rest and prints the child's stderr as the reason. The checks
    // above have already counted by then.
    if (deniedExit == 77) {
        GTEST_SKIP() << denied.err;
    }
    EXPECT_EQ(deniedExit, 1);
    EXPECT_TRUE(Has(denied.err, "permission denied: " + path)) << denied.err;
    EXPECT_TRUE(Has(denied.err, "sudo usermod -aG")) << denied.err;
}

// A silent deck is reported while the library's call is still blocked; Ctrl-C ends with 130.
TEST(MachctlCli, TimecodeWatchSaysWhenTheDeckFallsSilent) {
    // The emulated deck answers at first and then drops the line, so readings come before the
    // silence.
    ChildProcess watch(Words("--json --emulate=fault=drop-line=12 tc --watch"));
    ASSERT_TRUE(watch.WaitForText("\"no_answer_since\"", 10000, true)) << watch.out;
    std::istringstream lines(watch.out);
    std::string line;
    int readings = 0;
    // The loop stops with the silent report still in line, where the check after it reads it. At
    // least one good reading has to come first, or the deck was silent from the start.
    while (std::getline(lines, line) && !Has(line, "no_answer_since")) {
        EXPECT_EQ(Parsed(line)["ok"], true) << line;
        ++readings;
    }
    EXPECT_GT(readings, 0);
    EXPECT_EQ(Parsed(line)["ok"], false) << line;
    watch.Signal(SIGINT);
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(watch.Wait(2000), 130);

    // A deck that stops (SIGSTOP) and goes on again is read again.
    DeckProcess deck;
    ChildProcess resumed(Words("--json --device " + deck.path + " tc --watch"));
    ASSERT_TRUE(resumed.WaitForText("\"ok\":true", 10000, true));
    deck.Signal(SIGSTOP);
    ASSERT_TRUE(resumed.WaitForText("no_answer_since", 10000, true)) << resumed.out;
    // The readings from before the pause also contain "ok":true, so the search for a new one
    // starts at the length the output had when the silence was reported.
    const std::size_t silentAt = resumed.out.size();
    deck.Signal(SIGCONT);
    // Polls for up to 150 rounds, since waiting for the text itself would be satisfied by the
    // earlier readings.
    for (int i = 0; i < 150 && resumed.out.find("\"ok\":true", silentAt) == std::string::npos;
         ++i) {
        resumed.WaitForText("\n", 100, true);
        resumed.Collect(100);
    }
    EXPECT_NE(resumed.out.find("\"ok\":true", silentAt), std::string::npos) << resumed.out;
    resumed.Signal(SIGTERM);
    EXPECT_EQ(resumed.Wait(2000), 143);
}

// SIGINT and SIGTERM stop the tape and end the command within a second.
TEST(MachctlCli, LongOperationsStopOnSignals) {
    struct Case {
        const char* arguments;
        const char* traced;  // the command that shows the operation under way
        int signal;
    };
    const Case cases[] = {
        {"jog 1000", "<- 21 11", SIGINT},
        {"jog -- -1000", "<- 21 21", SIGTERM},
        {"cue 01:30:00:00 --wait", "<- 24 31", SIGTERM},
        {"tc --watch", "<- 61 0C", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        DeckProcess deck;
        ASSERT_FALSE(deck.path.empty());
        std::vector<std::string> words = Words(c.arguments);
        // The options go right after the program name, because in "jog -- -1000" anything behind
        // the "--" would be read as an argument.
        words.insert(words.begin() + 1, {"--device", deck.path});
        ChildProcess command(words);
        ASSERT_TRUE(deck.Traced(c.traced, 10000));
        command.Signal(c.signal);
        // SIGINT gives 130 and SIGTERM 143, as a shell reports a command ended by a signal.
        EXPECT_EQ(command.Wait(1000), 128 + c.signal) << command.err;
        // A second run of the command asks the deck itself, after the first has exited, whether
        // the tape was really stopped.
        const json status = Parsed(Machctl("--json --device " + deck.path + " status").out);
        EXPECT_EQ(status["state"], "stop") << status.dump();
    }
}

}  // namespace
