#pragma once
// TProgrammerSession: everything the programmer does between its front end and the chip, without
// widgets. It owns the adapter state, the programmer object of the chosen chip and the two byte
// buffers, runs the operation frame (adapter check, signature check) around every chip operation,
// writes the log lines and plays the sounds. The window maps its controls to and from values and
// calls it; the command line does the same without a window.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CH341DLL.h"
#include "ChipQuery.h"
#include "ChipTable.h"  // ChipListNames(): the names of the chip list
#include "ISPOwner.h"
#include "ISPProgrammer.h"

namespace tarn {

// What the session needs of its front end, besides the progress bar and the signature label that
// the programmer objects drive (IISPOwner).
class IProgrammerFrontEnd : public IISPOwner {
public:
    // One finished line of the log.
    virtual void AppendLogLine(const std::string& line) = 0;
    // Panel 0 of the status bar: the adapter's state.
    virtual void SetAdapterStatus(const std::string& text) = 0;
    // A successful read: the read view now shows data, with the caret on its last byte, or with
    // the bytes just read selected (selectRead).
    virtual void ShowReadData(const std::vector<uint8_t>& data, bool selectRead) = 0;
    // A firmware file was opened: a HEX image is shown with the caret on its last byte, a binary
    // file is shown as the file itself.
    virtual void ShowWriteImage(const std::vector<uint8_t>& image, const std::string& path, bool fromHex) = 0;
};

using ProgrammerFactory =
    std::function<std::unique_ptr<TISP>(IISPOwner* owner, TChipQuery* query, const std::string& chipName)>;

// Runs every chip operation in its frame (adapter, signature, operation, log, sound) for the window and the command line.
class TProgrammerSession {
public:
    // An empty factory uses the programmer classes of the engine.
    explicit TProgrammerSession(IProgrammerFrontEnd& frontEnd, ProgrammerFactory factory = {});
    ~TProgrammerSession();
    TProgrammerSession(const TProgrammerSession&) = delete;
    TProgrammerSession& operator=(const TProgrammerSession&) = delete;

    // ---- state -------------------------------------------------------------------------------
    uint32_t DeviceIndex = 0;
    bool AdapterPresent = false;
    std::string ChipName;
    std::string FirmwareFileName;
    std::unique_ptr<TISP> Programmer;
    std::vector<uint8_t> WriteBuffer;
    std::vector<uint8_t> ReadBuffer;
    TChipQuery ADOQuery1;

    // ---- window state in table sysInfo -------------------------------------------------------
    struct TSavedState {
        int comboboxIndex = -1;
        int pageIndex = 0;
        int trackbarPos = 0;
    };
    // True with the first row's values; false when there is no row, or after the message box of
    // an unreadable database.
    bool RestoreState(TSavedState& state);
    void SaveState(const TSavedState& state);  // errors are ignored

    // ---- chip --------------------------------------------------------------------------------
    // Replaces the programmer object; the new one runs at the speed the window shows.
    void SelectChip(const std::string& name, int speed);
    void SetSpeed(int position);

    // ---- adapter -----------------------------------------------------------------------------
    void RegisterNotify(CH341NotifyRoutine routine);
    // The one attempt at start.
    void OpenAdapterAtStart();
    // A notification that reached the window's thread: 3 arrived, 0 removed (low 16 bits).
    void HandleAdapterEvent(uint32_t status);
    void Init341Device();
    // Cancels the notification and closes the adapter (window close).
    void Shutdown();

    // ---- log and sounds ----------------------------------------------------------------------
    void AddLogLine(const std::string& text);  // text followed by the time of day, HH:mm:ss
    void AddPlainLine(const std::string& text);
    static void Success();
    static void Failure();

    // ---- operations (true: the operation ran and succeeded) -----------------------------------
    bool DetectChip();
    bool WriteFlash();
    bool Erase();
    bool ReadFlash();
    bool ReadEEPROM();
    bool WriteEEPROM();
    bool ReadCalibration();
    // The extended byte is preset to 0; the chip's bytes come back on success only.
    bool ReadFuse(uint8_t& low, uint8_t& high, uint8_t& extended);
    bool WriteFuse(uint8_t low, uint8_t high, uint8_t extended);
    bool ReadLock(uint8_t& lock);
    bool WriteLock(uint8_t lock);  // the lock byte, or for AT89S5x the lock mode

    // ---- firmware files ----------------------------------------------------------------------
    // Loads path into WriteBuffer (".hex" in any case as Intel HEX, anything else as binary).
    // On a fault: the message box, and nothing stays loaded (no image, no file name).
    bool OpenFirmwareFile(const std::string& path);
    bool SaveReadBuffer(const std::string& path);

    // A chip operation is running (the front end holds back what could re-enter it).
    bool Busy() const { return busy_; }

private:
    bool AdapterCheck();
    bool SignatureCheck();
    bool Frame();
    // The two writes of the opened image and the two reads into ReadBuffer, which differ only in
    // the memory and the texts.
    bool WriteImage(bool (TISP::*write)(const uint8_t*, int32_t), const char* doneFormat, const char* failedText);
    bool ReadMemory(bool (TISP::*read)(uint8_t*), int32_t TISP::*size, bool selectRead, const char* doneText,
                    const char* failedText);

    IProgrammerFrontEnd& frontEnd_;
    ProgrammerFactory factory_;
    bool busy_ = false;
    friend class BusyScope;
};

}  // namespace tarn
