// The RFC 2217 client codec. Negotiation follows RFC 854's rules that keep two ends from looping:
// a request to enter a state already entered is not answered, an answer to the client's own
// request is not answered again, and an option the client does not know is refused once for
// each request (WONT to DO, DONT to WILL; WONT and DONT for it need no answer).
#include "platform/Rfc2217.h"

#include <initializer_list>

namespace machctl {
namespace platform {

namespace {

// The slot of an option the client knows on the given side; -1 for any other. The client
// offers COM-PORT-OPTION from its own side only: a server offering to be a client is refused.
int SideIndex(unsigned char option, bool local) {
    switch (option) {
        case telnet::kBinary:
            return 0;
        case telnet::kSuppressGoAhead:
            return 1;
        case telnet::kComPortOption:
            return local ? 2 : -1;
        default:
            return -1;
    }
}

void Append(Bytes* out, std::initializer_list<unsigned char> bytes) {
    out->insert(out->end(), bytes);
}

// A COM-PORT-OPTION sub-negotiation with the value's bytes, IAC doubled in the value.
void AppendComPort(Bytes* out, unsigned char command, const unsigned char* value,
                   std::size_t length) {
    Append(out, {telnet::kIac, telnet::kSb, telnet::kComPortOption, command});
    Rfc2217Codec::EncodeData(value, length, out);
    Append(out, {telnet::kIac, telnet::kSe});
}

}  // namespace

void Rfc2217Codec::Start(Bytes* out) {
    // The slots of SideIndex: BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION local.
    static const unsigned char kOffered[] = {telnet::kBinary, telnet::kSuppressGoAhead,
                                             telnet::kComPortOption};
    for (std::size_t slot = 0; slot < 3; ++slot) {
        Append(out, {telnet::kIac, telnet::kWill, kOffered[slot]});
        m_local[slot].requested = true;
        if (slot < 2) {
            Append(out, {telnet::kIac, telnet::kDo, kOffered[slot]});
            m_remote[slot].requested = true;
        }
    }
}

void Rfc2217Codec::Negotiate(unsigned char verb, unsigned char option, Bytes* out) {
    // DO and DONT ask about the client's side; WILL and WONT tell about the server's.
    const bool local = verb == telnet::kDo || verb == telnet::kDont;
    const bool enable = verb == telnet::kDo || verb == telnet::kWill;
    const unsigned char agree = local ? telnet::kWill : telnet::kDo;
    const unsigned char refuse = local ? telnet::kWont : telnet::kDont;
    const int index = SideIndex(option, local);
    if (index < 0) {
        if (enable) {
            Append(out, {telnet::kIac, refuse, option});
        }
        return;
    }
    Side& side = (local ? m_local : m_remote)[index];
    if (enable != side.enabled && !side.requested) {
        Append(out, {telnet::kIac, enable ? agree : refuse, option});
    }
    side.enabled = enable;
    side.requested = false;
    if (local && option == telnet::kComPortOption) {
        m_comPort = enable ? ComPort::kAccepted : ComPort::kRefused;
    }
}

void Rfc2217Codec::Decode(const unsigned char* bytes, std::size_t count, Bytes* data, Bytes* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        switch (m_state) {
            case State::kData:
                if (byte == telnet::kIac) {
                    m_state = State::kCommand;
                } else {
                    data->push_back(byte);
                }
                break;
            case State::kCommand:
                if (byte == telnet::kIac) {
                    data->push_back(byte);
                    m_state = State::kData;
                } else if (byte >= telnet::kWill && byte <= telnet::kDont) {
                    m_verb = byte;
                    m_state = State::kOption;
                } else if (byte == telnet::kSb) {
                    m_state = State::kSub;
                } else {
                    m_state = State::kData;  // NOP, GA, DM, a stray SE and the rest: no meaning
                }
                break;
            case State::kOption:
                Negotiate(m_verb, byte, out);
                m_state = State::kData;
                break;
            case State::kSub:
                // Everything a server sends under COM-PORT-OPTION (answers to the client's
                // settings, NOTIFY-LINESTATE, NOTIFY-MODEMSTATE, flow-control requests) is
                // read and dropped: the client never waits for an answer, since a server in
                // front of a device without modem lines may leave SET-CONTROL unanswered.
                // Other options' sub-negotiations are dropped the same way.
                if (byte == telnet::kIac) {
                    m_state = State::kSubCommand;
                }
                break;
            case State::kSubCommand:
                if (byte == telnet::kIac) {
                    m_state = State::kSub;  // a doubled IAC inside the sub-negotiation
                } else if (byte == telnet::kSe) {
                    m_state = State::kData;
                } else {
                    // A command inside a sub-negotiation ends it (a server that lost its SE):
                    // the command is taken as though the SE had come.
                    m_state = State::kCommand;
                    --i;
                }
                break;
        }
    }
}

void Rfc2217Codec::EncodeData(const unsigned char* bytes, std::size_t count, Bytes* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out->push_back(bytes[i]);
        if (bytes[i] == telnet::kIac) {
            out->push_back(telnet::kIac);
        }
    }
}

bool Rfc2217Codec::EncodeLineSettings(std::uint32_t baud, std::uint8_t dataBits,
                                      std::uint8_t parity, std::uint8_t stopBits, Bytes* out) {
    // RFC 2217's codes: parity 1 none, 2 odd, 3 even, 4 mark, 5 space; stop size 1 one, 2 two,
    // 3 one and a half. A baud rate or data size of 0 asks the server for its current value.
    static const unsigned char kStopSizes[] = {1, 3, 2};
    if (baud == 0 || dataBits < 5 || dataBits > 8 || parity > 4 || stopBits > 2) {
        return false;
    }
    const unsigned char rate[] = {
        static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
        static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)};
    const unsigned char size = dataBits;
    const unsigned char parityCode = static_cast<unsigned char>(parity + 1);
    AppendComPort(out, comport::kSetBaudRate, rate, sizeof rate);
    AppendComPort(out, comport::kSetDataSize, &size, 1);
    AppendComPort(out, comport::kSetParity, &parityCode, 1);
    AppendComPort(out, comport::kSetStopSize, &kStopSizes[stopBits], 1);
    return true;
}

void Rfc2217Codec::EncodeControl(unsigned char value, Bytes* out) {
    AppendComPort(out, comport::kSetControl, &value, 1);
}

}  // namespace platform
}  // namespace machctl
