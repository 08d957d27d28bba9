// machctl-deck's stop on POSIX: signals (DeckStop.h).
#include <signal.h>

#include "emulator/DeckStop.h"

namespace machctl {
namespace emulator {
namespace {

std::atomic<bool>* g_Stop = nullptr;

void OnSignal(int) {
    *g_Stop = true;
}

}  // namespace

DeckStop::DeckStop(std::atomic<bool>& stop) {
    g_Stop = &stop;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

DeckStop::~DeckStop() = default;

}  // namespace emulator
}  // namespace machctl
