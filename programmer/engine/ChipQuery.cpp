#include "ChipQuery.h"

#define SQLITE_HAS_CODEC 1  // declares sqlite3_key
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>


namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Finalizes a statement however the scope is left.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

TChipQuery::~TChipQuery() { Disconnect(); }

void TChipQuery::SetConnectionString(const std::string& connection)
{
    if (db_ && connection == connection_) return;
    Disconnect();
    connection_ = connection;
    dataSource_.clear();
    password_.clear();
    readOnly_ = false;
    size_t pos = 0;
    while (pos <= connection.size()) {
        size_t end = connection.find(';', pos);
        if (end == std::string::npos) end = connection.size();
        std::string part = connection.substr(pos, end - pos);
        size_t eq = part.find('=');
        if (eq != std::string::npos) {
            std::string key = Lower(part.substr(0, eq));
            std::string value = part.substr(eq + 1);
            if (key == "data source" && !value.empty() && value.front() == '"') {
                // A quoted value may hold ';' (a folder name can); "" stands for one quote.
                value.clear();
                size_t i = pos + eq + 2;
                for (; i < connection.size(); ++i) {
                    if (connection[i] != '"') {
                        value += connection[i];
                    } else if (i + 1 < connection.size() && connection[i + 1] == '"') {
                        value += '"';
                        ++i;
                    } else {
                        break;
                    }
                }
                end = connection.find(';', i);
                if (end == std::string::npos) end = connection.size();
            }
            if (key == "data source") {
                dataSource_ = value;
            } else if (key == "mode") {
                readOnly_ = Lower(value) == "read";
            } else if (key == "password") {
                // The password is the last key and may itself hold ';'.
                password_ = connection.substr(pos + eq + 1);
                break;
            }
        }
        pos = end + 1;
    }
}

void TChipQuery::Close()
{
    rows_.clear();
    columns_.clear();
    cursor_ = 0;
}

void TChipQuery::Disconnect()
{
    Close();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void TChipQuery::SQLClear()
{
    sql_.clear();
    params_.clear();
}

void TChipQuery::SQLAdd(const std::string& line) { sql_.push_back(line); }

std::string TChipQuery::SQLText() const
{
    std::string text;
    for (const std::string& line : sql_) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

void TChipQuery::Connect()
{
    if (db_) return;
    if (dataSource_.empty()) throw TQueryError("no data source");
    // Never create the file: a missing database is an error, not a new empty one.
    int rc = sqlite3_open_v2(dataSource_.c_str(), &db_,
                             readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw TQueryError(message);
    }
    if (!password_.empty() &&
        sqlite3_key(db_, password_.data(), static_cast<int>(password_.size())) != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw TQueryError("cannot key database");
    }
    // Another running copy of the program may be saving its window state: wait for its lock
    // briefly rather than failing the lookup.
    sqlite3_busy_timeout(db_, 2000);
    // The key is only tried by the first read: do one now, so a wrong password fails here.
    rc = sqlite3_exec(db_, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw TQueryError(message);
    }
}

void TChipQuery::Open()
{
    rows_.clear();
    columns_.clear();
    cursor_ = 0;
    Connect();
    Statement s;
    std::string text = SQLText();
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK || !s.stmt)
        throw TQueryError(sqlite3_errmsg(db_));
    BindParams(s.stmt);
    int n = sqlite3_column_count(s.stmt);
    for (int i = 0; i < n; ++i) columns_.push_back(Lower(sqlite3_column_name(s.stmt, i)));
    for (;;) {
        int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw TQueryError(sqlite3_errmsg(db_));
        std::vector<Cell> row(n);
        for (int i = 0; i < n; ++i) {
            Cell& c = row[i];
            switch (sqlite3_column_type(s.stmt, i)) {
            case SQLITE_NULL:
                break;
            case SQLITE_INTEGER:
                c.isNull = false;
                c.isInteger = true;
                c.integer = sqlite3_column_int64(s.stmt, i);
                c.text = std::to_string(c.integer);
                break;
            default: {
                c.isNull = false;
                const unsigned char* t = sqlite3_column_text(s.stmt, i);
                c.text = t ? reinterpret_cast<const char*>(t) : "";
                break;
            }
            }
        }
        rows_.push_back(std::move(row));
    }
}

void TChipQuery::First() { cursor_ = 0; }
void TChipQuery::Next()
{
    if (cursor_ < rows_.size()) ++cursor_;
}
bool TChipQuery::Eof() const { return cursor_ >= rows_.size(); }

const TChipQuery::Cell& TChipQuery::FieldCell(const std::string& name) const
{
    if (Eof()) throw TQueryError("no current record");
    std::string key = Lower(name);
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i] == key) return rows_[cursor_][i];
    throw TQueryError("field not found: " + name);
}

bool TChipQuery::HasField(const std::string& name) const
{
    return std::find(columns_.begin(), columns_.end(), Lower(name)) != columns_.end();
}

std::string TChipQuery::FieldAsString(const std::string& name) const { return FieldCell(name).text; }

int64_t TChipQuery::FieldAsInteger(const std::string& name) const
{
    const Cell& c = FieldCell(name);
    if (c.isNull) return 0;
    if (c.isInteger) return c.integer;
    const char* begin = c.text.c_str();
    char* end = nullptr;
    long long v = std::strtoll(begin, &end, 10);
    while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end == begin || (end && *end)) throw TQueryError("not an integer: " + c.text);
    return v;
}

// Values reach a statement only here, as bound values; a parameter left unset is an error
// rather than a silent NULL.
void TChipQuery::BindParams(sqlite3_stmt* stmt) const
{
    int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* raw = sqlite3_bind_parameter_name(stmt, i);
        if (!raw) throw TQueryError("unnamed parameter");
        auto it = params_.find(Lower(raw + 1));  // skip the ':' prefix
        if (it == params_.end()) throw TQueryError(std::string("parameter not set: ") + raw);
        if (sqlite3_bind_int64(stmt, i, it->second) != SQLITE_OK)
            throw TQueryError(sqlite3_errmsg(sqlite3_db_handle(stmt)));
    }
}

void TChipQuery::SetParamInteger(const std::string& name, int64_t value) { params_[Lower(name)] = value; }

void TChipQuery::ExecSQL()
{
    Connect();
    Statement s;
    std::string text = SQLText();
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK || !s.stmt)
        throw TQueryError(sqlite3_errmsg(db_));
    BindParams(s.stmt);
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw TQueryError(sqlite3_errmsg(db_));
}

void CreateChipDatabase(const std::string& path, const std::string& password,
                        const std::string& sqlScript)
{
    namespace fs = std::filesystem;
    const std::string temp = path + ".tmp";
    std::error_code ec;
    fs::remove(temp, ec);
    sqlite3* db = nullptr;
    auto fail = [&](const std::string& what) {
        std::string message = what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string());
        sqlite3_close_v2(db);
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw TQueryError(message);
    };
    if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        fail("cannot create " + temp);
    if (!password.empty() &&
        sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        fail("cannot key " + temp);
    if (sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) != SQLITE_OK) fail("cannot write " + temp);
    if (sqlite3_exec(db, sqlScript.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("error in the SQL");
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) fail("cannot write " + temp);
    if (sqlite3_close(db) != SQLITE_OK) fail("cannot close " + temp);
    db = nullptr;
    fs::rename(temp, path, ec);
    if (ec) fail("cannot replace " + path + ": " + ec.message());
}
