// Host time of one instruction exchange (a 247-byte stream, eight answers of four samples)
// through the USB library's own logic over a bus-less transport, against the simulated adapter
// alone: what the planning, checking and bookkeeping of an exchange cost on top of the bus.
#include <benchmark/benchmark.h>

#include <memory>

#include "CH341Usb.h"
#include "SimAdapter.h"
#include "SimClock.h"
#include "usb_fake_transport.h"
#include "usb_stream.h"

namespace {

struct Bench {
    TSimClock clock;
    TSimAdapter adapter{clock};
    std::unique_ptr<ch341::TCH341Usb> library;
    uint8_t stream[256] = {};
    uint32_t length = 0;

    Bench()
    {
        adapter.AttachTarget(CreateSimChip("ATmega16"));
        auto transport = std::make_unique<FakeUsbTransport>(
            [this](const uint8_t* p, size_t n, std::vector<uint8_t>& s) { return adapter.ExecutePacket(p, n, s); });
        transport->keepOuts = false;
        library = std::make_unique<ch341::TCH341Usb>(std::move(transport));
        library->OpenDevice(0);
        adapter.OpenDevice(0);
        const uint8_t instr[4] = {0x30, 0x00, 0x01, 0x00};
        length = BuildInstructionStream(instr, 63, true, stream);
    }
};

void BM_ExchangeThroughUsbLogic(benchmark::State& state)
{
    Bench bench;
    uint8_t samples[256];
    for (auto _ : state) {
        uint32_t readLength = 0;
        const bool ok = bench.library->WriteRead(0, bench.length, bench.stream, 4, 8, &readLength, samples);
        benchmark::DoNotOptimize(ok);
        if (!ok || readLength != 32) state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_ExchangeThroughUsbLogic);

void BM_ExchangeSimulatedAdapterAlone(benchmark::State& state)
{
    Bench bench;
    uint8_t samples[256];
    for (auto _ : state) {
        uint32_t readLength = 0;
        const bool ok = bench.adapter.WriteRead(0, bench.length, bench.stream, 4, 8, &readLength, samples);
        benchmark::DoNotOptimize(ok);
        if (!ok || readLength != 32) state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_ExchangeSimulatedAdapterAlone);

}  // namespace
