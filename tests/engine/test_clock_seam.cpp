// The clock seam: waits of the programmer go to the installed clock, and the virtual clock
// advances without waiting.
#include <gtest/gtest.h>

#include <chrono>

#include "Clock.h"
#include "SimClock.h"

TEST(ClockSeam, VirtualClockAdvancesWithoutWaiting)
{
    TSimClock sim;
    tarn::SetClock(&sim);
    auto start = std::chrono::steady_clock::now();
    tarn::Sleep(500);
    tarn::Sleep(20);
    auto elapsed = std::chrono::steady_clock::now() - start;
    tarn::SetClock(nullptr);

    EXPECT_EQ(sim.TotalSleptMilliseconds(), 520u);
    EXPECT_EQ(sim.SleepCalls(), 2u);
    EXPECT_EQ(sim.GetTickCount(), 520u);
    EXPECT_LT(elapsed, std::chrono::milliseconds(100));
}

TEST(ClockSeam, NullRestoresSystemClock)
{
    TSimClock sim;
    tarn::SetClock(&sim);
    tarn::SetClock(nullptr);
    EXPECT_NE(&tarn::Clock(), static_cast<tarn::IClock*>(&sim));
}
