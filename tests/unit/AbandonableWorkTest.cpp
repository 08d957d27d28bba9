// Work that an open stops waiting for (a name lookup): its results reach a caller that waited,
// and work that was left runs on and is freed by its own thread when it ends, never before.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/PortAddress.h"

namespace {

using machctl::platform::AbandonableWork;
using machctl::platform::RunWithin;
using machctl::platform::WorkOutcome;

// What the test and the work share: the word that lets the work end, and whether it was freed.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool freed = false;
};

struct HeldWork : AbandonableWork {
    explicit HeldWork(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    ~HeldWork() override {
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->freed = true;
        gate->changed.notify_all();
    }
    void Run() override {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->changed.wait(guard, [this] { return gate->open; });
        result = 42;
    }
    std::shared_ptr<Gate> gate;
    int result = 0;
};

TEST(AbandonableWork, AWaitingCallerReadsTheResultsOfWorkThatEnded) {
    auto gate = std::make_shared<Gate>();
    gate->open = true;
    auto work = std::make_shared<HeldWork>(gate);
    ASSERT_EQ(RunWithin(work, 60000), WorkOutcome::kDone);
    EXPECT_EQ(work->result, 42);
}

TEST(AbandonableWork, WorkLeftRunningIsFreedByItsThreadOnceItEnds) {
    auto gate = std::make_shared<Gate>();
    {
        auto work = std::make_shared<HeldWork>(gate);
        ASSERT_EQ(RunWithin(work, 1), WorkOutcome::kTimedOut);
    }
    std::unique_lock<std::mutex> guard(gate->lock);
    EXPECT_FALSE(gate->freed);  // its thread still holds it
    gate->open = true;
    gate->changed.notify_all();
    EXPECT_TRUE(
        gate->changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate->freed; }));
}

}  // namespace
