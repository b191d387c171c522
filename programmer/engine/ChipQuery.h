#pragma once
// The query component of the programmer window (the role of its ADOQuery1): one SQLCipher
// connection, SQL text, a result set walked with First/Next/Eof, fields by name, integer
// parameters by name, execute. Values only ever enter statements as bound parameters.
//
// Errors (missing file, wrong password, bad SQL, missing column, a field that is not a number)
// are thrown as TQueryError; the constructor of a programmer object and the window's state
// routines catch them, as they would a database provider's errors.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChipDatabaseFiles.h"  // where the database lies: what every user of the query also needs

struct sqlite3;
struct sqlite3_stmt;

class TQueryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The query component over the keyed chip database: SQL text, parameters, rows and fields.
class TChipQuery {
public:
    TChipQuery() = default;
    ~TChipQuery();
    TChipQuery(const TChipQuery&) = delete;
    TChipQuery& operator=(const TChipQuery&) = delete;

    // "Data Source=<path>[;Mode=Read];Password=<password>"; a path holding ';' or '"' is written in
    // double quotes with '"' doubled. Mode=Read opens the file read-only (an installed database). A different string closes the connection; the same one keeps it,
    // so objects that set it before every lookup do not pay for opening the keyed file again.
    void SetConnectionString(const std::string& connection);

    void Close();       // closes the result set; the connection stays for the next statement
    void Disconnect();  // closes the result set and the connection
    void SQLClear();
    void SQLAdd(const std::string& line);

    void Open();  // runs the SQL text as a query and keeps its rows
    bool IsEmpty() const { return rows_.empty(); }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    void First();
    void Next();
    bool Eof() const;

    bool HasField(const std::string& name) const;  // the result set has such a column
    std::string FieldAsString(const std::string& name) const;
    int64_t FieldAsInteger(const std::string& name) const;

    // Parameter names are matched ignoring case, as the provider does.
    void SetParamInteger(const std::string& name, int64_t value);
    void ExecSQL();  // runs the SQL text as a statement with the parameters set

private:
    struct Cell {
        bool isNull = true;
        bool isInteger = false;
        int64_t integer = 0;
        std::string text;
    };
    void Connect();
    void BindParams(sqlite3_stmt* stmt) const;
    const Cell& FieldCell(const std::string& name) const;
    std::string SQLText() const;

    std::string connection_;
    std::string dataSource_;
    std::string password_;
    bool readOnly_ = false;
    sqlite3* db_ = nullptr;
    std::vector<std::string> sql_;
    std::vector<std::string> columns_;
    std::vector<std::vector<Cell>> rows_;
    size_t cursor_ = 0;
    std::map<std::string, int64_t> params_;  // keys in lower case
};

// Builds a database file from SQL text (statements separated by ';'), keyed with password
// (empty: no key). The file is written under a temporary name and then renamed over path,
// so a failed build leaves an existing database untouched. Throws TQueryError.
void CreateChipDatabase(const std::string& path, const std::string& password,
                        const std::string& sqlScript);
