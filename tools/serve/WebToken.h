// The bearer token of the web listeners beyond loopback: 32 random bytes in hexadecimal, kept in
// a file only its owner can read (mode 0600, in a directory of mode 0700 when it makes one; on
// Windows a DACL for its owner, SYSTEM and Administrators only).
#ifndef MACHCTL_TOOLS_SERVE_WEBTOKEN_H
#define MACHCTL_TOOLS_SERVE_WEBTOKEN_H

#include <string>

namespace machctl_serve {

// The token in the file, made there first when the file does not exist. False with *error when
// it can be neither read nor made, or holds no token (a file others may read is refused too:
// the token in it is no secret any more).
bool LoadOrCreateToken(const std::string& path, std::string* token, std::string* error);

// Replaces the file's token with a new one (written beside it and renamed over it, so that a
// reader sees the old token or the new one whole). A running server takes it on its next reload.
bool RotateToken(const std::string& path, std::string* token, std::string* error);

}  // namespace machctl_serve

#endif
