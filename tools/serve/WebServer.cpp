// StartWebListeners: HTTP, the JSON API, the WebSocket stream and the panel's files with
// Boost.Beast, on the server's one event loop. Every socket operation is asynchronous; a
// client's writes queue up to the limit of queued bytes, beyond which the client is dropped, so
// a client that reads nothing never holds up the decks or the other clients.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "tools/serve/Listeners.h"
#include "tools/serve/ServeLog.h"
#include "tools/serve/WebApi.h"
#include "tools/serve/WebGuard.h"
#include "tools/serve/WebToken.h"

namespace machctl_serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// A client that sends nothing for this long (an unfinished request, an idle connection) is
// closed; the WebSocket's own pings keep a quiet subscriber alive.
const std::chrono::seconds kIdleTime(30);
// Header lines a request may have, each of at most max_line_bytes.
const std::size_t kHeaderLines = 32;
// The panel's files: the only paths outside the API the server answers.
struct PanelFile {
    const char* path;
    const char* file;
    const char* type;
};
// A request's path is compared whole with these entries and the file name comes from the table, so
// the path itself is never joined to the panel's directory.
const PanelFile kPanelFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
    {"/panel.css", "panel.css", "text/css; charset=utf-8"},
};
// 1048576 bytes; a larger file is answered as not found.
const std::size_t kLargestPanelFile = 1 << 20;
// Pages of the server's own only, never in another site's frame.
const char* const kContentPolicy =
    "default-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'";

class WebSession;
class EventSession;

// A client's place among its listener's clients, given back as the client ends.
class ClientSlot {
  public:
    // The count is shared rather than owned by the acceptor, because a client may outlive an
    // acceptor that a reload closed and still has to give its place back.
    explicit ClientSlot(std::shared_ptr<std::size_t> clients) : m_Clients(std::move(clients)) {
        ++*m_Clients;
    }
    ~ClientSlot() { --*m_Clients; }
    // A copy would give the same place back twice and let the count fall below the real number of
    // clients.
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

  private:
    std::shared_ptr<std::size_t> m_Clients;
};

// What the listeners and their clients share, kept alive by every client as long as it runs.
struct WebState : public DeckObserver {
    // The loop and the hub are held by reference, here and in api, so both must outlive this state
    // and every client that keeps it alive.
    WebState(asio::io_context& loop, DeckHub& hub) : loop(loop), hub(hub), api(hub) {}
    void OnDeckEvent(std::size_t deck, const SDeckEvent& event, const DeckView& view) override;
    void OnDeckChanged(std::size_t deck, const DeckView& view) override;
    void Broadcast(const DeckView& view, const json& message);

    asio::io_context& loop;
    DeckHub& hub;
    WebApi api;
    ServeLimits limits;
    std::vector<std::string> hosts;  // the names Host may give
    std::string token;               // empty: no listener needs one
    std::string panelDirectory;
    // Streams whose handshake is done, the ones Broadcast walks. The pointers do not own: Close
    // and the destructor of EventSession take them out.
    std::set<EventSession*> subscribers;
    bool stopped = false;
    // Every client, to be closed as the server stops; each leaves its set as it ends.
    std::set<WebSession*> sessions;
    // Filled before the handshake, unlike subscribers, so that Stop can also close a stream that
    // is still being accepted.
    std::set<EventSession*> streams;
};

std::string Text(beast::string_view view) {
    return std::string(view.data(), view.size());
}

// The peer's address for log lines. A peer that has already gone has no endpoint to ask for, hence
// the error overload and the neutral words.
std::string Peer(const tcp::socket& socket) {
    beast::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) {
        return "a client";
    }
    std::ostringstream text;
    text << peer;
    return text.str();
}

// The WebSocket stream of one client: the deck events it subscribed to, in order.
class EventSession : public std::enable_shared_from_this<EventSession> {
  public:
    EventSession(std::shared_ptr<WebState> state, tcp::socket socket, std::string peer,
                 std::unique_ptr<ClientSlot> slot)
        : m_State(std::move(state)),
          m_Socket(std::move(socket)),
          m_Peer(std::move(peer)),
          m_Slot(std::move(slot)) {}
    // The sets hold raw pointers, so both entries must go before the object does. Erasing one that
    // Close already removed does nothing.
    ~EventSession() {
        m_State->subscribers.erase(this);
        m_State->streams.erase(this);
    }

    // Takes over an upgrade request that has already been read from the socket. It cannot be part
    // of the constructor, since shared_from_this works only once a shared_ptr owns the object.
    void Start(http::request<http::string_body> request) {
        // Limits what the client may send; a longer message fails the read, and the read's handler
        // then closes the stream.
        m_Socket.read_message_max(m_State->limits.maxMessageBytes);
        websocket::stream_base::timeout timeouts =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        m_Socket.set_option(timeouts);
        m_State->streams.insert(this);
        m_Socket.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error) {
                return;
            }
            // Joining only after the handshake keeps Broadcast from writing to a stream that is
            // not open yet. The subscription starts empty, so nothing is sent until the client
            // asks.
            self->m_State->subscribers.insert(self.get());
            self->Read();
        });
    }

    // Queues a message, or drops the client when its queue would pass the limit.
    void Send(std::shared_ptr<const std::string> message) {
        if (m_Closed) {
            return;
        }
        // The message being written still counts, as it leaves the queue only when its write is
        // done. With a limit of 1000 and 900 queued, 100 more bytes pass and 101 drop the client.
        if (m_QueuedBytes + message->size() > m_State->limits.maxQueuedBytesPerClient) {
            Log(LogLevel::Warning, "web: " + m_Peer + " reads too slowly; dropped");
            Close();
            return;
        }
        // The size is read before the pointer is moved into the queue.
        m_QueuedBytes += message->size();
        m_Queue.push_back(std::move(message));
        // A stream allows one write at a time. A length of 1 means none was running; otherwise the
        // running write's handler takes up this message when its turn comes.
        if (m_Queue.size() == 1) {
            Write();
        }
    }

    bool Wants(const std::string& deck) const { return m_Subscription.Wants(deck); }

    // Ends the stream at the TCP level, without a WebSocket closing handshake. Pending operations
    // then finish with an error, and as their handlers let go of the last shared pointers the
    // object is destroyed.
    void Close() {
        if (m_Closed) {
            return;
        }
        // Set first, so that later Send calls and the write handler leave the queue alone and a
        // second Close returns at once.
        m_Closed = true;
        m_State->subscribers.erase(this);
        beast::error_code ignored;
        beast::get_lowest_layer(m_Socket).socket().close(ignored);
    }

  private:
    // Reads one message, acts on it and starts again. The handler's shared pointer is what keeps
    // the stream alive between messages.
    void Read() {
        m_Socket.async_read(
            m_Buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error) {
                    self->Close();
                    return;
                }
                const std::string message = beast::buffers_to_string(self->m_Buffer.data());
                // Without this the next message would be appended to the one just handled.
                self->m_Buffer.consume(self->m_Buffer.size());
                self->Take(message);
                // Take may have closed the stream through a full queue; this read then fails and
                // its handler ends the chain.
                self->Read();
            });
    }

    // The rate is checked before the message is parsed, so malformed messages use it up too. A
    // refused message gets an error reply and the stream stays open.
    void Take(const std::string& message) {
        std::vector<std::size_t> added;
        std::string error;
        if (!m_Rate.Take(CommandRate::Clock::now())) {
            Reply({{"type", "error"},
                   {"error", "too_many_messages"},
                   {"message", "too many messages a second"}});
            return;
        }
        if (!ApplySubscription(message, m_State->hub, &m_Subscription, &added, &error)) {
            Reply({{"type", "error"}, {"error", "bad_message"}, {"message", error}});
            return;
        }
        // The client gets the whole state of each newly subscribed deck, so that the events which
        // follow have something to apply to.
        for (std::size_t deck : added) {
            Reply(DeckChangedJson(m_State->hub.View(deck)));
        }
    }

    void Reply(const json& message) {
        // The replace handler substitutes invalid UTF-8; by default dump would throw on it, here
        // inside an event loop handler.
        Send(std::make_shared<const std::string>(
            message.dump(-1, ' ', false, json::error_handler_t::replace)));
    }

    void Write() {
        m_Socket.text(true);
        // The buffer only points at the front message's bytes, so that message must stay in the
        // queue until the handler runs. Messages added behind it do not move the string, which
        // lives behind its own pointer.
        m_Socket.async_write(asio::buffer(*m_Queue.front()),
                             [self = shared_from_this()](beast::error_code error, std::size_t) {
                                 if (self->m_Closed) {
                                     return;
                                 }
                                 if (error) {
                                     self->Close();
                                     return;
                                 }
                                 // The size is taken off before the pop, while the message still
                                 // exists; Send relies on this sum matching the queue.
                                 self->m_QueuedBytes -= self->m_Queue.front()->size();
                                 self->m_Queue.pop_front();
                                 if (!self->m_Queue.empty()) {
                                     self->Write();
                                 }
                             });
    }

    std::shared_ptr<WebState> m_State;
    websocket::stream<beast::tcp_stream> m_Socket;
    std::string m_Peer;
    std::unique_ptr<ClientSlot> m_Slot;
    beast::flat_buffer m_Buffer;
    Subscription m_Subscription;
    // Reads m_State, which therefore has to be declared above it. The rate is fixed here: a
    // reload's new value reaches clients that connect later, while the other limits are read from
    // the state at each use.
    CommandRate m_Rate{m_State->limits.commandsPerSecond};
    std::deque<std::shared_ptr<const std::string>> m_Queue;
    std::size_t m_QueuedBytes = 0;
    bool m_Closed = false;
};

// Sends one deck's message to the streams that want that deck. A null message, as EventJson gives
// for events clients are not told of, ends here.
void WebState::Broadcast(const DeckView& view, const json& message) {
    if (message.is_null()) {
        return;
    }
    std::shared_ptr<const std::string> text;
    // Send may drop a client, which leaves the set: walk a copy.
    const std::set<EventSession*> clients = subscribers;
    for (EventSession* client : clients) {
        // The set is asked before the pointer is used, since a client in the copy may have left
        // during the walk.
        if (subscribers.count(client) == 0 || !client->Wants(view.name)) {
            continue;
        }
        // Serialized at the first client that wants it and then shared: ten clients hold one
        // string, and with no interested client the work is skipped.
        if (!text) {
            text = std::make_shared<const std::string>(
                message.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        client->Send(text);
    }
}

void WebState::OnDeckEvent(std::size_t, const SDeckEvent& event, const DeckView& view) {
    Broadcast(view, EventJson(event, view));
}

void WebState::OnDeckChanged(std::size_t, const DeckView& view) {
    Broadcast(view, DeckChangedJson(view));
}

// The headers of every response: no sniffing of types, no frame of another site, the panel's
// scripts and connections to this server alone.
void Secure(http::response<http::string_body>& response, bool keepAlive) {
    response.set(http::field::server, "machctl");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy", kContentPolicy);
    response.keep_alive(keepAlive);
    response.prepare_payload();
}

std::shared_ptr<http::response<http::string_body>> JsonResponse(const WebReply& reply,
                                                                unsigned version, bool keepAlive) {
    // Beast writes HTTP/1.1 as 11, which is used when there is no version to echo.
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.status), version != 0 ? version : 11);
    response->set(http::field::content_type, "application/json");
    response->set(http::field::cache_control, "no-store");
    response->body() = reply.body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // Done here as well as in WebSession::Write because the acceptor's 503 is sent without a
    // session.
    Secure(*response, keepAlive);
    return response;
}

// One HTTP connection: its requests in turn, a WebSocket upgrade handed to an EventSession.
class WebSession : public std::enable_shared_from_this<WebSession> {
  public:
    WebSession(std::shared_ptr<WebState> state, tcp::socket socket, bool needsToken,
               std::unique_ptr<ClientSlot> slot)
        : m_State(std::move(state)),
          m_Peer(Peer(socket)),
          m_Stream(std::move(socket)),
          m_NeedsToken(needsToken),
          m_Slot(std::move(slot)) {
        // The address this client actually reached becomes a permitted Host name. That matters for
        // a wildcard listener, whose configured address is not what clients type. On failure the
        // name stays empty, which matches no Host.
        beast::error_code error;
        const tcp::endpoint local = m_Stream.socket().local_endpoint(error);
        if (!error) {
            m_LocalHost = local.address().to_string();
        }
    }

    ~WebSession() { m_State->sessions.erase(this); }

    // Kept apart from the constructor because Read needs shared_from_this, which has no owner to
    // share with during construction.
    void Start() {
        m_State->sessions.insert(this);
        Read();
    }

    // May be called more than once and at any point; errors are ignored. A pending read or write
    // ends with an error, and its handler releases the session.
    void Close() {
        beast::error_code ignored;
        m_Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_Stream.socket().close(ignored);
    }

  private:
    void Read() {
        // A parser serves a single message, so each request gets a new one. m_Buffer is kept, as
        // it may already hold the start of the client's next request.
        m_Parser.emplace();
        m_Parser->body_limit(m_State->limits.maxMessageBytes);
        // The limit covers the whole header: lines of 1024 bytes would allow 32768 in total.
        m_Parser->header_limit(
            static_cast<std::uint32_t>(m_State->limits.maxLineBytes * kHeaderLines));
        // One deadline for the entire request, not renewed by each byte that arrives.
        m_Stream.expires_after(kIdleTime);
        http::async_read(m_Stream, m_Buffer, *m_Parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRead(error);
                         });
    }

    // The two size errors are answered and the connection then closed, since the unread rest of
    // the request would be taken for the next one. Other errors, such as a timeout or the client
    // leaving, close without a reply.
    void OnRead(beast::error_code error) {
        if (error == http::error::body_limit) {
            Finish(Refusal(413, "", "too_large",
                           "the body is larger than " +
                               std::to_string(m_State->limits.maxMessageBytes) + " bytes"),
                   false);
            return;
        }
        if (error == http::error::header_limit) {
            Finish(Refusal(431, "", "too_large", "the request's header is too large"), false);
            return;
        }
        if (error) {
            Close();
            return;
        }
        m_Request = m_Parser->release();
        Dispatch();
    }

    // Whether the request may go on; else the refusal is sent.
    bool Admitted(bool api) {
        RequestFacts facts;
        // A field the request lacks reads as an empty string, which is how Admit recognizes a
        // missing one.
        facts.host = Text(m_Request[http::field::host]);
        facts.origin = Text(m_Request[http::field::origin]);
        facts.authorization = Text(m_Request[http::field::authorization]);
        facts.target = Text(m_Request.target());
        facts.api = api;
        facts.needsToken = m_NeedsToken;
        // A copy of the shared names, because m_LocalHost holds for this connection alone.
        AccessPolicy policy{m_State->hosts, m_State->token};
        policy.hosts.push_back(m_LocalHost);
        const Admission admission = Admit(facts, policy);
        if (admission.status == 0) {
            return true;
        }
        // The target is not in this line: its query may carry the access token.
        Log(LogLevel::Notice, "web: " + m_Peer + " refused (" + admission.error + "): Host " +
                                  Printable(facts.host) + ", Origin " + Printable(facts.origin));
        // A refused request ends its connection; only a missing or wrong token adds the Bearer
        // challenge.
        Finish(Refusal(admission.status, "", admission.error, admission.message), false,
               admission.status == 401);
        return false;
    }

    // Routes one request: admission first, then the panel's files, the event stream or the API.
    // Each branch ends in a response, whose completion starts the next read, or in the handover to
    // an EventSession.
    void Dispatch() {
        const std::string target = Text(m_Request.target());
        const std::string path = target.substr(0, target.find('?'));
        // The prefix without its final slash counts as the API too: with "/api/" as prefix, "/api"
        // must pass the Origin and token checks instead of going to the panel.
        const bool api = path.compare(0, std::string(kApiPrefix).size(), kApiPrefix) == 0 ||
                         path + "/" == kApiPrefix;
        if (!Admitted(api)) {
            return;
        }
        if (!api) {
            Panel(path);
            return;
        }
        if (path == kEventsPath) {
            if (!websocket::is_upgrade(m_Request)) {
                Finish(
                    Refusal(426, "events", "upgrade_required", "the events are a WebSocket stream"),
                    true);
                return;
            }
            // The stream takes the socket; this session ends.
            m_Stream.expires_never();
            // The client's slot moves along with the socket, so an upgraded client keeps its one
            // place in the count. No read is started here any more, so this session goes once its
            // handler returns.
            std::make_shared<EventSession>(m_State, m_Stream.release_socket(), m_Peer,
                                           std::move(m_Slot))
                ->Start(std::move(m_Request));
            return;
        }
        WebRequest request{Text(m_Request.method_string()), path, m_Request.body()};
        // IsCommand is asked first, so requests that only read use up no allowance.
        if (WebApi::IsCommand(request) && !m_Rate.Take(CommandRate::Clock::now())) {
            Finish(Refusal(429, "", "too_many_commands",
                           "more than " + std::to_string(m_State->limits.commandsPerSecond) +
                               " commands a second"),
                   true);
            return;
        }
        // The deck's command may take a while: no request is read meanwhile, and the idle
        // time does not run against the client.
        m_Stream.expires_never();
        // Taken now because the reply may come much later, from the loop.
        const bool keepAlive = m_Request.keep_alive();
        // The session lives on in the callback (nothing else holds it while the deck works).
        m_State->api.Handle(request, [self = shared_from_this(), keepAlive](const WebReply& reply) {
            // After Stop the socket is closed, so a command that finishes late has its reply
            // dropped.
            if (!self->m_State->stopped) {
                self->Finish(reply, keepAlive);
            }
        });
    }

    void Panel(const std::string& path) {
        const bool head = m_Request.method() == http::verb::head;
        if (m_Request.method() != http::verb::get && !head) {
            Finish(Refusal(405, "", "method_not_allowed", "the panel's files are read with GET"),
                   m_Request.keep_alive());
            return;
        }
        for (const PanelFile& file : kPanelFiles) {
            if (path != file.path) {
                continue;
            }
            std::ifstream in(m_State->panelDirectory + "/" + file.file, std::ios::binary);
            // One byte more than allowed tells the sizes apart: a file of exactly 1048576 bytes
            // still reaches its end, while one byte more fills the buffer without an end of file.
            std::string content(kLargestPanelFile + 1, '\0');
            in.read(&content[0], static_cast<std::streamsize>(content.size()));
            content.resize(static_cast<std::size_t>(in.gcount()));
            // A file that could not be opened sets no end-of-file flag either, so a missing file
            // and one too large both fall through to the 404 below.
            if (!in.eof() || content.size() > kLargestPanelFile) {
                break;
            }
            auto response = std::make_shared<http::response<http::string_body>>(
                http::status::ok, m_Request.version());
            response->set(http::field::content_type, file.type);
            response->set(http::field::cache_control, "no-cache");
            if (!head) {
                response->body() = std::move(content);
            }
            Write(response, m_Request.keep_alive());
            return;
        }
        Finish(Refusal(404, "", "not_found", "no such page"), m_Request.keep_alive());
    }

    void Finish(const WebReply& reply, bool keepAlive, bool challenge = false) {
        auto response = JsonResponse(reply, m_Request.version(), keepAlive);
        if (challenge) {
            response->set(http::field::www_authenticate, "Bearer");
        }
        Write(response, keepAlive);
    }

    // The last step of each response of a session. Reading goes on only from its handler, so
    // requests on one connection are answered strictly in turn.
    void Write(const std::shared_ptr<http::response<http::string_body>>& response, bool keepAlive) {
        Secure(*response, keepAlive);
        // Starts the clock again, which Dispatch switched off while the deck was working.
        m_Stream.expires_after(kIdleTime);
        http::async_write(
            m_Stream, *response,
            [self = shared_from_this(), response, keepAlive](beast::error_code error, std::size_t) {
                if (error || !keepAlive) {
                    self->Close();
                    return;
                }
                self->Read();
            });
    }

    std::shared_ptr<WebState> m_State;
    // Declared before m_Stream on purpose: members are initialized in this order, and Peer has to
    // read the socket before it is moved into the stream.
    std::string m_Peer;
    beast::tcp_stream m_Stream;
    bool m_NeedsToken;
    std::unique_ptr<ClientSlot> m_Slot;
    std::string m_LocalHost;
    beast::flat_buffer m_Buffer;
    // Optional so that Read can build a fresh parser in place for each request.
    boost::optional<http::request_parser<http::string_body>> m_Parser;
    http::request<http::string_body> m_Request;
    CommandRate m_Rate{m_State->limits.commandsPerSecond};
};

// One listening address: accepts clients up to the limit; one beyond it gets a 503 and is closed.
class WebAcceptor : public std::enable_shared_from_this<WebAcceptor> {
  public:
    WebAcceptor(std::shared_ptr<WebState> state, ListenAddress address)
        : m_State(std::move(state)), m_Address(std::move(address)), m_Acceptor(m_State->loop) {}

    // Each step runs only if the one before succeeded, so failure holds the first error. On
    // success the listener is already accepting.
    bool Open(std::string* error) {
        beast::error_code failure;
        // Takes numeric addresses only; there is no name lookup, so "localhost" fails here.
        const asio::ip::address host = asio::ip::make_address(m_Address.host, failure);
        if (failure) {
            *error = "web: " + m_Address.host + " is no address to listen on";
            return false;
        }
        const tcp::endpoint endpoint(host, m_Address.port);
        m_Acceptor.open(endpoint.protocol(), failure);
        if (!failure) {
            // Has to come before bind. On POSIX systems it allows a restart to take the port while
            // old connections are still winding down.
            m_Acceptor.set_option(asio::socket_base::reuse_address(true), failure);
        }
        if (!failure && host.is_v6()) {
            // Keeps an IPv6 wildcard listener from claiming the IPv4 port as well, so both can be
            // configured on one port. It must also precede bind.
            m_Acceptor.set_option(asio::ip::v6_only(true), failure);
        }
        if (!failure) {
            m_Acceptor.bind(endpoint, failure);
        }
        if (!failure) {
            m_Acceptor.listen(asio::socket_base::max_listen_connections, failure);
        }
        if (failure) {
            *error = "web: cannot listen on " + Where() + ": " + failure.message();
            return false;
        }
        // Settled before the first accept, since each session copies it when it is made.
        m_NeedsToken = !IsLoopbackHost(m_Address.host);
        Log(LogLevel::Info,
            "web: listening on " + Where() + (m_NeedsToken ? " (the token required)" : ""));
        Accept();
        return true;
    }

    // The waiting accept ends with operation_aborted and is not renewed. Clients already connected
    // carry on, as they hold the shared state themselves.
    void Close() {
        beast::error_code ignored;
        m_Acceptor.close(ignored);
    }

    const ListenAddress& Address() const { return m_Address; }
    // The port it listens on (the one the system chose for port 0).
    std::uint16_t Port() const {
        beast::error_code ignored;
        return m_Acceptor.local_endpoint(ignored).port();
    }

  private:
    std::string Where() const {
        // A ':' in the host means IPv6, which needs brackets to set the address apart from the
        // port: "::1" is shown as "[::1]:8093".
        const bool v6 = m_Address.host.find(':') != std::string::npos;
        return (v6 ? "[" + m_Address.host + "]" : m_Address.host) + ":" + std::to_string(Port());
    }

    // Renews itself after each client. A failed accept costs that one attempt, and only a closed
    // acceptor ends the chain.
    void Accept() {
        m_Acceptor.async_accept(
            [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
                if (error == asio::error::operation_aborted || !self->m_Acceptor.is_open()) {
                    return;
                }
                if (!error) {
                    self->Take(std::move(socket));
                }
                self->Accept();
            });
    }

    void Take(tcp::socket socket) {
        // The socket is a local value, so returning here closes it.
        if (m_State->stopped) {
            return;
        }
        if (*m_Clients >= m_State->limits.maxClientsPerListener) {
            Log(LogLevel::Warning, "web: " + Peer(socket) +
                                       " refused: " + std::to_string(*m_Clients) +
                                       " clients already on " + Where());
            // No session exists to own this socket, so the handler holds both it and the response
            // until the write is done. The refused client takes no slot.
            auto held = std::make_shared<tcp::socket>(std::move(socket));
            auto busy = JsonResponse(Refusal(503, "", "too_many_clients",
                                             "the listener has as many clients as it takes"),
                                     11, false);
            http::async_write(*held, *busy, [held, busy](beast::error_code, std::size_t) {
                beast::error_code ignored;
                held->close(ignored);
            });
            return;
        }
        std::make_shared<WebSession>(m_State, std::move(socket), m_NeedsToken,
                                     std::make_unique<ClientSlot>(m_Clients))
            ->Start();
    }

    std::shared_ptr<WebState> m_State;
    ListenAddress m_Address;
    tcp::acceptor m_Acceptor;
    bool m_NeedsToken = false;
    std::shared_ptr<std::size_t> m_Clients = std::make_shared<std::size_t>(0);
};

// Compares the addresses as configured, not as bound: an entry with port 0 matches itself on a
// reload and keeps the port the system chose.
bool SameAddress(const ListenAddress& a, const ListenAddress& b) {
    return a.host == b.host && a.port == b.port;
}

// Owns the acceptors and the shared state. Open and Reload share one path for making listeners,
// and Stop is final: stopped is not reset.
class WebListeners : public ListenerGroup {
  public:
    WebListeners(asio::io_context& loop, DeckHub& hub)
        : m_State(std::make_shared<WebState>(loop, hub)) {}
    ~WebListeners() override { Stop(); }

    bool Open(const ServeConfig& config, std::string* error) {
        if (!Reload(config, error)) {
            return false;
        }
        m_State->hub.AddObserver(m_State.get());
        // Remembers the registration, so that a group whose first Reload failed does not remove an
        // observer it never added.
        m_Observing = true;
        return true;
    }

    void Stop() override {
        if (m_State->stopped) {
            return;
        }
        // Set before anything is closed, so that late accepts and command replies see it and do
        // nothing.
        m_State->stopped = true;
        if (m_Observing) {
            m_State->hub.RemoveObserver(m_State.get());
        }
        for (const auto& acceptor : m_Acceptors) {
            acceptor->Close();
        }
        m_Acceptors.clear();
        // Close only shuts the sockets. The clients leave these sets in their destructors, after
        // their handlers have run, and keep the state alive until then.
        for (WebSession* session : std::set<WebSession*>(m_State->sessions)) {
            session->Close();
        }
        for (EventSession* stream : std::set<EventSession*>(m_State->streams)) {
            stream->Close();
        }
        m_State->subscribers.clear();
    }

    // Opens what is new before closing what is old, so a failure leaves the former listeners and
    // settings in force. Going from A and B to B and C keeps B, opens C and closes A last.
    bool Reload(const ServeConfig& config, std::string* error) override {
        std::vector<std::shared_ptr<WebAcceptor>> kept;
        std::vector<std::shared_ptr<WebAcceptor>> opened;
        for (const ListenAddress& address : config.http) {
            std::shared_ptr<WebAcceptor> same;
            for (const auto& acceptor : m_Acceptors) {
                if (SameAddress(acceptor->Address(), address)) {
                    same = acceptor;
                }
            }
            if (same) {
                kept.push_back(same);
                continue;
            }
            auto acceptor = std::make_shared<WebAcceptor>(m_State, address);
            if (!acceptor->Open(error)) {
                // Dropping the pointers would not be enough: the waiting accept holds its
                // acceptor, which would go on listening.
                for (const auto& made : opened) {
                    made->Close();
                }
                return false;
            }
            opened.push_back(acceptor);
            kept.push_back(acceptor);
        }
        // The last step that can fail, and it changes the state only on success. Clients of the
        // new acceptors are taken on the loop, not within this call.
        if (!Apply(config, error)) {
            for (const auto& made : opened) {
                made->Close();
            }
            return false;
        }
        for (const auto& acceptor : m_Acceptors) {
            if (std::find(kept.begin(), kept.end(), acceptor) == kept.end()) {
                acceptor->Close();
            }
        }
        m_Acceptors = std::move(kept);
        return true;
    }

  private:
    // Takes the config's limits, names and token (read again: a rotated token applies now).
    bool Apply(const ServeConfig& config, std::string* error) {
        // Stays empty if every address is loopback. TokenMatches then refuses everything, so a
        // remaining connection of a closed listener that needed a token gets a 401.
        std::string token;
        const bool needsToken =
            std::any_of(config.http.begin(), config.http.end(),
                        [](const ListenAddress& address) { return !IsLoopbackHost(address.host); });
        if (needsToken && !LoadOrCreateToken(config.tokenFile, &token, error)) {
            *error = "web: " + *error;
            return false;
        }
        // Written as HostName returns them, so the IPv6 address has no brackets.
        std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
        for (const ListenAddress& address : config.http) {
            hosts.push_back(address.host);
        }
        hosts.insert(hosts.end(), config.allowedHosts.begin(), config.allowedHosts.end());
        // From here nothing can fail, and the settings change together. Connected clients use the
        // new names, token and size limits from their next request on.
        m_State->limits = config.limits;
        m_State->hosts = std::move(hosts);
        m_State->token = std::move(token);
        m_State->panelDirectory = config.panelDirectory;
        return true;
    }

    std::shared_ptr<WebState> m_State;
    std::vector<std::shared_ptr<WebAcceptor>> m_Acceptors;
    bool m_Observing = false;
};

}  // namespace

std::unique_ptr<ListenerGroup> StartWebListeners(boost::asio::io_context& loop, DeckHub& hub,
                                                 const ServeConfig& config, std::string* error) {
    auto listeners = std::make_unique<WebListeners>(loop, hub);
    // On failure error holds the reason, and the group's destructor closes whatever was made. On
    // success the caller owns the group and must destroy it before the loop and the hub.
    if (!listeners->Open(config, error)) {
        return nullptr;
    }
    return listeners;
}

}  // namespace machctl_serve
