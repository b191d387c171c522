// The send and receive cycle of the main window.
#include "TerminalWindow.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QToolButton>

namespace tavrel {

void TForm1::Button_SendClick()
{
    // Line breaks typed into the box are not data; a line break is sent only as an escape.
    QString text = Memo_Send->toPlainText();
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    const bool hex = SpeedButton_InputHex->isChecked();
    if (SendFrame(text, hex, CheckBox_Check->isChecked()))
        history_.Add({Memo_Send->toPlainText(), hex});
}

bool TForm1::SendFrame(const QString& text, bool hex, bool check)
{
    SyncOptions();
    Timer_Receive->TickNowIfGathering();
    ByteRun frame;
    ByteRun terminator;
    if (ParseInput(text, false, hex, frame) <= 0)
        return false;
    if (check && !AssembleFrame(frame, CheckSettings, hex, &terminator))
        return false;
    EndReply();
    MoveCaretToEnd(*RichEdit_Show);
    if (!Comm->Opened) {
        RichEdit_Show->Insert(kLineBreak + Lang("(串口未打开)", "(Port Not Open)"), DisplayColour::Note);
    } else if (!Comm->Write(frame.data(), static_cast<uint32_t>(frame.size()))) {
        CaptureNote(QStringLiteral("send of %1 bytes failed").arg(frame.size()));
        ShowMessage(Lang("发送失败", "Send Failure"));
        return false;
    } else {
        CaptureChunk(CaptureDirection::Sent, frame.data(), static_cast<uint32_t>(frame.size()));
        bytesSent_ += frame.size();
        UpdateCounters();
    }
    ShowData(*RichEdit_Show, frame.data(), static_cast<uint32_t>(frame.size()), hex, true, TimeStampText());
    AwaitingResponse = true;
    if (check && Comm->Opened && CheckLength(CheckSettings) > 0)
        replyWatch_.Expect(CheckSettings, std::move(terminator),
                           ReplySilenceMs(Comm->Baud, Comm->DataBitCount, Comm->ParityCode, Comm->StopBitsCode));
    return true;
}

void TForm1::Timer_ReceiveTimer()
{
    if (!Comm || !Comm->Opened)
        return;
    if (Comm->InQueue() == 0) {
#ifndef _WIN32
        // Readiness with nothing queued: a hang-up or an error, which would wake us for ever.
        ++emptyWakeups_;
        CheckPortAlive();
#endif
        return;
    }
    emptyWakeups_ = 0;
    uint32_t count = 0;
    if (!Comm->Read(receiveBuffer_.data(), static_cast<uint32_t>(receiveBuffer_.size()), count))
        return;
    CaptureChunk(CaptureDirection::Received, receiveBuffer_.data(), count);  // paused or not
    NoteRead(count, SpeedButton_Pause->isChecked());
    if (SpeedButton_Pause->isChecked())
        return;
    SyncOptions();
    const uint32_t now = GetTickCount();
    if (AwaitingResponse && Options.ShowTime) {
        const uint32_t interval = now - Comm->LastWriteTick;  // right across the wrap
        QString note = QStringLiteral("(%1 ms)").arg(interval);
        if (Options.NewLine)
            note.prepend(kLineBreak);
        RichEdit_Show->Insert(note, DisplayColour::Note);
    }
    const QString stamp = BeforeReceivedShown(now);
    ShowData(*RichEdit_Show, receiveBuffer_.data(), count, Options.ShowHex, false, stamp);
    AwaitingResponse = false;
    AfterReceivedShown(receiveBuffer_.data(), count, now);
}

}  // namespace tavrel
