/*
 * Simulates a tape deck on a serial line by placing timing and injected faults between a protocol
 * device and a deck model. Bytes enter through Receive and go to m_Device, which is built on this
 * object and uses its methods to filter bytes, run commands and read status or time. Shape then
 * counts the command, drops or spoils its reply and schedules it. Command and Shape share
 * m_Commands, so both must judge the same block by the same number.
 */
#include "emulator/EmulatedDeck.h"

#include <algorithm>
#include <cstring>

#include "device/DeviceBlock.h"

namespace machctl {
namespace emulator {
namespace {

bool IsSense(EDeviceCommand command) {
    return command == eDeviceCommandDeviceType || command == eDeviceCommandTimeSense ||
           command == eDeviceCommandStatusSense;
}

// Compares the whole block, last byte included, so an ACK that Spoil has altered no longer counts
// as one.
bool IsAck(const SDeviceReply& reply) {
    unsigned char ack[DEVICE_BLOCK_CAPACITY];
    const std::size_t length = device::EncodeAck(ack);
    return reply.count == length && std::memcmp(reply.bytes, ack, length) == 0;
}

}  // namespace

EmulatedDeck::EmulatedDeck(const DeckConfig& config, const ReplyTiming& timing,
                           const DeckFaults& faults)
    : m_Model(config),
      m_Timing(timing),
      m_Faults(faults),
      m_Settings(DeviceSettingsOf(config)),
      m_Device(*this, &m_Settings) {}

std::vector<TimedByte> EmulatedDeck::Receive(const unsigned char* bytes, std::size_t count,
                                             std::uint64_t nowUs) {
    m_Device.Receive(bytes, count, nowUs);
    std::vector<TimedByte> out;
    unsigned char taken[DEVICE_BLOCK_CAPACITY];
    std::uint64_t dueUs[DEVICE_BLOCK_CAPACITY];
    // UINT64_MAX makes replies due in the future come out now as well; the caller has to hold each
    // byte until its dueUs.
    while (const std::size_t n = m_Device.TakeDue(UINT64_MAX, taken, sizeof taken, dueUs)) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back({dueUs[i], taken[i]});
        }
    }
    return out;
}

// The state must start nonzero, since zero would only ever yield zero.
std::uint32_t EmulatedDeck::NextRandom() {
    // xorshift: varying, and the same from run to run.
    m_Random ^= m_Random << 13;
    m_Random ^= m_Random >> 17;
    m_Random ^= m_Random << 5;
    return m_Random;
}

// Yields 0 to jitterUs, both included.
std::uint32_t EmulatedDeck::NextJitter() {
    return m_Timing.jitterUs == 0 ? 0 : NextRandom() % (m_Timing.jitterUs + 1);
}

bool EmulatedDeck::LinePaused(std::uint64_t nowUs) {
    if (m_Faults.pauseLineUs == 0 || m_Commands < m_Faults.pauseLineAfter) {
        return false;
    }
    // The pause starts at the first byte checked once enough commands are counted, and happens
    // only once. That byte is lost too, as 0 elapsed is less than pauseLineUs.
    if (!m_LinePauseBegun) {
        m_LinePauseBegun = true;
        m_LinePauseAtUs = nowUs;
    }
    return nowUs - m_LinePauseAtUs < m_Faults.pauseLineUs;
}

bool EmulatedDeck::Hears(std::uint64_t nowUs) {
    std::uint64_t atUs = nowUs;
    if (m_PaceArrivals) {
        // Bytes handed over together queue behind one another: two at the same nowUs arrive one
        // and two byte times later. Nanoseconds keep the fractions that rounding each byte to
        // microseconds would lose.
        m_InboundFreeNs = std::max(m_InboundFreeNs, nowUs * 1000u) + kWireByteNs;
        atUs = m_InboundFreeNs / 1000u;
    }
    return !LinePaused(atUs);
}

void EmulatedDeck::Advance(std::uint64_t nowUs) {
    m_Model.StallCues(m_Faults.cueStall);
    // Paced, a block is complete when its last byte would have arrived.
    m_Model.Advance(m_PaceArrivals ? std::max(nowUs, m_InboundFreeNs / 1000u) : nowUs);
}

// Commands are numbered from 1: dropFirst = 2 loses 1 and 2, dropLineAfter = 3 loses 4 onwards,
// and a negative dropLineAfter turns that fault off. With onlyStatusSense = 2, only the second
// status sense is answered, so it must be counted before this call.
bool EmulatedDeck::Lost(unsigned command, bool statusSense) const {
    const bool lineDown =
        m_Faults.dropLineAfter >= 0 && command > static_cast<unsigned>(m_Faults.dropLineAfter);
    const bool unanswered = m_Faults.onlyStatusSense != 0 &&
                            !(statusSense && m_StatusSenses == m_Faults.onlyStatusSense);
    return command <= m_Faults.dropFirst || lineDown || m_Faults.noReply || unanswered;
}

unsigned char EmulatedDeck::Command(const SDeviceCommand& command) {
    // Shape has yet to count this command, hence the + 1.
    if (Lost(m_Commands + 1, false)) {
        return 0;  // the deck never saw it, and its reply is dropped (Shape)
    }
    const bool refusedCue =
        command.command == eDeviceCommandCueUp && m_CuesRefused < m_Faults.refuseCues;
    if (m_Faults.nakEverything || refusedCue) {
        m_CuesRefused += refusedCue ? 1 : 0;
        return DEVICE_NAK_UNDEFINED_COMMAND;
    }
    return m_Model.Command(command);
}

void EmulatedDeck::Status(unsigned char* status) {
    m_Model.Status(status);
}

bool EmulatedDeck::Time(SDeviceTime* time) {
    return m_Model.Time(time);
}

void EmulatedDeck::Shape(const SDeviceCommand& command, SDeviceReply* reply) {
    // A partial block is no command: it is answered (NAK, time-out) when its next byte is
    // overdue, unless the deck answers nothing now.
    const bool partial = command.command == eDeviceCommandPartialBlock;
    const bool statusSense = command.command == eDeviceCommandStatusSense;
    bool lost = false;
    if (partial) {
        lost = Lost(m_Commands + 1, false);
    } else {
        const unsigned number = ++m_Commands;
        m_StatusSenses += statusSense ? 1 : 0;
        // Leaves out the block's last byte, the checksum.
        m_LastCommand.assign(command.block, command.block + command.blockLength - 1);
        lost = Lost(number, statusSense);
    }
    if (lost) {
        reply->count = 0;
    } else if (m_Faults.nakEverything && IsSense(command.command)) {
        reply->count = static_cast<std::uint32_t>(
            device::EncodeNak(DEVICE_NAK_UNDEFINED_COMMAND, reply->bytes));
    }
    Spoil(reply);
    m_LastReply.assign(reply->bytes, reply->bytes + reply->count);
    // A partial block's delay runs from the time-out already in dueUs, a full command's from its
    // last byte.
    std::uint64_t knownUs = partial ? reply->dueUs : command.lastByteUs;
    if (m_PaceArrivals && !partial) {
        knownUs = std::max(knownUs, m_InboundFreeNs / 1000u);
    }
    Schedule(knownUs, reply);
    if (!partial && m_Observer != nullptr) {
        m_Observer->OnCommand(m_LastCommand, command.firstByteUs * 1000u);
    }
}

// Order matters: garbage overwrites a flipped checksum, and the cut comes last, rounding up, so 5
// bytes become 3 and a single byte stays.
void EmulatedDeck::Spoil(SDeviceReply* reply) {
    if (reply->count == 0) {
        return;
    }
    if (m_Faults.wrongChecksum) {
        reply->bytes[reply->count - 1] =
            static_cast<unsigned char>(reply->bytes[reply->count - 1] ^ 0xFF);
    }
    if (m_Faults.garbage) {
        for (std::uint32_t i = 0; i < reply->count; ++i) {
            reply->bytes[i] = static_cast<unsigned char>(NextRandom());
        }
        reply->bytes[0] = 0xF5;  // a group no reply has
    }
    if (m_Faults.partialReply) {
        reply->count = (reply->count + 1) / 2;
    }
}

void EmulatedDeck::Schedule(std::uint64_t knownUs, SDeviceReply* reply) {
    std::uint64_t at = knownUs + m_Timing.delayUs + m_Faults.lateReplyUs + NextJitter();
    // Replaces the delay, lateness and jitter together, but the ACK still waits for the line
    // below.
    if (m_Faults.ackAfterUs != 0 && IsAck(*reply)) {
        at = knownUs + m_Faults.ackAfterUs;
    }
    at = std::max(at, m_LineFreeUs);
    const std::uint32_t gapUs =
        m_Timing.wireSpeed ? static_cast<std::uint32_t>(kWireByteNs / 1000u) : 0;
    reply->byteGapUs = gapUs;
    reply->pauseAfterBytes = m_Faults.pauseAfterBytes;
    reply->pauseUs = m_Faults.pauseUs;
    // Paced, each byte reaches the controller when its last bit would.
    reply->dueUs = at + (m_PaceArrivals ? kWireByteNs / 1000u : 0);
    // Keeps the next reply from overlapping this one. With at = 1000, 3 bytes, a gap of 300 and a
    // pause of 500 after 2 bytes, the line is free at 1000 + 600 + 500 + 300 = 2400. An empty
    // reply takes no line time.
    if (reply->count != 0) {
        const std::uint32_t last = reply->count - 1;
        m_LineFreeUs = at + static_cast<std::uint64_t>(last) * gapUs +
                       (last >= reply->pauseAfterBytes ? reply->pauseUs : 0) + gapUs;
    }
}

void EmulatedDeck::Sending(const unsigned char* bytes, std::size_t count, bool endsReply,
                           std::uint64_t nowUs) {
    // A reply may go out in pieces, so they are gathered until its end and the observer gets it
    // whole.
    m_Sent.insert(m_Sent.end(), bytes, bytes + count);
    if (endsReply) {
        if (m_Observer != nullptr) {
            m_Observer->OnReplyEnd(m_Sent, nowUs * 1000u);
        }
        m_Sent.clear();
    }
}

}  // namespace emulator
}  // namespace machctl
