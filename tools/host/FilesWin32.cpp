/*
 * Implements OutputFile and the directory probe on Windows handles. The handle is kept as an
 * integer, and INVALID_HANDLE_VALUE has the same value as kClosed, -1. Open and UseStandardOutput
 * both begin with Close, which flushes and closes only a handle that Open made.
 */
#include <windows.h>

#include <algorithm>

#include "tools/host/Files.h"
#include "tools/host/Win32Text.h"

namespace machctl_host {
namespace {

HANDLE HandleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Another program may read a log, or take it away, while it is written, as on POSIX.
const DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

OutputFile::~OutputFile() {
    Close();
}

OutputFile::Opened OutputFile::Open(const std::string& path, Mode mode, std::string* failure) {
    Close();
    // Appending: the right to add at the end and not to write elsewhere, so every write goes at
    // the end whoever else writes there.
    const DWORD access =
        (mode == Mode::Append ? FILE_GENERIC_WRITE & ~FILE_WRITE_DATA : GENERIC_WRITE) |
        FILE_READ_ATTRIBUTES;
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the path is there, which becomes Exists below;
    // OPEN_ALWAYS keeps the old content and CREATE_ALWAYS discards it.
    const DWORD how = mode == Mode::Append    ? OPEN_ALWAYS
                      : mode == Mode::Replace ? CREATE_ALWAYS
                                              : CREATE_NEW;
    HANDLE file = CreateFileW(WideText(path).c_str(), access, kShared, nullptr, how,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read at once, because later system calls may overwrite the thread's last error.
        const DWORD error = GetLastError();
        *failure = SystemErrorText(error);
        return error == ERROR_FILE_EXISTS && mode == Mode::New ? Opened::Exists : Opened::Failed;
    }
    m_Handle = reinterpret_cast<std::intptr_t>(file);
    m_Owned = true;
    return Opened::Ok;
}

void OutputFile::UseStandardOutput() {
    Close();
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // GetStdHandle gives null when the process has no standard output, so null is mapped to
    // kClosed; its failure value, INVALID_HANDLE_VALUE, equals kClosed already. IsOpen is then
    // false in both cases.
    m_Handle = output == nullptr ? kClosed : reinterpret_cast<std::intptr_t>(output);
    m_Owned = false;
}

bool OutputFile::HasBytes() const {
    LARGE_INTEGER size{};
    // The type is tested before the size, so a pipe or a console never reaches the size query.
    return IsOpen() && GetFileType(HandleOf(m_Handle)) == FILE_TYPE_DISK &&
           GetFileSizeEx(HandleOf(m_Handle), &size) != 0 && size.QuadPart > 0;
}

bool OutputFile::Write(const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so a part is at most 1 MiB: a text of 2.5 MiB needs at
        // least three calls.
        const DWORD part =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 20));
        // A successful call that wrote nothing also counts as failure, since the loop would
        // otherwise never advance.
        if (!IsOpen() ||
            WriteFile(HandleOf(m_Handle), text.data() + written, part, &n, nullptr) == 0 ||
            n == 0) {
            return false;
        }
        written += n;
    }
    return true;
}

void OutputFile::Close() {
    if (m_Owned) {
        // The flush needs the handle still open, so it comes before CloseHandle.
        FlushFileBuffers(HandleOf(m_Handle));
        CloseHandle(HandleOf(m_Handle));
    }
    m_Handle = kClosed;
    m_Owned = false;
}

bool TakesNewFile(const std::string& directory, std::string* failure) {
    const std::string probe =
        directory + "\\.machctl-probe-" + std::to_string(GetCurrentProcessId());
    // Taken away again by the system as it is closed.
    HANDLE made = CreateFileW(WideText(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        *failure = SystemErrorText(GetLastError());
        return false;
    }
    // This close also deletes the probe, so no separate delete call follows.
    CloseHandle(made);
    return true;
}

}  // namespace machctl_host
