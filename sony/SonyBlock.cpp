// The exported block arithmetic; the machines' own transactions use it too.
#include "sony/SonyBlock.h"

#include <cmath>

#include "sony/SonyCommands.h"
#include "sony/SpeedLaw.h"

namespace {

const unsigned char kNak[] = {0x11, 0x12};
const std::size_t kNakLength = 3;     // 11 12 E, without the checksum
const std::size_t kFramingBytes = 3;  // CMD-1, CMD-2, checksum
const unsigned char kDataCountMask = 0x0F;
const unsigned char kVideoSystemMask = 0x0F;
using machctl::sony::kDeviceTypeReturn;

}  // namespace

unsigned char SonyChecksum(const unsigned char* bytes, std::size_t length) {
    unsigned char sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum = static_cast<unsigned char>(sum + bytes[i]);
    }
    return sum;
}

std::size_t SonyBlockLength(unsigned char cmd1) {
    return kFramingBytes + (cmd1 & kDataCountMask);
}

int SonyIsNak(const unsigned char* bytes, std::size_t length, unsigned char* nakBits) {
    if (bytes == nullptr || length < kNakLength || bytes[0] != kNak[0] || bytes[1] != kNak[1]) {
        return 0;
    }
    if (nakBits != nullptr) {
        *nakBits = bytes[2];
    }
    return 1;
}

double SonySpeedOfData(unsigned char data) {
    // The law's value can round a unit in the last place above the limit of its byte; the
    // nearest double below it is then the one that means this byte again.
    double speed = std::pow(10.0, data / 32.0 - 2.0);
    while (machctl::SpeedData(speed) > data) {
        speed = std::nextafter(speed, 0.0);
    }
    return speed;
}

unsigned char SonySpeedData(double magnitude) {
    return machctl::SpeedData(magnitude);
}

ESonyVideoSystem SonyVideoSystemOf(unsigned char d1) {
    switch (d1 & kVideoSystemMask) {
        case eSonyVideoSystem525:
            return eSonyVideoSystem525;
        case eSonyVideoSystem625:
            return eSonyVideoSystem625;
        case eSonyVideoSystem24:
            return eSonyVideoSystem24;
        default:
            return eSonyVideoSystemUnknown;
    }
}

int SonyParseDeviceType(const unsigned char* bytes, std::size_t length, unsigned char* d1,
                        unsigned char* d2) {
    if (bytes == nullptr || length < SonyBlockLength(kDeviceTypeReturn[0]) ||
        bytes[0] != kDeviceTypeReturn[0] || bytes[1] != kDeviceTypeReturn[1] ||
        SonyChecksum(bytes, SonyBlockLength(bytes[0]) - 1) !=
            bytes[SonyBlockLength(bytes[0]) - 1]) {
        return 0;
    }
    if (d1 != nullptr) {
        *d1 = bytes[2];
    }
    if (d2 != nullptr) {
        *d2 = bytes[3];
    }
    return 1;
}
