#pragma once
// A programmer bench on the simulated adapter: virtual clock, adapter with a simulated chip,
// both installed, the adapter opened and its line directions set as the window does.
#include <memory>
#include <string>

#include "SimAdapter.h"
#include "SimChips.h"
#include "SimClock.h"
#include "support_fakes.h"

struct SimRig {
    explicit SimRig(const std::string& chip);  // empty: no chip attached
    ~SimRig();
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    TSimClock clock;
    TSimAdapter adapter{clock};
    MessageRecorder messages;
    FakeOwner owner;
    TSimTarget* chip = nullptr;
    const TSimChipInfo* info = nullptr;  // the data sheet values the simulated chip holds
};

// The path of ChipList.db beside the test executables.
std::string ChipDatabasePath();
