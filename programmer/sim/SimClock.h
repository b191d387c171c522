#pragma once
// Virtual time for the simulated adapter: Sleep advances it at once, the adapter advances it by
// the bus time of each exchange and by the wait commands of the stream. Tests never wait.
#include <cstdint>
#include <mutex>

#include "Clock.h"

class TSimClock final : public tarn::IClock {
public:
    void Sleep(uint32_t milliseconds) override;
    uint32_t GetTickCount() override;

    void AdvanceMicroseconds(uint64_t us);
    uint64_t NowMicroseconds() const;
    uint64_t TotalSleptMilliseconds() const;  // sum of every Sleep since creation or Reset
    uint32_t SleepCalls() const;
    void ResetCounters();

private:
    mutable std::mutex mutex_;
    uint64_t nowUs_ = 0;
    uint64_t sleptMs_ = 0;
    uint32_t sleepCalls_ = 0;
};
