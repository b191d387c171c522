#pragma once
// Every wait and millisecond tick of the programmer goes through one clock, so that the simulator
// can run on virtual time and tests never wait for real.
#include <cstdint>

namespace tarn {

class IClock {
public:
    virtual ~IClock() = default;
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual uint32_t GetTickCount() = 0;  // milliseconds, wraps like the Win32 call
};

IClock& Clock();
void SetClock(IClock* clock);  // not owned; nullptr restores the system clock

inline void Sleep(uint32_t milliseconds) { Clock().Sleep(milliseconds); }
inline uint32_t GetTickCount() { return Clock().GetTickCount(); }

}  // namespace tarn
