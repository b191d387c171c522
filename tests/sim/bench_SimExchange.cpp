// Host time the simulator needs for one instruction exchange (eight stream packets, 32 samples,
// a chip model clocking every bit), and the bus time it models for that exchange.
#include <benchmark/benchmark.h>

#include "SimBench.h"

namespace {

void ExchangeOneInstruction(benchmark::State& state, const char* chip, int delay)
{
    TSimBench bench(chip);
    bench.delay = delay;
    if (!bench.Open() || (bench.chip && !bench.Enter())) {
        state.SkipWithError("chip does not enter programming mode");
        return;
    }
    const std::array<uint8_t, 4> readSignature =
        bench.resetLevel ? std::array<uint8_t, 4>{0x28, 0x01, 0x00, 0x00} : std::array<uint8_t, 4>{0x30, 0x00, 0x01, 0x00};
    const std::vector<uint8_t> stream = InstructionStream(readSignature, delay, bench.resetLevel);
    uint8_t samples[256];
    uint32_t got = 0;
    const uint64_t startUs = bench.clock.NowMicroseconds();
    for (auto _ : state) {
        bench.adapter.WriteRead(0, static_cast<uint32_t>(stream.size()), stream.data(), 4, 8, &got, samples);
        benchmark::DoNotOptimize(samples);
    }
    if (got != 32) state.SkipWithError("wrong sample count");
    const double busUs = static_cast<double>(bench.clock.NowMicroseconds() - startUs) / static_cast<double>(state.iterations());
    state.counters["modelled_bus_us"] = busUs;
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
}

}  // namespace

BENCHMARK_CAPTURE(ExchangeOneInstruction, atmega16_delay0, "ATmega16", 0);
BENCHMARK_CAPTURE(ExchangeOneInstruction, atmega16_delay63, "ATmega16", 63);
BENCHMARK_CAPTURE(ExchangeOneInstruction, at89s52_delay0, "AT89S52", 0);
BENCHMARK_CAPTURE(ExchangeOneInstruction, no_chip_delay0, "", 0);
