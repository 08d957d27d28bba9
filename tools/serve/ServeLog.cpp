/*
 * Turns messages into single log lines and writes them to a file or stderr. Log builds and escapes
 * the whole line first, passes the graver ones to the system's log as well, and takes the mutex
 * just for the write, so lines from several threads do not mix. SetLogFile changes the target
 * under that same mutex. Printable uses the same escaping on a client's bytes, but with a length
 * limit and for ASCII output.
 */
#include "tools/serve/ServeLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "tools/host/Clock.h"
#include "tools/host/ServeHost.h"

namespace machctl_serve {
namespace {

// The log's file when one is set (SetLogFile), else null: the lines go to stderr.
std::FILE* g_File = nullptr;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

const char* LevelWord(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Notice:
            return "notice";
        case LogLevel::Info:
            return "info";
        case LogLevel::Debug:
            return "debug";
    }
    return "info";
}

// Appends a byte as the log shows it: control characters and the backslash escaped (\xNN,
// \\), and with asciiOnly the bytes beyond ASCII too; the rest as it is.
void AppendEscaped(std::string* line, unsigned char byte, bool asciiOnly) {
    // Doubling the backslash keeps a client's literal \x0A, four characters, apart from an escaped
    // line feed.
    if (byte == '\\') {
        *line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F || (asciiOnly && byte > 0x7F)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        *line += escaped;
    } else {
        *line += static_cast<char>(byte);
    }
}

// "2026-12-31 20:13:54.123Z"
std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    const std::tm utc = machctl_host::UtcTime(seconds);
    char text[40];
    // strftime writes 19 characters here, so the milliseconds start at text + 19, over its
    // terminating null.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", millis);
    return text;
}

}  // namespace

bool SetLogFile(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        *error = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    // A failed open has returned by now, so it leaves the earlier target in use.
    std::lock_guard<std::mutex> guard(Lock());
    g_File = file;
    return true;
}

void Log(LogLevel level, const std::string& message) {
    static const bool journal = machctl_host::StderrIsJournal();
    std::string line;
    if (journal) {
        line = "<" + std::to_string(static_cast<int>(level)) + ">";
    } else {
        line = TimeStamp() + " " + LevelWord(level) + ": ";
    }
    // Marks where the prefix ends: the system's log gets the escaped message without priority or
    // time.
    const std::size_t text = line.size();
    for (const char byte : message) {
        AppendEscaped(&line, static_cast<unsigned char>(byte), false);
    }
    if (level <= LogLevel::Notice) {
        machctl_host::ToSystemLog(static_cast<int>(level), line.substr(text));
    }
    line += '\n';
    std::lock_guard<std::mutex> guard(Lock());
    std::FILE* to = g_File != nullptr ? g_File : stderr;
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

std::string Printable(const std::string& bytes, std::size_t limit) {
    static const std::string kCut = "...";
    std::string text;
    std::size_t cutAt = 0;  // the last escape's end that leaves room for kCut
    for (const char byte : bytes) {
        // With limit 8 and the bytes abcd, LF, LF: cutAt stops at 4, since 4 + 3 fits; the second
        // \x0A makes 12 characters, so the result is "abcd...". An escape is thus dropped whole. A
        // limit below 3 leaves cutAt at 0 and shortens the dots.
        if (text.size() + kCut.size() <= limit) {
            cutAt = text.size();
        }
        AppendEscaped(&text, static_cast<unsigned char>(byte), true);
        if (text.size() > limit) {
            text.resize(cutAt);
            return text + kCut.substr(0, limit - cutAt);
        }
    }
    return text;
}

}  // namespace machctl_serve
