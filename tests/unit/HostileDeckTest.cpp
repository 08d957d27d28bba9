// A hostile deck on the simulated backend: it floods the line, answers with noise, trickles,
// sends 255-byte replies, repeats its answers late, or echoes the host. Every operation must
// return a valid code within its bound (tests/support/Operations.h), allocate nothing while it
// runs (memory stays flat however much arrives), and never take bytes that arrived before its
// command was written for that command's reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/EmulatedDeck.h"
#include "tests/support/Operations.h"
#include "tests/support/SimTest.h"
#include "tests/support/SonyTestMachine.h"

namespace {

using machctl::sim::Bytes;
using machctl_test::Bounds;
using machctl_test::Operations;

enum class Hostility {
    FloodOfBytes,    // bytes without end, whatever is asked
    FloodOfAcks,     // 10 01 11 without end
    RandomReplies,   // each command gets up to 30 random bytes
    Trickle,         // the right reply, a byte every 15 ms
    LongReplies,     // the right reply followed by junk, 255 bytes in all
    LateDuplicates,  // the right reply, and the same again 40 ms later
    Echo,            // the host's own bytes back, then the right reply
};

// The emulator answers; the hostility decides what reaches the line.
class HostileDeck {
  public:
    HostileDeck(long portIndex, Hostility hostility)
        : m_Deck(machctl::emulator::DeckConfig{}, machctl::emulator::ReplyTiming{},
                 machctl::emulator::DeckFaults{}),
          m_Hostility(hostility),
          m_Device(machctl::sim::AttachDevice(portIndex)) {
        m_Device->onWrite = [this](machctl::sim::Device& self, const Bytes& block,
                                   std::uint32_t now) { Answer(self, block, now); };
    }
    HostileDeck(const HostileDeck&) = delete;
    HostileDeck& operator=(const HostileDeck&) = delete;
    ~HostileDeck() { m_Device->onWrite = nullptr; }
    void Turn(bool hostile) { m_Hostile = hostile; }

  private:
    unsigned char Random() {
        m_Random ^= m_Random << 13;
        m_Random ^= m_Random >> 17;
        m_Random ^= m_Random << 5;
        return static_cast<unsigned char>(m_Random);
    }
    void Answer(machctl::sim::Device& self, const Bytes& block, std::uint32_t now) {
        m_ElapsedUs += static_cast<std::uint64_t>(now - m_LastTick) * 1000;
        m_LastTick = now;
        Bytes reply;
        for (const auto& out : m_Deck.Receive(block.data(), block.size(), m_ElapsedUs)) {
            reply.push_back(out.byte);
        }
        if (!m_Hostile) {
            self.Deliver(reply, now + 2);
            return;
        }
        switch (m_Hostility) {
            case Hostility::FloodOfBytes:
            case Hostility::FloodOfAcks:
                // Two bytes a millisecond for the next 60 ms: more than any exchange waits,
                // and renewed by every block the host writes.
                for (std::uint32_t ms = 0; ms < 60; ++ms) {
                    Bytes burst;
                    for (int b = 0; b < 2; ++b) {
                        burst.push_back(m_Hostility == Hostility::FloodOfAcks
                                            ? machctl_test::kAckReply[m_Sent++ % 3]
                                            : Random());
                    }
                    self.Deliver(burst, now + ms);
                }
                break;
            case Hostility::RandomReplies: {
                Bytes noise(Random() % 31);
                for (unsigned char& byte : noise) {
                    byte = Random();
                }
                self.Deliver(noise, now + 2);
                break;
            }
            case Hostility::Trickle:
                for (std::size_t i = 0; i < reply.size(); ++i) {
                    self.Deliver({reply[i]}, now + 2 + 15 * static_cast<std::uint32_t>(i));
                }
                break;
            case Hostility::LongReplies:
                while (reply.size() < 255) {
                    reply.push_back(Random());
                }
                self.Deliver(reply, now + 2);
                break;
            case Hostility::LateDuplicates:
                self.Deliver(reply, now + 2);
                self.Deliver(reply, now + 40);
                break;
            case Hostility::Echo: {
                Bytes echoed = block;
                echoed.insert(echoed.end(), reply.begin(), reply.end());
                self.Deliver(echoed, now + 2);
                break;
            }
        }
    }

    machctl::emulator::EmulatedDeck m_Deck;
    Hostility m_Hostility;
    std::shared_ptr<machctl::sim::Device> m_Device;
    bool m_Hostile = false;
    std::uint32_t m_Random = 0x2545F491u;
    unsigned m_Sent = 0;
    std::uint32_t m_LastTick = machctl::sim::TickCount();
    std::uint64_t m_ElapsedUs = 0;
};

class HostileDeckTest : public SimTest {};

TEST_F(HostileDeckTest, EveryOperationReturnsWithinItsBoundAndMemoryStaysFlat) {
    const struct {
        const char* name;
        Hostility hostility;
    } decks[] = {
        {"flood of bytes", Hostility::FloodOfBytes},
        {"flood of 10 01 11", Hostility::FloodOfAcks},
        {"random replies", Hostility::RandomReplies},
        {"a byte every 15 ms", Hostility::Trickle},
        {"255-byte replies", Hostility::LongReplies},
        {"late duplicates", Hostility::LateDuplicates},
        {"echo", Hostility::Echo},
    };
    const Bounds bounds(1);
    std::uint64_t worstShare = 0;  // the largest part of its bound an operation took, in 1/1000
    for (const auto& deck : decks) {
        for (const machctl_test::Operation& operation : Operations()) {
            SCOPED_TRACE(std::string(deck.name) + " x " + operation.name);
            machctl::sim::Reset();
            machctl::sim::SetCallLogging(false);
            HostileDeck hostile(1, deck.hostility);
            SonyProbe machine;
            machine.SetSerialPortIndex(1);
            ASSERT_EQ(machine.EstablishCommunication(), 1);
            hostile.Turn(true);
            const std::uint64_t allocations = machctl::sim::AllocationsAttempted();
            const std::uint32_t start = machctl::sim::TickCount();
            const long code = operation.run(machine);
            const std::uint64_t took = machctl::sim::TickCount() - start;
            EXPECT_LE(took, operation.bound(bounds));
            if (operation.bound(bounds) != 0) {
                worstShare = std::max(worstShare, took * 1000 / operation.bound(bounds));
            }
            machctl_test::Figure(std::string("hostile ") + deck.name + " x " + operation.name,
                                 took);
            EXPECT_TRUE(machctl_test::IsValidResult(code)) << code;
            if (std::string(operation.name).find("Acquire") == std::string::npos) {
                EXPECT_EQ(machctl::sim::AllocationsAttempted(), allocations);
            }
            EXPECT_EQ(machine.GetSerialPort() != nullptr,
                      machine.GetCommunicationEstablished() != 0);
            machine.ReleaseHardware();
        }
    }
    machctl_test::Figure("hostile worst-share-permille", worstShare);
}

// What the deck says that no exchange waits for never answers a later command: a 255-byte
// reply's tail, and a late duplicate that arrives before the next command is written, are
// gone before the next frame goes out. The timecode read after them is the one the deck gave
// for that read.
TEST_F(HostileDeckTest, BytesBeforeACommandAreNeverItsReply) {
    for (Hostility hostility : {Hostility::LongReplies, Hostility::LateDuplicates}) {
        machctl::sim::Reset();
        HostileDeck hostile(1, hostility);
        SonyProbe machine;
        machine.SetSerialPortIndex(1);
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        hostile.Turn(true);
        ASSERT_EQ(machine.Play(), 0);
        machctl::sim::SetTickCount(machctl::sim::TickCount() + 1000);  // the tape runs a second
        CTimeCode first;
        ASSERT_EQ(machine.GetTimeCode(first), 0);
        machctl::sim::SetTickCount(machctl::sim::TickCount() + 1000);  // past the duplicate
        CTimeCode second;
        ASSERT_EQ(machine.GetTimeCode(second), 0);
        EXPECT_GE(second.GetTotalFrames() - first.GetTotalFrames(), 29);
        EXPECT_LE(second.GetTotalFrames() - first.GetTotalFrames(), 31);
        machine.ReleaseHardware();
    }
}

}  // namespace
