// Sony 9-pin blocks as bytes: a byte-fed decoder and an encoder.
//
// A block is CMD-1 (group in the high nibble, data count in the low), CMD-2, the data bytes and
// a checksum, the low 8 bits of the sum of all bytes before it. Bytes of one block follow each
// other within 10 ms; a longer gap abandons the partial block.
#ifndef MACHCTL_EMULATOR_BLOCK_H
#define MACHCTL_EMULATOR_BLOCK_H

#include <cstdint>
#include <vector>

namespace machctl {
namespace emulator {

using Bytes = std::vector<unsigned char>;

struct Block {
    unsigned char cmd1 = 0;  // with the data count in its low nibble
    unsigned char cmd2 = 0;
    Bytes data;

    unsigned char Group() const { return cmd1 & 0xF0; }
    bool IsStatusSense() const;
    bool IsCueUp() const;
};

// Transport control (group 2) and its cue up with data (24 31 F S M H).
constexpr unsigned char kTransportControl = 0x20;
constexpr unsigned char kCueUpWithData = 0x31;

// Sense requests (group 6): current time sense and status sense.
constexpr unsigned char kSenseRequest = 0x60;
constexpr unsigned char kTimeSense = 0x0C;
constexpr unsigned char kStatusSense = 0x20;

// NAK error bits.
constexpr unsigned char kNakUndefinedCommand = 0x01;
constexpr unsigned char kNakChecksumError = 0x04;
constexpr unsigned char kNakParityError = 0x10;
constexpr unsigned char kNakOverrun = 0x20;
constexpr unsigned char kNakFramingError = 0x40;
constexpr unsigned char kNakTimeOut = 0x80;

// The longest block: two command bytes, 15 data bytes and the checksum.
constexpr std::size_t kLongestBlock = 18;
// A gap longer than this between two bytes of a block abandons it.
constexpr std::uint64_t kInterByteLimitUs = 10000;

class BlockDecoder {
  public:
    enum class Result {
        Pending,      // the byte belongs to a block not yet complete
        Complete,     // a block is complete and its checksum matches: see LastBlock
        BadChecksum,  // a block is complete but its checksum does not match
    };

    Result Feed(unsigned char byte, std::uint64_t nowUs);
    const Block& LastBlock() const { return m_Block; }
    // Partial blocks dropped because of a gap, since construction.
    unsigned Abandoned() const { return m_Abandoned; }
    bool InBlock() const { return !m_Pending.empty(); }

  private:
    Bytes m_Pending;
    std::uint64_t m_LastByteUs = 0;
    Block m_Block;
    unsigned m_Abandoned = 0;
};

unsigned char Checksum(const unsigned char* bytes, std::size_t count);

// The block's bytes with its data count and checksum; at most 15 data bytes are taken.
Bytes Encode(unsigned char group, unsigned char cmd2, const Bytes& data = {});
Bytes EncodeAck();
Bytes EncodeNak(unsigned char errorBits);

}  // namespace emulator
}  // namespace machctl

#endif
