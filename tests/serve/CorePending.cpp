// Until the server's core is built beside these tests: the two names the web part takes from
// it (the line's words, the loopback test, the log), as the core defines them.
#include <cstdio>
#include <string>

#include "tools/serve/DeckHub.h"
#include "tools/serve/ServeConfig.h"
#include "tools/serve/ServeLog.h"

namespace machctl_serve {

const char* LineHealthName(LineHealth health) {
    switch (health) {
        case LineHealth::Connecting:
            return "connecting";
        case LineHealth::Answering:
            return "answering";
        case LineHealth::Lost:
            return "lost";
        case LineHealth::Absent:
            return "absent";
    }
    return "absent";
}

bool IsLoopbackHost(const std::string& host) {
    return host == "::1" || host.compare(0, 4, "127.") == 0 || host == "localhost";
}

void Log(LogLevel, const std::string& message) {
    std::fprintf(stderr, "%s\n", Printable(message, 400).c_str());
}

std::string Printable(const std::string& bytes, std::size_t limit) {
    std::string text;
    for (unsigned char c : bytes.substr(0, limit)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        text += escaped;
    }
    return text;
}

}  // namespace machctl_serve
