// The exported block arithmetic, against blocks as they appear on the wire.
#include "sony/SonyBlock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SonyBlock, ChecksumAndLengthOfWireBlocks) {
    struct Case {
        std::vector<unsigned char> block;  // checksum last
    };
    const Case cases[] = {
        {{0x20, 0x01, 0x21}},                          // play
        {{0x61, 0x20, 0x0F, 0x90}},                    // status sense, 15 bytes
        {{0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56}},  // cue up with data
        {{0x21, 0x23, 0x80, 0xC4}},                    // shuttle reverse, the sum wraps
        {{0x74, 0x04, 0x7F, 0x7F, 0x7F, 0x7F, 0x74}},  // a sum to 0x274
    };
    for (const Case& c : cases) {
        const std::size_t body = c.block.size() - 1;
        EXPECT_EQ(SonyChecksum(c.block.data(), body), c.block.back());
        EXPECT_EQ(SonyBlockLength(c.block[0]), c.block.size());
    }
    EXPECT_EQ(SonyBlockLength(0x7F), 18u);  // status data of 15 bytes
    EXPECT_EQ(SonyChecksum(nullptr, 0), 0);
}

TEST(SonyBlock, NakIsRecognisedWithItsBits) {
    const unsigned char nak[] = {0x11, 0x12, 0x05, 0x28};
    const unsigned char ack[] = {0x10, 0x01, 0x11};
    unsigned char bits = 0xAA;
    EXPECT_EQ(SonyIsNak(nak, sizeof nak, &bits), 1);
    EXPECT_EQ(bits, 0x05);
    EXPECT_EQ(SonyIsNak(nak, sizeof nak, nullptr), 1);
    bits = 0xAA;
    EXPECT_EQ(SonyIsNak(ack, sizeof ack, &bits), 0);
    EXPECT_EQ(bits, 0xAA);                   // untouched when no NAK
    EXPECT_EQ(SonyIsNak(nak, 2, &bits), 0);  // the bits are missing
    EXPECT_EQ(SonyIsNak(nullptr, 4, &bits), 0);
}

TEST(SonyBlock, SpeedLawBothWays) {
    EXPECT_DOUBLE_EQ(SonySpeedOfData(64), 1.0);
    EXPECT_DOUBLE_EQ(SonySpeedOfData(32), 0.1);
    EXPECT_NEAR(SonySpeedOfData(0), 0.01, 1e-17);
    EXPECT_EQ(SonySpeedData(1.0), 64);
    EXPECT_EQ(SonySpeedData(0.1), 32);
    EXPECT_EQ(SonySpeedData(0.0), 0);
    EXPECT_EQ(SonySpeedData(1e9), 255);
    // Every byte's own speed gives the byte back: the two directions agree.
    for (int data = 0; data <= 255; ++data) {
        EXPECT_EQ(SonySpeedData(SonySpeedOfData(static_cast<unsigned char>(data))), data) << data;
    }
}

TEST(SonyBlock, VideoSystemFromTheLowNibbleOfD1) {
    EXPECT_EQ(SonyVideoSystemOf(0x20), eSonyVideoSystem525);
    EXPECT_EQ(SonyVideoSystemOf(0x21), eSonyVideoSystem625);
    EXPECT_EQ(SonyVideoSystemOf(0xB2), eSonyVideoSystem24);
    EXPECT_EQ(SonyVideoSystemOf(0x23), eSonyVideoSystemUnknown);
    EXPECT_EQ(SonyVideoSystemOf(0x2F), eSonyVideoSystemUnknown);
}

}  // namespace
