#include "SuccessSound.h"

#include "Beep.h"
#include "SoundThread.h"

namespace tarn {

void TBeepOk::Start() { StartSoundThread(&TBeepOk::Execute); }

void TBeepOk::Execute()
{
    Beep(2000, 30);
    BeepPause(100);
    Beep(2000, 30);
    BeepPause(100);
    Beep(2000, 30);
}

}  // namespace tarn
