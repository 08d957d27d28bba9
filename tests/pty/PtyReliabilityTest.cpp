// The Sony machine over real pseudo-terminals when the deck goes away and comes back, and
// when one thread releases the port while another is exchanging frames. Run under the
// sanitizers too (the release test under ThreadSanitizer as well). Nothing here asserts how
// long anything takes; the bounds are guards against a hang.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/DeckSettings.h"
#include "emulator/PtyDeck.h"
#include "serial/SerialPortPaths.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"

namespace {

// Open descriptors of this process.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

// An emulated deck on a fresh pseudo-terminal, reached through a fixed symbolic link so that a
// deck that replaces it appears on the same path. It answers at once, and vanishes (closes its
// terminal without a reply) when the command numbered vanishAt arrives, or when killed.
class LosableDeck {
  public:
    LosableDeck(const std::string& link, unsigned vanishAt)
        : m_Deck(machctl::emulator::DeckConfig{}, machctl::emulator::ReplyTiming{},
                 machctl::emulator::DeckFaults{}),
          m_Link(link),
          m_VanishAt(vanishAt) {
        std::string slave;
        m_Master = machctl::emulator::OpenPseudoTerminal(&slave, &m_HeldSlave);
        m_Wake = eventfd(0, EFD_CLOEXEC);
        unlink(m_Link.c_str());
        m_Linked = m_Master >= 0 && symlink(slave.c_str(), m_Link.c_str()) == 0;
        m_Server = std::thread([this] { Serve(); });
    }
    LosableDeck(const LosableDeck&) = delete;
    LosableDeck& operator=(const LosableDeck&) = delete;
    ~LosableDeck() {
        Kill();
        close(m_Wake);
    }
    // The deck goes away now, between two operations.
    void Kill() {
        if (m_Server.joinable()) {
            const std::uint64_t one = 1;
            if (write(m_Wake, &one, sizeof one) != sizeof one) {
                std::abort();
            }
            m_Server.join();
        }
        Vanish();
    }
    bool Ready() const { return m_Linked; }
    bool Vanished() const { return m_Vanished; }

  private:
    void Serve() {
        while (!m_Vanished) {
            pollfd ready[2] = {{m_Master, POLLIN, 0}, {m_Wake, POLLIN, 0}};
            if (poll(ready, 2, -1) <= 0 || (ready[1].revents & POLLIN) != 0) {
                return;
            }
            unsigned char buffer[256];
            const ssize_t n = read(m_Master, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            const auto sinceStart = std::chrono::steady_clock::now() - m_Started;
            const auto nowUs = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count());
            const auto replies = m_Deck.Receive(buffer, static_cast<std::size_t>(n), nowUs);
            if (m_Deck.CommandsReceived() >= m_VanishAt) {
                Vanish();
                return;
            }
            for (const auto& out : replies) {
                if (write(m_Master, &out.byte, 1) != 1) {
                    break;
                }
            }
        }
    }
    void Vanish() {
        if (m_Vanished.exchange(true)) {
            return;
        }
        unlink(m_Link.c_str());
        close(m_Master);
        close(m_HeldSlave);
    }

    machctl::emulator::EmulatedDeck m_Deck;
    std::string m_Link;
    unsigned m_VanishAt;
    int m_Master = -1;
    int m_HeldSlave = -1;
    int m_Wake = -1;
    bool m_Linked = false;
    std::atomic<bool> m_Vanished{false};
    std::chrono::steady_clock::time_point m_Started = std::chrono::steady_clock::now();
    std::thread m_Server;
};

const unsigned kNever = ~0u;

// Ports 1 to 4 lead to links in a directory of the test's own; nothing else is opened.
class PtyFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/machctl-loss-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        for (long index = 0; index <= 4; ++index) {
            MachctlMapSerialPort(index, Link(index).c_str());
        }
    }
    void TearDown() override {
        for (long index = 0; index <= 4; ++index) {
            MachctlMapSerialPort(index, nullptr);
            unlink(Link(index).c_str());
        }
        rmdir(directory.c_str());
    }
    std::string Link(long index) const { return directory + "/deck" + std::to_string(index); }
    std::string directory;
};

class PtyThreadTest : public PtyFixture {};

// One thread reads timecode and state without pause while another releases and re-acquires
// the port: the release waits for the exchange in flight, so no exchange ever uses a freed
// port (ASan) and no field is touched unguarded (TSan).
TEST_F(PtyThreadTest, ReleaseWaitsForTheExchangeInFlight) {
    LosableDeck deck(Link(1), kNever);
    ASSERT_TRUE(deck.Ready());
    CSonyMachine machine;
    machine.SetSerialPortIndex(1);
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread poller([&] {
        CTimeCode timeCode;
        while (!done) {
            machine.GetTimeCode(timeCode);
            machine.GetDeviceState();
            machine.InRemoteMode();
            ++reads;
        }
    });
    for (int cycle = 0; cycle < 40; ++cycle) {
        machine.ReleaseHardware();
        EXPECT_EQ(machine.ReAcquireHardware(), 1);
    }
    done = true;
    poller.join();
    EXPECT_GT(reads.load(), 0);
    CTimeCode timeCode;
    EXPECT_EQ(machine.GetTimeCode(timeCode), 0);
    machine.ReleaseHardware();
}

class DeviceLossTest : public PtyFixture {
  protected:
    // Waits for the operation without a time limit of its own but reports a hang.
    static bool Bounded(const std::function<void()>& operation) {
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            operation();
            finished = true;
        });
        for (int waited = 0; waited < 30000 && !finished; waited += 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool ended = finished;
        worker.join();
        return ended;
    }
};

// The deck vanishes at a chosen command of each operation (mid-jog: inside its run; mid-cue:
// while the host polls the cue); the operation returns a failure, and once a deck is back on
// the same path, release and re-acquire recover.
TEST_F(DeviceLossTest, EachOperationLosesItsDeckAndRecovers) {
    struct Operation {
        const char* name;
        unsigned vanishAt;  // commands after the connection's first status sense
        std::function<long(CSonyMachine&)> run;
        bool givesCode = true;  // state and flag questions swallow the codes
    };
    const std::vector<Operation> operations = {
        {"Play", 1, [](CSonyMachine& m) { return m.Play(); }},
        {"Stop", 1, [](CSonyMachine& m) { return m.Stop(); }},
        {"Rewind", 1, [](CSonyMachine& m) { return m.Rewind(); }},
        {"FastForward", 1, [](CSonyMachine& m) { return m.FastForward(); }},
        {"Eject", 1, [](CSonyMachine& m) { return m.Eject(); }},
        {"ReleaseTape", 1, [](CSonyMachine& m) { return m.ReleaseTape(); }},
        {"Pause", 1, [](CSonyMachine& m) { return m.Pause(); }},
        {"Shuttle", 1, [](CSonyMachine& m) { return m.Shuttle(10.0); }},
        {"GetTimeCode", 1,
         [](CSonyMachine& m) {
             CTimeCode value;
             return m.GetTimeCode(value);
         }},
        {"GetDeviceState", 1, [](CSonyMachine& m) { return static_cast<long>(m.GetDeviceState()); },
         false},
        {"InRemoteMode", 1, [](CSonyMachine& m) { return static_cast<long>(m.InRemoteMode()); },
         false},
        {"mid-cue", 3,
         [](CSonyMachine& m) {
             CTimeCode target;
             target.SetEncodedTimeCodeHMSF(0x01000500);
             long result = m.Cue(target);
             for (int poll = 0; result == 0 && poll < 50; ++poll) {
                 CTimeCode now;
                 result = m.GetTimeCode(now);
             }
             return result;
         }},
        {"mid-jog, waiting for the still", 4, [](CSonyMachine& m) { return m.Jog(300); }},
        {"mid-jog, in its run", 45, [](CSonyMachine& m) { return m.Jog(300); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        CSonyMachine machine;
        machine.SetSerialPortIndex(1);
        {
            LosableDeck deck(Link(1), 1 + operation.vanishAt);
            ASSERT_TRUE(deck.Ready());
            ASSERT_EQ(machine.EstablishCommunication(), 1);
            long result = 0;
            EXPECT_TRUE(Bounded([&] { result = operation.run(machine); }));
            EXPECT_TRUE(deck.Vanished());
            if (operation.givesCode) {
                EXPECT_NE(result, 0);
            }
        }
        EXPECT_EQ(machine.ReAcquireHardware(), 1);  // still established: nothing reopened
        LosableDeck back(Link(1), kNever);
        machine.ReleaseHardware();
        ASSERT_EQ(machine.ReAcquireHardware(), 1);
        CTimeCode value;
        EXPECT_EQ(machine.GetTimeCode(value), 0);
        machine.ReleaseHardware();
    }
}

// A thousand losses and returns, on four ports at once (machines share nothing): each deck
// goes away between operations, the next command fails, the port is released, a re-acquire
// with no deck there fails, and the next deck on the same path is reached again. Not one
// descriptor is left behind.
TEST_F(DeviceLossTest, AThousandLossesLeakNoDescriptor) {
    const int before = OpenDescriptors();
    std::atomic<int> cycles{0};
    std::vector<std::thread> ports;
    for (long index = 1; index <= 4; ++index) {
        ports.emplace_back([&, index] {
            CSonyMachine machine;
            machine.SetSerialPortIndex(index);
            for (int cycle = 0; cycle < 250; ++cycle) {
                bool lost = false;
                {
                    LosableDeck deck(Link(index), kNever);
                    const bool established = machine.ReAcquireHardware() == 1;
                    deck.Kill();
                    lost = established && machine.Play() != 0;
                }
                machine.ReleaseHardware();
                const bool absent = machine.ReAcquireHardware() == 0;  // nobody there now
                cycles += lost && absent ? 1 : 0;
            }
            machine.ReleaseHardware();
        });
    }
    for (std::thread& port : ports) {
        port.join();
    }
    EXPECT_EQ(cycles.load(), 1000);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
