// machctl capture's hooks: the operator's commands run at a clip's start and stop.
//
// A hook is `/bin/sh -c CMD`, spawned without waiting for it (the runner's next reading waits
// for the call that launches it), in a process group of its own (Ctrl-C at the terminal stops
// the run, which then runs the stop hooks, instead of killing the recorder under way), with
// standard input from /dev/null and the variables that name the clip added to machctl's own
// environment. What a hook writes on its standard output and error is read by a thread of
// this class and handed on line by line, with the hook's label, to the log; so is a hook that
// exits with a status other than 0.
#ifndef MACHCTL_TOOLS_MACHCTL_CAPTUREHOOKS_H
#define MACHCTL_TOOLS_MACHCTL_CAPTUREHOOKS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace machctl_cli {

// The variables a hook gets, name and value.
using HookVariables = std::vector<std::pair<std::string, std::string>>;

class HookRunner {
  public:
    // The log's line sink, called on the reader's thread and on the launching one.
    using LineSink = std::function<void(const std::string& line)>;

    explicit HookRunner(LineSink sink);
    // Finish(0): the hooks still running are left to run.
    ~HookRunner();
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Spawns the command; label names the hook in the log ("clip 1/3 'a' start hook"). False
    // (said to the log) when it could not be started.
    bool Launch(const std::string& command, const std::string& label,
                const HookVariables& variables);
    // Waits at most bound for the hooks still running, hands on what they wrote and stops
    // reading. The labels and process ids of the hooks left running ("clip 1/3 'a' stop hook
    // (pid 1234)"); they are not signalled.
    std::vector<std::string> Finish(std::chrono::milliseconds bound);

  private:
    struct Hook {
        pid_t pid;
        int output;  // the read end of the pipe for its stdout and stderr; -1 once at its end
        std::string label;
        std::string pending;  // the part of a line read so far
        bool exited;
    };
    void Read();
    // Takes in what the hook wrote (all of it when the pipe ended) and hands on its lines.
    void Drain(Hook& hook);
    // Reaps the hooks that have exited, saying which failed. True when none runs.
    bool Reap();
    void Wake();

    const LineSink m_Sink;
    std::mutex m_Lock;
    std::vector<Hook> m_Hooks;
    bool m_Stop = false;
    int m_Wake[2] = {-1, -1};  // a byte on it wakes the reader: a hook more, or the end
    std::thread m_Reader;
};

// The environment of a hook: this process's own, the variables set over it.
std::vector<std::string> HookEnvironment(const HookVariables& variables);

}  // namespace machctl_cli

#endif
