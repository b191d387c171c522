// The main window's settings and record export: settings read into the controls when the window is
// created and written when it closes, the settings exported as a registry file, and the display
// saved as an RTF document with a header of the line parameters.
#include "RegFile.h"
#include "RtfExport.h"
#include "SaveDialog.h"
#include "Settings.h"
#include "TerminalWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace tavrel {

TerminalSettings TForm1::CurrentSettings() const
{
    TerminalSettings s;
    s.Port = ComboBox_Port->currentIndex();
    s.BaudRate = ComboBox_BaudRate->currentText();
    s.DataBits = ComboBox_DataBits->currentIndex();
    s.Parity = ComboBox_Parity->currentIndex();
    s.StopBits = ComboBox_StopBits->currentIndex();
    s.InputHex = SpeedButton_InputHex->isChecked();
    s.ShowHex = SpeedButton_ShowHex->isChecked();
    s.IgnoreSpace = CheckBox_IgnoreSpace->isChecked();
    s.NewLine = CheckBox_NewLine->isChecked();
    s.ShowTime = CheckBox_ShowTime->isChecked();
    s.Check = CheckBox_Check->isChecked();
    s.DTR = CheckBox_DTR->isChecked();
    s.RTS = CheckBox_RTS->isChecked();
    s.Return = CheckBox_Return->isChecked();
    s.AlwaysOnTop = MenuItem_AlwaysOnTop->isChecked();
    s.Language = Options.Language;
    s.Checks = CheckSettings;
    CurrentWorkflowSettings(s);
    return s;
}

void TForm1::ApplySettings(const TerminalSettings& s)
{
    {
        // Putting a stored index into a list is no user's choice: no change handler runs.
        const QSignalBlocker a(ComboBox_Port), b(ComboBox_DataBits), c(ComboBox_Parity),
            d(ComboBox_StopBits);
        ComboBox_Port->setCurrentIndex(s.Port);
        ComboBox_DataBits->setCurrentIndex(s.DataBits);
        ComboBox_Parity->setCurrentIndex(s.Parity);
        ComboBox_StopBits->setCurrentIndex(s.StopBits);
    }
    ComboBox_BaudRate->setCurrentText(s.BaudRate);
    // One button of each pair is down; the other follows.
    SpeedButton_InputHex->setChecked(s.InputHex);
    SpeedButton_InputAsc->setChecked(!s.InputHex);
    SpeedButton_ShowHex->setChecked(s.ShowHex);
    SpeedButton_ShowAsc->setChecked(!s.ShowHex);
    CheckBox_IgnoreSpace->setChecked(s.IgnoreSpace);
    CheckBox_NewLine->setChecked(s.NewLine);
    CheckBox_ShowTime->setChecked(s.ShowTime);
    // A check box whose state changes runs its handler, as a click would: CheckBox_CheckClick shows
    // no dialog while the window is not visible, DTR and RTS do nothing while the port is closed.
    CheckBox_Check->setChecked(s.Check);
    CheckBox_DTR->setChecked(s.DTR);
    CheckBox_RTS->setChecked(s.RTS);
    CheckBox_Return->setChecked(s.Return);
    CheckBox_ReturnClick();  // also when the state stayed as laid out
    MenuItem_AlwaysOnTop->setChecked(s.AlwaysOnTop);
    MenuItem_AlwaysOnTopClick();
    Options.Language = s.Language;
    CheckSettings = s.Checks;
    ApplyWorkflowSettings(s);
}

void TForm1::LoadSettings()
{
    TerminalSettings s = CurrentSettings();  // the defaults FormCreate has just set
    LoadResult result;
    {
        const std::unique_ptr<QSettings> store = OpenSettingsStore();
        result = ReadSettings(*store, s);
    }
    ApplySettings(s);
    // Whatever went wrong, the window starts; the user hears of it once, in the loaded language.
    const QString notice = SettingsNotice(result);
    if (!notice.isEmpty())
        ShowMessage(notice);
}

void TForm1::SaveSettings()
{
    // Errors are swallowed: the window is closing and there is no one left to tell.
    const std::unique_ptr<QSettings> store = OpenSettingsStore();
    WriteSettings(*store, CurrentSettings());
}

QString TForm1::SaveDialog_SaveReg()
{
    return RunSaveDialog(this, {QStringLiteral("Save Config to Registry File..."),
                                QStringLiteral("Registry File (*.reg)"), QStringLiteral("reg"),
                                QStringLiteral("Tavrel")});
}

QString TForm1::SaveDialog_SaveRtf()
{
    return RunSaveDialog(this, {QStringLiteral("Save Data to RTF File..."), QStringLiteral("RTF File (*.rtf)"),
                                QStringLiteral("rtf"), QStringLiteral("Tavrel")});
}

void TForm1::MenuItem_SaveRegClick()
{
    const QString fileName = SaveDialog_SaveReg();
    if (fileName.isEmpty())
        return;
    if (ExportRegFile(fileName, CurrentSettings()))
        ShowMessage(Lang("参数设置已保存到注册表文件", "Config saved to registry file"));
    else
        ShowMessage(Lang("无法创建文件", "Can not create file"));
}

void TForm1::SelectStart()
{
    RichEdit_Show->Flush();
    QTextCursor cursor = RichEdit_Show->textCursor();
    cursor.setPosition(0);
    RichEdit_Show->setTextCursor(cursor);
}

void TForm1::MenuItem_SaveRtfClick()
{
    const QString fileName = SaveDialog_SaveRtf();
    if (fileName.isEmpty())
        return;
    const QString header = RtfHeaderText({
        Label_Port->text() + ComboBox_Port->currentText(),
        Label_BaudRate->text() + ComboBox_BaudRate->currentText(),
        Label_DataBits->text() + ComboBox_DataBits->currentText(),
        Label_Parity->text() + ComboBox_Parity->currentText(),
        Label_StopBits->text() + ComboBox_StopBits->currentText(),
    });

    // The header goes in front of the record in black, for the saving only. A block's user state
    // tells the display that its row continues on the next block; splitting the first block would
    // hand that state to the header's first line, so it is put back where it belongs.
    SelectStart();
    QTextDocument* document = RichEdit_Show->document();
    const int firstRowState = document->begin().userState();
    QTextCursor cursor = RichEdit_Show->textCursor();
    QTextCharFormat black;
    black.setForeground(QColor(Qt::black));
    cursor.insertText(header, black);
    for (QTextBlock b = document->begin(); b.isValid() && b.blockNumber() < kRtfHeaderLines; b = b.next())
        b.setUserState(0);
    document->findBlockByNumber(kRtfHeaderLines).setUserState(firstRowState);

    QList<TextRun> runs;
    for (const DisplayRun& run : RichEdit_Show->Runs())
        runs.append({run.Text, run.Colour});
    const bool written = WriteRtfFile(fileName, runs);

    // Take the header's lines out again, written or not.
    QTextCursor remove(document);
    remove.setPosition(0);
    remove.setPosition(document->findBlockByNumber(kRtfHeaderLines).position(), QTextCursor::KeepAnchor);
    remove.removeSelectedText();
    document->begin().setUserState(firstRowState);
    RichEdit_Show->MoveCaretToEnd();

    if (written)
        ShowMessage(Lang("通讯数据已保存到RTF文件", "Data saved to RTF file"));
    else
        ShowMessage(Lang("无法写入RTF文件", "Can not write RTF file"));
}

}  // namespace tavrel
