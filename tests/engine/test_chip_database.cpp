// The chip database: the rows built into ChipList.db, the descriptor a programmer object reads
// from them, the failures the constructor reports, and the query component's parameters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChipQuery.h"
#include "ChipTable.h"
#include "Messages.h"
#include "ISPProgrammer.h"

namespace fs = std::filesystem;

namespace {

// The exact text and caption that the constructor must pass to the message handler whenever the
// database cannot be opened or a row cannot be read. The tests compare the captured strings
// against these byte for byte.
const char* const kDbMessage = "打开数据库失败，检查芯片数据库是否存在";
const char* const kDbCaption = "提示";

// The list the window has always offered: these keep their places, since the window saves the
// chosen chip as its index in the list.
const std::vector<std::string> kFirstChips = {
    "AT89S51",   "AT89S52",    "ATmega8",    "ATmega16",  "ATmega32",  "ATmega64",
    "ATmega128", "ATmega8515", "ATmega8535", "ATmega48",  "ATmega88",  "ATmega161",
    "ATmega162", "ATmega168",  "ATtiny26",   "ATtiny2313"};

// Schema for the hand-made test databases. It has the thirteen description columns but no id or
// write-time columns, so tests on these tables check only the fields that come from these columns.
const char* const kChipTable =
    "create table chip(chipName text, chipID text, flashSize integer, fpageSize integer,"
    " calibrationNum integer, shrNum integer, eepromSize integer, fuseLName text,"
    " fuseHName text, fuseEName text, lockName text, haveExtend integer, fuseDefault text);\n";

// One row of a hand-made chip table; the names are distinct per row so a test can tell rows apart.
std::string Row(const std::string& name, const std::string& id, int flash,
                const std::string& fuseDefault, const std::string& tag = "A")
{
    // Page size 64, calibration 4, shrNum 3, EEPROM 512 and haveExtend 1 are fixed, so only the
    // name, id, flash size, fuse default and tag vary. The tag "first" yields fuse names "Lfirst",
    // "Hfirst" and so on, which shows which of two rows was read. Values are spliced in unquoted,
    // so callers pass no quote characters.
    std::ostringstream s;
    s << "insert into chip values('" << name << "','" << id << "'," << flash << ",64,4,3,512,"
      << "'L" << tag << "','H" << tag << "','E" << tag << "','K" << tag << "',1,'" << fuseDefault
      << "');\n";
    return s.str();
}

std::string ReadFile(const fs::path& p)
{
    // Reads the raw bytes in binary mode. If the file cannot be opened, the stream fails and the
    // iterator range is empty, so the result is an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One captured message-box call: its text, its caption, and whether an owner window was passed.
struct Message {
    std::string text, caption;
    bool withOwner;
};

// Records message boxes, gives each test its own folder, and restores the database settings.
class ChipDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every message the code under test shows lands in messages instead of a window, so a test
        // can count and inspect them.
        tarn::SetMessageHandler([this](const std::string& t, const std::string& c, bool o) {
            messages.push_back({t, c, o});
        });
        if (const char* env = std::getenv("TARNISP_DB_PASSWORD")) savedPassword = env;
        // Kept apart from savedPassword because an unset variable and an empty one differ:
        // TearDown must unset it again if it was absent.
        hadPassword = std::getenv("TARNISP_DB_PASSWORD") != nullptr;
        char pattern[] = "/tmp/chipdb_test_XXXXXX";
        // mkdtemp replaces the XXXXXX in the buffer itself, which is why the name is read back
        // from pattern.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Clears any file named by an earlier test, so lookups go to the built ChipList.db until a
        // test calls UseDatabase.
        SetChipDatabaseFile("");
    }
    void TearDown() override
    {
        // A null handler restores the default one, which writes to standard error.
        tarn::SetMessageHandler(nullptr);
        SetChipDatabaseFile("");
        if (hadPassword) setenv("TARNISP_DB_PASSWORD", savedPassword.c_str(), 1);
        else unsetenv("TARNISP_DB_PASSWORD");
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing inside TearDown.
        fs::remove_all(dir, ec);
    }

    // A database in the test folder built with the same builder as ChipList.db, used by the
    // next programmer objects.
    fs::path UseDatabase(const std::string& sql, const std::string& file = "chips.db")
    {
        fs::path p = dir / file;
        // Keyed with whatever ChipDatabasePassword() gives now, which follows TARNISP_DB_PASSWORD.
        // Changing that variable afterwards makes later opens fail with a wrong key.
        CreateChipDatabase(p.string(), ChipDatabasePassword(), sql);
        // Every programmer object constructed after this reads this file, until another file is
        // named or TearDown resets it.
        SetChipDatabaseFile(p.string());
        return p;
    }

    // The state a TISP keeps when no row was read. ORing the signature, timing and fuse fields
    // folds several checks into one, so a failure shows that some field is nonzero but not which
    // one.
    static void ExpectZeroDescriptor(const TISP& isp)
    {
        EXPECT_EQ(isp.chipID, "");
        EXPECT_EQ(isp.signature[0] | isp.signature[1] | isp.signature[2], 0);
        EXPECT_EQ(isp.flashSize, 0);
        EXPECT_EQ(isp.fpageSize, 0);
        EXPECT_EQ(isp.eepromSize, 0);
        EXPECT_EQ(isp.calibrationNum, 0);
        EXPECT_EQ(isp.shrNum, 0);
        EXPECT_EQ(isp.epageSize | isp.flashWriteUs | isp.eepromWriteUs | isp.eraseUs | isp.fuseWriteUs, 0);
        EXPECT_EQ(isp.fuseDefault[0] | isp.fuseDefault[1] | isp.fuseDefault[2], 0);
        EXPECT_FALSE(isp.haveExtend);
        // The concatenation is empty only if all four name strings are empty.
        EXPECT_EQ(isp.fuseLName + isp.fuseHName + isp.fuseEName + isp.lockName, "");
    }

    std::vector<Message> messages;
    fs::path dir;
    std::string savedPassword;
    bool hadPassword = false;
};

// ---- Lookup in the built ChipList.db --------------------------------------------------------

TEST_F(ChipDatabaseTest, NameMatchesIgnoringCaseAndReadsTheWholeRow)
{
    // No file is named, so the query reads the built ChipList.db.
    TChipQuery query;
    for (const char* name : {"ATmega8", "atmega8", "ATMEGA8", "aTmEgA8"}) {
        SCOPED_TRACE(name);
        // No owner window is passed. The message checks elsewhere in this file record withOwner as
        // false in that case.
        TISP isp(nullptr, &query, name);
        // Each pair of hex digits of chipID becomes one signature byte: "1E9307" gives 0x1E, 0x93,
        // 0x07.
        EXPECT_EQ(isp.chipID, "1E9307");
        EXPECT_EQ(isp.signature[0], 0x1E);
        EXPECT_EQ(isp.signature[1], 0x93);
        EXPECT_EQ(isp.signature[2], 0x07);
        EXPECT_EQ(isp.flashSize, 8192);
        EXPECT_EQ(isp.fpageSize, 64);
        EXPECT_EQ(isp.calibrationNum, 4);
        EXPECT_EQ(isp.shrNum, 3);
        EXPECT_EQ(isp.eepromSize, 512);
        EXPECT_EQ(isp.fuseLName, "CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL");
        EXPECT_EQ(isp.lockName, "LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA");
        EXPECT_FALSE(isp.haveExtend);
        // E1D9FF: low E1, high D9, extended FF; the field holds high, low, extended.
        EXPECT_EQ(isp.fuseDefault[0], 0xD9);
        EXPECT_EQ(isp.fuseDefault[1], 0xE1);
        EXPECT_EQ(isp.fuseDefault[2], 0xFF);
        // DefaultFuseLow reads the middle slot of fuseDefault, here 0xE1.
        EXPECT_EQ(isp.DefaultFuseLow(), 0xE1);
        // The columns beyond the description's: byte-wise EEPROM and the data sheet's write times.
        EXPECT_EQ(isp.epageSize, 0);
        // Write and erase times in microseconds, taken from columns that the hand-made schema
        // lacks.
        EXPECT_EQ(isp.flashWriteUs, 4500);
        EXPECT_EQ(isp.eepromWriteUs, 9000);
        EXPECT_EQ(isp.eraseUs, 9000);
        EXPECT_EQ(isp.fuseWriteUs, 4500);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ChipDatabaseTest, ChipsSharingAClassKeepTheirOwnRows)
{
    TChipQuery query;
    // Similar chips must each read their own row. The extended defaults 0xFF for ATmega48 and 0xF9
    // for ATmega168 would match if the rows were confused.
    TISP m8535(nullptr, &query, "ATmega8535");
    TISP m168(nullptr, &query, "ATmega168");
    TISP m48(nullptr, &query, "ATmega48");
    EXPECT_EQ(m8535.chipID, "1E9308");
    EXPECT_EQ(m168.chipID, "1E9406");
    EXPECT_EQ(m168.flashSize, 16384);
    EXPECT_EQ(m168.shrNum, 2);
    EXPECT_EQ(m48.chipID, "1E9205");
    EXPECT_EQ(m48.eepromSize, 256);
    EXPECT_EQ(m48.DefaultFuseExtended(), 0xFF);
    EXPECT_EQ(m168.DefaultFuseExtended(), 0xF9);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ChipDatabaseTest, UnknownNameGivesZeroDescriptorWithoutMessage)
{
    // Names are compared in the program, never put into SQL: a quote is just a character.
    TChipQuery query;
    // The trailing space in "ATmega8 " shows that names are not trimmed, so it misses the ATmega8
    // row. The empty name matches nothing, and ATmega328PB is not in the built list.
    for (const char* name : {"ATMEGA103", "", "ATmega8 ", "x' or '1'='1", "ATmega328PB"}) {
        SCOPED_TRACE(name);
        TISP isp(nullptr, &query, name);
        ExpectZeroDescriptor(isp);
    }
    EXPECT_TRUE(messages.empty());
}

// ---- Hand-made tables -----------------------------------------------------------------------

TEST_F(ChipDatabaseTest, FirstOfDuplicateRowsWins)
{
    // The two names differ only in case, so a case-insensitive lookup matches both. The first row
    // inserted, tagged "first", must be the one read.
    UseDatabase(std::string(kChipTable) + Row("atmega8", "1E9307", 8192, "E1D9FF", "first") +
                Row("ATmega8", "1E9399", 4096, "000000", "second"));
    TChipQuery query;
    TISP isp(nullptr, &query, "ATMEGA8");
    EXPECT_EQ(isp.chipID, "1E9307");
    EXPECT_EQ(isp.flashSize, 8192);
    EXPECT_EQ(isp.fuseLName, "Lfirst");
    EXPECT_TRUE(messages.empty());
}

TEST_F(ChipDatabaseTest, FuseDefaultIsOneHexNumber)
{
    // Trace of each case: the text is read as one hex number. "E1D9FF" is 0xE1D9FF, so low is bits
    // 16–23 (E1), high is bits 8–15 (D9) and extended is bits 0–7 (FF). "D9E1" is 0x00D9E1, which
    // gives low 00, high D9 and extended E1. Lowercase "62dff9" parses the same way.
    struct Case {
        const char* text;
        uint8_t low, high, ext;
    } cases[] = {
        {"E1D9FF", 0xE1, 0xD9, 0xFF},
        {"D9E1", 0x00, 0xD9, 0xE1},  // four digits: the low byte is lost, hence six always
        {"62dff9", 0x62, 0xDF, 0xF9},
        {"FF", 0x00, 0x00, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets its own file name, and the lookup that follows reads that file.
        UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9307", 8192, c.text),
                    std::string("fuse_") + c.text + ".db");
        TChipQuery query;
        TISP isp(nullptr, &query, "ATmega8");
        EXPECT_EQ(isp.DefaultFuseLow(), c.low);
        EXPECT_EQ(isp.DefaultFuseHigh(), c.high);
        EXPECT_EQ(isp.DefaultFuseExtended(), c.ext);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ChipDatabaseTest, EmptyTableGivesZeroDescriptorWithoutMessage)
{
    // The table exists but has no rows. This is handled like an unknown name, with no message,
    // unlike a file that has no chip table at all.
    UseDatabase(kChipTable);
    TChipQuery query;
    TISP isp(nullptr, &query, "ATmega8");
    ExpectZeroDescriptor(isp);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ChipDatabaseTest, UnreadableDatabaseShowsTheMessageAndLeavesZeroDescriptor)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"missing file", [&] { SetChipDatabaseFile((dir / "nothing_here.db").string()); }},
        {"wrong password",
         [&] {
             // The file is built with the normal key, and then the variable is changed, so the
             // open that follows uses a key the file was not keyed with.
             UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9307", 8192, "E1D9FF"));
             setenv("TARNISP_DB_PASSWORD", "NotTheKey", 1);
         }},
        {"not a database",
         [&] {
             // Plain text under a database file name: the open or the select must fail rather than
             // read anything.
             std::ofstream(dir / "junk.db") << "this is not a database file at all";
             SetChipDatabaseFile((dir / "junk.db").string());
         }},
        {"no chip table",
         [&] { UseDatabase("create table other(x integer);", "other.db"); }},
    };
    // One query object throughout, as the window shares its own: a connection that worked
    // before must not stand in for the one now named.
    TChipQuery query;
    // Opens the built database once with the shared query, and the ASSERT makes sure this works.
    // Each failure that follows then comes from its case, not from a broken setup.
    TISP good(nullptr, &query, "ATmega8");
    ASSERT_EQ(good.chipID, "1E9307");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        c.prepare();
        TISP isp(nullptr, &query, "ATmega8");
        // Exactly one message per failed construction, whichever step failed.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, kDbMessage);
        EXPECT_EQ(messages[0].caption, kDbCaption);
        // A null owner is reported as a message without an owner.
        EXPECT_FALSE(messages[0].withOwner);
        ExpectZeroDescriptor(isp);
        // The database was never created by the attempt.
        EXPECT_FALSE(fs::exists(dir / "nothing_here.db"));
        // Only the wrong-password case sets the variable. Unsetting it here means every later case
        // builds and opens with the normal key.
        unsetenv("TARNISP_DB_PASSWORD");
    }
}

TEST_F(ChipDatabaseTest, BadRowShowsTheMessageAndKeepsWhatWasReadBeforeIt)
{
    // fuseDefault is read last: everything before it stays.
    UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9307", 8192, "E1G9FF"));
    TChipQuery query;
    TISP isp(nullptr, &query, "ATmega8");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kDbMessage);
    EXPECT_EQ(isp.chipID, "1E9307");
    EXPECT_EQ(isp.flashSize, 8192);
    // haveExtend is true because Row always writes 1. This shows that columns read before
    // fuseDefault were kept.
    EXPECT_TRUE(isp.haveExtend);
    EXPECT_EQ(isp.fuseDefault[0] | isp.fuseDefault[1] | isp.fuseDefault[2], 0);

    // A chipID that is not hexadecimal stops right after the chipID.
    UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E93X7", 8192, "E1D9FF"), "id.db");
    messages.clear();
    TISP bad(nullptr, &query, "ATmega8");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(bad.chipID, "1E93X7");
    // The chipID text is kept as read, but flashSize stays 0, so nothing after the chipID was
    // read.
    EXPECT_EQ(bad.flashSize, 0);
}

TEST_F(ChipDatabaseTest, FolderWithSeparatorCharactersIsReached)
{
    // The ';' and '"' characters in a folder name are the kind that split or quote the parts of a
    // "Data Source=...;Password=..." string. The lookup must still reach the file.
    fs::create_directory(dir / "a;b\"c");
    UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9307", 8192, "E1D9FF"),
                "a;b\"c/chips.db");
    TChipQuery query;
    TISP isp(nullptr, &query, "ATmega8");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(isp.chipID, "1E9307");
}

// ---- The built rows -------------------------------------------------------------------------

std::vector<std::string> SplitNames(const std::string& s)
{
    // Splits on '|' and keeps empty pieces: "a||b" gives three parts, and "" gives one empty part.
    // Eight names therefore need exactly seven bars.
    std::vector<std::string> names;
    size_t pos = 0;
    for (;;) {
        size_t bar = s.find('|', pos);
        names.push_back(s.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) return names;
        pos = bar + 1;
    }
}

std::string UpperName(std::string s)
{
    // The cast to unsigned char keeps characters with the high bit set out of toupper's undefined
    // range.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsHex(const std::string& s, size_t digits)
{
    // Both the exact length and every character are checked, and digits of either case pass.
    if (s.size() != digits) return false;
    for (char ch : s)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

TEST_F(ChipDatabaseTest, EveryBuiltRowIsConsistent)
{
    TChipQuery q;
    q.SetConnectionString(ChipDatabaseConnectionString());
    // Ordering by id lets the names collected below be compared with the list order at the end.
    q.SQLAdd("select * from chip order by id");
    q.Open();
    std::vector<std::string> names;
    TChipQuery objectQuery;
    for (q.First(); !q.Eof(); q.Next()) {
        const std::string name = q.FieldAsString("chipName");
        SCOPED_TRACE(name);
        names.push_back(name);
        const std::string id = q.FieldAsString("chipID");
        const std::string fuses = q.FieldAsString("fuseDefault");
        // Six digits give the three signature bytes. Six fuse digits keep the low byte, since a
        // shorter number shifts the bytes, as FuseDefaultIsOneHexNumber shows.
        ASSERT_TRUE(IsHex(id, 6)) << id;
        ASSERT_TRUE(IsHex(fuses, 6)) << fuses;
        EXPECT_EQ(id.substr(0, 2), "1E");

        const int64_t flash = q.FieldAsInteger("flashSize");
        const int64_t page = q.FieldAsInteger("fpageSize");
        const int64_t eeprom = q.FieldAsInteger("eepromSize");
        const int64_t words = page / 2;
        ASSERT_GT(words, 0);
        // For a positive number, x & (x - 1) is zero only for a power of two, so each page must
        // hold a power-of-two number of words.
        ASSERT_EQ(words & (words - 1), 0) << "page of " << page << " bytes";
        // Example: a 64-byte page has 32 words, and log2(32) = 5, so shrNum must be 3, as for
        // ATmega8. A 128-byte page has 64 words, which gives 2, as for ATmega168.
        EXPECT_EQ(q.FieldAsInteger("shrNum"), 8 - std::lround(std::log2(words)));
        EXPECT_GT(flash, 0);
        EXPECT_EQ(flash % page, 0);
        EXPECT_EQ(eeprom % page, 0);
        const int64_t cal = q.FieldAsInteger("calibrationNum");
        EXPECT_GE(cal, 0);
        EXPECT_LE(cal, 4);  // ReadCalibration fills four bytes at most

        const bool extend = q.FieldAsInteger("haveExtend") != 0;
        // The three bytes come out as low, high and extended, so bytes[c] lines up with the name
        // column c for c below 3.
        const uint32_t v = static_cast<uint32_t>(std::stoul(fuses, nullptr, 16));
        const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v)};
        const char* columns[4] = {"fuseLName", "fuseHName", "fuseEName", "lockName"};
        bool extendNamed = false;
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(columns[c]);
            std::vector<std::string> bits = SplitNames(q.FieldAsString(columns[c]));
            // Each column names exactly eight bits, with names[b] standing for bit b of the
            // matching byte.
            ASSERT_EQ(bits.size(), 8u);
            for (int b = 0; b < 8; ++b) {
                EXPECT_FALSE(bits[b].empty());
                // A bit without function is never shipped programmed.
                if (c < 3 && bits[b] == "NA") {
                    // A programmed fuse bit reads 0, so the default must have this bit set to 1.
                    EXPECT_TRUE(bytes[c] >> b & 1) << "bit " << b;
                }
                // Only the extended fuse names decide this. haveExtend must be true exactly when
                // at least one extended bit has a name other than NA.
                if (c == 2 && bits[b] != "NA") extendNamed = true;
            }
        }
        EXPECT_EQ(extend, extendNamed);
        if (!extend) {
            // A chip without an extended fuse keeps FF in that byte of its default.
            EXPECT_EQ(bytes[2], 0xFF);
        }

        // The programmer object reads the same row.
        TISP isp(nullptr, &objectQuery, name);
        EXPECT_EQ(isp.chipID, id);
        EXPECT_EQ(isp.flashSize, flash);
        EXPECT_EQ(isp.DefaultFuseLow(), bytes[0]);
        EXPECT_EQ(isp.DefaultFuseHigh(), bytes[1]);
        EXPECT_EQ(isp.DefaultFuseExtended(), bytes[2]);
    }
    // One row per name of the list, in list order.
    EXPECT_EQ(names, ChipListNames());
    EXPECT_TRUE(messages.empty());
}

TEST_F(ChipDatabaseTest, ListKeepsTheFirstChipsThenNameOrder)
{
    const std::vector<std::string>& names = ChipListNames();
    // There must be more names than the fixed chips, so at least one sorted name follows them.
    ASSERT_GT(names.size(), kFirstChips.size());
    EXPECT_TRUE(std::equal(kFirstChips.begin(), kFirstChips.end(), names.begin()));
    // The loop starts one past the fixed block, so the first pair compared is the first two sorted
    // names. The last fixed chip need not sort before the first sorted one. With 16 fixed chips, i
    // starts at 17 and compares names[16] with names[17].
    for (size_t i = kFirstChips.size() + 1; i < names.size(); ++i)
        EXPECT_TRUE(ChipNameLess(names[i - 1], names[i])) << names[i - 1] << " before " << names[i];
    std::set<std::string> unique;
    // Names that differ only in case count as duplicates, since a case-insensitive lookup would
    // only ever reach the first of them.
    for (const std::string& n : names) EXPECT_TRUE(unique.insert(UpperName(n)).second) << "twice: " << n;
    for (const char* chip : {"ATmega328P", "ATtiny85", "ATtiny13A", "ATmega32U4", "ATmega1284P", "ATmega2560",
                             "ATtiny84", "ATtiny44", "ATtiny4313", "ATmega8A", "ATmega644P"})
        EXPECT_NE(std::find(names.begin(), names.end(), chip), names.end()) << chip;

    // Numbers by value, letters without regard to case.
    const std::vector<std::string> ordered = {"AT90CAN32", "AT90CAN128", "ATmega8", "ATmega8A", "ATmega16",
                                              "atmega16a", "ATmega16U4", "ATmega128", "ATtiny4", "ATtiny13"};
    // Each neighbouring pair is checked in both directions, so the order must be strict.
    // "AT90CAN32" comes before "AT90CAN128" because 32 < 128, "ATmega8" before "ATmega8A" because
    // the shorter name comes first, and "ATmega16" before "atmega16a" regardless of case.
    for (size_t i = 1; i < ordered.size(); ++i) {
        EXPECT_TRUE(ChipNameLess(ordered[i - 1], ordered[i])) << ordered[i - 1] << " < " << ordered[i];
        EXPECT_FALSE(ChipNameLess(ordered[i], ordered[i - 1])) << ordered[i] << " !< " << ordered[i - 1];
    }
}

TEST_F(ChipDatabaseTest, SettingsTableStartsWithOneRow)
{
    // Built afresh from the rows: the copy beside the executables may hold a saved state.
    const fs::path p = UseDatabase(ChipDatabaseSql());
    TChipQuery q;
    // The connection string is built by hand, so it reaches this fresh file and not the built one.
    q.SetConnectionString("Data Source=" + p.string() + ";Password=" + ChipDatabasePassword());
    q.SQLAdd("select * from sysInfo");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    q.First();
    EXPECT_EQ(q.FieldAsInteger("RecordID"), 1);
    // comboboxIndex is stored as a list position. at() throws on an index out of range, and the
    // fixed list's entry at that position must be AT89S52.
    EXPECT_EQ(kFirstChips.at(q.FieldAsInteger("comboboxIndex")), "AT89S52");
    EXPECT_EQ(q.FieldAsInteger("pageIndex"), 0);
    EXPECT_EQ(q.FieldAsInteger("trackbarPos"), 0);
}

// ---- The password ---------------------------------------------------------------------------

TEST_F(ChipDatabaseTest, BuiltFileIsKeyedAndItsKeyStaysPrivate)
{
    // TT_BIN_DIR names the build's executable folder, where the built ChipList.db lies.
    const fs::path db = fs::path(TT_BIN_DIR) / "ChipList.db";
    const std::string raw = ReadFile(db);
    ASSERT_FALSE(raw.empty());
    // A chip name in the raw bytes would mean rows stored in clear. "SQLite format" is the header
    // that an unkeyed SQLite file begins with.
    EXPECT_EQ(raw.find("ATmega"), std::string::npos) << "rows stored in clear";
    EXPECT_EQ(raw.find("SQLite format"), std::string::npos);

    TChipQuery q;
    // An empty password must not open the keyed file.
    q.SetConnectionString("Data Source=" + db.string() + ";Password=");
    q.SQLAdd("select * from chip");
    EXPECT_THROW(q.Open(), TQueryError);

    // The build reads the key from a file only its owner can open.
    const fs::path key = fs::path(TT_BIN_DIR).parent_path() / "private" / "chipdb.key";
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // Owner read and write only, and no group or other bits on the folder either.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(ChipDatabaseTest, PasswordIsNeverPrinted)
{
    const std::string secret = "Sesame-7f3a";
    setenv("TARNISP_DB_PASSWORD", secret.c_str(), 1);
    UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9307", 8192, "E1D9FF"));
    // The file was keyed with secret, and from here every open uses the wrong password.
    setenv("TARNISP_DB_PASSWORD", "Wrong-9c1d", 1);

    // The default message handler writes to standard error.
    tarn::SetMessageHandler(nullptr);
    testing::internal::CaptureStderr();
    {
        TChipQuery query;
        TISP isp(nullptr, &query, "ATmega8");
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(kDbMessage), std::string::npos);
    EXPECT_EQ(err.find("Wrong-9c1d"), std::string::npos);

    // Errors of the query component carry the database's reason, never the key.
    TChipQuery q;
    // The connection string built now carries the wrong password, so Open must throw.
    q.SetConnectionString(ChipDatabaseConnectionString());
    q.SQLAdd("select * from chip");
    try {
        q.Open();
        ADD_FAILURE() << "opened with a wrong password";
    } catch (const TQueryError& e) {
        EXPECT_EQ(std::string(e.what()).find("Wrong-9c1d"), std::string::npos);
    }

    // The build tool: neither success nor failure prints the key.
    const fs::path keyFile = dir / "key";
    std::ofstream(keyFile) << secret << "\n";
    std::ofstream(dir / "good.sql") << kChipTable;
    std::ofstream(dir / "bad.sql") << kChipTable << "insert into nowhere values(1);";
    auto run = [&](const char* sql, const char* out, int& status) {
        std::string cmd = std::string(TT_BIN_DIR) + "/tt_make_chip_db " + (dir / sql).string() +
                          " " + keyFile.string() + " " + (dir / out).string() + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string text;
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) text += buf;
        // pclose returns the wait status, which is 0 only when the tool exits with 0. A failed
        // popen is reported as -1.
        status = p ? pclose(p) : -1;
        return text;
    };
    int status = -1;
    std::string text = run("good.sql", "tool.db", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find(secret), std::string::npos);
    text = run("bad.sql", "tool_bad.db", status);
    EXPECT_NE(status, 0);
    // The failing statement's table name must reach the output, so the reason is shown even though
    // the key is not.
    EXPECT_NE(text.find("nowhere"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos);
    // A failed build leaves no output file behind.
    EXPECT_FALSE(fs::exists(dir / "tool_bad.db"));

    // The tool keyed its output with the file's key, without the line end.
    TChipQuery t;
    t.SetConnectionString("Data Source=" + (dir / "tool.db").string() + ";Password=" + secret);
    t.SQLAdd("select * from chip");
    EXPECT_NO_THROW(t.Open());
}

// ---- Rebuilding -----------------------------------------------------------------------------

TEST_F(ChipDatabaseTest, RebuildReplacesTheFileAndAFailedOneKeepsIt)
{
    // Both builds write to the same default file name, so the second replaces the first's row, and
    // chipID 1E9399 marks it.
    const fs::path p = UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9307", 8192, "E1D9FF"));
    UseDatabase(std::string(kChipTable) + Row("ATmega8", "1E9399", 8192, "E1D9FF"));
    EXPECT_THROW(CreateChipDatabase(p.string(), ChipDatabasePassword(),
                                    std::string(kChipTable) + "syntax error here;"),
                 TQueryError);
    // The failed rebuild throws and leaves no temporary file beside the database.
    EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
    TChipQuery query;
    TISP isp(nullptr, &query, "ATmega8");
    // The lookup still sees the second build's row, so the failed rebuild left the existing file
    // as it was.
    EXPECT_EQ(isp.chipID, "1E9399");
}

// ---- Parameters -----------------------------------------------------------------------------

class QueryParameterTest : public ChipDatabaseTest {
protected:
    void SetUp() override
    {
        ChipDatabaseTest::SetUp();
        // A fresh database from the rows: the one beside the executables stays untouched.
        copy = UseDatabase(ChipDatabaseSql(), "state.db");
        q.SetConnectionString("Data Source=" + copy.string() + ";Password=" + ChipDatabasePassword());
    }
    void ExpectState(int64_t combo, int64_t page, int64_t pos)
    {
        // SQLAdd appends to the text, so the old text is closed and cleared before the select.
        q.Close();
        q.SQLClear();
        q.SQLAdd("select * from sysInfo");
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1);
        q.First();
        EXPECT_EQ(q.FieldAsInteger("comboboxIndex"), combo);
        EXPECT_EQ(q.FieldAsInteger("pageIndex"), page);
        EXPECT_EQ(q.FieldAsInteger("trackbarPos"), pos);
    }
    void PrepareUpdate()
    {
        q.Close();
        q.SQLClear();
        // Three named parameters, each written with a colon. Clearing the text first also drops
        // any values bound before.
        q.SQLAdd("update sysInfo set comboboxIndex=:sqlcomboboxIndex ,pageIndex=:sqlPageIndex,"
                 "trackbarPos=:sqlPos where RecordID=1");
    }
    fs::path copy;
    TChipQuery q;
};

TEST_F(QueryParameterTest, StateUpdateFindsParametersIgnoringCase)
{
    PrepareUpdate();
    // "sqlpageIndex" and "sqlpos" differ in case from ":sqlPageIndex" and ":sqlPos" in the text,
    // yet they bind.
    q.SetParamInteger("sqlcomboboxIndex", 13);
    q.SetParamInteger("sqlpageIndex", 3);
    q.SetParamInteger("sqlpos", 63);
    q.ExecSQL();
    ExpectState(13, 3, 63);

    // The last value set under any spelling is the one bound.
    PrepareUpdate();
    q.SetParamInteger("SQLCOMBOBOXINDEX", 2);
    // Both spellings refer to one parameter, so the later value 4 replaces 2.
    q.SetParamInteger("sqlcomboboxindex", 4);
    q.SetParamInteger("SqlPageIndex", 1);
    q.SetParamInteger("SQLPOS", 7);
    q.ExecSQL();
    ExpectState(4, 1, 7);
}

TEST_F(QueryParameterTest, UnsetParameterIsAnErrorAndChangesNothing)
{
    PrepareUpdate();
    q.SetParamInteger("sqlcomboboxIndex", 9);
    q.SetParamInteger("sqlpageIndex", 2);
    // sqlPos has no value, so ExecSQL throws before the row changes. The state below is still the
    // initial 1, 0, 0.
    EXPECT_THROW(q.ExecSQL(), TQueryError);
    ExpectState(1, 0, 0);

    // Clearing the text clears the parameters with it.
    PrepareUpdate();
    // PrepareUpdate cleared the values set above, so nothing is bound and the statement fails
    // again.
    EXPECT_THROW(q.ExecSQL(), TQueryError);
    ExpectState(1, 0, 0);
}

TEST_F(QueryParameterTest, QueriesBindParametersToo)
{
    q.Close();
    q.SQLClear();
    q.SQLAdd("select chipName from chip");
    // A second SQLAdd continues the same statement. "PAGE" and "last" bind to ":Page" and ":Last"
    // regardless of case.
    q.SQLAdd("where fpageSize = :Page and id <= :Last order by id");
    q.SetParamInteger("PAGE", 32);
    q.SetParamInteger("last", 16);
    q.Open();
    std::vector<std::string> names;
    // Field names also match regardless of case: "CHIPNAME" reads chipName.
    for (q.First(); !q.Eof(); q.Next()) names.push_back(q.FieldAsString("CHIPNAME"));
    EXPECT_EQ(names, (std::vector<std::string>{"ATtiny26", "ATtiny2313"}));
    // After the loop the cursor is past the last row, where reading a field throws.
    EXPECT_THROW(q.FieldAsString("chipName"), TQueryError);  // past the end
}

}  // namespace
