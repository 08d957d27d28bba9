/*
 * Serves the decks' text-protocol clients over TCP. A caller that passes the allow-list and the
 * client limit becomes a Connection, which cuts the bytes it reads into requests, hands them to
 * its session one at a time and writes the replies back in order. Ownership runs one way, from the
 * listeners' state to its ports to their clients; pending handlers and clients look back through
 * weak pointers. Nothing here is locked, so Reload and Stop too must run on the event loop's
 * thread.
 */
#include "tools/serve/HyperDeckListener.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <iterator>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "tools/serve/HyperDeckProtocol.h"
#include "tools/serve/HyperDeckSession.h"
#include "tools/serve/ServeLog.h"

namespace machctl_serve {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

const std::size_t kReadBytes = 4096;
// After a failed accept (out of descriptors, say), the pause before the next.
const std::chrono::milliseconds kAcceptRetry{100};

class Connection;

// One deck's listening addresses and its clients.
struct DeckPort {
    std::string name;
    // Index given to the hub when a client's session starts; Reload updates it if the same name
    // has moved to another index.
    std::size_t deck = 0;
    // As configured, not as bound: Reload compares these with the new config, so an address with
    // port 0 counts as unchanged although the system picked a real port for it.
    std::vector<ListenAddress> addresses;
    // Held by pointer because the accept handlers keep the acceptor's raw address, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    // Keeps the connections alive between their handlers. Its size is checked against the client
    // limit, and Connection::Close takes the entry out.
    std::set<std::shared_ptr<Connection>> clients;
};

}  // namespace

// Shared, so that a handler still pending when the listeners are destroyed finds its weak pointer
// empty instead of touching freed memory. The loop and the hub are plain references and must
// outlive it.
struct HyperDeckListeners::State {
    State(asio::io_context& loop, DeckHub& hub) : loop(loop), hub(hub) {}
    asio::io_context& loop;
    DeckHub& hub;
    ServeLimits limits;
    std::vector<AllowedNetwork> allow;
    std::vector<std::shared_ptr<DeckPort>> ports;
};

namespace {

std::string EndpointText(const tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    const std::string host = address.to_string();
    return (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port());
}

// Whether a client from that address may use the text protocol: in a network of the allow-list.
bool Allowed(const std::vector<AllowedNetwork>& allow, asio::ip::address address) {
    // An IPv4 caller is widened to its IPv6-mapped form, so one 16-byte comparison serves both
    // families. Prefix lengths count from the start of those 16 bytes: an IPv4 /24 has to be held
    // as 96 + 24 = 120.
    const asio::ip::address_v6 v6 =
        address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                        : address.to_v6();
    const asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    for (const AllowedNetwork& network : allow) {
        int bits = network.prefixBits;
        bool match = true;
        // Whole bytes are compared while 8 or more bits remain, then a partial one: a prefix of 20
        // takes two full bytes and the third under mask 0xF0. A prefix of 0 skips the loop and
        // matches every address.
        for (std::size_t i = 0; i < bytes.size() && bits > 0 && match; ++i, bits -= 8) {
            const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
            match = (bytes[i] & mask) == (network.address[i] & mask);
        }
        if (match) {
            return true;
        }
    }
    // An empty allow-list ends here too, so it admits nobody.
    return false;
}

// One client, from accept to close. Its pending handlers hold a shared pointer to it, so it can
// outlive its removal from the port, and a handler may run after m_Closed is set.
class Connection : public HyperDeckClient, public std::enable_shared_from_this<Connection> {
  public:
    Connection(const std::shared_ptr<HyperDeckListeners::State>& state,
               const std::shared_ptr<DeckPort>& port, tcp::socket socket, std::string peer)
        : m_Loop(state->loop),
          m_State(state),
          m_Port(port),
          m_Name("hyperdeck " + port->name + ": " + peer),
          m_Socket(std::move(socket)),
          m_Framer(state->limits.maxLineBytes),
          m_Watchdog(state->loop),
          m_RateTimer(state->loop),
          m_Tokens(state->limits.commandsPerSecond),
          m_Refilled(std::chrono::steady_clock::now()) {}

    // Kept apart from the constructor because the session may call back into Send or Close, which
    // need shared_from_this, and that works only once a shared pointer owns the object.
    void Start(DeckHub& hub, std::size_t deck) {
        error_code ignored;
        m_Socket.set_option(tcp::no_delay(true), ignored);
        m_Session = std::make_unique<HyperDeckSession>(hub, deck, *this);
        m_Session->Start();
        Read();
    }

    // The one way out, for errors, limits, quit, the watchdog and a closing port alike; a second
    // call does nothing. Closing the socket and cancelling the timers ends their pending waits,
    // which releases the references those handlers hold.
    void Close(LogLevel level, const std::string& why) {
        if (m_Closed) {
            return;
        }
        m_Closed = true;
        // Taken before the erase below, which may drop the last other reference while this method
        // is still running.
        std::shared_ptr<Connection> self = shared_from_this();
        Log(level, m_Name + " closed: " + why);
        error_code ignored;
        m_Socket.close(ignored);
        m_Watchdog.cancel();
        m_RateTimer.cancel();
        if (std::shared_ptr<DeckPort> port = m_Port.lock()) {
            port->clients.erase(self);
        }
        // The session may be the caller (a reply that overflowed), or the hub may be telling its
        // observers: it leaves the hub now and ends in a handler of its own.
        if (m_Session) {
            m_Session->Detach();
        }
        asio::post(m_Loop, [self] { self->m_Session.reset(); });
    }

    void Send(std::string message) override {
        if (m_Closed) {
            return;
        }
        const std::size_t limit = Limits().maxQueuedBytesPerClient;
        // Bytes in flight count as well as those waiting. With a limit of 1000 and 900 unsent, a
        // message of 100 still fits and one of 101 closes the connection.
        if (m_Queued + message.size() > limit) {
            Close(LogLevel::Warning,
                  "it read none of " + std::to_string(m_Queued) + " bytes of replies");
            return;
        }
        m_Queued += message.size();
        m_Queue.push_back(std::move(message));
        Write();
    }

    // Stops further requests at once but lets replies already queued go out: if any remain, the
    // handler in Write closes the connection after the last batch.
    void Finish() override {
        m_Finishing = true;
        if (m_Writing.empty() && m_Queue.empty()) {
            Close(LogLevel::Info, "it said quit");
        }
    }

    void Ready() override {
        std::shared_ptr<Connection> self = shared_from_this();
        // Posted rather than called, so that Pump never runs inside the session's own call and
        // cannot re-enter it.
        asio::post(m_Loop, [self] { self->Pump(); });
    }

  private:
    // Looked up at each use, so the reply and rate limits of a reload reach clients already
    // connected; defaults stand in once the listeners are gone.
    ServeLimits Limits() const {
        const std::shared_ptr<HyperDeckListeners::State> state = m_State.lock();
        return state ? state->limits : ServeLimits();
    }

    void Read() {
        // Only one read may be outstanding, since m_Buffer belongs to it until its handler runs.
        if (m_Reading || m_Closed || m_Finishing) {
            return;
        }
        m_Reading = true;
        std::shared_ptr<Connection> self = shared_from_this();
        m_Socket.async_read_some(asio::buffer(m_Buffer), [self](error_code error,
                                                                std::size_t count) {
            self->m_Reading = false;
            if (self->m_Closed) {
                return;
            }
            if (error) {
                self->Close(LogLevel::Info, error == asio::error::eof ? "it closed the connection"
                                                                      : error.message());
                return;
            }
            // A read may complete several requests or none; with none, Pump finds nothing pending
            // and goes on to the next read.
            std::vector<hyperdeck::Request> requests;
            self->m_Framer.Feed(self->m_Buffer.data(), count, &requests);
            std::move(requests.begin(), requests.end(), std::back_inserter(self->m_Pending));
            self->Pump();
        });
    }

    // A token of the client's command rate, if it has one now; else how long until it has.
    bool TakeToken(std::chrono::steady_clock::duration* wait) {
        const double rate = Limits().commandsPerSecond;
        // A rate of 0 or less means no limit.
        if (rate <= 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // The cap on saved-up tokens: 5 at a rate of 5 a second, but 1 at a rate of 0.5, because a
        // cap below 1 would never let a command through.
        const double burst = std::max(1.0, rate);
        m_Tokens = std::min(
            burst, m_Tokens + std::chrono::duration<double>(now - m_Refilled).count() * rate);
        m_Refilled = now;
        // With 0.25 tokens at 5 a second, the wait is 0.75 / 5 = 0.15 s. Pump asks again after it,
        // so a wait that ends slightly early only arms the timer once more.
        if (m_Tokens >= 1) {
            m_Tokens -= 1;
            return true;
        }
        *wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>((1 - m_Tokens) / rate));
        return false;
    }

    // Hands the session the requests read, one at a time and at the client's rate; reads more
    // once every one is answered.
    void Pump() {
        // Two of these stops need something to resume the loop: a busy session does it through
        // Ready, an empty token bucket through the rate timer.
        while (!m_Closed && !m_Finishing && !m_RateWaiting && m_Session && !m_Session->Busy() &&
               !m_Pending.empty()) {
            std::chrono::steady_clock::duration wait{};
            if (!TakeToken(&wait)) {
                m_RateWaiting = true;
                m_RateTimer.expires_after(wait);
                std::shared_ptr<Connection> self = shared_from_this();
                m_RateTimer.async_wait([self](error_code error) {
                    // Cleared before Pump, whose loop would otherwise stop at once on this flag.
                    self->m_RateWaiting = false;
                    if (!error) {
                        self->Pump();
                    }
                });
                return;
            }
            const hyperdeck::Request request = std::move(m_Pending.front());
            m_Pending.pop_front();
            m_Session->Handle(request);
            // Comes after Handle, so the period used is the one in force once this request has
            // been taken in.
            ArmWatchdog();
        }
        // Reading waits until the backlog is empty, so m_Pending never holds more than one read's
        // requests, and a client that sends too fast is held back by TCP itself.
        if (!m_Closed && m_Pending.empty() && m_Session && !m_Session->Busy()) {
            Read();
        }
    }

    void ArmWatchdog() {
        if (m_Closed || !m_Session) {
            return;
        }
        const long period = m_Session->WatchdogSeconds();
        if (period == 0) {
            m_Watchdog.cancel();
            return;
        }
        // Setting a new expiry cancels the wait already pending, whose handler then gets an error
        // and does nothing; each handled request thus restarts the full period.
        m_Watchdog.expires_after(std::chrono::seconds(period));
        std::shared_ptr<Connection> self = shared_from_this();
        m_Watchdog.async_wait([self, period](error_code error) {
            if (!error) {
                self->Close(LogLevel::Info,
                            "no command within its watchdog's " + std::to_string(period) + " s");
            }
        });
    }

    // Writes what is queued, each message whole, the next batch when this one is out.
    void Write() {
        // A batch in flight must finish first: its buffers point into the strings of m_Writing,
        // which may not change until the handler runs. Messages sent meanwhile gather in m_Queue.
        if (!m_Writing.empty() || m_Queue.empty() || m_Closed) {
            return;
        }
        m_Writing.assign(std::make_move_iterator(m_Queue.begin()),
                         std::make_move_iterator(m_Queue.end()));
        m_Queue.clear();
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(m_Writing.size());
        for (const std::string& message : m_Writing) {
            buffers.push_back(asio::buffer(message));
        }
        std::shared_ptr<Connection> self = shared_from_this();
        asio::async_write(m_Socket, buffers, [self](error_code error, std::size_t written) {
            if (self->m_Closed) {
                return;
            }
            if (error) {
                self->Close(LogLevel::Info, error.message());
                return;
            }
            // A write without error has sent the whole batch, so what remains in m_Queued is
            // exactly the size of the messages in m_Queue.
            self->m_Queued -= written;
            self->m_Writing.clear();
            if (!self->m_Queue.empty()) {
                self->Write();
            } else if (self->m_Finishing) {
                self->Close(LogLevel::Info, "it said quit");
            }
        });
    }

    asio::io_context& m_Loop;
    std::weak_ptr<HyperDeckListeners::State> m_State;
    std::weak_ptr<DeckPort> m_Port;
    std::string m_Name;
    tcp::socket m_Socket;
    hyperdeck::Framer m_Framer;
    std::unique_ptr<HyperDeckSession> m_Session;
    std::array<char, kReadBytes> m_Buffer{};
    std::deque<hyperdeck::Request> m_Pending;
    std::deque<std::string> m_Queue;
    // The batch being written; not empty means that a write is in flight.
    std::vector<std::string> m_Writing;
    std::size_t m_Queued = 0;  // bytes queued or being written
    asio::steady_timer m_Watchdog;
    asio::steady_timer m_RateTimer;
    // Fractional, so that the part of a token earned between two commands is not lost.
    double m_Tokens;
    std::chrono::steady_clock::time_point m_Refilled;
    bool m_Reading = false;
    bool m_RateWaiting = false;
    bool m_Finishing = false;
    bool m_Closed = false;
};

// Tells a client it is not taken, then closes it.
void Refuse(tcp::socket socket, const std::string& name, const std::string& why) {
    Log(LogLevel::Warning, name + " refused: " + why);
    // Static, because the bytes must stay valid until the asynchronous write ends; the socket is
    // kept alive by the handler's shared pointer.
    static const std::string kRejected = hyperdeck::Reply(hyperdeck::kConnectionRejected);
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*held, asio::buffer(kRejected), [held](error_code, std::size_t) {
        error_code ignored;
        held->close(ignored);
    });
}

// Waits for one client and then arms itself again. The raw acceptor pointer is valid only while
// its port lives, so a handler must lock the port before it uses the pointer.
void Accept(const std::shared_ptr<HyperDeckListeners::State>& state,
            const std::shared_ptr<DeckPort>& port, tcp::acceptor* acceptor) {
    std::weak_ptr<HyperDeckListeners::State> weakState = state;
    std::weak_ptr<DeckPort> weakPort = port;
    acceptor->async_accept([weakState, weakPort, acceptor](error_code error, tcp::socket socket) {
        const std::shared_ptr<HyperDeckListeners::State> state = weakState.lock();
        const std::shared_ptr<DeckPort> port = weakPort.lock();
        // The order matters: the port is tested before the acceptor it owns is touched. Returning
        // here ends the accept chain for a closed listener.
        if (!state || !port || error == asio::error::operation_aborted || !acceptor->is_open()) {
            return;
        }
        if (error) {
            Log(LogLevel::Warning,
                "hyperdeck " + port->name + ": accept failed: " + error.message());
            auto timer = std::make_shared<asio::steady_timer>(state->loop, kAcceptRetry);
            timer->async_wait([timer, weakState, weakPort, acceptor](error_code) {
                const auto state = weakState.lock();
                const auto port = weakPort.lock();
                if (state && port && acceptor->is_open()) {
                    Accept(state, port, acceptor);
                }
            });
            return;
        }
        error_code peerError;
        // Fails when the client has already disconnected; without an address it cannot be checked
        // against the allow-list, so the socket is simply dropped.
        const tcp::endpoint peer = socket.remote_endpoint(peerError);
        const std::string name = "hyperdeck " + port->name + ": " +
                                 (peerError ? std::string("a client") : EndpointText(peer));
        if (peerError) {
            Log(LogLevel::Info, name + " gone before it was taken");
        } else if (!Allowed(state->allow, peer.address())) {
            Refuse(std::move(socket), name, "its address is not in the allow-list");
        } else if (port->clients.size() >= state->limits.maxClientsPerListener) {
            Refuse(std::move(socket), name,
                   "the deck has its " + std::to_string(port->clients.size()) + " clients");
        } else {
            auto client =
                std::make_shared<Connection>(state, port, std::move(socket), EndpointText(peer));
            // Inserted before Start, which may already close the connection; Close could not erase
            // an entry added afterwards, and the dead client would go on counting against the
            // limit.
            port->clients.insert(client);
            Log(LogLevel::Info, name + " connected (" + std::to_string(port->clients.size()) +
                                    " of " + std::to_string(state->limits.maxClientsPerListener) +
                                    ")");
            client->Start(state->hub, port->deck);
        }
        Accept(state, port, acceptor);
    });
}

// Opens every address of the port or returns false with the error set. On failure the acceptors
// already opened stay in the port, and the caller has to close them.
bool Open(const std::shared_ptr<HyperDeckListeners::State>& state,
          const std::shared_ptr<DeckPort>& port, std::string* error) {
    for (const ListenAddress& address : port->addresses) {
        error_code failure;
        const asio::ip::address ip = asio::ip::make_address(address.host, failure);
        if (failure) {
            *error = "hyperdeck " + port->name + ": no address " + address.host;
            return false;
        }
        const tcp::endpoint endpoint(ip, address.port);
        auto acceptor = std::make_unique<tcp::acceptor>(state->loop);
        acceptor->open(endpoint.protocol(), failure);
        // Each step runs only if those before it succeeded, so the message below reports the first
        // failure.
        if (!failure) {
            acceptor->set_option(tcp::acceptor::reuse_address(true), failure);
        }
        if (!failure && ip.is_v6()) {
            // [::] and 0.0.0.0 may both be listed: each for its own family.
            acceptor->set_option(asio::ip::v6_only(true), failure);
        }
        if (!failure) {
            acceptor->bind(endpoint, failure);
        }
        if (!failure) {
            acceptor->listen(asio::socket_base::max_listen_connections, failure);
        }
        if (failure) {
            *error = "hyperdeck " + port->name + ": cannot listen on " + EndpointText(endpoint) +
                     ": " + failure.message();
            return false;
        }
        // Logs the bound endpoint rather than the configured one, which shows the real number when
        // the config says port 0.
        Log(LogLevel::Notice, "hyperdeck " + port->name + ": listening on " +
                                  EndpointText(acceptor->local_endpoint(failure)));
        port->acceptors.push_back(std::move(acceptor));
    }
    // Accepting starts only after all addresses are open, so a port that fails halfway has no
    // accept pending.
    for (const auto& acceptor : port->acceptors) {
        Accept(state, port, acceptor.get());
    }
    return true;
}

void CloseClients(DeckPort& port, const std::string& why) {
    // A copy, because each client's Close erases it from port.clients, which would invalidate the
    // iteration.
    const std::set<std::shared_ptr<Connection>> clients = port.clients;
    for (const auto& client : clients) {
        client->Close(LogLevel::Info, why);
    }
}

void Close(DeckPort& port, const std::string& why) {
    // Acceptors go first, so that no new client is taken while the present ones are being closed.
    for (const auto& acceptor : port.acceptors) {
        error_code ignored;
        acceptor->close(ignored);
    }
    CloseClients(port, why);
}

// The order counts, and hosts are compared as text: two spellings of one address are different
// here.
bool SameAddresses(const std::vector<ListenAddress>& a, const std::vector<ListenAddress>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ListenAddress& x, const ListenAddress& y) {
                          return x.host == y.host && x.port == y.port;
                      });
}

}  // namespace

HyperDeckListeners::HyperDeckListeners(asio::io_context& loop, DeckHub& hub)
    : m_State(std::make_shared<State>(loop, hub)) {}

HyperDeckListeners::~HyperDeckListeners() {
    Stop();
}

bool HyperDeckListeners::Start(const ServeConfig& config, std::string* error) {
    return Reload(config, error);
}

// Leaves no ports behind, so the destructor's call after an explicit Stop finds nothing to do.
void HyperDeckListeners::Stop() {
    for (const auto& port : m_State->ports) {
        Close(*port, "the server stops");
    }
    m_State->ports.clear();
}

bool HyperDeckListeners::Reload(const ServeConfig& config, std::string* error) {
    // Limits and the allow-list hold at once, for the clients already in too. The new ports
    // are opened first, the old left as they are until every new one is open.
    const ServeLimits oldLimits = m_State->limits;
    // Kept so that a refused config can put back the former limits and allow-list.
    const std::vector<AllowedNetwork> oldAllow = m_State->allow;
    m_State->limits = config.limits;
    m_State->allow = config.allow;
    std::vector<std::shared_ptr<DeckPort>> ports;
    std::vector<std::shared_ptr<DeckPort>> opened;
    for (std::size_t index = 0; index < config.decks.size(); ++index) {
        const DeckConfig& deck = config.decks[index];
        const long found = m_State->hub.Find(deck.name);
        // A name the hub does not know falls back to the deck's position in the config.
        const std::size_t hubIndex = found >= 0 ? static_cast<std::size_t>(found) : index;
        const std::vector<ListenAddress>& addresses = deck.hyperdeck;
        const auto same = std::find_if(m_State->ports.begin(), m_State->ports.end(),
                                       [&](const std::shared_ptr<DeckPort>& port) {
                                           return port->name == deck.name &&
                                                  SameAddresses(port->addresses, addresses);
                                       });
        if (same != m_State->ports.end()) {
            if ((*same)->deck != hubIndex) {
                // Another deck behind the same name and port: its clients start again.
                CloseClients(**same, "the deck was replaced");
                (*same)->deck = hubIndex;
            }
            // An unchanged port is carried over as it is, with its acceptors and its clients still
            // connected.
            ports.push_back(*same);
            continue;
        }
        auto port = std::make_shared<DeckPort>();
        port->name = deck.name;
        port->deck = hubIndex;
        port->addresses = addresses;
        if (!Open(m_State, port, error)) {
            // This port is not in the opened list yet, so the addresses it did manage to open are
            // closed separately.
            Close(*port, "the config was refused");
            for (const auto& made : opened) {
                Close(*made, "the config was refused");
            }
            m_State->limits = oldLimits;
            m_State->allow = oldAllow;
            return false;
        }
        opened.push_back(port);
        ports.push_back(port);
    }
    for (const auto& old : m_State->ports) {
        // Ports carried over are the same objects in both lists, so comparing pointers is enough
        // to find those that were dropped.
        if (std::find(ports.begin(), ports.end(), old) == ports.end()) {
            Close(*old, "its deck or its addresses left the config");
        }
    }
    m_State->ports = ports;
    return true;
}

std::vector<std::uint16_t> HyperDeckListeners::Ports(const std::string& deck) const {
    std::vector<std::uint16_t> ports;
    for (const auto& port : m_State->ports) {
        if (port->name != deck) {
            continue;
        }
        for (const auto& acceptor : port->acceptors) {
            error_code ignored;
            // The port actually bound, which is how a caller learns the number chosen for port 0;
            // if the query fails, the entry is 0.
            ports.push_back(acceptor->local_endpoint(ignored).port());
        }
    }
    return ports;
}

std::size_t HyperDeckListeners::Clients(const std::string& deck) const {
    for (const auto& port : m_State->ports) {
        if (port->name == deck) {
            return port->clients.size();
        }
    }
    // An unknown deck gives the same answer as one without clients.
    return 0;
}

// Returns null with the error set when any address cannot be opened; otherwise the caller owns the
// group, and destroying it stops the listeners and closes their clients.
std::unique_ptr<ListenerGroup> StartHyperDeckListeners(asio::io_context& loop, DeckHub& hub,
                                                       const ServeConfig& config,
                                                       std::string* error) {
    auto group = std::make_unique<HyperDeckListeners>(loop, hub);
    if (!group->Start(config, error)) {
        return nullptr;
    }
    return group;
}

}  // namespace machctl_serve
