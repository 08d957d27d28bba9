// CPU costs of the library's hot paths, on the simulated backend (no real waiting).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/Establish.h"
#include "emulator/Block.h"
#include "emulator/DeckSettings.h"
#include "platform/SimPlatform.h"
#include "sony/SonyMachine.h"
#include "tests/support/SimDeck.h"
#include "timecode/TimeCode.h"

namespace {

void TimeCodeDropFrameRoundTrip(benchmark::State& state) {
    CTimeCode value(eTimeCodeFormatDropFrame);
    long count = 0;
    for (auto _ : state) {
        value.SetFromTotalFrames(count);
        benchmark::DoNotOptimize(value.GetTotalFrames());
        // The count wraps at one day of drop-frame timecode: 24 hours of 107892 frames is 2589408,
        // so the last frame, 2589407, steps to 7918. Since 7919 is prime and does not divide that
        // total, the loop visits every frame of the day before it repeats one.
        count = (count + 7919) % (24L * 107892);
    }
}
BENCHMARK(TimeCodeDropFrameRoundTrip);

void DecodeStatusReply(benchmark::State& state) {
    const machctl::emulator::Bytes reply =
        machctl::emulator::Encode(0x70, 0x20, machctl::emulator::Bytes(15, 0x20));
    // The reply is encoded once and the decoder outlives the iterations, so the loop times
    // decoding alone, and each pass begins in whatever state the one before left.
    machctl::emulator::BlockDecoder decoder;
    for (auto _ : state) {
        for (unsigned char byte : reply) {
            benchmark::DoNotOptimize(decoder.Feed(byte, 0));
        }
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations() * reply.size()));
}
BENCHMARK(DecodeStatusReply);

// One status sense transaction against the emulator: framing, exchange, decoding, state.
void StatusSenseTransaction(benchmark::State& state) {
    machctl::sim::Reset();
    machctl_test::SimDeck deck(1);
    CSonyMachine machine;
    // On failure Establish has already marked the run with SkipWithError, so returning is enough.
    if (!Establish(machine, state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(machine.InRemoteMode());
    }
    machine.ReleaseHardware();
}
BENCHMARK(StatusSenseTransaction);

}  // namespace

BENCHMARK_MAIN();
