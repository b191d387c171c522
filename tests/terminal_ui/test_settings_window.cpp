// The main window loads its settings into the controls at start and saves them when it closes.
#include "support_persist.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QToolButton>

using namespace tavrel;

namespace {

TEST_F(PersistWindowTest, FirstStartShowsTheDefaultsInEnglishWithoutAMessage)
{
    Create();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form->ComboBox_Port->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(form->ComboBox_BaudRate->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(form->ComboBox_DataBits->currentText(), QStringLiteral("8"));
    EXPECT_EQ(form->ComboBox_Parity->currentText(), QStringLiteral("None"));
    EXPECT_EQ(form->ComboBox_StopBits->currentText(), QStringLiteral("1"));
    EXPECT_TRUE(form->SpeedButton_InputAsc->isChecked());
    EXPECT_FALSE(form->SpeedButton_InputHex->isChecked());
    EXPECT_TRUE(form->SpeedButton_ShowAsc->isChecked());
    EXPECT_TRUE(form->CheckBox_IgnoreSpace->isChecked());
    EXPECT_TRUE(form->CheckBox_NewLine->isChecked());
    EXPECT_TRUE(form->CheckBox_ShowTime->isChecked());
    EXPECT_FALSE(form->CheckBox_Check->isChecked());
    EXPECT_FALSE(form->CheckBox_DTR->isChecked());
    EXPECT_FALSE(form->CheckBox_RTS->isChecked());
    EXPECT_TRUE(form->CheckBox_Return->isChecked());
    EXPECT_FALSE(form->MenuItem_AlwaysOnTop->isChecked());
    EXPECT_EQ(Options.Language, 0);
    EXPECT_EQ(form->Label_Port->text(), QStringLiteral("Port:"));
    EXPECT_EQ(form->CheckBox_Check->text(), QStringLiteral("No CRC"));
    EXPECT_EQ(CheckSettings.CheckType, 1);
    EXPECT_EQ(CheckSettings.Final, QString());
}

TEST_F(PersistWindowTest, StoredSettingsReachTheControlsAndTheirHandlersRun)
{
    WriteSettingsFile("[General]\nPort=12\nBaudRate=57600\nDataBits=2\nParity=1\nStopBits=2\nInputHex=1\n"
                      "ShowHex=1\nIgnoreSpace=0\nNewLine=0\nShowTime=0\nCheck=1\nDTR=1\nRTS=1\nReturn=0\n"
                      "AlwaysOnTop=1\nLanguage=7\n"
                      "[CheckSettings]\nStart=2\nCheckType=3\nHex=0\nLoFirst=0\nByte1=0\nFinal=\\\\CR\\\\LF\n");
    Create();  // a checked check box shows no dialog: the modal runner would fail the test
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form->ComboBox_Port->currentText(), QStringLiteral("COM13"));
    EXPECT_EQ(form->ComboBox_BaudRate->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(form->ComboBox_DataBits->currentText(), QStringLiteral("7"));
    EXPECT_EQ(form->ComboBox_Parity->currentIndex(), 1);
    EXPECT_EQ(form->ComboBox_StopBits->currentText(), QStringLiteral("2"));
    EXPECT_TRUE(form->SpeedButton_InputHex->isChecked());
    EXPECT_FALSE(form->SpeedButton_InputAsc->isChecked());
    EXPECT_TRUE(form->SpeedButton_ShowHex->isChecked());
    EXPECT_FALSE(form->SpeedButton_ShowAsc->isChecked());
    EXPECT_TRUE(Options.InputHex);
    EXPECT_TRUE(Options.ShowHex);
    EXPECT_FALSE(Options.IgnoreSpace);
    EXPECT_FALSE(Options.NewLine);
    EXPECT_FALSE(Options.ShowTime);
    EXPECT_TRUE(form->CheckBox_Check->isChecked());
    EXPECT_TRUE(form->CheckBox_DTR->isChecked());
    EXPECT_TRUE(form->CheckBox_RTS->isChecked());
    EXPECT_FALSE(form->CheckBox_Return->isChecked());
    EXPECT_TRUE(form->Memo_Send->property("wantReturns").toBool()) << "Enter must break lines now";
    EXPECT_TRUE(form->MenuItem_AlwaysOnTop->isChecked());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(Options.Language, 1);
    EXPECT_EQ(form->Label_Port->text(), QStringLiteral("端口:"));
    EXPECT_EQ(form->ComboBox_Parity->currentText(), QStringLiteral("O 奇"));
    EXPECT_EQ(form->CheckBox_Check->text(), QStringLiteral("ModbusRTU"));
    EXPECT_EQ(CheckSettings.Start, 2);
    EXPECT_EQ(CheckSettings.CheckType, 3);
    EXPECT_FALSE(CheckSettings.Hex);
    EXPECT_FALSE(CheckSettings.LoFirst);
    EXPECT_FALSE(CheckSettings.Byte1);
    EXPECT_EQ(CheckSettings.Final, QStringLiteral("\\CR\\LF"));

    // Closing writes them back, Language as 1.
    Close();
    QSettings store(settingsPath, QSettings::IniFormat);
    EXPECT_EQ(store.value(QStringLiteral("Language")).toString(), QStringLiteral("1"));
    EXPECT_EQ(store.value(QStringLiteral("Port")).toString(), QStringLiteral("12"));
    EXPECT_EQ(store.value(QStringLiteral("CheckSettings/Final")).toString(), QStringLiteral("\\CR\\LF"));
}

TEST_F(PersistWindowTest, WhatTheUserSetIsThereAtTheNextStart)
{
    Create();
    form->ComboBox_Port->setCurrentIndex(254);
    form->ComboBox_BaudRate->setCurrentText(QStringLiteral("250000"));
    form->ComboBox_StopBits->setCurrentIndex(1);
    form->SpeedButton_ShowHex->click();
    form->CheckBox_ShowTime->setChecked(false);
    form->CheckBox_DTR->setChecked(true);
    form->CheckBox_Return->setChecked(false);
    form->MenuItem_AlwaysOnTop->trigger();
    form->MenuItem_ChineseEnglish->trigger();
    CheckSettings.CheckType = 4;
    CheckSettings.Final = QStringLiteral("\\x0D\\x0A");
    form->CheckBox_TimeStamp->setChecked(true);
    form->CheckBox_SilenceBreak->setChecked(true);
    form->SpinEdit_Silence->setValue(35);
    form->SpinEdit_Repeat->setValue(250);
    form->SpeedButton_Frames->click();
    const TerminalSettings before = form->CurrentSettings();
    EXPECT_TRUE(before.TimeStamp);
    EXPECT_EQ(before.SilenceTime, 35);
    EXPECT_EQ(before.RepeatTime, 250);
    EXPECT_TRUE(before.FramesPanel);
    EXPECT_EQ(before.Port, 254);
    EXPECT_TRUE(before.ShowHex);
    EXPECT_EQ(before.Language, 1);
    Close();

    CheckSettings = TCheckSettings();
    Options = TerminalOptions();
    Create();
    EXPECT_TRUE(form->CurrentSettings() == before);
    EXPECT_EQ(form->ComboBox_Port->currentText(), QStringLiteral("COM255"));
    EXPECT_EQ(form->Label_Port->text(), QStringLiteral("端口:"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PersistWindowTest, DamagedSettingsFileStartsWithDefaultsAndTellsOnce)
{
    WriteSettingsFile("[General]\nPort=9\nLanguage=1\nAlwaysOnTop=1\n[CheckSettings\nStart=5\n");
    Create();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), QStringLiteral("Settings file damaged or unreadable, defaults used"));
    EXPECT_EQ(form->ComboBox_Port->currentIndex(), 0);
    EXPECT_EQ(Options.Language, 0);
    EXPECT_FALSE(form->MenuItem_AlwaysOnTop->isChecked());
    EXPECT_EQ(CheckSettings.Start, 1);
    // Closing replaces the damaged file; the next start is quiet.
    Close();
    messages.clear();
    Create();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(PersistWindowTest, BadValueKeepsWhatCameBeforeAndTellsWhichInTheLoadedLanguage)
{
    WriteSettingsFile("[General]\nPort=2\nBaudRate=4800\nDataBits=3\nParity=0\nStopBits=0\nInputHex=0\n"
                      "ShowHex=0\nIgnoreSpace=1\nNewLine=1\nShowTime=1\nCheck=0\nLanguage=1\nAlwaysOnTop=0\n"
                      "[CheckSettings]\nStart=x\n");
    Create();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), QStringLiteral("设置值 CheckSettings/Start 缺失或错误, 此后的设置使用默认值"));
    EXPECT_EQ(form->ComboBox_Port->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form->ComboBox_BaudRate->currentText(), QStringLiteral("4800"));
    EXPECT_EQ(form->Label_Port->text(), QStringLiteral("端口:"));
    EXPECT_EQ(CheckSettings.Start, 1);
}

}  // namespace
