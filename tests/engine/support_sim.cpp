#include "support_sim.h"

#include "CH341DLL.h"
#include "Clock.h"

SimRig::SimRig(const std::string& chipName)
{
    if (!chipName.empty()) {
        adapter.AttachTarget(CreateSimChip(chipName));
        chip = adapter.Target();
        info = FindSimChipInfo(chipName);
    }
    CH341SetLibrary(&adapter);
    tarn::SetClock(&clock);
    CH341OpenDevice(0);
    const uint8_t directions[3] = {0xAB, 0x6A, 0x20};
    uint32_t length = 3;
    CH341WriteData(0, directions, &length);
}

SimRig::~SimRig()
{
    tarn::SetClock(nullptr);
    CH341SetLibrary(nullptr);
}

std::string ChipDatabasePath() { return std::string(TT_BIN_DIR) + "/ChipList.db"; }
