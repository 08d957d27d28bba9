// One client of the HyperDeck Ethernet Protocol on one deck, as pure logic over the deck hub:
// requests in, replies and notifications out through the connection it is given. It knows no
// socket; the listener feeds it requests one at a time and writes what it sends.
//
// A 9-pin deck is one slot holding one clip: the tape is the slot (mounted when threaded, empty
// without a tape, error while the deck's line does not answer), and the clip is the timecode's
// whole day, from 00:00:00:00 for 24 hours, so that clip lists, timeline positions and
// timecodes agree with one another. docs/serve.md gives the whole mapping.
#ifndef MACHCTL_TOOLS_SERVE_HYPERDECKSESSION_H
#define MACHCTL_TOOLS_SERVE_HYPERDECKSESSION_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/serve/DeckHub.h"
#include "tools/serve/HyperDeckProtocol.h"

namespace machctl_serve {

// What the session needs of its connection, on the loop's thread.
class HyperDeckClient {
  public:
    virtual ~HyperDeckClient() = default;
    // One whole message, to be written in one piece after those before it.
    virtual void Send(std::string message) = 0;
    // The client said quit: close once what was sent is written.
    virtual void Finish() = 0;
    // The request in flight is answered: the next one may come.
    virtual void Ready() = 0;
};

// The transport status and speed a client is told for a deck's view, from one table of the
// 9-pin transport states.
struct TransportWords {
    const char* status;  // "play", "stopped", "forward", "rewind", "jog", "shuttle", "record", …
    int speed;           // percent of play; 0 when the tape stands
};
TransportWords DescribeTransport(const DeckView& view);

class HyperDeckSession : public DeckObserver {
  public:
    // Watchdog periods beyond this many seconds are refused.
    static constexpr long kLongestWatchdog = 3600;

    // Registers itself as an observer of the hub; the deck is the hub's index.
    HyperDeckSession(DeckHub& hub, std::size_t deck, HyperDeckClient& client);
    ~HyperDeckSession() override;
    HyperDeckSession(const HyperDeckSession&) = delete;
    HyperDeckSession& operator=(const HyperDeckSession&) = delete;

    // No longer an observer of the hub: the connection closed. The session may still be in a
    // call of the hub's, so it ends later; this is what it must not wait for.
    void Detach();
    // The connection banner (500 connection info), sent first.
    void Start();
    // Answers the request: at once, or when the deck has done it, Busy until then.
    void Handle(const hyperdeck::Request& request);
    bool Busy() const { return m_InFlight; }
    // The watchdog the client asked for, in seconds; 0 when off.
    long WatchdogSeconds() const { return m_Watchdog; }

    void OnDeckEvent(std::size_t deck, const SDeckEvent& event, const DeckView& view) override;
    void OnDeckChanged(std::size_t deck, const DeckView& view) override;

  private:
    struct Command;
    static const Command kCommands[];

    const DeckView& View() const { return m_Hub.View(m_Deck); }
    void Error(int code, const std::string& reason);
    // False (with 101 sent) when the request has a key the command does not take.
    bool OnlyKeys(const hyperdeck::Request& request, std::initializer_list<const char*> keys);
    // False (with 102 sent) unless the slot named is the tape's, 1 (or none, when it may be).
    bool IsTheSlot(const std::string* slot, bool mayBeAbsent);
    // False (with 111 or 105 sent) when the deck cannot move its tape now.
    bool CanMoveTape();
    void Submit(const std::string& what, DeckOperation operation);
    void Cue(const std::string& what, std::uint32_t word);
    void CueBy(const std::string& what, long frames);
    void Notice(const DeckView& view, bool timeRead);

    void Help(const hyperdeck::Request& request);
    void Ping(const hyperdeck::Request& request);
    void Quit(const hyperdeck::Request& request);
    void DeviceInfo(const hyperdeck::Request& request);
    void SlotInfo(const hyperdeck::Request& request);
    void SlotSelect(const hyperdeck::Request& request);
    void TransportInfo(const hyperdeck::Request& request);
    void ClipsCount(const hyperdeck::Request& request);
    void ClipsGet(const hyperdeck::Request& request);
    void DiskList(const hyperdeck::Request& request);
    void Configuration(const hyperdeck::Request& request);
    void Play(const hyperdeck::Request& request);
    void Stop(const hyperdeck::Request& request);
    void Record(const hyperdeck::Request& request);
    void Preview(const hyperdeck::Request& request);
    void Goto(const hyperdeck::Request& request);
    void Jog(const hyperdeck::Request& request);
    void Shuttle(const hyperdeck::Request& request);
    void Remote(const hyperdeck::Request& request);
    void Notify(const hyperdeck::Request& request);
    void Watchdog(const hyperdeck::Request& request);

    DeckHub& m_Hub;
    std::size_t m_Deck;
    HyperDeckClient& m_Client;
    bool m_Attached = true;
    bool m_InFlight = false;
    long m_Watchdog = 0;
    bool m_Override = false;
    std::vector<bool> m_Notify;  // by the index of hyperdeck::kNotifyKeys
    // What the client was last told (or would have been), so that only changes are sent.
    std::string m_Status;
    int m_Speed = 0;
    std::string m_SlotStatus;
    bool m_Remote = false;
    std::string m_Timecode;
    // Lets a deck's answer that comes after the session ended find it gone.
    std::shared_ptr<char> m_Alive;
};

}  // namespace machctl_serve

#endif
