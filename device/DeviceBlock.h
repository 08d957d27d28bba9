// Internal. Sony 9-pin blocks as the device side reads and writes them: a byte-fed decoder, an
// encoder into fixed buffers, the codes a deck answers, and the speed law of jog, var and
// shuttle data. Nothing here allocates.
//
// A block is CMD-1 (group in the high nibble, data count in the low), CMD-2, the data bytes and
// a checksum, the low 8 bits of the sum of all bytes before it. Bytes of one block follow each
// other within 10 ms; a longer gap abandons the partial block.
#ifndef MACHCTL_DEVICE_DEVICEBLOCK_H
#define MACHCTL_DEVICE_DEVICEBLOCK_H

#include <cstddef>
#include <cstdint>

#include "device/SonyDevice.h"

namespace machctl {
namespace device {

// CMD-1 groups (high nibble).
constexpr unsigned char kSystemControl = 0x00;
constexpr unsigned char kCommandReturn = 0x10;  // ACK, NAK, device type
constexpr unsigned char kTransportControl = 0x20;
constexpr unsigned char kPresetSelect = 0x40;
constexpr unsigned char kSenseRequest = 0x60;
constexpr unsigned char kSenseReturn = 0x70;

// System control (group 0).
constexpr unsigned char kLocalDisable = 0x0C;
constexpr unsigned char kDeviceTypeRequest = 0x11;
constexpr unsigned char kLocalEnable = 0x1D;

// Returns of group 1.
constexpr unsigned char kAck = 0x01;
constexpr unsigned char kDeviceTypeReturn = 0x11;
constexpr unsigned char kNak = 0x12;

// Transport control (group 2): cue up with data, and the variable-speed commands' CMD-2, the
// direction in its high nibble and the kind in its low.
constexpr unsigned char kCueUpWithData = 0x31;
constexpr unsigned char kSpeedForward = 0x10;
constexpr unsigned char kSpeedReverse = 0x20;
constexpr unsigned char kSpeedJog = 0x01;
constexpr unsigned char kSpeedVar = 0x02;
constexpr unsigned char kSpeedShuttle = 0x03;

// Preset select (group 4).
constexpr unsigned char kInEntry = 0x10;
constexpr unsigned char kOutEntry = 0x11;

// Sense requests (group 6) and the returns of group 7 that answer them.
constexpr unsigned char kTimeSense = 0x0C;
constexpr unsigned char kStatusSense = 0x20;

// Time sense data (61 0C D) and the kinds of time data returned (74 kk).
constexpr unsigned char kAskLtc = 0x01;
constexpr unsigned char kAskVitc = 0x02;
constexpr unsigned char kAskLtcOrVitc = 0x03;
constexpr unsigned char kAskTimer1 = 0x04;
constexpr unsigned char kAskTimer2 = 0x08;
constexpr unsigned char kAskLtcUserBits = 0x10;
constexpr unsigned char kAskVitcUserBits = 0x20;
constexpr unsigned char kTimer1Data = 0x00;
constexpr unsigned char kTimer2Data = 0x01;
constexpr unsigned char kLtcData = 0x04;
constexpr unsigned char kLtcUserBitsData = 0x05;
constexpr unsigned char kVitcData = 0x06;
constexpr unsigned char kVitcUserBitsData = 0x07;
constexpr unsigned char kLtcCorrectedData = 0x14;

// The flags of a time data frames byte; the BCD digits below them.
constexpr unsigned char kDropFrameBit = 0x40;
constexpr unsigned char kColourFrameBit = 0x80;

// The most data bytes a block carries, and its two command bytes and checksum.
constexpr std::size_t kMostData = 15;
constexpr std::size_t kBlockOverhead = 3;
// A gap longer than this between two bytes of a block abandons it.
constexpr std::uint64_t kInterByteLimitUs = 10000;

unsigned char Checksum(const unsigned char* bytes, std::size_t count);

// A whole block: its bytes (checksum last) and when its first and last bytes came.
struct Block {
    unsigned char bytes[DEVICE_BLOCK_CAPACITY];
    std::size_t length;
    std::uint64_t firstByteUs;
    std::uint64_t lastByteUs;

    unsigned char Group() const { return bytes[0] & 0xF0; }
    unsigned char Cmd2() const { return bytes[1]; }
    std::size_t DataCount() const { return bytes[0] & 0x0F; }
    const unsigned char* Data() const { return bytes + 2; }
};

class BlockDecoder {
  public:
    enum class Result {
        Pending,      // the byte belongs to a block not yet complete
        Complete,     // a block is complete and its checksum matches: see LastBlock
        BadChecksum,  // a block is complete but its checksum does not match: see LastBlock
    };

    // A byte and the time it arrived; a partial block it comes too late for is abandoned first.
    Result Feed(unsigned char byte, std::uint64_t nowUs);
    // Abandons the partial block when its next byte is overdue at nowUs (its bytes then stay
    // in LastBlock): true when it did.
    bool Expire(std::uint64_t nowUs);
    // When the partial block is overdue; UINT64_MAX with none.
    std::uint64_t DeadlineUs() const;
    const Block& LastBlock() const { return m_Block; }
    // Drops the partial block, neither answered nor counted (its controller is gone).
    void Forget() { m_Pending = 0; }

  private:
    Block m_Block{};  // the block being read, then the last one complete or abandoned
    std::size_t m_Pending = 0;
};

// The block's bytes into out (DEVICE_BLOCK_CAPACITY of them), its data count and checksum
// added; at most 15 data bytes are taken. Returns the block's length.
std::size_t Encode(unsigned char group, unsigned char cmd2, const unsigned char* data,
                   std::size_t count, unsigned char* out);
std::size_t EncodeAck(unsigned char* out);
std::size_t EncodeNak(unsigned char errorBits, unsigned char* out);

// The speed law: tape speed in multiples of play speed for speed data N (and DATA-2, the
// fraction of the way to N + 1 in 256ths; 0 with one data byte).
double SpeedOfData(unsigned char data, int fraction);

}  // namespace device
}  // namespace machctl

#endif
