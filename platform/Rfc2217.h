// The client side of RFC 2217 (Telnet Com Port Control) over Telnet (RFC 854), as pure logic:
// bytes from the server go in, the data bytes they carry and the answers the negotiation owes
// come out; data, line settings and modem control are encoded for the server. No
// sockets here: each operating system's backend moves the bytes. Internal to the backends.
#ifndef MACHCTL_PLATFORM_RFC2217_H
#define MACHCTL_PLATFORM_RFC2217_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace machctl {
namespace platform {

using Bytes = std::vector<unsigned char>;

// The Telnet commands and options the client speaks.
namespace telnet {
constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kBinary = 0;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPortOption = 44;
}  // namespace telnet

// The client's COM-PORT-OPTION commands (a server answers each with the code plus 100).
namespace comport {
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
// SET-CONTROL values.
constexpr unsigned char kDtrOn = 8;
constexpr unsigned char kDtrOff = 9;
constexpr unsigned char kRtsOn = 11;
constexpr unsigned char kRtsOff = 12;
}  // namespace comport

class Rfc2217Codec {
  public:
    // What the server said to the client's offer of COM-PORT-OPTION.
    enum class ComPort { kUnanswered, kAccepted, kRefused };

    // The opening offer: BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION from the
    // client. Appended to out.
    void Start(Bytes* out);

    // Decodes bytes from the server: data bytes (IAC IAC undoubled) are appended to data, the
    // answers the negotiation owes to out. Unknown options are refused, commands and
    // sub-negotiations the client has no use for (the server's notifications and answers
    // among them) are read and dropped.
    void Decode(const unsigned char* bytes, std::size_t count, Bytes* data, Bytes* out);

    ComPort ComPortAnswer() const { return m_comPort; }

    // Data for the server, every IAC doubled.
    static void EncodeData(const unsigned char* bytes, std::size_t count, Bytes* out);
    // The line settings as SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE. Parity and
    // stop bits take the line-settings record's codes (parity 0 none to 4 space; stop bits 0
    // one, 1 one and a half, 2 two). False, with nothing appended, for values RFC 2217 has no
    // code for.
    static bool EncodeLineSettings(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                                   std::uint8_t stopBits, Bytes* out);
    // A SET-CONTROL with the given value (kDtrOn, kRtsOff...).
    static void EncodeControl(unsigned char value, Bytes* out);

  private:
    enum class State { kData, kCommand, kOption, kSub, kSubCommand };
    // One option the client knows, for either side of the connection.
    struct Side {
        bool enabled;
        bool requested;  // asked for and not yet answered
    };
    void Negotiate(unsigned char verb, unsigned char option, Bytes* out);

    State m_state = State::kData;
    unsigned char m_verb = 0;
    // Indexed by kBinary, kSuppressGoAhead, kComPortOption through SideIndex.
    Side m_local[3] = {};   // the client's side: WILL and WONT from it
    Side m_remote[3] = {};  // the server's side: DO and DONT from the client
    ComPort m_comPort = ComPort::kUnanswered;
};

}  // namespace platform
}  // namespace machctl

#endif
