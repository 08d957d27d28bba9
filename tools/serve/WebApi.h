// The JSON API of machctl serve, as pure handlers over the deck hub: a request's method, path
// and body in, a status and a JSON object out (docs/serve-json.md). The checks of Host, Origin,
// token and rate come first, in the listener (WebGuard.h); nothing here knows of sockets.
#ifndef MACHCTL_TOOLS_SERVE_WEBAPI_H
#define MACHCTL_TOOLS_SERVE_WEBAPI_H

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tools/serve/DeckHub.h"

namespace machctl_serve {

// The API's paths: everything under kApiPrefix; the WebSocket at kEventsPath.
extern const char* const kApiPrefix;
extern const char* const kEventsPath;

struct WebRequest {
    std::string method;  // "GET", "POST"
    std::string path;    // the target without its query: "/api/decks/vtr1/play"
    std::string body;
};

struct WebReply {
    unsigned status = 200;
    nlohmann::json body;
};

using WebReplied = std::function<void(const WebReply&)>;

// A refusal of the API's own shape: {"command": command, "ok": false, "error": words,
// "message": message}; error is the refusal's snake_case word ("unknown_host", "no_token").
WebReply Refusal(unsigned status, const std::string& command, const std::string& error,
                 const std::string& message);

// A deck as the API and the WebSocket show it.
nlohmann::json DeckJson(const DeckView& view);

// The WebSocket's message for a monitor event of the deck; null for an event clients are not
// told of (the monitor's own listener failures).
nlohmann::json EventJson(const SDeckEvent& event, const DeckView& view);

// The WebSocket's message for a change the monitor does not report (line health, model, a deck
// removed or added by a reload): the whole deck.
nlohmann::json DeckChangedJson(const DeckView& view);

// What a WebSocket client asked: {"subscribe": ["vtr1", ...]} or {"subscribe": "*"} (every
// deck, those a reload adds too), {"unsubscribe": [...]}.
struct Subscription {
    bool all = false;
    std::set<std::string> names;
    bool Wants(const std::string& name) const { return all || names.count(name) != 0; }
};

// Applies a client's message to its subscription. False with a refusal's message (the
// subscription then unchanged) for what is no such message, or names a deck not there; *added
// gets the decks newly subscribed, whose whole state the client is sent first.
bool ApplySubscription(const std::string& message, const DeckHub& hub, Subscription* subscription,
                       std::vector<std::size_t>* added, std::string* error);

class WebApi {
  public:
    explicit WebApi(DeckHub& hub) : m_Hub(hub) {}
    // A request under kApiPrefix. replied is called once: at once for what is read or refused,
    // on the loop once the deck has done a command.
    void Handle(const WebRequest& request, const WebReplied& replied);
    // Whether the request runs a command on a deck (a POST): those count against the rate.
    static bool IsCommand(const WebRequest& request);

  private:
    void Command(std::size_t deck, const std::string& command, const std::string& body,
                 const WebReplied& replied);
    DeckHub& m_Hub;
};

}  // namespace machctl_serve

#endif
