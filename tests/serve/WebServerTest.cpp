// The web listener on loopback with real clients (Beast's own HTTP and WebSocket clients): the
// panel's files and the API, the Host and Origin refusals on the wire, the WebSocket's
// subscriptions, the limits, and a subscriber that never reads, dropped while another keeps
// getting every event.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/serve/FakeDeckHub.h"
#include "tools/serve/Listeners.h"

namespace machctl_serve_test {
namespace {

using namespace machctl_serve;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// The tests' hub, its commands done on the loop a moment later, as a deck's are, and recorded
// ("vtr1: play") for the test's own thread.
class LoopHub : public machctl_test::FakeDeckHub {
  public:
    explicit LoopHub(asio::io_context& loop) : FakeDeckHub(2), m_Loop(loop) {}
    void Submit(std::size_t deck, const std::string& what, DeckOperation,
                std::function<void(const CommandOutcome&)> done) override {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Sent.push_back(views.at(deck).name + ": " + what);
        }
        asio::post(m_Loop, [done] { done(CommandOutcome()); });
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Sent;
    }
    // A time reading of the deck, to every observer.
    void Frame(std::size_t deck, std::uint32_t word) {
        SDeckEvent frame{};
        frame.kind = eDeckEventTimeCode;
        frame.timeCode = word;
        frame.format = eTimeCodeFormatNonDrop;
        for (DeckObserver* observer : std::vector<DeckObserver*>(observers)) {
            observer->OnDeckEvent(deck, frame, views[deck]);
        }
    }

  private:
    asio::io_context& m_Loop;
    std::mutex m_Lock;
    std::vector<std::string> m_Sent;
};

std::uint16_t FreePort() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

class WebServer : public ::testing::Test {
  protected:
    void Start(ServeLimits limits = ServeLimits()) {
        m_Port = FreePort();
        ServeConfig config;
        config.http = {{"127.0.0.1", m_Port}};
        config.panelDirectory = MACHCTL_PANEL_SOURCE;
        config.limits = limits;
        std::string error;
        m_Listeners = StartWebListeners(m_Loop, m_Hub, config, &error);
        ASSERT_TRUE(m_Listeners) << error;
        m_Work.emplace(asio::make_work_guard(m_Loop));
        m_Thread = std::thread([this] { m_Loop.run(); });
    }
    void TearDown() override {
        if (m_Listeners) {
            OnLoop([this] { m_Listeners->Stop(); });
        }
        m_Work.reset();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        m_Listeners.reset();
    }
    // Runs the work on the loop's thread and waits for it.
    void OnLoop(const std::function<void()>& work) {
        std::promise<void> done;
        asio::post(m_Loop, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_Port); }

    tcp::socket Connect() {
        tcp::socket socket(m_Client);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_Port));
        return socket;
    }

    http::response<http::string_body> Ask(http::verb method, const std::string& target,
                                          const std::map<std::string, std::string>& headers = {},
                                          const std::string& body = "") {
        tcp::socket socket = Connect();
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, Host());
        for (const auto& header : headers) {
            if (header.second.empty()) {
                request.erase(header.first);
            } else {
                request.set(header.first, header.second);
            }
        }
        request.body() = body;
        request.prepare_payload();
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        return response;
    }

    // A WebSocket client subscribed to the decks, past the decks' first state.
    std::unique_ptr<websocket::stream<tcp::socket>> Subscribe(const std::string& message,
                                                              std::size_t decks) {
        auto stream = std::make_unique<websocket::stream<tcp::socket>>(Connect());
        stream->handshake(Host(), "/api/events");
        stream->write(asio::buffer(message));
        for (std::size_t i = 0; i < decks; ++i) {
            EXPECT_EQ(Next(*stream)["type"], "deck");
        }
        return stream;
    }
    static json Next(websocket::stream<tcp::socket>& stream) {
        beast::flat_buffer buffer;
        stream.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }
    asio::io_context m_Loop;
    LoopHub m_Hub{m_Loop};
    asio::io_context m_Client;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_Work;
    std::thread m_Thread;
    std::unique_ptr<ListenerGroup> m_Listeners;
    std::uint16_t m_Port = 0;
};

TEST_F(WebServer, ServesTheApiAndThePanel) {
    Start();
    auto response = Ask(http::verb::get, "/api/decks");
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response[http::field::content_type], "application/json");
    EXPECT_EQ(json::parse(response.body())["decks"][1]["name"], "vtr2");

    response = Ask(http::verb::get, "/");
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_NE(response.body().find("panel.js"), std::string::npos);
    EXPECT_EQ(response["X-Frame-Options"], "DENY");
    EXPECT_NE(response["Content-Security-Policy"].find("frame-ancestors 'none'"),
              beast::string_view::npos);
    EXPECT_EQ(Ask(http::verb::get, "/panel.js").result_int(), 200u);
    // Only the panel's own files: nothing else of the directory, nothing above it.
    EXPECT_EQ(Ask(http::verb::get, "/../WebApi.cpp").result_int(), 404u);
    EXPECT_EQ(Ask(http::verb::get, "/panel.js/").result_int(), 404u);
    EXPECT_EQ(Ask(http::verb::post, "/").result_int(), 405u);

    response = Ask(http::verb::post, "/api/decks/vtr1/play", {{"Origin", "http://" + Host()}});
    EXPECT_EQ(response.result_int(), 200u) << response.body();
    EXPECT_EQ(m_Hub.Sent(), std::vector<std::string>{"vtr1: play"});
}

TEST_F(WebServer, RefusesForeignHostsAndOrigins) {
    Start();
    const struct {
        http::verb method;
        const char* target;
        std::map<std::string, std::string> headers;
        unsigned status;
        const char* error;
    } cases[] = {
        {http::verb::get,
         "/api/decks",
         {{"Host", "rebind.attacker.example:8093"}},
         403,
         "unknown_host"},
        {http::verb::get, "/", {{"Host", "rebind.attacker.example"}}, 403, "unknown_host"},
        {http::verb::get, "/api/decks", {{"Host", ""}}, 403, "unknown_host"},
        {http::verb::post,
         "/api/decks/vtr1/play",
         {{"Origin", "http://evil.example"}},
         403,
         "foreign_origin"},
        {http::verb::post, "/api/decks/vtr1/play", {{"Origin", "null"}}, 403, "foreign_origin"},
        {http::verb::get, "/api/decks", {{"Origin", "http://evil.example"}}, 403, "foreign_origin"},
    };
    for (const auto& c : cases) {
        const auto response = Ask(c.method, c.target, c.headers);
        SCOPED_TRACE(c.target);
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(json::parse(response.body())["error"], c.error);
    }
    EXPECT_TRUE(m_Hub.Sent().empty());

    // A page of another site opening the stream: the upgrade is refused, as a browser asks it.
    const std::map<std::string, std::string> upgrade = {
        {"Upgrade", "websocket"},
        {"Connection", "Upgrade"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Sec-WebSocket-Version", "13"},
        {"Origin", "http://evil.example"}};
    const auto response = Ask(http::verb::get, "/api/events", upgrade);
    EXPECT_EQ(response.result_int(), 403u);
    EXPECT_EQ(json::parse(response.body())["error"], "foreign_origin");
    websocket::stream<tcp::socket> stream(Connect());
    stream.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(http::field::origin, "http://evil.example");
    }));
    beast::error_code error;
    stream.handshake(Host(), "/api/events", error);
    EXPECT_EQ(error, websocket::error::upgrade_declined);
}

// A reload moves the listener and takes the new names at once; a subscriber stays.
TEST_F(WebServer, ReloadsItsAddressesAndNames) {
    Start();
    auto stream = Subscribe(R"({"subscribe": ["vtr1"]})", 1);
    const std::uint16_t before = m_Port;
    ServeConfig config;
    config.http = {{"127.0.0.1", FreePort()}};
    config.allowedHosts = {"studio-a.example"};
    config.panelDirectory = MACHCTL_PANEL_SOURCE;
    bool reloaded = false;
    std::string error;
    OnLoop([&] { reloaded = m_Listeners->Reload(config, &error); });
    ASSERT_TRUE(reloaded) << error;
    m_Port = config.http[0].port;
    EXPECT_EQ(Ask(http::verb::get, "/api/decks", {{"Host", "studio-a.example:8093"}}).result_int(),
              200u);
    tcp::socket old(m_Client);
    beast::error_code refused;
    old.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), before), refused);
    EXPECT_EQ(refused, asio::error::connection_refused);
    OnLoop([this] { m_Hub.Frame(0, 0x01000000); });
    EXPECT_EQ(Next(*stream)["timecode"]["text"], "01:00:00:00");
}

TEST_F(WebServer, BoundsBodiesClientsAndCommands) {
    ServeLimits limits;
    limits.maxMessageBytes = 256;
    limits.maxClientsPerListener = 3;
    limits.commandsPerSecond = 5;
    Start(limits);
    auto response = Ask(http::verb::post, "/api/decks/vtr1/cue", {},
                        "{\"timecode\": \"" + std::string(300, '0') + "\"}");
    EXPECT_EQ(response.result_int(), 413u);

    // A burst beyond the rate on one connection: the rest are refused, none reaches the deck.
    tcp::socket socket = Connect();
    beast::flat_buffer buffer;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        http::request<http::string_body> request(http::verb::post, "/api/decks/vtr1/stop", 11);
        request.set(http::field::host, Host());
        request.prepare_payload();
        http::write(socket, request);
        http::response<http::string_body> answer;
        http::read(socket, buffer, answer);
        refused += answer.result_int() == 429 ? 1 : 0;
    }
    EXPECT_GE(refused, 10);
    EXPECT_EQ(m_Hub.Sent().size(), 20u - static_cast<unsigned>(refused));

    // Three clients held (this one among them); a fourth is turned away.
    tcp::socket second = Connect();
    tcp::socket third = Connect();
    auto turnedAway = Ask(http::verb::get, "/api/decks");
    EXPECT_EQ(turnedAway.result_int(), 503u);
    EXPECT_EQ(json::parse(turnedAway.body())["error"], "too_many_clients");
}

TEST_F(WebServer, StreamsTheSubscribedDecks) {
    Start();
    auto stream = Subscribe(R"({"subscribe": ["vtr2"]})", 1);
    OnLoop([this] {
        m_Hub.Frame(0, 0x01000000);
        m_Hub.Frame(1, 0x02000000);
        m_Hub.Event(1, eDeckEventLineLost);
    });
    json message = Next(*stream);
    EXPECT_EQ(message["type"], "frame");
    EXPECT_EQ(message["deck"], "vtr2");
    EXPECT_EQ(message["timecode"]["text"], "02:00:00:00");
    EXPECT_EQ(Next(*stream)["type"], "line_lost");

    // A bad message is answered, and the subscription stays.
    stream->write(asio::buffer(std::string(R"({"subscribe": ["vtr9"]})")));
    message = Next(*stream);
    EXPECT_EQ(message["type"], "error");
    OnLoop([this] { m_Hub.Frame(1, 0x02000001); });
    EXPECT_EQ(Next(*stream)["timecode"]["text"], "02:00:00:01");
}

TEST_F(WebServer, DropsASubscriberThatNeverReads) {
    ServeLimits limits;
    limits.maxQueuedBytesPerClient = 16 * 1024;
    Start(limits);
    // A small receive window, so that the system's buffers fill soon.
    auto slow = std::make_unique<websocket::stream<tcp::socket>>(m_Client);
    slow->next_layer().open(tcp::v4());
    slow->next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    slow->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_Port));
    slow->handshake(Host(), "/api/events");
    slow->write(asio::buffer(std::string(R"({"subscribe": "*"})")));
    auto reader = Subscribe(R"({"subscribe": ["vtr1"]})", 1);

    // A reading would never end if the server kept the slow one: bounded by a receive time.
    const timeval bound{10, 0};
    ASSERT_EQ(setsockopt(slow->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound,
                         sizeof bound),
              0);

    // A flood of the second deck's frames, far beyond what the system's buffers hold, for the
    // slow one alone; the reader gets each of the first deck's frames between the batches.
    const int batches = 50;
    const int perBatch = 2000;
    for (int batch = 0; batch < batches; ++batch) {
        OnLoop([&] {
            for (int i = 0; i < perBatch; ++i) {
                m_Hub.Frame(1, static_cast<std::uint32_t>(i));
            }
            m_Hub.Frame(0, static_cast<std::uint32_t>(batch));
        });
        const json frame = Next(*reader);
        ASSERT_EQ(frame["deck"], "vtr1");
        ASSERT_EQ(frame["timecode"]["frames"], batch);
    }
    // The slow one reads what the system held for it, then finds its stream closed.
    beast::error_code error;
    int read = 0;
    for (; read < batches * perBatch && !error; ++read) {
        beast::flat_buffer buffer;
        slow->read(buffer, error);
    }
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset ||
                error == websocket::error::closed)
        << error.message() << " after " << read;
    EXPECT_LT(read, batches * perBatch / 2);
}

}  // namespace
}  // namespace machctl_serve_test
