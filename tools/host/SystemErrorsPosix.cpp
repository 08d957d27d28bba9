#include <cstring>

#include "tools/host/SystemErrors.h"

namespace machctl_host {
namespace {

// errno values are small; a larger number is no errno.
const long kLargestErrno = 4095;

bool IsErrno(long error) {
    return error > 0 && error <= kLargestErrno;
}

}  // namespace

const char* SystemErrorName(long error) {
    return IsErrno(error) ? strerrorname_np(static_cast<int>(error)) : nullptr;
}

std::string SystemErrorWords(long error) {
    return IsErrno(error) ? std::strerror(static_cast<int>(error)) : "";
}

}  // namespace machctl_host
