#include "ProgrammerFactory.h"

#include "AVRChips.h"
#include "AT89S5xProgrammer.h"
#include "ChipTable.h"

namespace {

template <class T>
std::unique_ptr<TISP> Make(IISPOwner* owner, TChipQuery* query, const std::string& name)
{
    return std::make_unique<T>(owner, query, name);
}

}  // namespace

std::unique_ptr<TISP> CreateProgrammer(IISPOwner* owner, TChipQuery* query, const std::string& chipName)
{
    const TChipRow* row = FindChipRow(chipName);
    if (row == nullptr) return nullptr;
    switch (row->chipClass) {
    case TChipClass::AT89S5x: return Make<T89S5XISP>(owner, query, chipName);
    case TChipClass::AVR: return Make<TAVRISP>(owner, query, chipName);
    case TChipClass::ATmega8: return Make<TATmega8Isp>(owner, query, chipName);
    case TChipClass::ATmega16: return Make<TATmega16Isp>(owner, query, chipName);
    case TChipClass::ATmega32: return Make<TATmega32Isp>(owner, query, chipName);
    case TChipClass::ATmega64: return Make<TATmega64Isp>(owner, query, chipName);
    case TChipClass::ATmega128: return Make<TATmega128Isp>(owner, query, chipName);
    case TChipClass::ATmega8515: return Make<TATmega8515Isp>(owner, query, chipName);
    case TChipClass::ATmega48: return Make<TATmega48Isp>(owner, query, chipName);
    case TChipClass::ATmega103: return Make<TATmega103Isp>(owner, query, chipName);
    case TChipClass::ATmega161: return Make<TATmega161Isp>(owner, query, chipName);
    case TChipClass::ATmega162: return Make<TATmega162Isp>(owner, query, chipName);
    case TChipClass::ATtiny26: return Make<TATtiny26Isp>(owner, query, chipName);
    case TChipClass::ATtiny2313: return Make<TATtiny2313Isp>(owner, query, chipName);
    }
    return nullptr;
}
