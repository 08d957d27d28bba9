// The web part's pure pieces: the JSON API's handlers over a deck hub of the test's own, the
// deck and event objects, the WebSocket's subscriptions, the checks of Host, Origin, token and
// rate, and the token's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sony/SonyDeckDefs.h"
#include "tests/serve/FakeDeckHub.h"
#include "tools/serve/WebApi.h"
#include "tools/serve/WebGuard.h"
#include "tools/serve/WebToken.h"

namespace machctl_serve_test {
namespace {

using namespace machctl_serve;
using machctl_test::FakeDeckHub;
using nlohmann::json;

// A request, the commands it sent the hub ("vtr2: play"), each then done with the outcome.
WebReply Ask(FakeDeckHub& hub, const std::string& method, const std::string& path,
             const std::string& body = "", const CommandOutcome& outcome = CommandOutcome(),
             std::vector<std::string>* sent = nullptr) {
    // A fresh WebApi serves each request. The reply callback holds references to the locals below,
    // so the hub has to answer before this function returns; AnswerAll sees to that.
    WebApi api(hub);
    WebReply got;
    int calls = 0;
    api.Handle({method, path, body}, [&](const WebReply& reply) {
        got = reply;
        ++calls;
    });
    // The deck index in a submission is turned into a name through the hub's views, which gives
    // the "vtr2: play" form the tests compare.
    for (const FakeDeckHub::Submitted& one : hub.submitted) {
        if (sent != nullptr) {
            sent->push_back(hub.views[one.deck].name + ": " + one.what);
        }
    }
    hub.AnswerAll(outcome);
    // Exactly one reply is the rule for both paths: a refused request replies inside Handle and
    // leaves nothing to answer, an accepted one replies when the hub reports its outcome. 0 means
    // a client left waiting, 2 a refusal that was submitted as well.
    EXPECT_EQ(calls, 1) << method << " " << path;
    return got;
}

SDeckEvent MakeEvent(EDeckEventKind kind) {
    // The braces zero every field, so a test sets only what its kind of event carries.
    SDeckEvent event{};
    event.kind = kind;
    return event;
}

TEST(WebApi, ReadsTheDecks) {
    FakeDeckHub hub(2);
    // The first deck as it starts: nothing read yet.
    hub.views[0] = DeckView();
    // The assignment above wiped the name too, and the decks are addressed by name.
    hub.views[0].name = "vtr1";
    DeckView& view = hub.views[1];
    view.line = LineHealth::Answering;
    view.model = "DVW-500";
    view.hasStatus = true;
    view.state = eMachineStateFastForward;
    view.tapeIn = true;
    view.hasTime = true;
    // The word holds no separator: the semicolon before the frames in the expected text follows
    // from the drop-frame format set next.
    view.timeWord = 0x01020304;  // 01:02:03;04
    view.format = eTimeCodeFormatDropFrame;
    view.timeKind = SONY_TIME_KIND_LTC;
    view.speedPercent = 1000;

    const WebReply list = Ask(hub, "GET", "/api/decks");
    EXPECT_EQ(list.status, 200u);
    // An ASSERT, because the reply is const and nlohmann's const operator[] is undefined for an
    // index that is not there.
    ASSERT_EQ(list.body["decks"].size(), 2u);
    // The same holds for keys of this const object: the API has to write each unread field as an
    // explicit null, not leave it out.
    const json& first = list.body["decks"][0];
    EXPECT_EQ(first["line"], "connecting");
    // Nothing read yet is null, never a default that reads as a fact.
    EXPECT_TRUE(first["state"].is_null());
    EXPECT_TRUE(first["tape"].is_null());
    EXPECT_TRUE(first["timecode"].is_null());
    EXPECT_TRUE(first["model"].is_null());

    // A single deck comes under "deck" as an object, the list under "decks" as an array.
    const WebReply one = Ask(hub, "GET", "/api/decks/vtr2");
    EXPECT_EQ(one.status, 200u);
    const json& deck = one.body["deck"];
    EXPECT_EQ(deck["name"], "vtr2");
    EXPECT_EQ(deck["model"], "DVW-500");
    EXPECT_EQ(deck["line"], "answering");
    EXPECT_EQ(deck["state"], "fast_forward");
    EXPECT_EQ(deck["tape"], true);
    EXPECT_EQ(deck["timecode"]["text"], "01:02:03;04");
    EXPECT_EQ(deck["timecode"]["drop_frame"], true);
    EXPECT_EQ(deck["format"], "drop_frame");
    EXPECT_EQ(deck["time_kind"], "LTC");
    EXPECT_EQ(deck["speed_percent"], 1000);
}

// Each request that is refused before anything reaches a deck: its status, and its words.
TEST(WebApi, RefusesWhatItCannotDo) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        unsigned status;
        const char* key;    // "usage_error" or "error"
        const char* value;  // the error's word, or a part of the usage error
    };
    // The rows also fix which refusal wins. A trailing slash is an unknown path, not a deck with
    // an empty name; an unknown deck is reported as such even with a valid command. The jog
    // numbers sit just outside a signed 32-bit integer or would change when narrowed: 4294967296
    // is 2^32 and would become 0, 18446744073709551615 is 2^64-1 and would become -1, and
    // -2147483649 is one below the minimum.
    const Case cases[] = {
        {"GET", "/api/nothing", "", 404, "error", "not_found"},
        {"GET", "/api/decks/", "", 404, "error", "not_found"},
        {"GET", "/api/decks/vtr1/play/now", "", 404, "error", "not_found"},
        {"GET", "/api/decks/vtr9", "", 404, "error", "no_such_deck"},
        {"POST", "/api/decks/vtr9/play", "", 404, "error", "no_such_deck"},
        {"POST", "/api/decks", "", 405, "error", "method_not_allowed"},
        {"DELETE", "/api/decks/vtr1", "", 405, "error", "method_not_allowed"},
        {"GET", "/api/decks/vtr1/play", "", 405, "error", "method_not_allowed"},
        {"POST", "/api/decks/vtr1/fly", "", 404, "error", "no_such_command"},
        {"POST", "/api/decks/vtr1/play", "{", 400, "usage_error", "no JSON object"},
        {"POST", "/api/decks/vtr1/play", "[]", 400, "usage_error", "no JSON object"},
        {"POST", "/api/decks/vtr1/play", "{\"speed\": 1}", 400, "usage_error", "no keys"},
        {"POST", "/api/decks/vtr1/cue", "{}", 400, "usage_error", "HH:MM:SS:FF"},
        {"POST", "/api/decks/vtr1/cue", "{\"timecode\": \"24:00:00:00\"}", 400, "usage_error",
         "HH:MM:SS:FF"},
        {"POST", "/api/decks/vtr1/cue", "{\"timecode\": 1}", 400, "usage_error", "HH:MM:SS:FF"},
        {"POST", "/api/decks/vtr1/cue", "{\"time\": \"01:00:00:00\"}", 400, "usage_error",
         "only \"timecode\""},
        {"POST", "/api/decks/vtr1/jog", "{\"frames\": 1.5}", 400, "usage_error", "whole number"},
        {"POST", "/api/decks/vtr1/jog", "{\"frames\": \"3\"}", 400, "usage_error", "whole number"},
        {"POST", "/api/decks/vtr1/jog", "{\"frames\": 4294967296}", 400, "usage_error",
         "whole number"},
        {"POST", "/api/decks/vtr1/jog", "{\"frames\": 18446744073709551615}", 400, "usage_error",
         "whole number"},
        {"POST", "/api/decks/vtr1/jog", "{\"frames\": -2147483649}", 400, "usage_error",
         "whole number"},
        {"POST", "/api/decks/vtr1/var", "{\"speed\": 0}", 400, "usage_error", "other than zero"},
        {"POST", "/api/decks/vtr1/shuttle", "{\"speed\": \"fast\"}", 400, "usage_error",
         "a number"},
        {"POST", "/api/decks/vtr1/shuttle", "{\"speed\": null}", 400, "usage_error", "a number"},
        {"POST", "/api/decks/vtr1/raw", "{\"block\": \"zz\"}", 400, "usage_error", ""},
        {"POST", "/api/decks/vtr1/raw", "{\"block\": \"61 0C\"}", 400, "usage_error", ""},
        {"POST", "/api/decks/vtr1/raw", "{\"block\": [97, 12]}", 400, "usage_error", "hexadecimal"},
    };
    for (const Case& c : cases) {
        // A new hub for each row, so that a submission seen below can only come from this row's
        // request.
        FakeDeckHub hub(1);
        std::vector<std::string> sent;
        const WebReply reply = Ask(hub, c.method, c.path, c.body, CommandOutcome(), &sent);
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body["ok"], false);
        // Reading a string out of another JSON type throws, so this has to stop the test first;
        // the rows after a failing one are then not run.
        ASSERT_TRUE(reply.body[c.key].is_string()) << reply.body.dump();
        // A part is enough to match. The rows with an empty value match any text, since find("")
        // gives 0, and so check only that a usage error is present.
        EXPECT_NE(reply.body[c.key].get<std::string>().find(c.value), std::string::npos)
            << reply.body.dump();
        // The status alone would not show a command that was refused to the client and still
        // passed to the deck.
        EXPECT_TRUE(sent.empty());
    }
}

TEST(WebApi, SubmitsTheCommands) {
    // An empty body, a blank one and "{}" all mean no arguments. The raw block gets its checksum
    // appended, the sum of its bytes: 61 + 0C + 03 = 70 in hexadecimal.
    const struct {
        const char* command;
        const char* body;
        const char* what;
    } cases[] = {
        {"play", "", "vtr2: play"},
        {"stop", "{}", "vtr2: stop"},
        {"record", " ", "vtr2: record"},
        {"ff", "", "vtr2: ff"},
        {"rewind", "", "vtr2: rewind"},
        {"eject", "", "vtr2: eject"},
        {"cue", "{\"timecode\": \"01:00:00;02\"}", "vtr2: cue 01:00:00;02"},
        {"jog", "{\"frames\": -10}", "vtr2: jog -10"},
        {"shuttle", "{\"speed\": -2.5}", "vtr2: shuttle -2.5"},
        {"var", "{\"speed\": 0.5}", "vtr2: var 0.5"},
        {"raw", "{\"block\": \"61 0C 03\"}", "vtr2: raw 61 0C 03 70"},
    };
    for (const auto& c : cases) {
        // Two decks with the command meant for the second: a handler that ignored the name in the
        // path would show up as "vtr1".
        FakeDeckHub hub(2);
        std::vector<std::string> sent;
        const WebReply reply = Ask(hub, "POST", std::string("/api/decks/vtr2/") + c.command, c.body,
                                   CommandOutcome(), &sent);
        SCOPED_TRACE(c.command);
        EXPECT_EQ(reply.status, 200u) << reply.body.dump();
        EXPECT_EQ(reply.body["ok"], true);
        EXPECT_EQ(reply.body["command"], c.command);
        EXPECT_EQ(reply.body["deck"], "vtr2");
        // Comparing the whole list also proves that the command was submitted once and nothing
        // else with it.
        EXPECT_EQ(sent, std::vector<std::string>{c.what});
    }
}

// What the deck made of a command, as the hub reports it, in the API's failure object.
TEST(WebApi, ReportsWhatTheDeckRefused) {
    FakeDeckHub hub(1);
    CommandOutcome outcome;
    // Where long has 64 bits this stays positive, 3238920208. The reply has to carry it as a
    // signed 32-bit value: 3238920208 - 4294967296 = -1056047088, as expected below.
    outcome.code = static_cast<long>(0xC10E0010);  // MACHERR_PLAY_FAILED
    outcome.nakBits = 0x01;
    outcome.reason = "the deck refused it (undefined command)";
    WebReply reply = Ask(hub, "POST", "/api/decks/vtr1/play", "", outcome);
    // A command that reached the hub and failed there is a 409, which sets it apart from the 400,
    // 404 and 405 given before anything is submitted.
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body["ok"], false);
    EXPECT_EQ(reply.body["failed"], "play");
    EXPECT_EQ(reply.body["code"], -1056047088);
    EXPECT_EQ(reply.body["code_name"], "MACHERR_PLAY_FAILED");
    EXPECT_EQ(reply.body["nak_bits"], 1);
    EXPECT_EQ(reply.body["reason"], "the deck refused it (undefined command)");

    // Refused before anything was sent (a line that does not answer): a reason and no code.
    outcome = CommandOutcome();
    outcome.reason = "the deck's line is lost";
    reply = Ask(hub, "POST", "/api/decks/vtr1/stop", "", outcome);
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body["reason"], "the deck's line is lost");
    // The fresh outcome has no code and no NAK bits, and the keys are then absent instead of 0, so
    // a client can tell "no code" from a code.
    EXPECT_FALSE(reply.body.contains("code"));
    EXPECT_FALSE(reply.body.contains("nak_bits"));
}

// EventJson joins two sources: the event gives what changed, such as time, state or tape, and the
// view gives the deck's name, its speed and the state of its line.
TEST(WebApi, EventsAsTheStreamSendsThem) {
    DeckView view;
    view.name = "vtr1";
    view.line = LineHealth::Lost;
    view.lineReason = "no reply for a second";
    view.speedPercent = 100;

    SDeckEvent frame = MakeEvent(eDeckEventTimeCode);
    frame.timeCode = 0x0A00001D;  // 10:00:00:29, a field a byte
    frame.format = eTimeCodeFormatNonDrop;
    frame.timeKind = SONY_TIME_KIND_VITC;
    json message = EventJson(frame, view);
    EXPECT_EQ(message["type"], "frame");
    EXPECT_EQ(message["deck"], "vtr1");
    EXPECT_EQ(message["timecode"]["text"], "10:00:00:29");
    EXPECT_EQ(message["time_kind"], "VITC");

    SDeckEvent transport = MakeEvent(eDeckEventTransport);
    transport.state = eMachineStatePlay;
    message = EventJson(transport, view);
    EXPECT_EQ(message["type"], "transport");
    EXPECT_EQ(message["state"], "play");
    EXPECT_EQ(message["speed_percent"], 100);
    // The event's "on" is zero here, as in every event from MakeEvent; written out for a transport
    // event it would read as a false statement about the tape.
    EXPECT_FALSE(message.contains("on"));

    SDeckEvent tape = MakeEvent(eDeckEventTape);
    // The event holds a number, the message a JSON boolean: 0 has to come out as false.
    tape.on = 0;
    tape.state = eMachineStateNoTape;
    message = EventJson(tape, view);
    EXPECT_EQ(message["type"], "tape");
    EXPECT_EQ(message["on"], false);

    // The event carries only its kind, so the line's state and the reason can come only from the
    // view.
    message = EventJson(MakeEvent(eDeckEventLineLost), view);
    EXPECT_EQ(message["type"], "line_lost");
    EXPECT_EQ(message["line"], "lost");
    EXPECT_EQ(message["line_reason"], "no reply for a second");

    SDeckEvent refusal = MakeEvent(eDeckEventRefusal);
    refusal.nakBits = 0x04;
    EXPECT_EQ(EventJson(refusal, view)["nak_bits"], 4);

    // Null marks an event that has no message for subscribers; a caller has to test for it before
    // sending.
    EXPECT_TRUE(EventJson(MakeEvent(eDeckEventListenerFailed), view).is_null());

    // This message nests the deck's whole state under "view", where the event messages put their
    // fields at the top level.
    message = DeckChangedJson(view);
    EXPECT_EQ(message["type"], "deck");
    EXPECT_EQ(message["view"]["line"], "lost");
}

TEST(WebApi, Subscriptions) {
    FakeDeckHub hub(3);
    Subscription subscription;
    std::vector<std::size_t> added;
    std::string error;
    ASSERT_TRUE(
        ApplySubscription(R"({"subscribe": ["vtr2"]})", hub, &subscription, &added, &error));
    // The indexes count the hub's decks from 0, so "vtr2" is 1. They name the decks newly taken on
    // by this one message.
    EXPECT_EQ(added, std::vector<std::size_t>{1});
    EXPECT_TRUE(subscription.Wants("vtr2"));
    EXPECT_FALSE(subscription.Wants("vtr1"));
    // Already there: not sent again.
    ASSERT_TRUE(ApplySubscription(R"({"subscribe": ["vtr2", "vtr3"]})", hub, &subscription, &added,
                                  &error));
    // The list is replaced by each call, not appended to: 2 alone, without the 1 left from the
    // call before.
    EXPECT_EQ(added, std::vector<std::size_t>{2});
    ASSERT_TRUE(
        ApplySubscription(R"({"unsubscribe": ["vtr2"]})", hub, &subscription, &added, &error));
    EXPECT_FALSE(subscription.Wants("vtr2"));
    // An unsubscribe takes on no deck, and the list from the previous call has to be emptied all
    // the same.
    EXPECT_TRUE(added.empty());
    ASSERT_TRUE(ApplySubscription(R"({"subscribe": "*"})", hub, &subscription, &added, &error));
    // At this point only "vtr3" is still subscribed, so "*" newly adds decks 0 and 1 and leaves
    // out 2.
    EXPECT_EQ(added, (std::vector<std::size_t>{0, 1}));
    // "*" is kept as a flag, not expanded into the present names, so it also covers a name the hub
    // does not have yet.
    EXPECT_TRUE(subscription.Wants("a deck a reload adds"));

    // A bad message changes nothing.
    const Subscription before = subscription;
    // These run while "*" is in force. A single deck cannot be taken out of it, which is why
    // unsubscribing the existing "vtr1" is refused; a plain string is accepted only when it is
    // "*".
    for (const char* bad : {"", "{", "[]", R"({"subscribe": ["vtr9"]})", R"({"subscribe": [1]})",
                            R"({"subscribe": "vtr1"})", R"({"subscribe": [], "unsubscribe": []})",
                            R"({"unsubscribe": ["vtr1"]})", R"({"hello": 1})"}) {
        // Cleared each time, so that the text of an earlier refusal cannot satisfy the check for
        // this one.
        error.clear();
        EXPECT_FALSE(ApplySubscription(bad, hub, &subscription, &added, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(subscription.all, before.all);
        EXPECT_EQ(subscription.names, before.names);
    }
}

// HostName drops the port, the brackets of an IPv6 address and a final dot, and lowers the case.
// An empty result stands for a header it cannot read, so malformed input never yields part of a
// name.
TEST(WebGuard, HostNames) {
    const struct {
        const char* header;
        const char* name;
    } cases[] = {
        {"localhost", "localhost"},
        {"Studio-A.Example:8093", "studio-a.example"},
        {"studio-a.example.", "studio-a.example"},
        {"127.0.0.1:8093", "127.0.0.1"},
        {"[::1]:8093", "::1"},
        {"[::1]", "::1"},
        {"", ""},
        {"[::1", ""},
        {"::1", ""},  // IPv6 without brackets: no host with a port
        {"a b", ""},
        {"host:", ""},
        {"host:80x", ""},
        {"host/evil", ""},
        {"[::1]x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostName(c.header), c.name) << c.header;
    }
    // The last name has capitals while the header below has none: the configured side has to be
    // compared without regard to case too. The port plays no part in the match.
    const std::vector<std::string> names = {"localhost", "127.0.0.1", "::1", "Studio-A.example"};
    EXPECT_TRUE(HostAllowed("studio-a.example:8093", names));
    EXPECT_TRUE(HostAllowed("[::1]:8093", names));
    // DNS rebinding: a name of the attacker's that resolves to the loopback address.
    EXPECT_FALSE(HostAllowed("rebind.attacker.example:8093", names));
    EXPECT_FALSE(HostAllowed("", names));
}

// An Origin is accepted when what follows its scheme equals the request's own Host, port included
// and case ignored.
TEST(WebGuard, Origins) {
    EXPECT_TRUE(OriginAllowed("", "127.0.0.1:8093"));  // no browser
    EXPECT_TRUE(OriginAllowed("http://127.0.0.1:8093", "127.0.0.1:8093"));
    EXPECT_TRUE(OriginAllowed("HTTPS://Studio-A.example", "studio-a.example"));
    EXPECT_FALSE(OriginAllowed("http://evil.example", "127.0.0.1:8093"));
    EXPECT_FALSE(OriginAllowed("http://127.0.0.1:8094", "127.0.0.1:8093"));
    // The whole Host is a prefix of this Origin, so a comparison that stopped at the Host's length
    // would let it through.
    EXPECT_FALSE(OriginAllowed("http://127.0.0.1:8093.evil.example", "127.0.0.1:8093"));
    // Browsers send the word "null" for an origin they will not name, such as a sandboxed frame;
    // it is not the same as sending no Origin.
    EXPECT_FALSE(OriginAllowed("null", "127.0.0.1:8093"));
    EXPECT_FALSE(OriginAllowed("http://127.0.0.1:8093", ""));
}

TEST(WebGuard, Admission) {
    const std::string token(64, 'a');
    const AccessPolicy policy{{"localhost", "10.0.0.5"}, token};
    // Authorization and target are std::string because rows build them from the token at run time;
    // the others are literals.
    const struct {
        const char* host;
        const char* origin;
        std::string authorization;
        std::string target;
        bool api;
        bool needsToken;
        const char* error;  // "" when taken
    } cases[] = {
        {"10.0.0.5:8093", "", "", "/", false, true, ""},  // the panel's files need no token
        {"evil.example", "", "", "/", false, false, "unknown_host"},
        {"10.0.0.5:8093", "", "", "/api/decks", true, true, "no_token"},
        {"10.0.0.5:8093", "", "Bearer " + token, "/api/decks", true, true, ""},
        {"10.0.0.5:8093", "", "bearer  " + token + " ", "/api/decks", true, true, ""},
        {"10.0.0.5:8093", "", "Bearer " + token.substr(1), "/api/decks", true, true, "no_token"},
        {"10.0.0.5:8093", "", "Basic " + token, "/api/decks", true, true, "no_token"},
        {"10.0.0.5:8093", "", "", "/api/events?access_token=" + token, true, true, ""},
        {"10.0.0.5:8093", "", "", "/api/events?x=1&access_token=" + token + "&y=2", true, true, ""},
        {"10.0.0.5:8093", "", "", "/api/events?xaccess_token=" + token, true, true, "no_token"},
        {"10.0.0.5:8093", "", "", "/api/events/access_token=" + token, true, true, "no_token"},
        {"10.0.0.5:8093", "http://evil.example", "Bearer " + token, "/api/decks", true, true,
         "foreign_origin"},
        {"localhost:8093", "http://localhost:8093", "", "/api/decks", true, false, ""},
        {"localhost:8093", "", "", "/api/decks", true, false, ""},
    };
    // The rows show how the checks combine. Host is checked even for the panel's files, and a
    // foreign Origin is refused even with the right token. The scheme word may be in any case with
    // extra blanks around the token. In the target, access_token counts only as a whole parameter
    // name after "?" or "&", so "xaccess_token=" and a path ending in "/access_token=" do not
    // pass.
    for (const auto& c : cases) {
        RequestFacts facts{c.host, c.origin, c.authorization, c.target, c.api, c.needsToken};
        const Admission admission = Admit(facts, policy);
        EXPECT_EQ(admission.error, c.error) << c.host << " " << c.target << " " << c.origin;
        // Status 0 means admitted, so status and error word have to agree: both set or both unset.
        EXPECT_EQ(admission.status == 0, std::string(c.error).empty());
    }
    // No token made: nothing matches, not even an empty one.
    RequestFacts empty{"localhost", "", "Bearer ", "/api/decks", true, true};
    // The header's token part and the policy's token are both empty and would compare equal, so an
    // empty policy token has to be refused before any comparison.
    EXPECT_EQ(Admit(empty, AccessPolicy{{"localhost"}, ""}).status, 401u);
}

TEST(WebGuard, CommandRate) {
    using Clock = CommandRate::Clock;
    // Take is given the time, so the test moves the clock by hand from one fixed start and never
    // sleeps.
    const Clock::time_point start = Clock::now();
    CommandRate rate(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(rate.Take(start)) << i;  // a burst of as many as a second's
    }
    EXPECT_FALSE(rate.Take(start));
    // At 4 a second, 200 ms earn 4 * 0.2 = 0.8 of a command, not yet a whole one.
    EXPECT_FALSE(rate.Take(start + std::chrono::milliseconds(200)));
    // 260 ms earn 1.04 in all. This passes only if the refusal at 200 ms kept the 0.8 already
    // earned; counting anew from there would give just 0.24.
    EXPECT_TRUE(rate.Take(start + std::chrono::milliseconds(260)));  // a quarter second: one
    // Only 0.04 is left after the one taken at the same instant.
    EXPECT_FALSE(rate.Take(start + std::chrono::milliseconds(260)));
    // A long pause gives back a burst, no more.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(rate.Take(start + std::chrono::seconds(60))) << i;
    }
    // 60 seconds would earn 240 commands, but the store is capped at 4, which the loop has just
    // used up.
    EXPECT_FALSE(rate.Take(start + std::chrono::seconds(60)));
}

// Gives each test an empty directory of its own under /tmp and removes it with all its contents
// afterwards.
class WebTokenFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal: mkdtemp replaces the six X's in place, and
        // the result is the directory's name.
        char pattern[] = "/tmp/machctl-token-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Directory = pattern;
    }
    void TearDown() override {
        ASSERT_EQ(std::system(("rm -rf '" + m_Directory + "'").c_str()), 0);
    }
    static mode_t Mode(const std::string& path) {
        // Zeroed, so that a failed stat returns mode 0, which matches none of the expected modes.
        // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }
    std::string m_Directory;
};

TEST_F(WebTokenFile, MadeAtFirstStartThenKeptAndRotated) {
    // Neither "state" nor "machctl" exists yet, so the first load has to create the directories as
    // well as the file.
    const std::string path = m_Directory + "/state/machctl/serve.token";
    std::string token;
    std::string error;
    ASSERT_TRUE(LoadOrCreateToken(path, &token, &error)) << error;
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Mode(path), 0600u);
    // The directory holding the token is closed to others as well, not only the file.
    EXPECT_EQ(Mode(m_Directory + "/state/machctl"), 0700u);

    std::string again;
    ASSERT_TRUE(LoadOrCreateToken(path, &again, &error)) << error;
    // The second load has to return the stored token; making a new one at each start would shut
    // out every client that holds the old one.
    EXPECT_EQ(again, token);

    std::string rotated;
    ASSERT_TRUE(RotateToken(path, &rotated, &error)) << error;
    EXPECT_NE(rotated, token);
    EXPECT_EQ(Mode(path), 0600u);
    // Loading again proves that the rotated token was written to the file and not only handed
    // back.
    ASSERT_TRUE(LoadOrCreateToken(path, &again, &error)) << error;
    EXPECT_EQ(again, rotated);
}

TEST_F(WebTokenFile, RefusesAFileOthersMayReadOrWithoutAToken) {
    const std::string path = m_Directory + "/serve.token";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the load. The token is well formed, which leaves the mode as the only ground for refusal.
    std::ofstream(path) << std::string(64, 'b') << "\n";
    // Set explicitly, since the mode of a newly created file depends on the umask of whoever runs
    // the test.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    std::string token;
    std::string error;
    EXPECT_FALSE(LoadOrCreateToken(path, &token, &error));
    EXPECT_NE(error.find("only its owner"), std::string::npos) << error;

    std::ofstream(path, std::ios::trunc) << "short\n";
    // Truncating an existing file keeps its 0644 mode. Without this the load could be refused for
    // the mode again and the content check would not be reached.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_FALSE(LoadOrCreateToken(path, &token, &error));
    EXPECT_NE(error.find("holds no token"), std::string::npos) << error;
    // Neither refusal may leave anything in the output, not even the file's unusable text.
    EXPECT_TRUE(token.empty());
}

}  // namespace
}  // namespace machctl_serve_test
