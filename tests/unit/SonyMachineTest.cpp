/*
 * The tests run a CSonyMachine against a scripted deck and compare the exact bytes sent, the code
 * returned and the state kept afterwards. A test queues replies with Script under the first two
 * bytes of a command; once that queue is used up, the deck gives its usual answer. Frames sent
 * pile up in deck->frames, so tests that count them after earlier traffic clear the list first.
 * Most bodies start with Connect, while those that need port 0 or a refused primitive build their
 * own deck and call EstablishCommunication themselves. Tables of commands, states, times and
 * speeds hold the protocol's expected values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/SimDevices.h"
#include "tests/support/SonyTestMachine.h"
#include "tests/support/TestNames.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::Bytes;
using machctl_test::kAckReply;
using machctl_test::kNakReply;
using machctl_test::kSilence;
using machctl_test::WithChecksum;

// Packs the four fields as plain binary, one byte each, hours on top: At(1, 2, 3, 4) gives
// 0x01020304. Nothing is masked, so a field above 255 would spill into its neighbour.
CTimeCode At(unsigned h, unsigned m, unsigned s, unsigned f) {
    CTimeCode value;
    value.SetEncodedTimeCodeHMSF(static_cast<long>(h << 24 | m << 16 | s << 8 | f));
    return value;
}

// One row of the command table. The last byte of frame is the low byte of the sum of those before
// it, as in 20 + 01 = 21, and the first two bytes double as the key for Script.
struct Command {
    const char* name;
    std::function<long(CSonyMachine&)> run;
    Bytes frame;
    // Returned when the deck refuses all three attempts. Pause shares the shuttle code because it
    // goes out as a shuttle frame with speed byte 00.
    long refusalCode;
};

// The table is built on the first call and then shared by reference, so tests must treat it as
// read-only. A row added here is at once checked for its frame, its refusal code and its behaviour
// before connection.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"Play", [](CSonyMachine& m) { return m.Play(); }, {0x20, 0x01, 0x21}, MACHERR_PLAY_FAILED},
        {"Stop", [](CSonyMachine& m) { return m.Stop(); }, {0x20, 0x00, 0x20}, MACHERR_STOP_FAILED},
        {"Rewind",
         [](CSonyMachine& m) { return m.Rewind(); },
         {0x20, 0x20, 0x40},
         MACHERR_REWIND_FAILED},
        {"FastForward",
         [](CSonyMachine& m) { return m.FastForward(); },
         {0x20, 0x10, 0x30},
         MACHERR_FAST_FORWARD_FAILED},
        {"Eject",
         [](CSonyMachine& m) { return m.Eject(); },
         {0x20, 0x0F, 0x2F},
         MACHERR_EJECT_FAILED},
        {"ReleaseTape",
         [](CSonyMachine& m) { return m.ReleaseTape(); },
         {0x20, 0x04, 0x24},
         MACHERR_RELEASE_TAPE_FAILED},
        {"Pause",
         [](CSonyMachine& m) { return m.Pause(); },
         {0x21, 0x11, 0x00, 0x32},
         MACHERR_SHUTTLE_FAILED},
        {"Shuttle(1.0)",
         [](CSonyMachine& m) { return m.Shuttle(1.0); },
         {0x21, 0x11, 0x40, 0x72},
         MACHERR_SHUTTLE_FAILED},
        {"Cue(01:02:03:04)",
         [](CSonyMachine& m) {
             // The time goes out in BCD with frames first and hours last, the reverse of the
             // packed word: 01:02:03:04 becomes 04 03 02 01.
             CTimeCode target = At(1, 2, 3, 4);
             return m.Cue(target);
         },
         {0x24, 0x31, 0x04, 0x03, 0x02, 0x01, 0x5F},
         MACHERR_CUE_FAILED},
        {"Cue(23:59:59:29)",
         [](CSonyMachine& m) {
             // This row makes the checksum overflow: 24 + 31 + 29 + 59 + 59 + 23 is 0x153, and the
             // low byte 53 is sent.
             CTimeCode target = At(23, 59, 59, 29);
             return m.Cue(target);
         },
         {0x24, 0x31, 0x29, 0x59, 0x59, 0x23, 0x53},
         MACHERR_CUE_FAILED},
        // An hours field of 165 goes out by the BCD rule as 0x05.
        {"Cue(165:00:00:00)",
         [](CSonyMachine& m) {
             // The tens digit of 165 is 16, and 16 shifted up four bits is 0x100, which does not
             // fit in a byte. The units digit 5 is what remains.
             CTimeCode target = At(165, 0, 0, 0);
             return m.Cue(target);
         },
         {0x24, 0x31, 0x00, 0x00, 0x00, 0x05, 0x5A},
         MACHERR_CUE_FAILED},
    };
    return commands;
}

class SonyMachineTest : public SonyTest {};

TEST_F(SonyMachineTest, NewMachineIsAnIdleSonyAndSendsNothing) {
    // A separate machine, so nothing the fixture has done can show in its state. The empty call
    // log at the end proves that construction touches no device.
    SonyProbe fresh;
    EXPECT_EQ(fresh.GetSerialMachineType(), eSerialMachineSony);
    EXPECT_EQ(machctl_test::NameOf(fresh.GetNameOfDevice()), "Sony");
    for (unsigned char byte : fresh.Status().m_Data) {
        EXPECT_EQ(byte, 0);
    }
    EXPECT_TRUE(machctl::sim::CallLog().empty());
}

TEST_F(SonyMachineTest, EachCommandSendsItsFrameAndTakesTheAcknowledgement) {
    Connect();
    for (const Command& command : Commands()) {
        SCOPED_TRACE(command.name);
        deck->frames.clear();
        EXPECT_EQ(command.run(machine), 0);
        // Comparing the whole list checks the count too: an acknowledged command is sent once and
        // not repeated.
        EXPECT_EQ(deck->frames, std::vector<Bytes>{command.frame});
    }
}

// 10 01 is the acknowledgement whatever its third byte; anything else is a refusal.
TEST_F(SonyMachineTest, OnlyTheFirstTwoBytesMakeTheAcknowledgement) {
    Connect();
    // The true sum of 10 and 01 is 11, so accepting 99 shows that the acknowledgement's checksum
    // is not tested.
    deck->Script(0x20, 0x01, {{0x10, 0x01, 0x99}});
    EXPECT_EQ(machine.Play(), 0);
    EXPECT_EQ(deck->frames.size(), 1u);
    // The first two replies carry correct checksums but have one wrong byte each, the second and
    // then the first, so both bytes must match. The third reply ends the retries.
    deck->Script(0x20, 0x01, {{0x10, 0x02, 0x12}, {0x11, 0x01, 0x12}, {0x10, 0x01, 0x11}});
    EXPECT_EQ(machine.Play(), 0);
    // The list was not cleared: one frame from the first Play and three from the second make four.
    EXPECT_EQ(deck->frames.size(), 4u);
}

TEST_F(SonyMachineTest, ThreeRefusalsGiveTheCommandsOwnCode) {
    Connect();
    for (const Command& command : Commands()) {
        SCOPED_TRACE(command.name);
        deck->frames.clear();
        // Exactly three refusals are queued. A fourth attempt would meet the deck's usual
        // acknowledgement and return 0, so the expected code also pins the limit on attempts.
        deck->Script(command.frame[0], command.frame[1], {kNakReply, kNakReply, kNakReply});
        EXPECT_EQ(command.run(machine), command.refusalCode);
        EXPECT_EQ(deck->frames.size(), 3u);
    }
}

// The last attempt decides; earlier outcomes are forgotten. A silent deck fails the exchange
// (five writes), a NAK is a refusal.
TEST_F(SonyMachineTest, TheLastAttemptDecides) {
    struct Case {
        const char* what;
        std::vector<Bytes> replies;
        long expected;
        std::size_t frames;
    };
    // Two retry levels meet here. A command makes up to three attempts, and on this port an
    // attempt that hears nothing writes its frame five times before it fails. Five silences
    // therefore use up one attempt, which is why a failed exchange followed by two refusals takes
    // 5 + 2 = 7 frames.
    const std::vector<Bytes> silentExchange(5, kSilence);
    // The first list is taken by value and extended, so silentExchange itself stays at five
    // entries and can be reused in several rows.
    auto then = [](std::vector<Bytes> a, const std::vector<Bytes>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"refused twice, then acknowledged", {kNakReply, kNakReply, kAckReply}, 0, 3},
        {"exchange failed, then refused twice", then(silentExchange, {kNakReply, kNakReply}),
         MACHERR_PLAY_FAILED, 7},
        {"refused twice, then the exchange failed", then({kNakReply, kNakReply}, silentExchange),
         MACHERR_RECEIVE_FAILED, 7},
        {"exchange failed, then acknowledged", then(silentExchange, {kAckReply}), 0, 6},
        {"three failed exchanges", then(silentExchange, then(silentExchange, silentExchange)),
         MACHERR_RECEIVE_FAILED, 15},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deck->frames.clear();
        deck->Script(0x20, 0x01, c.replies);
        EXPECT_EQ(machine.Play(), c.expected);
        EXPECT_EQ(deck->frames.size(), c.frames);
    }
}

TEST_F(SonyMachineTest, CommandsBeforeCommunicationFailWithoutSending) {
    // The deck is there but the machine never opens its port. That shows the port check comes
    // before a device call or a write is made.
    machctl_test::ScriptedDeck silentDeck(1);
    for (const Command& command : Commands()) {
        SCOPED_TRACE(command.name);
        EXPECT_EQ(command.run(machine), MACHERR_PORT_NOT_OPEN);
    }
    EXPECT_TRUE(machctl::sim::CallLog().empty());
    EXPECT_TRUE(silentDeck.frames.empty());
}

// On port 0 a read succeeds whatever arrived, so a reply buffer left from the previous
// command must not pass for the acknowledgement of one that got no answer.
TEST_F(SonyMachineTest, AStaleAcknowledgementIsNotTakenOnTheEncPort) {
    // On this port silence does not fail the read, so an attempt costs one write, and three
    // silences cover all three attempts of a command.
    machctl_test::ScriptedDeck encDeck(0);
    machine.SetSerialPortIndex(0);
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    // This puts a genuine 10 01 into the reply buffer. The commands below get no answer, so they
    // would wrongly succeed if the buffer were not reset before each exchange.
    EXPECT_EQ(machine.Play(), 0);
    encDeck.Script(0x20, 0x00, {kSilence, kSilence, kSilence});
    EXPECT_EQ(machine.Stop(), MACHERR_STOP_FAILED);
    encDeck.Script(0x21, 0x11, {kSilence, kSilence, kSilence});
    EXPECT_EQ(machine.Pause(), MACHERR_SHUTTLE_FAILED);
    CTimeCode target = At(1, 0, 0, 0);
    encDeck.Script(0x24, 0x31, {kSilence, kSilence, kSilence});
    EXPECT_EQ(machine.Cue(target), MACHERR_CUE_FAILED);
    // encDeck is destroyed when this body ends, before the fixture's machine, so the port is given
    // up while the deck still exists.
    machine.ReleaseHardware();
}

TEST_F(SonyMachineTest, ConfigurePortSetsQueuesAndTheLine) {
    EXPECT_EQ(machine.ConfigureSerialPort(), MACHERR_PORT_NOT_OPEN);
    machctl_test::ScriptedDeck sizingRefused(1);
    // The failure has to be armed before EstablishCommunication, which is where the port gets
    // configured.
    sizingRefused.device->Fail(machctl::sim::Primitive::SetQueueSizes);
    machine.SetSerialPortIndex(1);
    // Success is 1 here, unlike the commands, which return 0.
    ASSERT_EQ(machine.EstablishCommunication(), 1);  // a refused queue size is not fatal
    const auto& settings = sizingRefused.device->settings;
    // In the terms of the Win32 DCB, parity 1 is odd and stop bits 0 means one stop bit.
    EXPECT_EQ(settings.BaudRate, 38400u);
    EXPECT_EQ(settings.Parity, 1);
    EXPECT_EQ(settings.StopBits, 0);
    EXPECT_EQ(settings.ByteSize, 8);
    machine.ReleaseHardware();
}

// ---- Status sense --------------------------------------------------------------------------

Bytes StatusReply(unsigned char first, unsigned char second,
                  std::vector<std::pair<int, int>> bits) {
    // Two header bytes and fifteen status bytes make 17, and the checksum brings the reply to 18.
    Bytes reply = {first, second};
    reply.resize(17, 0);
    for (const auto& bit : bits) {
        // The pair is status byte and bit, so {1, 5} sets reply[3] to 0x20. The byte index must
        // stay within 0 to 14, or the write runs past the 17 bytes.
        reply[2 + bit.first] |= static_cast<unsigned char>(1u << bit.second);
    }
    return WithChecksum(reply);
}

TEST_F(SonyMachineTest, StatusRepliesAreTestedByTheirFirstTwoBytes) {
    Connect();
    const Bytes statusFrame = {0x61, 0x20, 0x0F, 0x90};
    Bytes wrongChecksum = StatusReply(0x7F, 0x20, {{1, 5}});
    // Inverting all the bits guarantees a checksum different from the right one. The reply is
    // still accepted at the first attempt, so status sense does not check it.
    wrongChecksum.back() ^= 0xFF;
    deck->Script(0x61, 0x20, {wrongChecksum});
    EXPECT_EQ(machine.GetStatus(), 0);
    EXPECT_EQ(machine.State(), eMachineStateStop);
    EXPECT_EQ(deck->frames, std::vector<Bytes>{statusFrame});

    deck->Script(0x61, 0x20, {StatusReply(0x72, 0x20, {{1, 0}})});  // count nibble ignored
    EXPECT_EQ(machine.GetStatus(), 0);
    EXPECT_EQ(machine.State(), eMachineStatePlay);

    deck->frames.clear();
    // A marker in the record. The replies below carry 0 in byte 9, so 5A can survive only if none
    // of them is copied.
    machine.Status().SetData9(0x5A);
    const unsigned char remoteBefore = machine.Remote();
    // The high nibble of the first byte must be 7 and the second byte must be 20: 8F and 6F fail
    // the first test, 7F 21 the second. Their local bit would clear the remote flag if one were
    // taken.
    deck->Script(0x61, 0x20,
                 {StatusReply(0x8F, 0x20, {{0, 0}}), StatusReply(0x7F, 0x21, {{0, 0}}),
                  StatusReply(0x6F, 0x20, {{0, 0}})});
    EXPECT_EQ(machine.GetStatus(), MACHERR_STATUS_FAILED);
    EXPECT_EQ(deck->frames.size(), 3u);
    // Refused replies reset the state to unknown, whereas a deck that does not answer at all
    // leaves it alone.
    EXPECT_EQ(machine.State(), eMachineStateUnknown);
    EXPECT_EQ(machine.Status().m_Data[9], 0x5A);  // the record and flags stay
    EXPECT_EQ(machine.Remote(), remoteBefore);

    // A malformed reply, then a well-formed one whose bits leave the state as it was.
    deck->Script(0x61, 0x20, {StatusReply(0x8F, 0x20, {}), StatusReply(0x7F, 0x20, {{1, 1}})});
    EXPECT_EQ(machine.GetStatus(), 0);
    EXPECT_EQ(machine.State(), eMachineStateUnknown);
}

TEST_F(SonyMachineTest, StatusWithoutAnAnswerChangesNothing) {
    Connect();
    machine.Prime(eMachineStatePlay);
    // Three attempts of five writes each, so the deck stays silent to the very end.
    deck->Script(0x61, 0x20, std::vector<Bytes>(15, kSilence));
    EXPECT_EQ(machine.GetStatus(), MACHERR_RECEIVE_FAILED);
    EXPECT_EQ(machine.State(), eMachineStatePlay);
}

// One row of the status table: the bits the deck reports and the state they must lead to.
// sendsStop marks a row where reading the status also makes the machine send a stop.
struct StateRow {
    const char* what;
    std::vector<std::pair<int, int>> bits;  // byte, bit
    EMachineState expected;
    bool sendsStop;
};

// The state set before each row, and so the expected result of rows whose bits decide nothing.
const EMachineState kBefore = eMachineStateRewind;

// Rows with two bits fix the order of the tests. For example {1, 0} with {1, 5} is status byte 1 =
// 0x21, play and stop together, and stop must win. Moving a test in the state logic can break such
// a row while the single-bit rows still pass.
const StateRow kStateRows[] = {
    {"cue-up complete in stop: cued, and held in stop", {{2, 0}, {1, 5}}, eMachineStateCued, true},
    {"cue-up complete on a still: cued", {{2, 0}, {2, 1}}, eMachineStateCued, false},
    {"cue-up bit while playing: play", {{2, 0}, {1, 0}}, eMachineStatePlay, false},
    {"shuttle still: pause", {{2, 5}, {2, 1}}, eMachineStatePause, false},
    {"shuttle before stop", {{2, 5}, {1, 5}}, eMachineStateShuttle, false},
    {"stop before play", {{1, 0}, {1, 5}}, eMachineStateStop, false},
    {"still before play", {{1, 0}, {2, 1}}, eMachineStatePause, false},
    {"play", {{1, 0}}, eMachineStatePlay, false},
    {"fast forward", {{1, 2}}, eMachineStateFastForward, false},
    {"rewind", {{1, 3}}, eMachineStateRewind, false},
    {"record leaves the state, before eject", {{1, 1}, {1, 4}}, kBefore, false},
    {"eject", {{1, 4}}, eMachineStateNoTape, false},
    {"tape unthreaded", {{0, 5}}, eMachineStateNoTape, false},
    {"jog", {{2, 4}}, eMachineStateJog, false},
    {"no bit: unchanged", {}, kBefore, false},
    {"bits the table does not read: unchanged", {{2, 3}, {2, 2}, {8, 4}}, kBefore, false},
};

TEST_F(SonyMachineTest, StateTableRowByRow) {
    Connect();
    const Bytes stopFrame = {0x20, 0x00, 0x20};
    for (const StateRow& row : kStateRows) {
        SCOPED_TRACE(row.what);
        // Without this a row would start from the state its predecessor left, and the unchanged
        // rows would depend on table order.
        machine.Prime(kBefore);
        deck->frames.clear();
        deck->Script(0x61, 0x20, {StatusReply(0x7F, 0x20, row.bits)});
        EXPECT_EQ(machine.GetStatus(), 0);
        EXPECT_EQ(machine.State(), row.expected);
        // Row 1's stop goes out inside the status transaction, before it returns.
        EXPECT_EQ(deck->CountFrames(stopFrame), row.sendsStop ? 1u : 0u);
    }
}

TEST_F(SonyMachineTest, CuedStaysCuedWhateverTheStopAnswers) {
    Connect();
    // The refusals are queued before GetStatus because the stop is sent from inside that call.
    // They affect neither its result nor the cued state.
    deck->Script(0x20, 0x00, {kNakReply, kNakReply, kNakReply});
    deck->Script(0x61, 0x20, {StatusReply(0x7F, 0x20, {{2, 0}, {1, 5}})});
    EXPECT_EQ(machine.GetStatus(), 0);
    EXPECT_EQ(machine.State(), eMachineStateCued);
}

TEST_F(SonyMachineTest, FlagsAndTheRecordFromEveryGoodReply) {
    Connect();
    // A marker in byte 15. The reply carries bytes 0 to 14, so this one has to keep its value.
    machine.Status().SetDataF(0xA5);
    deck->Script(0x61, 0x20, {StatusReply(0x7F, 0x20, {{1, 7}, {1, 5}, {14, 3}})});
    EXPECT_EQ(machine.GetStatus(), 0);
    EXPECT_EQ(machine.Remote(), 1);
    EXPECT_EQ(machine.StandBy(), 1);
    EXPECT_EQ(machine.Status().m_Data[14], 0x08);
    EXPECT_EQ(machine.Status().m_Data[15], 0xA5);  // byte 15 is never written by status sense
    // The opposite bits follow: local set, standby and byte 14 clear. Both flags and the record
    // must be able to fall as well as rise.
    deck->Script(0x61, 0x20, {StatusReply(0x7F, 0x20, {{0, 0}})});
    EXPECT_EQ(machine.GetStatus(), 0);
    EXPECT_EQ(machine.Remote(), 0);
    EXPECT_EQ(machine.StandBy(), 0);
    EXPECT_EQ(machine.Status().m_Data[14], 0);
}

TEST_F(SonyMachineTest, DeviceStateAndFlagsThroughTheBaseFilter) {
    Connect();
    // Nothing is scripted, so the deck answers from its own status bytes.
    deck->status[1] = 0x01;  // play
    EXPECT_EQ(machine.GetDeviceState(), eMachineStatePlay);
    EXPECT_EQ(machine.InRemoteMode(), 1);
    // Changing the deck alone changes the next answer, so InRemoteMode asks the deck again and
    // does not rely on the earlier reply.
    deck->status[0] = 0x01;  // local
    EXPECT_EQ(machine.InRemoteMode(), 0);
    EXPECT_EQ(machine.InStandByMode(), 0);
}

// ---- Timecode sense ------------------------------------------------------------------------

struct TimeCase {
    const char* what;
    Bytes reply;  // without checksum
    ETimeCodeFormat before;
    // Binary fields with hours on top, while the reply is BCD with frames first: 29 59 59 23
    // becomes 0x173B3B1D.
    long word;
    ETimeCodeFormat after;
};

TEST_F(SonyMachineTest, TimeRepliesAreDecodedAndTheFormatDeduced) {
    // The format comes from the raw frames byte. Bit 0x40 means drop-frame and is tested first,
    // since 0x44 is also above 0x24; otherwise a byte above 0x24 means non-drop, and a lower one
    // leaves the format as it was. Flags are masked only for the digits: seconds D9 become 59, or
    // 0x3B, and hours 63 become 23, or 0x17.
    const TimeCase cases[] = {
        {"plain",
         {0x74, 0x04, 0x04, 0x03, 0x02, 0x01},
         eTimeCodeFormatUndetermined,
         0x01020304,
         eTimeCodeFormatUndetermined},
        {"drop-frame flag",
         {0x74, 0x04, 0x44, 0x03, 0x02, 0x01},
         eTimeCodeFormatNonDrop,
         0x01020304,
         eTimeCodeFormatDropFrame},
        {"frames 25: non-drop",
         {0x74, 0x04, 0x25, 0x00, 0x00, 0x00},
         eTimeCodeFormatDropFrame,
         0x00000019,
         eTimeCodeFormatNonDrop},
        {"frames 24: undecided",
         {0x74, 0x04, 0x24, 0x00, 0x00, 0x00},
         eTimeCodeFormatDropFrame,
         0x00000018,
         eTimeCodeFormatDropFrame},
        {"colour-frame flag: above 0x24",
         {0x74, 0x04, 0x84, 0x00, 0x00, 0x00},
         eTimeCodeFormatUndetermined,
         0x00000004,
         eTimeCodeFormatNonDrop},
        {"VITC, last frame of the day",
         {0x74, 0x06, 0x29, 0x59, 0x59, 0x23},
         eTimeCodeFormatUndetermined,
         0x173B3B1D,
         eTimeCodeFormatNonDrop},
        {"flag bits of hours and seconds masked",
         {0x74, 0x04, 0x01, 0xD9, 0x80, 0x63},
         eTimeCodeFormatUndetermined,
         0x17003B01,
         eTimeCodeFormatUndetermined},
    };
    Connect();
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // No reply can bring back the undetermined format, so that case needs the reset call. The
        // other two are reached through a real reply.
        if (c.before == eTimeCodeFormatUndetermined) {
            machine.ResetTimeCodeFormatForNextPlay();
        } else {
            // Frames byte 0x40 carries the drop-frame flag, and 0x25 lies just above the 0x24
            // limit, so one reply sets either format whatever the previous case left.
            deck->Script(0x61, 0x0C,
                         {WithChecksum({0x74, 0x04,
                                        static_cast<unsigned char>(
                                            c.before == eTimeCodeFormatDropFrame ? 0x40 : 0x25),
                                        0, 0, 0})});
            CTimeCode primer;
            ASSERT_EQ(machine.GetTimeCode(primer), 0);
            ASSERT_EQ(machine.GetCurrentTimeCodeFormat(), c.before);
        }
        deck->frames.clear();
        deck->Script(0x61, 0x0C, {WithChecksum(c.reply)});
        // Starts with a definite format, so the undetermined cases show that the machine's format
        // is written into the caller's value as well.
        CTimeCode value(eTimeCodeFormatNonDrop);
        EXPECT_EQ(machine.GetTimeCode(value), 0);
        // The extra parentheses keep the commas of the inner list from splitting the macro's
        // arguments.
        EXPECT_EQ(deck->frames, (std::vector<Bytes>{{0x61, 0x0C, 0x03, 0x70}}));
        EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), c.word);
        EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), c.after);
        EXPECT_EQ(value.GetTimeCodeFormat(), c.after);
    }
}

TEST_F(SonyMachineTest, TimeSenseTriesTwentyTimesAndTheLastDecides) {
    Connect();
    CTimeCode value(eTimeCodeFormatDropFrame);
    value.SetEncodedTimeCodeHMSF(0x05060708);
    // Frames 0x25 would set the format to non-drop if this reply were accepted, which the
    // undetermined check further down would reveal.
    Bytes badChecksum = WithChecksum({0x74, 0x04, 0x25, 0, 0, 0});
    badChecksum.back() ^= 1;
    Bytes bothWrong = badChecksum;
    bothWrong[0] = 0x75;
    // Script appends to the queue, so these nineteen replies and the one after them fill the
    // twenty attempts. The last is wrong in both ways and brings the header's error code, not the
    // checksum's.
    deck->Script(0x61, 0x0C, std::vector<Bytes>(19, badChecksum));
    deck->Script(0x61, 0x0C, {bothWrong});
    EXPECT_EQ(machine.GetTimeCode(value), MACHERR_TIMECODE_FAILED);  // byte 0 is checked first
    EXPECT_EQ(deck->frames.size(), 20u);
    deck->Script(0x61, 0x0C, std::vector<Bytes>(20, badChecksum));
    EXPECT_EQ(machine.GetTimeCode(value), MACHERR_TIMECODE_CHECKSUM);
    // The caller's value and the machine's format are written only from a valid reply.
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x05060708);
    EXPECT_EQ(value.GetTimeCodeFormat(), eTimeCodeFormatDropFrame);
    EXPECT_EQ(machine.GetCurrentTimeCodeFormat(), eTimeCodeFormatUndetermined);

    deck->frames.clear();
    // One bad reply is followed by the deck's usual one, so the second attempt succeeds and the
    // call ends there.
    deck->Script(0x61, 0x0C, {badChecksum});
    EXPECT_EQ(machine.GetTimeCode(value), 0);
    EXPECT_EQ(deck->frames.size(), 2u);
    EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x01000000);  // the deck's usual reply
}

// ---- Shuttle -------------------------------------------------------------------------------

TEST_F(SonyMachineTest, ShuttleFramesFollowTheSpeedLaw) {
    struct Case {
        double speed;
        Bytes frame;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The second byte gives direction and range: 11 or 21 up to speed 1, 13 or 23 above it, with
    // 2x for reverse. The data byte is the ceiling of 32 log10(a) + 64 for the speed's magnitude
    // a, held within 0 to 255: speed 2 gives 73.63, so 74 or 4A. The double 0.01 lies slightly
    // above one hundredth, so the law yields a tiny positive number and data 01. For 0.1 the same
    // excess vanishes when the sum near 32 is rounded to a double, leaving 20.
    const Case cases[] = {
        {0.0, {0x21, 0x11, 0x00, 0x32}},       {-0.0, {0x21, 0x11, 0x00, 0x32}},
        {nan, {0x21, 0x11, 0x00, 0x32}},       {1.0, {0x21, 0x11, 0x40, 0x72}},
        {1.0000001, {0x21, 0x13, 0x41, 0x75}}, {-1.0, {0x21, 0x21, 0x40, 0x82}},
        {10.0, {0x21, 0x13, 0x60, 0x94}},      {-100.0, {0x21, 0x23, 0x80, 0xC4}},
        {0.5, {0x21, 0x11, 0x37, 0x69}},       {0.1, {0x21, 0x11, 0x20, 0x52}},
        {0.05, {0x21, 0x11, 0x17, 0x49}},      {-0.05, {0x21, 0x21, 0x17, 0x59}},
        {2.0, {0x21, 0x13, 0x4A, 0x7E}},       {0.001, {0x21, 0x11, 0x00, 0x32}},
        {0.01, {0x21, 0x11, 0x01, 0x33}},      {1e6, {0x21, 0x13, 0xFF, 0x33}},
        {-infinity, {0x21, 0x23, 0xFF, 0x43}},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        deck->frames.clear();
        EXPECT_EQ(machine.Shuttle(c.speed), 0);
        EXPECT_EQ(deck->frames, std::vector<Bytes>{c.frame});
        // NaN is unequal even to itself. The machine keeps the speed as it was asked for, not the
        // limited value that went into the frame.
        if (std::isnan(c.speed)) {
            EXPECT_TRUE(std::isnan(machine.GetShuttleSpeed()));
        } else {
            EXPECT_EQ(machine.GetShuttleSpeed(), c.speed);
        }
    }
}

// The data byte is the ceiling of 32 log10(a) + 64 formed in extended precision and rounded
// to a double. Where this platform's long double has that precision, compare every border
// of the law and its neighbouring doubles with that computation.
TEST_F(SonyMachineTest, ShuttleDataMatchesTheExtendedPrecisionLaw) {
    if (std::numeric_limits<long double>::digits < 64) {
        GTEST_SKIP() << "long double has no extended precision here";
    }
    Connect();
    for (int k = 0; k <= 256; ++k) {
        // The speed at which the law yields exactly k: k = 64 gives 1, k = 96 gives 10, and k = 0
        // and 256 give 0.01 and a million, the two ends of the range.
        const double border = static_cast<double>(std::pow(10.0L, (k - 64) / 32.0L));
        // The ceiling steps from k to k + 1 at the border, so the nearest doubles on both sides
        // are where a less precise formula would first differ.
        for (double a : {std::nextafter(border, 0.0), border, std::nextafter(border, 1e300)}) {
            const double x =
                static_cast<double>(32.0L * std::log10(static_cast<long double>(a)) + 64.0L);
            const double ceiling = std::ceil(x);
            // The limits are applied before the conversion to int, as the machine must do for a
            // byte: k = 256 gives 255.
            const int expected =
                ceiling > 255 ? 255 : (ceiling < 0 ? 0 : static_cast<int>(ceiling));
            deck->frames.clear();
            ASSERT_EQ(machine.Shuttle(a), 0);
            ASSERT_EQ(deck->frames.size(), 1u);
            // Hexfloat prints the exact double, as neighbouring values could look the same in
            // short decimal form.
            EXPECT_EQ(deck->frames[0][2], expected) << std::hexfloat << a;
        }
    }
}

TEST_F(SonyMachineTest, ShuttleKeepsTheSpeedWhenRefused) {
    Connect();
    // Speed 3 is above 1, so it goes out as 21 13. The later Pause uses 21 11 and is not touched
    // by this queue.
    deck->Script(0x21, 0x13, {kNakReply, kNakReply, kNakReply});
    EXPECT_EQ(machine.Shuttle(3.0), MACHERR_SHUTTLE_FAILED);
    // The requested speed is stored even though the deck refused it, so it does not prove that the
    // tape moves at that speed.
    EXPECT_EQ(machine.GetShuttleSpeed(), 3.0);
    EXPECT_EQ(machine.Pause(), 0);
    EXPECT_EQ(machine.GetShuttleSpeed(), 0.0);
}

TEST_F(SonyMachineTest, MachinesAndTheirLocksComeFromTheLibraryHeap) {
    machctl::sim::FailNthAllocation(1);
    // The failed allocation makes the new-expression yield null without running the constructor,
    // so callers must test the pointer and not wait for an exception.
    EXPECT_EQ(new CSonyMachine, nullptr);
    // The lock is the machine's second allocation; without it no transaction runs.
    machctl::sim::FailNthAllocation(2);
    CSonyMachine* lockless = new CSonyMachine;
    ASSERT_NE(lockless, nullptr);
    EXPECT_EQ(lockless->Play(), MACHERR_OUT_OF_MEMORY);
    // Destruction has to cope with a machine that never got its lock.
    delete lockless;
}

TEST_F(SonyMachineTest, CopiesHaveTheirOwnLockAndNoPort) {
    Connect();
    machine.Status().SetData3(0x42);
    // Copied while the source is connected. The status record comes along but the port stays with
    // the source, which must still be able to play afterwards.
    SonyProbe copy(machine);
    EXPECT_EQ(copy.GetSerialPort(), nullptr);
    EXPECT_EQ(copy.Status().m_Data[3], 0x42);
    EXPECT_EQ(copy.Play(), MACHERR_PORT_NOT_OPEN);
    EXPECT_EQ(machine.Play(), 0);
}

// A copy and an assignment take the whole device name (every unit, past its terminator too)
// and both exchange buffers.
TEST_F(SonyMachineTest, CopiesTakeTheWholeNameAndBothExchangeBuffers) {
    for (unsigned i = 0; i < 32; ++i) {
        // The terminator sits at index 5 and the units after it are all different, so a copy that
        // stops at the end of the string fails the comparison.
        machine.Name()[i] = static_cast<unsigned short>(i == 5 ? 0 : 0x4100 + i);
    }
    for (unsigned i = 0; i < 18; ++i) {
        // The two buffers get separate value ranges, A0 upward and C0 upward, so a mix-up between
        // them would show.
        machine.ReplyBytes()[i] = static_cast<unsigned char>(0xA0 + i);
    }
    for (unsigned i = 0; i < 7; ++i) {
        machine.CommandBytes()[i] = static_cast<unsigned char>(0xC0 + i);
    }
    SonyProbe copied(machine);
    // Built first and assigned afterwards, so assignment is tested apart from the copy
    // constructor.
    SonyProbe assigned;
    assigned = machine;
    for (SonyProbe* other : {&copied, &assigned}) {
        EXPECT_EQ(0, std::memcmp(other->Name(), machine.Name(), 32 * sizeof(unsigned short)));
        EXPECT_EQ(0, std::memcmp(other->ReplyBytes(), machine.ReplyBytes(), 18));
        EXPECT_EQ(0, std::memcmp(other->CommandBytes(), machine.CommandBytes(), 7));
    }
}

// On port 0 a read succeeds with what came. A short time reply meets the 7F prepared in the
// checksum's place (so six bytes summing to 7F pass, and others fail their checksum); a short
// status reply meets a zeroed buffer (the bytes never sent read as clear, byte 15 is kept).
TEST_F(SonyMachineTest, OnTheEncPortShortRepliesMeetThePreparedBuffer) {
    machctl_test::ScriptedDeck encDeck(0);
    machine.SetSerialPortIndex(0);
    // All ones in the deck's status make the zeros expected later stand out.
    encDeck.status.fill(0xFF);
    encDeck.status[0] = 0;  // remote, so a stop it might get is answered
    ASSERT_EQ(machine.EstablishCommunication(), 1);
    CTimeCode value;
    ASSERT_EQ(machine.GetTimeCode(value), 0);  // a whole reply first: checksum 79 in byte 6
    // 74 + 04 + 07 is 7F, which equals the prepared byte. If the 79 from the whole reply were
    // still there, this one would fail.
    encDeck.Script(0x61, 0x0C, {{0x74, 0x04, 0x00, 0x00, 0x07, 0x00}});
    EXPECT_EQ(machine.GetTimeCode(value), 0);
    EXPECT_EQ(value.GetMinutes(), 7u);
    EXPECT_EQ(value.GetHours(), 0u);
    // 74 + 04 + 08 is 80 and does not match 7F. Twenty copies are needed, since one attempt left
    // over would get the deck's usual valid reply.
    encDeck.Script(0x61, 0x0C, std::vector<Bytes>(20, Bytes{0x74, 0x04, 0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(machine.GetTimeCode(value), MACHERR_TIMECODE_CHECKSUM);

    EXPECT_EQ(machine.Status().m_Data[14], 0xFF);
    machine.Status().m_Data[15] = 0x5A;
    // One status byte is sent. The other fourteen must come out as 0 although the record held FF
    // before.
    encDeck.Script(0x61, 0x20, {{0x7F, 0x20, 0x00}});
    EXPECT_EQ(machine.GetStatus(), 0);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(machine.Status().m_Data[i], 0) << "status byte " << i;
    }
    EXPECT_EQ(machine.Status().m_Data[15], 0x5A);
    machine.ReleaseHardware();
}

}  // namespace
