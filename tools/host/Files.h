// The files the tools write their logs to: opened through the system's own calls (not handed
// to a child process), written past the C library's buffer with the bytes as they are, and put
// on the disk at the end. One implementation file per system.
#ifndef MACHCTL_TOOLS_HOST_FILES_H
#define MACHCTL_TOOLS_HOST_FILES_H

#include <cstdint>
#include <string>

namespace machctl_host {

class OutputFile {
  public:
    // How Open takes a file that is there: not at all, written on at its end, emptied.
    enum class Mode { New, Append, Replace };
    enum class Opened { Ok, Exists, Failed };

    OutputFile() = default;  // open to nothing
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the file to write, made when missing: Exists (with Mode::New) when it is there,
    // Failed with the system's reason in *failure.
    Opened Open(const std::string& path, Mode mode, std::string* failure);
    // Writes to the process's standard output from now on; Close leaves it open.
    void UseStandardOutput();
    bool IsOpen() const { return m_Handle != kClosed; }
    // Whether it is a file on a disk that holds bytes already (a pipe or a terminal holds none,
    // nor a file the system cannot tell of).
    bool HasBytes() const;
    // Writes all of the text; false when the file takes no more.
    bool Write(const std::string& text);
    // Puts what was written on the disk (fsync; FlushFileBuffers on Windows), then closes an
    // opened file.
    void Close();

  private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_Handle = kClosed;  // a descriptor, or a Windows HANDLE
    bool m_Owned = false;
};

// Whether the directory takes a new file: one made there and taken away again. False with the
// system's reason in *failure.
bool TakesNewFile(const std::string& directory, std::string* failure);

}  // namespace machctl_host

#endif
