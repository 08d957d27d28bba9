// CSonyDeck against the deck emulator over a real pseudo-terminal, in real time, once for each
// of the emulator's personalities. Nothing here asserts how long anything takes.
#include <gtest/gtest.h>

#include <string>

#include "emulator/DeckSettings.h"
#include "sony/SonyDeck.h"
#include "tests/support/PtyServedDeck.h"
#include "timecode/TimeCode.h"

namespace {

// Each pass applies one personality by name to fresh settings, serves it on port 1 and drives a
// new CSonyDeck against it, with the expected answers taken from the same settings.config. Serving
// has to start before EstablishCommunication, which needs a deck that replies. A failed ASSERT
// ends the whole test, so later personalities are not tried.
TEST(SonyDeckPty, EveryPersonalityIsEstablishedAndIdentified) {
    for (const auto& personality : machctl::emulator::Personalities()) {
        SCOPED_TRACE(personality.name);
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(
            machctl::emulator::ApplyDeckOption("personality", personality.name, &settings, &error))
            << error;
        settings.timing.wireSpeed = true;
        PtyServedDeck served(settings);
        ASSERT_GE(served.master, 0);
        served.MapAsPort(1);
        served.Serve();
        CSonyDeck deck;
        const int statusBytes = settings.config.statusBytesLimit;
        // The request is capped at 15 bytes: a limit of 10 asks for 10, a limit of 20 asks for 15.
        ASSERT_EQ(deck.SetStatusLength(statusBytes < 15 ? statusBytes : 15), 0);
        deck.SetSerialPortIndex(1);
        ASSERT_EQ(deck.EstablishCommunication(), 1);

        const machctl::emulator::DeckConfig& config = settings.config;
        EXPECT_EQ(deck.HasDeviceType(), config.answersDeviceType ? 1 : 0);
        if (config.answersDeviceType) {
            // The first byte is the high one: 0x12 and 0x34 would give 0x1234.
            EXPECT_EQ(deck.GetDeviceTypeCode(), config.deviceType[0] << 8 | config.deviceType[1]);
            EXPECT_NE(deck.GetModelName(), nullptr);
        } else {
            EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
        }
        // Any format other than Pal25 and Film24 is expected to run at 30.
        const ESonyFrameRate rate =
            config.format == machctl::emulator::TapeFormat::Pal25
                ? eSonyFrameRate25
                : (config.format == machctl::emulator::TapeFormat::Film24 ? eSonyFrameRate24
                                                                          : eSonyFrameRate30);
        if (config.answersDeviceType) {
            EXPECT_EQ(deck.GetTapeFrameRate(), rate);
        }

        EXPECT_EQ(deck.GetDeviceState(), eMachineStateStop);
        EXPECT_EQ(deck.Play(), 0);
        EXPECT_EQ(deck.Var(0.5), 0);
        EXPECT_EQ(deck.FrameStepForward(), 0);
        CTimeCode value;
        ASSERT_EQ(deck.GetTimeCode(value), 0);
        EXPECT_EQ(value.GetHours(), 1);
        EXPECT_EQ(deck.LastTimeIsColourFrame(), config.colourFrame ? 1 : 0);
        // This holds without a device type too; at 30 the format goes unchecked.
        if (rate == eSonyFrameRate25) {
            EXPECT_EQ(value.GetTimeCodeFormat(), eTimeCodeFormat25);
        } else if (rate == eSonyFrameRate24) {
            EXPECT_EQ(value.GetTimeCodeFormat(), eTimeCodeFormat24);
        }
        const unsigned char stop[] = {0x20, 0x00};
        // Room for the longest frame: two command bytes, up to 15 data bytes and a checksum.
        unsigned char reply[18];
        long length = 0;
        ESonyReplyKind kind = eSonyReplyNone;
        EXPECT_EQ(deck.SendRawCommand(stop, 2, reply, sizeof reply, &length, &kind), 0);
        EXPECT_EQ(kind, eSonyReplyAck);
        EXPECT_EQ(deck.GetLastExchangeResult(), 0);
        std::uint32_t tick = 0;
        EXPECT_EQ(deck.GetLastGoodReplyTick(&tick), 1);
        // Frees port 1 while its deck is still served; the next pass maps it anew.
        deck.ReleaseHardware();
    }
}

}  // namespace
