#include "ChipConfig.h"

#include "ChipTable.h"
#include "ISPProgrammer.h"

namespace tarn {
namespace {

void SetNames(TCheckGroupModel& g, std::initializer_list<const char*> names)
{
    int k = 0;
    for (const char* n : names) {
        g.caption[k] = n;
        g.enabled[k] = std::string(n) != "NA";
        g.checked[k] = false;
        ++k;
    }
}

}  // namespace

TChipConfigModel InitialChipConfig()
{
    TChipConfigModel m;
    SetNames(m.fuseLow, {"BODLEVEL", "BODEN", "SUT1", "STU0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"});
    SetNames(m.fuseHigh, {"RSTDISBL", "WDTON", "NA", "CKOPT", "EESAVE", "BOOTSZ1", "BOOTSZ0", "BOOTRST"});
    SetNames(m.fuseExtend, {"NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"});
    SetNames(m.lock, {"NA", "NA", "BLB12", "BLB11", "BLB02", "BLB01", "LB2", "LB1"});
    return m;
}

void NameGroup(TCheckGroupModel& group, const std::string& names, uint8_t defaultByte, bool hasDefault)
{
    std::string rest = names;
    for (int i = 0; i < 7; ++i) {
        std::string name;
        size_t bar = rest.find('|');
        if (bar != std::string::npos) {
            name = rest.substr(0, bar);
            rest = rest.substr(bar + 1);
        }
        const int box = 7 - i;
        group.caption[box] = name;
        group.enabled[box] = name != "NA";
        group.checked[box] = hasDefault && ((defaultByte >> i) & 1) == 0;
    }
    group.caption[0] = rest;
    group.enabled[0] = rest != "NA";
    group.checked[0] = hasDefault && ((defaultByte >> 7) & 1) == 0;
}

TChipConfigModel ChipConfigFromDescriptor(const TISP& p)
{
    TChipConfigModel m;
    NameGroup(m.fuseLow, p.fuseLName, p.DefaultFuseLow(), true);
    NameGroup(m.fuseHigh, p.fuseHName, p.DefaultFuseHigh(), true);
    NameGroup(m.fuseExtend, p.fuseEName, p.DefaultFuseExtended(), true);
    NameGroup(m.lock, p.lockName, 0, false);
    return m;
}

void ShowByte(uint8_t value, std::array<bool, 8>& checked)
{
    for (int k = 0; k < 8; ++k) checked[k] = ((value >> (7 - k)) & 1) == 0;
}

uint8_t CollectByte(const std::array<bool, 8>& checked)
{
    uint8_t v = 0;
    for (int k = 0; k < 8; ++k)
        if (!checked[k]) v |= static_cast<uint8_t>(1u << (7 - k));
    return v;
}

bool IsAT89S5x(const std::string& chipName)
{
    const TChipRow* row = FindChipRow(chipName);
    return row != nullptr && row->IsAT89S5x();
}
bool IsAT89S(const std::string& chipName) { return IsAT89S5x(chipName); }

void ShowLockBits(const std::string& chipName, uint8_t value, std::array<bool, 8>& checked)
{
    if (!IsAT89S5x(chipName)) {
        ShowByte(value, checked);
        return;
    }
    if (value & 0x10) {  // mode 3
        checked[7] = true;
        checked[6] = true;
    } else if (value & 0x08) {  // mode 2
        checked[7] = false;
        checked[6] = true;
    } else if (value & 0x04) {  // mode 1
        checked[7] = true;
        checked[6] = false;
    } else {
        checked[7] = false;
        checked[6] = false;
    }
}

uint8_t CollectLockBits(const std::string& chipName, const std::array<bool, 8>& checked)
{
    if (!IsAT89S5x(chipName)) return CollectByte(checked);
    return static_cast<uint8_t>((checked[6] ? 2 : 0) + (checked[7] ? 1 : 0));
}

}  // namespace tarn
