// The web listeners, until their own code joins this tree: none opened, the server running with
// the text protocol alone.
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

std::unique_ptr<ListenerGroup> StartWebListeners(boost::asio::io_context&, DeckHub&,
                                                 const ServeConfig&, std::string*) {
    Log(LogLevel::Warning, "the web listeners are not built yet: none opened");
    return std::make_unique<NoListeners>();
}

}  // namespace machctl_serve
