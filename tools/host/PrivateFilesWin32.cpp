// Private files on Windows: made with an explicit, protected DACL (no inherited entries) that
// grants their owner (the current user; Administrators from an elevated prompt), SYSTEM and
// Administrators full control and no one else anything; read back only while no one else may
// read them.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <memory>

#include "tools/host/PrivateFiles.h"
#include "tools/host/Win32Text.h"

namespace machctl_host {
namespace {

FileFault FaultOf(DWORD code) {
    FileFault fault;
    fault.reason = SystemErrorText(code);
    fault.exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    fault.denied = code == ERROR_ACCESS_DENIED;
    return fault;
}

// The current user's SID as its string ("S-1-5-21-..."), empty when the token cannot tell.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::wstring();
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size > 0 ? size : 1]);
    std::wstring text;
    LPWSTR sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// The security attributes of a private file or directory (whose entries its files and
// folders inherit); null descriptor when the system cannot make one.
class PrivateAttributes {
  public:
    // The owner by its rights (OW) rather than the user's SID: a token rotated from an
    // administrator's elevated prompt is Administrators' and names no user whom the service,
    // as SYSTEM, would take for a stranger.
    explicit PrivateAttributes(bool directory) {
        const std::wstring flags = directory ? L"OICI" : L"";
        std::wstring sddl = L"D:P";
        for (const wchar_t* who : {L"OW", L"SY", L"BA"}) {
            sddl += L"(A;" + flags + L";FA;;;" + who + L")";
        }
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                 &m_Descriptor, nullptr)) {
            m_Attributes.nLength = sizeof m_Attributes;
            m_Attributes.lpSecurityDescriptor = m_Descriptor;
            m_Attributes.bInheritHandle = FALSE;
        }
    }
    ~PrivateAttributes() { LocalFree(m_Descriptor); }
    PrivateAttributes(const PrivateAttributes&) = delete;
    PrivateAttributes& operator=(const PrivateAttributes&) = delete;

    SECURITY_ATTRIBUTES* Get() { return m_Descriptor != nullptr ? &m_Attributes : nullptr; }

  private:
    PSECURITY_DESCRIPTOR m_Descriptor = nullptr;
    SECURITY_ATTRIBUTES m_Attributes{};
};

// Whether the SID may own a private file or a directory on its way: the current user, SYSTEM or
// Administrators. Anyone else who owns one may change its DACL, and one who owns a directory may
// put a file or a link of their own in place of ours (a service running as SYSTEM would then
// take a stranger's token, or write its log where the link leads).
bool IsTrusted(PSID sid) {
    if (sid == nullptr) {
        return false;
    }
    for (const WELL_KNOWN_SID_TYPE known : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        if (IsWellKnownSid(sid, known)) {
            return true;
        }
    }
    const std::wstring user = UserSid();
    LPWSTR text = nullptr;
    bool same = false;
    if (!user.empty() && ConvertSidToStringSidW(sid, &text)) {
        same = user == text;
        LocalFree(text);
    }
    return same;
}

// Whether no one but the trusted (and the owner's rights, when the owner is trusted) may read
// the open file: a null DACL lets everyone in.
bool IsPrivate(HANDLE file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool reserved = dacl != nullptr && IsTrusted(owner);
    const DWORD kReads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; reserved && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
            reserved = false;
        } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                   (header->AceFlags & INHERIT_ONLY_ACE) == 0) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
            reserved = (allowed->Mask & kReads) == 0 || IsTrusted(sid) ||
                       IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
        }
    }
    LocalFree(descriptor);
    return reserved;
}

// Whether the directory there (or the link there, itself) has a trusted owner; false with
// *error, a whole message, when not.
bool IsTrustedDirectory(const std::string& directory, std::string* error) {
    HANDLE handle =
        CreateFileW(WideText(directory).c_str(), READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot check the directory " + directory + ": " + SystemErrorText(GetLastError());
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool trusted = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                         IsTrusted(owner);
    LocalFree(descriptor);
    CloseHandle(handle);
    if (!trusted) {
        *error = "the directory " + directory +
                 " is owned by neither this user nor SYSTEM nor Administrators, so its owner "
                 "could put files of their own in it (remove it, or make Administrators its "
                 "owner: icacls \"" +
                 directory + "\" /setowner *S-1-5-32-544)";
    }
    return trusted;
}

// Where the path's directories begin: after "C:\", "\\server\share\" or "\\?\C:\".
std::size_t RootLength(const std::string& path) {
    std::size_t start = 0;
    if (path.compare(0, 4, "\\\\?\\") == 0) {
        start = 4;
    }
    if (path.size() >= start + 2 && path[start + 1] == ':') {
        return start + 3;
    }
    if (start == 0 && path.size() > 2 && (path[0] == '\\' || path[0] == '/') &&
        (path[1] == '\\' || path[1] == '/')) {
        const std::size_t server = path.find_first_of("\\/", 2);
        const std::size_t share =
            server == std::string::npos ? server : path.find_first_of("\\/", server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    return start;
}

}  // namespace

bool RandomBytes(unsigned char* bytes, std::size_t count, std::string* error) {
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        *error = "cannot read the system's random bytes (BCryptGenRandom: status " +
                 std::to_string(static_cast<unsigned long>(status)) + ")";
        return false;
    }
    return true;
}

bool MakePrivateDirectoriesOf(const std::string& path, std::string* error) {
    PrivateAttributes attributes(true);
    std::size_t separator = path.find_first_of("\\/", RootLength(path));
    while (separator != std::string::npos) {
        const std::string directory = path.substr(0, separator);
        if (!CreateDirectoryW(WideText(directory).c_str(), attributes.Get())) {
            const DWORD code = GetLastError();
            if (code != ERROR_ALREADY_EXISTS) {
                *error = "cannot make the directory " + directory + ": " + SystemErrorText(code);
                return false;
            }
            if (!IsTrustedDirectory(directory, error)) {
                return false;
            }
        }
        separator = path.find_first_of("\\/", separator + 1);
    }
    return true;
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(WideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreatePrivateFile(const std::string& path, const std::string& text, FileFault* fault) {
    PrivateAttributes attributes(false);
    if (attributes.Get() == nullptr) {
        *fault = FaultOf(GetLastError());
        return false;
    }
    const std::wstring wide = WideText(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, attributes.Get(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *fault = FaultOf(GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    const DWORD code = GetLastError();
    if (!CloseHandle(file) || !whole) {
        *fault = FaultOf(whole ? GetLastError() : code);
        DeleteFileW(wide.c_str());
        return false;
    }
    return true;
}

bool ReadPrivateFile(const std::string& path, std::size_t limit, std::string* text,
                     bool* notPrivate, FileFault* fault) {
    *notPrivate = false;
    // A reparse point (a link) is opened as itself, and refused below, as O_NOFOLLOW does.
    HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *fault = FaultOf(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & kNotPlain) != 0 || !IsPrivate(file)) {
        CloseHandle(file);
        *notPrivate = true;
        return false;
    }
    text->assign(limit, '\0');
    DWORD got = 0;
    if (!ReadFile(file, &(*text)[0], static_cast<DWORD>(limit), &got, nullptr)) {
        got = 0;
    }
    CloseHandle(file);
    text->resize(got);
    return true;
}

bool ReplaceFileWith(const std::string& to, const std::string& from, FileFault* fault) {
    if (!MoveFileExW(WideText(from).c_str(), WideText(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *fault = FaultOf(GetLastError());
        return false;
    }
    return true;
}

void RemoveFile(const std::string& path) {
    DeleteFileW(WideText(path).c_str());
}

const char* MakePrivateHint() {
    return "";
}

}  // namespace machctl_host
