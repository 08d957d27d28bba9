// The child processes the tools start: a command the system's shell runs, its output read back
// through a pipe. One implementation file per system: posix_spawn of /bin/sh on POSIX,
// CreateProcessW of cmd.exe on Windows.
#ifndef MACHCTL_TOOLS_HOST_SPAWN_H
#define MACHCTL_TOOLS_HOST_SPAWN_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace machctl_host {

// Variables set for a child, name and value.
using Variables = std::vector<std::pair<std::string, std::string>>;

// This process's environment with the variables set over it, NAME=value each; a variable takes
// the place of the process's own of its name, the name matched as the system matches names:
// exactly on POSIX, whatever the case on Windows.
std::vector<std::string> EnvironmentWith(const Variables& variables);

// A line a child wrote, as UTF-8: as it is on POSIX; on Windows a line that is no UTF-8 is
// taken in the OEM code page: cmd writes a pipe in its console's code page, and a console
// starts in that one.
std::string OutputText(const std::string& line);

// A command run by the system's shell (/bin/sh -c on POSIX, cmd.exe /d /s /c on Windows), not
// waited for. It runs apart from this process's terminal (a process group of its own on POSIX;
// a group and a console of its own on Windows), so that Ctrl-C there stops this process and
// not the child; its standard input is the null device, its standard output and error one
// pipe this end reads, its environment EnvironmentWith(variables), and of this process's
// files and handles it holds those alone.
class ShellChild {
  public:
    // Starts it; nullptr, with the reason in *failure, when it could not be started.
    static std::unique_ptr<ShellChild> Start(const std::string& command, const Variables& variables,
                                             std::string* failure);
    // Closes this end of the pipe and lets go of the process, which is not signalled.
    ~ShellChild();
    ShellChild(const ShellChild&) = delete;
    ShellChild& operator=(const ShellChild&) = delete;

    // The process id the system gives it.
    long Id() const;
    // One read of its output, at most size bytes, without waiting: the count read, 0 when
    // there is nothing for now, -1 when every writer has closed the pipe or this end is closed.
    long Read(char* buffer, std::size_t size);
    // Closes this end of the pipe; a later Read gives -1.
    void CloseOutput();
    // Whether it runs still, looked at without reaping it: a Reap after says how it ended.
    bool Running();
    // True once it has ended (reaped then); *end says how when it did not exit with status 0
    // ("exited with status 3", "was ended by signal 9 (Killed)") and is empty when it did or
    // when the system no longer knows.
    bool Reap(std::string* end);

  private:
    friend class OutputWait;
    struct State;
    explicit ShellChild(std::unique_ptr<State> state);
    std::unique_ptr<State> m_State;
};

// The wait of the one thread that reads several children's output: until one of them has
// something to read (or its pipe ended), another thread calls Wake, or the time is up.
class OutputWait {
  public:
    OutputWait();
    ~OutputWait();
    OutputWait(const OutputWait&) = delete;
    OutputWait& operator=(const OutputWait&) = delete;

    // Ends a Wait under way, or the next one, at once; from any thread.
    void Wake();
    // Waits up to waitMs; ready[i] says whether children[i] may have something for Read.
    void Wait(const std::vector<ShellChild*>& children, int waitMs, std::vector<bool>* ready);

  private:
    struct State;
    std::unique_ptr<State> m_State;
};

}  // namespace machctl_host

#endif
