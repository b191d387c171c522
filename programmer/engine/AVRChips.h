#pragma once
// The AVR chip classes. Most add nothing to the common instruction set: every number of a chip,
// its write times included, comes from its descriptor. ATmega161 (one fuse byte) and ATtiny26 (lock
// bits in byte 2 in some revisions) have instructions of their own.
#include "AVRProgrammer.h"

#define TARN_AVR_CHIP_CLASS(Name)  \
    class Name : public TAVRISP {  \
    public:                        \
        using TAVRISP::TAVRISP;    \
    };

TARN_AVR_CHIP_CLASS(TATmega8Isp)
TARN_AVR_CHIP_CLASS(TATmega16Isp)
TARN_AVR_CHIP_CLASS(TATmega32Isp)
TARN_AVR_CHIP_CLASS(TATmega64Isp)
TARN_AVR_CHIP_CLASS(TATmega128Isp)
TARN_AVR_CHIP_CLASS(TATmega8515Isp)  // also ATmega8535
TARN_AVR_CHIP_CLASS(TATmega48Isp)    // also ATmega88, ATmega168
TARN_AVR_CHIP_CLASS(TATmega103Isp)
TARN_AVR_CHIP_CLASS(TATmega162Isp)
TARN_AVR_CHIP_CLASS(TATtiny2313Isp)

#undef TARN_AVR_CHIP_CLASS

// ATmega161: a single fuse byte. Its write-fuse instruction ignores the
// bits that tell the low and high fuse apart elsewhere, so a second (high) write would overwrite
// the first, and the read-high instruction reads the lock bits. Only the one byte is read and
// written; high and extended are left as the caller set them.
class TATmega161Isp : public TAVRISP {
public:
    using TAVRISP::TAVRISP;
    bool ReadFuse(uint8_t& low, uint8_t& high, uint8_t& ext) override;
    bool WriteFuse(uint8_t low, uint8_t high, uint8_t ext) override;
};

// ATtiny26: revisions of its data sheet differ on where the write-lock instruction takes the
// lock bits, byte 2 (1111 1x21) or byte 4 (1111 11ii). With byte 2 the common 0xAC 0xE0 would
// program both lock bits whatever was chosen, so both bytes carry them; the other bits stay 1.
// ATtiny261/461/861 take them in byte 2 as well.
class TATtiny26Isp : public TAVRISP {
public:
    using TAVRISP::TAVRISP;
    bool WriteLockBit(uint8_t lock) override;
};
