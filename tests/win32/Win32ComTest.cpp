// The Win32 build on a real COM port under Wine. The test script maps COM1 to the Linux side
// of a pseudo-terminal where machctl-deck answers, and every other COM port the tests could
// touch (COM2 to COM9) to a path that does not exist; COM12 goes to the deck as well. It runs each
// test in a process of its own and clears the terminal's odd-parity flag before each: a
// pseudo-terminal keeps PARODD but refuses PARENB, so once PARODD is set a request for odd parity
// changes nothing, the C library's tcsetattr reports that as EINVAL and Wine's SetCommState fails;
// each process configures the line once at most.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <vector>

#include "machine/Machine.h"
#include "serial/RS422Port.h"
#include "sony/SonyDeck.h"
#include "sony/SonyMachine.h"
#include "timecode/TimeCode.h"

namespace {

const long kDeckPort = 1;
const long kMissingPort = 200;  // no such port: not a device name, not in the registry

long Configure(CRS422Port& port) {
    return port.ConfigureSerialPort(eSpeed38400, eParityOdd, eStopBitsOne, eDataBits8);
}

TEST(Win32Com, OpensConfiguresAndCloses) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kDeckPort), 0);
    EXPECT_EQ(port.IsPortOpen(), 1);
    EXPECT_EQ(port.GetPortIndex(), kDeckPort);
    EXPECT_EQ(port.SetSerialPortBufferSizes(1024, 1024), 0);
    EXPECT_EQ(Configure(port), 0);
    EXPECT_EQ(port.GetSpeed(), 38400);
    EXPECT_EQ(port.GetParity(), 1);
    EXPECT_EQ(port.GetStopBits(), 0);
    EXPECT_EQ(port.GetDataBits(), 8);
    // Wine refuses EscapeCommFunction(CLRDTR) on a pseudo-terminal; closing ignores it.
    EXPECT_EQ(port.ClosePort(), 0);
    EXPECT_EQ(port.ClosePort(), MACHERR_PORT_NOT_OPEN);
    CRS422Port again;
    EXPECT_EQ(again.OpenPort(kDeckPort), 0);
}

// A status sense answers 18 bytes: a read of 19 fails at once and leaves them queued, as
// ClearCommError reports them; a read of 18 then takes them.
TEST(Win32Com, NumberedPortReadsOnlyACompleteReply) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(kDeckPort), 0);
    ASSERT_EQ(Configure(port), 0);
    ASSERT_EQ(port.FlushInputBuffer(), 0);
    unsigned char frame[] = {0x61, 0x20, 0x0F, 0x90};
    // Wine reports 0 bytes written for a successful WriteFile on such a port; only the
    // call's success counts, which is what the port relies on.
    ASSERT_EQ(port.SendBytesSync(frame, 4), 0);
    unsigned char reply[19] = {};
    long result = MACHERR_RECEIVE_FAILED;
    for (int i = 0; i < 200 && result != 0; ++i) {
        Sleep(10);
        result = port.ReceiveBytesSync(reply, 18);
        if (result == 0) {
            break;
        }
        EXPECT_EQ(port.ReceiveBytesSync(reply, 19), MACHERR_RECEIVE_FAILED);
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(reply[0], 0x7F);
    EXPECT_EQ(reply[1], 0x20);
    EXPECT_EQ(port.ReceiveBytesSync(reply, 1), MACHERR_RECEIVE_FAILED);  // nothing left
}

// Windows refuses a second open of a COM port (no sharing); Wine does not enforce that for
// serial devices, so exclusivity is tested on POSIX. What the library relies on here is that
// each port object closes only the device it opened.
TEST(Win32Com, EachPortObjectClosesItsOwnDevice) {
    CRS422Port first;
    ASSERT_EQ(first.OpenPort(kDeckPort), 0);
    {
        CRS422Port copy(first);
        EXPECT_EQ(copy.ClosePort(), MACHERR_PORT_NOT_OPEN);
    }
    EXPECT_EQ(first.SetSerialPortBufferSizes(1024, 1024), 0);  // still open
    EXPECT_EQ(first.ClosePort(), 0);
}

// COM10 and above are no DOS device names; they open through the device namespace. The
// script maps COM12 to the same terminal as COM1.
TEST(Win32Com, APortAboveNineOpens) {
    CRS422Port port;
    ASSERT_EQ(port.OpenPort(12), 0);
    EXPECT_EQ(Configure(port), 0);
}

TEST(Win32Com, AMissingPortGivesTheSystemError) {
    CRS422Port port;
    EXPECT_EQ(port.OpenPort(kMissingPort), static_cast<long>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(port.GetPortIndex(), -1);
    EXPECT_EQ(port.IsPortOpen(), 0);
    CRS422Port encPort;
    EXPECT_GT(encPort.OpenPort(0), 0);  // no \\.\EncPort1 device here
}

TEST(Win32Com, ASonyMachinePlaysReadsAndCues) {
    CSonyMachine deck;
    deck.SetSerialPortIndex(kDeckPort);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStateStop);
    EXPECT_EQ(deck.Play(), 0);
    EXPECT_EQ(deck.GetDeviceState(), eMachineStatePlay);
    CTimeCode first;
    ASSERT_EQ(deck.GetTimeCode(first), 0);
    Sleep(500);
    CTimeCode later;
    ASSERT_EQ(deck.GetTimeCode(later), 0);
    EXPECT_GT(later.GetTotalFrames(), first.GetTotalFrames());
    CTimeCode target;
    target.SetEncodedTimeCodeHMSF(0x01010000);  // 01:01:00:00
    ASSERT_EQ(deck.Cue(target), 0);
    EMachineState state = eMachineStateUnknown;
    for (int i = 0; i < 100 && state != eMachineStateCued; ++i) {
        Sleep(100);
        state = deck.GetDeviceState();
    }
    EXPECT_EQ(state, eMachineStateCued);
    CTimeCode there;
    ASSERT_EQ(deck.GetTimeCode(there), 0);
    EXPECT_EQ(there.GetEncodedTimeCodeHMSF(), 0x01010000);
    EXPECT_EQ(deck.Stop(), 0);
}

// Prompt replies wait on the COM port's input queue (ClearCommError each millisecond); the
// exchange gives the results of the fixed pauses. The mean read time is printed, not judged.
TEST(Win32Com, AnExtendedDeckWithPromptRepliesIdentifiesReadsAndPlays) {
    CSonyDeck deck;
    ASSERT_EQ(deck.GetPromptReplies(), 1);
    deck.SetSerialPortIndex(kDeckPort);
    ASSERT_EQ(deck.EstablishCommunication(), 1);
    EXPECT_STREQ(deck.GetModelName(), "BVW-75");
    EXPECT_STREQ(SonyVideoSystemName(deck.GetVideoSystem()), "525/60");
    char text[32];
    SonyNakText(SONY_NAK_CHECKSUM_ERROR, text, sizeof text);  // exported from the DLL
    EXPECT_STREQ(text, "checksum error");
    EXPECT_EQ(deck.Play(), 0);
    for (unsigned char prompt : {1, 0}) {
        deck.SetPromptReplies(prompt);
        CTimeCode value;
        const DWORD started = GetTickCount();
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(deck.GetTimeCode(value), 0);
            EXPECT_EQ(deck.GetLastTimeKind(), SONY_TIME_KIND_LTC);
        }
        std::printf("timecode read, prompt replies %s: %.1f ms\n", prompt != 0 ? "on" : "off",
                    (GetTickCount() - started) / 20.0);
    }
    EXPECT_EQ(deck.GetLastExchangeResult(), 0);
    EXPECT_EQ(deck.Stop(), 0);
}

TEST(Win32Com, EnumerationFindsTheDeckOnComOne) {
    CMachine host;
    std::vector<CSerialMachineAvailability*>* found = host.QuerryHardware();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0]->m_SerialPortIndex, 1);
    EXPECT_EQ((*found)[0]->m_SerialMachineType, eSerialMachineSony);
    EXPECT_EQ((*found)[1]->m_SerialPortIndex, -1);
}

}  // namespace
