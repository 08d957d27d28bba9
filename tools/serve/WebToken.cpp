#include "tools/serve/WebToken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace machctl_serve {
namespace {

const std::size_t kTokenBytes = 32;
const mode_t kTokenMode = 0600;
const mode_t kDirectoryMode = 0700;

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool RandomToken(std::string* token, std::string* error) {
    unsigned char bytes[kTokenBytes];
    const int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (random < 0) {
        *error = SystemError("cannot open", "/dev/urandom");
        return false;
    }
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(random, bytes + got, sizeof bytes - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            *error = SystemError("cannot read", "/dev/urandom");
            close(random);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    close(random);
    static const char kHex[] = "0123456789abcdef";
    token->clear();
    for (unsigned char byte : bytes) {
        token->push_back(kHex[byte >> 4]);
        token->push_back(kHex[byte & 0x0F]);
    }
    return true;
}

// Makes the file's directory (and its parents) with mode 0700 when it is not there.
bool MakeDirectoryOf(const std::string& path, std::string* error) {
    std::size_t slash = path.find('/', 1);
    while (slash != std::string::npos) {
        const std::string directory = path.substr(0, slash);
        if (mkdir(directory.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
            *error = SystemError("cannot make the directory", directory);
            return false;
        }
        slash = path.find('/', slash + 1);
    }
    return true;
}

// Writes the token into a new file of mode 0600 (exclusive: never into a file already there).
bool WriteNewFile(const std::string& path, const std::string& token, std::string* error) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kTokenMode);
    if (file < 0) {
        *error = SystemError("cannot make the token file", path);
        return false;
    }
    const std::string line = token + "\n";
    const bool written = write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = close(file) == 0;
    if (!written || !closed) {
        *error = SystemError("cannot write the token file", path);
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool ReadToken(const std::string& path, std::string* token, std::string* error) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        *error = SystemError("cannot read the token file", path);
        return false;
    }
    struct stat info {};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0077) != 0) {
        close(file);
        *error = "the token file " + path +
                 " is not a plain file that only its owner may read (chmod 600 it, or rotate "
                 "the token)";
        return false;
    }
    char text[4 * kTokenBytes];
    const ssize_t n = read(file, text, sizeof text);
    close(file);
    std::string read(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t end = read.find_first_of("\r\n");
    read = read.substr(0, end);
    if (read.size() < kTokenBytes) {
        *error = "the token file " + path + " holds no token (at least " +
                 std::to_string(kTokenBytes) + " characters on its first line)";
        return false;
    }
    *token = read;
    return true;
}

}  // namespace

bool LoadOrCreateToken(const std::string& path, std::string* token, std::string* error) {
    if (access(path.c_str(), F_OK) == 0) {
        return ReadToken(path, token, error);
    }
    std::string made;
    if (!RandomToken(&made, error) || !MakeDirectoryOf(path, error)) {
        return false;
    }
    if (!WriteNewFile(path, made, error)) {
        // Another process made it first: take its token.
        return errno == EEXIST && ReadToken(path, token, error);
    }
    *token = made;
    return true;
}

bool RotateToken(const std::string& path, std::string* token, std::string* error) {
    std::string made;
    if (!RandomToken(&made, error) || !MakeDirectoryOf(path, error)) {
        return false;
    }
    // The new token is written beside the file and renamed over it, so that a reader never
    // sees half of one: its directory must be writable, which a message naming only the
    // passing file would not say.
    const std::string fresh = path + ".new";
    unlink(fresh.c_str());
    if (!WriteNewFile(fresh, made, error)) {
        const std::size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : path.substr(0, slash);
        *error = SystemError("cannot write a new token to", path) +
                 (errno == EACCES ? " (it is made in " + directory +
                                        ", which this user may not write, and renamed over the "
                                        "old one)"
                                  : "");
        return false;
    }
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        *error = SystemError("cannot replace the token file", path);
        unlink(fresh.c_str());
        return false;
    }
    *token = made;
    return true;
}

}  // namespace machctl_serve
