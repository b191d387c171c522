// Build steps: writes the chip table as readable SQL, and turns such SQL into the keyed ChipList.db.
//   make_chip_db --sql <output.sql>
//   make_chip_db <rows.sql> <key file> <output.db>
// The key is read from a file that only its owner can read, so it never shows on a command
// line or in a build log; this program never prints it either.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ChipQuery.h"
#include "ChipTable.h"

namespace {

bool ReadWholeFile(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
    return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--sql") {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << ChipDatabaseSql();
        out.close();
        if (!out) {
            std::fprintf(stderr, "make_chip_db: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s --sql <output.sql>\n       %s <rows.sql> <key file> <output.db>\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::string sql, key;
    if (!ReadWholeFile(argv[1], sql)) {
        std::fprintf(stderr, "make_chip_db: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!ReadWholeFile(argv[2], key)) {
        std::fprintf(stderr, "make_chip_db: cannot read the key file %s\n", argv[2]);
        return 1;
    }
    // An editor may have added a line end to the key file; it is not part of the key.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    try {
        CreateChipDatabase(argv[3], key, sql);
    } catch (const TQueryError& e) {
        std::fprintf(stderr, "make_chip_db: %s\n", e.what());
        return 1;
    }
    return 0;
}
