#include "Beep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tarn {
namespace {

class SystemBeeper final : public IBeeper {
public:
    void Beep(uint32_t frequency, uint32_t milliseconds) override { SystemBeep(frequency, milliseconds); }
    void Pause(uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

SystemBeeper g_system;
std::atomic<IBeeper*> g_beeper{&g_system};

}  // namespace

IBeeper& Beeper() { return *g_beeper.load(); }
void SetBeeper(IBeeper* beeper) { g_beeper.store(beeper ? beeper : &g_system); }

}  // namespace tarn
