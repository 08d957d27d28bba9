// A program run by a test as a user runs it: no shell, stdin from the test, stdout and
// stderr collected apart. Every wait is bounded.
#ifndef MACHCTL_TESTS_CHILDPROCESS_H
#define MACHCTL_TESTS_CHILDPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace machctl_test {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    ChildProcess(const std::vector<std::string>& argv, const std::string& input = "") {
        // The arguments are ready before the fork: the child of a process with threads calls
        // nothing but what is safe there (no allocation) until it executes the program.
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
            return;
        }
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                close(fd);
            }
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
            m_Pid = -1;
        }
        close(in[1]);  // the program sees the end of its input
        m_Out = out[0];
        m_Err = err[0];
        fcntl(m_Out, F_SETFL, O_NONBLOCK);
        fcntl(m_Err, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        if (m_Pid > 0 && !m_Reaped) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        close(m_Out);
        close(m_Err);
    }

    // Reads what is there (waiting at most waitMs for more) into out and err.
    void Collect(int waitMs) {
        pollfd fds[2] = {{m_Out, POLLIN, 0}, {m_Err, POLLIN, 0}};
        if (poll(fds, 2, waitMs) <= 0) {
            return;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_Out, buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        while ((n = read(m_Err, buffer, sizeof buffer)) > 0) {
            err.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Waits until stderr (or stdout) holds the text, for at most boundMs.
    bool WaitForText(const std::string& text, int boundMs, bool inStdout = false) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(boundMs);
        while ((inStdout ? out : err).find(text) == std::string::npos) {
            if (Clock::now() >= end) {
                return false;
            }
            Collect(20);
        }
        return true;
    }
    void Signal(int signal) { kill(m_Pid, signal); }
    pid_t Pid() const { return m_Pid; }
    // Waits for the end, for at most boundMs; the exit status, 128 + N for signal N, or -1.
    int Wait(int boundMs) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(boundMs);
        int status = 0;
        while (waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= end) {
                return -1;
            }
            Collect(10);
        }
        m_Reaped = true;
        Collect(0);
        Collect(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Runs to the end (bounded) and returns the exit status.
    int Finish(int boundMs = 30000) { return Wait(boundMs); }

    std::string out;
    std::string err;

  private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    int m_Err = -1;
    bool m_Reaped = false;
};

}  // namespace machctl_test

#endif
