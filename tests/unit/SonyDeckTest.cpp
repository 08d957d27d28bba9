// CSonyDeck on the simulated backend: the new commands' frames and codes, the device type and
// the tape's frame rate, time sources, raw blocks, status lengths, line health, and prompt
// replies measured against the base timing on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/DeckSettings.h"
#include "sony/SonyDeck.h"
#include "tests/support/ScriptedDeck.h"
#include "tests/support/SimDeck.h"
#include "tests/support/SimDevices.h"
#include "tests/support/SimTest.h"
#include "timecode/TimeCode.h"

namespace {

using machctl_test::Bytes;
using machctl_test::kAckReply;
using machctl_test::kNakReply;
using machctl_test::Primitive;
using machctl_test::WithChecksum;

// The device type request as it goes on the wire, for counting how often it was sent; the last
// byte is the checksum, 00 + 11.
const Bytes kDeviceTypeFrame = {0x00, 0x11, 0x11};

// Opens up two inherited members so that tests can trigger one status read and look at the raw
// bytes it stored, not only at the state derived from them.
class DeckProbe : public CSonyDeck {
  public:
    using CSonyDeck::GetStatus;
    // A reference to the deck's own storage, so what it shows changes with the next status read.
    CSonyStatus& Status() { return m_SonyStatus; }
};

class SonyDeckTest : public SimTest {
  protected:
    // A scripted deck on port 1 answering the device type request with the given code (none:
    // the request is acknowledged, which is no device type), and the deck communicating.
    void Connect(Bytes deviceType = {}) {
        scripted = std::make_unique<machctl_test::ScriptedDeck>(1);
        if (!deviceType.empty()) {
            // The reply is 12 11 with two data bytes: the low nibble of 12 announces the two, and
            // the checksum is appended.
            scripted->Script(0x00, 0x11,
                             {WithChecksum({0x12, 0x11, deviceType[0], deviceType[1]})});
        }
        deck.SetSerialPortIndex(1);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        // Traffic from establishing is dropped here, so that a test's frame counts and call log
        // start with its own first command.
        scripted->frames.clear();
        machctl::sim::ClearCallLog();
    }
    void TearDown() override {
        // The deck lets go of the port while the scripted device is still there; the device goes
        // next and the simulator's own cleanup runs last.
        deck.ReleaseHardware();
        scripted.reset();
        SimTest::TearDown();
    }
    DeckProbe deck;
    std::unique_ptr<machctl_test::ScriptedDeck> scripted;
};

// One row of the command table. A plain command is given as a member pointer and one with an
// argument as a lambda; both fit the same function type.
struct CommandCase {
    const char* name;
    std::function<long(CSonyDeck&)> call;
    // The complete frame with its checksum. Its first two bytes also select which command the
    // scripted replies belong to.
    Bytes frame;
    long failure;
};

TEST_F(SonyDeckTest, EachNewCommandSendsItsFrameAndFailsWithItsOwnCode) {
    // Each frame ends in the sum of the bytes before it: 21 + 12 + 40 = 73. Var takes the
    // direction from the sign of its argument (12 forward, 22 reverse) and the data byte from its
    // size: 1.0 gives 64, which is 0x40, and 0.1 gives 32, which is 0x20.
    const CommandCase cases[] = {
        {"record", &CSonyDeck::Record, {0x20, 0x02, 0x22}, MACHERR_RECORD_FAILED},
        {"standby on", &CSonyDeck::StandbyOn, {0x20, 0x05, 0x25}, MACHERR_STANDBY_ON_FAILED},
        {"preroll", &CSonyDeck::Preroll, {0x20, 0x30, 0x50}, MACHERR_PREROLL_FAILED},
        {"edit on", &CSonyDeck::EditOn, {0x20, 0x65, 0x85}, MACHERR_EDIT_ON_FAILED},
        {"edit off", &CSonyDeck::EditOff, {0x20, 0x64, 0x84}, MACHERR_EDIT_OFF_FAILED},
        {"in entry", &CSonyDeck::InEntry, {0x40, 0x10, 0x50}, MACHERR_IN_ENTRY_FAILED},
        {"out entry", &CSonyDeck::OutEntry, {0x40, 0x11, 0x51}, MACHERR_OUT_ENTRY_FAILED},
        {"preview", &CSonyDeck::Preview, {0x20, 0x40, 0x60}, MACHERR_PREVIEW_FAILED},
        {"review", &CSonyDeck::Review, {0x20, 0x41, 0x61}, MACHERR_REVIEW_FAILED},
        {"auto edit", &CSonyDeck::AutoEdit, {0x20, 0x42, 0x62}, MACHERR_AUTO_EDIT_FAILED},
        {"frame step forward",
         &CSonyDeck::FrameStepForward,
         {0x20, 0x14, 0x34},
         MACHERR_FRAME_STEP_FORWARD_FAILED},
        {"frame step reverse",
         &CSonyDeck::FrameStepReverse,
         {0x20, 0x24, 0x44},
         MACHERR_FRAME_STEP_REVERSE_FAILED},
        {"var forward at play speed",
         [](CSonyDeck& d) { return d.Var(1.0); },
         {0x21, 0x12, 0x40, 0x73},
         MACHERR_VAR_FAILED},
        {"var reverse at 0.1",
         [](CSonyDeck& d) { return d.Var(-0.1); },
         {0x21, 0x22, 0x20, 0x63},
         MACHERR_VAR_FAILED},
        {"local disable",
         &CSonyDeck::LocalDisable,
         {0x00, 0x0C, 0x0C},
         MACHERR_LOCAL_DISABLE_FAILED},
        {"local enable", &CSonyDeck::LocalEnable, {0x00, 0x1D, 0x1D}, MACHERR_LOCAL_ENABLE_FAILED},
    };
    Connect();
    std::vector<long> codes;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->frames.clear();
        EXPECT_EQ(c.call(deck), 0);
        // Comparing the whole list also proves the count: an acknowledged command goes out once.
        EXPECT_EQ(scripted->frames, std::vector<Bytes>{c.frame});
        // Three refusals: three attempts, the command's own code, the refusal's bits kept.
        scripted->frames.clear();
        // Overrun is chosen because the later step refuses with another bit, so each check can
        // tell which refusal was remembered.
        const Bytes overrun = WithChecksum({0x11, 0x12, SONY_NAK_OVERRUN});
        scripted->Script(c.frame[0], c.frame[1], {overrun, overrun, overrun});
        EXPECT_EQ(c.call(deck), c.failure);
        EXPECT_EQ(scripted->frames.size(), 3u);
        EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_OVERRUN);
        // A refusal followed by an acknowledgement succeeds on the second attempt.
        scripted->Script(c.frame[0], c.frame[1], {kNakReply});
        EXPECT_EQ(c.call(deck), 0);
        // The bits outlast the successful attempt: an acknowledgement does not clear them, so set
        // bits do not mean that the last command failed.
        EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
        codes.push_back(c.failure);
    }
    // Every code is its own, negative, and outside the library's table (0x02 to 0x20).
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_LT(codes[i], 0);
        // Converting a negative long to unsigned keeps its low bits whatever the width of long, so
        // the mask yields the code's number from its lowest 16 bits.
        EXPECT_GT(static_cast<unsigned long>(codes[i]) & 0xFFFF, 0x20u);
        for (std::size_t j = i + 1; j < codes.size(); ++j) {
            // The two var rows share one failure code by design of the table, so a pair is skipped
            // only when both names begin with "var"; var against another command is still
            // compared.
            if (std::string(cases[i].name).substr(0, 3) != "var" ||
                std::string(cases[j].name).substr(0, 3) != "var") {
                EXPECT_NE(codes[i], codes[j]) << cases[i].name << " / " << cases[j].name;
            }
        }
    }
    scripted->frames.clear();
    // Zero has no direction, and the lowest data byte stands for a speed of 0.01, not for
    // standstill. The argument is therefore refused before a frame is built.
    EXPECT_EQ(deck.Var(0.0), MACHERR_INVALID_ARGUMENT);
    EXPECT_TRUE(scripted->frames.empty());
}

TEST(SonyDeckText, NakBitsAndModelNames) {
    char text[128];
    // The result is the text's length without its terminator. 0x05 has bits 2 and 0 set, and the
    // named bits are listed from the highest down, so the checksum error comes before the
    // undefined command.
    EXPECT_EQ(SonyNakText(0x05, text, sizeof text),
              std::strlen("checksum error, undefined command"));
    EXPECT_STREQ(text, "checksum error, undefined command");
    SonyNakText(0, text, sizeof text);
    EXPECT_STREQ(text, "none");
    // With all eight bits set, the six that have names come first and the two without follow by
    // number, again the higher one first.
    SonyNakText(0xFF, text, sizeof text);
    EXPECT_STREQ(text,
                 "time-out, framing error, overrun, parity error, checksum error, undefined "
                 "command, bit 3, bit 1");
    char small[6];
    // "time-out" needs eight characters and a terminator, and six bytes are given. The result goes
    // beyond the buffer size, which is how a caller can notice the cut.
    EXPECT_GT(SonyNakText(0x80, small, sizeof small), sizeof small);
    EXPECT_STREQ(small, "time-");  // cut, and terminated
    EXPECT_STREQ(SonyModelName(0x21, 0x25), "BVW-75");
    // An unknown model yields a null pointer and not a placeholder text, so a caller must test it
    // before printing. The video system below does have a text for unknown.
    EXPECT_EQ(SonyModelName(0x2F, 0x99), nullptr);
    EXPECT_STREQ(SonyTimeKindName(SONY_TIME_KIND_HOLD_VITC), "hold VITC");
    EXPECT_STREQ(SonyVideoSystemName(eSonyVideoSystem625), "625/50");
    EXPECT_STREQ(SonyVideoSystemName(eSonyVideoSystemUnknown), "unknown");
}

TEST_F(SonyDeckTest, DeviceTypeGivesModelVideoSystemAndFrameRate) {
    struct Case {
        Bytes code;
        const char* model;
        ESonyVideoSystem system;
        ESonyFrameRate rate;
    };
    // The low nibble of the first byte gives the video system, and the frame rate follows from it:
    // 0x32 ends in 2, so 24 fps. The last row has both an unlisted nibble and an unlisted model,
    // and leaves all the derived values unknown while the code itself is still reported.
    const Case cases[] = {
        {{0x20, 0x25}, "BVW-75", eSonyVideoSystem525, eSonyFrameRate30},
        {{0x21, 0x21}, "BVW-65", eSonyVideoSystem625, eSonyFrameRate25},
        {{0x32, 0x10}, "DVR-2000", eSonyVideoSystem24, eSonyFrameRate24},
        {{0xB0, 0x30}, "DVW-500", eSonyVideoSystem525, eSonyFrameRate30},
        {{0x2F, 0x99}, nullptr, eSonyVideoSystemUnknown, eSonyFrameRateUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code[0] * 256 + c.code[1]);
        machctl::sim::Reset();
        Connect(c.code);
        EXPECT_EQ(deck.HasDeviceType(), 1);
        // The first byte is the high one: 20 25 gives 0x2025, which the trace above prints as
        // 8229.
        EXPECT_EQ(deck.GetDeviceTypeCode(), c.code[0] << 8 | c.code[1]);
        if (c.model == nullptr) {
            EXPECT_EQ(deck.GetModelName(), nullptr);
        } else {
            EXPECT_STREQ(deck.GetModelName(), c.model);
        }
        EXPECT_EQ(deck.GetVideoSystem(), c.system);
        EXPECT_EQ(deck.GetTapeFrameRate(), c.rate);
        deck.SetTapeFrameRate(eSonyFrameRate25);  // the host's word wins
        EXPECT_EQ(deck.GetTapeFrameRate(), eSonyFrameRate25);
        // Setting the rate to unknown withdraws the host's choice. The same deck object serves the
        // next row, and a rate of 25 left in place would override the 24 expected for the 0x32
        // deck.
        deck.SetTapeFrameRate(eSonyFrameRateUnknown);
        // Releasing makes the next row establish afresh and ask for the type again; a deck already
        // established does not repeat the request.
        deck.ReleaseHardware();
    }
}

TEST_F(SonyDeckTest, ADeckThatRefusesTheDeviceTypeIsEstablishedAllTheSame) {
    scripted = std::make_unique<machctl_test::ScriptedDeck>(1);
    // Three refusals use up the three attempts of the request, so no acknowledgement can end it
    // early.
    scripted->Script(0x00, 0x11, {kNakReply, kNakReply, kNakReply});
    deck.SetSerialPortIndex(1);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(scripted->CountFrames(kDeviceTypeFrame), 3u);
    EXPECT_EQ(deck.HasDeviceType(), 0);
    EXPECT_EQ(deck.GetModelName(), nullptr);
    EXPECT_EQ(deck.GetTapeFrameRate(), eSonyFrameRateUnknown);
    // The refusal of this optional request stays readable although establishing succeeded, so bits
    // found after establishing are not by themselves a sign of a failed connection.
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
    char text[32];
    deck.GetLastNakText(text, sizeof text);
    EXPECT_STREQ(text, "undefined command");
    // Established already: asking again is the host's choice.
    EXPECT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(scripted->CountFrames(kDeviceTypeFrame), 3u);
    // The scripted refusals are used up, so the deck now acknowledges the request. An
    // acknowledgement carries no type, and an explicit request reports that as a failure where
    // establishing let it pass.
    EXPECT_EQ(deck.RequestDeviceType(), MACHERR_DEVICE_TYPE_FAILED);
}

// The source chosen goes out as the data byte of the time sense, while the kind reported comes
// from the second byte of the reply. The two need not agree.
TEST_F(SonyDeckTest, TimeSourcesSendTheirByteAndReportTheKindReturned) {
    struct Case {
        ESonyTimeSource source;
        Bytes reply;  // without its checksum
        unsigned char kind;
        // Taken from the top bit of the frames byte, which is the first data byte of the reply.
        unsigned char colourFrame;
    };
    // Data bytes run frames, seconds, minutes, hours, so 05 00 00 01 is 01:00:00:05. In the second
    // row the frames byte is 0x85: the flag 0x80 is reported separately and 05 remains. The first
    // and third rows answer with a corrected and a held time, which the kind must show even though
    // the host asked for auto and VITC.
    const Case cases[] = {
        {eSonyTimeSourceAuto,
         {0x74, 0x14, 0x05, 0x00, 0x00, 0x01},
         SONY_TIME_KIND_CORRECTED_LTC,
         0},
        {eSonyTimeSourceLtc, {0x74, 0x04, 0x85, 0x00, 0x00, 0x01}, SONY_TIME_KIND_LTC, 1},
        {eSonyTimeSourceVitc, {0x74, 0x16, 0x05, 0x00, 0x00, 0x01}, SONY_TIME_KIND_HOLD_VITC, 0},
        {eSonyTimeSourceTimer1, {0x74, 0x00, 0x05, 0x00, 0x00, 0x01}, SONY_TIME_KIND_TIMER1, 0},
        {eSonyTimeSourceTimer2, {0x74, 0x01, 0x05, 0x00, 0x00, 0x01}, SONY_TIME_KIND_TIMER2, 0},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_EQ(deck.SetTimeSource(c.source), 0);
        scripted->frames.clear();
        scripted->timeReply = WithChecksum(c.reply);
        CTimeCode value;
        ASSERT_EQ(deck.GetTimeCode(value), 0);
        const unsigned char d = static_cast<unsigned char>(c.source);
        // 0x6D is 0x61 + 0x0C, so adding the source byte completes the checksum.
        const Bytes sense = {0x61, 0x0C, d, static_cast<unsigned char>(0x6D + d)};
        EXPECT_EQ(scripted->frames, std::vector<Bytes>{sense});
        EXPECT_EQ(deck.GetLastTimeKind(), c.kind);
        EXPECT_EQ(deck.LastTimeIsColourFrame(), c.colourFrame);
        EXPECT_EQ(value.GetEncodedTimeCodeHMSF(), 0x01000005);  // flags masked off
    }
    // User bits: the four data bytes as they came; the tape's format is not touched.
    ASSERT_EQ(deck.SetTimeSource(eSonyTimeSourceVitcUserBits), 0);
    // The first data byte becomes the lowest of the value, so 78 56 34 12 reads as 0x12345678.
    scripted->timeReply = WithChecksum({0x74, 0x07, 0x78, 0x56, 0x34, 0x12});
    // User bits are no time: 0x78 taken as a frames byte would carry flags and a frame number, and
    // the tape's format could be changed by them. The format is noted here and compared after the
    // read.
    const ETimeCodeFormat before = deck.GetCurrentTimeCodeFormat();
    CTimeCode bits;
    ASSERT_EQ(deck.GetTimeCode(bits), 0);
    EXPECT_EQ(deck.GetLastTimeKind(), SONY_TIME_KIND_VITC_USER_BITS);
    EXPECT_EQ(deck.GetLastTimeData(), 0x12345678u);
    EXPECT_EQ(deck.GetCurrentTimeCodeFormat(), before);
    // A time source the deck refuses: the read fails as before, the refusal's bits are kept.
    ASSERT_EQ(deck.SetTimeSource(eSonyTimeSourceTimer2), 0);
    const Bytes parity = WithChecksum({0x11, 0x12, SONY_NAK_PARITY_ERROR});
    // Unlike a scripted reply, which is used once, this one answers each time sense, so no retry
    // can succeed.
    scripted->timeReply = parity;
    scripted->frames.clear();
    EXPECT_EQ(deck.GetTimeCode(bits), MACHERR_RECEIVE_FAILED);  // as CSonyMachine
    // A refused time read is repeated much longer than a command: 20 times 5, so 100 frames,
    // before it gives up.
    EXPECT_EQ(scripted->frames.size(), 20u * 5u);
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_PARITY_ERROR);
    ASSERT_EQ(deck.SetTimeSource(eSonyTimeSourceVitcUserBits), 0);
    // The value is not one of the sources. The call must leave the source set just before in
    // force, which is why that one is set again first.
    EXPECT_EQ(deck.SetTimeSource(static_cast<ESonyTimeSource>(0x05)), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(deck.GetTimeSource(), eSonyTimeSourceVitcUserBits);
}

// A raw command succeeds when a well-formed reply arrives, whatever the reply says. A refusal
// therefore also gives result 0, and only the kind tells it from an acknowledgement.
TEST_F(SonyDeckTest, RawCommandsReturnTheReplyBlockAndItsKind) {
    Connect();
    struct Case {
        const char* what;
        Bytes block;
        // Left empty, the scripted deck's usual acknowledgement answers.
        std::vector<Bytes> script;  // the replies, for the block's command
        long result;
        Bytes reply;
        ESonyReplyKind kind;
    };
    const Bytes deviceType = WithChecksum({0x12, 0x11, 0x20, 0x25});
    // Blocks are given without their checksum, replies with it. The last reply ends in 12 where 10
    // + 01 makes 11: the command fails and no kind is given, yet the three bytes received are
    // still handed over for the host to look at.
    const Case cases[] = {
        {"acknowledged", {0x20, 0x01}, {}, 0, kAckReply, eSonyReplyAck},
        {"refused", {0x20, 0x99}, {kNakReply}, 0, kNakReply, eSonyReplyNak},
        {"data", {0x00, 0x11}, {deviceType}, 0, deviceType, eSonyReplyData},
        {"with data bytes", {0x24, 0x31, 0x00, 0x00, 0x00, 0x01}, {}, 0, kAckReply, eSonyReplyAck},
        {"never answered",
         {0x20, 0x00},
         {machctl_test::kSilence},
         MACHERR_RAW_COMMAND_FAILED,
         {},
         eSonyReplyNone},
        {"a wrong checksum",
         {0x20, 0x00},
         {{0x10, 0x01, 0x12}},
         MACHERR_RAW_COMMAND_FAILED,
         {0x10, 0x01, 0x12},
         eSonyReplyNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted->frames.clear();
        if (!c.script.empty()) {
            scripted->Script(c.block[0], c.block[1], c.script);
        }
        // Room for the longest block: two header bytes, 15 data bytes and the checksum.
        unsigned char reply[18] = {};
        // Starts out impossible, so the call has to set it even when nothing arrives: the
        // unanswered row needs a length of 0 for its empty reply.
        long length = -1;
        ESonyReplyKind kind = eSonyReplyData;
        EXPECT_EQ(deck.SendRawCommand(c.block.data(), static_cast<long>(c.block.size()), reply,
                                      sizeof reply, &length, &kind),
                  c.result);
        // A raw block is not repeated after silence or a refusal, unlike the named commands with
        // their three attempts.
        ASSERT_EQ(scripted->frames.size(), 1u);  // sent once, checksum added
        EXPECT_EQ(scripted->frames[0], WithChecksum(c.block));
        EXPECT_EQ(Bytes(reply, reply + length), c.reply);
        EXPECT_EQ(kind, c.kind);
    }
    // Bounded: a reply longer than the room given is cut, its length still told.
    unsigned char two[2];
    long length = 0;
    const unsigned char request[] = {0x00, 0x11};
    scripted->Script(0x00, 0x11, {deviceType});
    // The reply has five bytes and the buffer two, and this still counts as success. The length
    // then exceeds the room, so a caller must not use it as the number of bytes stored. The kind
    // may be left out by passing null.
    EXPECT_EQ(deck.SendRawCommand(request, 2, two, sizeof two, &length, nullptr), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(two[0], 0x12);
    // Blocks of the wrong shape are refused before anything is sent.
    scripted->frames.clear();
    // The low nibble of 21 announces one data byte, so the block should have three bytes before
    // its checksum, and only two are given.
    const unsigned char countMismatch[] = {0x21, 0x11};
    // 2F announces 15 data bytes, which makes 17 with the header; 18 is one too many.
    const unsigned char tooLong[18] = {0x2F};
    EXPECT_EQ(deck.SendRawCommand(countMismatch, 2, two, 2, &length, nullptr),
              MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(deck.SendRawCommand(tooLong, 18, two, 2, &length, nullptr), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(deck.SendRawCommand(nullptr, 2, two, 2, &length, nullptr), MACHERR_INVALID_ARGUMENT);
    EXPECT_TRUE(scripted->frames.empty());
}

TEST_F(SonyDeckTest, ShortStatusLeavesTheBytesBeyondItClear) {
    Connect();
    // A full status first, every bit of bytes 2 to 14 set.
    scripted->status.fill(0xFF);
    scripted->status[0] = 0x00;
    scripted->status[1] = 0x20;  // stop
    ASSERT_EQ(deck.GetStatus(), 0);
    // Proves that the last byte really was filled, without which the later check for zero would
    // mean nothing.
    EXPECT_EQ(deck.Status().m_Data[14], 0xFF);
    // Then four bytes, 74 20 and four data bytes: the rest must neither keep the earlier bits
    // nor take the checksum for a status byte.
    ASSERT_EQ(deck.SetStatusLength(4), 0);
    scripted->frames.clear();
    // This reply's checksum is 74 + 20 + 20 = B4. Storing one byte too many would put B4 into byte
    // 4, and skipping the clearing would leave FF there; the loop below catches both.
    scripted->Script(0x61, 0x20, {WithChecksum({0x74, 0x20, 0x00, 0x20, 0x00, 0x00})});
    ASSERT_EQ(deck.GetStatus(), 0);
    // The count asked for is the request's data byte: 61 + 20 + 04 = 85.
    EXPECT_EQ(scripted->frames[0], (Bytes{0x61, 0x20, 0x04, 0x85}));
    for (int i = 4; i < 15; ++i) {
        EXPECT_EQ(deck.Status().m_Data[i], 0) << i;
    }
    EXPECT_EQ(deck.SetStatusLength(0), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(deck.SetStatusLength(16), MACHERR_INVALID_ARGUMENT);
    // Lengths run from 1 to 15, and the two refused values just outside that range leave the
    // earlier one in force.
    EXPECT_EQ(deck.GetStatusLength(), 4);
}

TEST_F(SonyDeckTest, LineHealthTellsALostDeckFromAStoppedOne) {
    std::uint32_t tick = 0;
    // Before the first reply there is no tick to report, and the result 0 says so.
    EXPECT_EQ(deck.GetLastGoodReplyTick(&tick), 0);
    Connect();
    scripted->status[1] = 0x20;  // stop
    machctl::sim::SetTickCount(5000);
    ASSERT_EQ(deck.Play(), 0);
    EXPECT_EQ(deck.GetLastExchangeResult(), 0);
    ASSERT_EQ(deck.GetLastGoodReplyTick(&tick), 1);
    EXPECT_EQ(tick, 5002u);  // the reply came 2 ms after the write
    // The deck goes away: the state stays as it was, the line health does not.
    const EMachineState before = deck.GetDeviceState();  // status reads: replies too
    std::uint32_t lastGood = 0;
    ASSERT_EQ(deck.GetLastGoodReplyTick(&lastGood), 1);
    EXPECT_GT(lastGood, tick);
    // The port stays open and writes still go out, but nothing answers them any more.
    scripted->device->onWrite = nullptr;
    CTimeCode value;
    EXPECT_NE(deck.GetTimeCode(value), 0);
    // The state alone cannot show the loss, since it keeps its earlier value when the reads fail.
    EXPECT_EQ(deck.GetDeviceState(), before);
    EXPECT_EQ(deck.GetLastExchangeResult(), MACHERR_RECEIVE_FAILED);
    ASSERT_EQ(deck.GetLastGoodReplyTick(&tick), 1);
    // Failed exchanges leave the tick alone, so the time since then measures how long the line has
    // been silent.
    EXPECT_EQ(tick, lastGood);
}

// ---- Prompt replies against the base timing --------------------------------------------------

// How the simulated deck answers: a reply of the right length after a delay, or a fault.
struct LineCase {
    const char* what;
    // The write number counts from 1 at the operation's first frame, so that a case can answer one
    // attempt and not another.
    std::function<void(machctl::sim::Device&, const Bytes& frame, std::uint32_t now, int write)>
        answer;
    // The reply of each write is complete in the last pause of its reads: the fixed timing
    // purges it and writes again, prompt replies take it.
    bool completeInTheLastPause = false;
};

// Chooses the reply from the request's first two bytes: a status block, a time of 01:00:00:00, or
// an acknowledgement for anything else.
Bytes ReplyFor(const Bytes& frame) {
    if (frame[0] == 0x61 && frame[1] == 0x20) {
        // 7F announces 15 data bytes. Resizing to 17 leaves room for them after the header, and
        // the checksum makes 18. Index 3 is status byte 1, where 0x20 means stop.
        Bytes status = {0x7F, 0x20};
        status.resize(17, 0);
        status[3] = 0x20;
        return WithChecksum(status);
    }
    if (frame[0] == 0x61 && frame[1] == 0x0C) {
        return WithChecksum({0x74, 0x04, 0x00, 0x00, 0x00, 0x01});
    }
    return kAckReply;
}

std::function<void(machctl::sim::Device&, const Bytes&, std::uint32_t, int)> After(
    std::uint32_t delayMs) {
    // The delay is captured by value, because the returned function is called long after this one
    // has ended.
    return [delayMs](machctl::sim::Device& d, const Bytes& frame, std::uint32_t now, int) {
        d.Deliver(ReplyFor(frame), now + delayMs);
    };
}

// What two runs are compared by. The time comes from the virtual clock, so exact equality between
// runs is a fair demand.
struct Outcome {
    long result;
    std::size_t writes;
    std::uint32_t elapsedMs;
};

// Runs one operation on a machine established with a deck that answers promptly, after
// switching the deck to the case's behaviour.
Outcome RunOn(CSonyMachine& machine, const LineCase& line,
              const std::function<long(CSonyMachine&)>& operation) {
    machctl::sim::Reset();
    auto device = machctl::sim::AttachDevice(1);
    // The frame starting with 00 is the device type request and gets its five-byte reply; other
    // frames are answered by kind. Establishing thus goes the same way whatever the line case does
    // later.
    device->onWrite = [](machctl::sim::Device& d, const Bytes& frame, std::uint32_t now) {
        d.Deliver(frame[0] == 0x00 ? Bytes{0x12, 0x11, 0x20, 0x25, 0x68} : ReplyFor(frame),
                  now + 2);
    };
    machine.SetSerialPortIndex(1);
    EXPECT_EQ(machine.EstablishCommunication(), 1);
    // The count starts only after establishing, so write 1 is the operation's own first frame. It
    // is shared because the handler may be copied when it is stored, and the copies must count
    // together.
    auto writes = std::make_shared<int>(0);
    device->onWrite = [&line, writes](machctl::sim::Device& d, const Bytes& frame,
                                      std::uint32_t now) { line.answer(d, frame, now, ++*writes); };
    machctl::sim::ClearCallLog();
    const std::uint32_t started = machctl::sim::TickCount();
    const long result = operation(machine);
    // Writes and time are read before the hardware is released, so that nothing done while closing
    // down enters the comparison.
    Outcome outcome{result, machctl::sim::CallsOf(Primitive::Write).size(),
                    machctl::sim::TickCount() - started};
    machine.ReleaseHardware();
    return outcome;
}

// Prompt replies take what the base timing takes, with the same writes and never more time; a
// reply complete as the last pause of a write ends they take at once, where the base purges it.
TEST(SonyDeckPromptReplies, SameResultsAndWritesNeverSlowerThanTheBaseTiming) {
    // The delays are set around the steps of the fixed timing: 9 and 11 ms lie on either side of
    // the first 10 ms pause, 45 ms lies in the last pause before an attempt ends at 50 ms, and 55
    // ms falls into the attempt after it. The remaining cases are faults that lead to a retry, a
    // refusal or a failure.
    const LineCase lines[] = {
        {"a reply at once", After(0)},
        {"a reply after 2 ms", After(2)},
        {"a reply after 9 ms", After(9)},
        {"a reply just after the first pause", After(11)},
        {"a reply after 25 ms", After(25)},
        {"a reply after 45 ms, past the first attempt's polling", After(45), true},
        {"a reply after 55 ms, in the second attempt's polling", After(55)},
        {"no reply", [](machctl::sim::Device&, const Bytes&, std::uint32_t, int) {}},
        {"only the second frame answered",
         [](machctl::sim::Device& d, const Bytes& frame, std::uint32_t now, int write) {
             if (write == 2) {
                 d.Deliver(ReplyFor(frame), now + 1);
             }
         }},
        {"a reply too short to complete",
         [](machctl::sim::Device& d, const Bytes& frame, std::uint32_t now, int) {
             Bytes reply = ReplyFor(frame);
             // Drops the checksum, so a reader waiting for the full length never gets it.
             reply.pop_back();
             d.Deliver(reply, now + 1);
         }},
        {"a reply that trickles in a byte a millisecond",
         [](machctl::sim::Device& d, const Bytes& frame, std::uint32_t now, int) {
             const Bytes reply = ReplyFor(frame);
             // A three-byte acknowledgement is complete after 3 ms, a seven-byte time reply after
             // 7 ms, both inside the first pause.
             for (std::size_t i = 0; i < reply.size(); ++i) {
                 d.Deliver({reply[i]}, now + 1 + static_cast<std::uint32_t>(i));
             }
         }},
        {"a refusal", [](machctl::sim::Device& d, const Bytes&, std::uint32_t now,
                         int) { d.Deliver(kNakReply, now + 2); }},
        {"garbage then silence",
         [](machctl::sim::Device& d, const Bytes&, std::uint32_t now, int write) {
             // F5 announces a block of eight bytes, but only three come, and later writes get no
             // answer at all.
             if (write == 1) {
                 d.Deliver({0xF5, 0x00, 0x00}, now + 1);
             }
         }},
    };
    struct Operation {
        const char* name;
        std::function<long(CSonyMachine&)> call;
    };
    // Two commands answered by three bytes and one time read answered by seven, so that both short
    // and longer replies are covered.
    const Operation operations[] = {
        {"play", [](CSonyMachine& m) { return m.Play(); }},
        {"time sense",
         [](CSonyMachine& m) {
             CTimeCode value;
             return m.GetTimeCode(value);
         }},
        {"eject", [](CSonyMachine& m) { return m.Eject(); }},
    };
    // Each pairing runs on three new machines: the base class, a deck with prompt replies, which
    // are on unless switched off, and a deck with them switched off. New objects keep one pairing
    // from influencing the next.
    for (const Operation& op : operations) {
        for (const LineCase& line : lines) {
            SCOPED_TRACE(std::string(op.name) + ": " + line.what);
            CSonyMachine base;
            const Outcome fixed = RunOn(base, line, op.call);
            CSonyDeck deck;
            const Outcome prompt = RunOn(deck, line, op.call);
            // Only here may the results differ: the base purges the late reply and writes again,
            // while the deck finishes on its first write.
            if (line.completeInTheLastPause) {
                EXPECT_EQ(prompt.result, 0);
                EXPECT_EQ(prompt.writes, 1u);
                EXPECT_LT(prompt.writes, fixed.writes);
            } else {
                EXPECT_EQ(prompt.result, fixed.result);
                EXPECT_EQ(prompt.writes, fixed.writes);
            }
            EXPECT_LE(prompt.elapsedMs, fixed.elapsedMs);
            // Off, the deck keeps the base timing to the millisecond.
            CSonyDeck fixedTiming;
            // Switched off before establishing, so the whole run uses the fixed timing. The
            // comparison is then for equality: whatever else the deck class adds must cost no time
            // and no writes.
            fixedTiming.SetPromptReplies(0);
            const Outcome off = RunOn(fixedTiming, line, op.call);
            EXPECT_EQ(off.result, fixed.result);
            EXPECT_EQ(off.writes, fixed.writes);
            EXPECT_EQ(off.elapsedMs, fixed.elapsedMs);
        }
    }
}

TEST(SonyDeckPromptReplies, AReplyJustAfterTenMillisecondsCostsItsArrivalNotTwentyMilliseconds) {
    const LineCase line{"11 ms", After(11)};
    const std::function<long(CSonyMachine&)> play = [](CSonyMachine& m) { return m.Play(); };
    CSonyMachine base;
    CSonyDeck deck;
    // The base looks again only after each full pause, so a reply at 11 ms is seen at 20. The deck
    // sees it on arrival.
    EXPECT_EQ(RunOn(base, line, play).elapsedMs, 20u);
    EXPECT_EQ(RunOn(deck, line, play).elapsedMs, 11u);
}

// A raw block is read as its header and then the rest: a header complete only in the last pause
// of its reads (45 ms) is not read, since the reads of the rest would go on past the 50 ms where
// the fixed timing gives the block up. A rest complete in its last pause is taken.
TEST(SonyDeckPromptReplies, ARawBlockTakesNoMoreTimeThanTheFixedTiming) {
    struct Case {
        const char* what;
        std::uint32_t headerMs;
        std::uint32_t restMs;  // 0: never
        long result;
    };
    // The second row's rest arrives at 60 ms, past the 50 ms limit, so waiting for it would take
    // longer than the fixed timing allows. In the third row the header is in early and the rest at
    // 48 ms still falls within the limit.
    const Case cases[] = {
        {"header in the last pause, the rest never", 45, 0, MACHERR_RAW_COMMAND_FAILED},
        {"header in the last pause, the rest after it", 45, 60, MACHERR_RAW_COMMAND_FAILED},
        {"header at once, the rest in the last pause", 2, 48, 0},
    };
    // The cast holds only because this test passes decks to the runner. The runner's signature
    // takes the base class, so this operation must not be used with a plain base machine.
    const std::function<long(CSonyMachine&)> raw = [](CSonyMachine& m) {
        const unsigned char request[] = {0x00, 0x11};
        unsigned char reply[5];
        long length = 0;
        return static_cast<CSonyDeck&>(m).SendRawCommand(request, sizeof request, reply,
                                                         sizeof reply, &length, nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LineCase line{c.what,
                            [&c](machctl::sim::Device& d, const Bytes&, std::uint32_t now, int) {
                                // Header and rest are delivered separately, so the two stages of
                                // the read can be timed independently.
                                d.Deliver({0x12, 0x11}, now + c.headerMs);
                                if (c.restMs != 0) {
                                    d.Deliver({0x20, 0x25, 0x68}, now + c.restMs);
                                }
                            }};
        CSonyDeck fixedTiming;
        fixedTiming.SetPromptReplies(0);
        const Outcome fixed = RunOn(fixedTiming, line, raw);
        CSonyDeck deck;
        const Outcome prompt = RunOn(deck, line, raw);
        EXPECT_EQ(prompt.result, c.result);
        EXPECT_EQ(prompt.writes, 1u);
        EXPECT_LE(prompt.elapsedMs, fixed.elapsedMs);
        if (c.result == 0) {
            // When the block is taken, the time spent is exactly the arrival of its last part, 48
            // ms, and not the end of the pause it fell into.
            EXPECT_EQ(prompt.elapsedMs, c.restMs);
        }
    }
}

// ---- Against the emulator ----------------------------------------------------------------------

// A device server's line (replies spend 20 ms on their way): the first write's reply comes at
// 55 ms, after its reads gave up at 50 ms; every later one 12 ms after its write, each reading
// one frame on. Prompt replies let the late reply land and go with the purge: the resend's reply
// answers the first reading and the next write's the second. Were the late reply left to come
// during the resend's reads, it would answer the first reading and the resend's own the second
// (frame 1 for the deck's frame 2): one command behind from then on.
TEST(SonyDeckPromptReplies, AReplyThatCameAfterItsWriteWasGivenUpAnswersNoLaterCommand) {
    machctl::sim::Reset();
    auto device = machctl::sim::AttachDevice(1);
    device->onWrite = [](machctl::sim::Device& d, const Bytes& frame, std::uint32_t now) {
        d.Deliver(frame[0] == 0x00 ? Bytes{0x12, 0x11, 0x20, 0x25, 0x68} : ReplyFor(frame),
                  now + 2);
    };
    CSonyDeck deck;
    deck.SetSerialPortIndex(1);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    device->replyFlightMs = 20;
    unsigned char writes = 0;
    device->onWrite = [&writes](machctl::sim::Device& d, const Bytes&, std::uint32_t now) {
        const unsigned char frame = writes++;
        d.Deliver(WithChecksum({0x74, 0x04, frame, 0x00, 0x00, 0x01}),
                  now + (frame == 0 ? 55 : 12));
    };
    CTimeCode first;
    CTimeCode second;
    const std::uint32_t started = machctl::sim::TickCount();
    ASSERT_EQ(deck.GetTimeCode(first), 0);
    EXPECT_EQ(machctl::sim::TickCount() - started, 55u + 12u);  // the late reply cost one write
    ASSERT_EQ(deck.GetTimeCode(second), 0);
    EXPECT_EQ(first.GetFrames(), 1u);
    EXPECT_EQ(second.GetFrames(), 2u);
    EXPECT_EQ(writes, 3);
    deck.ReleaseHardware();
    machctl::sim::Reset();
}

class SonyDeckEmulatorTest : public SimTest {
  protected:
    // Builds the emulated deck from an option text and points the host at it, but does not
    // establish. Tests that need a status length set beforehand can do so in between.
    void Start(const std::string& options) {
        machctl::emulator::DeckSettings settings;
        std::string error;
        ASSERT_TRUE(machctl::emulator::ApplyDeckOptionList(options, &settings, &error)) << error;
        emulated = std::make_unique<machctl_test::SimDeck>(1, settings);
        deck.SetSerialPortIndex(1);
    }
    void TearDown() override {
        // The host side goes first here too, while the emulated deck can still answer.
        deck.ReleaseHardware();
        emulated.reset();
        SimTest::TearDown();
    }
    DeckProbe deck;
    std::unique_ptr<machctl_test::SimDeck> emulated;
};

TEST_F(SonyDeckEmulatorTest, JogAndCueOnA625Tape) {
    Start("personality=pal-deck,start=01:00:00:20");
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    ASSERT_EQ(deck.GetTapeFrameRate(), eSonyFrameRate25);
    ASSERT_EQ(deck.Pause(), 0);
    // From 01:00:00:20, ten frames on at 25 fps: 20 + 10 = 30, which is one second and five
    // frames, so 01:00:01:05. At 30 fps the same jog would end at 01:00:01:00.
    ASSERT_EQ(deck.Jog(10), 0);
    CTimeCode where;
    ASSERT_EQ(deck.GetTimeCode(where), 0);
    EXPECT_EQ(where.GetTimeCodeFormat(), eTimeCodeFormat25);
    EXPECT_EQ(emulated->Model().TimecodeText(), "01:00:01:05");
    EXPECT_EQ(deck.LastTimeIsColourFrame(), 1);
    // 27 frames is no time on a 25 fps tape: refused, nothing sent.
    CTimeCode impossible;
    // Each byte holds one field in plain binary, not BCD: 1B is frame 27, and 18 further down is
    // frame 24, the last one a 25 fps tape has.
    impossible.SetEncodedTimeCodeHMSF(0x0100051B);  // 01:00:05:27
    const unsigned commands = emulated->deck.CommandsReceived();
    EXPECT_EQ(deck.Cue(impossible), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(emulated->deck.CommandsReceived(), commands);
    CTimeCode target;
    target.SetEncodedTimeCodeHMSF(0x01000518);  // 01:00:05:24
    ASSERT_EQ(deck.Cue(target), 0);
    // The cue returns before the tape has arrived. Two seconds on the virtual clock let the search
    // finish before the position is checked.
    machctl::sim::SetTickCount(machctl::sim::TickCount() + 2000);
    EXPECT_EQ(emulated->Model().TimecodeText(), "01:00:05:24");
}

TEST_F(SonyDeckEmulatorTest, JogOnA24FpsTapeCountsTwentyFourFrames) {
    Start("personality=film-deck,start=01:00:00:20");
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    ASSERT_EQ(deck.GetTapeFrameRate(), eSonyFrameRate24);
    ASSERT_EQ(deck.Pause(), 0);
    // Going back 21 frames from frame 20 crosses the hour by one frame, and at 24 fps the frame
    // before 01:00:00:00 is 00:59:59:23.
    ASSERT_EQ(deck.Jog(-21), 0);
    EXPECT_EQ(emulated->Model().TimecodeText(), "00:59:59:23");
}

TEST_F(SonyDeckEmulatorTest, StatusLengthsAgainstMatchingShortStatusDecks) {
    for (int length = 1; length <= 15; ++length) {
        SCOPED_TRACE(length);
        machctl::sim::Reset();
        Start("personality=short-status-" + std::to_string(length));
        // The length has to be set before establishing, which needs status replies to complete. A
        // deck that sends fewer bytes than are awaited is not established, as the plain machine
        // below shows.
        ASSERT_EQ(deck.SetStatusLength(length), 0);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        // Bytes 0 to 2 decide the state: a length that includes them sees the stopped deck,
        // a shorter one does not know it.
        EXPECT_EQ(deck.GetDeviceState(),
                  length >= SONY_STATE_STATUS_BYTES ? eMachineStateStop : eMachineStateUnknown);
        // Indexes count from 0, so with a length of 4 the last byte read is 3, and 4 is the first
        // one not read.
        EXPECT_EQ(deck.IsStatusByteRead(length - 1), 1);
        EXPECT_EQ(deck.IsStatusByteRead(length), 0);
        for (int i = length; i < 16; ++i) {
            EXPECT_EQ(deck.Status().m_Data[i], 0) << i;
        }
        // At 15 the deck sends the full status and the plain machine would connect, so only the
        // shorter lengths are tried. It uses port 2, since port 1 belongs to the deck under test.
        if (length < 15) {
            CSonyMachine plain;  // the full 18-byte read never completes
            plain.SetSerialPortIndex(2);
            machctl::emulator::DeckSettings settings;
            std::string error;
            machctl::emulator::ApplyDeckOption(
                "personality", "short-status-" + std::to_string(length), &settings, &error);
            machctl_test::SimDeck other(2, settings);
            EXPECT_EQ(plain.EstablishCommunication(), 0);
        }
        deck.ReleaseHardware();
    }
}

// A playing deck read with one or two status bytes: clear bits of the bytes never read would
// say "no tape"; the state is unknown, and Jog, which waits for a still picture, moves nothing.
TEST_F(SonyDeckEmulatorTest, AStatusLengthShortOfTheStateBytesLeavesTheStateUnknown) {
    for (int length = 1; length <= SONY_STATE_STATUS_BYTES; ++length) {
        SCOPED_TRACE(length);
        machctl::sim::Reset();
        Start("personality=short-status-" + std::to_string(length));
        ASSERT_EQ(deck.SetStatusLength(length), 0);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        ASSERT_EQ(deck.Play(), 0);
        // A second of play, so that the deck is well into play when its status is read.
        machctl::sim::SetTickCount(machctl::sim::TickCount() + 1000);
        // The loop ends at the first length that includes the state bytes, which gives the known
        // state as a counter-check.
        const bool known = length >= SONY_STATE_STATUS_BYTES;
        EXPECT_EQ(deck.GetDeviceState(), known ? eMachineStatePlay : eMachineStateUnknown);
        EXPECT_EQ(deck.InRemoteMode(), 1);  // byte 0 is always read
        if (!known) {
            // The jog returns 0 although it moved nothing, so its result does not prove that the
            // tape changed position.
            EXPECT_EQ(deck.Jog(2), 0);
            EXPECT_EQ(emulated->Model().Mode(), machctl::emulator::Transport::Play);
        }
        deck.ReleaseHardware();
    }
}

TEST_F(SonyDeckTest, AShortStatusSendsNoStopForACueUpItCannotSee) {
    Connect();
    scripted->status[1] = 0x20;  // stop
    scripted->status[2] = 0x01;  // cue-up complete: the base holds such a deck with a stop
    const Bytes stop = {0x20, 0x00, 0x20};
    // Two bytes cover indexes 0 and 1 and leave out byte 2 with its cue-up bit. The state is then
    // unknown, and no stop may follow from a bit that was not read.
    ASSERT_EQ(deck.SetStatusLength(2), 0);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateUnknown);
    EXPECT_EQ(scripted->CountFrames(stop), 0u);
    EXPECT_EQ(deck.IsStatusByteRead(-1), 0);
    EXPECT_EQ(deck.IsStatusByteRead(2), 0);
    // One byte more and the same deck is seen as cued, and now the holding stop does go out.
    ASSERT_EQ(deck.SetStatusLength(3), 0);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateCued);
    EXPECT_GE(scripted->CountFrames(stop), 1u);
    ASSERT_EQ(deck.SetStatusLength(15), 0);
    EXPECT_EQ(deck.IsStatusByteRead(14), 1);
    EXPECT_EQ(deck.IsStatusByteRead(15), 0);  // a status sense reads 15 bytes at most
    // The accessor form looks up which byte the flag lives in. This flag belongs to byte 15,
    // beyond the longest status, so it counts as unread even at full length.
    EXPECT_EQ(deck.IsStatusByteRead(&CSonyStatus::IsDataFBit7Set), 0);
    EXPECT_EQ(SonyStatusByteOf(&CSonyStatus::IsLocalControlSet), 0);
    EXPECT_EQ(SonyStatusByteOf(&CSonyStatus::IsStandBySet), 1);
    EXPECT_EQ(SonyStatusByteOf(&CSonyStatus::IsServoLockSet), 2);
    EXPECT_EQ(SonyStatusByteOf(&CSonyStatus::IsEndOfTapeSet), 8);
    // Eight bytes are indexes 0 to 7. Servo lock in byte 2 is included, while end of tape in byte
    // 8 is the first byte outside.
    ASSERT_EQ(deck.SetStatusLength(8), 0);
    EXPECT_EQ(deck.IsStatusByteRead(&CSonyStatus::IsServoLockSet), 1);
    EXPECT_EQ(deck.IsStatusByteRead(&CSonyStatus::IsEndOfTapeSet), 0);
}

TEST(SonyDeckText, DroppedLabelsMoveToTheMinutesFirstFrame) {
    struct Case {
        long label;
        unsigned char skipped;
        long next;
    };
    // Drop-frame counting skips frames 0 and 1 at the start of each minute not divisible by ten.
    // So 01:02:00;00 and 01:02:00;01 both move to ;02, while minute 10 (0A), minute 0 and a label
    // in second 1 stay as they are.
    const Case cases[] = {
        {0x01020000, 1, 0x01020002}, {0x01020001, 1, 0x01020002}, {0x01020002, 0, 0x01020002},
        {0x010A0000, 0, 0x010A0000}, {0x00000001, 0, 0x00000001}, {0x01020100, 0, 0x01020100},
        {0x173B0000, 1, 0x173B0002},  // 23:59:00;00 (fields plain, not BCD)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CTimeCode label(eTimeCodeFormatDropFrame);
        label.SetEncodedTimeCodeHMSF(c.label);
        // The result tells whether the label was moved; the label itself is changed in place.
        EXPECT_EQ(SonySkipDroppedLabel(label), c.skipped);
        EXPECT_EQ(label.GetEncodedTimeCodeHMSF(), c.next);
    }
}

// On a drop-frame tape a cue to a label its counting skips is refused, nothing sent: known
// from an earlier reading's flag, or from the host's tagging of the target.
TEST_F(SonyDeckEmulatorTest, ACueToADroppedLabelIsRefusedOnADropFrameTape) {
    Start("format=df");
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    CTimeCode skipped;
    skipped.SetEncodedTimeCodeHMSF(0x01020000);  // 01:02:00;00
    CTimeCode tagged(eTimeCodeFormatDropFrame);
    tagged.SetEncodedTimeCodeHMSF(0x01020001);  // 01:02:00;01
    const unsigned commands = emulated->deck.CommandsReceived();
    // No time has been read yet, so the refusal rests on the target's own format tag alone.
    EXPECT_EQ(deck.Cue(tagged), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(emulated->deck.CommandsReceived(), commands);
    CTimeCode now;
    ASSERT_EQ(deck.GetTimeCode(now), 0);
    ASSERT_EQ(deck.GetCurrentTimeCodeFormat(), eTimeCodeFormatDropFrame);
    // This target carries no tag. It is refused because the reading just made has told the deck
    // that the tape is drop-frame.
    EXPECT_EQ(deck.Cue(skipped), MACHERR_INVALID_ARGUMENT);
    EXPECT_EQ(emulated->deck.CommandsReceived(), commands + 1);  // the time sense alone
    // The nearest labels that do exist: the first frame kept after a skip, and the start of a
    // tenth minute, where nothing is skipped.
    for (long kept : {0x01020002L, 0x010A0000L}) {               // 01:02:00;02, 01:10:00;00
        CTimeCode target;
        target.SetEncodedTimeCodeHMSF(kept);
        ASSERT_EQ(deck.Cue(target), 0);
        machctl::sim::SetTickCount(machctl::sim::TickCount() + 60000);  // the seek
        ASSERT_EQ(deck.GetTimeCode(now), 0);
        EXPECT_EQ(now.GetEncodedTimeCodeHMSF(), kept);
    }
}

// The drop-frame flag gives a 30 fps tape its format on the first reading of the tape's time;
// timers, and a deck of unknown rate, keep the base's deduction.
TEST_F(SonyDeckEmulatorTest, TheFormatIsKnownFromTheFirstReading) {
    struct Case {
        const char* options;
        ESonyTimeSource source;
        ETimeCodeFormat format;
    };
    // The timer row stays undetermined because a timer says nothing about the tape. Without a
    // device type the rate is unknown and a first reading at frame 0 decides nothing, but a start
    // at frame 25 does: no 24 or 25 fps tape has that number, so the format is 30 fps non-drop.
    const Case cases[] = {
        {"format=ndf", eSonyTimeSourceAuto, eTimeCodeFormatNonDrop},
        {"format=ndf", eSonyTimeSourceLtc, eTimeCodeFormatNonDrop},
        {"format=df", eSonyTimeSourceAuto, eTimeCodeFormatDropFrame},
        {"format=ndf", eSonyTimeSourceTimer1, eTimeCodeFormatUndetermined},
        {"format=ndf,personality=no-device-type", eSonyTimeSourceAuto, eTimeCodeFormatUndetermined},
        {"format=ndf,personality=no-device-type,start=01:00:00:25", eSonyTimeSourceAuto,
         eTimeCodeFormatNonDrop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.source));
        machctl::sim::Reset();
        Start(c.options);
        ASSERT_EQ(deck.EstablishCommunication(), 1);
        ASSERT_EQ(deck.SetTimeSource(c.source), 0);
        CTimeCode first;
        ASSERT_EQ(deck.GetTimeCode(first), 0);
        EXPECT_EQ(deck.GetCurrentTimeCodeFormat(), c.format);
        EXPECT_EQ(first.GetTimeCodeFormat(), c.format);
        deck.ReleaseHardware();
        // The deck object outlives the row. A format kept from the drop-frame row would otherwise
        // be reported in the timer row, which expects none.
        deck.ResetTimeCodeFormatForNextPlay();
    }
}

TEST_F(SonyDeckEmulatorTest, EditStatesFrameStepVarAndUserBits) {
    Start("personality=studio");
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_STREQ(deck.GetModelName(), "BVW-75");
    CTimeCode start;
    ASSERT_EQ(deck.GetTimeCode(start), 0);
    ASSERT_EQ(deck.FrameStepForward(), 0);
    ASSERT_EQ(deck.FrameStepForward(), 0);
    ASSERT_EQ(deck.FrameStepReverse(), 0);
    CTimeCode stepped;
    ASSERT_EQ(deck.GetTimeCode(stepped), 0);
    EXPECT_EQ(stepped.GetTotalFrames() - start.GetTotalFrames(), 1);
    // The edit controls show in status bytes 1, 3 and 4.
    struct Step {
        const char* what;
        long (CSonyDeck::*command)();
        int byte;
        unsigned char bits;
    };
    const Step steps[] = {
        {"in entry", &CSonyDeck::InEntry, 3, 0x01}, {"out entry", &CSonyDeck::OutEntry, 3, 0x03},
        {"preroll", &CSonyDeck::Preroll, 4, 0x01},  {"preview", &CSonyDeck::Preview, 4, 0x02},
        {"review", &CSonyDeck::Review, 4, 0x08},    {"edit on", &CSonyDeck::EditOn, 4, 0x18},
        {"edit off", &CSonyDeck::EditOff, 4, 0x08}, {"auto edit", &CSonyDeck::AutoEdit, 4, 0x14},
        {"record", &CSonyDeck::Record, 1, 0x03},    {"standby on", &CSonyDeck::StandbyOn, 1, 0x03},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ((deck.*step.command)(), 0);
        ASSERT_EQ(deck.GetStatus(), 0);
        EXPECT_EQ(deck.Status().m_Data[step.byte], step.bits);
    }
    ASSERT_EQ(deck.Stop(), 0);
    ASSERT_EQ(deck.GetStatus(), 0);
    EXPECT_EQ(deck.Status().m_Data[4], 0);  // stop ends the edit modes
    ASSERT_EQ(deck.Var(2.0), 0);
    machctl::sim::SetTickCount(machctl::sim::TickCount() + 1000);
    EXPECT_EQ(emulated->Model().Mode(), machctl::emulator::Transport::Var);
    // Var sets no bit of the base's state rows, which would leave the state at stop here, and
    // at "no tape" on a deck that has seen nothing else.
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateShuttle);
    ASSERT_EQ(deck.SetTimeSource(eSonyTimeSourceLtcUserBits), 0);
    CTimeCode bits;
    ASSERT_EQ(deck.GetTimeCode(bits), 0);
    EXPECT_EQ(deck.GetLastTimeKind(), SONY_TIME_KIND_LTC_USER_BITS);
    EXPECT_EQ(deck.GetLastTimeData(), 0x12345678u);
    ASSERT_EQ(deck.LocalDisable(), 0);
    EXPECT_TRUE(emulated->Model().PanelLocked());
    emulated->Model().SetLocal(true);  // the panel is locked: the switch does nothing
    EXPECT_FALSE(emulated->Model().Config().local);
    ASSERT_EQ(deck.LocalEnable(), 0);
    EXPECT_FALSE(emulated->Model().PanelLocked());
}

}  // namespace
