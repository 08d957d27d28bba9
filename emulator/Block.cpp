/*
 * Frames and parses 9-pin blocks one byte at a time, and builds outgoing blocks. The decoder
 * gathers bytes until the count in the first byte is met, then compares the checksum. Encoding
 * runs the other way with the same sum, so its output decodes to Complete.
 */
#include "emulator/Block.h"

namespace machctl {
namespace emulator {

unsigned char Checksum(const unsigned char* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<unsigned char>(sum & 0xFF);
}

bool Block::IsStatusSense() const {
    return Group() == kSenseRequest && cmd2 == kStatusSense;
}

bool Block::IsCueUp() const {
    return Group() == kTransportControl && cmd2 == kCueUpWithData;
}

BlockDecoder::Result BlockDecoder::Feed(unsigned char byte, std::uint64_t nowUs) {
    if (!m_Pending.empty() && nowUs - m_LastByteUs > kInterByteLimitUs) {
        m_Pending.clear();
        ++m_Abandoned;
    }
    m_LastByteUs = nowUs;
    m_Pending.push_back(byte);
    // The low nibble counts data bytes only; two command bytes and the checksum make up the 3. A
    // block starting with 24 is 3 + 4 = 7 bytes long.
    const std::size_t length = 3 + (m_Pending[0] & 0x0F);
    if (m_Pending.size() < length) {
        return Result::Pending;
    }
    const bool matches = Checksum(m_Pending.data(), length - 1) == m_Pending[length - 1];
    // Filled before the result is known, so LastBlock also changes on BadChecksum.
    m_Block.cmd1 = m_Pending[0];
    m_Block.cmd2 = m_Pending[1];
    m_Block.data.assign(m_Pending.begin() + 2, m_Pending.begin() + static_cast<long>(length) - 1);
    m_Pending.clear();
    return matches ? Result::Complete : Result::BadChecksum;
}

Bytes Encode(unsigned char group, unsigned char cmd2, const Bytes& data) {
    // Sixteen would spill from the count nibble into the group.
    const std::size_t count = data.size() < 15 ? data.size() : 15;
    Bytes block;
    block.reserve(count + 3);
    block.push_back(static_cast<unsigned char>((group & 0xF0) | count));
    block.push_back(cmd2);
    for (std::size_t i = 0; i < count; ++i) {
        block.push_back(data[i]);
    }
    block.push_back(Checksum(block.data(), block.size()));
    return block;
}

Bytes EncodeAck() {
    return Encode(0x10, 0x01);
}

Bytes EncodeNak(unsigned char errorBits) {
    return Encode(0x10, 0x12, {errorBits});
}

}  // namespace emulator
}  // namespace machctl
