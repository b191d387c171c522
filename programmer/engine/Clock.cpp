#include "Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tarn {
namespace {

class SystemClock final : public IClock {
public:
    void Sleep(uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    uint32_t GetTickCount() override
    {
        using namespace std::chrono;
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

SystemClock g_system;
std::atomic<IClock*> g_clock{&g_system};

}  // namespace

IClock& Clock() { return *g_clock.load(); }
void SetClock(IClock* clock) { g_clock.store(clock ? clock : &g_system); }

}  // namespace tarn
