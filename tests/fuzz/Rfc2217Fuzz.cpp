// libFuzzer target: the RFC 2217 client codec on whatever a server sends.
//
// The first byte sets the size of the pieces the rest arrives in (1 to 256 bytes). Invariants:
// the pieces decode to exactly what the whole does; no more data comes out than went in; the
// answers are whole Telnet option replies (IAC, WILL/WONT/DO/DONT, option), one at most for
// each 3-byte request; and the data, encoded again, decodes back to itself.
#include <cstddef>
#include <cstdint>

#include "platform/Rfc2217.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using machctl::platform::Bytes;
using machctl::platform::Rfc2217Codec;
namespace telnet = machctl::platform::telnet;

struct Decoded {
    Bytes data;
    Bytes answers;
    Rfc2217Codec::ComPort comPort;
};

Decoded DecodeInPieces(const std::uint8_t* bytes, std::size_t size, std::size_t piece) {
    Rfc2217Codec codec;
    Bytes offer;
    codec.Start(&offer);
    Decoded decoded;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = size - at < piece ? size - at : piece;
        codec.Decode(bytes + at, length, &decoded.data, &decoded.answers);
    }
    decoded.comPort = codec.ComPortAnswer();
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = static_cast<std::size_t>(input[0]) + 1;
    const std::uint8_t* bytes = input + 1;
    const std::size_t length = size - 1;

    const Decoded whole = DecodeInPieces(bytes, length, length == 0 ? 1 : length);
    const Decoded pieces = DecodeInPieces(bytes, length, piece);
    FUZZ_CHECK(pieces.data == whole.data && pieces.answers == whole.answers &&
                   pieces.comPort == whole.comPort,
               "pieces decode as the whole does");
    FUZZ_CHECK(whole.data.size() <= length, "no more data out than in");
    FUZZ_CHECK(whole.answers.size() % 3 == 0 && whole.answers.size() <= length,
               "answers are option replies, at most one a request");
    for (std::size_t at = 0; at < whole.answers.size(); at += 3) {
        FUZZ_CHECK(whole.answers[at] == telnet::kIac && whole.answers[at + 1] >= telnet::kWill &&
                       whole.answers[at + 1] <= telnet::kDont,
                   "an answer is IAC, a verb and an option");
    }

    Bytes encoded;
    Rfc2217Codec::EncodeData(whole.data.data(), whole.data.size(), &encoded);
    Rfc2217Codec fresh;
    Bytes data;
    Bytes answers;
    fresh.Decode(encoded.data(), encoded.size(), &data, &answers);
    FUZZ_CHECK(data == whole.data && answers.empty(), "encoded data decodes back to itself");
    return 0;
}
