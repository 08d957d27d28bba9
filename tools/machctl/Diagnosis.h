// Why no connection came about, in the user's terms.
//
// The library says only that communication failed. The diagnosis opens the port itself
// (CRS422Port::OpenPort returns the system's error) and, when it opens, sends one status
// request of its own and judges what comes back: nothing, a NAK, a short status block, bytes
// that are no block, a wrong checksum, a block that breaks off, or a late answer. A deck that
// answers with a block is asked its device type too, so that the message names the model.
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

// statusBytes is what the machine asked for; libraryNakBits the error bits of the last NAK the
// machine received (GetLastNakBits), 0 when none.
Diagnosis DiagnoseConnection(long port, int statusBytes, unsigned char libraryNakBits);

// The judgement of a reply to the status request 61 20 0N (N = statusBytesAsked), given the
// bytes and how long the first took to come; deck names what answered ("the deck on PORT", or
// its model). Separate from the line so that it is tested on its own.
Diagnosis JudgeStatusReply(const std::vector<unsigned char>& bytes, long firstByteMs,
                           const std::string& where, const std::string& deck,
                           long statusBytesAsked);

}  // namespace machctl_cli

#endif
