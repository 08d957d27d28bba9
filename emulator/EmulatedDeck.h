// A deck as a controller meets it on the line: the device side of the library answers for the
// deck model, with the emulator's reply timing and fault switches laid over its answers. Bytes
// and times in, timed reply bytes out; or the device's own line (see PtyDeck.h).
#ifndef MACHCTL_EMULATOR_EMULATEDDECK_H
#define MACHCTL_EMULATOR_EMULATEDDECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "device/SonyDevice.h"
#include "emulator/DeckModel.h"

namespace machctl {
namespace emulator {

using Bytes = std::vector<unsigned char>;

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

// Told of the line's traffic as it happens, on the serving thread, so that a controller in the
// same process (a benchmark) can time its side against the deck's. Times are CLOCK_MONOTONIC
// nanoseconds.
class LineObserver {
  public:
    virtual ~LineObserver() = default;
    // A command block is complete and answered (LastReply); firstByteNs: when its first byte
    // was read off the line.
    virtual void OnCommand(const Bytes& command, std::uint64_t firstByteNs) = 0;
    // Just before each write that ends a reply: the reply's bytes, and the time, so that a
    // reader woken by its last byte already sees it.
    virtual void OnReplyEnd(const Bytes& reply, std::uint64_t lastByteNs) = 0;
};

class EmulatedDeck : private CSonyDeviceHost {
  public:
    EmulatedDeck(const DeckConfig& config, const ReplyTiming& timing, const DeckFaults& faults);
    EmulatedDeck(const EmulatedDeck&) = delete;
    EmulatedDeck& operator=(const EmulatedDeck&) = delete;

    // Takes bytes that arrived at the given time; returns the reply bytes with the times they
    // go out.
    std::vector<TimedByte> Receive(const unsigned char* bytes, std::size_t count,
                                   std::uint64_t nowUs);

    // The device that answers for the deck: Receive drives it without a line, or it serves a
    // line of its own (ServeDeck), one way at a time.
    CSonyDevice& Device() { return m_Device; }
    // A pseudo-terminal moves bytes at once, where a line takes a byte time for each: with
    // pacing (and wire speed), a command counts as complete when its last byte would have
    // arrived, and each reply byte reaches the controller a byte time after it starts.
    void PaceArrivals(bool pace) { m_PaceArrivals = pace && m_Timing.wireSpeed; }
    // Told of every command and reply end from now on (null: nobody).
    void SetObserver(LineObserver* observer) { m_Observer = observer; }

    DeckModel& Model() { return m_Model; }
    bool WireSpeed() const { return m_Timing.wireSpeed; }
    // The fault switches, which may be thrown while the deck runs.
    DeckFaults& Faults() { return m_Faults; }
    // Blocks received complete, good or with a bad checksum.
    unsigned CommandsReceived() const { return m_Commands; }
    // The last command block (without its checksum) and the reply given, for a trace.
    const Bytes& LastCommand() const { return m_LastCommand; }
    const Bytes& LastReply() const { return m_LastReply; }

  private:
    void Advance(std::uint64_t nowUs) override;
    unsigned char Command(const SDeviceCommand& command) override;
    void Status(unsigned char* status) override;
    bool Time(SDeviceTime* time) override;
    void Shape(const SDeviceCommand& command, SDeviceReply* reply) override;
    bool Hears(std::uint64_t nowUs) override;
    void Sending(const unsigned char* bytes, std::size_t count, bool endsReply,
                 std::uint64_t nowUs) override;

    // Whether the block that makes command number `command` is lost: the deck never sees it.
    bool Lost(unsigned command, bool statusSense) const;
    // The reply's bytes as the faults spoil them.
    void Spoil(SDeviceReply* reply);
    // When the reply goes out, from the moment the deck knew it.
    void Schedule(std::uint64_t knownUs, SDeviceReply* reply);
    std::uint32_t NextRandom();
    std::uint32_t NextJitter();
    // True while a line pause keeps the deck from hearing bytes arriving now.
    bool LinePaused(std::uint64_t nowUs);

    DeckModel m_Model;
    ReplyTiming m_Timing;
    DeckFaults m_Faults;
    unsigned m_Commands = 0;
    unsigned m_StatusSenses = 0;
    unsigned m_CuesRefused = 0;
    std::uint32_t m_Random = 0x9E3779B9u;
    std::uint64_t m_LineFreeUs = 0;  // replies never overlap on the line
    bool m_LinePauseBegun = false;
    std::uint64_t m_LinePauseAtUs = 0;
    bool m_PaceArrivals = false;
    std::uint64_t m_InboundFreeNs = 0;  // when the last byte heard would have arrived, paced
    LineObserver* m_Observer = nullptr;
    Bytes m_LastCommand;
    Bytes m_LastReply;
    Bytes m_Sent;  // the reply going out on the line so far
    SDeviceSettings m_Settings;
    CSonyDevice m_Device;
};

}  // namespace emulator
}  // namespace machctl

#endif
