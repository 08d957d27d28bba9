// The decks of machctl serve on their lines: for each deck of the config a machine on its
// device, its monitor and its command thread (machctl's DeckWorker), what they report brought
// to the server's event loop, where the deck's view is kept and the observers are told.
//
// A deck absent at the start, or lost, keeps being tried once a second (DeckWorker's
// reconnection) and shows as absent or lost meanwhile; a reload keeps the decks whose table did
// not change.
#ifndef MACHCTL_TOOLS_SERVE_LIVEDECKHUB_H
#define MACHCTL_TOOLS_SERVE_LIVEDECKHUB_H

#include <boost/asio/io_context.hpp>
#include <memory>
#include <vector>

#include "tools/serve/DeckHub.h"
#include "tools/serve/ServeConfig.h"

namespace machctl_serve {

class LiveDeckHub : public DeckHub {
  public:
    explicit LiveDeckHub(boost::asio::io_context& loop);
    // Stops every deck.
    ~LiveDeckHub() override;
    LiveDeckHub(const LiveDeckHub&) = delete;
    LiveDeckHub& operator=(const LiveDeckHub&) = delete;

    // Takes the config's decks, in its order: a deck whose table is the same as before (name,
    // device and every option) keeps its line, monitor and view; the others are stopped,
    // started anew or added. Observers are then told of every deck (OnDeckChanged), as the
    // indices may have moved. On the loop's thread.
    void Apply(const ServeConfig& config);
    // Stops every deck: the commands waiting are done with a reason, the lines closed.
    void Stop();

    std::size_t Count() const override;
    const DeckView& View(std::size_t deck) const override;
    long Find(const std::string& name) const override;
    void Submit(std::size_t deck, const std::string& what, DeckOperation operation,
                std::function<void(const CommandOutcome&)> done) override;
    void AddObserver(DeckObserver* observer) override;
    void RemoveObserver(DeckObserver* observer) override;

  private:
    struct Deck;
    struct Connection;
    std::shared_ptr<Deck> StartDeck(const DeckConfig& config);
    // Ends the decks' lines and threads; the commands waiting are done with why.
    void StopDecks(const std::vector<std::shared_ptr<Deck>>& decks, const std::string& why);
    void TakeEvent(const std::shared_ptr<Deck>& deck, const SDeckEvent& event);
    void TakeConnection(const std::shared_ptr<Deck>& deck, const Connection& connection);
    void TakeOutcome(const std::shared_ptr<Deck>& deck, std::uint64_t command,
                     const CommandOutcome& outcome);
    void Changed(const Deck& deck);

    boost::asio::io_context& m_Loop;
    std::vector<std::shared_ptr<Deck>> m_Decks;
    std::vector<DeckObserver*> m_Observers;
    long m_NextPortIndex;
};

// The transport state and status bytes as a speed in percent of play (DeckView::speedPercent):
// play 100, a fast wind the top speed clients know, shuttle, jog and var the speed last
// commanded with the status's direction; 0 when the tape stands.
int SpeedPercentOf(EMachineState state, const unsigned char status[16], double lastCommanded);

}  // namespace machctl_serve

#endif
