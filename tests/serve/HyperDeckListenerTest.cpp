// The HyperDeck listeners on loopback, with real TCP clients on the same event loop and a hub of
// the test's own: the banner, lines cut across writes, eight clients each on its own and the
// ninth refused, the allow-list, a client that never reads, the watchdog, the command rate.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "tests/serve/FakeDeckHub.h"
#include "tools/serve/HyperDeckListener.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using machctl_serve::CommandOutcome;
using machctl_serve::HyperDeckListeners;

const char kBanner[] = "500 connection info:\r\nprotocol version: 1.11\r\nmodel: DVW-500\r\n\r\n";
const char kRejected[] = "120 connection rejected\r\n";
const char kOk[] = "200 ok\r\n";

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A client on the test's loop: what it reads piles up in `received`.
class TestClient {
  public:
    TestClient(asio::io_context& loop, std::uint16_t port, bool reads = true) : m_Socket(loop) {
        if (!reads) {
            // A small window, so that the server's writes to it soon find the socket full.
            m_Socket.open(tcp::v4());
            m_Socket.set_option(asio::socket_base::receive_buffer_size(4096));
        }
        m_Socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        if (reads) {
            Read();
        }
    }
    void Write(const std::string& text) { asio::write(m_Socket, asio::buffer(text)); }
    // What came since the last call.
    std::string Take() {
        std::string all;
        all.swap(received);
        return all;
    }
    std::string received;
    bool ended = false;

  private:
    void Read() {
        m_Socket.async_read_some(asio::buffer(m_Buffer),
                                 [this](boost::system::error_code error, std::size_t count) {
                                     received.append(m_Buffer.data(), count);
                                     if (error) {
                                         ended = true;
                                     } else {
                                         Read();
                                     }
                                 });
    }
    tcp::socket m_Socket;
    std::array<char, 4096> m_Buffer{};
};

class HyperDeckListenerTest : public ::testing::Test {
  protected:
    // The server's config: the deck on a free loopback port, the limits and the allow-list as
    // the test writes them in their TOML.
    void Start(const std::string& server = "", const std::string& limits = "") {
        const std::string text = "[server]\n" + server + "\n[server.limits]\n" + limits +
                                 "\n[[deck]]\nname = \"vtr1\"\ndevice = \"/dev/null\"\n"
                                 "hyperdeck = [\"127.0.0.1:0\"]\n";
        std::vector<machctl_serve::ConfigProblem> problems;
        ASSERT_TRUE(machctl_serve::ParseServeConfig(text, "test.toml", &config, &problems))
            << (problems.empty() ? "" : problems[0].message);
        listeners = std::make_unique<HyperDeckListeners>(loop, hub);
        std::string error;
        ASSERT_TRUE(listeners->Start(config, &error)) << error;
        ASSERT_EQ(listeners->Ports("vtr1").size(), 1u);
        port = listeners->Ports("vtr1")[0];
    }
    // Runs the loop until the condition holds, at most for the bound; whether it came to hold.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < end) {
            if (loop.stopped()) {
                loop.restart();
            }
            loop.run_one_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    bool Receives(TestClient& client, const std::string& text) {
        return RunUntil([&] { return client.received.size() >= text.size(); }) &&
               client.Take() == text;
    }
    // Lets whatever is due run, for a moment.
    void Settle() {
        RunUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    asio::io_context loop;
    machctl_test::FakeDeckHub hub{1};
    machctl_serve::ServeConfig config;
    std::unique_ptr<HyperDeckListeners> listeners;
    std::uint16_t port = 0;
};

TEST_F(HyperDeckListenerTest, GreetsThenAnswersALineCutAcrossWritesAndQuits) {
    Start();
    TestClient client(loop, port);
    ASSERT_TRUE(Receives(client, kBanner));
    client.Write("pi");
    Settle();
    client.Write("ng\r\ntransport");
    ASSERT_TRUE(Receives(client, kOk));
    client.Write(" info\n");
    ASSERT_TRUE(RunUntil([&] { return client.received.find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(client.Take().rfind("208 transport info:\r\nstatus: play\r\n", 0), 0u);
    client.Write("quit\r\nping\r\n");
    ASSERT_TRUE(RunUntil([&] { return client.ended; }));
    EXPECT_EQ(client.Take(), kOk);  // nothing after quit's reply
}

TEST_F(HyperDeckListenerTest, EightClientsEachOnTheirOwnAndTheNinthRefused) {
    Start("", "max_clients = 8");
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<TestClient>(loop, port));
        ASSERT_TRUE(Receives(*clients.back(), kBanner)) << i;
    }
    TestClient ninth(loop, port);
    ASSERT_TRUE(RunUntil([&] { return ninth.ended; }));
    EXPECT_EQ(ninth.Take(), kRejected);
    EXPECT_EQ(listeners->Clients("vtr1"), 8u);

    // The first client's play waits for the deck; the second is answered meanwhile, and the
    // first's next command waits its turn behind its play.
    clients[0]->Write("play\r\nping\r\n");
    ASSERT_TRUE(RunUntil([&] { return hub.submitted.size() == 1; }));
    clients[1]->Write("ping\r\n");
    ASSERT_TRUE(Receives(*clients[1], kOk));
    EXPECT_EQ(clients[0]->Take(), "");
    clients[2]->Write("notify: transport: true\r\n");
    ASSERT_TRUE(Receives(*clients[2], kOk));
    hub.AnswerAll(CommandOutcome{});
    ASSERT_TRUE(Receives(*clients[0], std::string(kOk) + kOk));
    hub.views[0].state = eMachineStateStop;
    hub.Event(0, eDeckEventTransport);
    ASSERT_TRUE(
        Receives(*clients[2], "508 transport info:\r\nstatus: stopped\r\nspeed: 0\r\n\r\n"));
    Settle();
    for (const auto& client : clients) {
        EXPECT_EQ(client->Take(), "");
        EXPECT_FALSE(client->ended);
    }
}

TEST_F(HyperDeckListenerTest, AClientOutsideTheAllowListIsRefusedAtAccept) {
    Start("allow = [\"10.0.0.0/8\", \"::1/128\"]");
    TestClient client(loop, port);
    ASSERT_TRUE(RunUntil([&] { return client.ended; }));
    EXPECT_EQ(client.Take(), kRejected);
    EXPECT_EQ(listeners->Clients("vtr1"), 0u);
}

TEST_F(HyperDeckListenerTest, AClientThatNeverReadsIsDroppedAndTheOthersMissNothing) {
    Start("", "max_queued_bytes = 8192");
    TestClient stuck(loop, port, false);
    TestClient reader(loop, port);
    ASSERT_TRUE(Receives(reader, kBanner));
    const std::string notify = "notify: display timecode: true\r\n";
    stuck.Write(notify);
    reader.Write(notify);
    ASSERT_TRUE(Receives(reader, kOk));
    ASSERT_TRUE(RunUntil([&] { return hub.observers.size() == 2; }));
    std::size_t events = 0;
    // Timecodes, a frame's worth at a time, until the one that never reads is dropped.
    const std::size_t kMostEvents = 400000;
    while (listeners->Clients("vtr1") == 2 && events < kMostEvents) {
        for (int i = 0; i < 20; ++i) {
            hub.views[0].timeWord = static_cast<std::uint32_t>(++events);
            hub.Event(0, eDeckEventTimeCode);
        }
        loop.poll();
    }
    ASSERT_EQ(listeners->Clients("vtr1"), 1u);
    ASSERT_TRUE(RunUntil([&] { return Count(reader.received, "513 ") == events; }));
    EXPECT_FALSE(reader.ended);
}

TEST_F(HyperDeckListenerTest, TheWatchdogClosesAClientThatSendsNothing) {
    Start();
    TestClient client(loop, port);
    ASSERT_TRUE(Receives(client, kBanner));
    client.Write("watchdog: period: 1\r\n");
    ASSERT_TRUE(Receives(client, kOk));
    EXPECT_TRUE(RunUntil([&] { return client.ended; }));
    EXPECT_EQ(listeners->Clients("vtr1"), 0u);
}

TEST_F(HyperDeckListenerTest, CommandsBeyondTheRateWaitTheirTurnAndNoneIsLost) {
    Start("", "commands_per_second = 5");
    TestClient client(loop, port);
    ASSERT_TRUE(Receives(client, kBanner));
    std::string pings;
    for (int i = 0; i < 12; ++i) {
        pings += "ping\r\n";
    }
    client.Write(pings);
    Settle();
    EXPECT_LT(Count(client.received, kOk), 12u);  // the burst, not all of them
    ASSERT_TRUE(RunUntil([&] { return Count(client.received, kOk) == 12; }));
    EXPECT_EQ(client.Take().size(), 12 * std::string(kOk).size());
}

TEST_F(HyperDeckListenerTest, AReloadKeepsAnUnchangedPortAndRefusesOneItCannotOpen) {
    Start();
    TestClient client(loop, port);
    ASSERT_TRUE(Receives(client, kBanner));
    std::string error;
    ASSERT_TRUE(listeners->Reload(config, &error)) << error;
    client.Write("ping\r\n");
    ASSERT_TRUE(Receives(client, kOk));

    // A new address another socket holds: refused, the old port and its client stay.
    tcp::acceptor holder(loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    machctl_serve::ServeConfig moved = config;
    moved.decks[0].hyperdeck = {{"127.0.0.1", holder.local_endpoint().port()}};
    EXPECT_FALSE(listeners->Reload(moved, &error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    EXPECT_EQ(listeners->Ports("vtr1"), std::vector<std::uint16_t>{port});
    client.Write("ping\r\n");
    ASSERT_TRUE(Receives(client, kOk));

    // Moved to a free port: the old port's clients are closed, the new one greets.
    holder.close();
    ASSERT_TRUE(listeners->Reload(moved, &error)) << error;
    ASSERT_TRUE(RunUntil([&] { return client.ended; }));
    TestClient again(loop, moved.decks[0].hyperdeck[0].port);
    EXPECT_TRUE(Receives(again, kBanner));
}

}  // namespace
