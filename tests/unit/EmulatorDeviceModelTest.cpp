// The ready host, CSonyDeviceModel: the emulator's tape transport behind a CSonyDevice without a
// line, blocks in at the test's times and the replies out as they fall due.
#include "device/SonyDeviceModel.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "device/DeviceBlock.h"
#include "device/SonyDevice.h"
#include "platform/SimPlatform.h"
#include "tests/support/SimTest.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::uint64_t kSecond = 1000000;
const Bytes kAck = {0x10, 0x01, 0x11};
const Bytes kRefused = {0x11, 0x12, 0x01, 0x24};  // NAK, undefined command

// A block as a controller sends it: the bytes given and their checksum.
Bytes Wire(Bytes bytes) {
    bytes.push_back(machctl::device::Checksum(bytes.data(), bytes.size()));
    return bytes;
}

class DeviceModel : public SimTest {
  protected:
    // The reply to a block (without its checksum) that arrives at atUs.
    Bytes Send(CSonyDeviceModel& model, const Bytes& block, std::uint64_t atUs) {
        CSonyDevice device(model);
        const Bytes wire = Wire(block);
        device.Receive(wire.data(), wire.size(), atUs);
        unsigned char reply[DEVICE_BLOCK_CAPACITY];
        return Bytes(reply, reply + device.TakeDue(UINT64_MAX, reply, sizeof reply));
    }
    // The LTC the model answers at atUs, as HH:MM:SS:FF.
    std::string Ltc(CSonyDeviceModel& model, std::uint64_t atUs) {
        const Bytes reply = Send(model, {0x61, 0x0C, 0x01}, atUs);
        if (reply.size() != 7 || reply[0] != 0x74 || reply[1] != 0x04) {
            return "no LTC";
        }
        char text[16];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X", reply[5], reply[4], reply[3],
                      reply[2] & 0x3F);
        return text;
    }
    static bool Bit(const Bytes& status, std::size_t byte, int bit) {
        return status.size() > byte + 2 && (status[byte + 2] & (1u << bit)) != 0;
    }
};

TEST_F(DeviceModel, ItsDefaultsAreAThirtyFrameTapeStoppedAtOneHour) {
    const SDeviceModelSettings defaults = DeviceModelDefaultSettings();
    EXPECT_EQ(defaults.size, sizeof(SDeviceModelSettings));
    EXPECT_EQ(defaults.format, eDeviceTape30);
    EXPECT_EQ(std::vector<std::int32_t>(defaults.tapeStart, defaults.tapeStart + 4),
              (std::vector<std::int32_t>{0, 59, 0, 0}));
    EXPECT_EQ(std::vector<std::int32_t>(defaults.position, defaults.position + 4),
              (std::vector<std::int32_t>{1, 0, 0, 0}));
    EXPECT_EQ(defaults.lengthSeconds, 7200);
    EXPECT_EQ(defaults.cassetteIn, 1);
    EXPECT_EQ(defaults.local, 0);
    EXPECT_EQ(defaults.userBits, 0u);

    CSonyDeviceModel model;
    EXPECT_EQ(model.IsValid(), 1);
    EXPECT_STREQ(model.GetTransportName(), "stop");
    EXPECT_EQ(model.GetSpeed(), 0.0);
    EXPECT_EQ(Ltc(model, 0), "01:00:00:00");
    const Bytes status = Send(model, {0x61, 0x20, 0x03}, 0);
    EXPECT_TRUE(Bit(status, 1, 5));                                                 // stop
    EXPECT_TRUE(Bit(status, 1, 7));                                                 // standby
    EXPECT_FALSE(Bit(status, 0, 0));                                                // remote
    EXPECT_FALSE(Bit(status, 0, 5));                                                // threaded
    EXPECT_EQ(Send(model, {0x61, 0x0C, 0x10}, 0), Wire({0x74, 0x05, 0, 0, 0, 0}));  // user bits
    EXPECT_EQ(Send(model, {0x00, 0x11}, 0), Wire({0x12, 0x11, 0x20, 0x25}));        // the device's
}

TEST_F(DeviceModel, PlayAndShuttleMoveTheTimeAlong) {
    CSonyDeviceModel model;
    EXPECT_EQ(Send(model, {0x20, 0x01}, 0), kAck);
    EXPECT_EQ(Ltc(model, 2 * kSecond), "01:00:02:00");
    EXPECT_STREQ(model.GetTransportName(), "play");
    EXPECT_EQ(model.GetSpeed(), 1.0);
    SDeviceTime time{};
    model.GetTime(&time);
    EXPECT_EQ(time.source, eDeviceTimeTimer1);
    EXPECT_EQ(time.seconds, 2);
    // Shuttle back at 10 x (data 96) for a second: 300 frames back.
    EXPECT_EQ(Send(model, {0x21, 0x23, 0x60}, 2 * kSecond), kAck);
    EXPECT_NEAR(model.GetSpeed(), -10.0, 1e-9);
    model.Advance(3 * kSecond);
    model.GetTime(&time);
    EXPECT_EQ(time.hours * 3600 + time.minutes * 60 + time.seconds, 3600 - 8);
    EXPECT_STREQ(model.GetTransportName(), "shuttle");
}

TEST_F(DeviceModel, ACueSeeksAndReportsCueUpComplete) {
    CSonyDeviceModel model;
    EXPECT_EQ(Send(model, {0x24, 0x31, 0x00, 0x00, 0x02, 0x01}, 0), kAck);  // 01:02:00:00
    EXPECT_STREQ(model.GetTransportName(), "cueing");
    EXPECT_TRUE(Bit(Send(model, {0x61, 0x20, 0x03}, kSecond), 1, 2));  // winding forward
    model.Advance(10 * kSecond);
    EXPECT_STREQ(model.GetTransportName(), "cued");
    EXPECT_TRUE(Bit(Send(model, {0x61, 0x20, 0x03}, 10 * kSecond), 2, 0));  // cue-up complete
    EXPECT_EQ(Ltc(model, 10 * kSecond), "01:02:00:00");
    // A cue past every label on the tape winds to its end, where the tape stops.
    EXPECT_EQ(Send(model, {0x24, 0x31, 0x00, 0x00, 0x00, 0x05}, 10 * kSecond), kAck);
    model.Advance(200 * kSecond);
    EXPECT_STREQ(model.GetTransportName(), "stop");
    EXPECT_EQ(Ltc(model, 200 * kSecond), "02:59:00:00");
    // A drop-frame tape flags the frames of its time data.
    SDeviceModelSettings df = DeviceModelDefaultSettings();
    df.format = eDeviceTape2997DropFrame;
    CSonyDeviceModel dropFrame(&df);
    ASSERT_EQ(dropFrame.IsValid(), 1);
    EXPECT_EQ(Send(dropFrame, {0x61, 0x0C, 0x01}, 0), Wire({0x74, 0x04, 0x40, 0, 0, 0x01}));
}

TEST_F(DeviceModel, InLocalTheTransportRefusesCommands) {
    SDeviceModelSettings settings = DeviceModelDefaultSettings();
    settings.local = 1;
    CSonyDeviceModel model(&settings);
    EXPECT_TRUE(Bit(Send(model, {0x61, 0x20, 0x01}, 0), 0, 0));
    for (const Bytes& command : {Bytes{0x20, 0x01}, Bytes{0x21, 0x13, 0x40},
                                 Bytes{0x24, 0x31, 0x00, 0x00, 0x02, 0x01}, Bytes{0x20, 0x42}}) {
        EXPECT_EQ(Send(model, command, 0), kRefused) << int(command[1]);
    }
    EXPECT_STREQ(model.GetTransportName(), "stop");
    model.SetLocal(0);
    EXPECT_EQ(Send(model, {0x20, 0x01}, 0), kAck);
    // While a controller locks the panel (local disable) its switch does nothing.
    EXPECT_EQ(Send(model, {0x00, 0x0C}, 0), kAck);
    model.SetLocal(1);
    EXPECT_EQ(Send(model, {0x20, 0x00}, 0), kAck);
    // An eject leaves no tape until one is put in.
    EXPECT_EQ(Send(model, {0x20, 0x0F}, 0), kAck);
    EXPECT_EQ(Send(model, {0x20, 0x01}, 2 * kSecond), kRefused);
    model.InsertCassette();
    EXPECT_EQ(Send(model, {0x20, 0x01}, 2 * kSecond), kAck);
}

TEST_F(DeviceModel, SettingsItCannotHoldFallBackToTheDefaults) {
    struct Case {
        const char* what;
        void (*change)(SDeviceModelSettings&);
    };
    const Case cases[] = {
        {"a format of no kind", [](SDeviceModelSettings& s) { s.format = EDeviceTapeFormat(9); }},
        {"a label drop-frame skips",
         [](SDeviceModelSettings& s) {
             s.format = eDeviceTape2997DropFrame;
             s.position[1] = 1;  // 01:01:00;00
         }},
        {"frames past the rate", [](SDeviceModelSettings& s) { s.position[3] = 30; }},
        {"a tape start off the day", [](SDeviceModelSettings& s) { s.tapeStart[0] = 24; }},
        {"a position before the tape", [](SDeviceModelSettings& s) { s.position[0] = 0; }},
        {"a position past its end", [](SDeviceModelSettings& s) { s.position[0] = 3; }},
        {"no length", [](SDeviceModelSettings& s) { s.lengthSeconds = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SDeviceModelSettings settings = DeviceModelDefaultSettings();
        settings.userBits = 0x01020304;
        c.change(settings);
        CSonyDeviceModel model(&settings);
        EXPECT_EQ(model.IsValid(), 0);
        EXPECT_EQ(Ltc(model, 0), "01:00:00:00");
        EXPECT_EQ(Send(model, {0x61, 0x0C, 0x10}, 0), Wire({0x74, 0x05, 0, 0, 0, 0}));
    }
    // A structure of an earlier, shorter layout: what lies past its size keeps the defaults.
    SDeviceModelSettings early = DeviceModelDefaultSettings();
    early.size = offsetof(SDeviceModelSettings, lengthSeconds);
    early.position[1] = 30;
    early.lengthSeconds = 0;
    CSonyDeviceModel shorter(&early);
    EXPECT_EQ(shorter.IsValid(), 1);
    EXPECT_EQ(Ltc(shorter, 0), "01:30:00:00");
}

TEST_F(DeviceModel, WithoutMemoryItRefusesEverything) {
    machctl::sim::FailNthAllocation(1);
    CSonyDeviceModel model;
    machctl::sim::FailNthAllocation(0);
    EXPECT_EQ(model.IsValid(), 0);
    EXPECT_EQ(Send(model, {0x20, 0x01}, 0), kRefused);
    EXPECT_EQ(Send(model, {0x61, 0x0C, 0x01}, 0), kRefused);
    EXPECT_STREQ(model.GetTransportName(), "");
    // The model itself comes from the library heap, which answers null when it is exhausted.
    machctl::sim::FailNthAllocation(1);
    EXPECT_EQ(new CSonyDeviceModel, nullptr);
    CSonyDeviceModel* made = new CSonyDeviceModel;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Send(*made, {0x20, 0x01}, 0), kAck);
    delete made;
}

}  // namespace
