// Why no connection came about, in the user's terms.
//
// The library says only that communication failed. The diagnosis opens the port itself
// (CRS422Port::OpenPort returns the system's error) and, when it opens, sends one status
// request of its own and judges what comes back: nothing, a NAK, a short status block, bytes
// that are no block, a wrong checksum, a block that breaks off, or a late answer.
#ifndef MACHCTL_TOOLS_MACHCTL_DIAGNOSIS_H
#define MACHCTL_TOOLS_MACHCTL_DIAGNOSIS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace machctl_cli {

struct Diagnosis {
    std::string cause;  // a snake_case key for scripts: "permission_denied", "nak", ...
    std::string message;
    nlohmann::json details = nlohmann::json::object();
};

Diagnosis DiagnoseConnection(long port);

// The judgement of a reply to the status request 61 20 0F, given the bytes and how long the
// first took to come. Separate from the line so that it is tested on its own.
Diagnosis JudgeStatusReply(const std::vector<unsigned char>& bytes, long firstByteMs,
                           const std::string& where);

// A NAK's error bits in words, for this diagnosis and for a machine that reports the bits
// of the last NAK it received.
std::string NakBitsText(unsigned char bits);

}  // namespace machctl_cli

#endif
