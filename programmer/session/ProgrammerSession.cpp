#include "ProgrammerSession.h"

#include <QTime>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "FirmwareFiles.h"
#include "Messages.h"
#include "FailureSound.h"
#include "SuccessSound.h"

#include "ProgrammerFactory.h"

namespace tarn {

namespace {

constexpr const char* kNotice = "提示";

#if defined(__GNUC__)
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string Format(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}


}  // namespace

// Marks a chip operation as running for its whole length.
class BusyScope {
public:
    explicit BusyScope(TProgrammerSession& s) : s_(s) { s_.busy_ = true; }
    ~BusyScope() { s_.busy_ = false; }

private:
    TProgrammerSession& s_;
};

TProgrammerSession::TProgrammerSession(IProgrammerFrontEnd& frontEnd, ProgrammerFactory factory)
    : frontEnd_(frontEnd),
      factory_(factory ? std::move(factory) : ProgrammerFactory(CreateProgrammer))
{
}

TProgrammerSession::~TProgrammerSession() = default;

// ---- window state ------------------------------------------------------------------------------

bool TProgrammerSession::RestoreState(TSavedState& state)
{
    ADOQuery1.SetConnectionString(ChipDatabaseConnectionString());
    try {
        ADOQuery1.Close();
        ADOQuery1.SQLClear();
        ADOQuery1.SQLAdd("select * from sysInfo");
        ADOQuery1.Open();
        if (ADOQuery1.IsEmpty()) return false;
        ADOQuery1.First();
        if (ADOQuery1.Eof()) return false;
        TSavedState read;
        read.comboboxIndex = static_cast<int>(ADOQuery1.FieldAsInteger("comboboxIndex"));
        read.pageIndex = static_cast<int>(ADOQuery1.FieldAsInteger("pageIndex"));
        read.trackbarPos = static_cast<int>(ADOQuery1.FieldAsInteger("trackbarPos"));
        state = read;
        return true;
    } catch (const std::exception&) {
        ShowMessage("打开数据库失败，检查芯片数据库是否存在", kNotice);
        return false;
    }
}

void TProgrammerSession::SaveState(const TSavedState& state)
{
    ADOQuery1.SetConnectionString(ChipDatabaseConnectionString());
    try {
        ADOQuery1.Close();
        ADOQuery1.SQLClear();
        ADOQuery1.SQLAdd(
            "update sysInfo set comboboxIndex=:sqlcomboboxIndex ,pageIndex=:sqlPageIndex,trackbarPos=:sqlPos "
            "where RecordID=1");
        ADOQuery1.SetParamInteger("sqlcomboboxIndex", state.comboboxIndex);
        ADOQuery1.SetParamInteger("sqlpageIndex", state.pageIndex);
        ADOQuery1.SetParamInteger("sqlpos", state.trackbarPos);
        ADOQuery1.ExecSQL();
    } catch (const std::exception&) {
        // The state is a convenience; a read-only database must not stop the program closing.
    }
}

// ---- chip --------------------------------------------------------------------------------------

void TProgrammerSession::SelectChip(const std::string& name, int speed)
{
    ChipName = name;
    Programmer.reset();
    Programmer = factory_(&frontEnd_, &ADOQuery1, ChipName);
    SetSpeed(speed);
}

void TProgrammerSession::SetSpeed(int position)
{
    if (Programmer) Programmer->delay = position;
}

// ---- adapter -----------------------------------------------------------------------------------

void TProgrammerSession::RegisterNotify(CH341NotifyRoutine routine)
{
    DeviceIndex = 0;
    CH341SetDeviceNotify(DeviceIndex, "", routine);
}

void TProgrammerSession::OpenAdapterAtStart()
{
    if (CH341OpenDevice(DeviceIndex) == CH341_INVALID_HANDLE) {
        frontEnd_.SetAdapterStatus("下载器已拔出");
        AdapterPresent = false;
    } else {
        frontEnd_.SetAdapterStatus("下载器已接入");
        AdapterPresent = true;
        Init341Device();
    }
}

void TProgrammerSession::HandleAdapterEvent(uint32_t status)
{
    switch (status & 0xFFFF) {
    case 3:
        if (CH341OpenDevice(DeviceIndex) == CH341_INVALID_HANDLE) {
            ShowMessage("打开设备失败!", "CH341PAR", true);
            AdapterPresent = false;
        } else {
            AdapterPresent = true;
            frontEnd_.SetAdapterStatus("下载器已接入");
            Init341Device();
        }
        break;
    case 0:
        CH341CloseDevice(DeviceIndex);
        frontEnd_.SetAdapterStatus("下载器已拔出");
        AdapterPresent = false;
        break;
    default:
        break;
    }
}

void TProgrammerSession::Init341Device()
{
    const uint8_t packet[3] = {0xAB, 0x6A, 0x20};
    uint32_t length = 3;
    const bool ok = CH341WriteData(DeviceIndex, packet, &length);
    if (!ok || length != 3) ShowMessage("Init341Device error", "");
}

void TProgrammerSession::Shutdown()
{
    CH341SetDeviceNotify(DeviceIndex, "", nullptr);
    if (AdapterPresent) CH341CloseDevice(DeviceIndex);
}

// ---- log and sounds ----------------------------------------------------------------------------

void TProgrammerSession::AddLogLine(const std::string& text)
{
    frontEnd_.AppendLogLine(text + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString());
}

void TProgrammerSession::AddPlainLine(const std::string& text) { frontEnd_.AppendLogLine(text); }

void TProgrammerSession::Success() { TBeepOk::Start(); }
void TProgrammerSession::Failure() { TBeepError::Start(); }

// ---- the operation frame -----------------------------------------------------------------------

bool TProgrammerSession::AdapterCheck()
{
    if (!AdapterPresent) {
        ShowMessage("未发现USB下载器", kNotice);
        return false;
    }
    // The chip list offers only names with a class; a name from elsewhere has no programmer.
    if (!Programmer) {
        ShowMessage("请先选择芯片型号", kNotice);
        return false;
    }
    return true;
}

bool TProgrammerSession::SignatureCheck()
{
    uint8_t sig[3] = {0, 0, 0};
    if (Programmer->CheckSignature(sig)) return true;
    AddLogLine(Format("错误特征字：%02X%02X%02X ", sig[0], sig[1], sig[2]) + " -- ");
    Failure();
    return false;
}

bool TProgrammerSession::Frame() { return AdapterCheck() && SignatureCheck(); }

// ---- operations --------------------------------------------------------------------------------

bool TProgrammerSession::DetectChip()
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    uint8_t sig[3] = {0, 0, 0};
    if (Programmer->CheckSignature(sig)) {
        Success();
        AddLogLine(Format("特征字：%02X%02X%02X", sig[0], sig[1], sig[2]) + " -- ");
        return true;
    }
    Failure();
    AddLogLine(Format("错误特征字：%02X%02X%02X ", sig[0], sig[1], sig[2]) + " -- ");
    return false;
}

bool TProgrammerSession::WriteImage(bool (TISP::*write)(const uint8_t*, int32_t), const char* doneFormat,
                                    const char* failedText)
{
    if (!AdapterCheck()) return false;
    if (!FileExists(FirmwareFileName)) {
        ShowMessage("先打开要下载的文件", kNotice);
        return false;
    }
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    const auto length = static_cast<int32_t>(WriteBuffer.size());
    if ((Programmer.get()->*write)(WriteBuffer.data(), length)) {
        Success();
        AddLogLine(Format(doneFormat, length));
        return true;
    }
    Failure();
    AddLogLine(failedText);
    return false;
}

bool TProgrammerSession::ReadMemory(bool (TISP::*read)(uint8_t*), int32_t TISP::*size, bool selectRead,
                                    const char* doneText, const char* failedText)
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    ReadBuffer.resize(static_cast<size_t>(std::max<int32_t>(0, Programmer.get()->*size)));
    if ((Programmer.get()->*read)(ReadBuffer.data())) {
        frontEnd_.ShowReadData(ReadBuffer, selectRead);
        Success();
        AddLogLine(doneText);
        return true;
    }
    Failure();
    AddLogLine(failedText);
    return false;
}

bool TProgrammerSession::WriteFlash()
{
    return WriteImage(&TISP::WriteFlash, "写入Flash完成，共计%d字节 -- ", "写入Flash 失败 -- ");
}

bool TProgrammerSession::Erase()
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    if (Programmer->Erase()) {
        Success();
        AddLogLine("擦除芯片完成 -- ");
        return true;
    }
    Failure();
    AddLogLine("擦除芯片失败 -- ");
    return false;
}

bool TProgrammerSession::ReadFlash()
{
    return ReadMemory(&TISP::ReadFlash, &TISP::flashSize, false, "读取Flash成功 -- ", "读取Flash失败 -- ");
}

bool TProgrammerSession::ReadEEPROM()
{
    return ReadMemory(&TISP::ReadEEPROM, &TISP::eepromSize, true, "读取EEPROM成功 -- ", "读取EEPROM失败 -- ");
}

bool TProgrammerSession::WriteEEPROM()
{
    return WriteImage(&TISP::WriteEEPROM, "写入EEPROM完成，共计%d字节 -- ", "写入EEPROM失败 -- ");
}

bool TProgrammerSession::ReadCalibration()
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    if (Programmer->calibrationNum <= 0) {
        AddLogLine("该芯片无校正字 -- ");
        return true;  // nothing to read is no failure: no sound
    }
    uint8_t cal[4] = {0, 0, 0, 0};
    if (Programmer->ReadCalibration(cal)) {
        AddLogLine("读校正字完成 -- ");
        // The chip gives at most four calibration bytes, whatever the descriptor says.
        const int count = std::min<int32_t>(Programmer->calibrationNum, 4);
        for (int k = 0; k < count; ++k) AddPlainLine(Format("%02d地址校正字为:0x%02X", k, cal[k]));
        Success();
        return true;
    }
    Failure();
    AddLogLine("读校正字失败 -- ");
    return false;
}

bool TProgrammerSession::ReadFuse(uint8_t& low, uint8_t& high, uint8_t& extended)
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    uint8_t l = 0, h = 0, e = 0;
    if (Programmer->ReadFuse(l, h, e)) {
        AddLogLine("读熔丝位完成 -- ");
        low = l;
        high = h;
        extended = e;
        Success();
        return true;
    }
    Failure();
    AddLogLine("读熔丝位失败 -- ");
    return false;
}

bool TProgrammerSession::WriteFuse(uint8_t low, uint8_t high, uint8_t extended)
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    if (Programmer->WriteFuse(low, high, extended)) {
        AddLogLine("写熔丝位完成 -- ");
        Success();
        return true;
    }
    Failure();
    AddLogLine("写熔丝位失败 -- ");
    return false;
}

bool TProgrammerSession::ReadLock(uint8_t& lock)
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    uint8_t b = 0;
    if (Programmer->ReadLockBit(b)) {
        lock = b;
        Success();
        AddLogLine("读锁定字完成 -- ");
        return true;
    }
    Failure();
    AddLogLine("读锁定字失败 -- ");
    return false;
}

bool TProgrammerSession::WriteLock(uint8_t lock)
{
    if (!AdapterCheck()) return false;
    BusyScope busy(*this);
    if (!SignatureCheck()) return false;
    if (Programmer->WriteLockBit(lock)) {
        Success();
        AddLogLine("写入锁定 模式 -- ");
        return true;
    }
    Failure();
    AddLogLine("写入锁定失败 -- ");
    return false;
}

// ---- firmware files ----------------------------------------------------------------------------

bool TProgrammerSession::OpenFirmwareFile(const std::string& path)
{
    FirmwareFileName = path;
    const bool hex = IsHexFileName(path);
    std::string error;
    std::vector<uint8_t> image;
    if (!(hex ? LoadHexFile(path, image, error) : LoadBinFile(path, image, error))) {
        // A half-read or stale image must never be written in the name of this file.
        FirmwareFileName.clear();
        WriteBuffer.clear();
        frontEnd_.ShowWriteImage(WriteBuffer, std::string(), true);
        ShowMessage(error, kNotice);
        return false;
    }
    WriteBuffer = std::move(image);
    frontEnd_.ShowWriteImage(WriteBuffer, path, hex);
    frontEnd_.SetProgressPosition(0);
    return true;
}

bool TProgrammerSession::SaveReadBuffer(const std::string& path)
{
    std::string error;
    if (SaveBinFile(path, ReadBuffer, error)) return true;
    ShowMessage(error, kNotice);
    return false;
}

}  // namespace tarn
