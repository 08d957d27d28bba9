// The HyperDeck session against a deck hub of the test's own: every command's exact reply, the
// deck operations the transport commands ask for, the refusals, and each client's own
// notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/serve/FakeDeckHub.h"
#include "tools/serve/HyperDeckSession.h"

namespace {

using machctl_serve::CommandOutcome;
using machctl_serve::DeckObserver;
using machctl_serve::DeckView;
using machctl_serve::HyperDeckClient;
using machctl_serve::HyperDeckSession;
using machctl_serve::LineHealth;
namespace hyperdeck = machctl_serve::hyperdeck;

using FakeHub = machctl_test::FakeDeckHub;
// The packed timecode the hub's decks start at. Frames are in the lowest byte, so adding 1 gives
// 01:00:00:01.
const std::uint32_t kOneHour = FakeHub::kOneHour;

// Stands in for the connection. Messages run together in one text, so a test that compares it also
// checks their order and that nothing extra was sent; the calls to Finish and Ready are only
// counted.
class Recorder : public HyperDeckClient {
  public:
    void Send(std::string message) override { sent += message; }
    void Finish() override { ++finished; }
    void Ready() override { ++ready; }
    // What was sent since the last call.
    std::string Take() {
        // The swap leaves the record empty, so a later comparison sees only what came after this
        // call.
        std::string all;
        all.swap(sent);
        return all;
    }
    std::string sent;
    int finished = 0;
    int ready = 0;
};

class HyperDeckSessionTest : public ::testing::Test {
  protected:
    // The session serves deck 0, "vtr1". Start is not called here, so no banner stands before the
    // first reply.
    HyperDeckSessionTest() : session(hub, 0, client) {}
    // The line as a client sends it, through the framer; what the session sent back.
    std::string Ask(const std::string& line) {
        // A new framer for each call, so nothing unfinished leaks from one question into the next.
        // The session is the same throughout a test and keeps its settings between calls.
        hyperdeck::Framer framer(1024);
        std::vector<hyperdeck::Request> requests;
        const std::string bytes = line + "\r\n";
        framer.Feed(bytes.data(), bytes.size(), &requests);
        for (const hyperdeck::Request& request : requests) {
            session.Handle(request);
        }
        // Empty when the command went to the deck: its reply is sent only when the test calls the
        // submitted operation's done.
        return client.Take();
    }
    // The order of these members matters. The session is built from the hub and the client, so
    // they come first; it is also destroyed before them, and it takes itself off the hub's
    // observers as it ends.
    FakeHub hub;
    Recorder client;
    HyperDeckSession session;
};

// A line sent and the text expected for it. In the test of transport commands, reply holds the
// description of the operation submitted to the hub, not what the client reads.
struct ReplyCase {
    const char* line;
    const char* reply;
};

TEST_F(HyperDeckSessionTest, AnswersEachQueryExactly) {
    // The cases run in order on one session, so what the accepted ones set is still there for the
    // checks after the loop. The timeline of 108000 is one hour at 30 frames a second (3600 x 30),
    // and the speeds 6000 and -5001 lie just outside what play and shuttle take.
    const ReplyCase cases[] = {
        {"ping", "200 ok\r\n"},
        {"transport info",
         "208 transport info:\r\nstatus: play\r\nspeed: 100\r\nslot id: 1\r\nslot name: tape\r\n"
         "device name: vtr1\r\nclip id: 1\r\nsingle clip: false\r\ndisplay timecode: "
         "01:00:00:00\r\n"
         "timecode: 01:00:00:00\r\nvideo format: NTSC\r\nloop: false\r\ntimeline: 108000\r\n"
         "input video format: NTSC\r\ndynamic range: none\r\nreference locked: true\r\n\r\n"},
        {"device info",
         "204 device info:\r\nprotocol version: 1.11\r\nmodel: DVW-500\r\nunique id: vtr1\r\n"
         "slot count: 1\r\nsoftware version: " MACHCTL_VERSION "\r\nname: vtr1\r\n\r\n"},
        {"slot info: slot id: 1",
         "202 slot info:\r\nslot id: 1\r\nslot name: tape\r\ndevice name: vtr1\r\nstatus: "
         "mounted\r\n"
         "volume name: vtr1\r\nrecording time: 0\r\nvideo format: NTSC\r\nblocked: false\r\n"
         "remaining size: 0\r\ntotal size: 0\r\n\r\n"},
        {"slot info: slot id: 2", "102 invalid value, the deck's one slot is slot 1\r\n"},
        {"slot select: slot id: 1", "200 ok\r\n"},
        {"clips count", "214 clips count:\r\nclip count: 1\r\n\r\n"},
        {"clips get",
         "205 clips info:\r\nclip count: 1\r\n1: vtr1 00:00:00:00 24:00:00:00\r\n\r\n"},
        {"clips get: clip id: 1 count: 1 version: 2",
         "205 clips info:\r\nclip count: 1\r\n"
         "1: 00:00:00:00 24:00:00:00 00:00:00:00 24:00:00:00 vtr1\r\n\r\n"},
        {"clips get: clip id: 3", "112 clip not found, the tape is clip 1\r\n"},
        {"disk list", "206 disk list:\r\nslot id: 1\r\n1: vtr1 tape NTSC 24:00:00:00\r\n\r\n"},
        {"configuration",
         "211 configuration:\r\nvideo input: SDI\r\naudio input: embedded\r\nfile format: "
         "tape\r\n\r\n"},
        {"configuration: video input: SDI",
         "103 unsupported, a tape deck's setup is not changed over the network\r\n"},
        {"remote", "210 remote info:\r\nenabled: true\r\noverride: false\r\n\r\n"},
        {"remote: enable: true override: true", "200 ok\r\n"},
        {"remote: enable: false",
         "103 unsupported, the deck's own switch sets remote or local\r\n"},
        {"notify: transport: true display timecode: true", "200 ok\r\n"},
        {"notify: bogus: true", "101 unsupported parameter, notify takes no bogus\r\n"},
        {"notify: slot: maybe", "102 invalid value, slot is true or false\r\n"},
        {"watchdog: period: 6", "200 ok\r\n"},
        {"watchdog: period: -1", "102 invalid value, period is seconds from 0 (off) to 3600\r\n"},
        {"play: speed: 6000", "109 out of range, speed is from -5000 to 5000 percent\r\n"},
        {"play: speed: fast",
         "102 invalid value, speed is a whole percent, loop and single clip true or false\r\n"},
        {"play: loop: true", "103 unsupported, a tape does not loop\r\n"},
        {"play: volume: 3", "101 unsupported parameter, play takes no volume\r\n"},
        {"stop: now: 1", "101 unsupported parameter, stop takes no now\r\n"},
        {"shuttle: speed: -5001", "109 out of range, speed is from -5000 to 5000 percent\r\n"},
        {"goto: timecode: 1:2",
         "102 invalid value, timecode is HH MM SS FF, with + or - to go by it\r\n"},
        {"goto: timecode: 01:00:00:00 clip id: 1",
         "102 invalid value, goto takes one of timecode, clip id, clip, timeline, slot id\r\n"},
        {"goto: clip id: 2", "112 clip not found, the tape is clip 1\r\n"},
        {"goto: timeline: 99999999",
         "109 out of range, the timeline's frames are those of one day\r\n"},
        {"goto: slot id: 1", "200 ok\r\n"},
        {"jog", "102 invalid value, timecode is HH MM SS FF, with + or - to jog by it\r\n"},
        {"preview: enable: false", "200 ok\r\n"},
        {"frobnicate: x: 1", "100 syntax error, no command frobnicate\r\n"},
        {"play: speed: 1 speed: 2", "100 syntax error, a parameter given twice\r\n"},
    };
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(Ask(c.line), c.reply) << c.line;
    }
    // None of these lines may reach the deck, including transport commands with bad values and the
    // two that are answered ok with nothing to do, "goto: slot id: 1" and "preview: enable:
    // false".
    EXPECT_TRUE(hub.submitted.empty());
    // The refused period of -1 came after the accepted 6 and must not have replaced it.
    EXPECT_EQ(session.WatchdogSeconds(), 6);
    // Only the two notifications from the accepted line are on. The refused lines with "bogus" and
    // "slot: maybe" changed nothing.
    EXPECT_EQ(Ask("notify"),
              "209 notify:\r\ntransport: true\r\nslot: false\r\nremote: false\r\n"
              "configuration: false\r\ndropped frames: false\r\ndisplay timecode: true\r\n"
              "timeline position: false\r\nplayrange: false\r\ncache: false\r\n"
              "dynamic range: false\r\nslate: false\r\nclips: false\r\ndisk: false\r\n"
              "device info: false\r\nnas: false\r\n\r\n");
    // Only the start of the list is fixed, so commands can be added without touching this test.
    EXPECT_EQ(Ask("help").rfind("201 help:\r\nhelp\r\n", 0), 0u);
}

TEST_F(HyperDeckSessionTest, TheBannerNamesTheDecksModel) {
    session.Start();
    EXPECT_EQ(client.Take(),
              "500 connection info:\r\nprotocol version: 1.11\r\nmodel: DVW-500\r\n\r\n");
}

TEST_F(HyperDeckSessionTest, TransportCommandsAskTheDeckAndAnswerWhenItIsDone) {
    // Signed timecodes are distances, counted at 30 frames a second: -00:00:01:02 is -(30 + 2) =
    // -32 frames. Unsigned ones are positions, and so is a plain timeline number: 108000 becomes
    // 01:00:00:00, while +5 moves by 5 frames. The whole tape is one clip, so its end is the last
    // frame of the day, 23:59:59:29.
    const ReplyCase cases[] = {
        {"play", "play"},
        {"play: speed: 50", "play at 50 percent"},
        {"play: speed: -100 single clip: true", "play at -100 percent"},
        {"play: speed: 0", "play at 0 percent (still)"},
        {"stop", "stop"},
        {"record: name: news at ten", "record"},
        {"preview: enable: true", "preview (stop)"},
        {"goto: timecode: 01:02:03:04", "goto 01:02:03:04"},
        {"goto: timecode: -00:00:01:00", "goto by -30 frames"},
        {"goto: clip id: 1", "goto 00:00:00:00"},
        {"goto: clip id: -1", "goto 00:00:00:00"},
        {"goto: clip: end", "goto 23:59:59:29"},
        {"goto: timeline: 108000", "goto 01:00:00:00"},
        {"goto: timeline: +5", "goto by 5 frames"},
        {"jog: timecode: +00:00:00:05", "jog by 5 frames"},
        {"jog: timecode: -00:00:01:02", "jog by -32 frames"},
        {"jog: timecode: 01:00:00:00", "jog to 01:00:00:00"},
        {"shuttle: speed: -200", "shuttle at -200 percent"},
        {"shuttle", "shuttle at 0 percent"},
    };
    for (const ReplyCase& c : cases) {
        // No reply yet: the client hears nothing until the deck has finished.
        ASSERT_EQ(Ask(c.line), "") << c.line;
        ASSERT_EQ(hub.submitted.size(), 1u) << c.line;
        EXPECT_EQ(hub.submitted[0].what, c.reply);
        EXPECT_TRUE(session.Busy());
        // Calling done plays the deck's part. The reply goes out within the call, and the session
        // is free for the next command when it returns.
        hub.submitted[0].done(CommandOutcome{});
        EXPECT_EQ(client.Take(), "200 ok\r\n") << c.line;
        EXPECT_FALSE(session.Busy());
        // Emptied so that the next command is entry 0 again and the size check holds.
        hub.submitted.clear();
    }
    // Ready was called once for each command the deck completed.
    EXPECT_EQ(client.ready, static_cast<int>(sizeof cases / sizeof cases[0]));
}

TEST_F(HyperDeckSessionTest, RefusalsGiveTheProtocolsCodeAndTheReasonWithoutAColon) {
    // The deck refused: its reason, made one line.
    ASSERT_EQ(Ask("play"), "");
    // The reason passes through the one-line reply, so its colon becomes a space and two spaces
    // stand before "undefined".
    hub.submitted[0].done(CommandOutcome{-1, 0x01, "the deck refused it: undefined command"});
    EXPECT_EQ(client.Take(), "103 unsupported, the deck refused it  undefined command\r\n");
    // The line went away meanwhile.
    hub.views[0].line = LineHealth::Lost;
    // A lost line does not stop the command from being submitted; the failure comes back with the
    // outcome, here as code 108 instead of 103.
    ASSERT_EQ(Ask("stop"), "");
    // Entry 1, because the answered play is still entry 0.
    hub.submitted[1].done(CommandOutcome{-2, -1, "the deck's line is lost"});
    EXPECT_EQ(client.Take(), "108 internal error, the deck's line is lost\r\n");
    // Cleared so that the check for an empty list further down covers only the refusals that
    // follow.
    hub.submitted.clear();
    // Local mode and no tape are refused before the deck is asked; stop needs no tape.
    hub.views[0].line = LineHealth::Answering;
    hub.views[0].remote = false;
    EXPECT_EQ(Ask("shuttle: speed: 200"),
              "111 remote control disabled, the deck is in local mode\r\n");
    // The same request is answered ok while the deck is in remote; at local it cannot override the
    // deck's switch.
    EXPECT_EQ(Ask("remote: enable: true"),
              "111 remote control disabled, the deck's switch is at local\r\n");
    // Back in remote first, so that the missing tape is the only ground left for a refusal.
    hub.views[0].remote = true;
    hub.views[0].tapeIn = false;
    EXPECT_EQ(Ask("goto: timecode: 01:00:00:00"), "105 no disk, no tape in the deck\r\n");
    // A query still gets its answer without a tape, with a count of 0 instead of an error.
    EXPECT_EQ(Ask("clips get"), "205 clips info:\r\nclip count: 0\r\n\r\n");
    EXPECT_TRUE(hub.submitted.empty());
    EXPECT_EQ(Ask("stop"), "");
    EXPECT_EQ(hub.submitted.size(), 1u);
}

TEST_F(HyperDeckSessionTest, QuitAnswersThenFinishes) {
    EXPECT_EQ(Ask("quit"), "200 ok\r\n");
    // The reply goes through Send and the end of the connection through Finish, which is expected
    // exactly once.
    EXPECT_EQ(client.finished, 1);
}

TEST(HyperDeckSessionLifetime, AnAnswerAfterTheSessionEndedIsDropped) {
    FakeHub hub;
    Recorder client;
    {
        // The inner scope ends the session while its play is still waiting in the hub.
        HyperDeckSession session(hub, 0, client);
        hyperdeck::Request play;
        play.name = "play";
        session.Handle(play);
    }
    // The session has removed itself as an observer, so later events cannot reach it.
    EXPECT_TRUE(hub.observers.empty());
    ASSERT_EQ(hub.submitted.size(), 1u);
    // The hub still holds the callback and may call it at any time, so it must do nothing once its
    // session is gone. The client outlives the session here, so a stray reply or Ready would show
    // in it.
    hub.submitted[0].done(CommandOutcome{});
    EXPECT_EQ(client.sent, "");
    EXPECT_EQ(client.ready, 0);
}

TEST(HyperDeckNotifications, EachClientIsToldOfChangesItChoseOnce) {
    FakeHub hub;
    Recorder first;
    Recorder second;
    // Both sessions watch deck 0 through the same hub, but each has its own client and its own
    // choice of notifications.
    HyperDeckSession one(hub, 0, first);
    HyperDeckSession two(hub, 0, second);
    hyperdeck::Framer framer(1024);
    std::vector<hyperdeck::Request> requests;
    const std::string ask1 = "notify: transport: true display timecode: true\r\n";
    const std::string ask2 =
        "notify:\r\nslot: true\r\nremote: true\r\ntimeline position: true\r\n\r\n";
    // One framer reads both requests, the first in the one-line form and the second as a block,
    // which its blank line completes.
    framer.Feed(ask1.data(), ask1.size(), &requests);
    framer.Feed(ask2.data(), ask2.size(), &requests);
    ASSERT_EQ(requests.size(), 2u);
    one.Handle(requests[0]);
    two.Handle(requests[1]);
    EXPECT_EQ(first.Take(), "200 ok\r\n");
    EXPECT_EQ(second.Take(), "200 ok\r\n");

    // The view is changed before the event is sent, because the observers are handed the view as
    // it stands at that moment.
    hub.views[0].timeWord = kOneHour + 1;
    hub.Event(0, eDeckEventTimeCode);
    EXPECT_EQ(first.Take(), "513 display timecode:\r\ndisplay timecode: 01:00:00:01\r\n\r\n");
    // The same reading as a frame count: 108000 for the hour, plus 1.
    EXPECT_EQ(second.Take(), "514 timeline position:\r\ntimeline position: 108001\r\n\r\n");
    hub.Event(0, eDeckEventTimeCode);   // the same reading: nothing new
    hub.Event(1, eDeckEventTransport);  // another deck
    EXPECT_EQ(first.Take() + second.Take(), "");

    hub.views[0].state = eMachineStateStop;
    hub.Event(0, eDeckEventTransport);
    // The view's speedPercent is still 100 from the hub's setup; a stopped deck is reported with
    // speed 0 all the same.
    EXPECT_EQ(first.Take(), "508 transport info:\r\nstatus: stopped\r\nspeed: 0\r\n\r\n");
    EXPECT_EQ(second.Take(), "");
    hub.views[0].state = eMachineStateShuttle;
    // In shuttle the view's own speed is reported, with its sign for the direction.
    hub.views[0].speedPercent = -1000;
    hub.Event(0, eDeckEventTransport);
    EXPECT_EQ(first.Take(), "508 transport info:\r\nstatus: shuttle\r\nspeed: -1000\r\n\r\n");

    hub.views[0].tapeIn = false;
    hub.views[0].remote = false;
    // Two things changed but one event is sent, of the tape kind. The client gets both messages,
    // slot before remote, so what is sent does not hang on the event's kind alone.
    hub.Event(0, eDeckEventTape);
    EXPECT_EQ(second.Take(),
              "502 slot info:\r\nslot id: 1\r\nstatus: empty\r\nvolume name: vtr1\r\n"
              "recording time: 0\r\nvideo format: NTSC\r\n\r\n"
              "510 remote info:\r\nenabled: false\r\n\r\n");
    // The tape is still out, yet the slot's status turns from empty to error: a lost line
    // outweighs what was last known of the tape.
    hub.views[0].line = LineHealth::Lost;
    hub.Changed(0);
    EXPECT_NE(second.Take().find("status: error\r\n"), std::string::npos);
    // This covers the tape event too, as the first client's record was last emptied before it.
    // Neither change concerns what that client chose.
    EXPECT_EQ(first.Take(), "");
}

// One deck state with the status byte and speed that come with it, and the words a client should
// be told.
struct TransportCase {
    EMachineState state;
    unsigned char statusByte1;
    int speedPercent;
    const char* status;
    int speed;
};

TEST(HyperDeckTransport, TheNinePinStatesAsTransportStatusAndSpeed) {
    const unsigned char kRec = 0x02;  // status byte 1, bit 1
    // Stop, pause and cued all read as "stopped", while no tape and an unknown state both read as
    // "preview". Play with the record bit set becomes "record", so the state alone does not decide
    // the word.
    const TransportCase cases[] = {
        {eMachineStatePlay, 0, 100, "play", 100},
        {eMachineStatePlay, 0, 50, "play", 50},
        {eMachineStatePlay, kRec, 100, "record", 100},
        {eMachineStateStop, 0, 0, "stopped", 0},
        {eMachineStatePause, 0, 0, "stopped", 0},
        {eMachineStateCued, 0, 0, "stopped", 0},
        {eMachineStateFastForward, 0, 3200, "forward", 3200},
        {eMachineStateRewind, 0, -3200, "rewind", -3200},
        {eMachineStateShuttle, 0, 800, "shuttle", 800},
        {eMachineStateJog, 0, -10, "jog", -10},
        {eMachineStateNoTape, 0, 0, "preview", 0},
        {eMachineStateUnknown, 0, 0, "preview", 0},
    };
    for (const TransportCase& c : cases) {
        // A new view for each case, always answering and with a status, so that only the state,
        // the record bit and the speed differ between cases.
        DeckView view;
        view.line = LineHealth::Answering;
        view.hasStatus = true;
        view.state = c.state;
        view.status[1] = c.statusByte1;
        view.speedPercent = c.speedPercent;
        const machctl_serve::TransportWords words = machctl_serve::DescribeTransport(view);
        EXPECT_STREQ(words.status, c.status) << c.state;
        EXPECT_EQ(words.speed, c.speed) << c.state;
    }
}

}  // namespace
