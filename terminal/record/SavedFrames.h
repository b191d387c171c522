#pragma once
// Saved frames: named inputs the engineer sends often, each with its input mode and whether the
// check and terminator go with it. Kept between runs in the settings store (array "SavedFrames"),
// and exported and imported as a plain text file:
//
//   # comment lines and empty lines are skipped
//   HEX<TAB>1<TAB>Read holding registers<TAB>11 03 00 6B 00 03
//
// one frame per line: the input mode (HEX or ASC), the check (1 on, 0 off), the name, and the
// text in the escape language, which runs to the end of the line and may hold tabs. UTF-8 (a byte
// order mark is skipped), lines end in CR LF when written and in LF or CR LF when read.
#include <QByteArray>
#include <QString>

#include <vector>

class QSettings;

namespace tavrel {

struct TSavedFrame {
    QString Name;
    QString Text;        // input text in the escape language, one line
    bool Hex = false;    // input mode HEX (true) or ASCII
    bool Check = false;  // check and terminator appended as CheckSettings says
    bool operator==(const TSavedFrame& other) const = default;
};

// At most this many frames are kept; an import that would go beyond is refused.
inline constexpr int kMaxSavedFrames = 1000;
// Larger files are refused unread.
inline constexpr qint64 kMaxFramesFileSize = 1024 * 1024;

// A name fit for the file: tabs and line breaks become blanks.
QString CleanFrameName(const QString& name);
// A text fit for the file: line breaks are dropped, as a send drops them from the input box.
QString CleanFrameText(const QString& text);

// The file's content for frames (names and texts cleaned on the way).
QByteArray SavedFramesFileText(const std::vector<TSavedFrame>& frames);

struct FramesFileParse {
    bool Ok = false;
    int BadLine = 0;  // the first line that is not a frame (1-based), when not Ok
    std::vector<TSavedFrame> Frames;
};
// Reads a file's content: all its frames, or the first bad line and none. A line is bad when it
// has fewer than four fields, a mode other than HEX or ASC, a check other than 0 or 1, or is no
// valid UTF-8.
FramesFileParse ParseSavedFramesFile(const QByteArray& content);

// Reads a frames file: Unreadable when it cannot be opened or read, TooLarge beyond
// kMaxFramesFileSize (nothing read), BadLine with parse.BadLine set; Ok with parse.Frames.
enum class FramesImport { Ok, Unreadable, TooLarge, BadLine };
FramesImport ImportSavedFramesFile(const QString& fileName, FramesFileParse& parse);
// Creates or replaces fileName with SavedFramesFileText; true only when all of it was written.
bool ExportSavedFramesFile(const QString& fileName, const std::vector<TSavedFrame>& frames);

// Array "SavedFrames" of the store: Name, Text, Hex and Check per frame. At most kMaxSavedFrames
// are read.
std::vector<TSavedFrame> ReadSavedFrames(QSettings& store);
void WriteSavedFrames(QSettings& store, const std::vector<TSavedFrame>& frames);

}  // namespace tavrel
