// The device side's answers: the block decoder, the host's calls and the replies waiting.
#include "device/SonyDevice.h"

SDeviceSettings DeviceDefaultSettings() {
    SDeviceSettings settings{};
    settings.size = sizeof(SDeviceSettings);
    settings.deviceType[0] = 0x20;
    settings.deviceType[1] = 0x25;
    settings.answersDeviceType = 1;
    settings.statusBytesLimit = 15;
    settings.replyDelayUs = 0;
    settings.nakPartialBlocks = 1;
    return settings;
}

CSonyDeviceHost::~CSonyDeviceHost() = default;

void CSonyDeviceHost::Advance(std::uint64_t) {}

void CSonyDeviceHost::Shape(const SDeviceCommand&, SDeviceReply*) {}

bool CSonyDeviceHost::Hears(std::uint64_t) {
    return true;
}

void CSonyDeviceHost::Sending(const unsigned char*, std::size_t, bool, std::uint64_t) {}
