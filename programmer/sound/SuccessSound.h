#pragma once
// The success sound: three short high beeps.
namespace tarn {

class TBeepOk {
public:
    static void Start();  // plays on a thread of its own and returns at once
    static void Execute();
};

}  // namespace tarn
