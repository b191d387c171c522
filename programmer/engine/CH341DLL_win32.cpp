// The adapter library on Windows: the vendor's CH341DLL, loaded at run time so that the program
// starts (and reports an absent adapter) where the driver package is not installed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "CH341Usb.h"

namespace {

// The five calls as the vendor library exports them (WINAPI; ULONG is 32 bits on Windows).
using NotifyRoutineFn = VOID(CALLBACK*)(ULONG eventStatus);
using OpenDeviceFn = HANDLE(WINAPI*)(ULONG index);
using CloseDeviceFn = VOID(WINAPI*)(ULONG index);
using WriteDataFn = BOOL(WINAPI*)(ULONG index, PVOID buffer, PULONG ioLength);
using WriteReadFn = BOOL(WINAPI*)(ULONG index, ULONG writeLength, PVOID writeBuffer, ULONG readStep,
                                  ULONG readTimes, PULONG readLength, PVOID readBuffer);
using SetDeviceNotifyFn = BOOL(WINAPI*)(ULONG index, PCHAR deviceID, NotifyRoutineFn routine);

// The vendor calls back with its own calling convention; this forwards to ours.
std::atomic<CH341NotifyRoutine> g_routine{nullptr};

VOID CALLBACK NotifyTrampoline(ULONG eventStatus)
{
    if (CH341NotifyRoutine routine = g_routine.load()) routine(static_cast<uint32_t>(eventStatus));
}

template <typename Fn>
Fn Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class TCH341Dll final : public ICH341Library {
public:
    intptr_t OpenDevice(uint32_t index) override
    {
        if (!Loaded()) return CH341_INVALID_HANDLE;
        const HANDLE handle = open_(index);
        return handle == INVALID_HANDLE_VALUE ? CH341_INVALID_HANDLE
                                              : reinterpret_cast<intptr_t>(handle);
    }

    void CloseDevice(uint32_t index) override
    {
        if (Loaded()) close_(index);
    }

    bool WriteData(uint32_t index, const void* buffer, uint32_t* ioLength) override
    {
        if (!ioLength) return false;
        if (!Loaded() || !buffer) {
            *ioLength = 0;
            return false;
        }
        ULONG length = *ioLength;
        // The library only reads the buffer; its prototype is not const-qualified.
        const BOOL ok = writeData_(index, const_cast<void*>(buffer), &length);
        *ioLength = static_cast<uint32_t>(length);
        return ok != FALSE;
    }

    bool WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer, uint32_t readStep,
                   uint32_t readTimes, uint32_t* readLength, void* readBuffer) override
    {
        if (readLength) *readLength = 0;
        if (!Loaded() || !writeBuffer || !readLength || !readBuffer) return false;
        ULONG length = 0;
        const BOOL ok = writeRead_(index, writeLength, const_cast<void*>(writeBuffer), readStep,
                                   readTimes, &length, readBuffer);
        *readLength = static_cast<uint32_t>(length);
        return ok != FALSE;
    }

    // Several exchanges' streams in one call, within the library's documented limits: a data
    // buffer of at most 4096 bytes, a read step of at most one 32-byte packet.
    bool WriteReadRun(uint32_t index, ICH341Run& run, size_t count, uint32_t readStep,
                      uint32_t readTimes) override
    {
        if (!Loaded()) return false;
        const auto call = [&](uint32_t writeLength, const void* writeBuffer, uint32_t step, uint32_t times,
                              uint32_t* readLength, void* readBuffer) {
            ULONG got = 0;
            const BOOL ok = writeRead_(index, writeLength, const_cast<void*>(writeBuffer), step, times, &got,
                                       readBuffer);
            *readLength = static_cast<uint32_t>(got);
            return ok != FALSE;
        };
        return CH341WriteReadPacked(call, run, count, readStep, readTimes, kMaxBuffer);
    }

    bool SetDeviceNotify(uint32_t index, const char* deviceID, CH341NotifyRoutine routine) override
    {
        if (!Loaded()) return false;
        std::lock_guard<std::mutex> lock(notifyMutex_);
        if (!routine) {
            // The library stops calling before it returns; only then is the routine forgotten.
            const BOOL ok = setNotify_(index, deviceId_.data(), nullptr);
            g_routine.store(nullptr);
            return ok != FALSE;
        }
        // Kept for as long as the registration lasts, in a buffer of our own.
        deviceId_.assign(deviceID ? deviceID : "");
        g_routine.store(routine);
        return setNotify_(index, deviceId_.data(), &NotifyTrampoline) != FALSE;
    }

private:
    static constexpr size_t kMaxBuffer = 0x1000;  // the library's largest data buffer

    bool Loaded()
    {
        std::call_once(loadOnce_, [this] { Load(); });
        return module_ != nullptr;
    }

    void Load()
    {
        // Only the program's folder and System32, where the driver package puts the library:
        // never the current directory or PATH, from which another DLL of that name could load.
        const DWORD flags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
        HMODULE module = LoadLibraryExW(L"CH341DLL.DLL", nullptr, flags);
#ifdef _WIN64
        if (!module) module = LoadLibraryExW(L"CH341DLLA64.DLL", nullptr, flags);  // 64-bit build
#endif
        if (!module) return;
        open_ = Resolve<OpenDeviceFn>(module, "CH341OpenDevice");
        close_ = Resolve<CloseDeviceFn>(module, "CH341CloseDevice");
        writeData_ = Resolve<WriteDataFn>(module, "CH341WriteData");
        writeRead_ = Resolve<WriteReadFn>(module, "CH341WriteRead");
        setNotify_ = Resolve<SetDeviceNotifyFn>(module, "CH341SetDeviceNotify");
        if (!open_ || !close_ || !writeData_ || !writeRead_ || !setNotify_) {
            FreeLibrary(module);
            return;
        }
        // Stays loaded for the life of the program: its notification thread may still run.
        module_ = module;
    }

    std::once_flag loadOnce_;
    HMODULE module_ = nullptr;
    OpenDeviceFn open_ = nullptr;
    CloseDeviceFn close_ = nullptr;
    WriteDataFn writeData_ = nullptr;
    WriteReadFn writeRead_ = nullptr;
    SetDeviceNotifyFn setNotify_ = nullptr;
    std::mutex notifyMutex_;
    std::string deviceId_;
};

}  // namespace

ICH341Library* CH341SystemLibrary()
{
    static TCH341Dll library;
    return &library;
}
