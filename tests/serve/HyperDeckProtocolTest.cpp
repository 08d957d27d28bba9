// The HyperDeck protocol's framer on what clients send, cut into reads of every size, and the
// reply texts the common client's parser must read as meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/serve/HyperDeckProtocol.h"

namespace {

using machctl_serve::hyperdeck::Framer;
using machctl_serve::hyperdeck::Params;
using machctl_serve::hyperdeck::Request;
namespace hyperdeck = machctl_serve::hyperdeck;

// The line bound the framers here are built with. The expected error texts spell it out as "64
// bytes", so the two must change together.
const std::size_t kMaxLine = 64;

// The requests as one text a request: "name {key=value,…}" or "! error".
std::string Describe(const std::vector<Request>& requests) {
    std::string text;
    for (const Request& request : requests) {
        // A request with an error shows the error alone, so the cases claim nothing about a name
        // or parameters it may still carry.
        if (!request.error.empty()) {
            text += "! " + request.error + "\n";
            continue;
        }
        text += request.name + " {";
        for (std::size_t i = 0; i < request.params.size(); ++i) {
            text += (i > 0 ? "," : "") + request.params[i].first + "=" + request.params[i].second;
        }
        text += "}\n";
    }
    return text;
}

// One framer takes all the pieces in order, so an unfinished line or block must carry over from
// one read to the next. The last piece may be shorter; a piece of 0 would never advance the loop.
std::string FeedInPieces(const std::string& bytes, std::size_t piece) {
    Framer framer(kMaxLine);
    std::vector<Request> requests;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        framer.Feed(part.data(), part.size(), &requests);
    }
    return Describe(requests);
}

struct FramerCase {
    const char* what;
    std::string bytes;
    const char* requests;
};

TEST(HyperDeckFramer, ReadsWhatClientsSendInReadsOfAnySize) {
    // 65 bytes, one past the bound.
    const std::string overlong(kMaxLine + 1, 'x');
    // An error costs one request and not the stream. In the block never ended, "stop" breaks off
    // the play block, which gives the error, and is then still read as a command. An overlong line
    // in a block gives a single error for the whole block, and reading resumes after its blank
    // line.
    const FramerCase cases[] = {
        {"a bare command, CRLF", "transport info\r\n", "transport info {}\n"},
        {"LF alone, blank lines skipped", "\nping\n\n\nstop\n", "ping {}\nstop {}\n"},
        {"names in any case", "Transport Info\r\n", "transport info {}\n"},
        {"one line with keys", "play: speed: -50 loop: false\r\n", "play {speed=-50,loop=false}\n"},
        {"a value with spaces", "record: name: news at ten\r\n", "record {name=news at ten}\n"},
        {"longest key first", "notify: display timecode: true timecode: x\r\n",
         "notify {display timecode=true,timecode=x}\n"},
        {"a timecode value", "goto: timecode: 01:00:00;05\r\n", "goto {timecode=01:00:00;05}\n"},
        {"an unknown first key kept", "goto: frame: 5 speed: 2\r\n", "goto {frame=5,speed=2}\n"},
        {"the block form", "watchdog:\r\nperiod: 6\r\n\r\nping\r\n",
         "watchdog {period=6}\nping {}\n"},
        {"a block with several keys", "notify:\r\ntransport: true\r\nSlot: false\r\n\r\n",
         "notify {transport=true,slot=false}\n"},
        {"a block never ended", "play:\nspeed: 5\nstop\n",
         "! a block not ended by a blank line\nstop {}\n"},
        {"a key given twice", "play: speed: 5 speed: 6\n", "! a parameter given twice\n"},
        {"a line over the bound, then the next", overlong + "\r\nping\r\n",
         "! a line longer than 64 bytes\nping {}\n"},
        {"an overlong line in a block spoils it", "play:\n" + overlong + "\n\nping\n",
         "! a line longer than 64 bytes\nping {}\n"},
        {"a line not yet ended is held", "ping\r\nsto", "ping {}\n"},
    };
    for (const FramerCase& c : cases) {
        // In ones, CR and LF come in separate reads. In threes, "transport info" (14 bytes) has
        // its CR at the end of the fifth piece and its LF alone in the sixth.
        for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
            EXPECT_EQ(FeedInPieces(c.bytes, piece), c.requests)
                << c.what << ", pieces of " << piece;
        }
    }
}

TEST(HyperDeckFramer, ABlockIsBoundedInItsLines) {
    std::string bytes = "notify:\n";
    // Runs up to and including the bound, so the block has one line too many. The numbered keys
    // all differ, which keeps the error for a key given twice out of the result.
    for (std::size_t i = 0; i <= Framer::kMaxBlockLines; ++i) {
        bytes += "k" + std::to_string(i) + ": true\n";
    }
    EXPECT_EQ(FeedInPieces(bytes + "\nping\n", 7), "! a block of more than 32 lines\nping {}\n");
}

TEST(HyperDeckReplies, OneLineRepliesCarryNoColonAndEndInCrlf) {
    EXPECT_EQ(hyperdeck::Reply(hyperdeck::kOk), "200 ok\r\n");
    // The colon, CR, LF and the byte outside ASCII each become one space, so the reason can
    // neither end the line early nor look like the start of a block.
    EXPECT_EQ(hyperdeck::ErrorReply(hyperdeck::kInvalidValue, "at 01:00\r\nx\x80"),
              "102 invalid value, at 01 00  x \r\n");
    // With no reason given, the comma goes too.
    EXPECT_EQ(hyperdeck::ErrorReply(hyperdeck::kSyntaxError, ""), "100 syntax error\r\n");
    const Params fields = {{"status", "play"}, {"speed", "100"}};
    EXPECT_EQ(hyperdeck::BlockReply(hyperdeck::kTransportInfoChanged, fields),
              "508 transport info:\r\nstatus: play\r\nspeed: 100\r\n\r\n");
}

}  // namespace
