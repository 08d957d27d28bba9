/*
 * Turns a client's raw bytes into Request values and writes the text of replies. Framer::Feed
 * collects bytes up to each LF, TakeLine decides whether the finished line is a command, a line of
 * an open block or the end of one, and SplitParams cuts a one-line command at the known keys. What
 * cannot be read still ends as a Request, with its error set, so that it is answered in its turn.
 * The reply writers share CodeText and the CRLF ending, and BlockReply is built on LinesReply.
 */
#include "tools/serve/HyperDeckProtocol.h"

#include <algorithm>
#include <cstring>

namespace machctl_serve {
namespace hyperdeck {

namespace {

struct CodeWords {
    int code;
    const char* text;
};

// A reply and its change notice share their words and differ in the code, as 208 and 508 do, so
// the table is searched by code. A code without a row here is written as "unknown".
const CodeWords kCodeWords[] = {
    {kSyntaxError, "syntax error"},
    {kUnsupportedParameter, "unsupported parameter"},
    {kInvalidValue, "invalid value"},
    {kUnsupported, "unsupported"},
    {kNoDisk, "no disk"},
    {kDiskError, "disk error"},
    {kInternalError, "internal error"},
    {kOutOfRange, "out of range"},
    {kRemoteDisabled, "remote control disabled"},
    {kClipNotFound, "clip not found"},
    {kConnectionRejected, "connection rejected"},
    {kInvalidState, "invalid state"},
    {kOk, "ok"},
    {kHelp, "help"},
    {kSlotInfo, "slot info"},
    {kDeviceInfo, "device info"},
    {kClipsInfo, "clips info"},
    {kDiskList, "disk list"},
    {kTransportInfo, "transport info"},
    {kNotify, "notify"},
    {kRemoteInfo, "remote info"},
    {kConfiguration, "configuration"},
    {kCommands, "commands"},
    {kClipsCount, "clips count"},
    {kConnectionInfo, "connection info"},
    {kSlotInfoChanged, "slot info"},
    {kTransportInfoChanged, "transport info"},
    {kRemoteInfoChanged, "remote info"},
    {kConfigurationChanged, "configuration"},
    {kDisplayTimecodeChanged, "display timecode"},
    {kTimelinePositionChanged, "timeline position"},
};

const char kLineEnd[] = "\r\n";

// Only A to Z change, whatever the locale, and the length stays the same. SplitParams depends on
// that: it finds a key in the lowered copy and cuts the original text at the same offset.
std::string Lower(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower;
}

std::string Trim(const std::string& text) {
    const char* const kBlank = " \t";
    const std::size_t first = text.find_first_not_of(kBlank);
    // Without this return a text of blanks alone would hand npos to substr, which throws.
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Every key a one-line command is split at, the longest first, so that "slot id" wins over a
// shorter key inside it and "display timecode" over "timecode".
const std::vector<std::string>& SplitKeys() {
    // Built on the first call and then shared. A key missing from this list is not seen after the
    // first key of a line: it stays part of the value before it.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all = {
            key::kSpeed,    key::kLoop,     key::kSingleClip, key::kTimecode,    key::kClipId,
            key::kClip,     key::kTimeline, key::kSlotId,     key::kVideoFormat, key::kEnable,
            key::kOverride, key::kPeriod,   key::kName,       key::kCount,       key::kVersion,
        };
        all.insert(all.end(), kNotifyKeys, kNotifyKeys + kNotifyKeyCount);
        std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
            return a.size() > b.size();
        });
        return all;
    }();
    return keys;
}

// The length of a known key that starts at `at` of the lowered text and is followed by ':', or 0.
std::size_t KeyAt(const std::string& lower, std::size_t at) {
    // A key counts only at the start or after a space, and only with ':' right behind it. In
    // "name: my clip" the word "clip" stays in the value, while in "name: my clip: two" it starts
    // a parameter of its own.
    if (at > 0 && lower[at - 1] != ' ') {
        return 0;
    }
    for (const std::string& known : SplitKeys()) {
        if (lower.compare(at, known.size(), known) == 0 && at + known.size() < lower.size() &&
            lower[at + known.size()] == ':') {
            return known.size();
        }
    }
    return 0;
}

// On a repeated key the first value stays, the request is marked with an error, and false tells
// SplitParams to stop.
bool AddParam(Request* request, const std::string& name, const std::string& value) {
    if (request->Find(name) != nullptr) {
        request->error = "a parameter given twice";
        return false;
    }
    request->params.emplace_back(name, value);
    return true;
}

// "key: value key: value": the first key is whatever stands before the first ':', so that an
// unknown one is reported as such; the others start at known keys.
void SplitParams(const std::string& text, Request* request) {
    // For " speed: 200 loop: true" the first ':' is at 6, so the name is "speed" and its value
    // starts at 7. KeyAt matches "loop" at 12, which stores "200"; the next value starts at 12 + 4
    // + 1 = 17, and the "true" left over is stored after the loop.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        request->error = "a parameter without a value";
        return;
    }
    std::string name = Lower(Trim(text.substr(0, colon)));
    const std::string lower = Lower(text);
    std::size_t valueStart = colon + 1;
    for (std::size_t at = valueStart; at < text.size(); ++at) {
        const std::size_t length = KeyAt(lower, at);
        if (length == 0) {
            continue;
        }
        if (!AddParam(request, name, Trim(text.substr(valueStart, at - valueStart)))) {
            return;
        }
        name = lower.substr(at, length);
        valueStart = at + length + 1;
        // The loop's own step then puts `at` on the first character of the new value.
        at = valueStart - 1;
    }
    AddParam(request, name, Trim(text.substr(valueStart)));
}

}  // namespace

const char kProtocolVersion[] = "1.11";

namespace key {
const char kSpeed[] = "speed";
const char kLoop[] = "loop";
const char kSingleClip[] = "single clip";
const char kTimecode[] = "timecode";
const char kClipId[] = "clip id";
const char kClip[] = "clip";
const char kTimeline[] = "timeline";
const char kSlotId[] = "slot id";
const char kVideoFormat[] = "video format";
const char kEnable[] = "enable";
const char kOverride[] = "override";
const char kPeriod[] = "period";
const char kName[] = "name";
const char kCount[] = "count";
const char kVersion[] = "version";
}  // namespace key

// A key's position here is also its index in a session's m_Notify switches.
const char* const kNotifyKeys[] = {
    "transport",
    "slot",
    "remote",
    "configuration",
    "dropped frames",
    "display timecode",
    "timeline position",
    "playrange",
    "cache",
    "dynamic range",
    "slate",
    "clips",
    "disk",
    "device info",
    "nas",
};
const std::size_t kNotifyKeyCount = sizeof kNotifyKeys / sizeof kNotifyKeys[0];

const char* CodeText(int code) {
    for (const CodeWords& words : kCodeWords) {
        if (words.code == code) {
            return words.text;
        }
    }
    return "unknown";
}

// The pointer leads into params, so it holds only until params is changed.
const std::string* Request::Find(const std::string& name) const {
    for (const auto& param : params) {
        if (param.first == name) {
            return &param.second;
        }
    }
    return nullptr;
}

Framer::Framer(std::size_t maxLineBytes) : m_MaxLine(maxLineBytes) {}

void Framer::Feed(const char* bytes, std::size_t count, std::vector<Request>* requests) {
    while (count > 0) {
        const void* found = std::memchr(bytes, '\n', count);
        const std::size_t take =
            found == nullptr ? count
                             : static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        if (!m_Overlong) {
            // The CR of a CRLF line counts towards the bound, the LF does not: with a bound of 10,
            // ten characters and CRLF are too long. Testing before the append keeps m_Line within
            // the bound however the reads are cut.
            if (m_Line.size() + take > m_MaxLine) {
                m_Overlong = true;
                m_Line.clear();
            } else {
                m_Line.append(bytes, take);
            }
        }
        // The line is not finished: m_Line and m_Overlong carry it over to the next call.
        if (found == nullptr) {
            return;
        }
        bytes += take + 1;
        count -= take + 1;
        TakeLine(requests);
    }
}

void Framer::EndBlock(std::vector<Request>* requests) {
    requests->push_back(std::move(m_Block));
    // A moved-from Request has no promised content, so the next block needs a fresh one, with no
    // old parameters or error.
    m_Block = Request();
    m_InBlock = false;
}

void Framer::TakeLine(std::vector<Request>* requests) {
    const bool overlong = m_Overlong;
    m_Overlong = false;
    if (!m_Line.empty() && m_Line.back() == '\r') {
        m_Line.pop_back();
    }
    const std::string line = Trim(m_Line);
    m_Line.clear();
    if (overlong) {
        const std::string why = "a line longer than " + std::to_string(m_MaxLine) + " bytes";
        if (m_InBlock) {
            // The block stays open, so its remaining lines are still taken as part of it and not
            // run as commands.
            m_Block.error = why;
        } else {
            Request request;
            request.error = why;
            requests->push_back(std::move(request));
        }
        return;
    }
    if (m_InBlock) {
        if (line.empty()) {
            EndBlock(requests);
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // The 33rd parameter line sets the error. After any error no more parameters are
            // stored, but lines are still consumed until the block ends.
            if (m_Block.params.size() >= kMaxBlockLines) {
                m_Block.error = "a block of more than " + std::to_string(kMaxBlockLines) + " lines";
            } else if (m_Block.error.empty()) {
                AddParam(&m_Block, Lower(Trim(line.substr(0, colon))),
                         Trim(line.substr(colon + 1)));
            }
            return;
        }
        // A line that is no parameter: the block was never ended. Answer it, then read the line
        // as a command of its own.
        m_Block.error = "a block not ended by a blank line";
        // The lines "play:", "speed: 50" and "stop" give two requests: play with the error, then
        // stop, which is read below.
        EndBlock(requests);
    }
    if (line.empty()) {
        return;
    }
    const std::size_t colon = line.find(':');
    Request request;
    // Without a ':' colon is npos, and substr takes the whole line as the name.
    request.name = Lower(Trim(line.substr(0, colon)));
    if (colon == std::string::npos) {
        requests->push_back(std::move(request));
        return;
    }
    const std::string rest = line.substr(colon + 1);
    // Nothing is added to *requests yet: EndBlock does that when the block ends. "notify:" and a
    // blank line thus come out the same as "notify" alone.
    if (Trim(rest).empty()) {
        m_Block = std::move(request);
        m_InBlock = true;
        return;
    }
    SplitParams(rest, &request);
    requests->push_back(std::move(request));
}

std::string Reply(int code) {
    return std::to_string(code) + " " + CodeText(code) + kLineEnd;
}

std::string ErrorReply(int code, const std::string& reason) {
    std::string text = std::to_string(code) + " " + CodeText(code);
    if (!reason.empty()) {
        std::string words = reason;
        // Bytes from 0x7F up are replaced one by one, so a character of two UTF-8 bytes becomes
        // two spaces.
        for (char& c : words) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (c == ':' || byte < 0x20 || byte >= 0x7F) {
                c = ' ';
            }
        }
        text += ", " + words;
    }
    return text + kLineEnd;
}

// A blank line ends the message, so no entry of `lines` may be empty or the block would end early.
// With no lines at all, the head and the blank line remain.
std::string LinesReply(int code, const std::vector<std::string>& lines) {
    std::string text = std::to_string(code) + " " + CodeText(code) + ":" + kLineEnd;
    for (const std::string& line : lines) {
        text += line + kLineEnd;
    }
    return text + kLineEnd;
}

std::string BlockReply(int code, const Params& fields) {
    std::vector<std::string> lines;
    lines.reserve(fields.size());
    for (const auto& field : fields) {
        lines.push_back(field.first + ": " + field.second);
    }
    return LinesReply(code, lines);
}

}  // namespace hyperdeck
}  // namespace machctl_serve
