#include "SimBench.h"

#include <chrono>
#include <thread>

#include "CH341DLL.h"

namespace tarn {

void TSimulatedBench::PacedClock::Sleep(uint32_t milliseconds)
{
    // The simulated chip lives on virtual time: its self-timed writes end when that time has passed.
    sim_.Sleep(milliseconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::unique_ptr<TSimulatedBench> TSimulatedBench::Create(const std::string& chipName, bool realWaits,
                                                         std::string& error)
{
    std::unique_ptr<TSimTarget> chip = CreateSimChip(chipName);
    if (!chip) {
        error = "unknown chip for the simulator: " + chipName;
        return nullptr;
    }
    std::unique_ptr<TSimulatedBench> bench(new TSimulatedBench());
    bench->adapter_ = std::make_unique<TSimAdapter>(bench->simClock_);
    bench->adapter_->AttachTarget(std::move(chip));
    CH341SetLibrary(bench->adapter_.get());
    if (realWaits) SetClock(&bench->paced_);
    else SetClock(&bench->simClock_);
    return bench;
}

TSimulatedBench::~TSimulatedBench()
{
    if (CH341GetLibrary() == adapter_.get()) CH341SetLibrary(nullptr);
    SetClock(nullptr);
}

}  // namespace tarn
