// Where the programmer looks for ChipList.db and where its window state goes: in place in a
// folder it may write, otherwise read-only with a per-user copy for the state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "ChipDatabaseFiles.h"

namespace fs = std::filesystem;

namespace {

// Restores an environment variable however the test ends.
class ScopedEnv {
public:
    // Saves the old value if there is one, then sets the new value, or unsets the variable for
    // nullptr. Only the name pointer is kept, so the name must outlive the object; the tests pass
    // string literals.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was absent before is unset again rather than left empty.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ChipDatabaseLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named per process, and remove_all clears whatever an earlier run with the
        // same process id left there.
        root = fs::temp_directory_path() / ("chipdb_location_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share" / "tarnisp");
        search.executableFolder = (root / "bin").string() + "/";
        search.installedDataFolder = (root / "share" / "tarnisp").string() + "/";
        search.userDataFolder = (root / "home" / "TarnISP").string() + "/";
        search.writable = [this](const std::string& path) { return !readOnly.count(fs::path(path).lexically_normal()); };
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path Touch(const fs::path& p)
    {
        std::ofstream(p) << "x";
        return p;
    }

    fs::path root;
    TChipDatabaseSearch search;
    std::set<fs::path> readOnly;  // what the fake file system refuses to write
};

TEST_F(ChipDatabaseLocation, ProgramFolderUsedInPlaceOnlyWhenWritable)
{
    const std::string beside = (root / "bin" / "ChipList.db").string();
    const std::string installed = (root / "share" / "tarnisp" / "ChipList.db").string();
    const std::string copy = (root / "home" / "TarnISP" / "ChipList.db").string();
    struct Case {
        const char* layout;
        bool besideExists, installedExists, folderWritable, fileWritable, userFolderKnown;
        std::string chips;
        bool readOnly;
        std::string userCopy;
    };
    // Example trace for the read-only program folder: the file beside exists but its folder
    // refuses writes. It is still used, opened read-only, and the window state goes to the copy in
    // the user folder. When no user folder is known, there is no copy.
    const Case cases[] = {
        {"build folder", true, false, true, true, true, beside, false, ""},
        {"beside and installed: the program's own wins", true, true, true, true, true, beside, false, ""},
        {"read-only program folder", true, false, false, true, true, beside, true, copy},
        {"read-only database file", true, false, true, false, true, beside, true, copy},
        {"installed data folder", false, true, true, true, true, installed, true, copy},
        {"installed, no user folder known", false, true, true, true, false, installed, true, ""},
        {"nowhere: named beside, so that opening reports it", false, false, true, true, true, beside, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        fs::remove(beside);
        fs::remove(installed);
        readOnly.clear();
        if (c.besideExists) Touch(beside);
        if (c.installedExists) Touch(installed);
        if (!c.folderWritable) readOnly.insert(fs::path(search.executableFolder).lexically_normal());
        if (!c.fileWritable) readOnly.insert(fs::path(beside).lexically_normal());
        // Works on a copy, so clearing userDataFolder for one case does not carry over to the
        // next.
        TChipDatabaseSearch s = search;
        if (!c.userFolderKnown) s.userDataFolder.clear();

        const TChipDatabaseFiles files = LocateChipDatabase(s);
        EXPECT_EQ(files.chips, c.chips);
        EXPECT_EQ(files.readOnly, c.readOnly);
        EXPECT_EQ(files.userCopy, c.userCopy);
        // LocateChipDatabase only decides where things go; the user folder must still not exist
        // afterwards.
        EXPECT_FALSE(fs::exists(root / "home")) << "deciding must not create anything";
    }
}

TEST_F(ChipDatabaseLocation, ConnectionStringsOpenInstalledFilesReadOnly)
{
    Touch(root / "share" / "tarnisp" / "ChipList.db");
    // The search is installed only for this call and removed straight after, so later tests see
    // the default. With only the installed file present, the string carries Mode=Read.
    SetChipDatabaseSearch(&search);
    const std::string chips = ChipDatabaseConnectionString();
    SetChipDatabaseSearch(nullptr);
    EXPECT_EQ(chips, "Data Source=" + (root / "share" / "tarnisp" / "ChipList.db").string() +
                         ";Mode=Read;Password=" + ChipDatabasePassword());

    // An explicitly named file (tests, demonstrations) is used in place, read and written.
    SetChipDatabaseFile("/some/where.db");
    EXPECT_EQ(ChipDatabaseConnectionString(), "Data Source=/some/where.db;Password=" + ChipDatabasePassword());
    // Returns to the searched location for the tests that follow.
    SetChipDatabaseFile("");
}

TEST(ChipDatabaseUserFolder, FollowsXdgDataHomeThenHome)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/alice", "/home/alice", "/data/alice/TarnISP/"},
        {"relative/ignored", "/home/alice", "/home/alice/.local/share/TarnISP/"},
        {nullptr, "/home/bob", "/home/bob/.local/share/TarnISP/"},
        {"", "/home/bob", "/home/bob/.local/share/TarnISP/"},
    };
    // ScopedEnv restores both variables at the end of each iteration. A relative XDG_DATA_HOME is
    // ignored, and an empty one counts as unset; both fall back to HOME's .local/share.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultChipDatabaseSearch().userDataFolder, c.expected);
    }
}

}  // namespace
