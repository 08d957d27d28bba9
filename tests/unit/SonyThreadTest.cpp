// Two threads commanding one machine: each transaction holds the machine's lock, so all the
// attempts of one command, frames and replies, reach the line before the next command's first
// frame. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sony/SonyMachine.h"
#include "tests/support/ScriptedDeck.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimTest.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::Bytes;

class SonyThreadTest : public SimTest {};

TEST_F(SonyThreadTest, TransactionsOfTwoThreadsNeverInterleave) {
    auto device = machctl::sim::AttachDevice(1);
    // Status sense gets a well-formed reply; every command is refused twice and then
    // acknowledged, three frames a command. The count runs under the simulator's lock.
    int framesOfCommand = 0;
    device->onWrite = [&framesOfCommand](machctl::sim::Device& self, const Bytes& frame,
                                         std::uint32_t now) {
        Bytes reply;
        if (frame[0] == 0x61) {
            reply = {0x7F, 0x20};
            reply.resize(17, 0);
            reply = machctl_test::WithChecksum(reply);
        } else {
            framesOfCommand = (framesOfCommand + 1) % 3;
            reply = framesOfCommand == 0 ? machctl_test::kAckReply : machctl_test::kNakReply;
        }
        self.Deliver(reply, now + 1);
    };
    CSonyMachine machine;
    machine.SetSerialPortIndex(1);
    std::atomic<int> failures{0};
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    machctl::sim::ClearCallLog();
    const int kCommands = 40;
    std::thread player([&] {
        for (int i = 0; i < kCommands; ++i) {
            failures += machine.Play() != 0 ? 1 : 0;
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < kCommands; ++i) {
            failures += machine.Stop() != 0 ? 1 : 0;
        }
    });
    player.join();
    stopper.join();
    EXPECT_EQ(failures.load(), 0);

    std::vector<Bytes> written;
    for (const machctl::sim::LoggedCall& call : machctl::sim::CallLog()) {
        if (call.primitive == machctl::sim::Primitive::Write) {
            written.push_back(call.data);
        }
    }
    ASSERT_EQ(written.size(), 2u * kCommands * 3);
    for (std::size_t i = 0; i < written.size(); i += 3) {
        EXPECT_EQ(written[i], written[i + 1]) << "frame " << i;
        EXPECT_EQ(written[i], written[i + 2]) << "frame " << i;
    }
    machine.ReleaseHardware();
}

// Eight threads of mixed calls on one machine, releases and re-acquires among them: every
// field a host reads without the lock is read atomically, every transaction and lifecycle
// step holds the lock, so ThreadSanitizer finds nothing (the run uses no suppression), and
// the machine works afterwards.
TEST_F(SonyThreadTest, EightThreadsOfMixedCallsOnOneMachine) {
    machctl_test::SimDeck deck(1);
    CSonyMachine machine;
    machine.SetSerialPortIndex(1);
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    const int kCallsEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&machine, t] {
            CTimeCode timeCode;
            for (int i = 0; i < kCallsEach; ++i) {
                switch ((t + i) % 12) {
                    case 0:
                        machine.Play();
                        break;
                    case 1:
                        machine.GetTimeCode(timeCode);
                        break;
                    case 2:
                        machine.GetDeviceState();
                        break;
                    case 3:
                        machine.InRemoteMode();
                        machine.InStandByMode();
                        break;
                    case 4:
                        machine.Shuttle(t - 3.5);
                        break;
                    case 5:
                        machine.GetShuttleSpeed();
                        machine.GetCurrentTimeCodeFormat();
                        break;
                    case 6:
                        machine.QueryMachineCaps();
                        machine.GetMachineCaps()->MCapsPlayAvailable();
                        break;
                    case 7:
                        machine.Cue(timeCode);
                        break;
                    case 8:
                        machine.ResetTimeCodeFormatForNextPlay();
                        machine.Stop();
                        break;
                    case 9:
                        machine.Jog(1);
                        break;
                    case 10:
                        machine.ReleaseHardware();
                        machine.GetCommunicationEstablished();
                        break;
                    default:
                        machine.ReAcquireHardware();
                        break;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    machine.ReleaseHardware();
    ASSERT_EQ(machine.ReAcquireHardware(), 1);
    CTimeCode timeCode;
    EXPECT_EQ(machine.GetTimeCode(timeCode), 0);
    machine.ReleaseHardware();
}

}  // namespace
