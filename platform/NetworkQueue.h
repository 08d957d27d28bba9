// What a network line does apart from its socket, written once for both socket backends
// (PosixNetwork.cpp, Win32Network.cpp): the kind of line, whether it was lost, the data bytes
// decoded from the server and not yet read, and the requests a line's calls send. Internal to
// the backends.
#ifndef MACHCTL_PLATFORM_NETWORKQUEUE_H
#define MACHCTL_PLATFORM_NETWORKQUEUE_H

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "platform/PortAddress.h"
#include "platform/Rfc2217.h"

namespace machctl {
namespace platform {

struct NetworkQueue {
    bool telnet = false;            // RFC 2217 over Telnet; raw bytes when false
    bool lost = false;              // the server closed the connection or the connection failed
    std::uint32_t roundTripMs = 1;  // the connection's handshake, rounded up: at least 1 ms
    Rfc2217Codec codec;
    Bytes decoded;  // data bytes received and not yet read

    // How many more bytes the socket may be read for.
    std::size_t Room() const { return kNetworkLineQueue - decoded.size(); }
    // Bytes from the server: their data bytes are queued, the answers they owe go to answers.
    void Received(const unsigned char* bytes, std::size_t count, Bytes* answers);
    // Moves up to count queued bytes to buffer; how many.
    std::uint32_t Take(unsigned char* buffer, std::uint32_t count);
    // The data as it goes on the line.
    void Encode(const unsigned char* bytes, std::size_t count, Bytes* out) const;
    // Of count data bytes whose encoding went out for sent bytes, how many went out whole.
    std::size_t SentWhole(const unsigned char* bytes, std::size_t count, std::size_t sent) const;
    // What asks the server for the settings (nothing for a raw line); false when the server
    // cannot be asked for them (flow control by DSR, handshaking DTR or RTS, a size or parity
    // RFC 2217 has no code for) or the line is lost.
    bool SettingsRequest(const LineSettings& settings, Bytes* out) const;
    // What drops DTR (nothing for a raw line, which carries no modem lines).
    void DropDtrRequest(Bytes* out) const;
    // Keeps the milliseconds a connection took to establish, rounded up, as the line's round
    // trip.
    void SetRoundTrip(std::uint64_t handshakeMs);
};

// Until the port writes its own, the settings a network line reads back: a device server's
// usual ones.
LineSettings NetworkLineSettingsUntilSet();

}  // namespace platform
}  // namespace machctl

#endif
