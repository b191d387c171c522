#pragma once
// The stream the programmer sends for one four-byte instruction, and the reply in its samples,
// built here by hand so that the adapter library is tested without the programmer's own code.
#include <cstddef>
#include <cstdint>

// The stream of one four-byte instruction as the programmer lays it out: per byte a 64-byte
// slot with packet A (bits 7..4) and packet B (bits 3..0); returns the write length.
inline uint32_t BuildInstructionStream(const uint8_t instr[4], int delay, bool avr, uint8_t stream[256])
{
    const uint8_t reset = avr ? 0x00 : 0x02;
    for (int j = 0; j < 4; ++j) {
        for (int half = 0; half < 2; ++half) {
            uint8_t* p = stream + j * 64 + half * 32;
            size_t n = 0;
            p[n++] = 0xAB;
            uint8_t mosi = 0;
            for (int k = 0; k < 4; ++k) {
                const int bit = (half ? 3 : 7) - k;
                mosi = (instr[j] >> bit) & 1 ? 0x20 : 0x00;
                p[n++] = static_cast<uint8_t>(0x80 | reset | mosi);
                if (delay > 0) p[n++] = static_cast<uint8_t>(0xC0 + delay);
                p[n++] = static_cast<uint8_t>(0x80 | reset | mosi | 0x08);
                if (delay > 0) p[n++] = static_cast<uint8_t>(0xC0 + delay);
                p[n++] = 0x00;
            }
            if (half) {
                p[n++] = static_cast<uint8_t>(0x80 | reset | mosi);
                if (avr || delay > 0) p[n++] = static_cast<uint8_t>(0xC0 + delay);
                if (j == 3) return static_cast<uint32_t>(j * 64 + 32 + n);  // last 0x20 not sent
            }
            p[n++] = 0x20;
        }
    }
    return 0;
}

inline uint8_t DecodeByte(const uint8_t* samples)
{
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) value = static_cast<uint8_t>(value << 1 | samples[i] >> 7);
    return value;
}
