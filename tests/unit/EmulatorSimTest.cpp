// The library's Sony machine against the deck emulator, on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "machine/Machine.h"
#include "sony/SonyMachine.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimTest.h"
#include "tests/support/TestNames.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::SimDeck;

// Drives a CSonyMachine through its public calls and checks what it reports about a SimDeck set up
// from an option string. Start builds the deck and gives the machine the same port index, and the
// tests that send commands then call EstablishCommunication first. The machine, the deck and the
// tests share one simulated tick count, which Wait moves forward so that tape can run without real
// delay. Tests that go through several decks reset that clock and release the machine in each
// round, so one case cannot carry over into the next.
class EmulatorSimTest : public SimTest {
  protected:
    // An empty option string keeps the default deck. ASSERT_TRUE needs a function returning void,
    // and a refused option ends Start with the parser's message.
    void Start(const std::string& options = "") {
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(machctl::emulator::ApplyDeckOptionList(options, &settings, &error)) << error;
        deck = std::make_unique<SimDeck>(1, settings);
        machine.SetSerialPortIndex(1);
    }
    // The machine lets go of the port while the deck is still there. Member destruction alone
    // would run the other way, since deck is declared last and so destroyed first.
    void TearDown() override {
        machine.ReleaseHardware();
        deck.reset();
        SimTest::TearDown();
    }
    // Reads through the machine, not the deck model, so it also covers the reply's decoding.
    // EXPECT is used because gtest's ASSERT cannot appear in a function that returns a value.
    long Frames() {
        CTimeCode timeCode;
        EXPECT_EQ(machine.GetTimeCode(timeCode), 0);
        return timeCode.GetTotalFrames();
    }
    void Wait(std::uint32_t milliseconds) {
        machctl::sim::SetTickCount(machctl::sim::TickCount() + milliseconds);
    }
    CSonyMachine machine;
    std::unique_ptr<SimDeck> deck;
};

TEST_F(EmulatorSimTest, TransportCommandsShowInTheDeviceState) {
    Start();
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateStop);
    struct Step {
        const char* what;
        long (CSonyMachine::*command)();
        EMachineState state;
    };
    const Step steps[] = {
        {"play", &CSonyMachine::Play, eMachineStatePlay},
        {"pause", &CSonyMachine::Pause, eMachineStatePause},
        {"fast forward", &CSonyMachine::FastForward, eMachineStateFastForward},
        {"rewind", &CSonyMachine::Rewind, eMachineStateRewind},
        {"stop", &CSonyMachine::Stop, eMachineStateStop},
        {"release tape", &CSonyMachine::ReleaseTape, eMachineStateNoTape},
        {"play threads again", &CSonyMachine::Play, eMachineStatePlay},
        {"eject", &CSonyMachine::Eject, eMachineStateNoTape},
    };
    // The rows run in order on one machine and each builds on the tape state left by the one
    // before. Release tape leaves the cassette in, so the next play succeeds; eject takes it out,
    // which is why the play after the loop must fail.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ((machine.*step.command)(), 0);
        EXPECT_EQ(machine.GetDeviceState(), step.state);
    }
    EXPECT_EQ(machine.Play(), MACHERR_PLAY_FAILED);  // nothing to play
}

TEST_F(EmulatorSimTest, TimecodeAdvancesWithPlayAndShuttle) {
    Start();
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    const long start = Frames();
    ASSERT_EQ(machine.Play(), 0);
    Wait(2000);
    // Two seconds at the default 30 frames a second give 60 frames; the upper bound allows two
    // more.
    const long played = Frames() - start;
    EXPECT_GE(played, 60);
    EXPECT_LE(played, 62);
    ASSERT_EQ(machine.Shuttle(-10.0), 0);
    const long before = Frames();
    Wait(1000);
    // Ten times play speed for one second is 300 frames. The tape runs backwards, so the later
    // reading is the smaller one and is subtracted.
    EXPECT_NEAR(before - Frames(), 300, 3);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateShuttle);
}

TEST_F(EmulatorSimTest, CueReachesCueUpComplete) {
    Start();
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    CTimeCode target;
    // Each byte holds a plain binary field: 0x10 is 16 seconds, not 10. From 01:00:00:00 the way
    // is 136 s and 5 frames, or 4085 frames, about 2.7 s at 50x, so the 5 s wait below covers it.
    target.SetEncodedTimeCodeHMSF(0x01021005);  // 01:02:16:05
    ASSERT_EQ(machine.Cue(target), 0);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateFastForward);  // seeking
    Wait(5000);
    EXPECT_EQ(machine.GetDeviceState(), eMachineStateCued);
    CTimeCode there;
    ASSERT_EQ(machine.GetTimeCode(there), 0);
    EXPECT_EQ(there.GetEncodedTimeCodeHMSF(), 0x01021005);
}

TEST_F(EmulatorSimTest, JogLandsWithinOneFrameOfItsTarget) {
    for (long frames : {10L, -7L, 1L}) {
        SCOPED_TRACE(frames);
        // Each jog starts from a new deck and a reset clock, so the distances do not add up.
        machctl::sim::Reset();
        Start();
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        ASSERT_EQ(machine.Play(), 0);
        Wait(1000);
        ASSERT_EQ(machine.Pause(), 0);
        Wait(500);
        const long target = Frames() + frames;
        EXPECT_EQ(machine.Jog(frames), 0);
        // The still frame goes out after the first reading at or past the target.
        const long landed = deck->Model().Frame();
        // Overshoot is measured in the direction of travel. With a target of 93 on a reverse jog,
        // landing on 92 gives 93 - 92 = 1, which passes, while 94 gives -1 and fails.
        EXPECT_GE(frames > 0 ? landed - target : target - landed, 0);
        EXPECT_LE(frames > 0 ? landed - target : target - landed, 1);
        EXPECT_EQ(Frames(), landed);
        machine.ReleaseHardware();
    }
}

TEST_F(EmulatorSimTest, DropFrameTapesAreRecognised) {
    Start("format=df,start=01:09:59;20");
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    // Establishing contact does not settle the format; it becomes known with the first timecode
    // read below.
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatUndetermined);
    CTimeCode timeCode;
    ASSERT_EQ(machine.GetTimeCode(timeCode), 0);
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatDropFrame);
    EXPECT_EQ(timeCode.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
}

// What a deck monitor meets on an archive tape: the label repeated while the servo locks
// after play starts, a break in the recorded timecode, and a line that pauses and comes back.
TEST_F(EmulatorSimTest, AnArchiveTapeRepeatsBreaksAndItsLinePauses) {
    Start("personality=archive-tape,start=01:09:58:00");
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    ASSERT_EQ(machine.Play(), 0);
    CTimeCode timeCode;
    for (int read = 0; read < 4; ++read) {  // within the 500 ms the servo takes to lock
        ASSERT_EQ(machine.GetTimeCode(timeCode), 0);
        EXPECT_EQ(timeCode.GetEncodedTimeCodeHMSF(), 0x01093A00u) << read;
        Wait(100);
    }
    Wait(3000);  // past counter 01:10:00:00, where the labels jump to 10:00:00:00
    ASSERT_EQ(machine.GetTimeCode(timeCode), 0);
    EXPECT_EQ(timeCode.GetEncodedTimeCodeHMSF() >> 16, 0x0A00);
    EXPECT_TRUE(deck->Model().ServoLocked());

    // Six seconds of a dead line: the reading gives up after its five seconds of attempts,
    // and once the line is back the next one is answered.
    machctl::emulator::DeckFaults& faults = deck->deck.Faults();
    faults.pauseLineAfter = deck->deck.CommandsReceived();
    faults.pauseLineUs = 6000000;
    EXPECT_EQ(machine.GetTimeCode(timeCode), MACHERR_RECEIVE_FAILED);
    Wait(1000);
    const unsigned before = deck->deck.CommandsReceived();
    ASSERT_EQ(machine.GetTimeCode(timeCode), 0);
    EXPECT_EQ(deck->deck.CommandsReceived(), before + 1);
    EXPECT_EQ(timeCode.GetEncodedTimeCodeHMSF() >> 16, 0x0A00);
}

// The tape cases a capture list meets, as the library sees them: a cue refused once, a cue
// that never completes, an in-point past the tape's last label, and a damaged stretch.
TEST_F(EmulatorSimTest, CuesAndADamagedStretchAsTheLibrarySeesThem) {
    struct Case {
        const char* options;
        std::uint32_t target;  // hours, minutes, seconds, frames, a byte each
        long firstCue;         // the first Cue's result; a second is sent after it
        EMachineState state;   // 200 s later
        std::uint32_t there;   // the timecode then
    };
    const Case cases[] = {
        // The library sends a refused command three times: three refusals fail one Cue.
        {"fault=refuse-cue=3", 0x01021005, MACHERR_CUE_FAILED, eMachineStateCued, 0x01021005},
        {"fault=cue-stall", 0x01021005, 0, eMachineStateFastForward, 0x01021005},
        {"", 0x05000000, 0, eMachineStateStop, 0x023B0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        machctl::sim::Reset();
        Start(c.options);
        ASSERT_EQ(machine.EstablishCommunication(), 1);
        CTimeCode target;
        target.SetEncodedTimeCodeHMSF(c.target);
        EXPECT_EQ(machine.Cue(target), c.firstCue);
        Wait(1000);
        EXPECT_EQ(machine.Cue(target), 0);
        Wait(200000);
        EXPECT_EQ(machine.GetDeviceState(), c.state);
        CTimeCode there;
        ASSERT_EQ(machine.GetTimeCode(there), 0);
        EXPECT_EQ(there.GetEncodedTimeCodeHMSF(), c.there);
        EXPECT_EQ((deck->Model().Status()[8] & 0x10) != 0, c.state == eMachineStateStop);
        machine.ReleaseHardware();
    }

    machctl::sim::Reset();
    Start("start=01:00:09:00,damage=01:00:10:00-01:00:12:00,servo-lock=200");
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    ASSERT_EQ(machine.Play(), 0);
    Wait(2000);  // on the stretch: the label before it
    CTimeCode timeCode;
    ASSERT_EQ(machine.GetTimeCode(timeCode), 0);
    EXPECT_EQ(timeCode.GetEncodedTimeCodeHMSF(), 0x0100091Du);
    EXPECT_FALSE(deck->Model().ServoLocked());
    Wait(2000);  // past it, locked again
    ASSERT_EQ(machine.GetTimeCode(timeCode), 0);
    EXPECT_GT(timeCode.GetEncodedTimeCodeHMSF(), 0x01000C00u);
    EXPECT_TRUE(deck->Model().ServoLocked());
}

TEST_F(EmulatorSimTest, EnumerationNamesTheEmulatedPort) {
    Start();
    CMachine host;
    std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(machctl_test::NameOf((*found)[0]->m_NameOfDevice), "Sony (COM1)");
    EXPECT_EQ(machctl_test::NameOf((*found)[1]->m_NameOfDevice), "None");
}

// Real decks differ; these are the ones hosts meet.
TEST_F(EmulatorSimTest, Personalities) {
    struct Case {
        const char* options;
        bool establishes;
    };
    const Case cases[] = {
        {"personality=studio", true},
        // 16 to 20 ms late: within the exchange's 40 ms of polling.
        {"personality=usb-adapter", true},
        {"personality=no-device-type", true},
        // Ten status bytes where fifteen were asked: the 18-byte reply never completes.
        {"personality=short-status", false},
        // 50 ms late: the reply lands in the second attempt's polling and is taken for the
        // answer to the resent frame.
        {"fault=late", true},
        {"fault=checksum", true},  // status replies are not checksummed
        {"fault=nak", false},
        {"wire-speed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        machctl::sim::Reset();
        Start(c.options);
        EXPECT_EQ(machine.EstablishCommunication(), c.establishes ? 1 : 0);
        // Play is tried only on a deck that was reached. It must also return 0 under
        // fault=checksum, although the emulator then spoils the last byte of its acknowledgement.
        if (c.establishes) {
            EXPECT_EQ(machine.Play(), 0);
        }
        machine.ReleaseHardware();
    }
}

TEST_F(EmulatorSimTest, ADeckThatDropsItsFirstCommandsIsReachedByTheRetries) {
    Start("fault=drop-first=4");  // four lost frames: the fifth write of the exchange answers
    EXPECT_EQ(machine.EstablishCommunication(), 1);
}

}  // namespace
