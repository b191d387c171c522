#include "SimClock.h"

void TSimClock::Sleep(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nowUs_ += static_cast<uint64_t>(milliseconds) * 1000;
    sleptMs_ += milliseconds;
    ++sleepCalls_;
}

uint32_t TSimClock::GetTickCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(nowUs_ / 1000);
}

void TSimClock::AdvanceMicroseconds(uint64_t us)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nowUs_ += us;
}

uint64_t TSimClock::NowMicroseconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nowUs_;
}

uint64_t TSimClock::TotalSleptMilliseconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleptMs_;
}

uint32_t TSimClock::SleepCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleepCalls_;
}

void TSimClock::ResetCounters()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sleptMs_ = 0;
    sleepCalls_ = 0;
}
