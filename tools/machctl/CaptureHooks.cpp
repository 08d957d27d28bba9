#include "tools/machctl/CaptureHooks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace machctl_cli {
namespace {

// A line longer than this without its end is handed on in pieces of it; a read takes at most
// this much.
const std::size_t kLongestLine = 4096;
const int kReadEveryMs = 100;
// The most of a hook's output that goes to the log; a hook that writes without end fills no
// disk.
const std::size_t kMostLogged = std::size_t(1) << 20;

// The signals machctl catches or ignores go back to their defaults in a hook: an ignored
// SIGPIPE would outlive exec and leave a recorder writing to a closed pipe unkilled.
const int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string ExitText(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("was ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::vector<std::string> HookEnvironment(const HookVariables& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& variable : variables) {
            replaced = replaced || variable.first == name;
        }
        if (!replaced) {
            environment.push_back(text);
        }
    }
    for (const auto& variable : variables) {
        environment.push_back(variable.first + "=" + variable.second);
    }
    return environment;
}

HookRunner::HookRunner(LineSink sink) : m_Sink(std::move(sink)) {
    if (pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_Wake[0] = m_Wake[1] = -1;
    }
    m_Reader = std::thread([this] { Read(); });
}

HookRunner::~HookRunner() {
    Finish(std::chrono::milliseconds(0));
    for (int fd : m_Wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool HookRunner::Launch(const std::string& command, const std::string& label,
                        const HookVariables& variables) {
    // Everything the child is given is made before the spawn.
    const std::vector<std::string> environment = HookEnvironment(variables);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char shell[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        m_Sink(label + " could not be started: " + std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kDefaultSignals) {
        sigaddset(&defaults, signal);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(output[1]);
    if (failed != 0) {
        close(output[0]);
        m_Sink(label + " could not be started: " + std::strerror(failed));
        return false;
    }
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Hooks.push_back({pid, output[0], label, std::string(), 0, false});
    }
    Wake();
    return true;
}

std::vector<std::string> HookRunner::Finish(std::chrono::milliseconds bound,
                                            const std::function<bool()>& cut) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!AllExited() && std::chrono::steady_clock::now() < end && !(cut && cut())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = true;
    }
    Wake();
    if (m_Reader.joinable()) {
        m_Reader.join();
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::string> left;
    for (const Hook& hook : m_Hooks) {
        if (hook.runningAtEnd) {
            left.push_back(hook.label + " (pid " + std::to_string(hook.pid) + ")");
        }
    }
    return left;
}

void HookRunner::Read() {
    for (;;) {
        std::vector<pollfd> fds{{m_Wake[0], POLLIN, 0}};
        std::vector<Hook*> open;
        bool stop = false;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            stop = m_Stop;
            for (Hook& hook : m_Hooks) {
                if (hook.output >= 0) {
                    open.push_back(&hook);
                }
            }
        }
        std::vector<std::string> lines;
        if (stop) {
            // Which hooks are still running is settled before their pipes close (looked at,
            // not reaped): those are left as they are, whatever the close does to them.
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                for (Hook& hook : m_Hooks) {
                    siginfo_t ended{};
                    hook.runningAtEnd = !hook.exited &&
                                        waitid(P_PID, static_cast<id_t>(hook.pid), &ended,
                                               WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                        ended.si_pid == 0;
                }
            }
            // What is there already is the hooks' last word: one read of each pipe, as a hook
            // that writes without end has no last word; a pipe a recorder launched in the
            // background still holds is left.
            for (Hook* hook : open) {
                Drain(*hook, &lines);
                Close(*hook, &lines);
            }
            Reap(&lines);
            Hand(lines);
            return;
        }
        for (const Hook* hook : open) {
            fds.push_back({hook->output, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), kReadEveryMs);
        char byte[64];
        while (m_Wake[0] >= 0 && read(m_Wake[0], byte, sizeof byte) > 0) {
        }
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (fds[i + 1].revents != 0) {
                Drain(*open[i], &lines);
            }
        }
        Reap(&lines);
        Hand(lines);
    }
}

void HookRunner::Drain(Hook& hook, std::vector<std::string>* lines) {
    if (hook.output < 0) {
        return;
    }
    char buffer[kLongestLine];
    const ssize_t n = read(hook.output, buffer, sizeof buffer);
    if (n == 0) {  // every writer has closed it
        Close(hook, lines);
        return;
    }
    if (n < 0 || hook.logged >= kMostLogged) {
        return;  // nothing for now (or interrupted: the next wake reads it), or past its share
    }
    hook.pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = hook.pending.find('\n')) != std::string::npos ||
                          hook.pending.size() >= kLongestLine;) {
        const std::size_t length = end == std::string::npos ? kLongestLine : end;
        std::string line = hook.pending.substr(0, length);
        hook.pending.erase(0, end == std::string::npos ? length : length + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Take(hook, line, lines);
    }
}

void HookRunner::Close(Hook& hook, std::vector<std::string>* lines) {
    if (hook.output < 0) {
        return;
    }
    close(hook.output);
    hook.output = -1;
    if (!hook.pending.empty()) {
        Take(hook, hook.pending, lines);
        hook.pending.clear();
    }
}

void HookRunner::Take(Hook& hook, const std::string& line, std::vector<std::string>* lines) {
    if (hook.logged >= kMostLogged) {
        hook.pending.clear();
        return;
    }
    lines->push_back(hook.label + ": " + line);
    hook.logged += line.size() + 1;
    if (hook.logged >= kMostLogged) {
        hook.pending.clear();
        lines->push_back(hook.label + " output cut after " + std::to_string(kMostLogged >> 20) +
                         " MiB");
    }
}

bool HookRunner::Reap(std::vector<std::string>* lines) {
    std::vector<std::pair<Hook*, int>> failed;
    bool allDone = true;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (Hook& hook : m_Hooks) {
            if (hook.exited || hook.runningAtEnd) {
                continue;
            }
            int status = 0;
            const pid_t reaped = waitpid(hook.pid, &status, WNOHANG);
            if (reaped == hook.pid || (reaped < 0 && errno == ECHILD)) {
                hook.exited = true;
                if (reaped == hook.pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                    failed.emplace_back(&hook, status);
                }
            } else {
                allDone = false;
            }
        }
    }
    for (const auto& hook : failed) {
        Drain(*hook.first, lines);  // its last lines before the word of its end
        lines->push_back(hook.first->label + " " + ExitText(hook.second));
    }
    return allDone;
}

bool HookRunner::AllExited() {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const Hook& hook : m_Hooks) {
        if (!hook.exited) {
            return false;
        }
    }
    return true;
}

void HookRunner::Hand(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        m_Sink(line);
    }
}

void HookRunner::Wake() {
    const char byte = 1;
    if (m_Wake[1] >= 0 && write(m_Wake[1], &byte, 1) < 0) {
        // Full: the reader wakes already.
    }
}

}  // namespace machctl_cli
