// Text at the Windows API: the tools' narrow strings as the system's wide ones and back, and
// the system's words for an error. Windows only.
#ifndef MACHCTL_TOOLS_HOST_WIN32TEXT_H
#define MACHCTL_TOOLS_HOST_WIN32TEXT_H

#include <string>

namespace machctl_host {

// UTF-8 (the tools' own text, the lists they read) as UTF-16; text that is no UTF-8 is taken
// in the ANSI code page, the one the C runtime gives the command line in.
std::wstring WideText(const std::string& text);

// UTF-16 as UTF-8.
std::string Utf8Text(const std::wstring& text);

// What a console program wrote, as UTF-8: text that is UTF-8 as it is, other text taken in the
// OEM code page, the one a new console starts in and cmd writes to a pipe in.
std::string ConsoleOutputText(const std::string& text);

// The system's sentence for an error code of GetLastError, without its full stop ("Access is
// denied"); the number when the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace machctl_host

#endif
