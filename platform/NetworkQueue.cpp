// The socket-free part of a network line.
#include "platform/NetworkQueue.h"

#include <algorithm>

namespace machctl {
namespace platform {

// Nothing here limits the queue: the caller must read no more than Room() allows, since that
// subtraction is unsigned and would wrap.
void NetworkQueue::Received(const unsigned char* bytes, std::size_t count, Bytes* answers) {
    if (telnet) {
        codec.Decode(bytes, count, &decoded, answers);
    } else {
        decoded.insert(decoded.end(), bytes, bytes + count);
    }
}

std::uint32_t NetworkQueue::Take(unsigned char* buffer, std::uint32_t count) {
    const std::size_t moved = std::min<std::size_t>(count, decoded.size());
    std::copy(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(moved), buffer);
    decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(moved));
    return static_cast<std::uint32_t>(moved);
}

void NetworkQueue::Encode(const unsigned char* bytes, std::size_t count, Bytes* out) const {
    if (telnet) {
        Rfc2217Codec::EncodeData(bytes, count, out);
    } else {
        // Replaces whatever out held, whereas SettingsRequest appends to it.
        out->assign(bytes, bytes + count);
    }
}

std::size_t NetworkQueue::SentWhole(const unsigned char* bytes, std::size_t count,
                                    std::size_t sent) const {
    std::size_t whole = 0;
    for (std::size_t at = 0; whole < count; ++whole) {
        // Telnet sends a data byte equal to IAC twice. For 41 FF 42 with 2 bytes sent, the running
        // total goes 1, 3 and stops, so one byte went out whole; with 3 sent, two did.
        at += bytes[whole] == telnet::kIac && telnet ? 2 : 1;
        if (at > sent) {
            break;  // this one went out in part
        }
    }
    return whole;
}

bool NetworkQueue::SettingsRequest(const LineSettings& settings, Bytes* out) const {
    if (lost || settings.fOutxDsrFlow != 0 || settings.fDtrControl > kDtrControlEnable ||
        settings.fRtsControl > kRtsControlEnable) {
        return false;
    }
    Bytes request;
    // Encoded for a raw line too, so that it refuses the same unsupported settings, although the
    // request is then dropped. Building it in a local leaves out untouched on failure.
    if (!Rfc2217Codec::EncodeLineSettings(settings.BaudRate, settings.ByteSize, settings.Parity,
                                          settings.StopBits, &request)) {
        return false;
    }
    if (telnet) {
        Rfc2217Codec::EncodeControl(
            settings.fDtrControl == kDtrControlEnable ? comport::kDtrOn : comport::kDtrOff,
            &request);
        Rfc2217Codec::EncodeControl(
            settings.fRtsControl == kRtsControlEnable ? comport::kRtsOn : comport::kRtsOff,
            &request);
        out->insert(out->end(), request.begin(), request.end());
    }
    return true;
}

void NetworkQueue::DropDtrRequest(Bytes* out) const {
    if (telnet) {
        Rfc2217Codec::EncodeControl(comport::kDtrOff, out);
    }
}

void NetworkQueue::SetRoundTrip(std::uint64_t handshakeMs) {
    // The upper bound is applied before narrowing, as 2^32 would otherwise become 0; the lower
    // bound turns a handshake of 0 ms into 1.
    roundTripMs = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(handshakeMs, UINT32_MAX)));
}

LineSettings NetworkLineSettingsUntilSet() {
    // Zeroing supplies the rest: no parity, one stop bit, and DTR and RTS disabled.
    LineSettings settings{};
    settings.BaudRate = 9600;
    settings.ByteSize = 8;
    settings.fBinary = 1;
    return settings;
}

}  // namespace platform
}  // namespace machctl
