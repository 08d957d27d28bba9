// libFuzzer target: the HyperDeck protocol's framer and session on whatever a client sends.
//
// The first byte sets the deck the session sees (line, tape, local switch, transport state) and
// the size of the reads the rest arrives in; the rest is the client's bytes. Every command the
// deck is asked for is answered at once, done or refused in turn. Invariants: the reads' sizes
// change none of the requests; each request gets exactly one reply (1xx or 2xx); every message
// ends in CRLF; a one-line message is "NNN words" without a ':'; a block is "NNN words:", then
// "key: value" lines (help's lines aside) and one blank line at its end only. The sanitizers
// find the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "tests/serve/FakeDeckHub.h"
#include "tools/serve/HyperDeckSession.h"

namespace {

using machctl_serve::CommandOutcome;
using machctl_serve::LineHealth;
namespace hyperdeck = machctl_serve::hyperdeck;

const std::size_t kMaxLine = 256;

class Client : public machctl_serve::HyperDeckClient {
  public:
    void Send(std::string message) override { messages.push_back(std::move(message)); }
    void Finish() override {}
    void Ready() override {}
    std::vector<std::string> messages;
};

bool IsCode(const std::string& message) {
    return message.size() > 4 && message[0] >= '1' && message[0] <= '5' && message[1] >= '0' &&
           message[1] <= '9' && message[2] >= '0' && message[2] <= '9' && message[3] == ' ';
}

void CheckMessage(const std::string& message) {
    FUZZ_CHECK(IsCode(message), "a message starts with its code");
    const std::size_t first = message.find("\r\n");
    FUZZ_CHECK(first != std::string::npos, "a message ends its lines in CRLF");
    const std::string head = message.substr(0, first);
    if (first + 2 == message.size()) {
        FUZZ_CHECK(head.find(':') == std::string::npos, "no ':' in a one-line message");
        return;
    }
    FUZZ_CHECK(head.back() == ':' && head.find(':') == head.size() - 1, "a block's head");
    const bool help = head.compare(0, 3, "201") == 0;
    std::size_t at = first + 2;
    for (;;) {
        const std::size_t end = message.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos, "a block's lines end in CRLF");
        if (end == at) {
            FUZZ_CHECK(end + 2 == message.size(), "the blank line ends the block");
            return;
        }
        const std::string line = message.substr(at, end - at);
        FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                   "no stray line end");
        FUZZ_CHECK(help || line.find(": ") != std::string::npos, "a block's line is key: value");
        at = end + 2;
    }
}

std::vector<hyperdeck::Request> Frame(const std::string& bytes, std::size_t piece) {
    hyperdeck::Framer framer(kMaxLine);
    std::vector<hyperdeck::Request> requests;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        framer.Feed(part.data(), part.size(), &requests);
    }
    return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t setup = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    machctl_test::FakeDeckHub hub(1);
    const LineHealth kLines[] = {LineHealth::Answering, LineHealth::Lost, LineHealth::Absent,
                                 LineHealth::Connecting};
    hub.views[0].name = "vtr1";
    hub.views[0].line = kLines[setup & 3];
    hub.views[0].hasStatus = (setup & 4) != 0;
    hub.views[0].tapeIn = (setup & 8) != 0;
    hub.views[0].remote = (setup & 16) != 0;
    hub.views[0].hasTime = true;
    const EMachineState kStates[] = {
        eMachineStateUnknown, eMachineStatePlay, eMachineStateStop, eMachineStateFastForward,
        eMachineStateShuttle, eMachineStateJog,  eMachineStateCued, eMachineStateNoTape};
    hub.views[0].state = kStates[setup >> 5];

    const std::vector<hyperdeck::Request> whole = Frame(bytes, bytes.size() + 1);
    const std::vector<hyperdeck::Request> pieces = Frame(bytes, 1 + (setup >> 5));
    FUZZ_CHECK(whole.size() == pieces.size(), "reads' sizes change no request");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        FUZZ_CHECK(whole[i].name == pieces[i].name && whole[i].params == pieces[i].params &&
                       whole[i].error == pieces[i].error,
                   "reads' sizes change no request");
        FUZZ_CHECK(whole[i].name.size() <= kMaxLine, "a request within its line");
    }

    Client client;
    machctl_serve::HyperDeckSession session(hub, 0, client);
    session.Start();
    FUZZ_CHECK(client.messages.size() == 1, "the banner first");
    CheckMessage(client.messages[0]);
    std::size_t replies = 0;
    int answers = 0;
    for (const hyperdeck::Request& request : whole) {
        const std::size_t before = client.messages.size();
        session.Handle(request);
        for (const auto& asked : hub.submitted) {
            FUZZ_CHECK(!asked.what.empty(), "a command named for the log");
        }
        hub.AnswerAll(++answers % 2 == 0 ? CommandOutcome{}
                                         : CommandOutcome{-1, 0x01, "refused: x\r\n"});
        FUZZ_CHECK(!session.Busy(), "a command answered is done");
        for (std::size_t i = before; i < client.messages.size(); ++i) {
            CheckMessage(client.messages[i]);
            replies += client.messages[i][0] != '5' ? 1 : 0;
        }
        FUZZ_CHECK(replies == static_cast<std::size_t>(&request - whole.data()) + 1,
                   "one reply a request");
    }
    FUZZ_CHECK(session.WatchdogSeconds() >= 0 &&
                   session.WatchdogSeconds() <= machctl_serve::HyperDeckSession::kLongestWatchdog,
               "a watchdog within its bounds");
    return 0;
}
