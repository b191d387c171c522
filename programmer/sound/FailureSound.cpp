#include "FailureSound.h"

#include "Beep.h"
#include "SoundThread.h"

namespace tarn {

void TBeepError::Start() { StartSoundThread(&TBeepError::Execute); }

void TBeepError::Execute() { Beep(410, 150); }

}  // namespace tarn
