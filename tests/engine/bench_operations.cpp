// For every chip of the list: bus exchanges and fixed waits of a full flash write, a full flash
// read and a full EEPROM write, and the time they add up to at 1 ms per exchange. The adapter
// here only counts (every exchange answers with idle samples), so the figures are those of the
// operations themselves; the descriptors come from ChipList.db.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "CH341DLL.h"
#include "ChipQuery.h"
#include "ChipTable.h"
#include "Messages.h"
#include "ProgrammerFactory.h"
#include "SimClock.h"
#include "support_fakes.h"

namespace {

class CountingAdapter final : public ICH341Library {
public:
    intptr_t OpenDevice(uint32_t) override { return 1; }
    void CloseDevice(uint32_t) override {}
    bool WriteData(uint32_t, const void*, uint32_t*) override
    {
        ++packets;
        return true;
    }
    bool WriteRead(uint32_t, uint32_t length, const void* stream, uint32_t step, uint32_t times,
                   uint32_t* readLength, void* readBuffer) override
    {
        ++exchanges;
        std::memset(readBuffer, 0xFF, step * times);
        *readLength = step * times;
        // The programming enable is answered as a chip in step answers it (0x53 echoed in the
        // third byte, 0x69 in the fourth), so that every operation gets past it.
        const auto* p = static_cast<const uint8_t*>(stream);
        const std::vector<uint8_t> mosi = DecodeMosi(std::vector<uint8_t>(p, p + length));
        if (mosi.size() >= 2 && mosi[0] == 0xAC && mosi[1] == 0x53) {
            auto* samples = static_cast<uint8_t*>(readBuffer);
            for (int bit = 0; bit < 8; ++bit) {
                samples[16 + bit] = ((0x53 >> (7 - bit)) & 1) ? 0xFF : 0x00;
                samples[24 + bit] = ((0x69 >> (7 - bit)) & 1) ? 0xFF : 0x00;
            }
        }
        return true;
    }
    bool SetDeviceNotify(uint32_t, const char*, CH341NotifyRoutine) override { return true; }
    uint64_t exchanges = 0, packets = 0;
};

enum class Op { WriteFlash, ReadFlash, WriteEEPROM };

void Operation(benchmark::State& state, const std::string& chip, Op op)
{
    CountingAdapter adapter;
    TSimClock clock;
    CH341SetLibrary(&adapter);
    tarn::SetClock(&clock);
    std::string message;
    tarn::SetMessageHandler([&](const std::string& text, const std::string&, bool) { message = text; });
    TChipQuery query;
    auto isp = CreateProgrammer(nullptr, &query, chip);
    bool ok = isp && !isp->chipID.empty();
    const size_t size = !ok ? 0 : op == Op::WriteEEPROM ? static_cast<size_t>(isp->eepromSize)
                                                        : static_cast<size_t>(isp->flashSize);
    std::vector<uint8_t> buf(size, 0xA5);
    uint64_t exchanges = 0, waitsMs = 0;
    for (auto _ : state) {
        if (!ok) break;
        adapter.exchanges = 0;
        clock.ResetCounters();
        switch (op) {
        case Op::WriteFlash: ok = isp->WriteFlash(buf.data(), static_cast<int32_t>(size)); break;
        case Op::ReadFlash: ok = isp->ReadFlash(buf.data()); break;
        case Op::WriteEEPROM: ok = isp->WriteEEPROM(buf.data(), static_cast<int32_t>(size)); break;
        }
        exchanges = adapter.exchanges;
        waitsMs = clock.TotalSleptMilliseconds();
    }
    tarn::SetMessageHandler({});
    tarn::SetClock(nullptr);
    CH341SetLibrary(nullptr);
    if (!ok) {
        state.SkipWithError((message.empty() ? std::string("no descriptor row") : message).c_str());
        return;
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["exchanges"] = static_cast<double>(exchanges);
    state.counters["waits_s"] = static_cast<double>(waitsMs) / 1000.0;
    state.counters["total_s_at_1ms"] = static_cast<double>(exchanges + waitsMs) / 1000.0;
}

int Register()
{
    for (const std::string& chip : ChipListNames()) {
        const bool at89 = FindChipRow(chip)->IsAT89S5x();
        for (Op op : {Op::WriteFlash, Op::ReadFlash, Op::WriteEEPROM}) {
            if (at89 && op == Op::WriteEEPROM) continue;  // no EEPROM
            const char* what = op == Op::WriteFlash ? "WriteFlash/" : op == Op::ReadFlash ? "ReadFlash/" : "WriteEEPROM/";
            benchmark::RegisterBenchmark((what + chip).c_str(), [chip, op](benchmark::State& s) { Operation(s, chip, op); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

const int registered = Register();

}  // namespace
