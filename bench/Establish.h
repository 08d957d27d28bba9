// Brings a benchmark's machine into communication on port 1, or marks the run as failed.
#ifndef MACHCTL_BENCH_ESTABLISH_H
#define MACHCTL_BENCH_ESTABLISH_H

#include <benchmark/benchmark.h>

#include "sony/SonyMachine.h"

inline bool Establish(CSonyMachine& machine, benchmark::State& state) {
    machine.SetSerialPortIndex(1);
    if (machine.EstablishCommunication() == 0) {
        state.SkipWithError("no communication with the emulated deck");
        return false;
    }
    return true;
}

#endif
