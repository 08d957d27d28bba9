// The HyperDeck Ethernet Protocol's text, as pure logic: the framer that turns a client's bytes
// into commands, and the writing of replies and notifications. Nothing here knows sockets or
// decks.
//
// Framing, both ways: a client ends its lines with LF or CRLF, and a line may arrive cut across
// any number of reads. A command is one line, `name` or `name: key: value key: value` (values may
// hold spaces; the keys are the protocol's own), or `name:` alone followed by `key: value` lines
// and a blank line. The server ends every line with CRLF and writes each message whole, in one
// piece: the common client splits each read on CRLF and never joins a line cut across two reads.
// A one-line reply carries no `:`, which that client would take for the head of a block.
#ifndef MACHCTL_TOOLS_SERVE_HYPERDECKPROTOCOL_H
#define MACHCTL_TOOLS_SERVE_HYPERDECKPROTOCOL_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace machctl_serve {
namespace hyperdeck {

// The reply and notification codes the server sends.
enum Code : int {
    kSyntaxError = 100,
    kUnsupportedParameter = 101,
    kInvalidValue = 102,
    kUnsupported = 103,
    kNoDisk = 105,
    kDiskError = 106,
    kInternalError = 108,
    kOutOfRange = 109,
    kRemoteDisabled = 111,
    kClipNotFound = 112,
    kConnectionRejected = 120,
    kInvalidState = 150,
    kOk = 200,
    kHelp = 201,
    kSlotInfo = 202,
    kDeviceInfo = 204,
    kClipsInfo = 205,
    kDiskList = 206,
    kTransportInfo = 208,
    kNotify = 209,
    kRemoteInfo = 210,
    kConfiguration = 211,
    kCommands = 212,
    kClipsCount = 214,
    kConnectionInfo = 500,
    kSlotInfoChanged = 502,
    kTransportInfoChanged = 508,
    kRemoteInfoChanged = 510,
    kConfigurationChanged = 511,
    kDisplayTimecodeChanged = 513,
    kTimelinePositionChanged = 514,
};

// The code's words: "ok", "syntax error", "transport info".
const char* CodeText(int code);

// The protocol version the server speaks, in the banner and `device info`.
extern const char kProtocolVersion[];

// The parameter keys the server knows, as a client writes them. A one-line command is split at
// these keys only, so that a value may hold spaces (`record: name: my clip`).
namespace key {
extern const char kSpeed[];
extern const char kLoop[];
extern const char kSingleClip[];
extern const char kTimecode[];
extern const char kClipId[];
extern const char kClip[];
extern const char kTimeline[];
extern const char kSlotId[];
extern const char kVideoFormat[];
extern const char kEnable[];
extern const char kOverride[];
extern const char kPeriod[];
extern const char kName[];
extern const char kCount[];
extern const char kVersion[];
}  // namespace key

// The `notify:` keys, in the order `notify` lists them.
extern const char* const kNotifyKeys[];
extern const std::size_t kNotifyKeyCount;

using Params = std::vector<std::pair<std::string, std::string>>;

// One command as the client sent it: the name and the keys in lower case, values as written.
struct Request {
    std::string name;
    Params params;
    // Not empty when the line or block could not be read: why, for a syntax error's reply.
    std::string error;
    // The value of a key, or null.
    const std::string* Find(const std::string& key) const;
};

// Bytes in, requests out. Each line is bounded: a longer one is answered as a syntax error and
// skipped to its end, never stored. A block is bounded in its lines.
class Framer {
  public:
    static constexpr std::size_t kMaxBlockLines = 32;
    explicit Framer(std::size_t maxLineBytes);
    // Reads the bytes, adding every request they complete to *requests.
    void Feed(const char* bytes, std::size_t count, std::vector<Request>* requests);

  private:
    void TakeLine(std::vector<Request>* requests);
    void EndBlock(std::vector<Request>* requests);

    std::size_t m_MaxLine;
    std::string m_Line;
    bool m_Overlong = false;  // the line so far passed the bound: skip to its end
    bool m_InBlock = false;
    Request m_Block;
};

// Messages, each whole with its CRLFs.
// "200 ok".
std::string Reply(int code);
// "102 invalid value, speed is a whole percent from -5000 to 5000": the reason with every `:`
// and control character made a space, so that the client reads it as one line.
std::string ErrorReply(int code, const std::string& reason);
// "208 transport info:" and its "key: value" lines, then a blank line.
std::string BlockReply(int code, const Params& fields);
// A block of lines that are not key-value pairs (help, clip lists).
std::string LinesReply(int code, const std::vector<std::string>& lines);

}  // namespace hyperdeck
}  // namespace machctl_serve

#endif
