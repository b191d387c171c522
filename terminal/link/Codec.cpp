#include "Codec.h"

namespace tavrel {

const std::array<EscapeName, 12> EscapeNames = {{
    {0x5C, "\\\\"},
    {0x0A, "\\LF"},
    {0x0D, "\\CR"},
    {0x00, "\\NUL"},
    {0x01, "\\SOH"},
    {0x02, "\\STX"},
    {0x03, "\\ETX"},
    {0x04, "\\EOT"},
    {0x05, "\\ENQ"},
    {0x06, "\\ACK"},
    {0x15, "\\NAK"},
    {0x1B, "\\ESC"},
}};

TCheckSettings CheckSettings;

// Bodies follow; these placeholders only let the window code link.
int32_t ParseInput(const std::string&, bool, bool, ByteRun& out) { out.clear(); return -1; }
int32_t ParseInput(const QString& text, bool terminator, bool hex, ByteRun& out)
{
    return ParseInput(std::string(text.toLocal8Bit().constData()), terminator, hex, out);
}
bool AppendCheck(ByteRun&) { return false; }
uint16_t Crc16Modbus(const uint8_t*, size_t) { return 0; }
bool AssembleFrame(ByteRun&) { return false; }
QString CheckCaptionText(bool) { return QString(); }
std::string EscapeChar(uint8_t) { return std::string(); }

}  // namespace tavrel
