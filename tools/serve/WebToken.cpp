/*
 * Gets the web listeners' token from its file or puts a new one there. Both entry points draw
 * random bytes, turn them into hex text and make the parent directories before creating any file.
 * Loading prefers a token already on disk and creates one only if the path does not exist, while
 * rotation always makes a new one. The caller's token is assigned only once the file holds the
 * same value, so a false return leaves it untouched.
 */
#include "tools/serve/WebToken.h"

#include "tools/host/PrivateFiles.h"
#include "tools/host/ServeHost.h"

namespace machctl_serve {
namespace {

using machctl_host::FileFault;

// Counts raw bytes when generating but characters when reading: a generated token has 64
// characters, yet one written by hand passes with 32.
const std::size_t kTokenBytes = 32;

bool RandomToken(std::string* token, std::string* error) {
    unsigned char bytes[kTokenBytes];
    if (!machctl_host::RandomBytes(bytes, sizeof bytes, error)) {
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    token->clear();
    // High half first, so the byte 0xA7 becomes "a7".
    for (unsigned char byte : bytes) {
        token->push_back(kHex[byte >> 4]);
        token->push_back(kHex[byte & 0x0F]);
    }
    return true;
}

// Writes the token into a new private file (exclusive: never into a file already there).
bool WriteNewFile(const std::string& path, const std::string& token, FileFault* fault,
                  std::string* error) {
    if (!machctl_host::CreatePrivateFile(path, token + "\n", fault)) {
        *error = "cannot make the token file " + path + ": " + fault->reason;
        return false;
    }
    return true;
}

bool ReadToken(const std::string& path, std::string* token, std::string* error) {
    std::string read;
    bool notPrivate = false;
    FileFault fault;
    if (!machctl_host::ReadPrivateFile(path, 4 * kTokenBytes, &read, &notPrivate, &fault)) {
        const std::string hint = machctl_host::MakePrivateHint();
        *error = notPrivate ? "the token file " + path +
                                  " is not a plain file that only its owner may read (" +
                                  (hint.empty() ? "" : hint + ", or ") + "rotate the token)"
                            : "cannot read the token file " + path + ": " + fault.reason;
        return false;
    }
    // Cuts at the first CR or LF, so either line ending works. With no line end, find_first_of
    // gives npos and the whole text stays; an empty file fails the length check below.
    read = read.substr(0, read.find_first_of("\r\n"));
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
    if (machctl_host::PathExists(path)) {
        return ReadToken(path, token, error);
    }
    std::string made;
    if (!RandomToken(&made, error) || !machctl_host::MakePrivateDirectoriesOf(path, error)) {
        return false;
    }
    FileFault fault;
    // The path may appear between the PathExists check and this exclusive creation. If the reread
    // then succeeds, *error still holds the creation message, so callers must go by the return
    // value.
    if (!WriteNewFile(path, made, &fault, error)) {
        // Another process made it first: take its token.
        return fault.exists && ReadToken(path, token, error);
    }
    *token = made;
    return true;
}

// Never reads the old token, so a file that ReadToken refuses can still be rotated.
bool RotateToken(const std::string& path, std::string* token, std::string* error) {
    std::string made;
    if (!RandomToken(&made, error) || !machctl_host::MakePrivateDirectoriesOf(path, error)) {
        return false;
    }
    // The new token is written beside the file and renamed over it, so that a reader never
    // sees half of one: its directory must be writable, which a message naming only the
    // passing file would not say.
    const std::string fresh = path + ".new";
    // A leftover from an interrupted rotation would make the exclusive creation below fail.
    machctl_host::RemoveFile(fresh);
    FileFault fault;
    if (!machctl_host::CreatePrivateFile(fresh, made + "\n", &fault)) {
        // For the message only: "token" gives ".", "/token" gives "/", and "/a/b/token" gives
        // "/a/b".
        const std::size_t slash = path.find_last_of(machctl_host::PathSeparators());
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? path.substr(0, 1)
                                                                 : path.substr(0, slash);
        *error = "cannot write a new token to " + path + ": " + fault.reason +
                 (fault.denied ? " (it is made in " + directory +
                                     ", which this user may not write, and renamed over the "
                                     "old one)"
                               : "");
        return false;
    }
    if (!machctl_host::ReplaceFileWith(path, fresh, &fault)) {
        *error = "cannot replace the token file " + path + ": " + fault.reason;
        // Keeps an unused token from staying on disk.
        machctl_host::RemoveFile(fresh);
        return false;
    }
    *token = made;
    return true;
}

}  // namespace machctl_serve
