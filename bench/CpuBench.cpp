// CPU costs of the library's hot paths, on the simulated backend (no real waiting).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/Establish.h"
#include "device/DeviceBlock.h"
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
        // Steps 7919 frames and wraps at 24 hours of drop-frame time: an hour is 108000 - 2 * 54 =
        // 107892 frames, so count stays within 0 to 2589407.
        count = (count + 7919) % (24L * 107892);
    }
}
BENCHMARK(TimeCodeDropFrameRoundTrip);

void DecodeStatusReply(benchmark::State& state) {
    unsigned char status[15];
    std::memset(status, 0x20, sizeof status);
    unsigned char reply[DEVICE_BLOCK_CAPACITY];
    // The 15 status bytes gain two command bytes and a checksum, 18 in all, with the count 15 in
    // the first byte's low half: 7F 20.
    const std::size_t length = machctl::device::Encode(0x70, 0x20, status, sizeof status, reply);
    machctl::device::BlockDecoder decoder;
    for (auto _ : state) {
        for (std::size_t i = 0; i < length; ++i) {
            benchmark::DoNotOptimize(decoder.Feed(reply[i], 0));
        }
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations() * length));
}
BENCHMARK(DecodeStatusReply);

// One status sense transaction against the emulator: framing, exchange, decoding, state.
void StatusSenseTransaction(benchmark::State& state) {
    // Google Benchmark may call this function several times to settle its iteration count, so each
    // call resets the simulation and builds its own deck and machine.
    machctl::sim::Reset();
    machctl_test::SimDeck deck(1);
    CSonyMachine machine;
    // Connecting stays outside the timed loop; if it fails, nothing is timed.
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
