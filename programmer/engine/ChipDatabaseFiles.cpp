#include "ChipDatabaseFiles.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "ChipQuery.h"

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "ChipList.db";
constexpr const char* kUserFolderName = "TarnISP";

fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string ToUtf8(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string AsFolder(const fs::path& p)
{
    std::string folder = ToUtf8(p);
    if (!folder.empty() && folder.back() != static_cast<char>(fs::path::preferred_separator))
        folder += static_cast<char>(fs::path::preferred_separator);
    return folder;
}

unsigned long ProcessId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

bool FileSystemWritable(const std::string& path)
{
#ifdef _WIN32
    // The access functions only look at the read-only attribute, not at the folder's permissions
    // (Program Files): try what SQLite would do.
    const fs::path p = FromUtf8(path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        const fs::path probe = p / (".tarnisp-write-probe-" + std::to_string(ProcessId()));
        HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        DeleteFileW(probe.c_str());
        return true;
    }
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

std::string UserDataFolder()
{
#ifdef _WIN32
    PWSTR roaming = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)) && roaming)
        folder = AsFolder(fs::path(roaming) / kUserFolderName);
    CoTaskMemFree(roaming);
    return folder;
#else
    // XDG: a relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return AsFolder(fs::path(xdg) / kUserFolderName);
    const char* home = std::getenv("HOME");
    std::string base = (home && *home) ? home : "";
    if (base.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) base = pw->pw_dir;
    }
    if (base.empty()) return "";
    return AsFolder(fs::path(base) / ".local" / "share" / kUserFolderName);
#endif
}

std::string ConnectionString(const std::string& path, bool readOnly)
{
    std::string file = path;
    if (file.find_first_of(";\"") != std::string::npos) {
        std::string quoted = "\"";
        for (char ch : file) {
            quoted += ch;
            if (ch == '"') quoted += '"';
        }
        file = quoted + '"';
    }
    return "Data Source=" + file + (readOnly ? ";Mode=Read" : "") + ";Password=" + ChipDatabasePassword();
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Size and FNV-1a hash of the installed file: whether it changed since the copy was made from it.
// (A rebuilt database differs in every page, its key salt being new.)
std::string Fingerprint(const std::string& path)
{
    std::ifstream in(FromUtf8(path), std::ios::binary);
    if (!in) return "";
    uint64_t hash = 14695981039346656037ull;
    uint64_t size = 0;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        }
        size += static_cast<uint64_t>(in.gcount());
    }
    char text[64];
    std::snprintf(text, sizeof text, "%llu %016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

// The fingerprint of the installed database a per-user copy was made from, beside the copy.
fs::path SourceStampPath(const std::string& copy) { return FromUtf8(copy + ".source"); }

std::string ReadSourceStamp(const std::string& copy)
{
    std::ifstream in(SourceStampPath(copy));
    std::string line;
    std::getline(in, line);
    return line;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char ch : name) {
        quoted += ch;
        if (ch == '"') quoted += '"';
    }
    return quoted + '"';
}

// Writes the saved window state of the copy at `from` (row RecordID 1 of sysInfo) into `to`, for every
// column both have; a column only the new database has keeps its initial value. Throws TQueryError.
void CarryOverState(const std::string& from, const std::string& to)
{
    TChipQuery target;
    target.SetConnectionString(ConnectionString(to, false));
    target.SQLAdd("pragma table_info(sysInfo)");
    target.Open();
    std::vector<std::string> columns;
    for (target.First(); !target.Eof(); target.Next()) columns.push_back(target.FieldAsString("name"));

    TChipQuery old;
    old.SetConnectionString(ConnectionString(from, true));
    old.SQLAdd("select * from sysInfo where RecordID=1");
    old.Open();
    if (old.IsEmpty()) return;
    old.First();
    for (const std::string& column : columns) {
        if (Lower(column) == "recordid") continue;
        int64_t value = 0;
        try {
            value = old.FieldAsInteger(column);
        } catch (const TQueryError&) {
            continue;  // the old copy predates the column
        }
        target.Close();
        target.SQLClear();
        // The name comes from the installed database's own table, quoted as an identifier.
        target.SQLAdd("update sysInfo set " + QuoteIdentifier(column) + "=:value where RecordID=1");
        target.SetParamInteger("value", value);
        target.ExecSQL();
    }
}

// Makes the per-user copy afresh from the installed database and carries the window state over from
// the copy it replaces, when that one still opens. Nothing happens unless the installed database
// opens with the password setting, so a wrong password never costs the user's state.
bool MakeUserCopy(const TChipDatabaseFiles& files)
{
    const fs::path target = FromUtf8(files.userCopy);
    std::error_code ec, ignored;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return false;
    const std::string stamp = Fingerprint(files.chips);
    fs::path temp = target;
    temp += "." + std::to_string(ProcessId()) + ".tmp";
    if (!fs::copy_file(FromUtf8(files.chips), temp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temp, ignored);
        return false;
    }
    // An installed file may be read-only; the copy is the user's to write.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    const std::string tempName = ToUtf8(temp);
    try {
        TChipQuery check;
        check.SetConnectionString(ConnectionString(tempName, true));
        check.SQLAdd("select * from sysInfo");
        check.Open();
    } catch (const std::exception&) {
        fs::remove(temp, ignored);
        return false;
    }
    if (fs::exists(target, ignored)) {
        try {
            CarryOverState(files.userCopy, tempName);
        } catch (const std::exception&) {
            // The old copy no longer opens (damaged, or keyed with an earlier password): it had
            // nothing left to keep, and the fresh copy starts from the installed state.
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ignored);
        return false;
    }
    std::ofstream(SourceStampPath(files.userCopy), std::ios::trunc) << stamp << '\n';
    return true;
}

std::mutex g_mutex;
std::string g_fileOverride;
std::optional<TChipDatabaseSearch> g_searchOverride;

TChipDatabaseFiles CurrentFiles()
{
    std::optional<TChipDatabaseSearch> search;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_fileOverride.empty()) return {g_fileOverride, false, ""};
        search = g_searchOverride;
    }
    return LocateChipDatabase(search ? *search : DefaultChipDatabaseSearch());
}

}  // namespace

std::string ChipDatabasePassword()
{
    const char* env = std::getenv("TARNISP_DB_PASSWORD");
    return (env && *env) ? std::string(env) : std::string("FolderMarkWisp");
}

std::string ExecutableFolder()
{
#ifdef _WIN32
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    fs::path exe(std::wstring(buf, n));
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) exe = fs::current_path() / "x";
#endif
    return AsFolder(exe.parent_path());
}

TChipDatabaseSearch DefaultChipDatabaseSearch()
{
    TChipDatabaseSearch search;
    search.executableFolder = ExecutableFolder();
#ifdef TARNISP_DATA_FROM_BIN
    search.installedDataFolder =
        AsFolder((FromUtf8(search.executableFolder) / TARNISP_DATA_FROM_BIN).lexically_normal());
#endif
    search.userDataFolder = UserDataFolder();
    return search;
}

TChipDatabaseFiles LocateChipDatabase(const TChipDatabaseSearch& search)
{
    const auto writable = search.writable ? search.writable : FileSystemWritable;
    const std::string userCopy =
        search.userDataFolder.empty() ? std::string() : ToUtf8(FromUtf8(search.userDataFolder) / kFileName);
    std::error_code ec;
    const std::string beside = ToUtf8(FromUtf8(search.executableFolder) / kFileName);
    if (fs::exists(FromUtf8(beside), ec)) {
        // SQLite writes a journal beside the file, so the folder must be writable too.
        if (writable(search.executableFolder) && writable(beside)) return {beside, false, ""};
        return {beside, true, userCopy};
    }
    if (!search.installedDataFolder.empty()) {
        const std::string installed = ToUtf8(FromUtf8(search.installedDataFolder) / kFileName);
        if (fs::exists(FromUtf8(installed), ec)) return {installed, true, userCopy};
    }
    return {beside, false, ""};
}

void SetChipDatabaseFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fileOverride = path;
}

void SetChipDatabaseSearch(const TChipDatabaseSearch* search)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (search) g_searchOverride = *search;
    else g_searchOverride.reset();
}

std::string ChipDatabaseConnectionString()
{
    const TChipDatabaseFiles files = CurrentFiles();
    return ConnectionString(files.chips, files.readOnly);
}

std::string StateDatabaseConnectionString()
{
    const TChipDatabaseFiles files = CurrentFiles();
    if (files.userCopy.empty()) return ConnectionString(files.chips, files.readOnly);
    // First use, or the installed database changed (an upgrade): a fresh copy with the user's state.
    std::error_code ec;
    if (!fs::exists(FromUtf8(files.userCopy), ec) || ReadSourceStamp(files.userCopy) != Fingerprint(files.chips))
        MakeUserCopy(files);
    if (!fs::exists(FromUtf8(files.userCopy), ec)) return ConnectionString(files.chips, true);
    return ConnectionString(files.userCopy, false);
}

bool RenewStateDatabase()
{
    const TChipDatabaseFiles files = CurrentFiles();
    return !files.userCopy.empty() && MakeUserCopy(files);
}
