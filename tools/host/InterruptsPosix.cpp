// Requests to stop on POSIX: the signals themselves, whose numbers are the stop causes'.
#include <signal.h>

#include "tools/host/Interrupts.h"

namespace machctl_host {
namespace {

static_assert(SIGHUP == kHangUp && SIGINT == kInterrupt && SIGTERM == kTerminate,
              "the stop causes are numbered as the POSIX signals");

void Catch(int signal, StopHandler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterrupts(StopHandler handler) {
    Catch(SIGINT, handler);
    Catch(SIGTERM, handler);
}

void CatchHangUp(StopHandler handler) {
    Catch(SIGHUP, handler);
}

}  // namespace machctl_host
