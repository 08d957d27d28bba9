#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "device/DeviceBlock.h"
#include "device/SonyDevice.h"
#include "emulator/DeckModel.h"
#include "emulator/DeckSettings.h"
#include "emulator/EmulatedDeck.h"
#include "emulator/PositionRecord.h"

namespace {

using machctl::emulator::Bytes;
using machctl::emulator::DeckConfig;
using machctl::emulator::DeckModel;
using machctl::emulator::TapeFormat;
using machctl::emulator::Transport;

// A block as the wire carries it: its data count and checksum added.
Bytes Encode(unsigned char group, unsigned char cmd2, const Bytes& data = {}) {
    unsigned char block[DEVICE_BLOCK_CAPACITY];
    return Bytes(block,
                 block + machctl::device::Encode(group, cmd2, data.data(), data.size(), block));
}

// ---- The deck model ------------------------------------------------------------------------

const std::uint64_t kSecond = 1000000;

// The reply to a block (CMD-1, CMD-2, data) that reaches the deck at atUs, the device side
// answering for the model as the deck's configuration says.
Bytes Send(DeckModel& deck, Bytes block, std::uint64_t atUs) {
    const SDeviceSettings settings = machctl::emulator::DeviceSettingsOf(deck.Config());
    CSonyDevice device(deck, &settings);
    block.push_back(machctl::device::Checksum(block.data(), block.size()));
    device.Receive(block.data(), block.size(), atUs);
    unsigned char reply[DEVICE_BLOCK_CAPACITY];
    return Bytes(reply, reply + device.TakeDue(UINT64_MAX, reply, sizeof reply));
}

// Byte and bit both count from zero, with bit 0 the lowest, so byte 1, bit 5 is mask 0x20 in the
// second status byte.
bool Bit(const DeckModel& deck, int byte, int bit) {
    return (deck.Status()[byte] & (1u << bit)) != 0;
}

TEST(DeckModel, StartsStoppedInStandbyAtOneHour) {
    DeckModel deck(DeckConfig{});
    EXPECT_EQ(deck.Mode(), Transport::Stop);
    EXPECT_TRUE(Bit(deck, 1, 5));   // stop
    EXPECT_TRUE(Bit(deck, 1, 7));   // standby
    EXPECT_FALSE(Bit(deck, 0, 0));  // remote
    EXPECT_EQ(deck.TimecodeText(), "01:00:00:00");
}

// Speeds are multiples of play speed, negative in reverse. Only the listed bits are checked, and
// only for being set.
struct Transition {
    const char* what;
    Bytes command;
    Bytes reply;
    Transport mode;
    std::vector<std::pair<int, int>> bitsSet;  // byte, bit, after the command
    double speed;
};

TEST(DeckModel, TransportCommandsAndTheirStatusBits) {
    const Bytes ack = {0x10, 0x01, 0x11};
    // A speed byte n stands for 10^(n/32 - 2) times play speed: 0x40 gives 1, 0x60 gives 10 and
    // 0x80 gives 100 before the limit. Zero is the exception and means still, not 0.01. A second
    // byte adds a fraction of 256 towards the next step, so 0x40 0x80 lies half way between the
    // speeds for 64 and 65, about 1.037.
    const Transition transitions[] = {
        {"play", {0x20, 0x01}, ack, Transport::Play, {{1, 0}, {2, 7}}, 1.0},
        {"still (jog forward at 0)", {0x21, 0x11, 0x00}, ack, Transport::Jog, {{2, 1}}, 0.0},
        {"jog forward at play speed", {0x21, 0x11, 0x40}, ack, Transport::Jog, {{2, 4}}, 1.0},
        {"shuttle forward at 10x", {0x21, 0x13, 0x60}, ack, Transport::Shuttle, {{2, 5}}, 10.0},
        {"shuttle reverse at 100x is held at 50x",
         {0x21, 0x23, 0x80},
         ack,
         Transport::Shuttle,
         {{2, 5}, {2, 2}},
         -50.0},
        {"var forward is held at 3x", {0x21, 0x12, 0x60}, ack, Transport::Var, {{2, 3}}, 3.0},
        {"two data bytes interpolate",
         {0x22, 0x11, 0x40, 0x80},
         ack,
         Transport::Jog,
         {{2, 4}},
         (1.0 + std::pow(10.0, 65 / 32.0 - 2)) / 2},
        {"fast forward", {0x20, 0x10}, ack, Transport::FastForward, {{1, 2}}, 50.0},
        {"rewind", {0x20, 0x20}, ack, Transport::Rewind, {{1, 3}, {2, 2}}, -50.0},
        {"record", {0x20, 0x02}, ack, Transport::Record, {{1, 0}, {1, 1}}, 1.0},
        {"stop", {0x20, 0x00}, ack, Transport::Stop, {{1, 5}, {1, 7}}, 0.0},
        {"an unknown transport command",
         {0x20, 0x33},
         {0x11, 0x12, 0x01, 0x24},
         Transport::Stop,
         {{1, 5}},
         0.0},
    };
    // One deck takes all the rows in turn, so each command must also replace the mode and speed of
    // the one before. The unknown command comes straight after stop, and its expected mode shows
    // that a refusal changes nothing.
    DeckModel deck(DeckConfig{});
    std::uint64_t now = 0;
    for (const Transition& t : transitions) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(Send(deck, t.command, now), t.reply);
        EXPECT_EQ(deck.Mode(), t.mode);
        EXPECT_NEAR(deck.Speed(), t.speed, 1e-9);
        for (const auto& bit : t.bitsSet) {
            EXPECT_TRUE(Bit(deck, bit.first, bit.second)) << bit.first << "/" << bit.second;
        }
        // The checks come at the command's own time, before this millisecond of tape movement.
        now += 1000;
    }
}

TEST(DeckModel, TheTapeMovesWithTime) {
    DeckModel deck(DeckConfig{});
    const double start = deck.Position();
    Send(deck, {0x20, 0x01}, 0);
    deck.Advance(2 * kSecond);
    EXPECT_NEAR(deck.Position() - start, 60, 1e-6);
    EXPECT_EQ(deck.TimecodeText(), "01:00:02:00");
    Send(deck, {0x21, 0x21, 0x40}, 2 * kSecond);  // jog reverse at play speed
    // One second after the reverse jog, not three: 60 frames forward less 30 back leaves 30.
    deck.Advance(3 * kSecond);
    EXPECT_NEAR(deck.Position() - start, 30, 1e-6);
}

// A transport with mass follows a command its response time later, then changes speed at its
// ramp's rate; a frame step lands its response time later. Still shows once the tape stops.
TEST(DeckModel, ATransportWithMassRespondsLateAndRamps) {
    DeckConfig config;
    config.responseUs = 40000;
    config.rampPerSecond = 50;
    DeckModel deck(config);
    const double start = deck.Position();
    Send(deck, {0x21, 0x13, 0x60}, 0);  // shuttle forward at 10x
    deck.Advance(40000);
    EXPECT_EQ(deck.Position(), start);  // not yet followed
    // The mode follows the command at once, even though the tape has not begun to move.
    EXPECT_EQ(deck.Mode(), Transport::Shuttle);
    // The speed rises evenly from 0 to 10x, averaging 5x over 0.2 s, which is 30 frames.
    deck.Advance(40000 + kSecond / 5);  // 0.2 s of ramp: 0 to 10x, one play second
    EXPECT_NEAR(deck.Speed(), 10.0, 1e-9);
    EXPECT_NEAR(deck.Position() - start, 30, 1e-6);
    Send(deck, {0x21, 0x11, 0x00}, kSecond);       // still
    deck.Advance(kSecond + 40000 + kSecond / 10);  // half way down
    EXPECT_NEAR(deck.Speed(), 5.0, 1e-9);
    // Still has been commanded, but the tape is at 5x on its way down, so the still bit stays
    // clear.
    EXPECT_FALSE(Bit(deck, 2, 1));
    deck.Advance(2 * kSecond);
    EXPECT_EQ(deck.Speed(), 0.0);
    EXPECT_TRUE(Bit(deck, 2, 1));
    const long rest = deck.Frame();
    Send(deck, {0x20, 0x14}, 2 * kSecond);  // frame step forward
    // One millisecond before the 40 ms response is up the frame must be unchanged; at exactly 40
    // ms it has moved.
    deck.Advance(2 * kSecond + 39000);
    EXPECT_EQ(deck.Frame(), rest);
    deck.Advance(2 * kSecond + 40000);
    EXPECT_EQ(deck.Frame(), rest + 1);
}

TEST(DeckModel, CueSeeksAtFastSpeedAndReportsCueUpComplete) {
    DeckModel deck(DeckConfig{});
    // 01:02:00:00: two minutes on, 2.4 s at 50x.
    EXPECT_EQ(Send(deck, {0x24, 0x31, 0x00, 0x00, 0x02, 0x01}, 0), (Bytes{0x10, 0x01, 0x11}));
    // The four data bytes run from frames up to hours, so 00 00 02 01 is 01:02:00:00. A seek ahead
    // also sets the fast forward bit, checked next.
    EXPECT_EQ(deck.Mode(), Transport::Cueing);
    EXPECT_TRUE(Bit(deck, 1, 2));
    deck.Advance(kSecond);
    EXPECT_EQ(deck.Mode(), Transport::Cueing);
    deck.Advance(3 * kSecond);
    EXPECT_EQ(deck.Mode(), Transport::Cued);
    EXPECT_TRUE(Bit(deck, 2, 0));
    EXPECT_TRUE(Bit(deck, 2, 1));
    EXPECT_EQ(deck.TimecodeText(), "01:02:00:00");
}

TEST(DeckModel, TimeSenseChoosesLtcAtSpeedAndVitcWhenSlow) {
    DeckModel deck(DeckConfig{});
    // The second byte of the reply tells the source: 06 for VITC, 04 for LTC. Selector 03 leaves
    // the choice to the deck. Time stays at 0 throughout, so the tape does not move and the
    // replies differ only in source.
    EXPECT_EQ(Send(deck, {0x61, 0x0C, 0x03}, 0),
              Encode(0x70, 0x06, {0x00, 0x00, 0x00, 0x01}));  // stopped: VITC
    Send(deck, {0x20, 0x01}, 0);
    EXPECT_EQ(Send(deck, {0x61, 0x0C, 0x03}, 0), Encode(0x70, 0x04, {0x00, 0x00, 0x00, 0x01}));
    Send(deck, {0x21, 0x11, 0x17}, 0);  // 0.05x: VITC again
    EXPECT_EQ(Send(deck, {0x61, 0x0C, 0x03}, 0)[1], 0x06);
    // At the same slow speed, selector 01 still gets LTC, so an explicit request overrides the
    // choice by speed.
    EXPECT_EQ(Send(deck, {0x61, 0x0C, 0x01}, 0)[1], 0x04);  // asked for LTC
    EXPECT_EQ(Send(deck, {0x61, 0x0C, 0x55}, 0), (Bytes{0x11, 0x12, 0x01, 0x24}));
}

TEST(DeckModel, DropFrameTapesFlagTheirFrames) {
    DeckConfig config;
    config.format = TapeFormat::DropFrame2997;
    // The tape must begin at zero here, because the default one does not reach down to a position
    // before the first minute.
    config.tapeStart = {0, 0, 0, 0};
    config.position = {0, 0, 59, 29};
    DeckModel deck(config);
    Send(deck, {0x20, 0x01}, 0);
    // A frame lasts 33366.67 us. The integer division gives 33366, which falls just short, and the
    // added 1 carries the tape over the frame boundary.
    deck.Advance(static_cast<std::uint64_t>(1001000 / 30 + 1));  // one frame at 29.97 fps
    // The time 0 is earlier than the point already reached, and the expected reply shows that the
    // tape does not go back for it. After 00:00:59;29 drop-frame counting skips ;00 and ;01, so
    // the next label is ;02. Its frame byte is 0x42: the drop-frame flag 0x40 plus 02.
    const Bytes reply = Send(deck, {0x61, 0x0C, 0x03}, 0);
    EXPECT_EQ(reply, Encode(0x70, 0x04, {0x42, 0x00, 0x01, 0x00}));  // 00:01:00;02
    EXPECT_EQ(deck.TimecodeText(), "00:01:00;02");
}

TEST(DeckModel, StatusSenseForAnyStartAndCount) {
    DeckModel deck(DeckConfig{});
    const auto status = deck.Status();
    // The upper four bits of the request are the first status byte and the lower four the count:
    // 0x0F asks for fifteen from byte 0, and 0x12 for two from byte 1. Bytes past the end of the
    // status read as zero, as with 0xF3, and a count of zero gets a reply without data.
    EXPECT_EQ(Send(deck, {0x61, 0x20, 0x0F}, 0),
              Encode(0x70, 0x20, Bytes(status.begin(), status.begin() + 15)));
    EXPECT_EQ(Send(deck, {0x61, 0x20, 0x12}, 0), Encode(0x70, 0x20, {status[1], status[2]}));
    EXPECT_EQ(Send(deck, {0x61, 0x20, 0xF3}, 0), Encode(0x70, 0x20, {status[15], 0, 0}));
    EXPECT_EQ(Send(deck, {0x61, 0x20, 0x00}, 0), Encode(0x70, 0x20));
    DeckConfig shortStatus;
    shortStatus.statusBytesLimit = 10;
    DeckModel terse(shortStatus);
    EXPECT_EQ(Send(terse, {0x61, 0x20, 0x0F}, 0).size(), 13u);  // 7A 20, ten bytes, checksum
}

TEST(DeckModel, LocalModeEjectAndStandby) {
    DeckConfig config;
    config.local = true;
    DeckModel local(config);
    EXPECT_TRUE(Bit(local, 0, 0));
    // In local mode the deck refuses transport commands and stays stopped.
    EXPECT_EQ(Send(local, {0x20, 0x01}, 0), (Bytes{0x11, 0x12, 0x01, 0x24}));
    EXPECT_EQ(local.Mode(), Transport::Stop);

    // Bit 5 of byte 0 is set both for an unthreaded tape and for an ejected one. Play tells them
    // apart: it threads a cassette that is still inside, but is refused once the cassette is out.
    DeckModel deck(DeckConfig{});
    EXPECT_EQ(Send(deck, {0x20, 0x04}, 0), (Bytes{0x10, 0x01, 0x11}));  // standby off
    EXPECT_TRUE(Bit(deck, 0, 5));                                       // unthreaded
    EXPECT_FALSE(Bit(deck, 1, 7));
    EXPECT_EQ(Send(deck, {0x20, 0x01}, 0), (Bytes{0x10, 0x01, 0x11}));  // play threads again
    EXPECT_FALSE(Bit(deck, 0, 5));
    EXPECT_EQ(Send(deck, {0x20, 0x0F}, 0), (Bytes{0x10, 0x01, 0x11}));  // eject
    EXPECT_TRUE(Bit(deck, 0, 5));
    EXPECT_TRUE(Bit(deck, 1, 4));  // ejecting
    // The ejecting bit is temporary and has cleared two seconds later, while the cassette stays
    // out until InsertCassette.
    deck.Advance(2 * kSecond);
    EXPECT_FALSE(Bit(deck, 1, 4));
    EXPECT_EQ(Send(deck, {0x20, 0x01}, 2 * kSecond), (Bytes{0x11, 0x12, 0x01, 0x24}));
    deck.InsertCassette();
    EXPECT_TRUE(Bit(deck, 1, 5));
}

TEST(DeckModel, SystemCommandsAndTheEndOfTheTape) {
    DeckModel deck(DeckConfig{});
    EXPECT_EQ(Send(deck, {0x00, 0x11}, 0), (Bytes{0x12, 0x11, 0x20, 0x25, 0x68}));
    EXPECT_EQ(Send(deck, {0x00, 0x0C}, 0), (Bytes{0x10, 0x01, 0x11}));
    EXPECT_EQ(Send(deck, {0x00, 0x1D}, 0), (Bytes{0x10, 0x01, 0x11}));
    EXPECT_EQ(Send(deck, {0x90, 0x01}, 0), (Bytes{0x11, 0x12, 0x01, 0x24}));
    DeckConfig noType;
    noType.answersDeviceType = false;
    DeckModel quiet(noType);
    EXPECT_EQ(Send(quiet, {0x00, 0x11}, 0), (Bytes{0x11, 0x12, 0x01, 0x24}));

    Send(deck, {0x20, 0x10}, 0);  // to the end, 1 h 59 min of tape away: 143 s at 50x
    // The 200 s leave room beyond the 143 s needed, so the deck must stop by itself at the last
    // frame and not run past it.
    deck.Advance(200 * kSecond);
    EXPECT_EQ(deck.Mode(), Transport::Stop);
    EXPECT_TRUE(Bit(deck, 8, 4));  // end of tape
    EXPECT_EQ(deck.TimecodeText(), "02:59:00:00");
}

// ---- The recorded timecode and the servo -------------------------------------------------

// The archive tape: labels as the count to 01:10:00:00, then from 10:00:00:00; 01:30:00:00 to
// 01:40:00:00 repeats 10:10:00:00 to 10:20:00:00; from 02:00:00:00 labels from 00:40:00:00.
DeckConfig ArchiveTape(const char* more = "") {
    machctl::emulator::DeckSettings settings;
    std::string error;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList(
        std::string("personality=archive-tape,") + more, &settings, &error))
        << error;
    return settings.config;
}

DeckConfig At(DeckConfig config, machctl::emulator::Label position) {
    config.position = position;
    return config;
}

// A time sense's label as text: kind 01 LTC, 02 VITC, 04 timer-1.
std::string TimeRead(DeckModel& deck, unsigned char kind, std::uint64_t atUs) {
    const Bytes reply = Send(deck, {0x61, 0x0C, kind}, atUs);
    if (reply.size() != 7) {
        return "no time";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x", reply[5] & 0x3F, reply[4], reply[3],
                  reply[2] & 0x3F);
    return text;
}

TEST(DeckModel, LtcAndVitcReadTheRecordedLabelsAndTheTimersTheCount) {
    struct Case {
        machctl::emulator::Label position;
        const char* label;
    };
    const Case cases[] = {
        {{0, 59, 0, 0}, "00:59:00:00"}, {{1, 9, 59, 29}, "01:09:59:29"},
        {{1, 10, 0, 0}, "10:00:00:00"}, {{1, 29, 59, 29}, "10:19:59:29"},
        {{1, 30, 0, 0}, "10:10:00:00"}, {{1, 39, 59, 29}, "10:19:59:29"},
        {{1, 40, 0, 0}, "10:30:00:00"}, {{1, 59, 59, 29}, "10:49:59:29"},
        {{2, 0, 0, 0}, "00:40:00:00"},  {{2, 59, 0, 0}, "01:39:00:00"},
    };
    for (const Case& c : cases) {
        DeckModel deck(At(ArchiveTape(), c.position));
        SCOPED_TRACE(deck.TimecodeText());
        EXPECT_EQ(TimeRead(deck, 0x01, 0), c.label);
        EXPECT_EQ(TimeRead(deck, 0x02, 0), c.label);
        EXPECT_EQ(TimeRead(deck, 0x04, 0), deck.TimecodeText().substr(0, 11));
    }
    // The tape moves on continuously through a break: two seconds of play from 01:09:59:00.
    DeckModel deck(At(ArchiveTape("servo-lock=0"), {1, 9, 59, 0}));
    Send(deck, {0x20, 0x01}, 0);
    EXPECT_EQ(TimeRead(deck, 0x01, kSecond / 2), "01:09:59:15");
    EXPECT_EQ(TimeRead(deck, 0x01, 2 * kSecond), "10:00:01:00");
    EXPECT_EQ(TimeRead(deck, 0x04, 2 * kSecond), "01:10:01:00");
}

// A cue goes to the first frame at or ahead of the tape carrying the label, else the last
// behind it; a label past every one the tape carries winds it to its end, which stops it with
// end of tape; a label missing between them gets a NAK and leaves the tape where it is.
TEST(DeckModel, CueOnATapeWhoseLabelsBreakAndRepeat) {
    struct Case {
        const char* what;
        machctl::emulator::Label from;
        Bytes cue;               // F S M H
        const char* landing;     // the count, or nullptr for a NAK
        bool endOfTape = false;  // stopped at the tape's end, not cued
    };
    const Case cases[] = {
        {"the first of two ahead", {1, 0, 0, 0}, {0x00, 0x00, 0x15, 0x10}, "01:25:00:00"},
        {"past the first: the repeat", {1, 26, 0, 0}, {0x00, 0x00, 0x15, 0x10}, "01:35:00:00"},
        {"none ahead: the last behind", {1, 50, 0, 0}, {0x00, 0x00, 0x15, 0x10}, "01:35:00:00"},
        {"here", {1, 25, 0, 0}, {0x00, 0x00, 0x15, 0x10}, "01:25:00:00"},
        {"ahead though nearer behind", {2, 10, 0, 0}, {0x00, 0x00, 0x05, 0x01}, "02:25:00:00"},
        {"behind, before the first break", {1, 50, 0, 0}, {0x00, 0x00, 0x05, 0x01}, "02:25:00:00"},
        {"a label the tape does not carry", {1, 0, 0, 0}, {0x00, 0x00, 0x00, 0x05}, nullptr},
        {"the highest label", {1, 0, 0, 0}, {0x29, 0x59, 0x49, 0x10}, "01:59:59:29"},
        {"past the highest label", {1, 0, 0, 0}, {0x00, 0x00, 0x50, 0x10}, "02:59:00:00", true},
        {"past every label, from the end",
         {2, 59, 0, 0},
         {0x00, 0x00, 0x00, 0x20},
         "02:59:00:00",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckModel deck(At(ArchiveTape(), c.from));
        Bytes cue = {0x24, 0x31};
        cue.insert(cue.end(), c.cue.begin(), c.cue.end());
        const Bytes reply = Send(deck, cue, 0);
        deck.Advance(200 * kSecond);  // far enough at 50x for any cue on two hours of tape
        if (c.landing == nullptr) {
            EXPECT_EQ(reply, (Bytes{0x11, 0x12, 0x01, 0x24}));
            EXPECT_EQ(deck.Mode(), Transport::Stop);
            EXPECT_EQ(deck.TimecodeText(), "01:00:00:00");
            continue;
        }
        EXPECT_EQ(reply, (Bytes{0x10, 0x01, 0x11}));
        EXPECT_EQ(deck.Mode(), c.endOfTape ? Transport::Stop : Transport::Cued);
        EXPECT_EQ(Bit(deck, 2, 0), !c.endOfTape);  // cue-up complete
        EXPECT_EQ(Bit(deck, 8, 4), c.endOfTape);
        EXPECT_EQ(deck.TimecodeText(), c.landing);
    }
    // On a continuous tape a label before its first is one it does not carry; one after its
    // last sends it forward (fast forward's bit) to its end.
    DeckModel plain(DeckConfig{});
    EXPECT_EQ(Send(plain, {0x24, 0x31, 0x00, 0x00, 0x10, 0x00}, 0),
              (Bytes{0x11, 0x12, 0x01, 0x24}));
    EXPECT_EQ(Send(plain, {0x24, 0x31, 0x00, 0x00, 0x00, 0x03}, 0), (Bytes{0x10, 0x01, 0x11}));
    plain.Advance(kSecond);
    EXPECT_EQ(plain.Mode(), Transport::Cueing);
    EXPECT_TRUE(Bit(plain, 1, 2));
    plain.Advance(200 * kSecond);
    EXPECT_EQ(plain.Mode(), Transport::Stop);
    EXPECT_TRUE(Bit(plain, 8, 4));
}

// The servo locks its lock time after play speed and unlocks out of play and record; until it
// locks, LTC and VITC repeat the label at which play began while the timers count on.
TEST(DeckModel, TheServoLocksAfterPlayStartsAndTheLabelHoldsTillThen) {
    DeckConfig config;
    config.servoLockUs = 500000;
    DeckModel deck(config);
    Send(deck, {0x20, 0x01}, 0);
    for (std::uint64_t at : {std::uint64_t{0}, kSecond / 10, kSecond / 2 - 1}) {
        EXPECT_EQ(TimeRead(deck, 0x01, at), "01:00:00:00") << at;
        EXPECT_FALSE(Bit(deck, 2, 7)) << at;
    }
    EXPECT_EQ(TimeRead(deck, 0x04, kSecond / 2 - 1), "01:00:00:14");
    EXPECT_EQ(TimeRead(deck, 0x01, kSecond / 2), "01:00:00:15");
    EXPECT_TRUE(Bit(deck, 2, 7));
    Send(deck, {0x20, 0x02}, kSecond / 2);  // record from play keeps the lock
    EXPECT_TRUE(Bit(deck, 2, 7));
    Send(deck, {0x21, 0x13, 0x60}, kSecond);  // shuttle at 10x: unlocked, the labels follow
    EXPECT_FALSE(Bit(deck, 2, 7));
    EXPECT_EQ(TimeRead(deck, 0x01, kSecond + kSecond / 10), "01:00:02:00");
    Send(deck, {0x20, 0x01}, 2 * kSecond);  // play again, at 01:00:11:00
    EXPECT_EQ(TimeRead(deck, 0x01, 2 * kSecond + kSecond / 4), "01:00:11:00");
    EXPECT_FALSE(Bit(deck, 2, 7));
    EXPECT_EQ(TimeRead(deck, 0x01, 2 * kSecond + kSecond / 2), "01:00:11:15");
    EXPECT_TRUE(Bit(deck, 2, 7));
    Send(deck, {0x20, 0x00}, 3 * kSecond);
    EXPECT_FALSE(Bit(deck, 2, 7));

    // With mass the lock time counts from when the tape reaches play speed: 20 ms at 50 x a
    // second from a stop.
    config.rampPerSecond = 50;
    DeckModel heavy(config);
    Send(heavy, {0x20, 0x01}, 0);
    heavy.Advance(kSecond / 2 + 19999);
    EXPECT_FALSE(Bit(heavy, 2, 7));
    heavy.Advance(kSecond / 2 + 20000);
    EXPECT_TRUE(Bit(heavy, 2, 7));
}

// On a damaged stretch the servo unlocks and LTC and VITC repeat the label read before it,
// while the timers count on; past its end the servo locks again after its lock time.
TEST(DeckModel, ADamagedStretchUnlocksTheServoAndHoldsTheLabel) {
    struct Read {
        std::uint64_t atUs;
        const char* ltc;
        const char* timer;
        bool locked;
    };
    struct Case {
        const char* options;
        std::vector<Read> reads;
    };
    const Case cases[] = {
        {"servo-lock=500",
         {{kSecond / 2, "01:00:09:15", "01:00:09:15", true},
          {kSecond - 1, "01:00:09:29", "01:00:09:29", true},
          {kSecond, "01:00:09:29", "01:00:10:00", false},  // on the stretch
          {kSecond * 5 / 2, "01:00:09:29", "01:00:11:15", false},
          {kSecond * 32 / 10, "01:00:09:29", "01:00:12:06", false},  // left at 3 s
          {kSecond * 7 / 2, "01:00:12:15", "01:00:12:15", true}}},
        {"servo-lock=0",
         {{kSecond * 3 / 2, "01:00:09:29", "01:00:10:15", false},
          {kSecond * 3, "01:00:12:00", "01:00:12:00", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(machctl::emulator::ApplyDeckOptionList(
            std::string("start=01:00:09:00,damage=01:00:10:00-01:00:12:00,") + c.options, &settings,
            &error))
            << error;
        DeckModel deck(settings.config);
        Send(deck, {0x20, 0x01}, 0);
        for (const Read& read : c.reads) {
            SCOPED_TRACE(read.atUs);
            EXPECT_EQ(TimeRead(deck, 0x01, read.atUs), read.ltc);
            EXPECT_EQ(TimeRead(deck, 0x02, read.atUs), read.ltc);
            EXPECT_EQ(TimeRead(deck, 0x04, read.atUs), read.timer);
            EXPECT_EQ(Bit(deck, 2, 7), read.locked);
            EXPECT_EQ(deck.InDamage(), std::string(read.timer) >= "01:00:10:00" &&
                                           std::string(read.timer) < "01:00:12:00");
        }
    }
    // Wound into it from ahead, the label read last is the one after it; a deck standing on it
    // from the start reads the one before it.
    machctl::emulator::DeckSettings settings;
    std::string error;
    ASSERT_TRUE(machctl::emulator::ApplyDeckOptionList(
        "start=01:00:20:00,damage=01:00:10:00-01:00:12:00", &settings, &error));
    DeckModel deck(settings.config);
    Send(deck, {0x20, 0x20}, 0);                                  // rewind at 50 x
    EXPECT_EQ(TimeRead(deck, 0x01, kSecond / 5), "01:00:12:00");  // at 01:00:10:00
    EXPECT_EQ(TimeRead(deck, 0x04, kSecond / 5), "01:00:10:00");
    DeckModel standing(At(settings.config, {1, 0, 11, 0}));
    EXPECT_EQ(TimeRead(standing, 0x01, 0), "01:00:09:29");
}

// ---- The position record -----------------------------------------------------------------

// The record tells the label recorded under the heads at any instant: a deck that only takes
// the commands keeps it, and its twin, read between them at odd moments, reads the labels it
// gives (the servo locking at once), across the archive tape's breaks in both directions, a
// cue, a frame step and the tape's end.
TEST(DeckModel, ThePositionRecordTellsTheLabelAtAnyInstant) {
    const DeckConfig config = At(ArchiveTape("servo-lock=0"), {1, 9, 50, 0});
    struct Command {
        std::uint64_t atUs;
        Bytes block;
    };
    const std::uint64_t ms = 1000;
    const Command commands[] = {
        {0, {0x20, 0x01}},                   // play across 01:10:00:00
        {15 * kSecond, {0x21, 0x23, 0x60}},  // shuttle back at 10 x across it again
        {17 * kSecond, {0x20, 0x00}},        // stop
        {18 * kSecond, {0x24, 0x31, 0x00, 0x00, 0x15, 0x10}},  // cue to 10:15:00:00, twice there
        {30 * kSecond, {0x20, 0x14}},                          // a frame forward
        {31 * kSecond, {0x20, 0x10}},                          // fast forward to the end
    };
    DeckModel recorded(config);
    std::vector<machctl::emulator::PositionMark> record;
    recorded.SetPositionListener(
        [&record](const machctl::emulator::PositionMark& mark) { record.push_back(mark); });
    DeckModel read(config);
    std::size_t next = 0;
    int reads = 0;
    for (std::uint64_t at = 0; at < 200 * kSecond; at += 37 * ms + 1) {
        for (; next < std::size(commands) && commands[next].atUs <= at; ++next) {
            Send(recorded, commands[next].block, commands[next].atUs);
            Send(read, commands[next].block, commands[next].atUs);
        }
        recorded.Advance(at);
        read.Advance(at);
        machctl::emulator::TapeAt tape;
        ASSERT_TRUE(machctl::emulator::TapeAtTime(record, at * 1000, config.format, &tape));
        const long label = machctl::emulator::CountOf(read.TapeLabel(), config.format);
        ASSERT_EQ(static_cast<long>(std::floor(tape.label)), label)
            << "at " << at << " us, " << read.TimecodeText();
        ASSERT_EQ(tape.mode, read.Mode()) << at;
        ++reads;
    }
    EXPECT_GT(reads, 5000);
    EXPECT_EQ(read.TimecodeText(), "02:59:00:00");
    // An entry for each command, each break passed, the cue's arrival and the tape's end, in
    // the order of their times, and each line reads back as it was written.
    EXPECT_GE(record.size(), 12u);
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(record[i - 1].atUs, record[i].atUs) << i;
        }
        const std::string line = machctl::emulator::PositionLine(record[i], config.format);
        machctl::emulator::PositionMark back;
        ASSERT_TRUE(machctl::emulator::ParsePositionLine(line, &back)) << line;
        EXPECT_EQ(machctl::emulator::PositionLine(back, config.format), line);
    }
    EXPECT_EQ(machctl::emulator::PositionLine(record[0], config.format),
              "0 125700.000 stop 0.0000 01:09:50:00");
    for (const char* bad : {"", "1000 1.0 stop 0", "1000 1.0 sideways 0 01:00:00:00",
                            "1500 1.0 stop 0 01:00:00:00", "1000 1.0 stop 0 01:00:00:00 more"}) {
        machctl::emulator::PositionMark mark;
        EXPECT_FALSE(machctl::emulator::ParsePositionLine(bad, &mark)) << bad;
    }
}

// ---- Timing and faults ---------------------------------------------------------------------

Bytes Replies(machctl::emulator::EmulatedDeck& deck, const Bytes& block, std::uint64_t atUs,
              std::vector<std::uint64_t>* times = nullptr) {
    // Unlike Send, this goes through the decoder, so the block must carry its checksum. Times are
    // appended to the vector if one is given, one for each reply byte.
    Bytes bytes;
    for (const auto& out : deck.Receive(block.data(), block.size(), atUs)) {
        bytes.push_back(out.byte);
        if (times != nullptr) {
            times->push_back(out.atUs);
        }
    }
    return bytes;
}

TEST(EmulatedDeck, ReplyTimingAndWireSpeed) {
    machctl::emulator::ReplyTiming timing;
    timing.delayUs = 3000;
    timing.wireSpeed = true;
    machctl::emulator::EmulatedDeck deck(DeckConfig{}, timing, {});
    std::vector<std::uint64_t> times;
    EXPECT_EQ(Replies(deck, {0x20, 0x01, 0x21}, 1000, &times), (Bytes{0x10, 0x01, 0x11}));
    // The block arrives at 1000 and the delay is 3000, so the first byte leaves at 4000. Wire
    // speed then spaces the bytes 286 us apart instead of sending them together.
    EXPECT_EQ(times, (std::vector<std::uint64_t>{4000, 4286, 4572}));
    // A bad checksum gets the checksum NAK.
    EXPECT_EQ(Replies(deck, {0x20, 0x01, 0x22}, 10000), (Bytes{0x11, 0x12, 0x04, 0x27}));
}

// A deck with a fault thrown, as the option gives it.
machctl::emulator::EmulatedDeck FaultyDeck(const char* fault) {
    machctl::emulator::DeckSettings settings;
    std::string error;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOption("fault", fault, &settings, &error)) << fault;
    return machctl::emulator::EmulatedDeck(settings.config, settings.timing, settings.faults);
}

TEST(EmulatedDeck, FaultSwitches) {
    struct Case {
        const char* fault;
        std::vector<Bytes> replies;  // to three plays in a row
    };
    const Bytes ack = {0x10, 0x01, 0x11};
    const Case cases[] = {
        {"no-reply", {{}, {}, {}}},
        {"partial", {{0x10, 0x01}, {0x10, 0x01}, {0x10, 0x01}}},
        {"checksum", {{0x10, 0x01, 0xEE}, {0x10, 0x01, 0xEE}, {0x10, 0x01, 0xEE}}},
        {"nak", std::vector<Bytes>(3, {0x11, 0x12, 0x01, 0x24})},
        {"drop-first=2", {{}, {}, ack}},
        {"drop-line=1", {ack, {}, {}}},
        {"pause-line=1:15", {ack, {}, ack}},  // deaf from 20 ms to 35 ms
        {"pause-line=0:50", {{}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        machctl::emulator::EmulatedDeck deck = FaultyDeck(c.fault);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Replies(deck, {0x20, 0x01, 0x21}, i * 20000), c.replies[i]) << i;
        }
    }
    machctl::emulator::EmulatedDeck deck = FaultyDeck("garbage");
    const Bytes reply = Replies(deck, {0x20, 0x01, 0x21}, 0);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_NE(reply, ack);
}

// A deck that refuses cue-ups, and one that winds to the point and never completes the cue.
TEST(EmulatedDeck, CueFaults) {
    struct Case {
        const char* fault;
        std::vector<Bytes> replies;  // to three cues to 01:02:00:00, 10 s apart
        Transport after;             // the transport 10 s after the last
    };
    const Bytes ack = {0x10, 0x01, 0x11};
    const Bytes nak = {0x11, 0x12, 0x01, 0x24};
    const Case cases[] = {
        {"refuse-cue=2", {nak, nak, ack}, Transport::Cued},
        {"refuse-cue", {nak, nak, nak}, Transport::Stop},
        {"cue-stall", {ack, ack, ack}, Transport::Cueing},
    };
    const Bytes cue = Encode(0x20, 0x31, {0x00, 0x00, 0x02, 0x01});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        machctl::emulator::EmulatedDeck deck = FaultyDeck(c.fault);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Replies(deck, cue, i * 10 * kSecond), c.replies[i]) << i;
        }
        EXPECT_EQ(Replies(deck, {0x20, 0x01, 0x21}, 30 * kSecond), ack);  // others are taken
        Send(deck.Model(), {0x20, 0x00}, 30 * kSecond);
        Replies(deck, cue, 30 * kSecond);
        deck.Model().Advance(40 * kSecond);
        EXPECT_EQ(deck.Model().Mode(), c.after);
        if (c.after != Transport::Stop) {
            EXPECT_EQ(deck.Model().TimecodeText(), "01:02:00:00");
        }
        // A stalled cue reports the seek's direction and never cue-up complete.
        EXPECT_EQ(Bit(deck.Model(), 1, 2), c.after == Transport::Cueing);
        EXPECT_EQ(Bit(deck.Model(), 2, 0), c.after == Transport::Cued);
    }
}

TEST(DeckSettings, OptionsAndPersonalities) {
    machctl::emulator::DeckSettings settings;
    std::string error;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList(
        "format=df,start=01:10:00;00,delay=5,personality=usb-adapter,local", &settings, &error))
        << error;
    EXPECT_EQ(settings.config.format, TapeFormat::DropFrame2997);
    EXPECT_EQ(settings.config.position.minutes, 10);
    machctl::emulator::DeckSettings moved;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList("start=00:10:00:00,tape-start=00:00:00:00",
                                                       &moved, &error))
        << error;
    EXPECT_EQ(settings.timing.delayUs, 5000u);
    EXPECT_EQ(settings.faults.lateReplyUs, 14000u);
    EXPECT_TRUE(settings.config.local);
    machctl::emulator::DeckSettings heavy;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList("response=25,ramp=80", &heavy, &error));
    EXPECT_EQ(heavy.config.responseUs, 25000u);
    EXPECT_EQ(heavy.config.rampPerSecond, 80.0);
    machctl::emulator::DeckSettings tape;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList(
        "servo-lock=250,break=10:00:00:00@01:10:00:00,break=00:00:00:00@02:00:00:00,"
        "repeat=10:00:00:00-10:05:00:00@01:30:00:00,fault=pause-line=3:2000",
        &tape, &error))
        << error;
    EXPECT_EQ(tape.config.servoLockUs, 250000u);
    ASSERT_EQ(tape.config.breaks.size(), 2u);
    EXPECT_EQ(tape.config.breaks[1].at.hours, 2);
    ASSERT_EQ(tape.config.repeats.size(), 1u);
    EXPECT_EQ(tape.config.repeats[0].end.minutes, 5);
    EXPECT_EQ(tape.faults.pauseLineAfter, 3u);
    EXPECT_EQ(tape.faults.pauseLineUs, 2000000u);
    machctl::emulator::DeckSettings damaged;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList(
        "damage=01:00:10:00-01:00:12:00,damage=01:00:12:00-01:00:13:00,fault=refuse-cue=3,"
        "fault=cue-stall",
        &damaged, &error))
        << error;
    ASSERT_EQ(damaged.config.damage.size(), 2u);
    EXPECT_EQ(damaged.config.damage[0].to.seconds, 12);
    EXPECT_EQ(damaged.faults.refuseCues, 3u);
    EXPECT_TRUE(damaged.faults.cueStall);
    machctl::emulator::DeckSettings personality;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList("personality=damaged-tape,format=pal",
                                                       &personality, &error))
        << error;
    EXPECT_EQ(personality.config.damage.size(), 1u);
    EXPECT_EQ(personality.config.breaks.size(), 1u);
    EXPECT_EQ(personality.config.servoLockUs, 300000u);
    // A break may fall where a repeated stretch ends; machctl-deck takes a value for each
    // option that has one.
    machctl::emulator::DeckSettings touching;
    EXPECT_TRUE(machctl::emulator::ApplyDeckOptionList(
        "repeat=01:00:00:00-01:10:00:00@01:30:00:00,break=05:00:00:00@01:40:00:00", &touching,
        &error))
        << error;
    for (const char* key :
         {"response", "ramp", "servo-lock", "break", "repeat", "damage", "fault"}) {
        EXPECT_TRUE(machctl::emulator::DeckOptionTakesValue(key)) << key;
    }
    EXPECT_FALSE(machctl::emulator::DeckOptionTakesValue("wire-speed"));
    // A start the tape cannot hold, or a label drop-frame counting skips, is refused.
    const char* bad[] = {"delay=9",
                         "format=24",
                         "start=25:00:00:00",
                         "start=00:10:00:00",
                         "start=03:00:00:00",
                         "format=df,start=01:01:00;00",
                         "personality=vintage",
                         "fault=melt",
                         "colour=red",
                         "response=1001",
                         "ramp=-1",
                         "servo-lock=10001",
                         "servo-lock=-1",
                         "break=10:00:00:00",
                         "break=10:00:00:00@",
                         "break=10:00:00:00@03:00:00:00",
                         "break=10:00:00:25@01:10:00:00,format=pal",
                         "format=df,break=10:01:00;00@01:10:00:00",
                         "break=10:00:00:00@01:10:00:00,break=11:00:00:00@01:10:00:00",
                         "repeat=10:10:00:00@01:30:00:00",
                         "repeat=10:10:00:00-10:05:00:00@01:30:00:00",
                         "repeat=10:10:00:00-10:10:00:00@01:30:00:00",
                         "repeat=01:00:00:00-02:00:00:00@02:30:00:00",
                         "repeat=01:00:00:00-01:10:00:00@00:10:00:00",
                         "repeat=01:00:00:00-01:10:00:00@01:30:00:00,"
                         "repeat=01:00:00:00-01:10:00:00@01:35:00:00",
                         "repeat=01:00:00:00-01:10:00:00@01:30:00:00,break=05:00:00:00@01:35:00:00",
                         "fault=pause-line=1",
                         "fault=pause-line=1:0",
                         "fault=pause-line=1:10001",
                         "damage=01:00:10:00",
                         "damage=01:00:12:00-01:00:10:00",
                         "damage=01:00:10:00-01:00:10:00",
                         "damage=02:58:00:00-03:00:00:00",
                         "damage=01:00:00:00-01:00:10:00,damage=01:00:05:00-01:00:20:00",
                         "fault=refuse-cue=0",
                         "fault=refuse-cue=x",
                         "fault=cue-stall=1"};
    for (const char* option : bad) {
        SCOPED_TRACE(option);
        machctl::emulator::DeckSettings fresh;
        EXPECT_FALSE(machctl::emulator::ApplyDeckOptionList(option, &fresh, &error));
        EXPECT_FALSE(error.empty());
    }
    for (const auto& personality : machctl::emulator::Personalities()) {
        machctl::emulator::DeckSettings fresh;
        EXPECT_TRUE(
            machctl::emulator::ApplyDeckOption("personality", personality.name, &fresh, &error));
    }
}

// Whatever bytes arrive, the deck answers only with well-formed blocks.
TEST(EmulatedDeck, ArbitraryBytesGetWellFormedAnswers) {
    machctl::emulator::EmulatedDeck deck(DeckConfig{}, {}, {});
    std::uint32_t random = 12345;
    std::uint64_t now = 0;
    machctl::device::BlockDecoder replies;
    for (int i = 0; i < 200000; ++i) {
        random = random * 1103515245u + 12345u;
        const unsigned char byte = static_cast<unsigned char>(random >> 16);
        now += (random >> 8) % 4 == 0 ? 12000 : 300;  // now and then a gap that abandons
        for (const auto& out : deck.Receive(&byte, 1, now)) {
            const auto result = replies.Feed(out.byte, 0);
            ASSERT_NE(result, machctl::device::BlockDecoder::Result::BadChecksum);
        }
    }
    EXPECT_GT(deck.CommandsReceived(), 1000u);
    EXPECT_EQ(replies.DeadlineUs(), UINT64_MAX);  // no reply left half sent
}

}  // namespace
