// The shell's children on Windows: CreateProcessW of cmd.exe /d /s /c, the output a named pipe
// this end reads overlapped (an anonymous pipe cannot be waited on), the wait one
// WaitForMultipleObjects over the pipes' reads under way and an event of its own for Wake.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "tools/host/Spawn.h"
#include "tools/host/Win32Text.h"

namespace machctl_host {
namespace {

// The most a read takes; the pipe holds a few of them before a writer waits.
const DWORD kReadSize = 4096;
const DWORD kPipeSize = 16 * kReadSize;

std::wstring NameOf(const std::wstring& entry) {
    // A name may begin with '=' (cmd's "=C:=C:\work"): the name ends at the next one.
    return entry.substr(0, entry.find(L'=', 1));
}

// Variable names compare whatever their case, as the system compares them.
int CompareNames(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE);
}

// This process's environment with the variables over it, in the order the system keeps a
// block in: by name, whatever the case.
std::vector<std::wstring> WideEnvironmentWith(const Variables& variables) {
    std::vector<std::wstring> set;
    for (const auto& variable : variables) {
        set.push_back(WideText(variable.first));
    }
    std::vector<std::wstring> environment;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        const std::wstring name = NameOf(text);
        const bool replaced = std::any_of(set.begin(), set.end(), [&name](const std::wstring& own) {
            return CompareNames(own, name) == CSTR_EQUAL;
        });
        if (!replaced) {
            environment.push_back(text);
        }
    }
    if (block != nullptr) {
        FreeEnvironmentStringsW(block);
    }
    for (std::size_t i = 0; i < variables.size(); ++i) {
        environment.push_back(set[i] + L"=" + WideText(variables[i].second));
    }
    std::stable_sort(environment.begin(), environment.end(),
                     [](const std::wstring& a, const std::wstring& b) {
                         return CompareNames(NameOf(a), NameOf(b)) == CSTR_LESS_THAN;
                     });
    return environment;
}

// The exit code as the log says it: an exception's or a status word's code in hex, as
// Windows writes them.
std::string ExitText(DWORD code) {
    char number[16];
    const unsigned long value = code;
    if (code <= 0xFFFFu) {
        std::snprintf(number, sizeof number, "%lu", value);
    } else {
        std::snprintf(number, sizeof number, "0x%08lX", value);
    }
    return std::string("exited with status ") + number;
}

// A pipe of its own name each: this process's id and a count.
std::wstring PipeName() {
    static std::atomic<unsigned long> count{0};
    return L"\\\\.\\pipe\\machctl-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count);
}

// Closes the handles given, those that are open.
void CloseAll(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
}

}  // namespace

std::vector<std::string> EnvironmentWith(const Variables& variables) {
    std::vector<std::string> environment;
    for (const std::wstring& entry : WideEnvironmentWith(variables)) {
        environment.push_back(Utf8Text(entry));
    }
    return environment;
}

std::string OutputText(const std::string& line) {
    return ConsoleOutputText(line);
}

// The reader's side: one overlapped read under way at a time, into buffer; what it brought
// (from taken to have) is handed out before the next one starts.
struct ShellChild::State {
    HANDLE process = nullptr;
    DWORD id = 0;
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr;  // the read's event, set when it completes
    OVERLAPPED overlapped{};
    char buffer[kReadSize];
    DWORD have = 0;
    DWORD taken = 0;
    bool pending = false;
    bool ended = false;

    // Puts a read under way when none is, the pipe is open and nothing waits to be taken.
    void Arm() {
        if (output == INVALID_HANDLE_VALUE || ended || pending || taken < have) {
            return;
        }
        have = taken = 0;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done;
        if (ReadFile(output, buffer, kReadSize, nullptr, &overlapped) != 0 ||
            GetLastError() == ERROR_IO_PENDING) {
            pending = true;  // done is set when it completes, at once or later
        } else {
            ended = true;  // ERROR_BROKEN_PIPE: every writer has closed it
        }
    }
    // Takes the read under way when it has completed, without waiting.
    void Collect() {
        DWORD count = 0;
        if (!pending) {
            return;
        }
        if (GetOverlappedResult(output, &overlapped, &count, FALSE) != 0) {
            pending = false;
            have = count;
            taken = 0;
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
            pending = false;
            ended = true;
        }
    }
    bool HasBytes() const { return taken < have; }
};

ShellChild::ShellChild(std::unique_ptr<State> state) : m_State(std::move(state)) {}

ShellChild::~ShellChild() {
    CloseOutput();
    CloseAll({m_State->done, m_State->process});
}

std::unique_ptr<ShellChild> ShellChild::Start(const std::string& command,
                                              const Variables& variables, std::string* failure) {
    // cmd.exe from the system's directory, never one the current directory or PATH holds.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        *failure = SystemErrorText(GetLastError());
        return nullptr;
    }
    const std::wstring shell = std::wstring(system, length) + L"\\cmd.exe";
    // /d: no AutoRun command from the registry; /s /c "...": cmd takes off the outer quotes
    // and runs what is between them as it was typed.
    std::wstring line = L"\"" + shell + L"\" /d /s /c \"" + WideText(command) + L"\"";
    std::wstring block;
    for (const std::wstring& entry : WideEnvironmentWith(variables)) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';

    // The child's state first: what is made is let go of with it, whatever fails.
    std::unique_ptr<ShellChild> child(new ShellChild(std::unique_ptr<State>(new State)));
    State& state = *child->m_State;
    const std::wstring name = PipeName();
    state.output = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeSize, 0, nullptr);
    state.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The child's ends: made inheritable, and handed to it alone by the handle list.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE writer = state.output == INVALID_HANDLE_VALUE
                        ? INVALID_HANDLE_VALUE
                        : CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state.done == nullptr || input == INVALID_HANDLE_VALUE || writer == INVALID_HANDLE_VALUE) {
        *failure = SystemErrorText(GetLastError());
        CloseAll({input, writer});
        return nullptr;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    HANDLE handed[] = {input, writer};
    BOOL made = InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    made = made && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                             handed, sizeof handed, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = writer;
    startup.StartupInfo.hStdError = writer;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    // A group and a console of its own (no window): Ctrl-C, Ctrl-Break and the close of
    // machctl's console are machctl's, not the hook's.
    made = made && CreateProcessW(shell.c_str(), &line[0], nullptr, nullptr, TRUE,
                                  CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW |
                                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                  &block[0], nullptr, &startup.StartupInfo, &process);
    const DWORD error = GetLastError();
    if (!storage.empty()) {
        DeleteProcThreadAttributeList(attributes);
    }
    CloseAll({input, writer});
    if (!made) {
        *failure = SystemErrorText(error);
        return nullptr;
    }
    CloseHandle(process.hThread);
    state.process = process.hProcess;
    state.id = process.dwProcessId;
    return child;
}

long ShellChild::Id() const {
    return static_cast<long>(m_State->id);
}

long ShellChild::Read(char* buffer, std::size_t size) {
    State& state = *m_State;
    if (state.output == INVALID_HANDLE_VALUE) {
        return -1;
    }
    state.Collect();
    if (!state.HasBytes()) {
        state.Arm();  // a read that completes at once gives its bytes now
        state.Collect();
    }
    if (!state.HasBytes()) {
        return state.ended ? -1 : 0;
    }
    const DWORD count = std::min(static_cast<DWORD>(size), state.have - state.taken);
    std::memcpy(buffer, state.buffer + state.taken, count);
    state.taken += count;
    return static_cast<long>(count);
}

void ShellChild::CloseOutput() {
    State& state = *m_State;
    if (state.output == INVALID_HANDLE_VALUE) {
        return;
    }
    if (state.pending) {
        // The read's buffer and OVERLAPPED are the system's until it has ended.
        DWORD count = 0;
        CancelIoEx(state.output, &state.overlapped);
        GetOverlappedResult(state.output, &state.overlapped, &count, TRUE);
        state.pending = false;
    }
    CloseHandle(state.output);
    state.output = INVALID_HANDLE_VALUE;
}

bool ShellChild::Running() {
    return m_State->process != nullptr && WaitForSingleObject(m_State->process, 0) == WAIT_TIMEOUT;
}

bool ShellChild::Reap(std::string* end) {
    end->clear();
    if (m_State->process == nullptr || WaitForSingleObject(m_State->process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(m_State->process, &code) != 0 && code != 0) {
        *end = ExitText(code);
    }
    return true;
}

struct OutputWait::State {
    HANDLE wake = nullptr;  // set by Wake; the wait takes it
};

OutputWait::OutputWait() : m_State(new State) {
    m_State->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

OutputWait::~OutputWait() {
    CloseAll({m_State->wake});
}

void OutputWait::Wake() {
    SetEvent(m_State->wake);
}

void OutputWait::Wait(const std::vector<ShellChild*>& children, int waitMs,
                      std::vector<bool>* ready) {
    ready->assign(children.size(), false);
    std::vector<HANDLE> events{m_State->wake};
    bool now = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        ShellChild::State& child = *children[i]->m_State;
        child.Arm();
        if (child.HasBytes() || child.ended) {
            (*ready)[i] = now = true;
        } else if (child.pending && events.size() < MAXIMUM_WAIT_OBJECTS) {
            // Past the most one wait takes, a child is looked at after it (within waitMs).
            events.push_back(child.done);
        }
    }
    WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                           now ? 0 : static_cast<DWORD>(waitMs));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const ShellChild::State& child = *children[i]->m_State;
        (*ready)[i] =
            (*ready)[i] || (child.pending && WaitForSingleObject(child.done, 0) == WAIT_OBJECT_0);
    }
}

}  // namespace machctl_host
