#pragma once
// The programmer object for a chip name of the chip list.
#include <memory>
#include <string>

#include "ISPProgrammer.h"

// Upper-cases chipName and creates the class that serves it, passing the name as given;
// nullptr for a name that no class serves.
std::unique_ptr<TISP> CreateProgrammer(IISPOwner* owner, TChipQuery* query, const std::string& chipName);
