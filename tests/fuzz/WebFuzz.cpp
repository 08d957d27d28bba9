// libFuzzer target: machctl serve's JSON handlers and the checks before them.
//
// The first byte ('0' to '2' in the seeds) picks what the rest of the input is: a request (the
// method by the next byte, then the path up to a newline, then the body) to the API over a hub
// of two decks; a WebSocket client's message to its subscription; or the headers the listener
// judges (Host, Origin, Authorization and the target, a line each). Invariants: every request is
// answered once, with a JSON object whose "ok" says whether its status is 200, and reaches a deck
// (once) only when it is a command that was taken; a message refused leaves the subscription as
// it was, one taken sends the whole state of exactly the decks newly subscribed; a request to
// the API without the token is never admitted where one is needed; a host's name is lower case.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "tests/serve/FakeDeckHub.h"
#include "tools/serve/WebApi.h"
#include "tools/serve/WebGuard.h"

namespace {

using namespace machctl_serve;

std::string Line(const std::string& text, std::size_t* at) {
    const std::size_t end = text.find('\n', *at);
    const std::string line = text.substr(*at, end == std::string::npos ? end : end - *at);
    *at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

void Request(const std::string& text) {
    static const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE"};
    if (text.empty()) {
        return;
    }
    std::size_t at = 1;
    const std::string method = kMethods[static_cast<unsigned char>(text[0]) % 5];
    const std::string path = Line(text, &at);
    const std::string body = text.substr(at);
    machctl_test::FakeDeckHub hub(2);
    WebApi api(hub);
    int answers = 0;
    WebReply reply;
    api.Handle({method, path, body}, [&](const WebReply& got) {
        ++answers;
        reply = got;
    });
    const std::size_t submitted = hub.submitted.size();
    hub.AnswerAll(CommandOutcome());
    FUZZ_CHECK(answers == 1, "every request is answered once");
    FUZZ_CHECK(reply.body.is_object() && reply.body["ok"].is_boolean(), "an object with ok");
    const bool ok = reply.body["ok"].get<bool>();
    FUZZ_CHECK(ok == (reply.status == 200), "ok when its status is 200");
    FUZZ_CHECK(submitted <= 1, "one request, one command at most");
    FUZZ_CHECK(submitted == 0 || (method == "POST" && ok), "only a command taken is sent");
    // The text goes out as JSON with the bytes that are no UTF-8 replaced.
    reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Message(const std::string& text) {
    machctl_test::FakeDeckHub hub(2);
    Subscription subscription;
    subscription.names.insert("vtr1");
    const Subscription before = subscription;
    std::vector<std::size_t> added;
    std::string error;
    if (!ApplySubscription(text, hub, &subscription, &added, &error)) {
        FUZZ_CHECK(!error.empty(), "a refusal says why");
        FUZZ_CHECK(subscription.all == before.all && subscription.names == before.names,
                   "a refused message changes nothing");
        return;
    }
    for (std::size_t deck = 0; deck < hub.Count(); ++deck) {
        const std::string& name = hub.View(deck).name;
        const bool isNew = subscription.Wants(name) && !before.Wants(name);
        FUZZ_CHECK(isNew == (std::find(added.begin(), added.end(), deck) != added.end()),
                   "exactly the decks newly subscribed are sent");
    }
}

void Headers(const std::string& text) {
    std::size_t at = 0;
    RequestFacts facts;
    facts.host = Line(text, &at);
    facts.origin = Line(text, &at);
    facts.authorization = Line(text, &at);
    facts.target = Line(text, &at);
    facts.api = true;
    facts.needsToken = true;
    const std::string token(64, 'f');
    const AccessPolicy policy{{"localhost", "127.0.0.1", "::1", "studio-a.example"}, token};
    const Admission admission = Admit(facts, policy);
    FUZZ_CHECK(admission.status == 0 || admission.status == 401 || admission.status == 403,
               "admitted, or refused with 401 or 403");
    if (admission.status == 0) {
        FUZZ_CHECK(facts.authorization.find(token) != std::string::npos ||
                       facts.target.find(token) != std::string::npos,
                   "admitted only with the token");
    }
    const std::string name = HostName(facts.host);
    for (char c : name) {
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "a host's name is lower case");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            Request(rest);
            break;
        case 1:
            Message(rest);
            break;
        default:
            Headers(rest);
            break;
    }
    return 0;
}
