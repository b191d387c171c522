// Platforms without a sound back end keep the beep's length in silence.
#if !defined(_WIN32) && !defined(TT_HAVE_ALSA)
#include <chrono>
#include <thread>

#include "Beep.h"

namespace tarn {

void SystemBeep(uint32_t, uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace tarn
#endif
