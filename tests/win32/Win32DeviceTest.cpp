// The DLL's controller under Wine against the device side on Linux: the test script
// (tests/win32/device-tests.sh) maps COM1 to the pseudo-terminal that machctl_device_test_host
// serves with a scripted deck (its opening comment gives the answers checked here), and runs
// each test in a process of its own with the terminal's PARODD cleared first (see
// Win32ComTest.cpp).
#include <gtest/gtest.h>

#include "sony/SonyDeck.h"
#include "timecode/TimeCode.h"

namespace {

const long kDevicePort = 1;

// A controller whose status record the test reads.
class ProbedDeck : public CSonyDeck {
  public:
    unsigned char StatusData(int index) { return m_SonyStatus.m_Data[index]; }
};

TEST(Win32Device, CommandsSensesAndRefusals) {
    ProbedDeck deck;
    deck.SetSerialPortIndex(kDevicePort);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(deck.HasDeviceType(), 1);
    EXPECT_EQ(deck.GetDeviceTypeCode(), 0x202E);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateStop);

    EXPECT_EQ(deck.Play(), 0);
    EXPECT_EQ(deck.Shuttle(-4.0), 0);
    EXPECT_EQ(deck.Var(0.5), 0);
    EXPECT_EQ(deck.FrameStepForward(), 0);
    EXPECT_EQ(deck.Stop(), 0);
    EXPECT_EQ(deck.Record(), MACHERR_RECORD_FAILED);
    EXPECT_EQ(deck.GetLastNakBits(), SONY_NAK_UNDEFINED_COMMAND);
    CTimeCode point(eTimeCodeFormatNonDrop);
    point.SetHours(1);
    point.SetMinutes(10);
    EXPECT_EQ(deck.Cue(point), 0);

    for (int count = 1; count <= 15; ++count) {
        SCOPED_TRACE(count);
        ASSERT_EQ(deck.SetStatusLength(count), 0);
        EXPECT_EQ(deck.SenseStatus(), 0);
        const int last = count - 1;
        EXPECT_EQ(deck.StatusData(last), last == 1 ? 0x20 : 0x40 + last);
    }
    const struct {
        ESonyTimeSource source;
        int minutes;
        unsigned char kind;
    } times[] = {
        {eSonyTimeSourceLtc, 2, SONY_TIME_KIND_LTC},
        {eSonyTimeSourceAuto, 4, SONY_TIME_KIND_VITC},
        {eSonyTimeSourceTimer1, 5, SONY_TIME_KIND_TIMER1},
    };
    for (const auto& row : times) {
        SCOPED_TRACE(row.source);
        ASSERT_EQ(deck.SetTimeSource(row.source), 0);
        CTimeCode value;
        ASSERT_EQ(deck.SenseTimeCode(value), 0);
        EXPECT_EQ(deck.GetLastTimeKind(), row.kind);
        EXPECT_EQ(value.GetHours(), 1);
        EXPECT_EQ(value.GetMinutes(), row.minutes);
        EXPECT_EQ(value.GetFrames(), 4);
    }
    std::uint32_t bits = 0;
    EXPECT_EQ(deck.SenseUserBits(eSonyTimeSourceLtcUserBits, &bits), 0);
    EXPECT_EQ(bits, 0x12345678u);

    const unsigned char unknown[] = {0x61, 0x2A, 0x07};
    unsigned char reply[18];
    long length = 0;
    ESonyReplyKind kind = eSonyReplyNone;
    EXPECT_EQ(deck.SendRawCommand(unknown, sizeof unknown, reply, sizeof reply, &length, &kind), 0);
    EXPECT_EQ(kind, eSonyReplyNak);
    deck.ReleaseHardware();
}

}  // namespace
