// The listeners machctl serve starts on its event loop, one function for each protocol.
#ifndef MACHCTL_TOOLS_SERVE_LISTENERS_H
#define MACHCTL_TOOLS_SERVE_LISTENERS_H

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "tools/serve/DeckHub.h"
#include "tools/serve/ServeConfig.h"

namespace machctl_serve {

// What a protocol's listeners are to the server: stopped as the server ends, told of a new
// config on a reload (a deck's listeners whose addresses did not change keep their clients).
class ListenerGroup {
  public:
    virtual ~ListenerGroup() = default;
    // Closes the listeners and every client.
    virtual void Stop() = 0;
    // Applies a reloaded config: limits and allow-lists at once, listeners opened and closed
    // as they changed. False with *error when a new listener cannot be opened (the old ones
    // then stay).
    virtual bool Reload(const ServeConfig& config, std::string* error) = 0;
};

// The HyperDeck Ethernet Protocol: one TCP port (or several addresses) a deck. Null with
// *error when a listener cannot be opened.
std::unique_ptr<ListenerGroup> StartHyperDeckListeners(boost::asio::io_context& loop, DeckHub& hub,
                                                       const ServeConfig& config,
                                                       std::string* error);

// HTTP, the JSON API, the WebSocket stream and the panel. Null with *error when a listener
// cannot be opened or the token cannot be made.
std::unique_ptr<ListenerGroup> StartWebListeners(boost::asio::io_context& loop, DeckHub& hub,
                                                 const ServeConfig& config, std::string* error);

}  // namespace machctl_serve

#endif
