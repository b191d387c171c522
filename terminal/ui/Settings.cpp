// Settings of the main window: read into the controls when the window is created, written when it
// closes, and exported on request. Until the registry store is in place the window starts with the
// settings of a first start each time.
#include "Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QToolButton>

namespace tavrel {

void TForm1::LoadSettings()
{
    // The values a missing key gives, put into the controls the way stored ones will be: check
    // boxes run their handlers, the lists do not.
    {
        const QSignalBlocker a(ComboBox_Port), b(ComboBox_DataBits), c(ComboBox_Parity),
            d(ComboBox_StopBits);
        ComboBox_Port->setCurrentIndex(0);
        ComboBox_BaudRate->setCurrentText(QStringLiteral("9600"));
        ComboBox_DataBits->setCurrentIndex(3);
        ComboBox_Parity->setCurrentIndex(0);
        ComboBox_StopBits->setCurrentIndex(0);
    }
    SpeedButton_InputAsc->setChecked(true);
    SpeedButton_ShowAsc->setChecked(true);
    CheckBox_IgnoreSpace->setChecked(true);
    CheckBox_NewLine->setChecked(true);
    CheckBox_ShowTime->setChecked(true);
    CheckBox_Check->setChecked(false);
    CheckBox_DTR->setChecked(false);
    CheckBox_RTS->setChecked(false);
    CheckBox_Return->setChecked(true);
    CheckBox_ReturnClick();
    MenuItem_AlwaysOnTop->setChecked(false);
    MenuItem_AlwaysOnTopClick();
    Options.Language = 0;
}

void TForm1::SaveSettings() {}

void TForm1::MenuItem_SaveRegClick() {}

void TForm1::MenuItem_SaveRtfClick() {}

}  // namespace tavrel
