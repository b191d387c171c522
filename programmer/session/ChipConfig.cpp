#include "ChipConfig.h"

#include <algorithm>
#include <cctype>

#include "ChipTable.h"
#include "ISPProgrammer.h"

namespace tarn {
namespace {

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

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

bool HasFuseByte(const std::string& names)
{
    size_t start = 0;
    for (;;) {
        const size_t bar = names.find('|', start);
        const std::string name = names.substr(start, bar - start);
        if (!name.empty() && name != "NA") return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

namespace {

struct TLockOutRule {
    const char* name;
    int lockingValue;  // the bit value that locks the programmer out (0 = programmed)
    const char* effect;
    const char* effectEn;
};

constexpr TLockOutRule kLockOutRules[] = {
    {"SPIEN", 1, "SPIEN未编程：串行编程被关闭，此后本下载器无法再读写芯片",
     "SPIEN unprogrammed: serial programming is disabled"},
    {"RSTDISBL", 0, "RSTDISBL已编程：复位引脚改作普通I/O口，此后无法再进入串行编程",
     "RSTDISBL programmed: the reset pin becomes an I/O pin and serial programming can no longer be entered"},
    {"DWEN", 0, "DWEN已编程：复位引脚用于debugWIRE，此后无法再进入串行编程",
     "DWEN programmed: the reset pin is taken by debugWIRE and serial programming can no longer be entered"},
};

void FindLockOuts(const std::string& names, uint8_t value, std::vector<TLockOutBit>& found)
{
    size_t start = 0;
    for (int bit = 0; bit < 8; ++bit) {  // bit 0's name comes first
        const size_t bar = names.find('|', start);
        const std::string name = Upper(names.substr(start, bar - start));
        for (const TLockOutRule& rule : kLockOutRules)
            if (name == rule.name && ((value >> bit) & 1) == rule.lockingValue)
                found.push_back({rule.name, rule.effect, rule.effectEn});
        if (bar == std::string::npos) return;
        start = bar + 1;
    }
}

}  // namespace

std::vector<TLockOutBit> LockOutBits(const TISP& p, uint8_t low, uint8_t high, uint8_t extended)
{
    std::vector<TLockOutBit> found;
    FindLockOuts(p.fuseLName, low, found);
    FindLockOuts(p.fuseHName, high, found);
    if (p.haveExtend) FindLockOuts(p.fuseEName, extended, found);
    return found;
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
