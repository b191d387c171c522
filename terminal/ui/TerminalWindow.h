#pragma once
// The terminal's main window: line parameters, port control, the send and receive cycle.
#include "CaptureFile.h"
#include "Codec.h"
#include "KeshComm.h"
#include "Display.h"
#include "TermShared.h"
#include "CheckSettingsDialog.h"

#include <QFont>
#include <QObject>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QSplitter;
class QTimer;
class QToolButton;

namespace tavrel {

struct TerminalSettings;

extern const TCaptionEntry Form1Captions[];
extern const int Form1CaptionCount;

// Receive poll of the open port (object name Timer_Receive, interval 1 ms). Enabled exactly while
// the port is open. On POSIX it waits for the port's readiness instead of waking every millisecond,
// so an idle open port costs nothing; the tick handler is the same either way. While no reply is
// awaited (a device streaming on its own) ticks are gathered up to kGatherMs apart, which saves
// most of the wake-ups of a fast stream; a reply awaited after a send is read at once, so the
// response interval keeps its millisecond.
class TReceiveTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kGatherMs = 10;

    explicit TReceiveTimer(QObject* parent);
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    int Interval() const { return 1; }
    // Runs a gathered tick now (before a send, so that earlier bytes are not taken for the reply).
    void TickNowIfGathering();
signals:
    void Tick();

private:
    void Ready();

    bool enabled_ = false;
    QTimer* timer_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* gather_ = nullptr;
};

// Nearest installed family for a font the layout names; kind: monospace (fixed) or proportional.
QString NearestFamily(const QString& wanted, bool fixedPitch);

// The terminal's main window.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Handlers, named after their control and event.
    void FormCreate();
    void FormClose();
    // Keeps a proposed size at or above the minimum; the resize goes ahead.
    void FormCanResize(int& newWidth, int& newHeight) const;
    void Button_OpenCloseClick();
    void Button_UseBaudRateClick();
    void ComboBox_DataBitsChange();
    void ComboBox_ParityChange();
    void ComboBox_StopBitsChange();
    void ComboBox_BaudRateEnter();
    void Memo_SendEnter();
    void CheckBox_ReturnClick();
    void CheckBox_DTRClick();
    void CheckBox_RTSClick();
    void CheckBox_CheckClick();
    void Button_ClearClick();
    void SpeedButton_PopupMenuClick();
    void MenuItem_ChineseEnglishClick();
    void MenuItem_AlwaysOnTopClick();
    void MenuItem_HelpClick();
    void MenuItem_SaveRegClick();
    void MenuItem_SaveRtfClick();
    void Button_SendClick();
    void Timer_ReceiveTimer();

    // Settings: read into the controls at start, written at close.
    void LoadSettings();
    void SaveSettings();
    // The settings as the controls, CheckSettings and Options.Language hold them now.
    TerminalSettings CurrentSettings() const;
    void ApplySettings(const TerminalSettings& s);
    // The two save dialogs: the chosen file, empty when cancelled.
    QString SaveDialog_SaveReg();
    QString SaveDialog_SaveRtf();

    void UpdateCheckCaption();
    // The button Enter presses: none until the input box or the baud box has had the focus.
    QPushButton* DefaultButton() const { return defaultButton_; }
    int MinimumWidth() const { return minWidth_; }
    int MinimumHeight() const { return minHeight_; }
    // Where the options menu opens, in screen coordinates.
    QPoint PopupMenuPoint() const;

    // Panel1
    QFrame* Panel1;
    QLabel* Label_Port;
    QComboBox* ComboBox_Port;
    QLabel* Label_BaudRate;
    QComboBox* ComboBox_BaudRate;
    QPushButton* Button_UseBaudRate;
    QLabel* Label_DataBits;
    QComboBox* ComboBox_DataBits;
    QLabel* Label_Parity;
    QComboBox* ComboBox_Parity;
    QLabel* Label_StopBits;
    QComboBox* ComboBox_StopBits;
    QCheckBox* CheckBox_DTR;
    QCheckBox* CheckBox_RTS;
    QPushButton* Button_OpenClose;
    QToolButton* SpeedButton_Pause;
    QCheckBox* CheckBox_Check;
    // Panel2
    QFrame* Panel2;
    QToolButton* SpeedButton_InputHex;
    QToolButton* SpeedButton_InputAsc;
    QToolButton* SpeedButton_ShowHex;
    QToolButton* SpeedButton_ShowAsc;
    QCheckBox* CheckBox_IgnoreSpace;
    QCheckBox* CheckBox_NewLine;
    QCheckBox* CheckBox_ShowTime;
    QToolButton* SpeedButton_PopupMenu;
    QPushButton* Button_Clear;
    // Panel3
    QFrame* Panel3;
    QPlainTextEdit* Memo_Send;
    QPushButton* Button_Send;
    QCheckBox* CheckBox_Return;
    QSplitter* Splitter1;
    // Panel4
    QFrame* Panel4;
    TDisplay* RichEdit_Show;

    TReceiveTimer* Timer_Receive;
    QTimer* Timer_PortWatch;  // notices a port whose device has gone
    QMenu* PopupMenu1;
    QAction* MenuItem_ChineseEnglish;
    QAction* MenuItem_AlwaysOnTop;
    QAction* MenuItem_SaveRtf;
    QAction* MenuItem_SaveReg;
    QAction* MenuItem_Help;

    // Long sessions (TerminalWindowSession.cpp): the display's limit, reconnecting a port whose
    // device returns, the capture file.
    void MenuItem_CaptureClick();
    void MenuItem_DisplayLinesClick();
    void MenuItem_ReconnectClick();
    // The port number waited for after its device went (0: none).
    int32_t LostPort() const { return lostPort_; }
    const TCaptureFile& Capture() const { return capture_; }
    QAction* MenuItem_Capture;
    QAction* MenuItem_DisplayLines;
    QAction* MenuItem_Reconnect;
    QTimer* Timer_CaptureFlush;  // writes the capture's gathered lines

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void UpdatePortState();
    void SetDefaultButton(QPushButton* button);
    bool ParseBaudText(int32_t& value) const;
    void CheckPortAlive();
    void SyncOptions();
    // The opening sequence for port n with the line settings of the controls. A port that cannot
    // be opened is reported only when asked; a refused setting always is.
    enum class OpenResult { Opened, NotOpened, Refused };
    OpenResult OpenPortNumber(int32_t portNumber, bool reportOpenFailure);

    // Long sessions (TerminalWindowSession.cpp).
    void BuildSessionControls();
    void ApplySessionSettings(const TerminalSettings& s);
    void CurrentSessionSettings(TerminalSettings& s) const;
    void CloseSession();
    void TryReconnect();
    void CancelReconnect();
    void NotePortState();
    void NoteInDisplay(const QString& text);
    bool StartCapture(const QString& folder);
    void CaptureChunk(CaptureDirection direction, const uint8_t* bytes, uint32_t count);
    void CaptureNote(const QString& text);
    void CheckCapture();

    int emptyWakeups_ = 0;
    std::string portPath_;  // device of the open port, to notice it going
    int minWidth_ = 0;
    int minHeight_ = 0;
    bool closed_ = false;
    bool splitterPlaced_ = false;
    QPushButton* defaultButton_ = nullptr;
    // The receive buffer: a tick reads at most this many bytes, more wait for the next tick.
    std::array<uint8_t, 4097> receiveBuffer_{};

    TCaptureFile capture_;
    QString captureFolder_;
    bool captureFailureShown_ = false;
    int32_t lostPort_ = 0;
    bool lossMessageOpen_ = false;
    bool notedOpen_ = false;  // port state last written to the capture
};

extern TForm1* Form1;

}  // namespace tavrel
