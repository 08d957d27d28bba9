// Files only their owner may read, for secrets such as machctl serve's token: random bytes from
// the system, the file made exclusively with those rights, read back only while it still has
// them, and replaced whole. POSIX: mode 0600 in directories of mode 0700. Windows: an explicit
// protected DACL that lets the owner, SYSTEM and Administrators in and no one else.
// PrivateFilesPosix.cpp, PrivateFilesWin32.cpp.
#ifndef MACHCTL_TOOLS_HOST_PRIVATEFILES_H
#define MACHCTL_TOOLS_HOST_PRIVATEFILES_H

#include <cstddef>
#include <string>

namespace machctl_host {

// Why a file operation failed: the system's own words, and the two cases callers tell apart.
struct FileFault {
    std::string reason;   // "No such file or directory", "Access is denied."
    bool exists = false;  // the file to be made is there already
    bool denied = false;  // the system refused this user
};

// Fills bytes from the system's random source; false with *error, a whole message.
bool RandomBytes(unsigned char* bytes, std::size_t count, std::string* error);
// Makes the directories of the file's path that are not there, private ones; false with
// *error, a whole message naming the directory. Windows: one there already must be owned by
// the user, SYSTEM or Administrators (a stranger's would let them swap what is in it).
bool MakePrivateDirectoriesOf(const std::string& path, std::string* error);
// Whether anything is at the path.
bool PathExists(const std::string& path);
// Makes the file, which must not exist yet, with the text in it, private; false with *fault
// (and nothing left behind).
bool CreatePrivateFile(const std::string& path, const std::string& text, FileFault* fault);
// Reads at most limit bytes of the file into *text. False with *fault when it cannot be read,
// and with *notPrivate set when it is not a plain file that only its owner (and the system's
// administrators) may read; on Windows also when its owner is someone else than the user,
// SYSTEM or Administrators.
bool ReadPrivateFile(const std::string& path, std::size_t limit, std::string* text,
                     bool* notPrivate, FileFault* fault);
// Puts the file from in place of the file to, in one step; false with *fault.
bool ReplaceFileWith(const std::string& to, const std::string& from, FileFault* fault);
// Removes the file if it is there.
void RemoveFile(const std::string& path);
// How a user makes a file that others may read private again, for a message: "chmod 600 it";
// empty where the system has no short way.
const char* MakePrivateHint();

}  // namespace machctl_host

#endif
