// Base fixture for tests on the simulated backend: each test starts on a fresh virtual clock
// and heap.
#ifndef MACHCTL_TESTS_SIMTEST_H
#define MACHCTL_TESTS_SIMTEST_H

#include <gtest/gtest.h>

#include "platform/SimPlatform.h"

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { machctl::sim::Reset(); }
    void TearDown() override { machctl::sim::Reset(); }
};

#endif
