/*
 * Keeps secrets in files by means of POSIX permission bits: a file is created exclusively with
 * owner-only rights, and on reading, its rights are checked on the open descriptor before a byte
 * is taken. Failures of the file operations pass through errno into a FileFault, while the random
 * source and the directory maker build a whole message themselves.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/host/PrivateFiles.h"

namespace machctl_host {
namespace {

const mode_t kFileMode = 0600;
const mode_t kDirectoryMode = 0700;
const char kRandomSource[] = "/dev/urandom";

// Must run before a cleanup call such as unlink can change errno. Only EACCES counts as denied;
// EPERM shows in the reason alone.
FileFault FaultOfErrno() {
    FileFault fault;
    fault.reason = std::strerror(errno);
    fault.exists = errno == EEXIST;
    fault.denied = errno == EACCES;
    return fault;
}

}  // namespace

bool RandomBytes(unsigned char* bytes, std::size_t count, std::string* error) {
    const int random = open(kRandomSource, O_RDONLY | O_CLOEXEC);
    if (random < 0) {
        *error = std::string("cannot open ") + kRandomSource + ": " + std::strerror(errno);
        return false;
    }
    std::size_t got = 0;
    while (got < count) {
        // A read may return fewer bytes than asked, so each pass continues at bytes + got.
        const ssize_t n = read(random, bytes + got, count - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            *error = std::string("cannot read ") + kRandomSource + ": " + std::strerror(errno);
            close(random);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    close(random);
    return true;
}

bool MakePrivateDirectoriesOf(const std::string& path, std::string* error) {
    // Starting at 1 skips the root's slash. "/a/b/token" makes "/a", then "/a/b"; the last
    // component is left for the file.
    std::size_t slash = path.find('/', 1);
    while (slash != std::string::npos) {
        const std::string directory = path.substr(0, slash);
        if (mkdir(directory.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
            *error = "cannot make the directory " + directory + ": " + std::strerror(errno);
            return false;
        }
        slash = path.find('/', slash + 1);
    }
    return true;
}

bool PathExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool CreatePrivateFile(const std::string& path, const std::string& text, FileFault* fault) {
    // O_EXCL makes an existing name, even a link, fail with EEXIST, and the umask can only narrow
    // the mode.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (file < 0) {
        *fault = FaultOfErrno();
        return false;
    }
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = close(file) == 0;
    if (!written || !closed) {
        *fault = FaultOfErrno();
        // A partial file left here would make the next exclusive creation fail.
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool ReadPrivateFile(const std::string& path, std::size_t limit, std::string* text,
                     bool* notPrivate, FileFault* fault) {
    *notPrivate = false;
    // O_NOFOLLOW refuses a link as the last component, which is reported through fault, not
    // notPrivate.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        *fault = FaultOfErrno();
        return false;
    }
    struct stat info {};
    // Checking the descriptor rather than the path ties the answer to the file that is read. Mode
    // 0640 leaves 0040 and is refused; 0600 and 0400 leave 0.
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0077) != 0) {
        close(file);
        *notPrivate = true;
        return false;
    }
    text->assign(limit, '\0');
    const ssize_t n = read(file, &(*text)[0], limit);
    close(file);
    // Trims the buffer to what was read; a longer file is cut at limit.
    text->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

bool ReplaceFileWith(const std::string& to, const std::string& from, FileFault* fault) {
    // Within one file system rename is atomic: others see the old file or the new one, whole.
    if (rename(from.c_str(), to.c_str()) != 0) {
        *fault = FaultOfErrno();
        return false;
    }
    return true;
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

const char* MakePrivateHint() {
    return "chmod 600 it";
}

}  // namespace machctl_host
