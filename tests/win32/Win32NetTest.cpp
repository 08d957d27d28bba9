// The DLL's network line under Wine: port 1 mapped to the device server address that the test
// script passes in MACHCTL_TEST_ADDRESS (on loopback, serving machctl-deck's pseudo-terminal on
// the Linux side: Debian's ser2net in RFC 2217 or raw mode, pyserial's PortManager), through the
// C interface's mapping as a Windows host maps it; and the faults of a line, from a Winsock
// server of the test's own on loopback. Wine's Winsock runs on the Linux sockets.
#include <gtest/gtest.h>

#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capi/machctl_c.h"
#include "serial/RS422Port.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyDeck.h"
#include "tests/support/NetworkCases.h"
#include "timecode/TimeCode.h"

namespace {

const long kDeckPort = 1;
const long kFaultPort = 2;

bool Reaches(CSonyDeck& deck, EMachineState wanted, int boundMs) {
    for (int waited = 0; waited < boundMs; waited += 50) {
        if (deck.GetDeviceState() == wanted) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

class Win32Net : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* address = std::getenv("MACHCTL_TEST_ADDRESS");
        if (address == nullptr) {
            GTEST_SKIP() << "MACHCTL_TEST_ADDRESS names no device server";
        }
        ASSERT_EQ(machctl_map_serial_port(kDeckPort, address), MACHCTL_OK);
        deck.SetSerialPortIndex(kDeckPort);
    }
    void TearDown() override { deck.ReleaseHardware(); }
    CSonyDeck deck;
};

TEST_F(Win32Net, StatusTimecodePlayAndABlockWhoseChecksumIs0xFF) {
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(deck.InRemoteMode(), 1);
    ASSERT_EQ(deck.Stop(), 0);
    ASSERT_TRUE(Reaches(deck, eMachineStateStop, 5000));
    CTimeCode value;
    ASSERT_EQ(deck.GetTimeCode(value), 0);
    ASSERT_EQ(deck.Play(), 0);
    EXPECT_TRUE(Reaches(deck, eMachineStatePlay, 2000));
    CTimeCode later;
    Sleep(200);
    ASSERT_EQ(deck.GetTimeCode(later), 0);
    EXPECT_GT(later.GetTotalFrames(), value.GetTotalFrames());

    // A cue to 00:59:50:01 as a raw block: its checksum is 0xFF, an IAC on an RFC 2217 line.
    const unsigned char cue[] = {0x24, 0x31, 0x01, 0x50, 0x59, 0x00};
    unsigned char reply[18];
    long length = 0;
    ESonyReplyKind kind = eSonyReplyNone;
    ASSERT_EQ(deck.SendRawCommand(cue, sizeof cue, reply, sizeof reply, &length, &kind), 0);
    EXPECT_EQ(kind, eSonyReplyAck);
    EXPECT_TRUE(Reaches(deck, eMachineStateCued, 10000));
    CTimeCode there;
    there.SetEncodedTimeCodeHMSF(0x003B3201);
    ASSERT_EQ(deck.GetTimeCode(value), 0);
    EXPECT_EQ(value.GetTotalFrames(), there.GetTotalFrames());
}

// The test script restarts the device server when the file named by request appears, and
// removes the file once the server listens again; false when that did not happen within 20 s.
bool RestartServer(const char* request) {
    std::FILE* file = std::fopen(request, "w");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    for (int waited = 0; waited < 20000; waited += 50) {
        if (GetFileAttributesA(request) == INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

TEST_F(Win32Net, AServerRestartedMidSessionFailsTheNextExchangeAndReacquireReconnects) {
    const char* request = std::getenv("MACHCTL_TEST_RESTART");
    if (request == nullptr) {
        GTEST_SKIP() << "MACHCTL_TEST_RESTART names no file to ask for a restart with";
    }
    machctl_test::ExpectARestartedServerFailsTheNextExchangeUntilReacquired(
        deck, [request] { return RestartServer(request); });
}

// Windows names its COM ports: only network addresses are mapped, and an unmapped index has no
// path of the library's.
TEST(Win32NetMapping, TakesNetworkAddressesOnly) {
    char path[64];
    EXPECT_EQ(MachctlMapSerialPort(kFaultPort, "COM3"), 0);
    EXPECT_EQ(MachctlMapSerialPort(kFaultPort, "/dev/ttyS0"), 0);
    EXPECT_EQ(machctl_map_serial_port(kFaultPort, "COM3"), MACHCTL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(MachctlSerialPortPath(kFaultPort, path, sizeof path), 0);
    ASSERT_EQ(MachctlMapSerialPort(kFaultPort, "tcp://[::1]:4001"), 1);
    ASSERT_EQ(MachctlSerialPortPath(kFaultPort, path, sizeof path), 1);
    EXPECT_STREQ(path, "tcp://[::1]:4001");
    EXPECT_EQ(MachctlSerialPortPath(kFaultPort, path, 5), 0);
    ASSERT_EQ(MachctlMapSerialPort(kFaultPort, nullptr), 1);
    EXPECT_EQ(MachctlSerialPortPath(kFaultPort, path, sizeof path), 0);
}

// An open that fails gives Winsock's number, as a COM port's gives the system's.
TEST(Win32NetMapping, FailedOpensGiveWinsockErrors) {
    const struct {
        const char* address;
        long error;
    } cases[] = {
        {"tcp://127.0.0.1:1", WSAECONNREFUSED},
        {"rfc2217://127.0.0.1", WSAEINVAL},
        {"tcp://::1:4001", WSAEINVAL},
        {"rfc2217://host.invalid:4001", MACHCTL_HOST_NOT_FOUND_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(MachctlMapSerialPort(kFaultPort, c.address), 1);
        CRS422Port port;
        EXPECT_EQ(port.OpenPort(kFaultPort), c.error);
        EXPECT_EQ(port.IsPortOpen(), 0);
    }
    MachctlMapSerialPort(kFaultPort, nullptr);
}

// A server of the test's own: a listening Winsock socket on 127.0.0.1 whose queue holds backlog
// connections (Linux's: one more).
class LoopbackServer {
  public:
    explicit LoopbackServer(int backlog = 4) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        bind(m_Listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(m_Listener, backlog);
        getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        closesocket(m_Listener);
        WSACleanup();
    }
    std::string Address(const char* prefix) const {
        return prefix + std::string("127.0.0.1:") + std::to_string(m_Port);
    }
    SOCKET Accept() { return accept(m_Listener, nullptr, nullptr); }
    // A client connected to the server, or INVALID_SOCKET.
    SOCKET Connect() const {
        SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(m_Port));
        if (client != INVALID_SOCKET &&
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            closesocket(client);
            client = INVALID_SOCKET;
        }
        return client;
    }

  private:
    SOCKET m_Listener;
    int m_Port = 0;
};

// The connect time-out takes its range only, and bounds a connection never answered: with a
// backlog of 0 the listener's queue holds one connection, and Linux (under Wine's Winsock)
// drops the SYNs of the next.
TEST(Win32NetLine, TheConnectTimeoutIsSetWithinItsRangeAndBoundsAConnectionNeverAnswered) {
    ASSERT_EQ(MachctlGetConnectTimeout(), MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS);
    EXPECT_EQ(MachctlSetConnectTimeout(MACHCTL_CONNECT_TIMEOUT_MIN_MS - 1), 0);
    EXPECT_EQ(machctl_set_connect_timeout(MACHCTL_CONNECT_TIMEOUT_MAX_MS + 1),
              MACHCTL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(machctl_connect_timeout(), MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS);
    ASSERT_EQ(machctl_set_connect_timeout(100), MACHCTL_OK);

    LoopbackServer full(0);
    const SOCKET filler = full.Connect();
    ASSERT_NE(filler, INVALID_SOCKET);
    for (const char* prefix : {MACHCTL_RAW_TCP_PREFIX, MACHCTL_RFC2217_PREFIX}) {
        SCOPED_TRACE(prefix);
        ASSERT_EQ(MachctlMapSerialPort(kFaultPort, full.Address(prefix).c_str()), 1);
        CRS422Port port;
        EXPECT_EQ(port.OpenPort(kFaultPort), WSAETIMEDOUT);
        EXPECT_EQ(port.IsPortOpen(), 0);
    }
    closesocket(filler);
    MachctlMapSerialPort(kFaultPort, nullptr);
    MachctlSetConnectTimeout(MACHCTL_CONNECT_TIMEOUT_DEFAULT_MS);
}

// A raw line carries the bytes as they are and counts what it holds; a connection the server
// drops fails the transfers from then on, and opening the port again connects again.
TEST(Win32NetLine, RawBytesThenADroppedConnectionFailsUntilReopened) {
    LoopbackServer server;
    ASSERT_EQ(MachctlMapSerialPort(kFaultPort, server.Address(MACHCTL_RAW_TCP_PREFIX).c_str()), 1);
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kFaultPort), 0);
    ASSERT_EQ(port.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8), 0);
    SOCKET peer = server.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    const char reply[] = {0x10, 0x01, static_cast<char>(0xFF)};
    ASSERT_EQ(send(peer, reply, sizeof reply, 0), 3);
    unsigned char data[3] = {};
    ASSERT_EQ(port.ReceiveBytesSync(data, sizeof data), 0);
    EXPECT_EQ(data[2], 0xFF);
    unsigned char block[] = {0x20, 0x00, 0xFF};
    ASSERT_EQ(port.SendBytesSync(block, sizeof block), 0);
    char seen[3] = {};
    ASSERT_EQ(recv(peer, seen, sizeof seen, MSG_WAITALL), 3);
    EXPECT_EQ(static_cast<unsigned char>(seen[2]), 0xFF);

    closesocket(peer);
    Sleep(100);
    EXPECT_NE(port.ReceiveBytesSync(data, 1), 0);
    EXPECT_NE(port.SendBytesSync(block, sizeof block), 0);
    ASSERT_EQ(port.ClosePort(), 0);
    ASSERT_EQ(port.OpenPort(kFaultPort), 0);
    peer = server.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_EQ(send(peer, reply, 1, 0), 1);
    ASSERT_EQ(port.ReceiveBytesSync(data, 1), 0);
    EXPECT_EQ(data[0], 0x10);
    closesocket(peer);
    MachctlMapSerialPort(kFaultPort, nullptr);
}

}  // namespace
