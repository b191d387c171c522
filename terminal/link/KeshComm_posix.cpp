#include "KeshComm.h"

namespace tavrel {
// Bodies follow; these placeholders only let the window code link.
TKeshComm* Comm = nullptr;
TKeshComm::TKeshComm() {}
TKeshComm::~TKeshComm() {}
bool TKeshComm::Open(int32_t) { return false; }
void TKeshComm::Close() {}
bool TKeshComm::SetBaudRate(int32_t, bool) { return false; }
bool TKeshComm::SetDataBits(uint8_t, bool) { return false; }
bool TKeshComm::SetParity(uint8_t, bool) { return false; }
bool TKeshComm::SetStopBits(uint8_t, bool) { return false; }
bool TKeshComm::ApplyParams() { return false; }
bool TKeshComm::SetDTR(bool) { return false; }
bool TKeshComm::SetRTS(bool) { return false; }
uint32_t TKeshComm::InQueue() { return 0; }
bool TKeshComm::Write(const uint8_t*, uint32_t) { return false; }
bool TKeshComm::Read(uint8_t*, uint32_t, uint32_t& count) { count = 0; return false; }
std::string TKeshComm::DevicePath(int32_t) { return std::string(); }
bool SaveRestoreDCB(bool) { return false; }
}  // namespace tavrel
