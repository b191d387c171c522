#pragma once
// Noticing that the device behind an open port has gone (a USB serial adapter pulled out), and that
// it has come back.
#include "KeshComm.h"

#include <string>

namespace tavrel {

// True when the handle reports a hang-up or an error, or when the device node of the port's path
// no longer exists. A port that is merely quiet is not gone.
bool PortDeviceGone(CommHandle handle, const std::string& devicePath);

// True when the device node of a port's path exists (again). Windows names no node: true, and the
// opening itself tells.
bool PortDevicePresent(const std::string& devicePath);

}  // namespace tavrel
