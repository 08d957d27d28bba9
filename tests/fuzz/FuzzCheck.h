// The fuzz targets' invariant check: a broken invariant is reported and aborts the run, so
// that libFuzzer keeps the input.
#ifndef MACHCTL_TESTS_FUZZ_FUZZCHECK_H
#define MACHCTL_TESTS_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                \
    do {                                                                           \
        if (!(condition)) {                                                        \
            std::fprintf(stderr, "invariant broken: %s (%s)\n", what, #condition); \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

#endif
