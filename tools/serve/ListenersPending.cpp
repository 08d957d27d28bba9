// The HyperDeck listeners, until their own code joins this tree: none opened, said in the log,
// so that the web listeners serve alone meanwhile.
#include "tools/serve/Listeners.h"
#include "tools/serve/ServeLog.h"

namespace machctl_serve {
namespace {

class NoListeners : public ListenerGroup {
  public:
    void Stop() override {}
    bool Reload(const ServeConfig&, std::string*) override { return true; }
};

}  // namespace

std::unique_ptr<ListenerGroup> StartHyperDeckListeners(boost::asio::io_context&, DeckHub&,
                                                       const ServeConfig&, std::string*) {
    Log(LogLevel::Warning, "the HyperDeck listeners are not built yet");
    return std::make_unique<NoListeners>();
}

}  // namespace machctl_serve
