#pragma once
// The terminal's persistent settings: one record with every stored value, read once when the main
// window is created and written once when it closes, through QSettings("Brelling", "Tavrel") (the
// registry key HKCU\Software\Brelling\Tavrel on Windows, an INI file elsewhere). The main values
// sit at the top level, the check settings in the group "CheckSettings"; options added later sit in
// groups of their own ("Session", "Workflow", the history and the saved frames), so that the main key
// holds exactly the values other installations expect. Numbers and booleans are stored as integers,
// booleans as 1/0.
#include "Codec.h"
#include "SavedFrames.h"
#include "SendHistory.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSettings;

namespace tavrel {

// Rows the display keeps unless the user sets another number.
inline constexpr int32_t kDefaultDisplayLines = 100000;

// Initial values are those of a first start (no stored settings).
struct TerminalSettings {
    int32_t Port = 0;             // item index of ComboBox_Port (port number - 1), 0..254
    QString BaudRate = "9600";    // text of ComboBox_BaudRate, unchanged
    int32_t DataBits = 3;         // item index of ComboBox_DataBits (data bits - 5), 0..3
    int32_t Parity = 0;           // item index of ComboBox_Parity, 0..4
    int32_t StopBits = 0;         // item index of ComboBox_StopBits, 0..2
    bool InputHex = false;        // SpeedButton_InputHex down
    bool ShowHex = false;         // SpeedButton_ShowHex down
    bool IgnoreSpace = true;      // CheckBox_IgnoreSpace
    bool NewLine = true;          // CheckBox_NewLine
    bool ShowTime = true;         // CheckBox_ShowTime
    bool Check = false;           // CheckBox_Check
    bool DTR = false;             // CheckBox_DTR
    bool RTS = false;             // CheckBox_RTS
    bool Return = true;           // CheckBox_Return
    bool AlwaysOnTop = false;     // MenuItem_AlwaysOnTop check mark
    int32_t Language = 0;         // 1 Chinese, 0 English
    TCheckSettings Checks;        // group CheckSettings
    // Long sessions, group Session: the display's row limit, reopening a port whose device
    // returns, the capture. Not in the registry file; an older store lacks them and they load as here.
    int32_t DisplayLines = kDefaultDisplayLines;  // rows the display keeps
    bool Reconnect = true;        // reopen a lost port when its device returns
    bool Capture = false;         // a capture file is written
    QString CaptureFolder;        // where capture files go

    // The bench workflow, group Workflow: options of the main window. Not in the registry file; an
    // older store lacks them and they load as here.
    bool TimeStamp = false;       // CheckBox_TimeStamp: time of day before sent frames and replies
    bool SilenceBreak = false;    // CheckBox_SilenceBreak: hex display breaks lines on silence
    int32_t SilenceTime = 100;    // SpinEdit_Silence, milliseconds (kSilenceTimeMin..Max)
    int32_t RepeatTime = 1000;    // SpinEdit_Repeat, milliseconds (kRepeatTimeMin..Max)
    bool FramesPanel = false;     // SpeedButton_Frames: saved frames panel shown
    // Records of work in groups of their own, not in the registry file.
    std::vector<TSentInput> History;    // group SendHistory
    std::vector<TSavedFrame> Frames;    // group SavedFrames

    bool operator==(const TerminalSettings& other) const;
};

// How a load went. Anything but Loaded/NoSettings deserves one notice to the user (SettingsNotice).
enum class LoadStatus {
    Loaded,      // every value read (fallbacks applied where a value may be missing)
    NoSettings,  // first start: nothing stored, every value is its default
    Damaged,     // the settings file cannot be read or parsed: every value is its default
    BadValue,    // a value without a fallback is missing or not usable: loading ended there
};

struct LoadResult {
    LoadStatus Status = LoadStatus::Loaded;
    QString Value;  // BadValue: name of the value that ended the loading
};

// Reads the stored settings over s, which holds the defaults on entry. Value by value in the stored
// order; a value without a fallback that is missing, not an integer, or (for the four list indexes)
// outside its list ends the loading at that value, the values read before it staying. A stored
// Language other than 0 loads as 1; Final keeps its first 40 characters. Line breaks in the baud text
// and the terminator (stored by an older version) are dropped. The values of long sessions and of
// the workflow are read whatever became of the others, unless the store is damaged; each one missing
// or unusable keeps its default without a notice.
LoadResult ReadSettings(QSettings& store, TerminalSettings& s);

// Writes every value. True when the store accepted and wrote all of them.
bool WriteSettings(QSettings& store, const TerminalSettings& s);

// The one message for a load that did not go through, in the current language; empty when none is due.
QString SettingsNotice(const LoadResult& result);

// The store the program uses: QSettings("Brelling", "Tavrel"), or the INI file set with
// SetSettingsFileForTesting (tests; an empty path restores the real store).
std::unique_ptr<QSettings> OpenSettingsStore();
void SetSettingsFileForTesting(const QString& iniPath);

// Cuts a terminator text to at most 40 characters without splitting a character.
QString LimitFinal(const QString& text);

// The text without carriage returns and line feeds: what a one-line box may hold.
QString WithoutLineBreaks(QString text);

// Ranges of the workflow's times; a stored value outside loads as the default.
inline constexpr int32_t kSilenceTimeMin = 1, kSilenceTimeMax = 60000;
inline constexpr int32_t kRepeatTimeMin = 10, kRepeatTimeMax = 3600000;

// A stored string value: an INI line with bare commas comes back as a list, put together again.
QString StoredString(const QVariant& value);

// Replaces the array group of the store with count entries (none of a longer list left behind);
// write(i) sets the values of entry i.
void WriteStoredArray(QSettings& store, const char* group, size_t count,
                      const std::function<void(size_t)>& write);

}  // namespace tavrel
