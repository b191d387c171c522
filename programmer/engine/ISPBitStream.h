#pragma once
// The SPI bit stream shared by both programmer families: each instruction byte becomes two UIO
// stream packets that clock its bits out on MOSI and sample MISO while the clock is high.
#include <cstdint>

class TISP;

namespace isp {

// Line bits of the adapter's data lines (bit k is line Dk).
constexpr uint8_t kReset = 0x02;  // D1
constexpr uint8_t kSck = 0x08;    // D3
constexpr uint8_t kMosi = 0x20;   // D5
constexpr uint8_t kMiso = 0x80;   // D7 of a sample

struct StreamVariant {
    uint8_t resetLevel;          // reset line held during the instruction: 0 or kReset
    bool alwaysTrailingDelay;    // a wait command closes packet B even at delay 0
};

constexpr StreamVariant kAvrStream{0x00, true};
constexpr StreamVariant k89S5xStream{kReset, false};

// Fills the slots 0..count-1 of isp.streamBuf from isp.instr; returns the write length L.
uint32_t BuildStream(TISP& isp, int32_t count, const StreamVariant& variant);

// isp.reply[0..count-1] from the samples of an exchange in isp.sampleBuf.
void DecodeReply(TISP& isp, int32_t count);

// Builds the stream, exchanges it and decodes the samples into isp.reply[0..count-1].
// On any failure reply stays as it was.
bool ExchangeBytes(TISP& isp, int32_t count, const StreamVariant& variant);

// Sends one three-byte packet that sets the outputs (reset, clock, data lines).
void SendOutputs(TISP& isp, uint8_t outputs);

// How a family enters programming mode: the reset sequence (first outputs, wait, second outputs,
// wait) and the programming enable instruction, whose reply carries an echo when the chip is in step.
struct ProgrammingEnable {
    uint8_t firstOutputs;
    uint8_t secondOutputs;
    uint32_t waitMs;
    int echoByte;  // reply byte of the echo
    uint8_t echo;
};
// A chip whose clock slipped out of step takes a few reset pulses to come back; avrdude tries as often.
constexpr int kEnableTries = 32;

// Reset sequence and programming enable, repeated until the chip echoes, at most kEnableTries
// times. False, after a message box, when an exchange fails or the echo never comes: the chip is
// not listening and nothing more should be sent to it. Bytes 2 and 3 of the instruction are left
// as they were (the chip ignores them).
bool EnterProgramming(TISP& isp, const ProgrammingEnable& enable);

}  // namespace isp
