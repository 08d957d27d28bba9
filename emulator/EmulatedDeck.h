// A deck as a controller meets it on the line: the block decoder, the deck model, the reply
// timing and the fault switches. Bytes and times in, timed reply bytes out.
#ifndef MACHCTL_EMULATOR_EMULATEDDECK_H
#define MACHCTL_EMULATOR_EMULATEDDECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/Block.h"
#include "emulator/DeckModel.h"

namespace machctl {
namespace emulator {

// 38400 baud, 11 bits a byte: 11 / 38400 s = 286458.33 ns, rounded down, so the emulated line
// is never slower than a real one. The library's POSIX backend keeps its own figure, rounded
// up for its waits: the emulator is the independent peer and keeps its own reading of the
// protocol and the line on purpose, so the two differ by that nanosecond knowingly.
constexpr std::uint64_t kWireByteNs = 286458;

struct ReplyTiming {
    std::uint32_t delayUs = 2000;  // from the command's last byte to the reply's first
    std::uint32_t jitterUs = 0;    // up to this much more, varying from reply to reply
    bool wireSpeed = false;        // reply bytes 286 us apart, as on a real line
};

// refuseCues: every cue-up is refused.
constexpr unsigned kRefuseEveryCue = 0xFFFFFFFFu;

struct DeckFaults {
    bool noReply = false;
    bool partialReply = false;  // only the first half of each reply
    bool garbage = false;       // bytes that make no block
    bool wrongChecksum = false;
    bool nakEverything = false;
    std::uint32_t lateReplyUs = 0;  // added to the delay
    unsigned dropFirst = 0;         // the first commands are lost
    int dropLineAfter = -1;         // after this many commands nothing is answered
    // A reply that stops after its first pauseAfterBytes bytes for pauseUs, then goes on.
    unsigned pauseAfterBytes = 0;
    std::uint32_t pauseUs = 0;
    std::uint32_t ackAfterUs =
        0;  // nonzero: an acknowledgement goes out this long after its command
    // Nonzero: the deck answers the Nth status sense it receives and nothing else, neither the
    // status senses before it nor any other command.
    unsigned onlyStatusSense = 0;
    // Nonzero: once pauseLineAfter commands have come, the deck hears nothing (no byte, no
    // command, no reply) for pauseLineUs from the next byte that arrives, then answers again.
    unsigned pauseLineAfter = 0;
    std::uint32_t pauseLineUs = 0;
    // The first refuseCues cue-ups get a NAK (kRefuseEveryCue: all of them).
    unsigned refuseCues = 0;
    // Cue-ups are taken and the deck winds to the point, but never reports cue-up complete.
    bool cueStall = false;
};

struct TimedByte {
    std::uint64_t atUs;
    unsigned char byte;
};

class EmulatedDeck {
  public:
    EmulatedDeck(const DeckConfig& config, const ReplyTiming& timing, const DeckFaults& faults);

    // Takes bytes that arrived at the given time; returns the reply bytes with the times they
    // go out.
    std::vector<TimedByte> Receive(const unsigned char* bytes, std::size_t count,
                                   std::uint64_t nowUs);

    DeckModel& Model() { return m_Model; }
    bool WireSpeed() const { return m_Timing.wireSpeed; }
    // The fault switches, which may be thrown while the deck runs.
    DeckFaults& Faults() { return m_Faults; }
    unsigned CommandsReceived() const { return m_Commands; }
    // The last command block and the reply given, for a trace.
    const Bytes& LastCommand() const { return m_LastCommand; }
    const Bytes& LastReply() const { return m_LastReply; }

  private:
    Bytes Answer(BlockDecoder::Result result, std::uint64_t nowUs);
    std::uint32_t NextRandom();
    std::uint32_t NextJitter();
    // True while a line pause keeps the deck from hearing bytes arriving now.
    bool LinePaused(std::uint64_t nowUs);

    DeckModel m_Model;
    ReplyTiming m_Timing;
    DeckFaults m_Faults;
    BlockDecoder m_Decoder;
    unsigned m_Commands = 0;
    unsigned m_StatusSenses = 0;
    unsigned m_CuesRefused = 0;
    std::uint32_t m_Random = 0x9E3779B9u;
    std::uint64_t m_LineFreeUs = 0;  // replies never overlap on the line
    bool m_LinePauseBegun = false;
    std::uint64_t m_LinePauseAtUs = 0;
    Bytes m_LastCommand;
    Bytes m_LastReply;
};

}  // namespace emulator
}  // namespace machctl

#endif
