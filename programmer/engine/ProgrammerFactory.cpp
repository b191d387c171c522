#include "ProgrammerFactory.h"

#include <algorithm>
#include <cctype>

#include "AVRChips.h"
#include "AT89S5xProgrammer.h"

namespace {

template <class T>
std::unique_ptr<TISP> Make(IISPOwner* owner, TChipQuery* query, const std::string& name)
{
    return std::make_unique<T>(owner, query, name);
}

using Maker = std::unique_ptr<TISP> (*)(IISPOwner*, TChipQuery*, const std::string&);

struct Entry {
    const char* name;
    Maker make;
};

// Compared in this order; the first equal name wins.
constexpr Entry kEntries[] = {
    {"AT89S52", Make<T89S5XISP>},        {"AT89S51", Make<T89S5XISP>},
    {"ATMEGA8", Make<TATmega8Isp>},      {"ATMEGA16", Make<TATmega16Isp>},
    {"ATMEGA32", Make<TATmega32Isp>},    {"ATMEGA64", Make<TATmega64Isp>},
    {"ATMEGA128", Make<TATmega128Isp>},  {"ATMEGA8515", Make<TATmega8515Isp>},
    {"ATMEGA8535", Make<TATmega8515Isp>}, {"ATMEGA48", Make<TATmega48Isp>},
    {"ATMEGA88", Make<TATmega48Isp>},    {"ATMEGA168", Make<TATmega48Isp>},
    {"ATMEGA103", Make<TATmega103Isp>},  {"ATMEGA161", Make<TATmega161Isp>},
    {"ATMEGA162", Make<TATmega162Isp>},  {"ATTINY26", Make<TATtiny26Isp>},
    {"ATTINY2313", Make<TATtiny2313Isp>},
};

}  // namespace

std::unique_ptr<TISP> CreateProgrammer(IISPOwner* owner, TChipQuery* query, const std::string& chipName)
{
    std::string upper = chipName;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const Entry& e : kEntries)
        if (upper == e.name) return e.make(owner, query, chipName);
    return nullptr;
}
