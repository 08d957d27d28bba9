// Words for the system's error numbers: errno's on POSIX, GetLastError's and Winsock's on
// Windows. One implementation per system: SystemErrorsPosix.cpp, SystemErrorsWin32.cpp.
#ifndef MACHCTL_TOOLS_HOST_SYSTEMERRORS_H
#define MACHCTL_TOOLS_HOST_SYSTEMERRORS_H

#include <string>

namespace machctl_host {

// The number's identifier ("ENOENT", "ERROR_FILE_NOT_FOUND"); null when it has none known here.
const char* SystemErrorName(long error);
// The system's sentence for the number, without a final full stop ("No such file or
// directory"); empty when the number is no system error number.
std::string SystemErrorWords(long error);

}  // namespace machctl_host

#endif
