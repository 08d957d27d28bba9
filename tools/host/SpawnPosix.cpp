// The shell's children on POSIX: posix_spawn of /bin/sh -c, the output pipe read without
// blocking, the wait a poll of the pipes and of a pipe of its own that Wake writes to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/host/Spawn.h"

extern char** environ;

namespace machctl_host {
namespace {

// The signals machctl catches or ignores go back to their defaults in a child: an ignored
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

std::vector<std::string> EnvironmentWith(const Variables& variables) {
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

std::string OutputText(const std::string& line) {
    return line;
}

struct ShellChild::State {
    pid_t pid;
    int output;  // the read end of the pipe; -1 once closed
};

ShellChild::ShellChild(std::unique_ptr<State> state) : m_State(std::move(state)) {}

ShellChild::~ShellChild() {
    CloseOutput();
}

std::unique_ptr<ShellChild> ShellChild::Start(const std::string& command,
                                              const Variables& variables, std::string* failure) {
    // Everything the child is given is made before the spawn.
    const std::vector<std::string> environment = EnvironmentWith(variables);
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
        *failure = std::strerror(errno);
        return nullptr;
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
        *failure = std::strerror(failed);
        return nullptr;
    }
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<ShellChild>(
        new ShellChild(std::unique_ptr<State>(new State{pid, output[0]})));
}

long ShellChild::Id() const {
    return static_cast<long>(m_State->pid);
}

long ShellChild::Read(char* buffer, std::size_t size) {
    if (m_State->output < 0) {
        return -1;
    }
    const ssize_t n = read(m_State->output, buffer, size);
    if (n == 0) {  // every writer has closed it
        return -1;
    }
    // Nothing for now (or interrupted: the next wake reads it).
    return n < 0 ? 0 : static_cast<long>(n);
}

void ShellChild::CloseOutput() {
    if (m_State->output >= 0) {
        close(m_State->output);
        m_State->output = -1;
    }
}

bool ShellChild::Running() {
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(m_State->pid), &ended, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           ended.si_pid == 0;
}

bool ShellChild::Reap(std::string* end) {
    int status = 0;
    const pid_t reaped = waitpid(m_State->pid, &status, WNOHANG);
    end->clear();
    if (reaped == m_State->pid) {
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            *end = ExitText(status);
        }
        return true;
    }
    return reaped < 0 && errno == ECHILD;  // reaped elsewhere: its end is not known here
}

struct OutputWait::State {
    int wake[2] = {-1, -1};  // a byte on it ends the wait
};

OutputWait::OutputWait() : m_State(new State) {
    if (pipe2(m_State->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_State->wake[0] = m_State->wake[1] = -1;
    }
}

OutputWait::~OutputWait() {
    for (int fd : m_State->wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void OutputWait::Wake() {
    const char byte = 1;
    if (m_State->wake[1] >= 0 && write(m_State->wake[1], &byte, 1) < 0) {
        // Full: the wait ends already.
    }
}

void OutputWait::Wait(const std::vector<ShellChild*>& children, int waitMs,
                      std::vector<bool>* ready) {
    std::vector<pollfd> fds{{m_State->wake[0], POLLIN, 0}};
    for (const ShellChild* child : children) {
        fds.push_back({child->m_State->output, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), waitMs);
    char bytes[64];
    while (m_State->wake[0] >= 0 && read(m_State->wake[0], bytes, sizeof bytes) > 0) {
    }
    ready->assign(children.size(), false);
    for (std::size_t i = 0; i < children.size(); ++i) {
        (*ready)[i] = fds[i + 1].revents != 0;
    }
}

}  // namespace machctl_host
