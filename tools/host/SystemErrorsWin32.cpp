// Windows' error numbers: GetLastError's and Winsock's share one space, and the system has
// words for both (Win32Text).
// winsock2.h before windows.h, which would bring the older winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include "tools/host/SystemErrors.h"
#include "tools/host/Win32Text.h"

namespace machctl_host {
namespace {

struct NamedError {
    long error;
    const char* name;
};

// The numbers an open of a COM port or a network address gives, by their header's names.
#define MACHCTL_NAMED_ERROR(error) \
    { error, #error }
const NamedError kNamedErrors[] = {
    MACHCTL_NAMED_ERROR(ERROR_FILE_NOT_FOUND),
    MACHCTL_NAMED_ERROR(ERROR_PATH_NOT_FOUND),
    MACHCTL_NAMED_ERROR(ERROR_ACCESS_DENIED),
    MACHCTL_NAMED_ERROR(ERROR_INVALID_HANDLE),
    MACHCTL_NAMED_ERROR(ERROR_NOT_READY),
    MACHCTL_NAMED_ERROR(ERROR_GEN_FAILURE),
    MACHCTL_NAMED_ERROR(ERROR_SHARING_VIOLATION),
    MACHCTL_NAMED_ERROR(ERROR_NOT_SUPPORTED),
    MACHCTL_NAMED_ERROR(ERROR_INVALID_FUNCTION),
    MACHCTL_NAMED_ERROR(ERROR_INVALID_PARAMETER),
    MACHCTL_NAMED_ERROR(ERROR_INVALID_NAME),
    MACHCTL_NAMED_ERROR(ERROR_BUSY),
    MACHCTL_NAMED_ERROR(ERROR_SEM_TIMEOUT),
    MACHCTL_NAMED_ERROR(ERROR_OPERATION_ABORTED),
    MACHCTL_NAMED_ERROR(WSAEINVAL),
    MACHCTL_NAMED_ERROR(WSAECONNREFUSED),
    MACHCTL_NAMED_ERROR(WSAETIMEDOUT),
    MACHCTL_NAMED_ERROR(WSAEHOSTUNREACH),
    MACHCTL_NAMED_ERROR(WSAENETUNREACH),
    MACHCTL_NAMED_ERROR(WSAECONNRESET),
    MACHCTL_NAMED_ERROR(WSAEPROTONOSUPPORT),
    MACHCTL_NAMED_ERROR(WSAHOST_NOT_FOUND),
    MACHCTL_NAMED_ERROR(WSATRY_AGAIN),
};
#undef MACHCTL_NAMED_ERROR

}  // namespace

const char* SystemErrorName(long error) {
    for (const NamedError& named : kNamedErrors) {
        if (named.error == error) {
            return named.name;
        }
    }
    return nullptr;
}

std::string SystemErrorWords(long error) {
    return error > 0 ? SystemErrorText(static_cast<unsigned long>(error)) : "";
}

}  // namespace machctl_host
