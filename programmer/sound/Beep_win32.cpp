#include "Beep.h"

#include <windows.h>

namespace tarn {

void SystemBeep(uint32_t frequency, uint32_t milliseconds)
{
    ::Beep(static_cast<DWORD>(frequency), static_cast<DWORD>(milliseconds));
}

}  // namespace tarn
