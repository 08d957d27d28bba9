// The library's Sony machine against the deck emulator over a real pseudo-terminal, in real
// time. Waits are bounded polls: nothing here asserts how long anything takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "machine/Machine.h"
#include "sony/SonyMachine.h"
#include "tests/support/PtyServedDeck.h"
#include "tests/support/TestNames.h"
#include "timecode/TimeCode.h"

namespace {

// Drives a CSonyMachine over a pseudo-terminal against an emulated deck, which is mapped as port 1
// and served before the machine is pointed at that port. Tests that command the deck call
// EstablishCommunication first. Commands return before the deck has necessarily got there, so the
// tests poll the reported state or timecode until it arrives or a bound runs out.
class EmulatorPtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(served.master, 0);
        served.MapAsPort(1);
        served.Serve();
        machine.SetSerialPortIndex(1);
    }
    // Runs even when the assertion in SetUp fails, so it may release a machine that never
    // established communication.
    void TearDown() override { machine.ReleaseHardware(); }
    long Frames() {
        CTimeCode timeCode;
        // EXPECT, since ASSERT cannot be used in a function that returns a value; a failed read is
        // recorded and the test goes on.
        EXPECT_EQ(machine.GetTimeCode(timeCode), 0);
        return timeCode.GetTotalFrames();
    }
    // Polls the state until it is the wanted one, for at most boundMs.
    bool Reaches(EMachineState wanted, int boundMs) {
        // Only the sleeps are counted: 2000 allows 40 polls, and the time the queries take comes
        // on top.
        for (int waited = 0; waited < boundMs; waited += 50) {
            if (machine.GetDeviceState() == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Declared before machine, so it is destroyed after it and the port outlives its user.
    PtyServedDeck served;
    CSonyMachine machine;
};

TEST_F(EmulatorPtyTest, EstablishesAndEachCommandShowsInTheState) {
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateStop);
    EXPECT_EQ(machine.InRemoteMode(), 1);
    // Each step starts from the state the one before left; Eject comes last because it leaves no
    // tape.
    const std::pair<long (CSonyMachine::*)(), EMachineState> steps[] = {
        {&CSonyMachine::Play, eMachineStatePlay},
        {&CSonyMachine::Pause, eMachineStatePause},
        {&CSonyMachine::FastForward, eMachineStateFastForward},
        {&CSonyMachine::Rewind, eMachineStateRewind},
        {&CSonyMachine::Stop, eMachineStateStop},
        {&CSonyMachine::Eject, eMachineStateNoTape},
    };
    for (const auto& step : steps) {
        EXPECT_EQ((machine.*step.first)(), 0);
        EXPECT_TRUE(Reaches(step.second, 2000))
            << machctl::emulator::TransportName(served.deck.Model().Mode());
    }
}

TEST_F(EmulatorPtyTest, TimecodeAdvancesDuringPlay) {
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    const long start = Frames();
    ASSERT_EQ(machine.Play(), 0);
    long now = start;
    // Stops at the first reading 15 frames past start, or after 100 polls.
    for (int i = 0; i < 100 && now - start < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = Frames();
    }
    EXPECT_GE(now - start, 15);
}

TEST_F(EmulatorPtyTest, CueReachesCueUpComplete) {
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    CTimeCode target;
    // One binary byte a field, hours highest: 59 minutes would be 0x3B, not 0x59.
    target.SetEncodedTimeCodeHMSF(0x01010000);  // 01:01:00:00
    ASSERT_EQ(machine.Cue(target), 0);
    EXPECT_TRUE(Reaches(eMachineStateCued, 10000));
    CTimeCode there;
    ASSERT_EQ(machine.GetTimeCode(there), 0);
    EXPECT_EQ(there.GetEncodedTimeCodeHMSF(), 0x01010000);
}

TEST_F(EmulatorPtyTest, JogLandsWithinOneFrameOfItsTarget) {
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    ASSERT_EQ(machine.Pause(), 0);
    ASSERT_TRUE(Reaches(eMachineStatePause, 2000));
    const long target = Frames() + 5;
    EXPECT_EQ(machine.Jog(5), 0);
    const long landed = Frames();
    // From frame 100, a jog of 5 may land on 105 or 106, but not on 104.
    EXPECT_GE(landed, target);
    EXPECT_LE(landed, target + 1);
}

// The deck's record of its position is on the test's clock: the play lies between the moments
// before and after the command, and each time read lies between the record's labels at the
// moments before and after the read.
TEST_F(EmulatorPtyTest, ThePositionRecordIsOnTheTestsClock) {
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    const std::uint64_t before = machctl::emulator::MonotonicNs();
    ASSERT_EQ(machine.Play(), 0);
    const std::uint64_t after = machctl::emulator::MonotonicNs();
    for (int read = 0; read < 5; ++read) {
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        const std::uint64_t from = machctl::emulator::MonotonicNs();
        const long frames = Frames();
        const std::uint64_t to = machctl::emulator::MonotonicNs();
        const auto record = served.Positions();
        machctl::emulator::TapeAt first;
        machctl::emulator::TapeAt last;
        const auto format = machctl::emulator::TapeFormat::NonDrop30;
        ASSERT_TRUE(machctl::emulator::TapeAtTime(record, from, format, &first));
        ASSERT_TRUE(machctl::emulator::TapeAtTime(record, to, format, &last));
        EXPECT_LE(static_cast<long>(std::floor(first.label)), frames) << read;
        EXPECT_GE(static_cast<long>(std::floor(last.label)), frames) << read;
    }
    const auto record = served.Positions();
    ASSERT_EQ(record.size(), 2u);  // where the tape stood, then the play
    EXPECT_EQ(record[0].mode, machctl::emulator::Transport::Stop);
    EXPECT_EQ(record[1].mode, machctl::emulator::Transport::Play);
    EXPECT_GE(record[1].atUs * 1000, before);
    EXPECT_LE(record[1].atUs * 1000, after);
}

TEST_F(EmulatorPtyTest, EnumerationNamesTheEmulatedPort) {
    CMachine host;
    std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
    // Fatal on a mismatch, because the entries are indexed below; the "None" entry follows the one
    // deck found.
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(machctl_test::NameOf((*found)[0]->m_NameOfDevice), "Sony (COM1)");
    EXPECT_EQ((*found)[0]->m_SerialPortIndex, 1);
    EXPECT_EQ(machctl_test::NameOf((*found)[1]->m_NameOfDevice), "None");
}

// machctl-deck prints the line's message after its own name: the message names the tty and the
// reason once.
TEST(EmulatorDeckLine, ALineItCannotOpenIsNamedOnceWithTheReason) {
    machctl::emulator::EmulatedDeck deck(machctl::emulator::DeckConfig{}, {}, {});
    std::string error;
    EXPECT_FALSE(machctl::emulator::OpenDeckLine(deck, "/nonexistent/tty", &error));
    EXPECT_EQ(error, "cannot open /nonexistent/tty: No such file or directory");
}

}  // namespace
