// AVR operations against a recording adapter: instruction bytes, waits, progress, messages,
// and the guards that keep bad input from reaching the chip.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>

#include "AVRChips.h"
#include "ChipQuery.h"
#include "ProgrammerFactory.h"
#include "support_fakes.h"

namespace {

// A bare ATmega16-like object: descriptor filled field by field.
std::unique_ptr<TAVRISP> Avr(IISPOwner* owner = nullptr, int32_t flash = 16384, int32_t page = 128,
                             int32_t shr = 2)
{
    auto isp = std::make_unique<TAVRISP>(owner, nullptr, "ATmega16");
    isp->chipID = "1E9403";
    isp->signature[0] = 0x1E;
    isp->signature[1] = 0x94;
    isp->signature[2] = 0x03;
    isp->flashSize = flash;
    isp->fpageSize = page;
    isp->shrNum = shr;
    isp->eepromSize = 512;
    return isp;
}

// Instructions after the programming enable of each episode.
std::vector<Instr> Operational(const FakeCH341& lib)
{
    std::vector<Instr> out;
    for (const Instr& in : lib.Instructions())
        if (!(in[0] == 0xAC && in[1] == 0x53)) out.push_back(in);
    return out;
}

bool Released(const FakeCH341& lib)
{
    auto packets = lib.Packets();
    return !packets.empty() && packets.back() == std::vector<uint8_t>{0xAB, 0xAA, 0x20};
}

// Sum of sleeps after the first exchange of instruction `in` up to the next exchange or packet.
uint32_t WaitAfter(const FakeCH341& lib, const Instr& in)
{
    const auto& ev = lib.events;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].kind != Event::Exchange || ev[i].bytes != std::vector<uint8_t>(in.begin(), in.end())) continue;
        uint32_t ms = 0;
        for (size_t j = i + 1; j < ev.size() && ev[j].kind == Event::Sleep; ++j) ms += ev[j].ms;
        return ms;
    }
    return 0xFFFFFFFF;
}

}  // namespace

TEST(AvrOps, PageWriteAddressesFollowShrNum)
{
    struct Case {
        int32_t page, shr, pageBytes;
        Instr expected;
    } cases[] = {
        {5, 3, 64, {0x4C, 0x00, 0xA0, 0x00}},
        {200, 2, 128, {0x4C, 0x32, 0x00, 0x00}},
        {511, 1, 256, {0x4C, 0xFF, 0x80, 0x00}},
        {9, 5, 16, {0x4C, 0x00, 0x48, 0x00}},  // 8-word pages: page bits below bit 4 of byte 3
        {37, 6, 8, {0x4C, 0x00, 0x94, 0x00}},
    };
    for (const Case& c : cases) {
        FakeBench bench;
        bench.lib.keepCalls = false;
        const int32_t length = (c.page + 1) * c.pageBytes;
        auto isp = Avr(nullptr, length, c.pageBytes, c.shr);
        std::vector<uint8_t> data(length, 0x00);
        ASSERT_TRUE(isp->WriteFlash(data.data(), length));
        std::vector<Instr> pageWrites;
        for (const Instr& in : bench.lib.Instructions())
            if (in[0] == 0x4C) pageWrites.push_back(in);
        ASSERT_EQ(pageWrites.size(), static_cast<size_t>(c.page + 1));
        EXPECT_EQ(pageWrites.back(), c.expected) << "page " << c.page;
        // Each page's first word address, p x words per page.
        for (int32_t p = 0; p <= c.page; ++p) {
            const int32_t word = p * c.pageBytes / 2;
            EXPECT_EQ(pageWrites[p][1], (word >> 8) & 0xFF);
            EXPECT_EQ(pageWrites[p][2], word & 0xFF);
        }
    }
}

TEST(AvrOps, WriteFlashPadsTheLastPageAndStepsPerByte)
{
    FakeBench bench;
    auto isp = Avr(&bench.owner, 16384, 64, 3);
    std::vector<uint8_t> data(130);
    std::iota(data.begin(), data.end(), 0);
    ASSERT_TRUE(isp->WriteFlash(data.data(), 130));

    // Erase episode, 20 ms, then the programming episode.
    auto ops = Operational(bench.lib);
    ASSERT_EQ(ops.front(), (Instr{0xAC, 0x80, 0x00, 0x00}));
    EXPECT_EQ(WaitAfter(bench.lib, ops.front()), 500u);
    std::vector<uint8_t> image;
    int pageWrites = 0;
    for (size_t i = 1; i < ops.size(); ++i) {
        const Instr& in = ops[i];
        if (in[0] == 0x4C) {
            ++pageWrites;
            continue;
        }
        ASSERT_EQ(in[0], image.size() % 2 ? 0x48 : 0x40);
        EXPECT_EQ(in[1], 0x00);
        EXPECT_EQ(in[2], (image.size() % 64) / 2);  // word within the page
        image.push_back(in[3]);
    }
    EXPECT_EQ(pageWrites, 3);
    ASSERT_EQ(image.size(), 192u);
    for (size_t i = 0; i < 192; ++i) EXPECT_EQ(image[i], i < 130 ? data[i] : 0xFF) << "byte " << i;
    EXPECT_EQ(bench.owner.maximum, 192);
    EXPECT_EQ(bench.owner.steps, 192);
    EXPECT_TRUE(Released(bench.lib));
    EXPECT_TRUE(bench.messages.boxes.empty());
    // 500 (erase) + 20 + 3 x 20 (pages) + two reset sequences of 40.
    EXPECT_EQ(bench.clock.total, 500u + 20 + 60 + 80);
}

TEST(AvrOps, WholePagesAreNotPadded)
{
    FakeBench bench;
    auto isp = Avr(nullptr, 16384, 64, 3);
    std::vector<uint8_t> data(128, 0x12);
    ASSERT_TRUE(isp->WriteFlash(data.data(), 128));
    int pageWrites = 0;
    for (const Instr& in : bench.lib.Instructions()) pageWrites += in[0] == 0x4C;
    EXPECT_EQ(pageWrites, 2);
}

TEST(AvrOps, ReadFlashAddressesWords)
{
    FakeBench bench;
    auto isp = Avr(&bench.owner, 2 * 4097);
    bench.lib.responder = [](const Instr& in) {
        return Instr{0, 0, 0, static_cast<uint8_t>(in[0] == 0x20 ? in[2] : ~in[2])};
    };
    std::vector<uint8_t> buf(isp->flashSize);
    ASSERT_TRUE(isp->ReadFlash(buf.data()));
    auto ops = Operational(bench.lib);
    ASSERT_EQ(ops.size(), 2u * 4097);
    EXPECT_EQ(ops[2 * 4096], (Instr{0x20, 0x10, 0x00, 0x00}));
    EXPECT_EQ(ops[2 * 4096 + 1], (Instr{0x28, 0x10, 0x00, 0x00}));
    EXPECT_EQ(buf[2 * 300], 300 & 0xFF);
    EXPECT_EQ(buf[2 * 300 + 1], static_cast<uint8_t>(~(300 & 0xFF)));
    EXPECT_EQ(bench.owner.maximum, 4097);
    EXPECT_EQ(bench.owner.steps, 4097);
    EXPECT_TRUE(Released(bench.lib));
}

// Flash beyond 64K words (ATmega2560): each block of 64K words is chosen by the load extended
// address instruction before the first read or page write in it; smaller flash never sends it.
TEST(AvrOps, ExtendedAddressChoosesTheBlockAbove64KWords)
{
    // 128 KB and four pages of 256 bytes: the last four pages lie above 64K words.
    FakeBench bench;
    bench.lib.keepCalls = false;
    auto isp = Avr(nullptr, 131072 + 1024, 256, 1);
    std::vector<uint8_t> buf(isp->flashSize);
    ASSERT_TRUE(isp->ReadFlash(buf.data()));
    auto ops = Operational(bench.lib);
    ASSERT_EQ(ops.size(), 2u * (65536 + 512) + 2);
    EXPECT_EQ(ops[0], (Instr{0x4D, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ops[1], (Instr{0x20, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ops[2 * 65536], (Instr{0x28, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(ops[2 * 65536 + 1], (Instr{0x4D, 0x00, 0x01, 0x00}));
    EXPECT_EQ(ops[2 * 65536 + 2], (Instr{0x20, 0x00, 0x00, 0x00}));

    FakeBench write;
    write.lib.keepCalls = false;
    std::vector<uint8_t> image(isp->flashSize, 0x00);
    ASSERT_TRUE(isp->WriteFlash(image.data(), isp->flashSize));
    std::vector<Instr> addressing;
    for (const Instr& in : write.lib.Instructions())
        if (in[0] == 0x4D || in[0] == 0x4C) addressing.push_back(in);
    ASSERT_EQ(addressing.size(), 516u + 2);
    EXPECT_EQ(addressing[0], (Instr{0x4D, 0x00, 0x00, 0x00}));
    EXPECT_EQ(addressing[512], (Instr{0x4C, 0xFF, 0x80, 0x00}));  // page 511, the last below 64K words
    EXPECT_EQ(addressing[513], (Instr{0x4D, 0x00, 0x01, 0x00}));
    EXPECT_EQ(addressing[514], (Instr{0x4C, 0x00, 0x00, 0x00}));  // page 512 = word 0x10000
    EXPECT_EQ(addressing.back(), (Instr{0x4C, 0x01, 0x80, 0x00}));

    // 128 KB is 64K words: bytes 2 and 3 reach all of it.
    FakeBench small;
    auto m128 = Avr(nullptr, 131072, 256, 1);
    ASSERT_TRUE(m128->WriteFlash(image.data(), 512));
    for (const Instr& in : small.lib.Instructions()) EXPECT_NE(in[0], 0x4D);
}

TEST(AvrOps, RangeReadsStopAtTheGivenLength)
{
    FakeBench bench;
    auto isp = Avr(&bench.owner, 64);
    isp->eepromSize = 16;
    bench.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, static_cast<uint8_t>(in[0] + in[2])}; };
    std::vector<uint8_t> buf(64, 0xEE);
    ASSERT_TRUE(isp->ReadFlashRange(buf.data(), 5));  // an odd length ends on a low byte
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0x20, 0, 0, 0}, {0x28, 0, 0, 0}, {0x20, 0, 1, 0},
                                                           {0x28, 0, 1, 0}, {0x20, 0, 2, 0}}));
    EXPECT_EQ((std::vector<uint8_t>(buf.begin(), buf.begin() + 6)),
              (std::vector<uint8_t>{0x20, 0x28, 0x21, 0x29, 0x22, 0xEE}));
    EXPECT_EQ(bench.owner.maximum, 3);
    EXPECT_EQ(bench.owner.steps, 3);
    EXPECT_TRUE(Released(bench.lib));

    bench.lib.events.clear();
    ASSERT_TRUE(isp->ReadEEPROMRange(buf.data(), 3));
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0xA0, 0, 0, 0}, {0xA0, 0, 1, 0}, {0xA0, 0, 2, 0}}));
    EXPECT_EQ(bench.owner.maximum, 3);

    // Beyond the memory: refused before anything is sent.
    bench.lib.events.clear();
    EXPECT_FALSE(isp->ReadFlashRange(buf.data(), 65));
    EXPECT_FALSE(isp->ReadEEPROMRange(buf.data(), 17));
    EXPECT_TRUE(bench.lib.Instructions().empty());
    EXPECT_EQ(bench.messages.boxes.size(), 2u);
}

TEST(AvrOps, FailureInThirdWordKeepsWhatWasReadAndDoesNotRelease)
{
    FakeBench bench;
    auto isp = Avr();
    bench.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, static_cast<uint8_t>(0x10 + in[2] * 2 + (in[0] == 0x28))}; };
    bench.lib.failExchange = 5;  // enable, w0 lo, w0 hi, w1 lo, w1 hi, w2 lo
    std::vector<uint8_t> buf(isp->flashSize, 0xEE);
    EXPECT_FALSE(isp->ReadFlash(buf.data()));
    EXPECT_EQ((std::vector<uint8_t>(buf.begin(), buf.begin() + 5)),
              (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0xEE}));
    ASSERT_EQ(bench.messages.boxes.size(), 1u);
    EXPECT_EQ(bench.messages.boxes[0].text, "TAVRISP.ReadFlash() Error");
    EXPECT_EQ(bench.messages.boxes[0].caption, "");
    EXPECT_FALSE(Released(bench.lib));
    EXPECT_EQ(bench.lib.exchanges, 6);
}

TEST(AvrOps, LockBitsKeepTheTopTwoBitsUnprogrammed)
{
    FakeBench bench;
    auto isp = Avr();
    ASSERT_TRUE(isp->WriteLockBit(0x3C));
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0xAC, 0xE0, 0x00, 0xFC}}));
    EXPECT_TRUE(Released(bench.lib));

    FakeBench read;
    read.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, in[0] == 0x58 ? uint8_t{0xFC} : uint8_t{0}}; };
    uint8_t lock = 0;
    ASSERT_TRUE(isp->ReadLockBit(lock));
    EXPECT_EQ(lock, 0xFC);
    EXPECT_EQ(Operational(read.lib), (std::vector<Instr>{{0x58, 0x00, 0x00, 0x00}}));
}

TEST(AvrOps, FuseWritesAndWaitsFollowHaveExtend)
{
    for (bool ext : {false, true}) {
        FakeBench bench;
        auto isp = Avr();
        isp->haveExtend = ext;
        ASSERT_TRUE(isp->WriteFuse(0xE1, 0xD9, 0xFD));
        std::vector<Instr> expected{{0xAC, 0xA0, 0x00, 0xE1}, {0xAC, 0xA8, 0x00, 0xD9}};
        if (ext) expected.push_back({0xAC, 0xA4, 0x00, 0xFD});
        EXPECT_EQ(Operational(bench.lib), expected);
        EXPECT_EQ(WaitAfter(bench.lib, expected[0]), 5u);
        if (ext) {
            EXPECT_EQ(WaitAfter(bench.lib, expected[1]), 5u);
        }
        EXPECT_EQ(bench.clock.total, 40u + (ext ? 10 : 5));
        EXPECT_TRUE(Released(bench.lib));
    }
}

TEST(AvrOps, ReadFuseLeavesExtWithoutExtendedByte)
{
    for (bool ext : {false, true}) {
        FakeBench bench;
        bench.lib.responder = [](const Instr& in) {
            uint8_t v = in[0] == 0x50 && in[1] == 0x00 ? 0x11 : in[0] == 0x58 ? 0x22 : 0x33;
            return Instr{0, 0, 0, v};
        };
        auto isp = Avr();
        isp->haveExtend = ext;
        uint8_t low = 0, high = 0, extended = 0xA5;
        ASSERT_TRUE(isp->ReadFuse(low, high, extended));
        EXPECT_EQ(low, 0x11);
        EXPECT_EQ(high, 0x22);
        EXPECT_EQ(extended, ext ? 0x33 : 0xA5);
        std::vector<Instr> expected{{0x50, 0x00, 0x00, 0x00}, {0x58, 0x08, 0x00, 0x00}};
        if (ext) expected.push_back({0x50, 0x08, 0x00, 0x00});
        EXPECT_EQ(Operational(bench.lib), expected);
    }
}

TEST(AvrOps, CalibrationReadsFourBytesWithoutSteppingProgress)
{
    FakeBench bench;
    bench.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, static_cast<uint8_t>(0xA0 + in[2])}; };
    bench.owner.maximum = 77;
    auto isp = Avr(&bench.owner);
    isp->calibrationNum = 1;
    uint8_t cal[4] = {};
    ASSERT_TRUE(isp->ReadCalibration(cal));
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0x38, 0x00, 0x00, 0x00}, {0x38, 0x00, 0x01, 0x00},
                                                          {0x38, 0x00, 0x02, 0x00}, {0x38, 0x00, 0x03, 0x00}}));
    EXPECT_EQ((std::vector<uint8_t>(cal, cal + 4)), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(bench.owner.maximum, 77);
    EXPECT_EQ(bench.owner.position, 0);
    EXPECT_EQ(bench.owner.steps, 0);
}

TEST(AvrOps, EraseWaitsBeforeRelease)
{
    FakeBench bench;
    auto isp = Avr();
    ASSERT_TRUE(isp->Erase());
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0xAC, 0x80, 0x00, 0x00}}));
    EXPECT_EQ(WaitAfter(bench.lib, {0xAC, 0x80, 0x00, 0x00}), 500u);
    EXPECT_TRUE(Released(bench.lib));
}

TEST(AvrOps, EEPROMRoundTripInstructions)
{
    FakeBench bench;
    auto isp = Avr(&bench.owner);
    const uint8_t data[3] = {0x01, 0x02, 0x03};
    ASSERT_TRUE(isp->WriteEEPROM(data, 3));
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0xC0, 0x00, 0x00, 0x01}, {0xC0, 0x00, 0x01, 0x02},
                                                          {0xC0, 0x00, 0x02, 0x03}}));
    EXPECT_EQ(bench.owner.maximum, 3);
    EXPECT_EQ(bench.owner.steps, 3);

    FakeBench read;
    read.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, static_cast<uint8_t>(in[1] ^ in[2])}; };
    std::vector<uint8_t> buf(isp->eepromSize);
    ASSERT_TRUE(isp->ReadEEPROM(buf.data()));
    auto ops = Operational(read.lib);
    ASSERT_EQ(ops.size(), 512u);
    EXPECT_EQ(ops[0x1FF], (Instr{0xA0, 0x01, 0xFF, 0x00}));
    EXPECT_EQ(buf[0x1FF], 0x01 ^ 0xFF);
}

TEST(AvrOps, SignatureCheckComparesEveryByteAndAlwaysReleases)
{
    struct Case {
        Instr answer;  // reply[3] for signature bytes 0, 1, 2 in answer[0..2]
        bool match;
    } cases[] = {
        {{0x1E, 0x94, 0x03}, true},
        {{0x1F, 0x94, 0x03}, false},
        {{0x1E, 0x95, 0x03}, false},
        {{0x1E, 0x94, 0x02}, false},
        {{0xFF, 0xFF, 0xFF}, false},  // no chip: MISO idles high
    };
    for (const Case& c : cases) {
        FakeBench bench;
        bench.lib.responder = [&](const Instr& in) {
            return Instr{0, 0, 0, in[0] == 0x30 ? c.answer[in[2]] : uint8_t{0}};
        };
        auto isp = Avr();
        uint8_t sig[3] = {};
        EXPECT_EQ(isp->CheckSignature(sig), c.match);
        EXPECT_EQ((std::vector<uint8_t>(sig, sig + 3)), (std::vector<uint8_t>(c.answer.begin(), c.answer.begin() + 3)));
        EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0x30, 0x00, 0x00, 0x00}, {0x30, 0x00, 0x01, 0x00},
                                                              {0x30, 0x00, 0x02, 0x00}}));
        EXPECT_TRUE(Released(bench.lib));
    }
}

TEST(AvrOps, NoDescriptorRowNeverPassesTheSignatureCheck)
{
    FakeBench bench;  // the chip answers 00 00 00, equal to a zero descriptor
    for (auto& isp : {std::make_unique<TAVRISP>(nullptr, nullptr, "ATmega16"),
                      std::make_unique<TAVRISP>(nullptr, nullptr, "")}) {
        uint8_t sig[3] = {9, 9, 9};
        EXPECT_FALSE(isp->CheckSignature(sig));
        EXPECT_EQ(sig[0], 0);
        EXPECT_TRUE(Released(bench.lib));
    }
}

TEST(AvrOps, FailuresShowTheirOwnMessage)
{
    using Op = std::function<bool(TAVRISP&)>;
    static uint8_t buf[1 << 15];
    struct Case {
        const char* text;
        Op op;
    } cases[] = {
        {"TAVRISP.Erase() Error", [](TAVRISP& i) { return i.Erase(); }},
        // The erase that begins a flash write stops it: nothing is programmed over a chip not erased.
        {"TAVRISP.Erase() Error", [](TAVRISP& i) { return i.WriteFlash(buf, 10); }},
        {"TAVRISP.WriteFuse() Error", [](TAVRISP& i) { return i.WriteFuse(1, 2, 3); }},
        {"TAVRISP.ReadFuse() Error", [](TAVRISP& i) { uint8_t a, b, c; return i.ReadFuse(a, b, c); }},
        {"TAVRISP.ReadLockBit() Error", [](TAVRISP& i) { uint8_t l; return i.ReadLockBit(l); }},
        {"TAVRISP.WriteLockBit() Error", [](TAVRISP& i) { return i.WriteLockBit(0); }},
        {"TAVRISP.ReadFlash() Error", [](TAVRISP& i) { return i.ReadFlash(buf); }},
        {"TAVRISP.ReadEEPROM() Error", [](TAVRISP& i) { return i.ReadEEPROM(buf); }},
        {"TAVRISP.WriteEEPROM() Error", [](TAVRISP& i) { return i.WriteEEPROM(buf, 4); }},
        {"TAVRISP.ReadCalibration() Error", [](TAVRISP& i) { uint8_t c[4]; return i.ReadCalibration(c); }},
        {"TAVRISP.ReadSignature() Error", [](TAVRISP& i) { uint8_t s[3]; return i.ReadSignature(s); }},
    };
    for (const Case& c : cases) {
        FakeBench bench;
        bench.lib.failExchange = 1;  // the first instruction after programming enable
        auto isp = Avr();
        if (std::string(c.text).find("ReadSignature") != std::string::npos) bench.lib.failExchange = 0;
        EXPECT_FALSE(c.op(*isp)) << c.text;
        ASSERT_EQ(bench.messages.boxes.size(), 1u) << c.text;
        EXPECT_EQ(bench.messages.boxes[0].text, c.text);
        EXPECT_EQ(bench.messages.boxes[0].caption, "");
        EXPECT_FALSE(Released(bench.lib)) << c.text;
    }
    // WriteFlash fails in its programming episode, after the erase episode was released.
    FakeBench bench;
    auto isp = Avr();
    bench.lib.failExchange = 3;  // erase: enable, erase; programming: enable, first load
    std::vector<uint8_t> data(10, 0);
    EXPECT_FALSE(isp->WriteFlash(data.data(), 10));
    ASSERT_EQ(bench.messages.boxes.size(), 1u);
    EXPECT_EQ(bench.messages.boxes[0].text, "TAVRISP.WriteFlash() Error");
    EXPECT_EQ(bench.lib.Packets().back(), (std::vector<uint8_t>{0xAB, 0x80, 0x20}));  // still in reset
}

TEST(AvrOps, RefusesWhatWouldWrapOrDivideByZero)
{
    struct Case {
        const char* what;
        int32_t flash, page, eeprom, flashLength, eepromLength;
    } cases[] = {
        {"flash one byte too long", 1024, 64, 512, 1025, -2},
        {"no page size", 1024, 0, 512, 10, -2},
        {"eeprom one byte too long", 1024, 64, 512, -2, 513},
        {"no descriptor at all", 0, 0, 0, 1, 1},
        {"negative length", 1024, 64, 512, -1, -1},
    };
    for (const Case& c : cases) {
        FakeBench bench;
        auto isp = Avr(nullptr, c.flash, c.page, 3);
        isp->eepromSize = c.eeprom;
        std::vector<uint8_t> data(2048, 0);
        int expectedBoxes = 0;
        if (c.flashLength != -2) {
            EXPECT_FALSE(isp->WriteFlash(data.data(), c.flashLength)) << c.what;
            ++expectedBoxes;
        }
        if (c.eepromLength != -2) {
            EXPECT_FALSE(isp->WriteEEPROM(data.data(), c.eepromLength)) << c.what;
            ++expectedBoxes;
        }
        // Nothing reached the adapter: not even the erase.
        EXPECT_TRUE(bench.lib.events.empty()) << c.what;
        ASSERT_EQ(bench.messages.boxes.size(), static_cast<size_t>(expectedBoxes)) << c.what;
        for (const auto& box : bench.messages.boxes) {
            EXPECT_NE(box.text.find("Error"), std::string::npos) << box.text;
            EXPECT_EQ(box.caption, "");
        }
    }
    // Exactly the chip's size is fine.
    FakeBench bench;
    auto isp = Avr(nullptr, 1024, 64, 3);
    std::vector<uint8_t> data(1024, 0);
    EXPECT_TRUE(isp->WriteFlash(data.data(), 1024));
    EXPECT_TRUE(isp->WriteEEPROM(data.data(), 512));
    EXPECT_TRUE(bench.messages.boxes.empty());
}

// Each wait is the fixed one, or the chip's own write time from its row where that is longer.
TEST(AvrOps, WaitsCoverEachChipsWriteTimes)
{
    struct Case {
        const char* chip;
        uint32_t eepromMs, fuseMs;
    } cases[] = {
        {"ATmega8", 9, 5},   {"ATmega16", 9, 5},    {"ATmega32", 9, 5},   {"ATmega64", 9, 5},
        {"ATmega128", 10, 5}, {"ATmega8515", 9, 5}, {"ATmega8535", 9, 5}, {"ATmega48", 6, 5},
        {"ATmega88", 6, 5},  {"ATmega168", 6, 5},   {"ATmega161", 6, 5},  {"ATmega162", 9, 5},
        {"ATtiny26", 9, 5},  {"ATtiny2313", 6, 5},  {"ATmega2560", 9, 9}, {"ATtiny85", 6, 9},
    };
    TChipQuery query;
    for (const Case& c : cases) {
        FakeBench bench;
        auto isp = CreateProgrammer(nullptr, &query, c.chip);
        ASSERT_NE(isp, nullptr) << c.chip;
        ASSERT_FALSE(isp->chipID.empty()) << c.chip;
        const uint8_t data[2] = {1, 2};
        ASSERT_TRUE(isp->WriteEEPROM(data, 2));
        EXPECT_EQ(WaitAfter(bench.lib, {0xC0, 0x00, 0x00, 0x01}), c.eepromMs) << c.chip;
        EXPECT_EQ(WaitAfter(bench.lib, {0xC0, 0x00, 0x01, 0x02}), c.eepromMs) << c.chip;
        if (c.chip != std::string("ATmega161")) {
            ASSERT_TRUE(isp->WriteFuse(0xE1, 0xD9, 0xFF));
            EXPECT_EQ(WaitAfter(bench.lib, {0xAC, 0xA0, 0x00, 0xE1}), c.fuseMs) << c.chip;
        }
    }

    // Erase and page waits likewise; a time below the fixed wait never shortens it.
    FakeBench bench;
    auto isp = Avr(nullptr, 16384, 128, 2);
    isp->eraseUs = 600001;
    isp->flashWriteUs = 25000;
    const uint8_t page[128] = {};
    ASSERT_TRUE(isp->WriteFlash(page, 128));
    EXPECT_EQ(WaitAfter(bench.lib, {0xAC, 0x80, 0x00, 0x00}), 601u);
    EXPECT_EQ(WaitAfter(bench.lib, {0x4C, 0x00, 0x00, 0x00}), 25u);
    FakeBench quick;
    isp->eraseUs = 9000;
    isp->flashWriteUs = 4500;
    ASSERT_TRUE(isp->WriteFlash(page, 128));
    EXPECT_EQ(WaitAfter(quick.lib, {0xAC, 0x80, 0x00, 0x00}), 500u);
    EXPECT_EQ(WaitAfter(quick.lib, {0x4C, 0x00, 0x00, 0x00}), 20u);
}

// A chip whose EEPROM takes no single byte writes: each page is loaded and written, a short last
// page with only its own bytes.
TEST(AvrOps, PagedEEPROMLoadsAndWritesEachPage)
{
    FakeBench bench;
    auto isp = Avr(&bench.owner);
    isp->epageSize = 4;
    isp->eepromWriteUs = 8500;
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(isp->WriteEEPROM(data, 6));
    EXPECT_EQ(Operational(bench.lib),
              (std::vector<Instr>{{0xC1, 0x00, 0x00, 1}, {0xC1, 0x00, 0x01, 2}, {0xC1, 0x00, 0x02, 3},
                                  {0xC1, 0x00, 0x03, 4}, {0xC2, 0x00, 0x00, 0x00}, {0xC1, 0x00, 0x00, 5},
                                  {0xC1, 0x00, 0x01, 6}, {0xC2, 0x00, 0x04, 0x00}}));
    EXPECT_EQ(WaitAfter(bench.lib, {0xC2, 0x00, 0x00, 0x00}), 9u);
    EXPECT_EQ(WaitAfter(bench.lib, {0xC2, 0x00, 0x04, 0x00}), 9u);
    EXPECT_EQ(bench.owner.maximum, 6);
    EXPECT_EQ(bench.owner.steps, 6);
    EXPECT_TRUE(Released(bench.lib));
    EXPECT_TRUE(bench.messages.boxes.empty());

    // A page size that does not divide the EEPROM is no page size: nothing is sent.
    FakeBench odd;
    isp->epageSize = 3;
    EXPECT_FALSE(isp->WriteEEPROM(data, 6));
    EXPECT_TRUE(odd.lib.events.empty());
    EXPECT_EQ(odd.messages.boxes.size(), 1u);
}

TEST(AvrChips, ATmega161ReadsAndWritesItsOneFuseByte)
{
    FakeBench bench;
    bench.lib.responder = [](const Instr& in) { return Instr{0, 0, 0, in[0] == 0x50 ? uint8_t{0xDA} : uint8_t{0x3F}}; };
    TATmega161Isp isp(nullptr, nullptr, "ATmega161");
    ASSERT_TRUE(isp.WriteFuse(0xDA, 0x00, 0x00));
    uint8_t low = 0, high = 0x77, ext = 0x66;
    ASSERT_TRUE(isp.ReadFuse(low, high, ext));
    EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{{0xAC, 0xA0, 0x00, 0xDA}, {0x50, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(low, 0xDA);
    EXPECT_EQ(high, 0x77);
    EXPECT_EQ(ext, 0x66);
    EXPECT_TRUE(Released(bench.lib));
}

TEST(AvrChips, ATtiny26CarriesTheChosenLockBits)
{
    struct Case {
        uint8_t lock;
        Instr expected;
    } cases[] = {
        {0xFF, {0xAC, 0xFF, 0x00, 0xFF}},
        {0xFE, {0xAC, 0xFE, 0x00, 0xFE}},
        {0xFC, {0xAC, 0xFC, 0x00, 0xFC}},
        {0x3D, {0xAC, 0xFD, 0x00, 0xFD}},
    };
    for (const Case& c : cases) {
        FakeBench bench;
        TATtiny26Isp isp(nullptr, nullptr, "ATtiny26");
        ASSERT_TRUE(isp.WriteLockBit(c.lock));
        EXPECT_EQ(Operational(bench.lib), (std::vector<Instr>{c.expected}));
        EXPECT_TRUE(Released(bench.lib));
    }
}
