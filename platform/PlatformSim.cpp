// Simulated backend: a virtual clock and a heap that fails on request.
#include <atomic>
#include <cstdlib>

#include "platform/Platform.h"
#include "platform/SimPlatform.h"

namespace machctl {
namespace {

std::atomic<std::uint32_t> g_tickCount{0};
std::atomic<std::uint64_t> g_sleptMilliseconds{0};
std::atomic<std::uint64_t> g_sleepCalls{0};
std::atomic<std::uint64_t> g_allocationsAttempted{0};
std::atomic<std::uint64_t> g_failingAllocation{0};  // 0: none; else the attempt number to fail

}  // namespace

namespace platform {

void* HeapAllocate(std::size_t bytes) noexcept {
    const std::uint64_t attempt = ++g_allocationsAttempted;
    if (attempt == g_failingAllocation.load()) {
        return nullptr;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void HeapRelease(void* block) noexcept {
    std::free(block);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    g_tickCount += milliseconds;
    g_sleptMilliseconds += milliseconds;
    ++g_sleepCalls;
}

std::uint32_t TickCountMilliseconds() {
    return g_tickCount.load();
}

}  // namespace platform

namespace sim {

void Reset() {
    g_tickCount = 0;
    g_sleptMilliseconds = 0;
    g_sleepCalls = 0;
    g_allocationsAttempted = 0;
    g_failingAllocation = 0;
}

void SetTickCount(std::uint32_t milliseconds) {
    g_tickCount = milliseconds;
}
std::uint32_t TickCount() {
    return g_tickCount.load();
}
std::uint64_t SleptMilliseconds() {
    return g_sleptMilliseconds.load();
}
std::uint64_t SleepCalls() {
    return g_sleepCalls.load();
}

void FailNthAllocation(std::uint32_t nth) {
    g_failingAllocation = nth == 0 ? 0 : g_allocationsAttempted.load() + nth;
}

std::uint64_t AllocationsAttempted() {
    return g_allocationsAttempted.load();
}

}  // namespace sim
}  // namespace machctl
