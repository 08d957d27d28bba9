// raw: a command block as the user gives it, with the checksum added, and the deck's reply.
#include <algorithm>

#include "sony/SonyBlock.h"
#include "tools/Describe.h"
#include "tools/machctl/Families.h"
#include "tools/machctl/Session.h"

namespace machctl_cli {

// Kinds other than the three named, eSonyReplyNone among them, share the default and read as
// "none", so the report has a word for whatever kind comes back.
const char* ReplyKindName(ESonyReplyKind kind) {
    switch (kind) {
        case eSonyReplyAck:
            return "ack";
        case eSonyReplyNak:
            return "nak";
        case eSonyReplyData:
            return "data";
        default:
            return "none";
    }
}

bool ParseRawBlock(Options* options, std::string* error) {
    return ParseCommandBlock(options->rawWords, &options->rawBlock, error);
}

int RunRaw(Session& session) {
    const std::vector<unsigned char>& block = session.Given().rawBlock;
    std::vector<unsigned char> frame = block;
    // The sum covers the block alone and goes into frame for the report; SendRawCommand below is
    // given the block without it.
    frame.push_back(SonyChecksum(block.data(), block.size()));
    // Room for the longest block a deck sends: 15 data bytes.
    std::vector<unsigned char> reply(SonyBlockLength(0x0F));
    long length = 0;
    ESonyReplyKind kind = eSonyReplyNone;
    const long result = session.Machine().SendRawCommand(
        block.data(), static_cast<long>(block.size()), reply.data(),
        static_cast<long>(reply.size()), &length, &kind);
    if (result != 0) {
        return session.Fail("raw " + HexBytes(frame), result);
    }
    // Keeps the copy inside the buffer whatever length says: -1 counts as 0 and gives an empty
    // reply, 3 keeps three bytes, and a length beyond the buffer stops at its end.
    const std::size_t copied =
        std::min(static_cast<std::size_t>(std::max(length, 0L)), reply.size());
    const std::vector<unsigned char> bytes(reply.begin(),
                                           reply.begin() + static_cast<long>(copied));
    Report report(session.Given().json, "raw", true);
    report.Text("frame", HexBytes(frame));
    report.Text("reply_kind", ReplyKindName(kind));
    report.Text("reply", HexBytes(bytes));
    report.Add("reply_bytes", bytes, std::to_string(bytes.size()) + " bytes");
    unsigned char nakBits = 0;
    // A NAK that comes with result 0 is still a reply to show, so its bits join a successful
    // report and the exit status stays kExitOk.
    if (kind == eSonyReplyNak && SonyIsNak(bytes.data(), bytes.size(), &nakBits) != 0) {
        report.Add("nak_bits", nakBits, machctl_tools::NakText(nakBits));
    }
    report.Print();
    return kExitOk;
}

}  // namespace machctl_cli
