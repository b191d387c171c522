// The AVR rows of the chip table against the avrdude.conf they were taken from
// (tests/fixtures/avrdude/parts.conf, its part blocks as programmer/data/regenerate copied them):
// signature, memory sizes, page geometry, write times, and the instructions the engine sends at
// the far ends of each memory and for the fuse and lock bytes, checked against the part's own
// instruction patterns.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ChipTable.h"

namespace {

using Values = std::vector<std::string>;
using Block = std::map<std::string, Values>;

struct Part {
    Block fields;
    std::map<std::string, Block> memories;
};

// avrdude.conf's grammar as far as part blocks go: key = values; memory "name" ... ; and
// part parent "id", which starts the part as a copy of its parent.
class ConfReader {
public:
    explicit ConfReader(const std::string& text) { Tokenize(text); }

    std::map<std::string, Part> PartsByName()
    {
        std::map<std::string, Part> byId, byName;
        while (pos_ < tokens_.size()) {
            if (Take() != "part") throw std::runtime_error("part expected");
            Part part;
            if (Peek() == "parent") {
                Take();
                part = byId.at(Take());
                part.fields.erase("id");
            }
            Statements(part.fields, &part.memories);
            byId[part.fields.at("id").at(0)] = part;
            byName[part.fields.at("desc").at(0)] = part;
        }
        return byName;
    }

private:
    void Tokenize(const std::string& text)
    {
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '#') {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (c == '"') {
                const size_t end = text.find('"', i + 1);
                tokens_.push_back(text.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (c == '=' || c == ';' || c == ',' || c == '|') {
                tokens_.push_back(std::string(1, c));
                ++i;
            } else {
                size_t end = i;
                while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                       std::string("=;,|\"#").find(text[end]) == std::string::npos)
                    ++end;
                tokens_.push_back(text.substr(i, end - i));
                i = end;
            }
        }
    }
    const std::string& Peek() const { return tokens_.at(pos_); }
    const std::string& Take() { return tokens_.at(pos_++); }

    Values ValuesUpToSemicolon()
    {
        Values v;
        for (std::string t = Take(); t != ";"; t = Take())
            if (t != "," && t != "|") v.push_back(t);
        return v;
    }

    void Statements(Block& block, std::map<std::string, Block>* memories)
    {
        for (std::string key = Take(); key != ";"; key = Take()) {
            if (memories && key == "memory") {
                const std::string name = Take();
                if (Peek() == "=") {  // memory "x" = NULL;
                    Take();
                    ValuesUpToSemicolon();
                    memories->erase(name);
                } else {
                    Statements((*memories)[name], nullptr);
                }
                continue;
            }
            if (Take() != "=") throw std::runtime_error("= expected after " + key);
            Values v = ValuesUpToSemicolon();
            if (v == Values{"NULL"}) block.erase(key);
            else block[key] = v;
        }
    }

    std::vector<std::string> tokens_;
    size_t pos_ = 0;
};

int64_t Number(const Block& block, const std::string& key, int64_t otherwise = -1)
{
    const auto it = block.find(key);
    return it == block.end() ? otherwise : std::stoll(it->second.at(0), nullptr, 0);
}

std::string Op(const Block& block, const std::string& key)
{
    const auto it = block.find(key);
    if (it == block.end()) return "";
    std::string bits;
    for (char c : it->second.at(0))
        if (c != '.' && c != '-' && c != ' ') bits += c;
    return bits;
}

// Whether four instruction bytes fit a pattern: '1'/'0' fixed, 'x' anything, 'a' the address bit
// at its own place in bytes 2 and 3, 'i' the data bit, 'o' a read-out bit of byte 4.
bool Fits(const std::string& pattern, const uint8_t (&in)[4], uint32_t address, uint8_t data = 0)
{
    if (pattern.size() != 32) return false;
    const uint32_t value = uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
    for (int k = 0; k < 32; ++k) {
        const int b = 31 - k;
        const uint32_t bit = value >> b & 1;
        switch (pattern[static_cast<size_t>(k)]) {
        case '1': if (!bit) return false; break;
        case '0': if (bit) return false; break;
        case 'a': if (b < 8 || b >= 24 || bit != (address >> (b - 8) & 1)) return false; break;
        case 'i': if (bit != (uint32_t{data} >> (b % 8) & 1)) return false; break;
        case 'o': if (b >= 8) return false; break;
        default: break;
        }
    }
    return true;
}

// The bits of a configuration byte that have a name (not "NA").
uint8_t NamedBits(const std::string& names)
{
    uint8_t mask = 0;
    size_t start = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const size_t bar = names.find('|', start);
        if (names.substr(start, bar - start) != "NA") mask |= static_cast<uint8_t>(1u << bit);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return mask;
}

class AvrdudeRows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::ifstream in(std::string(TT_FIXTURES_DIR) + "/avrdude/parts.conf");
        parts_ = ConfReader(std::string(std::istreambuf_iterator<char>(in), {})).PartsByName();
    }
    static std::map<std::string, Part> parts_;
};
std::map<std::string, Part> AvrdudeRows::parts_;

// The first rows are written by hand from the data sheets; avrdude agrees on what it also knows.
TEST_F(AvrdudeRows, EveryListedAvrAgreesWithAvrdudeConf)
{
    const auto& rows = ChipRows();
    ASSERT_GT(parts_.size(), 100u);
    int checked = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        const TChipRow& row = rows[index];
        if (!row.listed || row.IsAT89S5x()) continue;
        SCOPED_TRACE(row.chipName);
        const auto found = parts_.find(row.chipName);
        ASSERT_NE(found, parts_.end()) << "not in the excerpt of avrdude.conf";
        const Part& part = found->second;
        ++checked;

        std::string id;
        for (const std::string& byte : part.fields.at("signature")) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(std::stoul(byte, nullptr, 0)));
            id += hex;
        }
        EXPECT_EQ(id, row.chipID);
        const Block& flash = part.memories.at("flash");
        EXPECT_EQ(Number(flash, "size"), row.flashSize);
        EXPECT_EQ(Number(flash, "page_size"), row.fpageSize);
        EXPECT_EQ(flash.at("paged").at(0), "yes");
        const auto ee = part.memories.find("eeprom");
        const Block noEeprom;
        const Block& eeprom = ee == part.memories.end() ? noEeprom : ee->second;
        EXPECT_EQ(Number(eeprom, "size", 0), row.eepromSize);
        if (row.eepromPageSize > 0) {
            EXPECT_EQ(Number(eeprom, "page_size"), row.eepromPageSize);
        }
        EXPECT_EQ(!Op(eeprom, "write").empty(), row.eepromByteWrite);
        EXPECT_EQ(part.memories.count("efuse") == 1, row.haveExtend);
        const auto cal = part.memories.find("calibration");
        EXPECT_EQ(cal == part.memories.end() ? 0 : std::min<int64_t>(Number(cal->second, "size"), 4),
                  row.calibrationNum);
        if (index >= 16) {  // generated: the write times are avrdude's
            EXPECT_EQ(Number(flash, "max_write_delay"), row.flashWriteUs);
            EXPECT_EQ(Number(eeprom, "max_write_delay", 0), row.eepromWriteUs);
            EXPECT_EQ(Number(part.fields, "chip_erase_delay"), row.eraseUs);
        }

        // What the engine sends at the far ends of each memory fits the part's patterns.
        const uint32_t words = static_cast<uint32_t>(row.flashSize / 2);
        const uint32_t lastWord = words - 1, lastPage = words - static_cast<uint32_t>(row.fpageSize / 2);
        const uint32_t pageShift = static_cast<uint32_t>(PageShift(row.fpageSize));
        const uint32_t pageWord = (static_cast<uint32_t>(row.flashSize / row.fpageSize) - 1) << (8 - pageShift);
        EXPECT_EQ(pageWord, lastPage) << "the page shift";
        const auto hi = [](uint32_t v) { return static_cast<uint8_t>(v >> 8); };
        const auto lo = [](uint32_t v) { return static_cast<uint8_t>(v); };
        EXPECT_TRUE(Fits(Op(flash, "read_lo"), {0x20, hi(lastWord), lo(lastWord), 0}, lastWord & 0xFFFF));
        EXPECT_TRUE(Fits(Op(flash, "read_hi"), {0x28, hi(lastWord), lo(lastWord), 0}, lastWord & 0xFFFF));
        const uint32_t j = static_cast<uint32_t>(row.fpageSize / 2) - 1;
        EXPECT_TRUE(Fits(Op(flash, "loadpage_lo"), {0x40, hi(j), lo(j), 0x5A}, j, 0x5A));
        EXPECT_TRUE(Fits(Op(flash, "writepage"), {0x4C, hi(pageWord), lo(pageWord), 0}, pageWord & 0xFFFF))
            << Op(flash, "writepage");
        if (words > 0x10000) {
            const uint32_t block = lastWord >> 16;
            EXPECT_TRUE(Fits(Op(flash, "load_ext_addr"), {0x4D, 0x00, static_cast<uint8_t>(block), 0x00}, block));
        }
        if (row.eepromSize > 0) {
            const uint32_t last = static_cast<uint32_t>(row.eepromSize - 1);
            EXPECT_TRUE(Fits(Op(eeprom, "read"), {0xA0, hi(last), lo(last), 0}, last));
            EXPECT_TRUE(Fits(Op(eeprom, "write"), {0xC0, hi(last), lo(last), 0xA5}, last, 0xA5));
        }

        // Fuse and lock bytes of the generated rows as the window sends them: a bit without a name
        // as the chip has it (1), the named ones programmed or not. (The first rows follow their data
        // sheets, which avrdude does not always: its ATmega162 extended fuse takes bits 2..0, the data
        // sheet's BODLEVEL bits are 3..1.)
        if (index < 16) continue;
        struct Write {
            const char* memory;
            const char* names;
            uint8_t selector;
        } writes[] = {{"lfuse", row.fuseLName, 0xA0}, {"hfuse", row.fuseHName, 0xA8}, {"efuse", row.fuseEName, 0xA4}};
        for (const Write& w : writes) {
            if (std::string(w.memory) == "efuse" && !row.haveExtend) continue;
            for (const uint8_t v : {uint8_t{0xFF}, static_cast<uint8_t>(~NamedBits(w.names))})
                EXPECT_TRUE(Fits(Op(part.memories.at(w.memory), "write"), {0xAC, w.selector, 0x00, v}, 0, v))
                    << w.memory << " " << int(v);
        }
        const uint8_t lock = static_cast<uint8_t>(~NamedBits(row.lockName) | 0xC0);
        const uint8_t lockByte2 = row.chipClass == TChipClass::ATtiny26 ? static_cast<uint8_t>(0xFC | (lock & 3)) : 0xE0;
        EXPECT_TRUE(Fits(Op(part.memories.at("lock"), "write"), {0xAC, lockByte2, 0x00, lock}, 0, lock));
    }
    EXPECT_EQ(checked, static_cast<int>(ChipListNames().size()) - 2);  // all but AT89S51/52
}

// The checker itself: a page write whose byte 3 lost its low bits (the old 0xF0 mask) does not
// fit a part with pages of eight words.
TEST_F(AvrdudeRows, PatternCheckSeesAWrongPageAddress)
{
    const std::string writepage = Op(parts_.at("ATtiny441").memories.at("flash"), "writepage");
    const uint32_t page9 = 9 * 8;
    EXPECT_TRUE(Fits(writepage, {0x4C, 0x00, static_cast<uint8_t>(page9), 0x00}, page9));
    EXPECT_FALSE(Fits(writepage, {0x4C, 0x00, static_cast<uint8_t>(page9 & 0xF0), 0x00}, page9));
}

}  // namespace
