/*
 * Implements OutputFile and the directory probe on POSIX descriptors. Open and UseStandardOutput
 * both begin with Close, so an object holds one output at a time, and m_Owned decides whether
 * Close may sync and close the descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/host/Files.h"

namespace machctl_host {

OutputFile::~OutputFile() {
    Close();
}

OutputFile::Opened OutputFile::Open(const std::string& path, Mode mode, std::string* failure) {
    Close();
    // O_EXCL together with O_CREAT makes the open fail with EEXIST when the path is there, which
    // becomes Exists below.
    const int how = mode == Mode::Append ? O_APPEND : mode == Mode::Replace ? O_TRUNC : O_EXCL;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0644);
    if (fd < 0) {
        *failure = std::strerror(errno);
        return errno == EEXIST && mode == Mode::New ? Opened::Exists : Opened::Failed;
    }
    m_Handle = fd;
    m_Owned = true;
    return Opened::Ok;
}

void OutputFile::UseStandardOutput() {
    Close();
    m_Handle = STDOUT_FILENO;
    m_Owned = false;
}

bool OutputFile::HasBytes() const {
    struct stat file {};
    return IsOpen() && fstat(static_cast<int>(m_Handle), &file) == 0 && S_ISREG(file.st_mode) &&
           file.st_size > 0;
}

bool OutputFile::Write(const std::string& text) {
    // One write may take only part of the text, so the loop resumes after the bytes taken; empty
    // text succeeds without a call.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n =
            write(static_cast<int>(m_Handle), text.data() + written, text.size() - written);
        // A signal came before any byte was written, so the same part is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void OutputFile::Close() {
    if (m_Owned) {
        fsync(static_cast<int>(m_Handle));
        close(static_cast<int>(m_Handle));
    }
    // Resetting both members makes a second Close, such as the destructor's, do nothing.
    m_Handle = kClosed;
    m_Owned = false;
}

bool TakesNewFile(const std::string& directory, std::string* failure) {
    // The process id keeps probes of concurrent processes apart, and O_EXCL keeps an existing file
    // from being opened and then removed.
    const std::string probe = directory + "/.machctl-probe-" + std::to_string(getpid());
    const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0) {
        *failure = std::strerror(errno);
        return false;
    }
    close(made);
    unlink(probe.c_str());
    return true;
}

}  // namespace machctl_host
