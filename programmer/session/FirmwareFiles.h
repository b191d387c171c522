#pragma once
// Firmware images on disk: Intel HEX and raw binary files read into a byte image whose byte i is
// the content of address i, and the read buffer written out as a raw binary file. No widgets here,
// so the window and the command line load files the same way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Largest image a file may give. The biggest chip has 128 KB of flash; the bound only keeps a
// stray far HEX address (an EEPROM section at 0x810000, an ARM file) or an endless device file
// from asking for gigabytes.
constexpr size_t kMaxHexImage = 16u * 1024 * 1024;
// Binary files pass through a staging array of this size on their way into the image.
constexpr size_t kBinStagingSize = 8192;

// ".hex" in any letter case.
bool IsHexFileName(const std::string& path);

// Intel HEX text into image. Data records (00) fill the image, extended segment (02) and extended
// linear (04) address records move the base, start address records (03, 05) are skipped and the
// end record (01) stops the reading. Gaps are 0x00, records may come in any order and later ones
// overwrite earlier ones; lines that do not start with ':' are skipped, and so is a UTF-8
// byte-order mark before the first line. Every record's checksum is checked. On any fault: false,
// error names the line, and image is left as it was.
bool ParseIntelHex(std::string_view text, std::vector<uint8_t>& image, std::string& error);

// The files themselves; paths are UTF-8. On failure: false, error names the file or the line,
// and image is left as it was.
bool LoadHexFile(const std::string& path, std::vector<uint8_t>& image, std::string& error);
bool LoadBinFile(const std::string& path, std::vector<uint8_t>& image, std::string& error);
// The same in two steps, so that a caller can tell whether the file changed since it was loaded:
// the file's bytes as they are on disk, and the image they give (Intel HEX when hex).
bool ReadFirmwareBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool FirmwareImage(const std::vector<uint8_t>& bytes, bool hex, std::vector<uint8_t>& image, std::string& error);
// Creates (or replaces) path with exactly the bytes of data.
bool SaveBinFile(const std::string& path, const std::vector<uint8_t>& data, std::string& error);

bool FileExists(const std::string& path);

}  // namespace tarn
