// machctl serve on Windows: Ctrl-C and Ctrl-Break stop it in a console; the service control
// manager installs, starts and stops it as the service machctl-serve (LocalSystem, started at
// boot), whose log goes to a file in %ProgramData%\machctl\logs and, for notices and above, to
// the Application event log (the generic form: the text alone, no message table).
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tools/host/ServeHost.h"
#include "tools/host/Win32Text.h"

namespace machctl_host {
namespace {

const char kDisplayName[] = "machctl serve: video tape decks on the network";
const char kDescription[] =
    "Serves the decks of its config on the network: the HyperDeck protocol, HTTP and a panel.";
// How long the service may take to start (its listeners) and to stop (every deck's line).
const DWORD kStartHintMs = 10000;
const DWORD kStopHintMs = 5000;
// How long --remove-service waits for a running service to stop, in polls.
const auto kStopPoll = std::chrono::milliseconds(100);
// 100 polls of 100 ms wait about 10 seconds, twice the stop hint the service gives the manager.
const int kStopPolls = 100;

// The event log's source while the process runs as the service; null otherwise.
std::mutex g_EventLock;
// Used only under g_EventLock, so that the handle is not closed while another thread reports a
// line through it.
HANDLE g_EventSource = nullptr;

// The full path of machctl.exe.
std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        // A buffer too small makes the call return the buffer's size, so only a smaller length is
        // a whole path: at 260 units the buffer doubles to 520 and the call is made again. A
        // failed call returns 0 and gives an empty path.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring FullPath(const std::wstring& path) {
    // Asked with no buffer, the call returns the size with the terminator; asked again, the length
    // without it. "C:\decks\a" gives 11, then 10, so a length of size or more means the path did
    // not fit. On any failure the path goes back as it came. The file itself need not exist.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    return full;
}

// What the service manager refused, in words, with what to do when it is a matter of rights.
std::string ManagerFault(const std::string& what, DWORD code) {
    return what + ": " + SystemErrorText(code) +
           (code == ERROR_ACCESS_DENIED ? " (run machctl from an administrator's prompt)" : "");
}

// A handle of the service manager's, closed when it goes.
class ServiceHandle {
  public:
    // Takes ownership of the handle, and takes null as well: callers make the object straight from
    // the open call and then test Get().
    explicit ServiceHandle(SC_HANDLE handle) : m_Handle(handle) {}
    ~ServiceHandle() {
        if (m_Handle != nullptr) {
            CloseServiceHandle(m_Handle);
        }
    }
    // A copy would close the same handle twice.
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE Get() const { return m_Handle; }

  private:
    SC_HANDLE m_Handle;
};

// The running service: its status for the manager, and the controls serve took.
class RunningService : public ServiceControls {
  public:
    explicit RunningService(const std::function<int(ServiceControls&)>& serve) : m_Serve(serve) {}

    // Called by serve on the service's thread, while the manager's controls may arrive on another;
    // m_Lock orders the two. As controls are called under that lock, a Take of null ones returns
    // only after a call under way has ended. For the same reason neither stop nor reload may call
    // Take: the mutex is not recursive.
    void Take(std::function<void()> stop, std::function<void()> reload) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = std::move(stop);
        m_Reload = std::move(reload);
        // Having a stop function is what makes the service count as running, so the manager hears
        // RUNNING only once serve can be stopped. After an early stop request the state stays
        // STOP_PENDING, and null controls report nothing.
        if (m_Stop && !m_StopAsked) {
            Report(SERVICE_RUNNING, 0);
        } else if (m_Stop) {
            m_Stop();  // the manager asked before serve could take it
        }
    }

    // On the service's thread, which StartServiceCtrlDispatcherW made.
    void Main() {
        // Comes first, as each status report needs this handle. The object goes along as the
        // context, by which the static Control finds it again.
        m_Handle = RegisterServiceCtrlHandlerExW(WideText(kServiceName).c_str(), Control, this);
        if (m_Handle == nullptr) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(g_EventLock);
            g_EventSource = RegisterEventSourceW(nullptr, WideText(kServiceName).c_str());
        }
        {
            // The handler is registered already and may report from the manager's thread, so even
            // this first report takes the lock.
            std::lock_guard<std::mutex> guard(m_Lock);
            Report(SERVICE_START_PENDING, kStartHintMs);
        }
        // Blocks for the service's whole life; serve calls Take from inside. m_Lock must not be
        // held here, or Take would wait for it forever.
        m_Status = m_Serve(*this);
        {
            std::lock_guard<std::mutex> guard(g_EventLock);
            if (g_EventSource != nullptr) {
                DeregisterEventSource(g_EventSource);
            }
            g_EventSource = nullptr;
        }
        // One hold of the lock covers both clearing the controls and the last report: a control
        // that arrives meanwhile waits, then finds no function to call. STOPPED comes last, since
        // it lets the dispatcher in RunAsService return.
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = nullptr;
        m_Reload = nullptr;
        Report(SERVICE_STOPPED, 0);
    }

    int Status() const { return m_Status; }

  private:
    // The manager's controls, on its own thread.
    static DWORD WINAPI Control(DWORD control, DWORD, void*, void* context) {
        auto& service = *static_cast<RunningService*>(context);
        std::lock_guard<std::mutex> guard(service.m_Lock);
        switch (control) {
            case SERVICE_CONTROL_STOP:
            case SERVICE_CONTROL_SHUTDOWN:
                // Set before m_Stop is looked at, so that a stop that comes ahead of Take is
                // remembered and Take carries it out.
                service.m_StopAsked = true;
                // Reported before the stop function runs, so the manager knows of the wait from
                // the start.
                service.Report(SERVICE_STOP_PENDING, kStopHintMs);
                if (service.m_Stop) {
                    service.m_Stop();
                }
                return NO_ERROR;
            case SERVICE_CONTROL_PARAMCHANGE:
                // Before Take, and after serve has ended, there is nothing to reload, and the
                // control still counts as handled.
                if (service.m_Reload) {
                    service.m_Reload();
                }
                return NO_ERROR;
            case SERVICE_CONTROL_INTERROGATE:
                return NO_ERROR;
            default:
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    // Under m_Lock.
    void Report(DWORD state, DWORD waitHintMs) {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        // Controls are accepted only while running; in the pending states and when stopped the
        // manager is told to send none of these three.
        status.dwControlsAccepted =
            state == SERVICE_RUNNING
                ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
                : 0;
        // A status of serve's own is no Win32 code, so it travels in the service-specific field: 2
        // gives dwWin32ExitCode ERROR_SERVICE_SPECIFIC_ERROR and dwServiceSpecificExitCode 2. A
        // status of 0 leaves both at 0.
        if (state == SERVICE_STOPPED && m_Status != 0) {
            status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            status.dwServiceSpecificExitCode = static_cast<DWORD>(m_Status);
        }
        // The manager takes a growing checkpoint as progress in a pending state. A usual run
        // reports 1 for the start, 0 while running, 2 for the stop and 0 when stopped.
        status.dwCheckPoint =
            state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? ++m_CheckPoint : 0;
        status.dwWaitHint = waitHintMs;
        SetServiceStatus(m_Handle, &status);
    }

    // A reference: the function must outlive this object, as RunAsService's argument does.
    const std::function<int(ServiceControls&)>& m_Serve;
    SERVICE_STATUS_HANDLE m_Handle = nullptr;
    std::mutex m_Lock;
    std::function<void()> m_Stop;
    std::function<void()> m_Reload;
    bool m_StopAsked = false;
    DWORD m_CheckPoint = 0;
    int m_Status = 0;
};

// ServiceMain gets no context from Windows, so the object reaches it through this pointer, set
// before the dispatcher starts.
RunningService* g_Running = nullptr;

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_Running->Main();
}

}  // namespace

const std::vector<ServeSignal>& ServeSignals() {
    // The C runtime raises SIGINT on Ctrl-C and SIGBREAK on Ctrl-Break; SIGTERM when raised.
    static const std::vector<ServeSignal> signals = {
        {SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false}, {SIGBREAK, "SIGBREAK", false}};
    return signals;
}

const char* ServeStopsOn() {
    return "until Ctrl-C or Ctrl-Break (the service: until the service manager stops it; its "
           "paramchange control reads the config again)";
}

const char* ReloadHint() {
    // Static, as the caller gets a pointer into the string.
    static const std::string hint = std::string(
                                        "restart a running server (the service: sc "
                                        "control ") +
                                    kServiceName + " paramchange)";
    return hint.c_str();
}

// The known folder rather than %ProgramData%: a service's environment need not hold it.
std::string DefaultStateDirectory() {
    wchar_t* data = nullptr;
    std::string base = "C:\\ProgramData";
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data) == S_OK) {
        base = Utf8Text(data);
    }
    // The buffer is the caller's to free whether or not the call succeeded; freeing null does
    // nothing.
    CoTaskMemFree(data);
    return base + "\\machctl";
}

// The kit holds bin\machctl.exe and panel\.
std::string DefaultPanelDirectory() {
    const std::wstring program = ProgramPath();
    // Two cuts: "C:\kit\bin\machctl.exe" becomes "C:\kit\bin", then "C:\kit\" with its separator
    // kept, and the result is "C:\kit\panel".
    const std::wstring bin = program.substr(0, program.find_last_of(L"\\/"));
    return Utf8Text(bin.substr(0, bin.find_last_of(L"\\/") + 1)) + "panel";
}

bool IsAbsolutePath(const std::string& path) {
    const auto separator = [&path](std::size_t at) {
        return path.size() > at && (path[at] == '\\' || path[at] == '/');
    };
    // "C:x" and "\x" are not absolute, as they depend on a current directory or drive. The size is
    // tested before path[1] is read, and separator checks its own index, so short and empty paths
    // give false.
    return (path.size() > 2 && path[1] == ':' && separator(2)) || (separator(0) && separator(1));
}

// A set of characters, either of which separates, not one separator of two.
const char* PathSeparators() {
    return "\\/";
}

const char* LocalDeviceWords() {
    return "a COM port (COM3, \\\\.\\COM12)";
}

bool StderrIsJournal() {
    return false;
}

void ToSystemLog(int level, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_EventLock);
    if (g_EventSource == nullptr) {
        return;
    }
    // Syslog's levels fall as they grow more serious: 0 to 3 are errors, 4 a warning, and 5 and
    // above information. No level is dropped here.
    const WORD type = level <= 3   ? EVENTLOG_ERROR_TYPE
                      : level == 4 ? EVENTLOG_WARNING_TYPE
                                   : EVENTLOG_INFORMATION_TYPE;
    const std::wstring text = WideText(line);
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(g_EventSource, type, 0, 0, nullptr, 1, 0, strings, nullptr);
}

bool InstallService(const std::string& config, std::string* message) {
    // Stored in full because a service does not start in the directory where it was installed.
    const std::wstring fullConfig = FullPath(WideText(config));
    // Both paths are quoted, as either may hold spaces: "C:\my kit\bin\machctl.exe" serve
    // --service "C:\decks\a.cfg".
    const std::wstring command =
        L"\"" + ProgramPath() + L"\" serve --service \"" + fullConfig + L"\"";
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.Get() == nullptr) {
        *message = ManagerFault("cannot reach the service manager", GetLastError());
        return false;
    }
    const std::wstring name = WideText(kServiceName);
    // The handle asks only for the right to set the description below. The null account name means
    // LocalSystem.
    ServiceHandle service(CreateServiceW(
        manager.Get(), name.c_str(), WideText(kDisplayName).c_str(), SERVICE_CHANGE_CONFIG,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
        nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service.Get() == nullptr) {
        // Read at once, before building the message can make calls that change it.
        const DWORD code = GetLastError();
        *message =
            code == ERROR_SERVICE_EXISTS
                ? std::string("the service ") + kServiceName +
                      " is installed already (machctl serve --remove-service CONFIG "
                      "removes it)"
                : ManagerFault(std::string("cannot install the service ") + kServiceName, code);
        return false;
    }
    std::wstring description = WideText(kDescription);
    // The structure wants a writable pointer, hence the std::wstring copy, which must live until
    // the call below returns.
    SERVICE_DESCRIPTIONW said{&description[0]};
    ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &said);
    *message = std::string("installed the service ") + kServiceName + " for " +
               Utf8Text(fullConfig) + ", as LocalSystem, started at boot (now: sc start " +
               kServiceName + "); its log: " + DefaultStateDirectory() +
               "\\logs\\serve.log and the Application event log";
    return true;
}

bool RemoveService(std::string* message) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.Get() == nullptr) {
        *message = ManagerFault("cannot reach the service manager", GetLastError());
        return false;
    }
    ServiceHandle service(OpenServiceW(manager.Get(), WideText(kServiceName).c_str(),
                                       SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.Get() == nullptr) {
        const DWORD code = GetLastError();
        *message = code == ERROR_SERVICE_DOES_NOT_EXIST
                       ? std::string("the service ") + kServiceName + " is not installed"
                       : ManagerFault(std::string("cannot open the service ") + kServiceName, code);
        return false;
    }
    // A running service is stopped first, as its stop stops the decks' lines cleanly.
    SERVICE_STATUS status{};
    // Fails for a service that is not running, among other causes; removal then goes on without a
    // wait.
    const bool asked = ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) != 0;
    if (asked) {
        // The status ControlService filled in is tested first, so a service already stopped costs
        // no sleep.
        for (int poll = 0; poll < kStopPolls && status.dwCurrentState != SERVICE_STOPPED; ++poll) {
            std::this_thread::sleep_for(kStopPoll);
            if (!QueryServiceStatus(service.Get(), &status)) {
                break;
            }
        }
    }
    const bool stopped = asked && status.dwCurrentState == SERVICE_STOPPED;
    // Windows only marks the service here; a process still running keeps it listed until it stops,
    // which the last message tells.
    if (!DeleteService(service.Get())) {
        *message =
            ManagerFault(std::string("cannot remove the service ") + kServiceName, GetLastError());
        return false;
    }
    *message = std::string(stopped ? "stopped and removed" : "removed") + " the service " +
               kServiceName +
               (asked && !stopped ? ", which is still stopping (it goes when it has stopped)" : "");
    return true;
}

bool RunAsService(const std::function<int(ServiceControls&)>& serve, int* status,
                  std::string* message) {
    RunningService running(serve);
    g_Running = &running;
    // The table takes a writable name, so the constant is copied into a string that lives through
    // the dispatcher's call.
    std::wstring name = WideText(kServiceName);
    const SERVICE_TABLE_ENTRYW table[] = {{&name[0], ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has reported STOPPED; Windows runs ServiceMain on a thread of its
    // own meanwhile. A process started from a prompt fails here with
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, before serve is called.
    const bool dispatched = StartServiceCtrlDispatcherW(table) != 0;
    const DWORD code = GetLastError();
    g_Running = nullptr;
    if (!dispatched) {
        *message = code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                       ? std::string("--service is how the service manager starts the service ") +
                             kServiceName +
                             " (machctl serve --install-service CONFIG installs it); without "
                             "it machctl serve runs in the foreground"
                       : "cannot start as the service: " + SystemErrorText(code);
        return false;
    }
    *status = running.Status();
    return true;
}

}  // namespace machctl_host
