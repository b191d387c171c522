#pragma once
// The programmer object for a chip name of the chip list.
#include <memory>
#include <string>

#include "ISPProgrammer.h"

// Creates the class that serves chipName's row of the chip table (matched ignoring case), passing
// the name as given; nullptr for a name without a row.
std::unique_ptr<TISP> CreateProgrammer(IISPOwner* owner, TChipQuery* query, const std::string& chipName);
