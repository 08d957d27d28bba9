// CSonyDeck::JogFast against the deck emulator on the virtual clock: where it lands, from
// every transport state, at every frame rate, across midnight; its refusals and its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sony/SonyDeck.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimTest.h"
#include "tests/support/TapeDeck.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::SimDeck;

void Wait(std::uint32_t milliseconds) {
    machctl::sim::SetTickCount(machctl::sim::TickCount() + milliseconds);
}

enum class From { Still, Stopped, Playing, ShuttlingForward, ShuttlingBack, Cued, CuedInStop };

const char* NameOf(From from) {
    switch (from) {
        case From::Still:
            return "still";
        case From::Stopped:
            return "stopped";
        case From::Playing:
            return "playing";
        case From::ShuttlingForward:
            return "shuttle +5";
        case From::ShuttlingBack:
            return "shuttle -5";
        case From::Cued:
            return "cued";
        case From::CuedInStop:
            return "cued in stop";
    }
    return "";
}

class SonyFastJogTest : public SimTest {
  protected:
    void Start(const std::string& options) {
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(machctl::emulator::ApplyDeckOptionList(options, &settings, &error)) << error;
        deck = std::make_unique<SimDeck>(1, settings);
        machine.SetSerialPortIndex(1);
        ASSERT_EQ(machine.EstablishCommunication(), 1);
    }
    void TearDown() override {
        machine.ReleaseHardware();
        deck.reset();
        SimTest::TearDown();
    }
    void Bring(From from) {
        switch (from) {
            case From::Still:
                ASSERT_EQ(machine.Pause(), 0);
                break;
            case From::Stopped:
            case From::CuedInStop:
                break;  // the emulator starts stopped; "cued" makes it stand at a cue point
            case From::Playing:
                ASSERT_EQ(machine.Play(), 0);
                break;
            case From::ShuttlingForward:
            case From::ShuttlingBack:
                ASSERT_EQ(machine.Shuttle(from == From::ShuttlingForward ? 5.0 : -5.0), 0);
                break;
            case From::Cued: {
                CTimeCode target(eTimeCodeFormatNonDrop);
                target.SetHours(1);
                target.SetSeconds(2);  // two seconds on
                ASSERT_EQ(machine.Cue(target), 0);
                Wait(2000);
                ASSERT_EQ(deck->Model().Mode(), machctl::emulator::Transport::Cued);
                return;
            }
        }
        Wait(500);
    }
    CSonyDeck machine;
    std::unique_ptr<SimDeck> deck;
};

// Lands exactly on n frames from the point of rest, for each rate, start and direction, on a
// transport that follows at once and on one with mass (a frame's response, a speed ramp).
TEST_F(SonyFastJogTest, LandsExactlyFromEveryStateAtEveryRate) {
    const char* const formats[] = {"format=ndf", "format=df", "format=pal", "format=film"};
    const char* const transports[] = {"", ",personality=heavy-transport"};
    const From froms[] = {
        From::Still,         From::Stopped, From::Playing,   From::ShuttlingForward,
        From::ShuttlingBack, From::Cued,    From::CuedInStop};
    const long counts[] = {1, 2, 3, 4, 5, 10, 50, 500, -1, -3, -5, -10, -50, -500};
    for (const char* format : formats) {
        for (const char* transport : transports) {
            for (From from : froms) {
                for (long n : counts) {
                    const std::string options =
                        std::string(format) + transport + (from == From::CuedInStop ? ",cued" : "");
                    SCOPED_TRACE(options + " from " + NameOf(from) + ", n " + std::to_string(n));
                    Start(options);
                    Bring(from);
                    const long before = deck->Model().Frame();
                    long moved = 0;
                    EXPECT_EQ(machine.JogFast(n, &moved), 0);
                    EXPECT_EQ(moved, n);
                    Wait(1000);  // nothing still on its way
                    const long landed = deck->Model().Frame();
                    EXPECT_EQ(deck->Model().Speed(), 0.0);
                    if (from == From::Still || from == From::Stopped || from == From::CuedInStop ||
                        from == From::Cued) {
                        EXPECT_EQ(landed - before, n);  // a tape at rest rests where it was
                    }
                    CTimeCode reading;
                    ASSERT_EQ(machine.GetTimeCode(reading), 0);
                    machctl::emulator::Label label =
                        machctl::emulator::LabelOf(landed, deck->Model().Config().format);
                    EXPECT_EQ(reading.GetFrames(), label.frames);
                    EXPECT_EQ(reading.GetSeconds(), label.seconds);
                    machine.ReleaseHardware();
                    deck.reset();
                }
            }
        }
    }
}

// The 24-hour clock wraps: the move is counted modulo a day at the tape's rate, both ways.
TEST_F(SonyFastJogTest, CountsOnAcrossMidnight) {
    struct Case {
        const char* options;
        const char* last;  // five frames before midnight
        int rate;
    };
    const Case cases[] = {
        {"format=pal", "23:59:59:20", 25},
        {"format=ndf", "23:59:59:25", 30},
        {"format=df", "23:59:59;25", 30},
        {"format=film", "23:59:59:19", 24},
    };
    for (const Case& c : cases) {
        for (const char* transport : {"", ",personality=heavy-transport"}) {
            SCOPED_TRACE(std::string(c.options) + transport);
            Start(std::string(c.options) + transport + ",tape-start=23:00:00:00,start=" + c.last);
            ASSERT_EQ(machine.Pause(), 0);
            long moved = 0;
            ASSERT_EQ(machine.JogFast(10, &moved), 0);
            EXPECT_EQ(moved, 10);
            EXPECT_EQ(deck->Model().TimecodeText().substr(0, 8), "00:00:00");
            CTimeCode after;
            ASSERT_EQ(machine.GetTimeCode(after), 0);
            EXPECT_EQ(after.GetEncodedTimeCodeHMSF(), 5);  // 00:00:00:05
            ASSERT_EQ(machine.JogFast(-10, &moved), 0);
            EXPECT_EQ(moved, -10);
            CTimeCode back;
            ASSERT_EQ(machine.GetTimeCode(back), 0);
            EXPECT_EQ(back.GetHours(), 23);
            EXPECT_EQ(back.GetFrames(), c.rate - 5);
            machine.ReleaseHardware();
            deck.reset();
        }
    }
}

// A command the deck refuses ends the jog with that command's code.
TEST_F(SonyFastJogTest, ARefusedCommandReturnsItsCode) {
    struct Case {
        bool still;  // still before the panel goes to local; else playing
        long frames;
        long code;
    };
    const Case cases[] = {
        {true, 1, MACHERR_FRAME_STEP_FORWARD_FAILED},
        {true, -2, MACHERR_FRAME_STEP_REVERSE_FAILED},
        {true, 40, MACHERR_SHUTTLE_FAILED},  // the run's speed
        {false, 1, MACHERR_SHUTTLE_FAILED},  // the still
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        Start("");
        ASSERT_EQ(c.still ? machine.Pause() : machine.Play(), 0);
        Wait(200);
        deck->Model().SetLocal(true);
        const long before = deck->Model().Frame();
        long moved = 99;
        EXPECT_EQ(machine.JogFast(c.frames, &moved), c.code);
        if (c.still) {
            EXPECT_EQ(moved, 0);
            EXPECT_EQ(deck->Model().Frame(), before);
        }
        machine.ReleaseHardware();
        deck.reset();
    }
}

TEST_F(SonyFastJogTest, NoTapeMovesNothing) {
    Start("no-tape");
    long moved = 99;
    EXPECT_EQ(machine.JogFast(10, &moved), 0);
    EXPECT_EQ(moved, 0);
}

// A line that dies in any phase of the jog ends it with a failure within the documented
// bound: one failed reading and one failed still, 6.5 s.
TEST_F(SonyFastJogTest, ADeadLineEndsItWithinItsBound) {
    for (int commands = 0; commands < 34; commands += 3) {
        for (bool playing : {false, true}) {
            SCOPED_TRACE(std::to_string(commands) + (playing ? " playing" : " still"));
            Start("format=pal");
            ASSERT_EQ(playing ? machine.Play() : machine.Pause(), 0);
            Wait(200);
            deck->deck.Faults().dropLineAfter =
                static_cast<int>(deck->deck.CommandsReceived()) + commands;
            const std::uint32_t began = machctl::sim::TickCount();
            const long result = machine.JogFast(50);
            const std::uint32_t took = machctl::sim::TickCount() - began;
            EXPECT_NE(result, 0);
            EXPECT_LE(took, 2000u + 6500u);  // the jog itself, then the bound
            machine.ReleaseHardware();
            deck.reset();
        }
    }
}

// A tape that does not follow: the distance stops shrinking, and the jog ends stilled.
TEST_F(SonyFastJogTest, ATapeThatDoesNotFollowFails) {
    for (long frames : {40L, 2L}) {
        SCOPED_TRACE(frames);
        machctl_test::TapeDeck tape(1, 1000);
        tape.follow = 0;
        CSonyDeck stuck;
        stuck.SetSerialPortIndex(1);
        ASSERT_EQ(stuck.EstablishCommunication(), 1);
        const std::uint32_t began = machctl::sim::TickCount();
        long moved = 99;
        EXPECT_EQ(stuck.JogFast(frames, &moved), MACHERR_SHUTTLE_FAILED);
        EXPECT_EQ(moved, 0);
        EXPECT_LE(machctl::sim::TickCount() - began, 6000u);
        stuck.ReleaseHardware();
    }
}

}  // namespace
