// The device side without a line: blocks go in through Receive at the times the test gives, and
// the replies come out of TakeDue with the times they fall due. The host is the test's own; it
// records every call and answers as each test sets it.
#include "device/SonyDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/SimPlatform.h"
#include "tests/support/SimTest.h"

namespace {

// Every allocation through the global operator new, to show that serving blocks makes none.
std::atomic<std::uint64_t> g_globalNews{0};

// Out of line, so that the compiler sees no free() of a block from operator new.
[[gnu::noinline]] void Release(void* block) noexcept {
    std::free(block);
}

}  // namespace

void* operator new(std::size_t bytes) {
    ++g_globalNews;
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t bytes) {
    return operator new(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    ++g_globalNews;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
    return operator new(bytes, tag);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(block);
}

void operator delete(void* block) noexcept {
    Release(block);
}

void operator delete[](void* block) noexcept {
    Release(block);
}

void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

namespace {

using Bytes = std::vector<unsigned char>;

// A block as a controller sends it: the bytes given and their checksum.
Bytes Wire(Bytes bytes) {
    unsigned sum = 0;
    for (unsigned char byte : bytes) {
        sum += byte;
    }
    bytes.push_back(static_cast<unsigned char>(sum));
    return bytes;
}

// The test's deck: it records what it is told and answers as the test sets it.
class TestHost : public CSonyDeviceHost {
  public:
    void Advance(std::uint64_t nowUs) override {
        calls.push_back("advance " + std::to_string(nowUs));
    }
    unsigned char Command(const SDeviceCommand& command) override {
        calls.push_back("command");
        commands.push_back(command);
        return refusal;
    }
    void Status(unsigned char* bytes) override {
        calls.push_back("status");
        for (std::size_t i = 0; i < DEVICE_STATUS_BYTES; ++i) {
            EXPECT_EQ(bytes[i], 0);  // all zero on the way in
            bytes[i] = static_cast<unsigned char>(0xA0 + i);
        }
    }
    bool Time(SDeviceTime* data) override {
        calls.push_back("time");
        asked.push_back(data->source);
        *data = time;
        data->source = answerAs == eDeviceTimeLtcOrVitc ? asked.back() : answerAs;
        return timeKnown;
    }
    void Shape(const SDeviceCommand& command, SDeviceReply* reply) override {
        shaped.push_back(command);
        if (shape) {
            shape(command, reply);
        }
    }
    bool Hears(std::uint64_t nowUs) override {
        heard.push_back(nowUs);
        return !deafUntilUs || nowUs >= deafUntilUs;
    }

    std::vector<std::string> calls;
    std::vector<SDeviceCommand> commands;
    std::vector<SDeviceCommand> shaped;
    std::vector<EDeviceTimeSource> asked;
    std::vector<std::uint64_t> heard;
    unsigned char refusal = 0;
    SDeviceTime time{};
    bool timeKnown = true;
    // The source the time data is named by; eDeviceTimeLtcOrVitc: the one asked.
    EDeviceTimeSource answerAs = eDeviceTimeLtcOrVitc;
    std::uint64_t deafUntilUs = 0;
    std::function<void(const SDeviceCommand&, SDeviceReply*)> shape;
};

struct Reply {
    Bytes bytes;
    std::vector<std::uint64_t> dueUs;
};

class SonyDevice : public SimTest {
  protected:
    SDeviceSettings Settings() { return DeviceDefaultSettings(); }

    // The block's bytes at atUs, and every reply byte due by then and up to untilUs.
    Reply Exchange(CSonyDevice& device, const Bytes& block, std::uint64_t atUs,
                   std::uint64_t untilUs = UINT64_MAX) {
        device.Receive(block.data(), block.size(), atUs);
        return TakeAll(device, untilUs);
    }
    Reply TakeAll(CSonyDevice& device, std::uint64_t untilUs = UINT64_MAX) {
        Reply reply;
        unsigned char bytes[64];
        std::uint64_t due[64];
        for (std::size_t taken; (taken = device.TakeDue(untilUs, bytes, sizeof bytes, due)) > 0;) {
            reply.bytes.insert(reply.bytes.end(), bytes, bytes + taken);
            reply.dueUs.insert(reply.dueUs.end(), due, due + taken);
        }
        return reply;
    }

    TestHost host;
};

const Bytes kAck = {0x10, 0x01, 0x11};

Bytes Nak(unsigned char bits) {
    return Wire({0x11, 0x12, bits});
}

TEST_F(SonyDevice, DecodesEveryCommandAndAcknowledgesIt) {
    const double halfwayPastPlay = 1.0 + (std::pow(10.0, 1.0 / 32) - 1.0) / 2;  // 64 + 128/256
    struct Case {
        Bytes block;  // without its checksum
        EDeviceCommand command;
        double speed;
        std::int32_t cue[4];  // hours, minutes, seconds, frames
    };
    const Case cases[] = {
        {{0x00, 0x0C}, eDeviceCommandLocalDisable, 0, {}},
        {{0x00, 0x1D}, eDeviceCommandLocalEnable, 0, {}},
        {{0x20, 0x00}, eDeviceCommandStop, 0, {}},
        {{0x20, 0x01}, eDeviceCommandPlay, 0, {}},
        {{0x20, 0x02}, eDeviceCommandRecord, 0, {}},
        {{0x20, 0x04}, eDeviceCommandStandbyOff, 0, {}},
        {{0x20, 0x05}, eDeviceCommandStandbyOn, 0, {}},
        {{0x20, 0x0F}, eDeviceCommandEject, 0, {}},
        {{0x20, 0x10}, eDeviceCommandFastForward, 0, {}},
        {{0x20, 0x14}, eDeviceCommandFrameStepForward, 0, {}},
        {{0x20, 0x20}, eDeviceCommandRewind, 0, {}},
        {{0x20, 0x24}, eDeviceCommandFrameStepReverse, 0, {}},
        {{0x20, 0x30}, eDeviceCommandPreroll, 0, {}},
        {{0x20, 0x40}, eDeviceCommandPreview, 0, {}},
        {{0x20, 0x41}, eDeviceCommandReview, 0, {}},
        {{0x20, 0x42}, eDeviceCommandAutoEdit, 0, {}},
        {{0x20, 0x64}, eDeviceCommandEditOff, 0, {}},
        {{0x20, 0x65}, eDeviceCommandEditOn, 0, {}},
        {{0x21, 0x11, 64}, eDeviceCommandJog, 1.0, {}},
        {{0x21, 0x21, 32}, eDeviceCommandJog, -0.1, {}},
        {{0x21, 0x11, 0}, eDeviceCommandJog, 0, {}},      // the still picture
        {{0x22, 0x11, 0, 0}, eDeviceCommandJog, 0, {}},   // the still picture
        {{0x21, 0x21, 0}, eDeviceCommandJog, -0.01, {}},  // reverse at data 0 moves
        {{0x22, 0x11, 0, 128}, eDeviceCommandJog, 0.01 * (1 + std::pow(10.0, 1.0 / 32)) / 2, {}},
        {{0x21, 0x12, 64}, eDeviceCommandVar, 1.0, {}},
        {{0x22, 0x22, 64, 128}, eDeviceCommandVar, -halfwayPastPlay, {}},
        {{0x21, 0x13, 96}, eDeviceCommandShuttle, 10.0, {}},
        {{0x21, 0x23, 0x80}, eDeviceCommandShuttle, -100.0, {}},
        {{0x22, 0x13, 64, 128}, eDeviceCommandShuttle, halfwayPastPlay, {}},
        // The flag bits around the BCD digits are left out.
        {{0x24, 0x31, 0xC5, 0xB0, 0x59, 0xE3}, eDeviceCommandCueUp, 0, {23, 59, 30, 5}},
        {{0x24, 0x31, 0x29, 0x00, 0x00, 0x01}, eDeviceCommandCueUp, 0, {1, 0, 0, 29}},
        {{0x40, 0x10}, eDeviceCommandInEntry, 0, {}},
        {{0x40, 0x11}, eDeviceCommandOutEntry, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.block));
        TestHost deck;
        CSonyDevice device(deck);
        const Bytes block = Wire(c.block);
        EXPECT_EQ(Exchange(device, block, 5000).bytes, kAck);
        ASSERT_EQ(deck.commands.size(), 1u);
        const SDeviceCommand& command = deck.commands[0];
        EXPECT_EQ(command.command, c.command);
        EXPECT_NEAR(command.speed, c.speed, 1e-12);
        EXPECT_EQ(command.hours, c.cue[0]);
        EXPECT_EQ(command.minutes, c.cue[1]);
        EXPECT_EQ(command.seconds, c.cue[2]);
        EXPECT_EQ(command.frames, c.cue[3]);
        EXPECT_EQ(Bytes(command.block, command.block + command.blockLength), block);
        EXPECT_EQ(command.firstByteUs, 5000u);
        EXPECT_EQ(command.lastByteUs, 5000u);
        // The deck is brought to the block's time before it hears the command.
        EXPECT_EQ(deck.calls, (std::vector<std::string>{"advance 5000", "command"}));
    }
}

TEST_F(SonyDevice, BlocksItDoesNotKnowGoToTheHostAsOther) {
    const Bytes others[] = {
        {0x21, 0x01, 0x00},              // play with data
        {0x23, 0x31, 0x01, 0x02, 0x03},  // a cue point a byte short
        {0x20, 0x31},                    // cue up without its point
        {0x01, 0x11, 0x00},              // device type request with data
        {0x61, 0x0C, 0x05},              // no time source
        {0x61, 0x0C, 0x00},
        {0x62, 0x20, 0x01, 0x00},        // status sense with two bytes
        {0x60, 0x20},                    // status sense without its byte
        {0x21, 0x14, 0x40},              // a speed command of no kind
        {0x21, 0x31, 0x40},              // a speed command of no direction
        {0x23, 0x11, 0x40, 0x00, 0x00},  // three bytes of speed data
        {0x20, 0x03},
        {0x40, 0x12},
        {0x50, 0x00},
        {0x00, 0x00},
        {0x7F, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},  // the longest block
    };
    for (const Bytes& other : others) {
        SCOPED_TRACE(testing::PrintToString(other));
        TestHost deck;
        deck.refusal = DEVICE_NAK_UNDEFINED_COMMAND;
        CSonyDevice device(deck);
        const Bytes block = Wire(other);
        EXPECT_EQ(Exchange(device, block, 1).bytes, Nak(DEVICE_NAK_UNDEFINED_COMMAND));
        ASSERT_EQ(deck.commands.size(), 1u);
        EXPECT_EQ(deck.commands[0].command, eDeviceCommandOther);
        EXPECT_EQ(
            Bytes(deck.commands[0].block, deck.commands[0].block + deck.commands[0].blockLength),
            block);
        // A host that knows the block acknowledges it.
        deck.refusal = 0;
        EXPECT_EQ(Exchange(device, block, 2).bytes, kAck);
    }
}

TEST_F(SonyDevice, TheHostsRefusalBitsComeBackInTheNak) {
    CSonyDevice device(host);
    EXPECT_EQ(Exchange(device, Wire({0x20, 0x01}), 0).bytes, (Bytes{0x10, 0x01, 0x11}));
    host.refusal = 0x21;
    EXPECT_EQ(Exchange(device, Wire({0x20, 0x01}), 1).bytes, (Bytes{0x11, 0x12, 0x21, 0x44}));
    host.refusal = DEVICE_NAK_UNDEFINED_COMMAND;
    EXPECT_EQ(Exchange(device, Wire({0x24, 0x31, 0, 0, 0, 1}), 2).bytes,
              (Bytes{0x11, 0x12, 0x01, 0x24}));
    EXPECT_EQ(device.GetBlocks(), 3u);
    EXPECT_EQ(device.GetNaks(), 2u);
}

TEST_F(SonyDevice, ABadChecksumIsRefusedWithoutTheHost) {
    CSonyDevice device(host);
    EXPECT_EQ(Exchange(device, {0x20, 0x01, 0x22}, 700).bytes, (Bytes{0x11, 0x12, 0x04, 0x27}));
    EXPECT_TRUE(host.calls.empty());
    ASSERT_EQ(host.shaped.size(), 1u);
    EXPECT_EQ(host.shaped[0].command, eDeviceCommandBadChecksum);
    EXPECT_EQ(host.shaped[0].blockLength, 3u);
    EXPECT_EQ(device.GetBlocks(), 1u);
    EXPECT_EQ(device.GetNaks(), 1u);
    // The next block is read from its first byte.
    EXPECT_EQ(Exchange(device, Wire({0x20, 0x00}), 800).bytes, kAck);
}

TEST_F(SonyDevice, APartialBlockTimesOutMoreThanTenMillisecondsAfterItsLastByte) {
    CSonyDevice device(host);
    const Bytes sense = Wire({0x61, 0x20, 0x01});
    device.Receive(sense.data(), 1, 1000);
    device.Receive(sense.data() + 1, 1, 2000);
    EXPECT_EQ(device.NextDeadlineUs(), 12001u);
    // 10 ms after the last byte the block still waits for its next byte.
    device.Receive(nullptr, 0, 11999);
    device.Receive(nullptr, 0, 12000);
    EXPECT_TRUE(TakeAll(device).bytes.empty());
    EXPECT_EQ(device.GetAbandoned(), 0u);
    device.Receive(nullptr, 0, 12001);
    const Reply nak = TakeAll(device);
    EXPECT_EQ(nak.bytes, (Bytes{0x11, 0x12, 0x80, 0xA3}));
    EXPECT_EQ(nak.dueUs, (std::vector<std::uint64_t>{12001, 12001, 12001, 12001}));
    EXPECT_EQ(device.GetAbandoned(), 1u);
    EXPECT_EQ(device.GetBlocks(), 0u);
    EXPECT_EQ(device.GetNaks(), 1u);
    EXPECT_EQ(device.NextDeadlineUs(), UINT64_MAX);
    ASSERT_EQ(host.shaped.size(), 1u);
    EXPECT_EQ(host.shaped[0].command, eDeviceCommandPartialBlock);
    EXPECT_EQ(Bytes(host.shaped[0].block, host.shaped[0].block + host.shaped[0].blockLength),
              (Bytes{0x61, 0x20}));
    EXPECT_EQ(host.shaped[0].firstByteUs, 1000u);
    EXPECT_EQ(host.shaped[0].lastByteUs, 2000u);
    EXPECT_TRUE(host.calls.empty());

    // A byte exactly 10 ms after the one before still belongs to its block.
    device.Receive(sense.data(), 2, 20000);
    device.Receive(sense.data() + 2, 2, 30000);
    EXPECT_EQ(TakeAll(device).bytes, Wire({0x71, 0x20, 0xA0}));
}

TEST_F(SonyDevice, ALateByteAbandonsThePartialBlockAndStartsTheNext) {
    SDeviceSettings settings = Settings();
    settings.replyDelayUs = 100;
    CSonyDevice device(host, &settings);
    const Bytes stop = Wire({0x20, 0x00});
    device.Receive(stop.data(), 2, 1000);
    device.Receive(stop.data(), stop.size(), 50000);  // no call at the deadline in between
    const Reply replies = TakeAll(device);
    Bytes expected = Nak(DEVICE_NAK_TIME_OUT);
    expected.insert(expected.end(), kAck.begin(), kAck.end());
    EXPECT_EQ(replies.bytes, expected);
    EXPECT_EQ(replies.dueUs.front(), 1000u + 10001 + 100);
    EXPECT_EQ(replies.dueUs.back(), 50100u);
    EXPECT_EQ(host.commands.size(), 1u);
}

TEST_F(SonyDevice, WithoutNakPartialBlocksAPartialBlockIsDroppedInSilence) {
    SDeviceSettings settings = Settings();
    settings.nakPartialBlocks = 0;
    CSonyDevice device(host, &settings);
    device.Receive(kAck.data(), 2, 0);
    device.Receive(nullptr, 0, 10001);
    EXPECT_TRUE(TakeAll(device).bytes.empty());
    EXPECT_TRUE(host.shaped.empty());
    EXPECT_EQ(device.GetAbandoned(), 1u);
    EXPECT_EQ(device.GetNaks(), 0u);
    EXPECT_EQ(device.NextDeadlineUs(), UINT64_MAX);
}

TEST_F(SonyDevice, StatusSensesAnswerTheLengthAskedFromTheFirstByteAsked) {
    CSonyDevice device(host);
    for (unsigned char count = 0; count <= 15; ++count) {
        SCOPED_TRACE(count);
        Bytes expected = {static_cast<unsigned char>(0x70 | count), 0x20};
        for (unsigned char i = 0; i < count; ++i) {
            expected.push_back(static_cast<unsigned char>(0xA0 + i));
        }
        EXPECT_EQ(Exchange(device, Wire({0x61, 0x20, count}), count).bytes, Wire(expected));
        ASSERT_FALSE(host.shaped.empty());
        EXPECT_EQ(host.shaped.back().command, eDeviceCommandStatusSense);
        EXPECT_EQ(host.shaped.back().statusCount, count);
    }
    // From byte 10: its six bytes, then zeros past the last.
    EXPECT_EQ(Exchange(device, Wire({0x61, 0x20, 0xA8}), 100).bytes,
              Wire({0x78, 0x20, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x00, 0x00}));
    EXPECT_EQ(host.shaped.back().statusFirst, 10);
    EXPECT_TRUE(host.commands.empty());
    EXPECT_EQ(host.calls.back(), "status");
}

TEST_F(SonyDevice, AStatusSenseForMoreThanTheLimitGetsTheLimit) {
    SDeviceSettings settings = Settings();
    settings.statusBytesLimit = 4;
    CSonyDevice device(host, &settings);
    EXPECT_EQ(Exchange(device, Wire({0x61, 0x20, 0x2A}), 0).bytes,
              Wire({0x74, 0x20, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(Exchange(device, Wire({0x61, 0x20, 0x03}), 1).bytes,
              Wire({0x73, 0x20, 0xA0, 0xA1, 0xA2}));
}

TEST_F(SonyDevice, TimeSensesAnswerTheSourceTheHostNames) {
    host.time.hours = 23;
    host.time.minutes = 59;
    host.time.seconds = 58;
    host.time.frames = 29;
    host.time.userBits = 0x44332211;
    // The flags of the frames byte: bit 6 drop frame, bit 7 colour frame.
    const unsigned char plain = 0x29, drop = 0x69, colour = 0xA9, both = 0xE9;
    struct Case {
        unsigned char asked;
        EDeviceTimeSource source;    // the one the host is asked for
        EDeviceTimeSource answerAs;  // the one it names (eDeviceTimeLtcOrVitc: none)
        unsigned char kind;          // of the time data returned
        unsigned char frames;        // with its flags
    };
    const Case cases[] = {
        {0x01, eDeviceTimeLtc, eDeviceTimeLtcOrVitc, 0x04, plain},
        {0x02, eDeviceTimeVitc, eDeviceTimeLtcOrVitc, 0x06, drop},
        {0x04, eDeviceTimeTimer1, eDeviceTimeLtcOrVitc, 0x00, colour},
        {0x08, eDeviceTimeTimer2, eDeviceTimeLtcOrVitc, 0x01, both},
        // The deck's choice: what it names, LTC when it names none.
        {0x03, eDeviceTimeLtcOrVitc, eDeviceTimeLtc, 0x04, plain},
        {0x03, eDeviceTimeLtcOrVitc, eDeviceTimeVitc, 0x06, plain},
        {0x03, eDeviceTimeLtcOrVitc, eDeviceTimeLtcCorrected, 0x14, plain},
        {0x03, eDeviceTimeLtcOrVitc, eDeviceTimeLtcOrVitc, 0x04, plain},
        // User bits: the binary groups, DATA-1 first, whatever the flags.
        {0x10, eDeviceTimeLtcUserBits, eDeviceTimeLtcOrVitc, 0x05, both},
        {0x20, eDeviceTimeVitcUserBits, eDeviceTimeLtcOrVitc, 0x07, plain},
    };
    CSonyDevice device(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        SCOPED_TRACE(c.kind);
        host.answerAs = c.answerAs;
        host.time.dropFrame = c.frames & 0x40 ? 1 : 0;
        host.time.colourFrame = c.frames & 0x80 ? 1 : 0;
        const bool userBits = c.kind == 0x05 || c.kind == 0x07;
        const Bytes reply = userBits ? Wire({0x74, c.kind, 0x11, 0x22, 0x33, 0x44})
                                     : Wire({0x74, c.kind, c.frames, 0x58, 0x59, 0x23});
        EXPECT_EQ(Exchange(device, Wire({0x61, 0x0C, c.asked}), 0).bytes, reply);
        EXPECT_EQ(host.asked.back(), c.source);
        EXPECT_EQ(host.shaped.back().command, eDeviceCommandTimeSense);
        EXPECT_EQ(host.shaped.back().timeSource, c.source);
    }
    EXPECT_TRUE(host.commands.empty());
    // A host without the time refuses the sense.
    host.timeKnown = false;
    EXPECT_EQ(Exchange(device, Wire({0x61, 0x0C, 0x01}), 0).bytes,
              Nak(DEVICE_NAK_UNDEFINED_COMMAND));
    // A label outside a day is refused rather than sent as other digits than the host's.
    host.timeKnown = true;
    host.answerAs = eDeviceTimeLtc;
    const std::int32_t outside[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0},
                                       {0, 0, 0, 30}, {0, 0, 0, 45}, {-1, 0, 0, 0}};
    for (const auto& label : outside) {
        host.time = SDeviceTime{};
        host.time.hours = label[0];
        host.time.minutes = label[1];
        host.time.seconds = label[2];
        host.time.frames = label[3];
        EXPECT_EQ(Exchange(device, Wire({0x61, 0x0C, 0x01}), 0).bytes,
                  Nak(DEVICE_NAK_UNDEFINED_COMMAND))
            << label[0] << ":" << label[1] << ":" << label[2] << ":" << label[3];
    }
}

TEST_F(SonyDevice, TheDeviceTypeIsTheSettingsOrRefused) {
    {
        CSonyDevice device(host);
        EXPECT_EQ(Exchange(device, Wire({0x00, 0x11}), 40).bytes,
                  (Bytes{0x12, 0x11, 0x20, 0x25, 0x68}));
        EXPECT_EQ(host.calls, std::vector<std::string>{"advance 40"});
        EXPECT_EQ(host.shaped.back().command, eDeviceCommandDeviceType);
    }
    SDeviceSettings settings = Settings();
    settings.deviceType[0] = 0xB0;
    settings.deviceType[1] = 0x30;
    CSonyDevice other(host, &settings);
    EXPECT_EQ(Exchange(other, Wire({0x00, 0x11}), 0).bytes, Wire({0x12, 0x11, 0xB0, 0x30}));
    settings.answersDeviceType = 0;
    CSonyDevice refusing(host, &settings);
    EXPECT_EQ(Exchange(refusing, Wire({0x00, 0x11}), 0).bytes, Nak(DEVICE_NAK_UNDEFINED_COMMAND));
    EXPECT_TRUE(host.commands.empty());
}

TEST_F(SonyDevice, SettingsOfAnEarlierLayoutKeepTheDefaultsPastTheirSize) {
    SDeviceSettings settings = Settings();
    settings.size = offsetof(SDeviceSettings, replyDelayUs);
    settings.statusBytesLimit = 2;
    settings.replyDelayUs = 5000;  // beyond the size given: not read
    settings.nakPartialBlocks = 0;
    CSonyDevice device(host, &settings);
    const Reply status = Exchange(device, Wire({0x61, 0x20, 0x05}), 10);
    EXPECT_EQ(status.bytes, Wire({0x72, 0x20, 0xA0, 0xA1}));
    EXPECT_EQ(status.dueUs.front(), 10u);
    device.Receive(kAck.data(), 1, 100);
    device.Receive(nullptr, 0, 20000);
    EXPECT_EQ(TakeAll(device).bytes, Nak(DEVICE_NAK_TIME_OUT));
}

TEST_F(SonyDevice, BurstsAndSplitBlocksAreAnsweredInOrder) {
    CSonyDevice device(host);
    // Three blocks in one call, the last one bad.
    Bytes burst = Wire({0x20, 0x01});
    const Bytes sense = Wire({0x61, 0x20, 0x02});
    burst.insert(burst.end(), sense.begin(), sense.end());
    burst.insert(burst.end(), {0x20, 0x00, 0x00});
    Bytes expected = kAck;
    const Bytes status = Wire({0x72, 0x20, 0xA0, 0xA1});
    const Bytes bad = Nak(DEVICE_NAK_CHECKSUM_ERROR);
    expected.insert(expected.end(), status.begin(), status.end());
    expected.insert(expected.end(), bad.begin(), bad.end());
    EXPECT_EQ(Exchange(device, burst, 100).bytes, expected);
    // A cue up a byte at a time, within 10 ms of each other; then the next block split in two.
    const Bytes cue = Wire({0x24, 0x31, 0x10, 0x20, 0x30, 0x01});
    std::uint64_t at = 1000;
    Bytes replies;
    for (unsigned char byte : cue) {
        EXPECT_TRUE(replies.empty());
        replies = Exchange(device, {byte}, at += 9000).bytes;
    }
    EXPECT_EQ(replies, kAck);
    ASSERT_EQ(host.commands.size(), 2u);
    EXPECT_EQ(host.commands[1].command, eDeviceCommandCueUp);
    EXPECT_EQ(host.commands[1].firstByteUs, 10000u);
    EXPECT_EQ(host.commands[1].lastByteUs, at);
    EXPECT_EQ(host.commands[1].minutes, 30);
    const Bytes stop = Wire({0x20, 0x00});
    device.Receive(stop.data(), 1, at + 1);
    EXPECT_TRUE(TakeAll(device).bytes.empty());
    device.Receive(stop.data() + 1, 2, at + 2);
    EXPECT_EQ(TakeAll(device).bytes, kAck);
    EXPECT_EQ(device.GetBlocks(), 5u);
}

TEST_F(SonyDevice, GarbageIsReadAsBlocksUntilAGapResynchronises) {
    CSonyDevice device(host);
    // 0xFF begins a block of 18 bytes; the rest of the garbage fills it, with a bad checksum.
    Bytes garbage(18, 0xFF);
    EXPECT_EQ(Exchange(device, garbage, 0).bytes, Nak(DEVICE_NAK_CHECKSUM_ERROR));
    // Half a block of noise, then silence: the noise times out and the next block stands alone.
    EXPECT_TRUE(Exchange(device, {0x3A, 0x99, 0x05}, 100).bytes.empty());
    Bytes both = Nak(DEVICE_NAK_TIME_OUT);
    both.insert(both.end(), kAck.begin(), kAck.end());
    EXPECT_EQ(Exchange(device, Wire({0x20, 0x01}), 10101).bytes, both);
    EXPECT_EQ(device.GetAbandoned(), 1u);
}

TEST_F(SonyDevice, RepliesFallDueAfterTheDelayAndNeverOverlap) {
    SDeviceSettings settings = Settings();
    settings.replyDelayUs = 500;
    CSonyDevice device(host, &settings);
    Bytes two = Wire({0x20, 0x01});
    const Bytes sense = Wire({0x61, 0x20, 0x01});
    two.insert(two.end(), sense.begin(), sense.end());
    host.shape = [](const SDeviceCommand& command, SDeviceReply* reply) {
        if (command.command == eDeviceCommandPlay) {
            reply->byteGapUs = 286;  // the ACK at the line's own pace
        }
    };
    device.Receive(two.data(), two.size(), 1000);
    EXPECT_EQ(device.NextDeadlineUs(), 1500u);
    unsigned char out[8];
    EXPECT_EQ(device.TakeDue(1499, out, sizeof out), 0u);
    EXPECT_EQ(device.TakeDue(1500, out, sizeof out), 1u);
    EXPECT_EQ(device.NextDeadlineUs(), 1786u);
    const Reply rest = TakeAll(device);
    EXPECT_EQ(rest.bytes, (Bytes{0x01, 0x11, 0x71, 0x20, 0xA0, 0x31}));
    // The status reply would be due at 1500: it waits for the ACK's last byte.
    EXPECT_EQ(rest.dueUs, (std::vector<std::uint64_t>{1786, 2072, 2072, 2072, 2072, 2072}));
    EXPECT_EQ(device.NextDeadlineUs(), UINT64_MAX);
}

TEST_F(SonyDevice, TheHostShapesHoldsBackAndDropsReplies) {
    CSonyDevice device(host);
    host.shape = [](const SDeviceCommand& command, SDeviceReply* reply) {
        if (command.command == eDeviceCommandStop) {
            reply->count = 0;  // lost
        } else if (command.command == eDeviceCommandPlay) {
            reply->pauseAfterBytes = 1;  // a reply that stalls after its first byte
            reply->pauseUs = 3000;
            reply->dueUs += 200;
        } else if (command.command == eDeviceCommandStatusSense) {
            reply->dueUs = 0;  // not before the reply ahead of it
            reply->bytes[2] = 0x55;
            reply->bytes[3] = 0x55 + 0x71 + 0x20;
        } else if (command.command == eDeviceCommandEject) {
            reply->count = 100;  // no more than a block holds
        }
    };
    EXPECT_TRUE(Exchange(device, Wire({0x20, 0x00}), 0).bytes.empty());
    EXPECT_EQ(device.NextDeadlineUs(), UINT64_MAX);
    Bytes both = Wire({0x20, 0x01});
    const Bytes sense = Wire({0x61, 0x20, 0x01});
    both.insert(both.end(), sense.begin(), sense.end());
    const Reply reply = Exchange(device, both, 1000);
    EXPECT_EQ(reply.bytes, (Bytes{0x10, 0x01, 0x11, 0x71, 0x20, 0x55, 0xE6}));
    EXPECT_EQ(reply.dueUs, (std::vector<std::uint64_t>{1200, 4200, 4200, 4200, 4200, 4200, 4200}));
    EXPECT_EQ(Exchange(device, Wire({0x20, 0x0F}), 5000).bytes.size(), DEVICE_BLOCK_CAPACITY);
}

TEST_F(SonyDevice, TakeDueNeverGivesMoreThanAsked) {
    CSonyDevice device(host);
    const Bytes sense = Wire({0x61, 0x20, 0x0F});
    device.Receive(sense.data(), sense.size(), 0);
    Bytes out(32);
    std::uint64_t due[32] = {};
    EXPECT_EQ(device.TakeDue(0, out.data(), 5, due), 5u);
    EXPECT_EQ(device.TakeDue(0, out.data() + 5, 0, due), 0u);
    EXPECT_EQ(device.TakeDue(0, out.data() + 5, 27), 13u);  // no due times asked
    out.resize(18);
    EXPECT_EQ(out, Wire({0x7F, 0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                         0xAA, 0xAB, 0xAC, 0xAD, 0xAE}));
}

TEST_F(SonyDevice, RepliesBeyondTheQueuesCapacityAreDroppedAndCounted) {
    SDeviceSettings settings = Settings();
    settings.replyDelayUs = 1000;
    CSonyDevice device(host, &settings);
    Bytes many;
    for (int i = 0; i < 40; ++i) {
        const Bytes play = Wire({0x20, 0x01});
        many.insert(many.end(), play.begin(), play.end());
    }
    device.Receive(many.data(), many.size(), 0);
    EXPECT_EQ(device.GetBlocks(), 40u);
    EXPECT_EQ(device.GetOverruns(), 8u);
    EXPECT_EQ(host.commands.size(), 40u);  // the host heard them all
    EXPECT_EQ(TakeAll(device).bytes.size(), 32u * kAck.size());
    // Room again once they went out.
    EXPECT_EQ(Exchange(device, Wire({0x20, 0x00}), 2000).bytes, kAck);
    EXPECT_EQ(device.GetOverruns(), 8u);
}

TEST_F(SonyDevice, BytesTheDeckDoesNotHearNeverReachTheDecoder) {
    CSonyDevice device(host);
    host.deafUntilUs = 5000;
    const Bytes play = Wire({0x20, 0x01});
    EXPECT_TRUE(Exchange(device, play, 1000).bytes.empty());
    EXPECT_EQ(host.heard, (std::vector<std::uint64_t>{1000, 1000, 1000}));
    EXPECT_EQ(device.NextDeadlineUs(), UINT64_MAX);  // nothing partial either
    // A stray byte the deck did not hear leaves no partial block behind.
    device.Receive(play.data(), 1, 4999);
    EXPECT_EQ(Exchange(device, play, 5000).bytes, kAck);
    EXPECT_EQ(device.GetBlocks(), 1u);
}

TEST_F(SonyDevice, WithoutMemoryForItsEngineTheDeviceIsInert) {
    machctl::sim::FailNthAllocation(1);
    CSonyDevice device(host);
    machctl::sim::FailNthAllocation(0);
    const Bytes play = Wire({0x20, 0x01});
    device.Receive(play.data(), play.size(), 0);
    unsigned char out[8];
    EXPECT_EQ(device.TakeDue(UINT64_MAX, out, sizeof out), 0u);
    EXPECT_EQ(device.NextDeadlineUs(), UINT64_MAX);
    EXPECT_EQ(device.GetBlocks(), 0u);
    EXPECT_TRUE(host.heard.empty());
    // The device itself comes from the library heap, which answers null when it is exhausted.
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CSonyDevice(host), nullptr);
    CSonyDevice* made = new CSonyDevice(host);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Exchange(*made, play, 0).bytes, kAck);
    delete made;
}

// A deck that allocates nothing itself, so that every allocation counted is the device's.
class QuietHost : public CSonyDeviceHost {
  public:
    unsigned char Command(const SDeviceCommand& command) override {
        return command.command == eDeviceCommandOther ? DEVICE_NAK_UNDEFINED_COMMAND : 0;
    }
    void Status(unsigned char* status) override { status[1] = 0x20; }
    bool Time(SDeviceTime* time) override {
        time->frames = 12;
        return time->source != eDeviceTimeVitcUserBits;
    }
};

TEST_F(SonyDevice, ServingBlocksAllocatesNothing) {
    QuietHost quiet;
    SDeviceSettings settings = Settings();
    settings.replyDelayUs = 50;
    CSonyDevice device(quiet, &settings);
    Bytes round;
    for (const Bytes& block :
         {Wire({0x20, 0x01}), Wire({0x21, 0x13, 0x50}), Wire({0x22, 0x21, 0x10, 0x80}),
          Wire({0x24, 0x31, 0x00, 0x00, 0x00, 0x01}), Wire({0x61, 0x20, 0x0F}),
          Wire({0x61, 0x0C, 0x03}), Wire({0x61, 0x0C, 0x10}), Wire({0x61, 0x0C, 0x20}),
          Wire({0x00, 0x11}), Wire({0x50, 0x00}), Bytes{0x20, 0x01, 0x00}}) {
        round.insert(round.end(), block.begin(), block.end());
    }
    unsigned char out[256];
    std::uint64_t due[256];
    std::uint64_t now = 0;
    auto serve = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            device.Receive(round.data(), round.size(), now += 1000);
            device.Receive(round.data(), 2, now += 1000);  // a partial block, timed out below
            device.Receive(nullptr, 0, now += 20000);
            for (int b = 0; b < 40; ++b) {  // more than the queue holds
                device.Receive(round.data(), 3, now);
            }
            device.TakeDue(now, out, sizeof out, due);
        }
    };
    serve(10);  // warm-up
    const std::uint64_t news = g_globalNews.load();
    const std::uint64_t heap = machctl::sim::AllocationsAttempted();
    serve(1000);
    EXPECT_EQ(g_globalNews.load(), news);
    EXPECT_EQ(machctl::sim::AllocationsAttempted(), heap);
    EXPECT_EQ(device.GetAbandoned(), 1010u);
    EXPECT_GT(device.GetOverruns(), 0u);
    EXPECT_EQ(device.GetBlocks(), 1010u * (11 + 40));
}

}  // namespace
