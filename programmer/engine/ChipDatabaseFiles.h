#pragma once
// Where the programmer finds ChipList.db and where it keeps its window state (table sysInfo).
//
// Run from the build folder, or from any folder the user may write, the database beside the
// executable holds both the chip rows and the window state, as it always has. Installed, the
// database is read where it lies and never written: beside the executable in a folder the user
// cannot write (Program Files), or in the installed data folder (/usr/share/tarnisp). The window
// state then lives in a per-user copy of that database in the user's data folder
// ($XDG_DATA_HOME/TarnISP, by default ~/.local/share/TarnISP; %APPDATA%\TarnISP on Windows). The
// copy is a byte copy, so it carries the same key. The chip rows always come from the installed
// database, so chips added by a newer one are there at once; and when the installed file changes (an
// upgrade: ChipList.db.source beside the copy remembers which file it was made from), the copy is
// made afresh with the user's state carried over, so new state columns arrive too.
//
// Paths are UTF-8 on every platform, as SQLite takes them.
#include <functional>
#include <string>

// The password setting of the chip database: TARNISP_DB_PASSWORD when set, else the default.
std::string ChipDatabasePassword();
// The folder of the running executable, ending in a path separator.
std::string ExecutableFolder();

// The folders the database is looked for in, and where a per-user copy goes.
struct TChipDatabaseSearch {
    std::string executableFolder;     // ChipList.db beside the program
    std::string installedDataFolder;  // the installed data folder; empty when there is none
    std::string userDataFolder;       // the per-user copy's folder; empty when unknown
    // Whether the program may write this folder or file; empty: ask the file system.
    std::function<bool(const std::string& path)> writable;
};

struct TChipDatabaseFiles {
    std::string chips;      // the file that holds table chip
    bool readOnly = false;  // chips is opened read-only and never written
    std::string userCopy;   // the per-user copy that holds sysInfo; empty: sysInfo is in chips
};

// The search of the running program: its own folder, the installed data folder relative to it
// (non-Windows builds), the user's data folder.
TChipDatabaseSearch DefaultChipDatabaseSearch();
// Decides, touching nothing. A database found nowhere is named beside the executable, so that
// opening it reports it missing.
TChipDatabaseFiles LocateChipDatabase(const TChipDatabaseSearch& search);

// Tests and demonstrations: one database file used in place for everything (empty path: back to
// the search), or another search (nullptr: back to the program's own).
void SetChipDatabaseFile(const std::string& path);
void SetChipDatabaseSearch(const TChipDatabaseSearch* search);

// The connection string of the chip rows, with the password setting; read-only when installed.
std::string ChipDatabaseConnectionString();
// The connection string of table sysInfo. For an installed program it makes the per-user copy on
// first use and after the installed database changed; when there is no copy and none can be made,
// the installed database is named read-only (the state is read from it and saving fails, silently,
// as any failed save).
std::string StateDatabaseConnectionString();
// Makes the per-user copy afresh, for one whose state no longer reads (damaged, or keyed with an
// earlier password); what still reads of it is carried over. Only when the installed database opens
// with the password setting and holds table sysInfo, so a wrong password never costs the user's
// state. False when there is no per-user copy or nothing was replaced.
bool RenewStateDatabase();
