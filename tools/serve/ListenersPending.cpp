// The listeners of the protocols, until their own code joins this tree: none opened.
#include "tools/serve/Listeners.h"

namespace machctl_serve {

std::unique_ptr<ListenerGroup> StartHyperDeckListeners(boost::asio::io_context&, DeckHub&,
                                                       const ServeConfig&, std::string* error) {
    *error = "the HyperDeck listeners are not built yet";
    return nullptr;
}

std::unique_ptr<ListenerGroup> StartWebListeners(boost::asio::io_context&, DeckHub&,
                                                 const ServeConfig&, std::string* error) {
    *error = "the web listeners are not built yet";
    return nullptr;
}

}  // namespace machctl_serve
