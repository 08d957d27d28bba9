// Decks across the network: CSonyDeck over the real POSIX backend, through real device servers
// on loopback (Debian's ser2net in RFC 2217 and raw mode, pyserial's PortManager), to the deck
// emulator on a pseudo-terminal; and the faults a network line meets, from small servers of the
// test's own. Every server runs on 127.0.0.1 or ::1 on a port the system picked, and is stopped
// at the end of its test. Nothing here asserts how long anything takes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/RS422Port.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceServer.h"
#include "tests/support/NetworkCases.h"
#include "tests/support/PtyServedDeck.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::BoundSocket;
using machctl_test::DeviceServer;
using machctl_test::FreePort;
using machctl_test::PeerKind;

// A listening socket on loopback, port picked by the system; -1 when none could be made.
int Listen(int family, int* port) {
    *port = FreePort(family);
    const int fd = BoundSocket(family, *port);
    if (fd >= 0 && listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string PeerName(PeerKind kind) {
    switch (kind) {
        case PeerKind::kSer2netRfc2217:
            return "Ser2netRfc2217";
        case PeerKind::kSer2netRaw:
            return "Ser2netRaw";
        default:
            return "PyserialRfc2217";
    }
}

class ThroughPeer : public ::testing::TestWithParam<PeerKind> {
  protected:
    void SetUp() override {
        if (!DeviceServer::Available(GetParam())) {
            GTEST_SKIP() << "the peer is not installed";
        }
        settings.timing.wireSpeed = true;
        served.reset(new PtyServedDeck(settings));
        ASSERT_GE(served->master, 0);
        served->MapAsPort(1);
        server.reset(new DeviceServer(GetParam(), served->path, FreePort()));
        // Servers start before the deck is served: no thread runs while the test forks.
        ASSERT_TRUE(server->Start());
        ASSERT_EQ(MachctlMapSerialPort(1, server->Address().c_str()), 1);
        served->Serve();
        deck.SetSerialPortIndex(1);
    }
    void TearDown() override {
        deck.ReleaseHardware();
        if (HasFailure() && server != nullptr) {
            std::fprintf(stderr, "the server's log:\n%s\n", server->Log().c_str());
        }
        server.reset();
        served.reset();
    }
    long Frames() {
        CTimeCode value;
        EXPECT_EQ(deck.GetTimeCode(value), 0);
        return value.GetTotalFrames();
    }
    bool Reaches(EMachineState wanted, int boundMs) {
        for (int waited = 0; waited < boundMs; waited += 50) {
            if (deck.GetDeviceState() == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    machctl::emulator::DeckSettings settings;
    std::unique_ptr<PtyServedDeck> served;
    std::unique_ptr<DeviceServer> server;
    CSonyDeck deck;
};

TEST_P(ThroughPeer, TransportTimeStatusJogAndCueWithChecksumsOf0xFFBothWays) {
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateStop);
    EXPECT_EQ(deck.InRemoteMode(), 1);
    ASSERT_EQ(deck.Play(), 0);
    EXPECT_TRUE(Reaches(eMachineStatePlay, 2000));
    CTimeCode value;
    ASSERT_EQ(deck.GetTimeCode(value), 0);
    EXPECT_EQ(value.GetHours(), 1);

    ASSERT_EQ(deck.Pause(), 0);
    ASSERT_TRUE(Reaches(eMachineStatePause, 2000));
    const long target = Frames() + 5;
    EXPECT_EQ(deck.Jog(5), 0);
    EXPECT_EQ(Frames(), target);

    // A cue to 00:59:50:01 as a raw block: its checksum is 0xFF, an IAC on the wire.
    const unsigned char cue[] = {0x24, 0x31, 0x01, 0x50, 0x59, 0x00};
    unsigned char reply[18];
    long length = 0;
    ESonyReplyKind kind = eSonyReplyNone;
    ASSERT_EQ(deck.SendRawCommand(cue, sizeof cue, reply, sizeof reply, &length, &kind), 0);
    EXPECT_EQ(kind, eSonyReplyAck);
    EXPECT_TRUE(Reaches(eMachineStateCued, 10000));
    CTimeCode there;
    there.SetEncodedTimeCodeHMSF(0x003B3201);
    ASSERT_EQ(deck.GetTimeCode(value), 0);
    EXPECT_EQ(value.GetTotalFrames(), there.GetTotalFrames());

    // Cued at 00:59:29:05, the deck's LTC reply 74 04 05 29 59 00 has the checksum 0xFF.
    value.SetEncodedTimeCodeHMSF(0x003B1D05);
    ASSERT_EQ(deck.Cue(value), 0);
    EXPECT_TRUE(Reaches(eMachineStateCued, 10000));
    const unsigned char ltcSense[] = {0x61, 0x0C, 0x01};
    ASSERT_EQ(deck.SendRawCommand(ltcSense, sizeof ltcSense, reply, sizeof reply, &length, &kind),
              0);
    ASSERT_EQ(length, 7);
    EXPECT_EQ(reply[2], 0x05);
    EXPECT_EQ(reply[6], 0xFF);
}

TEST_P(ThroughPeer, AServerRestartedMidSessionFailsTheNextExchangeAndReacquireReconnects) {
    machctl_test::ExpectARestartedServerFailsTheNextExchangeUntilReacquired(deck, [this] {
        served->StopServing();  // no thread runs while the server is forked again
        server->Stop();
        const bool started = server->Start();
        served->Serve();
        return started;
    });
}

// Every command that talks to a deck, as a user who is not root runs it: through each of
// ser2net's accepters all of them, through the independent server the reads. In this order the
// tape is at its start for the first two and the cassette goes out last.
TEST_P(ThroughPeer, TheCommandRunsAgainstItAsAUserRunsIt) {
    const std::vector<std::string> reads = {"status", "tc"};
    const std::vector<std::string> all = {"status",
                                          "tc",
                                          "tc --watch --count 3",
                                          "log --count 5",
                                          "caps",
                                          "raw 61 0C 03",
                                          "play",
                                          "pause",
                                          "step",
                                          "step -",
                                          "shuttle 2",
                                          "var -0.5",
                                          "jog 10",
                                          "stop",
                                          "cue 01:00:10:00 --wait",
                                          "ff",
                                          "rew",
                                          "stop",
                                          "standby",
                                          "record",
                                          "stop",
                                          "preroll",
                                          "edit on",
                                          "edit off",
                                          "in-entry",
                                          "out-entry",
                                          "preview",
                                          "review",
                                          "auto-edit",
                                          "stop",
                                          "local disable",
                                          "local enable",
                                          "release",
                                          "eject"};
    const std::vector<std::string>& commands =
        GetParam() == PeerKind::kPyserialRfc2217 ? reads : all;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        std::vector<std::string> words = {MACHCTL_UNPRIVILEGED, MACHCTL_CLI_PATH, "--device",
                                          server->Address()};
        std::istringstream split(commands[i]);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        machctl_test::ChildProcess run(words);
        const int status = run.Finish(20000);
        if (status == 77) {
            GTEST_SKIP() << run.err;
        }
        ASSERT_EQ(status, 0) << run.out << run.err;
        if (i < 2) {
            EXPECT_NE(run.out.find("01:00:00:00"), std::string::npos) << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, ThroughPeer,
                         ::testing::Values(PeerKind::kSer2netRfc2217, PeerKind::kSer2netRaw,
                                           PeerKind::kPyserialRfc2217),
                         [](const ::testing::TestParamInfo<PeerKind>& info) {
                             return PeerName(info.param);
                         });

// A server of the test's own on loopback: each connection it accepts is handed to serve, on a
// thread, until the test ends.
class OwnServer {
  public:
    OwnServer(int family, std::function<void(int client)> serve) : m_Serve(std::move(serve)) {
        m_Listener = Listen(family, &m_Port);
        m_Thread = std::thread([this] { Run(); });
    }
    ~OwnServer() {
        m_Stop = true;
        m_Thread.join();
        close(m_Listener);
    }
    int Port() const { return m_Port; }
    int Listener() const { return m_Listener; }

  private:
    void Run() {
        while (!m_Stop && m_Serve) {
            pollfd ready{m_Listener, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int client = accept(m_Listener, nullptr, nullptr);
            if (client >= 0) {
                m_Serve(client);
                close(client);
            }
        }
    }

    std::function<void(int)> m_Serve;
    int m_Listener = -1;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

long OpenAt(CRS422Port* port, const std::string& address) {
    EXPECT_EQ(MachctlMapSerialPort(7, address.c_str()), 1);
    const long opened = port->OpenPort(7);
    MachctlMapSerialPort(7, nullptr);
    return opened;
}

std::string Loopback(const char* prefix, int port) {
    return std::string(prefix) + "127.0.0.1:" + std::to_string(port);
}

// ser2net with chardelay off sends a reply a byte a segment and holds the rest back until the
// first is acknowledged. Acknowledged as Linux does by default, after its delayed-ACK timer
// (some 40 ms), a status reply came whole only after the fixed timing's last read, so the base
// timing never established, and a deck's device type, read as a header and then the rest,
// was never had.
TEST(NetworkLine, RepliesSentAByteASegmentAreWholeWithinTheFixedTiming) {
    if (!DeviceServer::Available(PeerKind::kSer2netRfc2217)) {
        GTEST_SKIP() << "ser2net is not installed";
    }
    machctl::emulator::DeckSettings settings;
    settings.timing.wireSpeed = true;
    PtyServedDeck served(settings);
    ASSERT_GE(served.master, 0);
    machctl_test::ServerPlace place;
    place.charDelay = false;
    DeviceServer server(PeerKind::kSer2netRfc2217, served.path, FreePort(), place);
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(MachctlMapSerialPort(1, server.Address().c_str()), 1);
    served.Serve();
    CSonyMachine base;
    base.SetSerialPortIndex(1);
    EXPECT_EQ(base.EstablishCommunication(), 1);
    CTimeCode value;
    EXPECT_EQ(base.GetTimeCode(value), 0);
    base.ReleaseHardware();
    CSonyDeck deck;
    deck.SetSerialPortIndex(1);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(deck.HasDeviceType(), 1);
    deck.ReleaseHardware();
}

TEST(NetworkLine, AddressesThatAreNoneAndHostsThatAreNotThereFailTheOpenInTheirOwnWords) {
    const std::pair<std::string, long> cases[] = {
        {"rfc2217://127.0.0.1", EINVAL},
        {"rfc2217://127.0.0.1:", EINVAL},
        {"tcp://127.0.0.1:65536", EINVAL},
        {"tcp://127.0.0.1:http", EINVAL},
        {"tcp://::1:4001", EINVAL},
        {"tcp://[::1:4001", EINVAL},
        {"rfc2217://:4001", EINVAL},
        {"rfc2217://host.invalid:4001", MACHCTL_HOST_NOT_FOUND_ERROR},
        {Loopback(MACHCTL_RFC2217_PREFIX, FreePort()), ECONNREFUSED},
        {Loopback(MACHCTL_RAW_TCP_PREFIX, FreePort()), ECONNREFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CRS422Port port;
        EXPECT_EQ(OpenAt(&port, c.first), c.second);
        EXPECT_EQ(port.IsPortOpen(), 0);
    }
}

TEST(NetworkLine, AServerThatNeverNegotiatesOrClosesAtOnceIsNotTakenForRfc2217) {
    // A listener that never accepts: the connection is made, and nothing is ever said.
    int silentPort = 0;
    const int silent = Listen(AF_INET, &silentPort);
    ASSERT_GE(silent, 0);
    CRS422Port port;
    EXPECT_EQ(OpenAt(&port, Loopback(MACHCTL_RFC2217_PREFIX, silentPort)),
              MACHCTL_NOT_RFC2217_ERROR);
    close(silent);

    OwnServer closing(AF_INET, [](int) {});
    EXPECT_EQ(OpenAt(&port, Loopback(MACHCTL_RFC2217_PREFIX, closing.Port())),
              MACHCTL_SERVER_CLOSED_ERROR);

    // Telnet garbage that never answers COM-PORT-OPTION.
    OwnServer garbage(AF_INET, [](int client) {
        const unsigned char noise[] = {255, 251, 99,  255, 253, 77,  255, 250, 44, 107,  1,   255,
                                       255, 241, 255, 250, 24,  255, 255, 252, 44, 0x41, 255, 255};
        send(client, noise, sizeof noise, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    });
    EXPECT_EQ(OpenAt(&port, Loopback(MACHCTL_RFC2217_PREFIX, garbage.Port())),
              MACHCTL_NOT_RFC2217_ERROR);
    EXPECT_EQ(port.IsPortOpen(), 0);
}

// A listener whose queue is full: with a backlog of 0 it holds one connection, and Linux drops
// the SYNs of the next ones, which go unanswered.
class FullListener {
  public:
    FullListener() {
        m_Port = FreePort();
        m_Listener = BoundSocket(AF_INET, m_Port);
        m_Filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address;
        const socklen_t length = machctl_test::Loopback(AF_INET, m_Port, &address);
        m_Full = m_Listener >= 0 && listen(m_Listener, 0) == 0 &&
                 connect(m_Filler, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~FullListener() {
        close(m_Filler);
        close(m_Listener);
    }
    bool Full() const { return m_Full; }
    int Port() const { return m_Port; }

  private:
    int m_Port = 0;
    int m_Listener = -1;
    int m_Filler = -1;
    bool m_Full = false;
};

TEST(NetworkLine, TheConnectTimeoutIsSetWithinItsRangeAndBoundsAConnectionNeverAnswered) {
    ASSERT_EQ(MachctlGetConnectTimeout(), MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS);
    for (const std::uint32_t refused :
         {MACHCTL_CONNECT_TIMEOUT_MIN_MS - 1, MACHCTL_CONNECT_TIMEOUT_MAX_MS + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(MachctlSetConnectTimeout(refused), 0) << refused;
    }
    EXPECT_EQ(MachctlGetConnectTimeout(), MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS);
    for (const std::uint32_t taken :
         {MACHCTL_CONNECT_TIMEOUT_MAX_MS, MACHCTL_CONNECT_TIMEOUT_MIN_MS, std::uint32_t{100}}) {
        ASSERT_EQ(MachctlSetConnectTimeout(taken), 1);
        EXPECT_EQ(MachctlGetConnectTimeout(), taken);
    }

    FullListener full;
    ASSERT_TRUE(full.Full());
    for (const char* prefix : {MACHCTL_RAW_TCP_PREFIX, MACHCTL_RFC2217_PREFIX}) {
        CRS422Port port;
        EXPECT_EQ(OpenAt(&port, Loopback(prefix, full.Port())), ETIMEDOUT) << prefix;
        EXPECT_EQ(port.IsPortOpen(), 0);
    }
    MachctlSetConnectTimeout(MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS);
}

// Runs the program and gives its exit status (-1 when it did not end within boundMs), its
// standard error into *err.
int RunProgram(const std::vector<std::string>& argv, int boundMs, std::string* err = nullptr) {
    machctl_test::ChildProcess run(argv);
    const int status = run.Finish(boundMs);
    if (err != nullptr) {
        *err = run.err;
    }
    return status;
}

// A network namespace of the test's own, whose name server is 127.0.0.1 there, where the test
// holds a UDP socket that takes the queries and never answers: a lookup in it hangs as one
// does behind an unreachable name server (for 30 s, as resolv.conf says).
class SilentNameServer {
  public:
    SilentNameServer() : m_Name("machctl-lookup-" + std::to_string(getpid())) {
        const std::string ip = "/usr/sbin/ip";
        if (RunProgram({ip, "netns", "add", m_Name}, 10000, &m_Why) != 0) {
            return;
        }
        m_Made = true;
        const std::string etc = "/etc/netns/" + m_Name;
        if (RunProgram({ip, "-n", m_Name, "link", "set", "lo", "up"}, 10000, &m_Why) != 0 ||
            (mkdir("/etc/netns", 0755) != 0 && errno != EEXIST) || mkdir(etc.c_str(), 0755) != 0) {
            return;
        }
        std::ofstream(etc + "/resolv.conf")
            << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
        m_Socket = SocketInNamespace();
    }
    ~SilentNameServer() {
        if (m_Socket >= 0) {
            close(m_Socket);
        }
        const std::string etc = "/etc/netns/" + m_Name;
        std::remove((etc + "/resolv.conf").c_str());
        rmdir(etc.c_str());
        if (m_Made) {
            RunProgram({"/usr/sbin/ip", "netns", "delete", m_Name}, 10000);
        }
    }
    bool Ready() const { return m_Socket >= 0; }
    const std::string& Name() const { return m_Name; }
    const std::string& Why() const { return m_Why; }
    // True when a query has come in.
    bool Asked() const {
        char query[512];
        return recv(m_Socket, query, sizeof query, MSG_DONTWAIT) > 0;
    }

  private:
    // A UDP socket on 127.0.0.1:53 of the namespace: made there by this thread, which then goes
    // back to its own namespace.
    int SocketInNamespace() {
        const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int theirs = open(("/run/netns/" + m_Name).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (own >= 0 && theirs >= 0 && setns(theirs, CLONE_NEWNET) == 0) {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(53);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                m_Why = std::string("no name server socket: ") + std::strerror(errno);
                close(fd);
                fd = -1;
            }
            if (setns(own, CLONE_NEWNET) != 0) {
                std::abort();  // the test's thread would stay in the namespace
            }
        }
        close(own);
        close(theirs);
        return fd;
    }

    std::string m_Name;
    std::string m_Why;
    bool m_Made = false;
    int m_Socket = -1;
};

TEST(NetworkLine, ANameLookupThatHangsFailsTheOpenAtTheConnectTimeout) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a network namespace of the test's own needs root";
    }
    SilentNameServer silent;
    if (!silent.Ready()) {
        GTEST_SKIP() << "no network namespace could be made: " << silent.Why();
    }
    const std::string address = "tcp://deck.machctl.test:4001";
    std::string err;
    // Well short of the name server's 30 s: the command ends at its own time-out.
    const int status = RunProgram({"/usr/sbin/ip", "netns", "exec", silent.Name(), MACHCTL_CLI_PATH,
                                   "--connect-timeout", "200", "--device", address, "status"},
                                  10000, &err);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("the name lookup of " + address), std::string::npos) << err;
    EXPECT_NE(err.find("took longer than the connect time-out (200 ms"), std::string::npos) << err;
    EXPECT_TRUE(silent.Asked());
}

TEST(NetworkLine, TelnetGarbageAroundTheDataLeavesTheDataAndGetsItsRefusals) {
    std::string heard;
    std::unique_ptr<OwnServer> server(new OwnServer(AF_INET, [&](int client) {
        const unsigned char opening[] = {
            255,  253, 44,                            // DO COM-PORT-OPTION
            255,  250, 44,  107, 0x30,                // NOTIFY-MODEMSTATE that loses its SE
            255,  251, 99,  255, 253,  77, 255, 241,  // WILL 99, DO 77, NOP
            0x41, 255, 255, 0x42};                    // data: 41 FF 42
        send(client, opening, sizeof opening, MSG_NOSIGNAL);
        char buffer[512];
        for (int i = 0; i < 100; ++i) {  // until the client closes, for at most 2 s
            pollfd ready{client, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0) {
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                heard.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }));
    CRS422Port port;
    ASSERT_EQ(OpenAt(&port, Loopback(MACHCTL_RFC2217_PREFIX, server->Port())), 0);
    ASSERT_EQ(port.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8), 0);
    std::uint32_t queued = 0;
    ASSERT_TRUE(port.WaitForQueuedBytes(3, 1000, &queued));
    ASSERT_EQ(queued, 3u);
    unsigned char data[3] = {};
    ASSERT_EQ(port.ReceiveBytesSync(data, 3), 0);
    EXPECT_EQ(data[0], 0x41);
    EXPECT_EQ(data[1], 0xFF);
    EXPECT_EQ(data[2], 0x42);
    unsigned char block[] = {0x61, 0x0C, 0xFF};
    ASSERT_EQ(port.SendBytesSync(block, 3), 0);
    port.ClosePort();
    server.reset();  // what it heard is complete once it has stopped
    const auto has = [&](std::initializer_list<unsigned char> bytes) {
        return heard.find(std::string(bytes.begin(), bytes.end())) != std::string::npos;
    };
    EXPECT_TRUE(has({255, 254, 99}));                                 // DONT 99
    EXPECT_TRUE(has({255, 252, 77}));                                 // WONT 77
    EXPECT_TRUE(has({255, 250, 44, 1, 0, 0, 0x96, 0x00, 255, 240}));  // SET-BAUDRATE 38400
    EXPECT_TRUE(has({255, 250, 44, 3, 2, 255, 240}));                 // SET-PARITY odd
    EXPECT_TRUE(has({255, 250, 44, 5, 8, 255, 240}));                 // DTR on
    EXPECT_TRUE(has({0x61, 0x0C, 0xFF, 0xFF}));                       // the IAC doubled
    EXPECT_TRUE(has({255, 250, 44, 5, 9, 255, 240}));                 // DTR off at close
}

TEST(NetworkLine, RawTcpOverIpv6CarriesTheBytesAsTheyAre) {
    std::string heard;
    std::unique_ptr<OwnServer> server(new OwnServer(AF_INET6, [&](int client) {
        const unsigned char reply[] = {0x10, 0x01, 0xFF};
        send(client, reply, sizeof reply, MSG_NOSIGNAL);
        char buffer[64];
        pollfd ready{client, POLLIN, 0};
        if (poll(&ready, 1, 2000) > 0) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            heard.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }));
    if (server->Listener() < 0) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    CRS422Port port;
    ASSERT_EQ(OpenAt(&port, "tcp://[::1]:" + std::to_string(server->Port())), 0);
    std::uint32_t queued = 0;
    ASSERT_TRUE(port.WaitForQueuedBytes(3, 1000, &queued));
    unsigned char data[3] = {};
    ASSERT_EQ(port.ReceiveBytesSync(data, 3), 0);
    EXPECT_EQ(data[2], 0xFF);
    unsigned char block[] = {0x20, 0x00, 0xFF};
    ASSERT_EQ(port.SendBytesSync(block, 3), 0);
    port.ClosePort();
    server.reset();
    EXPECT_EQ(heard, std::string("\x20\x00\xFF", 3));
}

}  // namespace
