#pragma once
// Reading a capture file back by its documented format, and a limit on the size of files this
// process may write (a full disk as the process sees it).
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrel::testing {

struct CaptureChunk {
    std::string direction;  // "TX" or "RX"
    std::vector<uint8_t> bytes;
    bool operator==(const CaptureChunk&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CaptureChunk& c);

struct CaptureContent {
    bool ok = false;
    std::string problem;  // the first line that breaks the format
    std::vector<CaptureChunk> chunks;
    QStringList stamps;  // of the chunks
    QStringList texts;   // of the chunks
    QStringList notes;   // lines starting with '#', without it
};

// Every line of the file, checked against the format: time stamp, direction, hex bytes, text.
// chunk is called for each data line, note for each '#' line; false with problem at the first
// line that breaks the format (or a file that does not end with a line feed).
bool ParseCapture(const QString& path, const std::function<void(const QString& stamp, CaptureChunk& chunk,
                                                                 const QString& text)>& chunk,
                  const std::function<void(const QString& note)>& note, std::string& problem);

CaptureContent ReadCapture(const QString& path);

// While it lives, files this process writes cannot grow beyond `bytes`: writes beyond fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();

private:
    uint64_t oldSoft_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace tavrel::testing
