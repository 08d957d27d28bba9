// machctl serve's log: one line a message on stderr, or in a file when one is set (the Windows
// service's), in the journal's style (a "<N>" priority prefix, as sd-daemon(3) reads it, when
// stderr is the journal; plain lines with a time otherwise), and nothing of a client's own
// bytes unescaped. Notices, warnings and errors also go to the system's log where it has one
// besides (Windows' event log, for the service).
#ifndef MACHCTL_TOOLS_SERVE_SERVELOG_H
#define MACHCTL_TOOLS_SERVE_SERVELOG_H

#include <string>

namespace machctl_serve {

enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Thread-safe; control characters in the message are escaped.
void Log(LogLevel level, const std::string& message);
// Appends the log's lines to the file from now on, in place of stderr; false with *error when
// it cannot be opened.
bool SetLogFile(const std::string& path, std::string* error);

// The text of a client's bytes for the log: printable ASCII kept, the rest as \xNN, at most
// limit characters.
std::string Printable(const std::string& bytes, std::size_t limit = 120);

}  // namespace machctl_serve

#endif
