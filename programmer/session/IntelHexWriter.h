#pragma once
// A byte image written out as Intel HEX, the way the usual tool chains write it: 16 data bytes a
// record, an extended linear address record (04) before data above 64 KB, the end record last,
// CR LF line ends. What the HEX reader of the firmware files loads back byte for byte.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

std::string IntelHexText(const std::vector<uint8_t>& image);
// Creates (or replaces) path with the HEX text of image; on failure false and error names the file.
bool SaveHexFile(const std::string& path, const std::vector<uint8_t>& image, std::string& error);

}  // namespace tarn
