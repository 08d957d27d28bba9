// machctl capture's hooks: the operator's commands run at a clip's start and stop.
//
// A hook is a command the system's shell runs (`/bin/sh -c CMD`; `cmd.exe /d /s /c CMD` on
// Windows: tools/host/Spawn.h), spawned without waiting for it (the runner's next reading waits
// for the call that launches it), apart from machctl's terminal (Ctrl-C there stops the run,
// which then runs the stop hooks, instead of killing the recorder under way), with standard
// input from the null device and the variables that name the clip added to machctl's own
// environment. What a hook writes on its standard output and error is read by a thread of
// this class and handed on line by line, with the hook's label, to the log; so is a hook that
// exits with a status other than 0. The reader holds the lock only to see which hooks there
// are: it reads outside it (one read of at most 4 KiB a pipe each time it wakes) and hands the
// lines on after letting go, so a hook that writes without end never holds up a launch or the
// end; each hook's first 1 MiB goes to the log, the rest is read and dropped.
#ifndef MACHCTL_TOOLS_MACHCTL_CAPTUREHOOKS_H
#define MACHCTL_TOOLS_MACHCTL_CAPTUREHOOKS_H

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/Spawn.h"

namespace machctl_cli {

// The variables a hook gets, name and value.
using HookVariables = machctl_host::Variables;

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
    // Waits at most bound for the hooks still running (less when cut, asked every 20 ms, says
    // true), hands on what they wrote and stops reading. The labels and process ids of the
    // hooks left running ("clip 1/3 'a' stop hook (pid 1234)"); they are not signalled.
    std::vector<std::string> Finish(std::chrono::milliseconds bound,
                                    const std::function<bool()>& cut = nullptr);

  private:
    // child and label are set at the launch; pending and logged belong to the reader's
    // thread, and the child's output too; exited and runningAtEnd are under m_Lock.
    struct Hook {
        std::unique_ptr<machctl_host::ShellChild> child;
        std::string label;
        std::string pending;  // the part of a line read so far
        std::size_t logged;   // the bytes of its output handed on
        bool exited;
        bool open;  // its pipe not yet at its end
        // Still running when the run's end stopped waiting for it: judged before its pipe
        // closes, since a hook writing into the closed pipe then ends (SIGPIPE) at once.
        bool runningAtEnd = false;
    };
    void Read();
    // One read of the hook's pipe; its whole lines (all when the pipe ended) go to lines.
    void Drain(Hook& hook, std::vector<std::string>* lines);
    // What the hook had left of a line, and its pipe closed.
    static void Close(Hook& hook, std::vector<std::string>* lines);
    // Adds a line of the hook's output to lines, within the hook's share of the log.
    static void Take(Hook& hook, const std::string& line, std::vector<std::string>* lines);
    // Reaps the hooks that have exited, saying which failed. True when none runs.
    bool Reap(std::vector<std::string>* lines);
    bool AllExited();
    void Hand(const std::vector<std::string>& lines);

    const LineSink m_Sink;
    std::mutex m_Lock;
    std::deque<Hook> m_Hooks;  // a deque: the reader's pointers into it outlive a launch
    bool m_Stop = false;
    machctl_host::OutputWait m_Wait;  // woken for a hook more, or the end
    std::thread m_Reader;
};

}  // namespace machctl_cli

#endif
