/*
 * Collects serial bytes into checked blocks, builds blocks to send, and turns speed data into a
 * tape speed. Feed stores bytes in m_Block until the count in the first byte's low nibble is met,
 * then compares the checksum. A finished or abandoned block stays readable through LastBlock until
 * the next byte overwrites it. Encode writes the same layout into the caller's buffer.
 */
#include "device/DeviceBlock.h"

#include <cmath>
#include <cstdint>

namespace machctl {
namespace device {

unsigned char Checksum(const unsigned char* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<unsigned char>(sum & 0xFF);
}

BlockDecoder::Result BlockDecoder::Feed(unsigned char byte, std::uint64_t nowUs) {
    Expire(nowUs);
    if (m_Pending == 0) {
        m_Block.firstByteUs = nowUs;
    }
    m_Block.lastByteUs = nowUs;
    m_Block.bytes[m_Pending++] = byte;
    m_Block.length = m_Pending;
    // The first byte alone fixes the length: 0x24 announces 4 data bytes, so the block ends at 3 +
    // 4 = 7.
    if (m_Pending < kBlockOverhead + (m_Block.bytes[0] & 0x0F)) {
        return Result::Pending;
    }
    m_Pending = 0;
    const std::size_t last = m_Block.length - 1;
    return Checksum(m_Block.bytes, last) == m_Block.bytes[last] ? Result::Complete
                                                                : Result::BadChecksum;
}

bool BlockDecoder::Expire(std::uint64_t nowUs) {
    // A clock that went back abandons nothing.
    if (m_Pending == 0 || nowUs <= m_Block.lastByteUs ||
        nowUs - m_Block.lastByteUs <= kInterByteLimitUs) {
        return false;
    }
    m_Pending = 0;
    return true;
}

std::uint64_t BlockDecoder::DeadlineUs() const {
    if (m_Pending == 0 || m_Block.lastByteUs > UINT64_MAX - kInterByteLimitUs - 1) {
        return UINT64_MAX;
    }
    // One past the limit, because Expire still keeps a block whose gap is exactly 10000 us.
    return m_Block.lastByteUs + kInterByteLimitUs + 1;
}

std::size_t Encode(unsigned char group, unsigned char cmd2, const unsigned char* data,
                   std::size_t count, unsigned char* out) {
    count = count < kMostData ? count : kMostData;
    out[0] = static_cast<unsigned char>((group & 0xF0) | count);
    out[1] = cmd2;
    for (std::size_t i = 0; i < count; ++i) {
        out[2 + i] = data[i];
    }
    out[2 + count] = Checksum(out, 2 + count);
    return kBlockOverhead + count;
}

std::size_t EncodeAck(unsigned char* out) {
    return Encode(kCommandReturn, kAck, nullptr, 0, out);
}

std::size_t EncodeNak(unsigned char errorBits, unsigned char* out) {
    return Encode(kCommandReturn, kNak, &errorBits, 1, out);
}

double SpeedOfData(unsigned char data, int fraction) {
    // Every 32 steps are a factor of ten: data 32 gives 0.1, 64 gives 1 and 96 gives 10.
    const double speed = std::pow(10.0, data / 32.0 - 2.0);
    if (fraction <= 0) {
        return speed;
    }
    // Between two steps the speed is linear: fraction 128 lies halfway to the next.
    const double next = std::pow(10.0, (data + 1) / 32.0 - 2.0);
    return speed + (next - speed) * fraction / 256.0;
}

}  // namespace device
}  // namespace machctl
