#pragma once
// The failure sound: one long low beep.
namespace tarn {

class TBeepError {
public:
    static void Start();  // plays on a thread of its own and returns at once
    static void Execute();
};

}  // namespace tarn
