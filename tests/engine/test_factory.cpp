// The programmer object for each chip name, and the base class that does nothing.
#include <gtest/gtest.h>

#include <typeinfo>

#include "AVRChips.h"
#include "ProgrammerFactory.h"
#include "support_fakes.h"
#include "AT89S5xProgrammer.h"

TEST(Factory, EachNameGetsItsClassWhateverTheCase)
{
    struct Case {
        const char* name;
        const std::type_info& type;
    } cases[] = {
        {"AT89S52", typeid(T89S5XISP)},         {"at89s51", typeid(T89S5XISP)},
        {"ATmega8", typeid(TATmega8Isp)},       {"atmega16", typeid(TATmega16Isp)},
        {"ATMEGA32", typeid(TATmega32Isp)},     {"ATmega64", typeid(TATmega64Isp)},
        {"ATmega128", typeid(TATmega128Isp)},   {"ATmega8515", typeid(TATmega8515Isp)},
        {"ATmega8535", typeid(TATmega8515Isp)}, {"ATmega48", typeid(TATmega48Isp)},
        {"ATmega88", typeid(TATmega48Isp)},     {"ATmega168", typeid(TATmega48Isp)},
        {"ATmega103", typeid(TATmega103Isp)},   {"ATmega161", typeid(TATmega161Isp)},
        {"ATmega162", typeid(TATmega162Isp)},   {"ATtiny26", typeid(TATtiny26Isp)},
        {"ATtiny2313", typeid(TATtiny2313Isp)},
        // Rows from avrdude: the common class, or ATtiny26's where the lock bits go in byte 2.
        {"ATmega328P", typeid(TAVRISP)},        {"attiny85", typeid(TAVRISP)},
        {"ATmega2560", typeid(TAVRISP)},        {"ATtiny861A", typeid(TATtiny26Isp)},
    };
    for (const Case& c : cases) {
        FakeOwner owner;
        auto isp = CreateProgrammer(&owner, nullptr, c.name);
        ASSERT_NE(isp, nullptr) << c.name;
        EXPECT_EQ(typeid(*isp), c.type) << c.name;
        // No descriptor row: the label is set, and empty.
        EXPECT_EQ(owner.caption, "") << c.name;
    }
}

TEST(Factory, OtherNamesGetNothing)
{
    // ATmega328PB and AT90S2313 are left out of the list (no fuse names; flash not paged).
    for (const char* name : {"", "ATmega", "AT89S53", " ATmega8", "ATmega8 ", "ATmega328PB", "AT90S2313"})
        EXPECT_EQ(CreateProgrammer(nullptr, nullptr, name), nullptr) << '"' << name << '"';
}

TEST(BaseClass, OperationsReturnFalseWithoutBusTraffic)
{
    FakeBench bench;
    TISP base(nullptr, nullptr, "ATmega16");
    T89S5XISP at89(nullptr, nullptr, "AT89S52");
    at89.eepromSize = 16;
    uint8_t buf[64] = {}, a = 0, b = 0, c = 0;
    for (TISP* isp : {&base, static_cast<TISP*>(&at89)}) {
        EXPECT_FALSE(isp->ReadCalibration(buf));
        EXPECT_FALSE(isp->ReadFuse(a, b, c));
        EXPECT_FALSE(isp->WriteFuse(1, 2, 3));
        EXPECT_FALSE(isp->ReadEEPROM(buf));
        EXPECT_FALSE(isp->WriteEEPROM(buf, 4));
    }
    EXPECT_FALSE(base.SckBytes(4));
    EXPECT_FALSE(base.ReadSignature(buf));
    EXPECT_FALSE(base.Erase());
    EXPECT_FALSE(base.ReadLockBit(a));
    EXPECT_FALSE(base.WriteLockBit(0));
    EXPECT_FALSE(base.ReadFlash(buf));
    EXPECT_FALSE(base.WriteFlash(buf, 4));
    EXPECT_FALSE(base.CheckSignature(buf));
    base.PrepareISP();
    base.EndISP();
    EXPECT_TRUE(bench.lib.events.empty());
    EXPECT_TRUE(bench.lib.calls.empty());
    EXPECT_TRUE(bench.messages.boxes.empty());
}
