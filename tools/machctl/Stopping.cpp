/*
 * Lets a blocking operation be given up when a stop signal comes. The handler only records the
 * signal in two atomics, which RunUntilStopped checks between waits of up to 100 ms. When that
 * returns false, the caller must go on to StopTheTape and EndProcess, because the worker may still
 * be running.
 */
#include "tools/machctl/Stopping.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/host/Interrupts.h"
#include "tools/machctl/DeckMachine.h"

namespace machctl_cli {
namespace {

std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopSignals{0};

// The first signal is the one that asked to stop; the count lets a wait see a further one.
void OnStopSignal(int signal) {
    int none = 0;
    // Succeeds only while the stored signal is 0: after 2 and then 15 the signal stays 2 and the
    // count is 2.
    g_stopSignal.compare_exchange_strong(none, signal);
    ++g_stopSignals;
}

// What the worker and this thread share; kept alive by both, as the worker may outlive the
// wait.
struct Completion {
    // Guards finished and result, which the worker sets together.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    long result = 0;
};

}  // namespace

void InstallStopSignals() {
    machctl_host::CatchInterrupts(OnStopSignal);
}

void StopOnHangUp() {
    machctl_host::CatchHangUp(OnStopSignal);
}

int StopSignal() {
    return g_stopSignal;
}

int StopSignalCount() {
    return g_stopSignals;
}

const char* StopSignalName(int signal) {
    return signal == machctl_host::kInterrupt ? "SIGINT"
           : signal == machctl_host::kHangUp  ? "SIGHUP"
                                              : "SIGTERM";
}

int SignalExitStatus(int signal) {
    return 128 + signal;
}

bool RunUntilStopped(const std::function<long()>& operation, const std::function<void()>& tick,
                     long* result) {
    auto completion = std::make_shared<Completion>();
    // The worker owns copies of the operation and the completion, but whatever the operation
    // captured by reference stays in the caller's frame, so the caller must not return after
    // false.
    std::thread worker([completion, operation] {
        const long outcome = operation();
        std::lock_guard<std::mutex> guard(completion->lock);
        completion->result = outcome;
        completion->finished = true;
        completion->done.notify_all();
    });
    std::unique_lock<std::mutex> guard(completion->lock);
    while (!completion->finished && StopSignal() == 0) {
        if (!completion->done.wait_for(guard, std::chrono::milliseconds(100),
                                       [&] { return completion->finished; })) {
            // Unlocked during the tick, so a slow tick does not keep the worker from recording its
            // result.
            guard.unlock();
            if (tick) {
                tick();
            }
            guard.lock();
        }
    }
    // An operation that has finished wins over a signal that came at the same time.
    if (!completion->finished) {
        worker.detach();  // ends with the process
        return false;
    }
    guard.unlock();
    worker.join();
    *result = completion->result;
    return true;
}

long StopTheTape(CommandMachine& machine) {
    machine.KeepLineForThisThread();
    const long stopped = machine.Stop();
    return stopped == 0 ? 0 : machine.Pause();
}

void EndProcess(CommandMachine& machine, int status) {
    machine.ReleaseForGood();
    // _Exit does not flush the streams or run destructors, which a detached worker could still
    // need.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace machctl_cli
