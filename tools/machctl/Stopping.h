// SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and the console's close): long
// operations end within a second of either, with the tape stopped.
//
// The library's calls block and have no cancel. A long operation therefore runs on a worker
// thread while this thread waits for it or for a signal; on a signal this thread takes the
// line for itself (the worker's further exchanges fail at once), stops the tape, closes the
// port and ends the process with 128 + the signal's number (a machctl_host::StopCause, the
// same numbers on Windows).
#ifndef MACHCTL_TOOLS_MACHCTL_STOPPING_H
#define MACHCTL_TOOLS_MACHCTL_STOPPING_H

#include <functional>

namespace machctl_cli {

class CommandMachine;

void InstallStopSignals();
// SIGHUP (the terminal closed, the ssh link dropped) asks to stop as well; for capture, whose
// run ends with its stop hooks and its summary. (A closed Windows console always does.)
void StopOnHangUp();
// The first signal that asked to stop (a machctl_host::StopCause), or 0.
int StopSignal();
// How many stop signals came.
int StopSignalCount();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* StopSignalName(int signal);
int SignalExitStatus(int signal);

// Runs operation on a worker thread, calling tick on this thread every 100 ms. True with its
// result when it ended; false when a stop signal came first (the worker is then abandoned:
// the caller ends the process with EndProcess).
bool RunUntilStopped(const std::function<long()>& operation, const std::function<void()>& tick,
                     long* result);

// Takes the line from every other thread and stops the tape (Stop, then a still if that is
// refused). Returns the result of the stop.
long StopTheTape(CommandMachine& machine);

// Closes the machine's port through the library (CommandMachine::ReleaseForGood), flushes the
// output and ends the process at once, leaving worker threads where they are.
[[noreturn]] void EndProcess(CommandMachine& machine, int status);

}  // namespace machctl_cli

#endif
