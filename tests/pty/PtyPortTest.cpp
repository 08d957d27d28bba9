// The RS-422 port and the serial machine on the real POSIX backend, over pseudo-terminals.
//
// The test holds the master side and an extra descriptor of the slave, through which it sees
// the slave's line settings; the port under test opens the slave by its mapped path. Every
// port index a test could touch is mapped to a pseudo-terminal or to a path that does not
// exist, so no machine serial device is ever opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "serial/RS422Port.h"
#include "serial/SerialPortPaths.h"
#include "serial_machine/SerialMachine.h"

namespace {

using Bytes = std::vector<unsigned char>;

class Pty {
  public:
    Pty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
            termios raw{};
            tcgetattr(master, &raw);
            cfmakeraw(&raw);
            tcsetattr(master, TCSANOW, &raw);
        }
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    void Write(const Bytes& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        tcdrain(master);
    }
    // Waits (bounded) until the slave side has n bytes queued, so reads see them.
    bool WaitSlaveQueued(int n) {
        for (int i = 0; i < 1000; ++i) {
            int queued = 0;
            ioctl(slave, FIONREAD, &queued);
            if (queued >= n) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }
    // Reads n bytes the port wrote, giving up when none comes within waitMs.
    Bytes ReadMaster(std::size_t n, int waitMs = 2000) {
        Bytes bytes;
        while (bytes.size() < n) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, waitMs) <= 0) {
                break;
            }
            unsigned char byte;
            if (read(master, &byte, 1) == 1) {
                bytes.push_back(byte);
            }
        }
        return bytes;
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

class PtyPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        // Nothing of the machine's own: every probed index points at the test's devices.
        for (long index = 0; index <= 4; ++index) {
            MachctlMapSerialPort(index, "/nonexistent/machctl-test-port");
        }
        ASSERT_EQ(MachctlMapSerialPort(kIndex, pty.path.c_str()), 1);
    }
    void TearDown() override {
        for (long index = 0; index <= 4; ++index) {
            MachctlMapSerialPort(index, nullptr);
        }
    }
    long Configure(CRS422Port& port) {
        return port.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8);
    }
    static const long kIndex = 2;
    Pty pty;
};

TEST_F(PtyPortTest, OpensTheMappedPathAndConfiguresTheLine) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kIndex), 0);
    EXPECT_EQ(port.SetSerialPortBufferSizes(1024, 1024), 0);
    ASSERT_EQ(Configure(port), 0);
    termios seen{};
    ASSERT_EQ(tcgetattr(pty.slave, &seen), 0);
    EXPECT_EQ(cfgetospeed(&seen), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetispeed(&seen), static_cast<speed_t>(B38400));
    EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // Odd parity. Linux clears PARENB on a pseudo-terminal, which has no line to frame; PARODD
    // and the input parity check stay as the port set them.
    EXPECT_NE(seen.c_cflag & PARODD, 0u);
    EXPECT_EQ(seen.c_cflag & CSTOPB, 0u);
    EXPECT_NE(seen.c_cflag & CLOCAL, 0u);
    EXPECT_NE(seen.c_cflag & CREAD, 0u);
    EXPECT_EQ(seen.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(seen.c_iflag & INPCK, 0u);
    EXPECT_EQ(seen.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw
    EXPECT_EQ(seen.c_oflag & OPOST, 0u);
    EXPECT_EQ(seen.c_cc[VSTART], 0x11);
    EXPECT_EQ(seen.c_cc[VSTOP], 0x13);
    EXPECT_EQ(port.GetSpeed(), eSpeed38400);
}

TEST_F(PtyPortTest, UnsupportedSettingsFailAndQueuesAreBounded) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kIndex), 0);
    EXPECT_EQ(
        port.ConfigureSerialPort(static_cast<ESpeed>(12345), eParityOdd, eStopBitsOne, eDataBits8),
        MACHERR_PORT_SETUP_FAILED);
    EXPECT_EQ(
        port.ConfigureSerialPort(eSpeed38400, eParityOdd, static_cast<EStopBits>(1), eDataBits8),
        MACHERR_PORT_SETUP_FAILED);  // one and a half stop bits
    EXPECT_EQ(port.GetSpeed(), -1);
    EXPECT_EQ(port.SetSerialPortBufferSizes(1 << 20, 1024), MACHERR_BUFFER_SIZES_FAILED);
}

TEST_F(PtyPortTest, APortHeldOpenCannotBeOpenedAgain) {
    CRS422Port holder;
    ASSERT_EQ(holder.OpenPort(kIndex), 0);
    CRS422Port second;
    const long refused = second.OpenPort(kIndex);
    EXPECT_GT(refused, 0);  // the system's error number
    EXPECT_EQ(second.IsPortOpen(), 0);
    ASSERT_EQ(holder.ClosePort(), 0);
    CRS422Port third;
    EXPECT_EQ(third.OpenPort(kIndex), 0);  // free again after the close
}

TEST_F(PtyPortTest, MissingDeviceGivesTheSystemError) {
    CRS422Port port;
    EXPECT_EQ(port.OpenPort(1), ENOENT);
    EXPECT_EQ(port.GetPortIndex(), -1);
    MachctlMapSerialPort(1, "/dev/null");  // exists, but is not a terminal
    EXPECT_EQ(port.OpenPort(1), ENOTTY);
    EXPECT_EQ(port.IsPortOpen(), 0);
}

TEST_F(PtyPortTest, PartialRepliesStayQueued) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kIndex), 0);
    ASSERT_EQ(Configure(port), 0);
    unsigned char reply[3] = {};
    pty.Write({0x10, 0x01});
    ASSERT_TRUE(pty.WaitSlaveQueued(2));
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), MACHERR_RECEIVE_FAILED);  // still there, still 2
    pty.Write({0x11, 0xAA, 0xBB});
    ASSERT_TRUE(pty.WaitSlaveQueued(5));
    EXPECT_EQ(port.ReceiveBytesSync(reply, 3), 0);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x10, 0x01, 0x11}));
    unsigned char rest[2] = {};
    EXPECT_EQ(port.ReceiveBytesSync(rest, 2), 0);
    EXPECT_EQ(Bytes(rest, rest + 2), (Bytes{0xAA, 0xBB}));
}

// A pseudo-terminal hands written bytes to the other side at once, so only the input queue
// can be seen emptied here; the purge of both queues is checked on the simulated backend.
TEST_F(PtyPortTest, FlushEmptiesTheInputQueue) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kIndex), 0);
    ASSERT_EQ(Configure(port), 0);
    pty.Write({1, 2, 3, 4});
    ASSERT_TRUE(pty.WaitSlaveQueued(4));
    EXPECT_EQ(port.FlushInputBuffer(), 0);
    unsigned char reply[1];
    EXPECT_EQ(port.ReceiveBytesSync(reply, 1), MACHERR_RECEIVE_FAILED);
    pty.Write({5});
    ASSERT_TRUE(pty.WaitSlaveQueued(1));
    EXPECT_EQ(port.ReceiveBytesSync(reply, 1), 0);
    EXPECT_EQ(reply[0], 5);
}

TEST_F(PtyPortTest, CloseAndReopen) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kIndex), 0);
    unsigned char frame[] = {0x61, 0x20, 0x0F, 0x90};
    ASSERT_EQ(port.SendBytesSync(frame, 4), 0);
    EXPECT_EQ(pty.ReadMaster(4), (Bytes{0x61, 0x20, 0x0F, 0x90}));
    EXPECT_EQ(port.ClosePort(), 0);
    EXPECT_EQ(port.ClosePort(), MACHERR_PORT_NOT_OPEN);
    CRS422Port again;
    ASSERT_EQ(again.OpenPort(kIndex), 0);
    ASSERT_EQ(again.SendBytesSync(frame, 4), 0);
    EXPECT_EQ(pty.ReadMaster(4), (Bytes{0x61, 0x20, 0x0F, 0x90}));
}

// A minimal serial machine over the pty: the test's peer thread acknowledges every frame.
class PtyMachine : public CSerialMachine {
  protected:
    long ConfigureSerialPort() override {
        m_SerialPort->SetSerialPortBufferSizes(1024, 1024);
        return m_SerialPort->ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8);
    }
    long GetStatus() override {
        unsigned char frame[] = {0x20, 0x01, 0x21};
        unsigned char reply[3];
        return SendCommandSync(3, frame, 3, reply);
    }
};

TEST_F(PtyPortTest, SerialMachineEstablishesExchangesAndReleases) {
    std::atomic<bool> stop{false};
    std::vector<Bytes> received;
    std::thread peer([&] {
        while (!stop) {
            Bytes frame = pty.ReadMaster(3, 20);
            if (frame.size() == 3) {
                received.push_back(frame);
                pty.Write({0x10, 0x01, 0x11});
            }
        }
    });
    PtyMachine machine;
    machine.SetSerialPortIndex(kIndex);
    const unsigned char established = machine.EstablishCommunication();
    const bool heldPort = machine.GetSerialPort() != nullptr;
    machine.ReleaseHardware();
    stop = true;
    peer.join();
    EXPECT_EQ(established, 1);
    EXPECT_TRUE(heldPort);
    EXPECT_EQ(machine.GetSerialPort(), nullptr);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], (Bytes{0x20, 0x01, 0x21}));
}

// The pause sleeps with a fine timer slack of its own; the host's setting is the host's, and
// after a pause it is what the host set: the system's default, one finer than the pause's,
// and a coarse one.
TEST(PosixPause, LeavesTheHostsTimerSlackAsItWas) {
    const int before = prctl(PR_GET_TIMERSLACK);
    ASSERT_GT(before, 0);
    for (const int hostSlackNs : {before, 1, 500, 1000, 1001, 250000}) {
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(hostSlackNs)), 0);
        machctl::platform::SleepMilliseconds(1);
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK), hostSlackNs);
    }
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before));
}

}  // namespace
