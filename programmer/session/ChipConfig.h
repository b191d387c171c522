#pragma once
// The chip configuration bytes as eight named boxes each (low, high and extended fuse, lock).
// Box k stands for bit 7 - k; a checked box is a programmed bit (0). The AT89S5x lock group is the
// exception: boxes 6 and 7 hold a lock mode (worth 2 and 1). Widget-free, so the window and the
// command line map boxes and bytes the same way.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TISP;

namespace tarn {

struct TCheckGroupModel {
    std::array<std::string, 8> caption;
    std::array<bool, 8> enabled{};
    std::array<bool, 8> checked{};
};

struct TChipConfigModel {
    TCheckGroupModel fuseLow, fuseHigh, fuseExtend, lock;
};

// The names the groups carry before the first chip is loaded.
TChipConfigModel InitialChipConfig();

// Names the boxes from a name string (bit 0's name first, "|" between names) and marks them from
// the default byte; hasDefault false clears every mark (the lock group).
void NameGroup(TCheckGroupModel& group, const std::string& names, uint8_t defaultByte, bool hasDefault);
// All four groups from a programmer object's descriptor.
TChipConfigModel ChipConfigFromDescriptor(const TISP& programmer);

// Bit rule: checked box k <=> bit 7 - k is 0.
void ShowByte(uint8_t value, std::array<bool, 8>& checked);
uint8_t CollectByte(const std::array<bool, 8>& checked);

// The chip has the fuse byte these names describe: not every one of them is "NA" (ATmega161 has
// only its low byte).
bool HasFuseByte(const std::string& names);

// A fuse bit whose value about to be written would end serial programming: this programmer could
// not reach the chip again.
struct TLockOutBit {
    std::string name;      // "SPIEN", "RSTDISBL" or "DWEN", as the descriptor names it
    std::string effect;    // what the value does, for the window's question
    std::string effectEn;  // the same for the command line's refusal
};
// The bits of low, high and (on a chip that has it) extended that would lock the programmer out,
// found by their names in the descriptor, so every chip that names them is covered.
std::vector<TLockOutBit> LockOutBits(const TISP& programmer, uint8_t low, uint8_t high, uint8_t extended);

// The chip table's row of the name (any case) is an AT89S51/52: the lock group holds a lock mode.
bool IsAT89S5x(const std::string& chipName);
// The same family, as the one without fuses, EEPROM and calibration bytes.
bool IsAT89S(const std::string& chipName);

// The lock byte read from the chip into the boxes, and the byte (or AT89S5x lock mode) to write.
void ShowLockBits(const std::string& chipName, uint8_t value, std::array<bool, 8>& checked);
uint8_t CollectLockBits(const std::string& chipName, const std::array<bool, 8>& checked);

}  // namespace tarn
