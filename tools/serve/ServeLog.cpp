#include "tools/serve/ServeLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace machctl_serve {
namespace {

// Whether stderr is the journal's stream: JOURNAL_STREAM holds "device:inode" of the stream
// systemd connected (systemd.exec(5)); a stderr redirected since then is another file.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat file {};
    if (stream == nullptr || fstat(STDERR_FILENO, &file) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           device == static_cast<unsigned long long>(file.st_dev) &&
           inode == static_cast<unsigned long long>(file.st_ino);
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
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", millis);
    return text;
}

}  // namespace

void Log(LogLevel level, const std::string& message) {
    static const bool journal = StderrIsJournal();
    static std::mutex lock;
    std::string line;
    if (journal) {
        line = "<" + std::to_string(static_cast<int>(level)) + ">";
    } else {
        line = TimeStamp() + " " + LevelWord(level) + ": ";
    }
    for (const char byte : message) {
        AppendEscaped(&line, static_cast<unsigned char>(byte), false);
    }
    line += '\n';
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string Printable(const std::string& bytes, std::size_t limit) {
    static const std::string kCut = "...";
    std::string text;
    std::size_t cutAt = 0;  // the last escape's end that leaves room for kCut
    for (const char byte : bytes) {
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
