#pragma once
// The beep seam: Beep(frequency, milliseconds) blocks its caller for the tone's length, like the
// system beep. The real beeper plays a tone on the default sound device (silent without one);
// tests install a recorder instead.
#include <cstdint>

namespace tarn {

class IBeeper {
public:
    virtual ~IBeeper() = default;
    virtual void Beep(uint32_t frequency, uint32_t milliseconds) = 0;
    // The silence between two beeps of one sound.
    virtual void Pause(uint32_t milliseconds) = 0;
};

IBeeper& Beeper();
void SetBeeper(IBeeper* beeper);  // not owned; nullptr restores the system beeper

inline void Beep(uint32_t frequency, uint32_t milliseconds) { Beeper().Beep(frequency, milliseconds); }
inline void BeepPause(uint32_t milliseconds) { Beeper().Pause(milliseconds); }

// The platform's tone: ALSA on Linux, the Win32 Beep on Windows, nothing elsewhere.
void SystemBeep(uint32_t frequency, uint32_t milliseconds);

}  // namespace tarn
