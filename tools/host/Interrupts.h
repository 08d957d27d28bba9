// Requests from outside to stop: the signals on POSIX, the console's control events on
// Windows.
#ifndef MACHCTL_TOOLS_HOST_INTERRUPTS_H
#define MACHCTL_TOOLS_HOST_INTERRUPTS_H

namespace machctl_host {

// Why a stop was asked. The numbers are the POSIX signals' on every system, so the exit
// status (128 + the number) and the names the tools print are the same on Windows.
enum StopCause : int { kHangUp = 1, kInterrupt = 2, kTerminate = 15 };

// Called with a StopCause, in a signal handler or on a thread of the system's: it may only
// note the request (an atomic store).
using StopHandler = void (*)(int cause);

// Calls handler on SIGINT and SIGTERM. On Windows: on Ctrl-C, on Ctrl-Break (kTerminate: the
// event another program sends a console program to end it) and on the console's close and
// the system's shutdown (kHangUp). The system ends the process a few seconds after those: the
// handler's thread then waits for the process's own end (the tape stopped) to come first.
void CatchInterrupts(StopHandler handler);

// Calls handler on SIGHUP as well (the terminal closed, the ssh link dropped). On Windows a
// closed console already comes through CatchInterrupts.
void CatchHangUp(StopHandler handler);

}  // namespace machctl_host

#endif
