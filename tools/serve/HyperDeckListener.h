// The HyperDeck protocol's listeners on the server's event loop: one port (on one or more
// addresses) a deck, each client a session of its own.
//
// At accept a client from outside the allow-list, or one beyond the deck's client limit, is told
// `120 connection rejected` and closed. A client is read from only while it has nothing waiting
// to be answered, so its commands queue in its own socket and never in the server; it runs at
// most commands_per_second commands (with a burst of as many), the rest waiting their turn; its
// watchdog closes it after the period it asked for without a command; one whose replies pile up
// unread beyond max_queued_bytes is dropped, and no other client waits for it.
#ifndef MACHCTL_TOOLS_SERVE_HYPERDECKLISTENER_H
#define MACHCTL_TOOLS_SERVE_HYPERDECKLISTENER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "tools/serve/DeckHub.h"
#include "tools/serve/Listeners.h"
#include "tools/serve/ServeConfig.h"

namespace machctl_serve {

class HyperDeckListeners : public ListenerGroup {
  public:
    HyperDeckListeners(boost::asio::io_context& loop, DeckHub& hub);
    ~HyperDeckListeners() override;
    // Opens the listeners of every deck of the config; false with *error when one cannot be.
    bool Start(const ServeConfig& config, std::string* error);
    void Stop() override;
    bool Reload(const ServeConfig& config, std::string* error) override;
    // The ports a deck listens on, as bound (a port 0 of the config becomes the system's choice).
    std::vector<std::uint16_t> Ports(const std::string& deck) const;
    // Clients connected to the deck now.
    std::size_t Clients(const std::string& deck) const;

    struct State;

  private:
    std::shared_ptr<State> m_State;
};

}  // namespace machctl_serve

#endif
