#pragma once
// The simulated adapter with one simulated chip, installed as the adapter library and the clock
// for as long as the bench lives (--simulate, tests, benchmarks).
#include <memory>
#include <string>

#include "Clock.h"
#include "SimAdapter.h"
#include "SimClock.h"

namespace tarn {

class TSimulatedBench {
public:
    // realWaits: the programmer's sleeps also pass in real time (the interactive window), while an
    // exchange with the adapter costs only virtual time. Without it everything is virtual (tests).
    // Returns nullptr with error for a chip name the simulator does not know.
    static std::unique_ptr<TSimulatedBench> Create(const std::string& chipName, bool realWaits, std::string& error);
    ~TSimulatedBench();

    TSimAdapter& Adapter() { return *adapter_; }
    TSimClock& VirtualClock() { return simClock_; }

private:
    class PacedClock final : public IClock {
    public:
        explicit PacedClock(TSimClock& sim) : sim_(sim) {}
        void Sleep(uint32_t milliseconds) override;
        uint32_t GetTickCount() override { return sim_.GetTickCount(); }

    private:
        TSimClock& sim_;
    };

    TSimulatedBench() : paced_(simClock_) {}
    TSimClock simClock_;
    PacedClock paced_;
    std::unique_ptr<TSimAdapter> adapter_;
};

}  // namespace tarn
