#include "ISPBitStream.h"

#include <string>

#include "CH341DLL.h"
#include "Clock.h"
#include "ISPProgrammer.h"
#include "Messages.h"

namespace isp {
namespace {

constexpr uint8_t kStart = 0xAB;
constexpr uint8_t kOut = 0x80;
constexpr uint8_t kWait = 0xC0;
constexpr uint8_t kSample = 0x00;
constexpr uint8_t kEnd = 0x20;

// Emits the clock cycles of four bits (most significant first); returns the next free position.
int EmitNibble(uint8_t* p, int pos, uint8_t byte, int firstBit, uint8_t r, int delay)
{
    for (int b = firstBit; b > firstBit - 4; --b) {
        const uint8_t data = static_cast<uint8_t>(kOut + r + (((byte >> b) & 1) ? kMosi : 0));
        p[pos++] = data;  // clock low, data set up
        if (delay > 0) p[pos++] = static_cast<uint8_t>(kWait + delay);
        p[pos++] = static_cast<uint8_t>(data + kSck);  // clock high: the target reads MOSI
        if (delay > 0) p[pos++] = static_cast<uint8_t>(kWait + delay);
        p[pos++] = kSample;
    }
    return pos;
}

}  // namespace

uint32_t BuildStream(TISP& isp, int32_t count, const StreamVariant& v)
{
    // The wait command carries six bits; the window never sets more than 63.
    const int delay = isp.delay < 0 ? 0 : (isp.delay > 63 ? 63 : isp.delay);
    int lastB = 0;  // length of the last packet B without its end command
    for (int j = 0; j < count; ++j) {
        const uint8_t byte = isp.instr[j];
        uint8_t* a = isp.streamBuf + j * 64;
        int pos = 0;
        a[pos++] = kStart;
        pos = EmitNibble(a, pos, byte, 7, v.resetLevel, delay);
        a[pos++] = kEnd;

        uint8_t* b = a + 32;
        pos = 0;
        b[pos++] = kStart;
        pos = EmitNibble(b, pos, byte, 3, v.resetLevel, delay);
        // Clock low again after the last bit, leaving bit 0 on MOSI.
        b[pos++] = static_cast<uint8_t>(kOut + v.resetLevel + ((byte & 1) ? kMosi : 0));
        if (v.alwaysTrailingDelay || delay > 0) b[pos++] = static_cast<uint8_t>(kWait + delay);
        lastB = pos;
        b[pos++] = kEnd;
    }
    return static_cast<uint32_t>((count - 1) * 64 + 32 + lastB);
}

bool ExchangeBytes(TISP& isp, int32_t count, const StreamVariant& v)
{
    if (count < 1 || count > 4) return false;  // the stream area holds four slots
    const uint32_t length = BuildStream(isp, count, v);
    uint32_t readLength = 0;
    if (!CH341WriteRead(isp.deviceIndex, length, isp.streamBuf, 4, 2 * static_cast<uint32_t>(count),
                        &readLength, isp.sampleBuf))
        return false;
    if (readLength != 8 * static_cast<uint32_t>(count)) return false;
    DecodeReply(isp, count);
    return true;
}

void DecodeReply(TISP& isp, int32_t count)
{
    for (int k = 0; k < count; ++k) {
        uint8_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = static_cast<uint8_t>((value << 1) | ((isp.sampleBuf[8 * k + i] & kMiso) ? 1 : 0));
        isp.reply[k] = value;
    }
}

void SendOutputs(TISP& isp, uint8_t outputs)
{
    uint8_t packet[3] = {kStart, static_cast<uint8_t>(kOut + outputs), kEnd};
    uint32_t length = sizeof packet;
    CH341WriteData(isp.deviceIndex, packet, &length);
}

bool EnterProgramming(TISP& isp, const ProgrammingEnable& e)
{
    for (int attempt = 0; attempt < kEnableTries; ++attempt) {
        // The reset sequence doubles as the positive reset pulse the data sheets prescribe
        // before a new programming enable when the echo was missing.
        SendOutputs(isp, e.firstOutputs);
        tarn::Sleep(e.waitMs);
        SendOutputs(isp, e.secondOutputs);
        tarn::Sleep(e.waitMs);
        isp.instr[0] = 0xAC;
        isp.instr[1] = 0x53;
        if (!isp.SckBytes(4)) {
            tarn::ShowMessage("PrepareISP SckBytes() Error");
            return false;
        }
        if (isp.reply[e.echoByte] == e.echo) return true;
    }
    tarn::ShowMessage("PrepareISP() Error: the chip did not answer the programming enable instruction in " +
                      std::to_string(kEnableTries) +
                      " tries; check the connection, the chip's clock and the speed setting");
    return false;
}

}  // namespace isp
