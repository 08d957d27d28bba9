#include "emulator/EmulatedDeck.h"

namespace machctl {
namespace emulator {

EmulatedDeck::EmulatedDeck(const DeckConfig& config, const ReplyTiming& timing,
                           const DeckFaults& faults)
    : m_Model(config), m_Timing(timing), m_Faults(faults) {}

std::uint32_t EmulatedDeck::NextRandom() {
    // xorshift: varying, and the same from run to run.
    m_Random ^= m_Random << 13;
    m_Random ^= m_Random >> 17;
    m_Random ^= m_Random << 5;
    return m_Random;
}

std::uint32_t EmulatedDeck::NextJitter() {
    return m_Timing.jitterUs == 0 ? 0 : NextRandom() % (m_Timing.jitterUs + 1);
}

bool EmulatedDeck::LinePaused(std::uint64_t nowUs) {
    if (m_Faults.pauseLineUs == 0 || m_Commands < m_Faults.pauseLineAfter) {
        return false;
    }
    if (!m_LinePauseBegun) {
        m_LinePauseBegun = true;
        m_LinePauseAtUs = nowUs;
    }
    return nowUs - m_LinePauseAtUs < m_Faults.pauseLineUs;
}

std::vector<TimedByte> EmulatedDeck::Receive(const unsigned char* bytes, std::size_t count,
                                             std::uint64_t nowUs) {
    std::vector<TimedByte> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (LinePaused(nowUs)) {
            continue;
        }
        const BlockDecoder::Result result = m_Decoder.Feed(bytes[i], nowUs);
        if (result == BlockDecoder::Result::Pending) {
            continue;
        }
        const Bytes reply = Answer(result, nowUs);
        std::uint64_t at = nowUs + m_Timing.delayUs + m_Faults.lateReplyUs + NextJitter();
        if (m_Faults.ackAfterUs != 0 && reply == EncodeAck()) {
            at = nowUs + m_Faults.ackAfterUs;
        }
        at = at < m_LineFreeUs ? m_LineFreeUs : at;
        for (std::size_t b = 0; b < reply.size(); ++b) {
            std::uint64_t offset = m_Timing.wireSpeed ? b * kWireByteNs / 1000 : 0;
            if (m_Faults.pauseUs != 0 && b >= m_Faults.pauseAfterBytes) {
                offset += m_Faults.pauseUs;
            }
            out.push_back({at + offset, reply[b]});
        }
        if (!reply.empty()) {
            m_LineFreeUs = out.back().atUs + (m_Timing.wireSpeed ? kWireByteNs / 1000 : 0);
        }
    }
    return out;
}

Bytes EmulatedDeck::Answer(BlockDecoder::Result result, std::uint64_t nowUs) {
    const unsigned command = ++m_Commands;
    const Block& block = m_Decoder.LastBlock();
    m_LastCommand = {block.cmd1, block.cmd2};
    m_LastCommand.insert(m_LastCommand.end(), block.data.begin(), block.data.end());
    Bytes reply;
    const bool lineDown =
        m_Faults.dropLineAfter >= 0 && command > static_cast<unsigned>(m_Faults.dropLineAfter);
    const bool statusSense = result == BlockDecoder::Result::Complete && block.IsStatusSense();
    m_StatusSenses += statusSense ? 1 : 0;
    const bool unanswered = m_Faults.onlyStatusSense != 0 &&
                            !(statusSense && m_StatusSenses == m_Faults.onlyStatusSense);
    const bool refusedCue = result == BlockDecoder::Result::Complete && block.IsCueUp() &&
                            m_CuesRefused < m_Faults.refuseCues;
    if (command <= m_Faults.dropFirst || lineDown || m_Faults.noReply || unanswered) {
        reply.clear();  // lost: the deck never saw it
    } else if (result == BlockDecoder::Result::BadChecksum) {
        reply = EncodeNak(kNakChecksumError);
    } else if (m_Faults.nakEverything || refusedCue) {
        m_CuesRefused += refusedCue ? 1 : 0;
        reply = EncodeNak(kNakUndefinedCommand);
    } else {
        m_Model.StallCues(m_Faults.cueStall);
        reply = m_Model.Handle(block, nowUs);
    }
    if (!reply.empty()) {
        if (m_Faults.wrongChecksum) {
            reply.back() = static_cast<unsigned char>(reply.back() ^ 0xFF);
        }
        if (m_Faults.garbage) {
            for (unsigned char& byte : reply) {
                byte = static_cast<unsigned char>(NextRandom());
            }
            reply[0] = 0xF5;  // a group no reply has
        }
        if (m_Faults.partialReply) {
            reply.resize((reply.size() + 1) / 2);
        }
    }
    m_LastReply = reply;
    return reply;
}

}  // namespace emulator
}  // namespace machctl
