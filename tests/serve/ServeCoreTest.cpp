// machctl serve's core: the config reader, the log's escaping, the decks on their lines (the
// emulator over pseudo-terminals, the events on the loop, commands and their outcome, a deck
// absent, lost and back, a reload), and the command as a user runs it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/DeckSettings.h"
#include "sony/SonyBlock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyServedDeck.h"
#include "tools/machctl/DeckMachine.h"
#include "tools/serve/LiveDeckHub.h"
#include "tools/serve/ServeConfig.h"
#include "tools/serve/ServeLog.h"

namespace {

using namespace machctl_serve;

// ---- The config ------------------------------------------------------------------------

const char kDeckTable[] = "[[deck]]\nname = \"vtr1\"\ndevice = \"/dev/ttyUSB0\"\n";

// The text leaves out http, max_clients and the first deck's hyperdeck, so the checks below show
// both the keys as read and the values the reader fills in for the rest.
TEST(ServeConfig, ReadsTheKeysAndFillsTheSafeDefaults) {
    const std::string text =
        "[server]\n"
        "allowed_hosts = [\"studio-a.example\"]\n"
        "allow = [\"192.168.10.0/24\", \"10.1.2.3\", \"fd00::/8\"]\n"
        "token_file = \"state/serve.token\"\n"
        "[server.limits]\n"
        "max_line_bytes = 512\n"
        "commands_per_second = 2.5\n"
        "[[deck]]\n"
        "name = \"vtr1\"\n"
        "device = \"/dev/ttyUSB0\"\n"
        "rate = 29.97\n"
        "[[deck]]\n"
        "name = \"b-2\"\n"
        "device = \"rfc2217://[::1]:4001\"\n"
        "timecode = \"vitc\"\n"
        "status_bytes = 10\n"
        "link_delay_ms = 50\n"
        "hyperdeck = [\"0.0.0.0:9000\", \"[::]:0\"]\n";
    ServeConfig config;
    std::vector<ConfigProblem> problems;
    ASSERT_TRUE(ParseServeConfig(text, "/etc/machctl/serve.toml", &config, &problems))
        << (problems.empty() ? "" : problems[0].message);
    // No http key is in the text: the two listeners are the defaults, one loopback address for
    // each IP family.
    ASSERT_EQ(config.http.size(), 2u);
    EXPECT_EQ(config.http[0].host, "127.0.0.1");
    EXPECT_EQ(config.http[1].host, "::1");
    EXPECT_EQ(config.http[1].port, 8093);
    // A relative token_file is taken from the directory of the path given to the parser, not from
    // the working directory: /etc/machctl/ plus state/serve.token.
    EXPECT_EQ(config.tokenFile, "/etc/machctl/state/serve.token");
    ASSERT_EQ(config.allow.size(), 3u);
    EXPECT_EQ(config.allow[0].prefixBits, 96 + 24);
    EXPECT_EQ(config.allow[0].address[10], 0xFF);
    EXPECT_EQ(config.allow[0].address[12], 192);
    EXPECT_EQ(config.allow[1].prefixBits, 128);
    EXPECT_EQ(config.allow[2].prefixBits, 8);
    EXPECT_EQ(config.limits.maxLineBytes, 512u);
    EXPECT_EQ(config.limits.commandsPerSecond, 2.5);
    // A limit that is not named keeps its default although its table is present with other keys.
    EXPECT_EQ(config.limits.maxClientsPerListener, 16u);
    ASSERT_EQ(config.decks.size(), 2u);
    const DeckConfig& first = config.decks[0];
    EXPECT_EQ(first.rate, eDeckMonitorRate2997);
    EXPECT_EQ(first.line, 8);
    ASSERT_EQ(first.hyperdeck.size(), 2u);
    EXPECT_EQ(first.hyperdeck[0].port, 9993);
    EXPECT_EQ(first.hyperdeck[1].host, "::1");
    const DeckConfig& second = config.decks[1];
    EXPECT_EQ(second.timeSource, eSonyTimeSourceVitc);
    EXPECT_EQ(second.statusBytes, 10);
    EXPECT_EQ(second.linkDelayMs, 50);
    ASSERT_EQ(second.hyperdeck.size(), 2u);
    EXPECT_EQ(second.hyperdeck[0].host, "0.0.0.0");
    // Port 0 is a valid listener port, by which the system picks a free one; the tests of the
    // command below depend on it.
    EXPECT_EQ(second.hyperdeck[1].port, 0);

    // Without [server], the text protocol is open to loopback alone.
    ASSERT_TRUE(ParseServeConfig(kDeckTable, "x.toml", &config, &problems));
    // The same config object is parsed into again, so this also shows that the three networks of
    // the first text are replaced and not added to.
    ASSERT_EQ(config.allow.size(), 2u);
    EXPECT_EQ(config.allow[0].text, "127.0.0.0/8");
    EXPECT_EQ(config.allow[1].text, "::1/128");
}

// One faulty text and the problem it must bring. The line and the words have to belong to the same
// problem, which need not be the first one reported.
struct BadConfig {
    const char* text;
    // Counted from 1; 0 stands for a problem that belongs to no line, such as a file without a
    // deck.
    int line;
    const char* message;  // a part of the problem's words
};

const BadConfig kBadConfigs[] = {
    {"[server\n", 1, "table"},
    {"", 0, "no deck"},
    {"deck = 3\n", 1, "deck takes tables"},
    {"colour = 1\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 1, "unknown key 'colour'"},
    {"[server]\nhttp = [\"localhost:8093\"]\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "'localhost:8093' is not an address"},
    {"[server]\nhttp = [\"[127.0.0.1]:80\"]\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "not an address"},
    {"[server]\nhttp = [\"::1:80\"]\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2, "not an address"},
    {"[server]\nhttp = [\"127.0.0.1:65536\"]\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "not an address"},
    {"[server]\nhttp = []\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2, "lists no address"},
    {"[server]\nallow = [\"10.0.0.0/33\"]\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "'10.0.0.0/33' is not a network"},
    {"[server]\nallow = \"10.0.0.0/8\"\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "array of strings"},
    {"[server.limits]\nmax_clients = 0\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "max_clients takes a whole number from 1"},
    {"[server.limits]\ncommands_per_second = -1\n[[deck]]\nname=\"a\"\ndevice=\"/d\"\n", 2,
     "commands_per_second"},
    {"[[deck]]\ndevice = \"/d\"\n", 1, "no name"},
    {"[[deck]]\nname = \"a\"\n", 1, "no device"},
    {"[[deck]]\nname = \"VTR 1\"\ndevice=\"/d\"\n", 2, "is not a deck name"},
    // A terminal's escape sequence in the file is told escaped, never sent to the terminal.
    {"[[deck]]\nname = \"v\\u001b[2J\"\ndevice=\"/d\"\n", 2, "'v\\x1B[2J' is not a deck name"},
    {"[[deck]]\nname = \"a\"\ndevice = \"ttyUSB0\"\n", 3, "neither a device file's path"},
    {"[[deck]]\nname = \"a\"\ndevice = \"tcp://nohost\"\n", 3, "neither"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nrate = \"50\"\n", 4, "rate takes"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nstatus_bytes = 16\n", 4, "from 1 to 15"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nstatus_every = \"1\"\n", 4, "whole number"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nfixed_timing = 1\n", 4, "true or false"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nfixed_timing = true\nlink_delay_ms = 5\n", 5,
     "give one of them"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\ntimecode = \"ntsc\"\n", 4, "not 'ntsc'"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nspeed = 1\n", 4, "unknown key 'speed' in [[deck]]"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\n[[deck]]\nname=\"a\"\ndevice=\"/e\"\n", 4,
     "a second deck named 'a' (the first at line 1)"},
    {"[[deck]]\nname=\"a\"\ndevice=\"/d\"\nhyperdeck=[\"127.0.0.1:9994\"]\n"
     "[[deck]]\nname=\"b\"\ndevice=\"/e\"\n",
     5, "deck b listens on 127.0.0.1:9994, as deck a does"},
};

TEST(ServeConfig, SaysWhatIsWrongWithTheLine) {
    for (const BadConfig& bad : kBadConfigs) {
        SCOPED_TRACE(bad.text);
        ServeConfig config;
        // Set before the call so that a parser that writes into the result before it has read the
        // whole text is caught: a refused text must leave the caller's config untouched.
        config.path = "kept";
        std::vector<ConfigProblem> problems;
        EXPECT_FALSE(ParseServeConfig(bad.text, "bad.toml", &config, &problems));
        EXPECT_EQ(config.path, "kept");  // left as it was
        ASSERT_FALSE(problems.empty());
        // One fault may bring further problems with it, so the expected one is looked for in the
        // whole list.
        bool found = false;
        for (const ConfigProblem& problem : problems) {
            found = found || (problem.line == bad.line &&
                              problem.message.find(bad.message) != std::string::npos);
        }
        EXPECT_TRUE(found) << "first: " << problems[0].line << ": " << problems[0].message;
    }
    // Every problem of a file at once, in the file's order.
    ServeConfig config;
    std::vector<ConfigProblem> problems;
    EXPECT_FALSE(ParseServeConfig("[[deck]]\nname=\"A\"\ndevice=\"x\"\nrate=\"7\"\n", "f", &config,
                                  &problems));
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[2].line, 4);
}

TEST(ServeConfig, TellsLoopbackFromOtherAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},    {"127.255.1.2", true},
        {"::1", true},          {"::ffff:127.0.0.1", true},
        {"localhost", false},   {"0.0.0.0", false},
        {"::", false},          {"192.168.1.1", false},
        {"128.0.0.1", false},   {"::2", false},
        {"example.com", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases) {
        EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
    }
}

TEST(ServeLog, PrintableEscapesAClientsBytesWithinItsLimit) {
    // The last case gives its length, 5, because it starts with a NUL that would otherwise end the
    // string at once. Its backslash comes out doubled, so a client that types \x00 as text cannot
    // be mistaken in the log for one that sent the byte.
    const std::pair<std::string, std::string> cases[] = {
        {"play", "play"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {std::string("\0\x7F\xC3\xA9\\", 5), "\\x00\\x7F\\xC3\\xA9\\\\"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Printable(bytes), text);
    }
    // The limit counts the three dots: of 10 characters, 7 are left for the text. In the next case
    // six letters fit, but the escape \x01 would take four more and pass 7, so it is dropped whole
    // and the result is 9 characters long.
    EXPECT_EQ(Printable(std::string(200, 'x'), 10), "xxxxxxx...");
    // An escape is never cut in two.
    EXPECT_EQ(Printable("abcdef\x01zzzz", 10), "abcdef...");
    // A text exactly as long as the limit is not shortened; the dots appear only when something is
    // left out.
    EXPECT_EQ(Printable("abc", 3), "abc");
}

// ---- The decks on their lines ----------------------------------------------------------

// What the hub tells, with the thread that told it.
class Recorder : public DeckObserver {
  public:
    // The thread check is sticky: one event from another thread sets offLoop for good, so a test
    // can look at it once at the end. Time codes are counted for deck 0 alone, which lets a test
    // wait on that deck whatever the others do.
    void OnDeckEvent(std::size_t deck, const SDeckEvent& event, const DeckView&) override {
        offLoop = offLoop || std::this_thread::get_id() != loopThread;
        if (event.kind == eDeckEventTimeCode && deck == 0) {
            ++timeCodes;
        }
        if (event.kind == eDeckEventTransport) {
            ++transports;
        }
    }
    void OnDeckChanged(std::size_t, const DeckView&) override { ++changes; }

    // Taken when the recorder is made, so it has to be made on the thread that will run the loop.
    std::thread::id loopThread = std::this_thread::get_id();
    bool offLoop = false;
    int timeCodes = 0;
    int transports = 0;
    // Counts the calls for every deck together; the reload test sets it to 0 just before the call
    // it measures.
    int changes = 0;
};

// Runs the loop until the condition holds, at most boundMs.
bool RunUntil(boost::asio::io_context& loop, const std::function<bool()>& condition,
              int boundMs = 8000) {
    // The condition is looked at before the time and before any handler runs, so one that already
    // holds returns true at once. The steady clock keeps the bound right if the system's time is
    // changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        // An io_context that has run out of work stays stopped, and run_for would then return at
        // once without running later handlers; restart clears that. The 10 ms slice bounds how
        // long a condition that has come true waits to be noticed while the loop is idle.
        loop.restart();
        loop.run_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The rate, time source, status and listener settings stay at DeckConfig's own defaults, not at
// those the config reader fills in.
DeckConfig DeckOn(const std::string& name, const std::string& device) {
    DeckConfig deck;
    deck.name = name;
    deck.device = device;
    return deck;
}

struct Outcome {
    bool done = false;
    CommandOutcome outcome;
};

// Submits the operation and runs the loop until it is done.
Outcome RunCommand(boost::asio::io_context& loop, LiveDeckHub& hub, std::size_t deck,
                   DeckOperation operation) {
    Outcome result;
    // The completion writes into this function's local result by reference, which is why the loop
    // is run here until it has come. A second completion for the same command is a failure.
    hub.Submit(deck, "test", std::move(operation), [&result](const CommandOutcome& outcome) {
        EXPECT_FALSE(result.done) << "done twice";
        result.done = true;
        result.outcome = outcome;
    });
    // Works for both ways a command can end: a refusal that completes inside Submit makes the
    // condition true before the loop runs, and a command that goes to the deck completes while it
    // runs.
    EXPECT_TRUE(RunUntil(loop, [&] { return result.done; }));
    return result;
}

TEST(LiveDeckHub, BringsTheDecksEventsToTheLoopAndRunsCommands) {
    PtyServedDeck served;
    served.Serve();
    boost::asio::io_context loop;
    LiveDeckHub hub(loop);
    Recorder recorder;
    hub.AddObserver(&recorder);
    ServeConfig config;
    // The decks take their indexes from the order of this list: 0 is the emulator, 1 a device that
    // cannot be opened. Deck 1 must not hold up deck 0.
    config.decks = {DeckOn("vtr1", served.path), DeckOn("gone", "/nonexistent/machctl-serve")};
    hub.Apply(config);
    ASSERT_EQ(hub.Count(), 2u);
    EXPECT_EQ(hub.Find("gone"), 1);
    EXPECT_EQ(hub.Find("nobody"), -1);
    // Apply returns before a line is up; the loop has not run yet, so no event can have changed
    // the state.
    EXPECT_EQ(hub.View(0).line, LineHealth::Connecting);

    ASSERT_TRUE(RunUntil(loop, [&] { return recorder.timeCodes >= 5; }));
    // A reference, not a copy: the waits further down read the state, speed and time through it,
    // and rely on the hub updating this view in place.
    const DeckView& view = hub.View(0);
    EXPECT_EQ(view.line, LineHealth::Answering);
    EXPECT_EQ(view.model, "BVW-75");
    EXPECT_EQ(view.deviceType, "20 25");
    EXPECT_TRUE(view.hasTime);
    EXPECT_TRUE(view.tapeIn);
    EXPECT_TRUE(view.remote);
    EXPECT_EQ(view.framesPerSecond, 30);
    // Observers are called on the thread that runs the loop, so they can touch their own data
    // without a lock.
    EXPECT_FALSE(recorder.offLoop);
    ASSERT_TRUE(RunUntil(loop, [&] { return hub.View(1).line == LineHealth::Absent; }));
    EXPECT_NE(hub.View(1).lineReason.find("/nonexistent/machctl-serve"), std::string::npos)
        << hub.View(1).lineReason;

    const Outcome played =
        RunCommand(loop, hub, 0, [](machctl_cli::CommandMachine& m) { return m.Play(); });
    EXPECT_EQ(played.outcome.code, 0);
    EXPECT_TRUE(played.outcome.reason.empty());
    // The outcome and the view arrive separately: code 0 says that the command was done, while the
    // state follows with what the deck next reports. Checking the view at once would be a race.
    ASSERT_TRUE(RunUntil(loop, [&] { return view.state == eMachineStatePlay; }));
    EXPECT_EQ(view.speedPercent, 100);
    // A state of play alone does not show a moving tape, so the time is noted and must change.
    const std::uint32_t playing = view.timeWord;
    ASSERT_TRUE(RunUntil(loop, [&] { return view.timeWord != playing; }));

    const Outcome shuttled =
        RunCommand(loop, hub, 0, [](machctl_cli::CommandMachine& m) { return m.Shuttle(-2.0); });
    EXPECT_EQ(shuttled.outcome.code, 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return view.state == eMachineStateShuttle; }));
    // The speed the block commands: 2 x play as the speed law's nearest data byte.
    EXPECT_EQ(view.speedPercent, -std::lround(SonySpeedOfData(SonySpeedData(2.0)) * 100));

    // Refused at once where the line does not answer, the operation never run.
    bool ran = false;
    // The operation sets ran if it is called at all. It would return 0, a success, so the nonzero
    // code below can only come from the hub.
    const Outcome absent = RunCommand(loop, hub, 1, [&ran](machctl_cli::CommandMachine&) {
        ran = true;
        return 0L;
    });
    EXPECT_FALSE(ran);
    EXPECT_NE(absent.outcome.code, 0);
    EXPECT_NE(absent.outcome.reason.find("absent"), std::string::npos);
    // An index past the two decks is answered through the completion like any other refusal, not
    // treated as a programming error.
    EXPECT_NE(RunCommand(loop, hub, 7, [](machctl_cli::CommandMachine&) { return 0L; })
                  .outcome.reason.find("no such deck"),
              std::string::npos);

    // A refusal with its bits in words.
    served.StopServing();
    // The fault is set between StopServing and Serve, so the deck's behaviour does not change in
    // the middle of an exchange. The path stays the same, so the hub goes on with the device it
    // was given.
    served.deck.Faults().nakEverything = true;
    served.Serve();
    const Outcome refused =
        RunCommand(loop, hub, 0, [](machctl_cli::CommandMachine& m) { return m.Stop(); });
    EXPECT_NE(refused.outcome.code, 0);
    // A value of 0 or more says that the deck itself answered with a NAK; a line that did not
    // answer at all has to be told apart from that.
    EXPECT_GE(refused.outcome.nakBits, 0);
    EXPECT_NE(refused.outcome.reason.find("refused"), std::string::npos) << refused.outcome.reason;
    // The recorder is declared after the hub and so is destroyed before it; taking it off here
    // keeps the hub from holding a pointer to an observer that is gone.
    hub.RemoveObserver(&recorder);
}

TEST(LiveDeckHub, SaysWhyALocalDeckRefuses) {
    machctl::emulator::DeckSettings settings;
    std::string error;
    ASSERT_TRUE(machctl::emulator::ApplyDeckOption("local", "", &settings, &error)) << error;
    PtyServedDeck served(settings);
    served.Serve();
    boost::asio::io_context loop;
    LiveDeckHub hub(loop);
    ServeConfig config;
    config.decks = {DeckOn("vtr1", served.path)};
    hub.Apply(config);
    // Waits for a first status, since remote being false means nothing before the deck has
    // reported it.
    ASSERT_TRUE(RunUntil(loop, [&] { return hub.View(0).hasStatus; }));
    EXPECT_FALSE(hub.View(0).remote);
    const Outcome played =
        RunCommand(loop, hub, 0, [](machctl_cli::CommandMachine& m) { return m.Play(); });
    EXPECT_NE(played.outcome.code, 0);
    EXPECT_NE(played.outcome.reason.find("local mode"), std::string::npos) << played.outcome.reason;
    // In the HyperDeck protocol a colon at the end of a response line announces further lines, so
    // a reason that carried one could make a client wait for a body that never comes.
    EXPECT_EQ(played.outcome.reason.find(':'), std::string::npos);  // the text protocol's rule
}

TEST(LiveDeckHub, ADeckLostOrAbsentComesBackWhenItAnswers) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char directory[] = "/tmp/machctl-serve-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    // The deck is configured by the name of a link that does not exist yet. The emulator's pty is
    // already there; making the link later is what lets the device appear under an unchanged
    // config.
    const std::string link = std::string(directory) + "/vtr";
    PtyServedDeck served;
    served.Serve();
    boost::asio::io_context loop;
    LiveDeckHub hub(loop);
    ServeConfig config;
    config.decks = {DeckOn("vtr1", link)};
    hub.Apply(config);
    ASSERT_TRUE(RunUntil(loop, [&] { return hub.View(0).line == LineHealth::Absent; }));

    // The device appears: the deck answers without a restart.
    ASSERT_EQ(symlink(served.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return hub.View(0).line == LineHealth::Answering; }));

    // Silent, it is lost (not absent: it answered); answering again, it is back.
    served.StopServing();
    // The pty can still be opened, but nothing answers on it. That is the difference from the
    // missing link above: here the device is present and the deck silent.
    served.deck.Faults().noReply = true;
    served.Serve();
    ASSERT_TRUE(RunUntil(loop, [&] { return hub.View(0).line == LineHealth::Lost; }));
    EXPECT_FALSE(hub.View(0).lineReason.empty());
    served.StopServing();
    served.deck.Faults().noReply = false;
    served.Serve();
    ASSERT_TRUE(RunUntil(loop, [&] { return hub.View(0).line == LineHealth::Answering; }));
    // The hub stops before the link is removed, so it is not still trying the path while the
    // directory is taken away.
    hub.Stop();
    unlink(link.c_str());
    rmdir(directory);
}

TEST(LiveDeckHub, AReloadKeepsTheDecksThatDidNotChange) {
    PtyServedDeck kept;
    PtyServedDeck changed;
    kept.Serve();
    changed.Serve();
    boost::asio::io_context loop;
    LiveDeckHub hub(loop);
    Recorder recorder;
    hub.AddObserver(&recorder);
    ServeConfig config;
    config.decks = {DeckOn("vtr1", kept.path), DeckOn("vtr2", changed.path),
                    DeckOn("vtr3", "/nonexistent/machctl-serve")};
    hub.Apply(config);
    ASSERT_TRUE(
        RunUntil(loop, [&] { return hub.View(0).readings >= 5 && hub.View(1).readings >= 5; }));
    // Taken before the reload as the mark for deck vtr1: a kept deck goes on counting from here, a
    // restarted one begins again at 0.
    const std::uint64_t before = hub.View(0).readings;
    // The pending command of a deck that goes is done, with the reason.
    bool removedDone = false;
    // Index 2 is vtr3, which is not in the next config. The flag is checked in the last wait, so
    // the completion may come inside Submit, during Apply or later on the loop, but it must come.
    hub.Submit(
        2, "a deck that goes", [](machctl_cli::CommandMachine&) { return 0L; },
        [&removedDone](const CommandOutcome&) { removedDone = true; });

    ServeConfig reloaded;
    // The new deck is put first on purpose: vtr1 moves from index 0 to 1 and vtr2 from 1 to 2. A
    // hub that matched decks by index instead of by name would restart or mix up both.
    reloaded.decks = {DeckOn("vtr0", "/nonexistent/machctl-serve-new"), DeckOn("vtr1", kept.path),
                      DeckOn("vtr2", changed.path)};
    // The rate is the one setting of vtr2 that differs; a change in any part of its config is
    // meant to show as a restart, even with the same name and device.
    reloaded.decks[2].rate = eDeckMonitorRate25;
    recorder.changes = 0;
    hub.Apply(reloaded);
    ASSERT_EQ(hub.Count(), 3u);
    // The loop has not run since Apply, so the three calls were made inside it. Observers need
    // them for the kept deck too, because its index now means another deck.
    EXPECT_EQ(recorder.changes, 3);  // every index told
    EXPECT_EQ(hub.Find("vtr3"), -1);
    EXPECT_EQ(hub.Find("vtr1"), 1);
    EXPECT_EQ(hub.View(1).line, LineHealth::Answering);  // kept: no new connection
    EXPECT_GE(hub.View(1).readings, before);
    EXPECT_EQ(hub.View(2).line, LineHealth::Connecting);  // started anew
    EXPECT_EQ(hub.View(2).readings, 0u);
    // Readings beyond the earlier mark show that vtr1's line still works after the move, not
    // merely that its old view was carried along.
    ASSERT_TRUE(RunUntil(loop, [&] {
        return hub.View(1).readings > before + 5 && hub.View(2).readings >= 5 && removedDone;
    }));
    hub.RemoveObserver(&recorder);
}

// ---- The command -----------------------------------------------------------------------

std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream is closed at the end of this statement, so the text is on file before a
    // child process is started or signalled to read it. An existing file of that name is replaced.
    std::ofstream(path) << text;
    return path;
}

TEST(MachctlServe, CheckSaysWhatIsWrongAndExitsByIt) {
    const std::string good = WriteFile("serve-good.toml", kDeckTable);
    machctl_test::ChildProcess fine({MACHCTL_CLI_PATH, "serve", "--check", good});
    // The exit status is the result a script relies on: 0 for a good config, 2 for one with
    // problems or one that cannot be read.
    EXPECT_EQ(fine.Finish(), 0) << fine.err;
    EXPECT_NE(fine.out.find("good, 1 deck (vtr1)"), std::string::npos) << fine.out;

    const std::string bad =
        WriteFile("serve-bad.toml", std::string(kDeckTable) + "rate = \"fast\"\n");
    machctl_test::ChildProcess wrong({MACHCTL_CLI_PATH, "serve", "--check", bad});
    EXPECT_EQ(wrong.Finish(), 2);
    EXPECT_NE(wrong.err.find(bad + ":4: rate takes"), std::string::npos) << wrong.err;

    machctl_test::ChildProcess missing(
        {MACHCTL_CLI_PATH, "serve", "--check", ::testing::TempDir() + "serve-none.toml"});
    EXPECT_EQ(missing.Finish(), 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

// SIGHUP reads the config again: an unchanged deck keeps its line, a config with problems is
// refused and the old one kept; SIGTERM ends it with status 0.
TEST(MachctlServe, ReloadsOnSighupAndStopsOnSigterm) {
    PtyServedDeck served;
    served.Serve();
    // Both listeners ask for port 0, so the test does not depend on a fixed port being free on the
    // machine.
    const std::string table =
        "[server]\nhttp = [\"127.0.0.1:0\"]\n[[deck]]\nname = \"vtr1\"\n"
        "device = \"" +
        served.path + "\"\nhyperdeck = [\"127.0.0.1:0\"]\n";
    const std::string path = WriteFile("serve-reload.toml", table);
    machctl_test::ChildProcess server({MACHCTL_CLI_PATH, "serve", path});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Waits for either of two texts, the deck's answer or the notice that ends in a skip, and
    // stops at the time limit if neither comes.
    while (server.err.find("deck vtr1: answering") == std::string::npos &&
           server.err.find("not built yet") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        server.Collect(20);
    }
    if (server.err.find("not built yet") != std::string::npos) {
        server.Finish();
        GTEST_SKIP() << "the listeners are not in this build";
    }
    ASSERT_NE(server.err.find("deck vtr1: answering"), std::string::npos) << server.err;
    // Same name, so the file the server was started with is rewritten, and this has to happen
    // before the signal that makes the server read it. The second deck also gets port 0, as its
    // default would be a fixed port.
    WriteFile("serve-reload.toml",
              table +
                  "[[deck]]\nname = \"vtr2\"\ndevice = \"/nonexistent/machctl-serve\"\n"
                  "hyperdeck = [\"127.0.0.1:0\"]\n");
    server.Signal(SIGHUP);
    // The reload must be seen in the log before the file is changed again: a second SIGHUP sent
    // while the first is still pending may be merged with it, and the server would then read only
    // the last text.
    ASSERT_TRUE(server.WaitForText("2 decks (vtr1, vtr2)", 8000)) << server.err;
    // A [[deck]] without a name or a device is a problem, so this whole config is refused,
    // including its good first deck.
    WriteFile("serve-reload.toml", table + "[[deck]]\n");
    server.Signal(SIGHUP);
    ASSERT_TRUE(server.WaitForText("the old one stays", 8000)) << server.err;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.err;
    // vtr1 answered once: it was kept through both reloads.
    std::size_t answered = 0;
    // Counts every place the text is found, starting again one character after the last. A second
    // one would mean that vtr1's line had been closed and opened anew.
    for (std::size_t at = server.err.find("vtr1: answering"); at != std::string::npos;
         at = server.err.find("vtr1: answering", at + 1)) {
        ++answered;
    }
    EXPECT_EQ(answered, 1u) << server.err;
    EXPECT_EQ(server.err.find("vtr1: stopped by the reload"), std::string::npos) << server.err;
    EXPECT_NE(server.err.find("stopping on SIGTERM"), std::string::npos);
}

// The port a listener logged it listens on ("<what>127.0.0.1:PORT"), or 0.
int LoggedPort(const std::string& log, const std::string& what) {
    const std::size_t at = log.find(what + "127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + what.size() + 10);
}

// Sends the text to 127.0.0.1:port and reads until the text awaited is there (with none, until
// the peer closes), for at most 5 s; what came.
std::string Exchange(int port, const std::string& text, const std::string& awaited) {
    // Close-on-exec keeps the socket from being inherited by a child process, which could hold the
    // connection open after the close below.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE
    // that would end the test program. If the connection or the send fails, the result is empty
    // and the caller's checks report it.
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((awaited.empty() || got.find(awaited) == std::string::npos) &&
               std::chrono::steady_clock::now() < end) {
            pollfd ready{socket, POLLIN, 0};
            char buffer[4096];
            // Polls in steps of 50 ms so that the 5 s limit is noticed when the peer stays silent.
            // Nothing to read and a failed read both give -1, which adds nothing and tries again;
            // 0 is the peer's close and ends the loop.
            const ssize_t n = poll(&ready, 1, 50) > 0 ? read(socket, buffer, sizeof buffer) : -1;
            if (n == 0) {
                break;
            }
            got.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }
    close(socket);
    return got;
}

// Users are not root: the server runs as nobody (no groups, no HOME, no state directory), on a
// deck device given to it, with a token file in a directory it may not write. On loopback no
// token is needed, so the server starts, answers on the web and the HyperDeck port and ends on
// SIGTERM with 0; making a new token there fails with the file and the cause.
TEST(MachctlServe, RunsAsAUserWithoutAHomeOrAWritableTokenDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running as another user needs root";
    }
    char directory[] = "/tmp/machctl-serve-user-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    // mkdtemp makes the directory with mode 0700, in which another user could not even reach the
    // config.
    ASSERT_EQ(chmod(directory, 0755), 0);  // nobody reads the config, writes nothing here
    const std::string tokenFile = std::string(directory) + "/serve.token";
    PtyServedDeck served;
    ASSERT_EQ(chmod(served.path.c_str(), 0666), 0);  // root's pty, for nobody to open
    served.Serve();
    const std::string path = std::string(directory) + "/serve.toml";
    std::ofstream(path) << "[server]\nhttp = [\"127.0.0.1:0\"]\ntoken_file = \"" << tokenFile
                        << "\"\n[[deck]]\nname = \"vtr1\"\ndevice = \"" << served.path
                        << "\"\nhyperdeck = [\"127.0.0.1:0\"]\n";
    // Set explicitly, so that the reader's access does not depend on the umask of whoever runs the
    // tests.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // Builds the command line from the outside in: env -i starts with an empty environment, so no
    // HOME is passed on, then comes the helper that runs the rest as the other user, then machctl
    // serve with the words given.
    const auto asUser = [&](std::vector<std::string> words) {
        std::vector<std::string> run = {"/usr/bin/env",       "-i",
                                        "PATH=/usr/bin:/bin", MACHCTL_UNPRIVILEGED,
                                        MACHCTL_CLI_PATH,     "serve"};
        run.insert(run.end(), words.begin(), words.end());
        return run;
    };

    machctl_test::ChildProcess server(asUser({path}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int ended = -1;
    while (server.err.find("deck vtr1: answering") == std::string::npos && ended == -1 &&
           std::chrono::steady_clock::now() < end) {
        server.Collect(20);
        // Wait(0) only looks whether the process has ended; ended stays -1 while it runs, so a
        // server that fails at the start ends the wait early instead of using up the 10 s.
        ended = server.Wait(0);
    }
    // 77 is the customary exit status for a skipped test; here it makes the test skip with what
    // was written to stderr as the reason.
    if (ended == 77) {
        GTEST_SKIP() << server.err;
    }
    ASSERT_NE(server.err.find("deck vtr1: answering"), std::string::npos) << server.err;
    const int web = LoggedPort(server.err, "web: listening on ");
    const int text = LoggedPort(server.err, "hyperdeck vtr1: listening on ");
    ASSERT_TRUE(web > 0 && text > 0) << server.err;
    // No text is awaited, so Exchange reads until the server closes, which the Connection: close
    // header asks for; without it the call could run to its 5 s limit. The port in Host is the one
    // from the log, since the config asked for port 0.
    const std::string decks =
        Exchange(web,
                 "GET /api/decks HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web) +
                     "\r\nConnection: close\r\n\r\n",
                 "");
    // rfind with position 0 can match only at the very start, so this is a test for the prefix:
    // the answer must begin with the status line.
    EXPECT_EQ(decks.rfind("HTTP/1.1 200", 0), 0u) << decks;
    EXPECT_NE(decks.find("\"line\":\"answering\""), std::string::npos) << decks;
    // This connection stays open after the answer, so the reply itself is awaited, not the close.
    const std::string played = Exchange(text, "play\n", "200 ok\r\n");
    EXPECT_NE(played.find("200 ok\r\n"), std::string::npos) << played << server.err;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(10000), 0) << server.err;
    // The server has run and stopped without making a token file. The check is made as root, so a
    // failure of access here means that the file is missing, not that it may not be seen.
    EXPECT_EQ(access(tokenFile.c_str(), F_OK), -1);

    machctl_test::ChildProcess rotate(asUser({"--rotate-token", path}));
    // Status 1, a failure in doing the work, as against 2 for a config that is wrong: the config
    // here is good and the directory is not writable.
    EXPECT_EQ(rotate.Finish(10000), 1) << rotate.err;
    EXPECT_NE(rotate.err.find("machctl serve: cannot write a new token to " + tokenFile +
                              ": Permission denied (it is made in " + directory + ", which"),
              std::string::npos)
        << rotate.err;
    // Nothing may appear on stdout when no token was stored, or a caller reading it could take the
    // output for a new token.
    EXPECT_EQ(rotate.out, "");
    // rmdir removes only an empty directory, so the config has to go first.
    remove(path.c_str());
    rmdir(directory);
}

}  // namespace
