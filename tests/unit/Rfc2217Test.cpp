// The RFC 2217 client codec on its own: what it offers, how it answers a server's negotiation,
// what data it takes out of a stream, and what it sends for the line settings and modem lines.
#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>

#include "platform/Rfc2217.h"

namespace {

using machctl::platform::Bytes;
using machctl::platform::Rfc2217Codec;
using ComPort = Rfc2217Codec::ComPort;

// Values must lie between 0 and 255, since the cast silently keeps the low eight bits of anything
// larger.
Bytes B(std::initializer_list<int> values) {
    Bytes bytes;
    for (int value : values) {
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// The byte lists use the Telnet codes: 255 introduces a command, 251 to 254 are WILL, WONT, DO and
// DONT, and 250 and 240 enclose a sub-negotiation. Options 0 and 3 are offered with both WILL and
// DO, option 44 with WILL alone.
TEST(Rfc2217Codec, OffersBinaryAndSuppressGoAheadBothWaysAndComPortFromItsOwnSide) {
    Rfc2217Codec codec;
    Bytes out;
    codec.Start(&out);
    EXPECT_EQ(out, B({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    EXPECT_EQ(codec.ComPortAnswer(), ComPort::kUnanswered);
}

struct DecodeCase {
    const char* what;
    // The raw stream from the server. The next two members are what must come out of it: bytes for
    // the application, and bytes to send back.
    Bytes in;
    Bytes data;
    Bytes answers;
    ComPort comPort;
};

TEST(Rfc2217Codec, DecodesDataAndAnswersTheNegotiationOnceWhetherWholeOrByteByByte) {
    // In the ser2net case most commands confirm the offer and need no reply. WILL 1 asks for
    // something new and is refused with DONT 1, the following DONT 1 matches the current state, DO
    // 44 accepts the COM port option, and the repeated DO 3 stays unanswered.
    const DecodeCase cases[] = {
        {"plain data",
         B({0x74, 0x04, 0x00, 0x01}),
         B({0x74, 0x04, 0x00, 0x01}),
         {},
         ComPort::kUnanswered},
        {"a doubled IAC is a data byte 0xFF (a checksum)",
         B({0x61, 0xFF, 0xFF, 0x20}),
         B({0x61, 0xFF, 0x20}),
         {},
         ComPort::kUnanswered},
        {"the answers to the offer are not answered again",
         B({255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3, 255, 253, 44}),
         {},
         {},
         ComPort::kAccepted},
        {"COM-PORT-OPTION refused", B({255, 254, 44}), {}, {}, ComPort::kRefused},
        {"unknown options refused once each, their refusals left unanswered",
         B({255, 253, 1, 255, 251, 24, 255, 252, 5, 255, 254, 31}),
         {},
         B({255, 252, 1, 255, 254, 24}),
         ComPort::kUnanswered},
        {"a server offering to be the COM-PORT client is refused",
         B({255, 251, 44}),
         {},
         B({255, 254, 44}),
         ComPort::kUnanswered},
        {"an option turned off after it was on is acknowledged",
         B({255, 251, 0, 255, 252, 0, 255, 253, 3, 255, 254, 3}),
         {},
         B({255, 254, 0, 255, 252, 3}),
         ComPort::kUnanswered},
        {"notifications and answers under COM-PORT-OPTION are dropped",
         B({0x41, 255, 250, 44,  106, 0x60, 255, 240, 255, 250, 44,  107, 0x30,
            255,  240, 255, 250, 44,  101,  0,   0,   150, 0,   255, 240, 0x42}),
         B({0x41, 0x42}),
         {},
         ComPort::kUnanswered},
        {"a doubled IAC inside a sub-negotiation does not end it",
         B({255, 250, 44, 101, 0, 0, 255, 255, 255, 240, 0x43}),
         B({0x43}),
         {},
         ComPort::kUnanswered},
        {"other options' sub-negotiations and commands (NOP, DM, GA, stray SE) are dropped",
         B({255, 250, 24, 1, 255, 240, 0x44, 255, 241, 255, 242, 255, 249, 255, 240, 0x45}),
         B({0x44, 0x45}),
         {},
         ComPort::kUnanswered},
        {"a sub-negotiation cut short by a command ends there",
         B({255, 250, 44, 107, 255, 251, 1, 0x46}), B({0x46}), B({255, 254, 1}),
         ComPort::kUnanswered},
        {"ser2net 4.3's opening",
         B({0xff, 0xfb, 0x03, 0xff, 0xfd, 0x03, 0xff, 0xfb, 0x01, 0xff, 0xfe,
            0x01, 0xff, 0xfd, 0x00, 0xff, 0xfb, 0x00, 0xff, 0xfd, 0x2c, 0xff,
            0xfd, 0x03, 0xff, 0xfa, 0x2c, 0x6b, 0x00, 0xff, 0xf0}),
         {},
         B({255, 254, 1}),
         ComPort::kAccepted},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Feeding single bytes puts a call boundary inside each command, so the codec must
        // remember a half-read command or sub-negotiation between calls. Both ways must give
        // identical results.
        for (bool byteByByte : {false, true}) {
            Rfc2217Codec codec;
            Bytes offer;
            // The offer is made first so that the server's WILL and DO can count as answers to it.
            codec.Start(&offer);
            Bytes data;
            Bytes answers;
            if (byteByByte) {
                for (unsigned char byte : c.in) {
                    // Decode appends to both outputs, which lets the pieces add up over many
                    // calls.
                    codec.Decode(&byte, 1, &data, &answers);
                }
            } else {
                codec.Decode(c.in.data(), c.in.size(), &data, &answers);
            }
            EXPECT_EQ(data, c.data);
            EXPECT_EQ(answers, c.answers);
            EXPECT_EQ(codec.ComPortAnswer(), c.comPort);
        }
    }
}

TEST(Rfc2217Codec, RepeatedRequestsForAStateAlreadyEnteredAreNotAnswered) {
    Rfc2217Codec codec;
    Bytes offer;
    codec.Start(&offer);
    Bytes data;
    Bytes answers;
    // The first WILL 0 and DO 0 confirm the offer and the second pair changes nothing. Answering
    // such repeats could set two peers acknowledging each other without end.
    const Bytes twice = B({255, 251, 0, 255, 251, 0, 255, 253, 0, 255, 253, 0});
    codec.Decode(twice.data(), twice.size(), &data, &answers);
    EXPECT_TRUE(answers.empty());
    // Turned off and asked for again: the server's new request is agreed to.
    const Bytes again = B({255, 252, 0, 255, 251, 0});
    codec.Decode(again.data(), again.size(), &data, &answers);
    // WONT 0 is acknowledged with DONT 0, then the new WILL 0 is agreed to with DO 0.
    EXPECT_EQ(answers, B({255, 254, 0, 255, 253, 0}));
}

TEST(Rfc2217Codec, EncodesDataAndSettingsWithEveryIacDoubled) {
    Bytes out;
    const unsigned char block[] = {0x24, 0x31, 0x00, 0x50, 0x59, 0x01, 0xFF};
    Rfc2217Codec::EncodeData(block, sizeof block, &out);
    EXPECT_EQ(out, B({0x24, 0x31, 0x00, 0x50, 0x59, 0x01, 0xFF, 0xFF}));

    out.clear();
    // The speed travels as four bytes, highest first: 38400 is 0x9600, hence 0 0 0x96 0. Parity 1
    // is sent as 2 and stop bits 0 as 1.
    ASSERT_TRUE(Rfc2217Codec::EncodeLineSettings(38400, 8, 1, 0, &out));
    EXPECT_EQ(out, B({255, 250, 44,  1,  0, 0, 0x96, 0x00, 255, 240, 255, 250, 44, 2,   8,  255,
                      240, 255, 250, 44, 3, 2, 255,  240,  255, 250, 44,  4,   1,  255, 240}));
    out.clear();
    // 0x1FF ends in a byte of 255, which must be doubled inside the sub-negotiation too, so the
    // four-byte speed takes five bytes on the wire.
    ASSERT_TRUE(Rfc2217Codec::EncodeLineSettings(0x1FF, 7, 4, 1, &out));
    EXPECT_EQ(out, B({255, 250, 44,  1,   0,  0, 1, 255, 255, 255, 240, 255, 250, 44, 2,   7,
                      255, 240, 255, 250, 44, 3, 5, 255, 240, 255, 250, 44,  4,   3,  255, 240}));
    out.clear();
    // Stop bits do not map by adding one: 0, 1 and 2 are sent as 1, 3 and 2.
    ASSERT_TRUE(Rfc2217Codec::EncodeLineSettings(9600, 5, 2, 2, &out));
    EXPECT_EQ(out.back(), 240);
    // The last command ends with its value followed by 255 240, so the value is third from the
    // end.
    EXPECT_EQ(out[out.size() - 3], 2);  // two stop bits
    out.clear();
    // One field per row is out of range: speed 0, data bits 9 and 4, parity 5, stop bits 3.
    for (const auto& refused : {std::make_tuple(0u, 8, 1, 0), std::make_tuple(38400u, 9, 1, 0),
                                std::make_tuple(38400u, 4, 1, 0), std::make_tuple(38400u, 8, 5, 0),
                                std::make_tuple(38400u, 8, 1, 3)}) {
        EXPECT_FALSE(Rfc2217Codec::EncodeLineSettings(
            std::get<0>(refused), static_cast<std::uint8_t>(std::get<1>(refused)),
            static_cast<std::uint8_t>(std::get<2>(refused)),
            static_cast<std::uint8_t>(std::get<3>(refused)), &out));
        // A refusal must leave no output at all, even when a valid speed comes before the bad
        // field. A partial result would set half of the line.
        EXPECT_TRUE(out.empty());
    }

    Rfc2217Codec::EncodeControl(machctl::platform::comport::kDtrOff, &out);
    EXPECT_EQ(out, B({255, 250, 44, 5, 9, 255, 240}));
}

}  // namespace
