// Two threads commanding one machine: each transaction holds the machine's lock, so all the
// attempts of one command, frames and replies, reach the line before the next command's first
// frame. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "capi/machctl_c.h"
#include "sony/SonyDeck.h"
#include "sony/SonyMachine.h"
#include "tests/support/ScriptedDeck.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimTest.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::Bytes;

class SonyThreadTest : public SimTest {};

// Eight threads, each making call(thread, i) for i below calls, while a ninth repeats cycle
// until they are done.
void EightThreadsAndACycle(int calls, const std::function<void(int, int)>& call,
                           const std::function<void()>& cycle) {
    // Atomic because this thread clears it while the cycler reads it; a plain bool would itself be
    // a data race.
    std::atomic<bool> running{true};
    // The cycler starts first, but nothing makes it wait for the callers or them for it, so the
    // number of cycles that overlap the calls differs from run to run.
    std::thread cycler([&] {
        while (running) {
            cycle();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the thread runs. call can be
        // captured by reference because the threads are joined before this function returns.
        threads.emplace_back([&call, calls, t] {
            for (int i = 0; i < calls; ++i) {
                call(t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Cleared only after the eight callers are joined, so the cycle keeps running against them to
    // the end. The join then lets a cycle already begun finish, and the caller gets the deck back
    // with no other thread using it.
    running = false;
    cycler.join();
}

TEST_F(SonyThreadTest, TransactionsOfTwoThreadsNeverInterleave) {
    auto device = machctl::sim::AttachDevice(1);
    // Status sense gets a well-formed reply; every command is refused twice and then
    // acknowledged, three frames a command. The count runs under the simulator's lock.
    int framesOfCommand = 0;
    // Plays the machine's side of the line: it sees each frame written to the port and queues the
    // answer. The counter is captured by reference and so must outlive the writes.
    device->onWrite = [&framesOfCommand](machctl::sim::Device& self, const Bytes& frame,
                                         std::uint32_t now) {
        Bytes reply;
        if (frame[0] == 0x61) {
            // Two header bytes and fifteen zero data bytes make the 17 bytes that the checksum is
            // taken over; the low digit of 0x7F is the data count, 15.
            reply = {0x7F, 0x20};
            reply.resize(17, 0);
            reply = machctl_test::WithChecksum(reply);
        } else {
            // The counter runs 1, 2, 0: the first two frames are refused, the third is
            // acknowledged, and the next command starts again at 1. A command thus succeeds only
            // by sending its frame three times.
            framesOfCommand = (framesOfCommand + 1) % 3;
            reply = framesOfCommand == 0 ? machctl_test::kAckReply : machctl_test::kNakReply;
        }
        // The reply falls due one tick after the write, not within it.
        self.Deliver(reply, now + 1);
    };
    CSonyMachine machine;
    // The index has to match the port the device was attached to above, and it is set before
    // communication is established.
    machine.SetSerialPortIndex(1);
    std::atomic<int> failures{0};
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    // Cleared after establishing, so that the frames written there are not counted among those of
    // the commands.
    machctl::sim::ClearCallLog();
    const int kCommands = 40;
    // Both threads add to the same counter, which is why it is atomic. A nonzero result from
    // either command counts as one failure.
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
    // Two threads of 40 commands at three frames each make 240 writes. This is an ASSERT because
    // the loop below reads i + 1 and i + 2, which could pass the end if the count were not a
    // multiple of three.
    ASSERT_EQ(written.size(), 2u * kCommands * 3);
    // Takes the writes in groups of three, one group to a command. A stop frame between two play
    // frames would make a group unequal, while the order of whole groups is left open because the
    // scheduler decides it.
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
    // Declared before the machine and so destroyed after it; the machine does not outlive the deck
    // it talks to.
    machctl_test::SimDeck deck(1);
    CSonyMachine machine;
    machine.SetSerialPortIndex(1);
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    const int kCallsEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&machine, t] {
            // Each thread has a time code of its own, so the machine is the only object they
            // contend for. Cue sends whatever the thread's last reading left in it, or the default
            // value before the first one.
            CTimeCode timeCode;
            for (int i = 0; i < kCallsEach; ++i) {
                // Adding t starts the threads at different cases, and 60 calls take each thread
                // through the twelve cases five times. Results are ignored here: another thread
                // may have released the port, so a call may rightly fail.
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
                        // The speeds run from -3.5 for thread 0 to 3.5 for thread 7 in steps of
                        // one, so both directions occur and zero does not.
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
                    // Reached only for 11, which follows 10 in the same thread: a thread that
                    // released the port re-acquires it on its next call, unless its loop has
                    // ended.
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
    // Whether the port is held at this point depends on which thread came last. Releasing first
    // gives a known state, so the re-acquire that follows has to do real work.
    machine.ReleaseHardware();
    ASSERT_EQ(machine.ReAcquireHardware(), 1);
    CTimeCode timeCode;
    // A reading that returns 0 needs a complete exchange, which shows that the line still works
    // after the mixed calls.
    EXPECT_EQ(machine.GetTimeCode(timeCode), 0);
    machine.ReleaseHardware();
}

// Establishing on one thread while a second plays and a third releases: each step holds the
// machine's lock, so no exchange meets a port being made or freed.
TEST_F(SonyThreadTest, EstablishingRacesPlayAndReleaseOnOtherThreads) {
    machctl_test::SimDeck deck(1);
    CSonyMachine machine;
    machine.SetSerialPortIndex(1);
    const int kRounds = 80;
    std::thread establisher([&] {
        for (int i = 0; i < kRounds; ++i) {
            machine.EstablishCommunication();
        }
    });
    // Play may find the port established, not yet open or already released, and the three accepted
    // results cover these. Another code would mean that an exchange was caught halfway. EXPECT
    // lets the loop go on, whereas an ASSERT would leave only the lambda.
    std::thread player([&] {
        for (int i = 0; i < kRounds; ++i) {
            const long result = machine.Play();
            EXPECT_TRUE(result == 0 || result == MACHERR_PORT_NOT_OPEN ||
                        result == MACHERR_NO_COMMUNICATION)
                << result;
        }
    });
    std::thread releaser([&] {
        for (int i = 0; i < kRounds; ++i) {
            machine.ReleaseHardware();
        }
    });
    establisher.join();
    player.join();
    releaser.join();
    // The three threads may end with the port open or closed, so it is released before the final
    // check establishes it afresh.
    machine.ReleaseHardware();
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    EXPECT_EQ(machine.Play(), 0);
    machine.ReleaseHardware();
}

// Eight threads of mixed base and extended calls on one extended deck, settings and readings
// among them, and a ninth establishing and releasing: every field another thread may read is
// read atomically or under the lock.
TEST_F(SonyThreadTest, EightThreadsOfMixedBaseAndExtendedCallsOnOneDeck) {
    machctl_test::SimDeck emulated(1);
    CSonyDeck deck;
    deck.SetSerialPortIndex(1);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    // Shared by the eight threads without a lock, which is fine because it is const.
    const unsigned char raw[] = {0x61, 0x20, 0x05};
    auto call = [&deck, &raw](int t, int i) {
        // These locals are made anew for each call, so output buffers are never shared and a race
        // reported here would lie in the deck. Cue below therefore gets a default time code.
        CTimeCode timeCode;
        char text[64];
        std::uint32_t tick = 0;
        unsigned char reply[18];
        long replyLength = 0;
        ESonyReplyKind kind = eSonyReplyNone;
        // 48 calls take each thread through the twelve cases four times.
        switch ((t + i) % 12) {
            case 0:
                deck.Play();
                deck.Record();
                break;
            case 1:
                deck.GetTimeCode(timeCode);
                deck.GetLastTimeKind();
                deck.LastTimeIsColourFrame();
                deck.GetLastTimeData();
                break;
            case 2:
                deck.GetDeviceState();
                deck.InRemoteMode();
                break;
            case 3:
                // The remainder plus one stays within 1 to 15. In this case t + i is 3, 15, 27, 39
                // or 51, which gives lengths 4, 1, 13, 10 and 7, so threads overwrite one
                // another's setting with different values.
                deck.SetStatusLength(1 + (t + i) % 15);
                deck.GetStatusLength();
                break;
            case 4:
                // The thread's parity picks the source, so odd and even threads keep switching it
                // against each other.
                deck.SetTimeSource((t & 1) != 0 ? eSonyTimeSourceLtc : eSonyTimeSourceAuto);
                deck.GetTimeSource();
                break;
            case 5:
                // t + i is odd in this case, so i is odd just when t is even: even threads turn
                // the setting on and odd ones turn it off.
                deck.SetPromptReplies(static_cast<unsigned char>(i & 1));
                deck.GetPromptReplies();
                deck.Shuttle(t - 3.5);
                break;
            case 6:
                deck.HasDeviceType();
                deck.GetDeviceTypeCode();
                deck.GetModelName();
                deck.GetVideoSystem();
                deck.GetTapeFrameRate();
                deck.SetTapeFrameRate((i & 2) != 0 ? eSonyFrameRate25 : eSonyFrameRateUnknown);
                break;
            case 7:
                deck.GetLastNakBits();
                // The text is written to the caller's own buffer, whose size goes with it.
                deck.GetLastNakText(text, sizeof text);
                deck.GetLastExchangeResult();
                deck.GetLastGoodReplyTick(&tick);
                break;
            case 8:
                // The 18 bytes of reply hold the longest frame of this protocol: two header bytes,
                // fifteen of data and a checksum.
                deck.SendRawCommand(raw, sizeof raw, reply, sizeof reply, &replyLength, &kind);
                deck.RequestDeviceType();
                break;
            case 9:
                deck.Jog(1);
                break;
            case 10:
                deck.Var(0.5);
                deck.Cue(timeCode);
                break;
            default:
                deck.GetShuttleSpeed();
                deck.GetCurrentTimeCodeFormat();
                deck.GetCommunicationEstablished();
                break;
        }
    };
    // Each cycle ends with establishing, and the helper joins the cycler only after a whole cycle,
    // so release and establish are not split when it returns.
    EightThreadsAndACycle(48, call, [&deck] {
        deck.ReleaseHardware();
        deck.EstablishCommunication();
    });
    deck.ReleaseHardware();
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    // The threads leave the status length and the time source at whatever was set last. Both are
    // put back to fixed values so that the final reading does not depend on scheduling.
    EXPECT_EQ(deck.SetStatusLength(15), 0);
    EXPECT_EQ(deck.SetTimeSource(eSonyTimeSourceAuto), 0);
    CTimeCode timeCode;
    EXPECT_EQ(deck.GetTimeCode(timeCode), 0);
    deck.ReleaseHardware();
}

// The same through the C interface: eight threads of settings, readings (the status bytes
// among them) and commands on one handle, a ninth establishing and releasing.
TEST_F(SonyThreadTest, EightThreadsOnOneHandleOfTheCInterface) {
    machctl_test::SimDeck emulated(1);
    machctl_deck* deck = nullptr;
    // The handle is null until this succeeds; ASSERT ends the test before the null handle is used.
    ASSERT_EQ(machctl_deck_create(&deck), MACHCTL_OK);
    ASSERT_EQ(machctl_deck_set_port_index(deck, 1), MACHCTL_OK);
    ASSERT_EQ(machctl_deck_establish(deck), MACHCTL_OK);
    auto call = [deck](int t, int i) {
        std::uint8_t status[16];
        machctl_timecode timecode{};
        machctl_time_reading reading{};
        machctl_line_health health{};
        std::int32_t value = 0;
        std::uint16_t code = 0;
        int on = 0;
        double speed = 0;
        // With eight cases and eight threads, equal values of i put the threads in eight different
        // cases, and 48 calls make six rounds.
        switch ((t + i) % 8) {
            case 0:
                machctl_deck_play(deck);
                machctl_deck_stop(deck);
                break;
            case 1:
                machctl_deck_timecode(deck, &timecode);
                machctl_deck_last_time_reading(deck, &reading);
                break;
            case 2:
                machctl_deck_state(deck, &value);
                machctl_deck_status_bytes(deck, status);
                break;
            case 3:
                // Here t + i runs 3, 11, 19 and so on to 51, giving lengths 4, 12, 5, 13, 6, 14
                // and 7, all within 1 to 15.
                machctl_deck_set_status_length(deck, 1 + (t + i) % 15);
                machctl_deck_status_length(deck, &value);
                break;
            case 4:
                // t + i is even in this case, so i has the parity of t: odd threads set 0x01 and
                // even ones 0x03.
                machctl_deck_set_time_source(deck, (i & 1) != 0 ? 0x01 : 0x03);
                machctl_deck_time_source(deck, &value);
                break;
            case 5:
                machctl_deck_set_prompt_replies(deck, i & 1);
                machctl_deck_prompt_replies(deck, &on);
                machctl_deck_line_health(deck, &health);
                break;
            case 6:
                machctl_deck_device_type(deck, &code);
                machctl_deck_video_system(deck, &value);
                machctl_deck_tape_frame_rate(deck, &value);
                break;
            default:
                machctl_deck_record(deck);
                machctl_deck_shuttle_speed(deck, &speed);
                break;
        }
    };
    EightThreadsAndACycle(48, call, [deck] {
        machctl_deck_release(deck);
        machctl_deck_establish(deck);
    });
    // The settings below are made while the deck is released and must still return MACHCTL_OK:
    // they do not need an established line. The reading afterwards does.
    machctl_deck_release(deck);
    EXPECT_EQ(machctl_deck_set_status_length(deck, 15), MACHCTL_OK);
    EXPECT_EQ(machctl_deck_set_time_source(deck, 0x03), MACHCTL_OK);
    ASSERT_EQ(machctl_deck_establish(deck), MACHCTL_OK);
    machctl_timecode timecode{};
    EXPECT_EQ(machctl_deck_timecode(deck, &timecode), MACHCTL_OK);
    // The handle may be destroyed only now that the nine threads using it have been joined.
    machctl_deck_destroy(deck);
}

}  // namespace
