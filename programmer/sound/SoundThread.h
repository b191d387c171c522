#pragma once
// A sound plays on a short-lived thread of its own, so the window goes on while it sounds.
// Finished threads are joined by the next start and, at the latest, when the program ends, so no
// sound outlives the program and none is cut off in the middle.
#include <functional>

namespace tarn {

// Starts body on a new thread and returns at once.
void StartSoundThread(std::function<void()> body);
// Waits for every sound started so far (program end; tests).
void WaitForSounds();

}  // namespace tarn
